"""Dispatch, usage, version report and option parsing, byte for byte."""
import unittest

import harness

USAGE = (
    "qel-d \u2014 QEL v2 Production Runtime & Sidecar Daemon (v2.0.0)\n"
    "\n"
    "Usage:\n"
    "  qel-d version\n"
    "  qel-d wrap [--workspace <dir>] [--env KEY=VAL ...] [--max-mem <bytes>] [--max-procs <n>]"
    " [--timeout <dur>] [--rollback] [--record-dir <dir>] -- <cmd> [args...]\n"
    "  qel-d proxy [--listen 127.0.0.1:8402] [--origin <origin> ...] [--allow-domain <domain> ...]"
    " [--record-dir <dir>] [--evidence-out <pack.zip>] [--enable-economy] [--enable-swarm]\n"
    "  qel-d verify-pack --pack <file.zip> --pubkey <path>\n"
    "  qel-d protect-env [--config <path> ...] [--discover] [--qel-bin <path>] [--workspace <dir>]"
    " [--dry-run]\n"
    "  qel-d unprotect-env [--config <path> ...] [--discover]\n"
).encode()

LISTINGS = {
    "wrap": (
        "Usage of wrap:\n"
        "  -env value\n    \tAllowed environment variable KEY=VAL (repeatable)\n"
        "  -max-mem uint\n    \tMax memory ceiling in bytes\n"
        "  -max-procs int\n    \tMax process count\n"
        "  -record-dir string\n    \tFlight recorder journal output directory\n"
        "  -rollback\n    \tEnable snapshot rollback on S2/S3\n"
        "  -timeout duration\n    \tProcess timeout\n"
        "  -workspace string\n    \tWorkspace root directory (default \".\")\n"
    ),
    "proxy": (
        "Usage of proxy:\n"
        "  -allow-domain value\n    \tAllowed egress domain (repeatable)\n"
        "  -enable-economy\n    \tEnable machine payment and compute gate\n"
        "  -enable-swarm\n    \tEnable swarm governor\n"
        "  -evidence-out string\n    \tExport Regulator Evidence Pack zip on shutdown\n"
        "  -listen string\n    \tGateway listen address (default \"127.0.0.1:8402\")\n"
        "  -origin value\n    \tAllowed HTTP Origin header (repeatable)\n"
        "  -record-dir string\n    \tFlight recorder journal output directory\n"
    ),
    "verify-pack": (
        "Usage of verify-pack:\n"
        "  -pack string\n    \tPath to evidence pack .zip\n"
        "  -pubkey string\n    \tPath to vendor_public.json\n"
    ),
    "protect-env": (
        "Usage of protect-env:\n"
        "  -config value\n    \tExplicit MCP client config path (repeatable)\n"
        "  -discover\n    \tDiscover existing standard local MCP client configs\n"
        "  -dry-run\n    \tPrint what would be wrapped without writing any file\n"
        "  -qel-bin string\n    \tPath to the qel-d binary (defaults to this executable)\n"
        "  -workspace string\n"
        "    \tWorkspace root passed to qel-d wrap (defaults to the current directory)\n"
    ),
    "unprotect-env": (
        "Usage of unprotect-env:\n"
        "  -config value\n    \tExplicit MCP client config path (repeatable)\n"
        "  -discover\n    \tDiscover existing standard local MCP client configs\n"
    ),
}


class Dispatch(unittest.TestCase):
    def setUp(self):
        self.q = harness.QEL

    def test_usage_and_statuses(self):
        cases = [
            ((), 1, b""),
            (("-h",), 0, b""),
            (("help",), 0, b""),
            (("--help",), 0, b""),
            (("-help",), 1, b"unknown subcommand: -help\n"),
            (("Version",), 1, b"unknown subcommand: Version\n"),
            (("nosuch", "--x"), 1, b"unknown subcommand: nosuch\n"),
        ]
        for args, status, prefix in cases:
            with self.subTest(args=args):
                code, out, err = self.q.run(*args)
                self.assertEqual(code, status)
                self.assertEqual(out, b"")
                self.assertEqual(err, prefix + USAGE)

    def test_non_ascii_argument_survives(self):
        name = "\u00fcn\u00efcode\u2014\U0001F600"
        code, _, err = self.q.run(name)
        self.assertEqual(code, 1)
        self.assertEqual(err, f"unknown subcommand: {name}\n".encode() + USAGE)

    def test_version_report(self):
        for args in (("version",), ("version", "extra", "--nosuch")):
            with self.subTest(args=args):
                code, out, err = self.q.run(*args)
                self.assertEqual((code, err), (0, b""))
                lines = out.decode().split("\n")
                self.assertEqual(len(lines), 4, out)
                self.assertEqual(lines[0], f"qel-d version 2.0.0 ({self.q.target})")
                self.assertRegex(lines[1], r"^Built with g\+\+: \S.*$")
                self.assertEqual(lines[2], "Embedded Conformance Vectors: 146 (v1: 46, v2: 100)")
                self.assertEqual(lines[3], "")


class Options(unittest.TestCase):
    def setUp(self):
        self.q = harness.QEL

    def test_help_lists_every_option_with_defaults(self):
        for command, listing in LISTINGS.items():
            for spelling in ("-h", "--h", "-help", "--help"):
                with self.subTest(command=command, spelling=spelling):
                    code, out, err = self.q.run(command, spelling)
                    self.assertEqual((code, out), (0, b""))
                    self.assertEqual(err, listing.encode())

    def test_diagnostics_end_with_the_listing_and_status_2(self):
        cases = [
            (("wrap", "--nosuch", "--", "x"), "flag provided but not defined: -nosuch"),
            (("wrap", "--workspace", "--", "x"), "flag needs an argument: -workspace"),
            (("wrap", "--max-procs", "12x"), 'invalid value "12x" for flag -max-procs: parse error'),
            (("wrap", "--max-procs=0x8000000000000000"),
             'invalid value "0x8000000000000000" for flag -max-procs: value out of range'),
            (("wrap", "--max-mem", "-1"), 'invalid value "-1" for flag -max-mem: parse error'),
            (("wrap", "-timeout", "5"), 'invalid value "5" for flag -timeout: parse error'),
            (("wrap", "--rollback=yes"), 'invalid boolean value "yes" for -rollback: parse error'),
            (("wrap", "---x"), "bad flag syntax: ---x"),
            (("wrap", "-=x"), "bad flag syntax: -=x"),
            (("proxy", "--listen"), "flag needs an argument: -listen"),
            (("verify-pack", "--pack=a", "--key", "b"), "flag provided but not defined: -key"),
            (("protect-env", "--dry-run=2"), 'invalid boolean value "2" for -dry-run: parse error'),
            (("unprotect-env", "--qel-bin", "x"), "flag provided but not defined: -qel-bin"),
            (("wrap", "--workspace", "\u00e9\x01", "--max-procs", "\u00e9\x01"),
             'invalid value "\u00e9\\x01" for flag -max-procs: parse error'),
        ]
        for args, diagnostic in cases:
            with self.subTest(args=args):
                code, out, err = self.q.run(*args)
                self.assertEqual((code, out), (2, b""))
                self.assertEqual(err, (diagnostic + "\n" + LISTINGS[args[0]]).encode())
