#!/usr/bin/env python3
"""The CLI suite: every tests/e2e/test_*.py module, against one qel-d executable."""
import argparse
import importlib
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import harness  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--helpers")
    ap.add_argument("pattern", nargs="?", default="test_*.py")
    opts = ap.parse_args()
    harness.QEL = harness.Qel(opts.exe, opts.wine, opts.helpers)
    suite = unittest.defaultTestLoader.discover(here, pattern=opts.pattern)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    total = result.testsRun
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    print(f"{total - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
