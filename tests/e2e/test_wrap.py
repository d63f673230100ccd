"""wrap end to end: the command part, exit statuses, confinement, timeout, rollback, the journal
and, on Linux, the manual kill switch from real signals."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness

REQUIRED = b"error: command to run is required (e.g. qel-d wrap -- <cmd> [args...])\n"
KILL_NOTICE = b"qel-d: process terminated by ladder containment (path: MANUAL_SWITCH)\n"
ROLLBACK_NOTICE = b"qel-d: workspace rolled back to pre-execution state\n"


class Wrap(unittest.TestCase):
    def setUp(self):
        self.q = harness.QEL
        if not self.q.helpers:
            self.skipTest("no helper programs given")
        self.ws = os.path.realpath(tempfile.mkdtemp(prefix="qel-e2e-"))
        self.rec = self.ws + "-rec"
        self.addCleanup(shutil.rmtree, self.ws, True)
        self.addCleanup(shutil.rmtree, self.rec, True)

    def helper(self, name, into_workspace=True):
        """A helper program copied into the workspace (path-like commands are confined to it)."""
        exe = "qel-helper-" + name + (".exe" if self.q.wine else "")
        src = os.path.join(self.q.helpers, exe)
        if not into_workspace:
            return src
        shutil.copy2(src, os.path.join(self.ws, exe))
        return os.path.join(".", exe)

    def wrap(self, *args, **kw):
        return self.q.run("wrap", *args, cwd=kw.pop("cwd", self.ws), **kw)

    def journal(self):
        with open(os.path.join(self.rec, "flight.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_a_command_is_required(self):
        for args in ((), ("--",), ("--timeout", "5s"), ("--timeout", "5s", "--")):
            with self.subTest(args=args):
                self.assertEqual(self.wrap(*args), (1, b"", REQUIRED))

    def test_exit_code_of_the_child_in_every_command_form(self):
        exe = self.helper("exit")
        cases = [
            (("--timeout", "5s", exe, "7"), 7),          # no "--": parsing stops at the command
            (("stray", "--", exe, "3"), 3),              # stray is ignored
            (("--workspace", ".", "--", exe, "0"), 0),
            (("--workspace", self.ws, "--", exe, "255"), 255),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                code, out, err = self.wrap(*args)
                self.assertEqual((code, err), (status, b""))

    def test_an_option_cut_by_the_split_is_a_bad_option(self):
        code, _, err = self.wrap("--workspace", "--", "x")
        self.assertEqual(code, 2)
        self.assertTrue(err.startswith(b"flag needs an argument: -workspace\nUsage of wrap:\n"))

    def test_path_arguments_are_confined_to_the_workspace(self):
        args = self.helper("args")
        code, out, err = self.wrap("--", args, "-d", "sub/x", "/c")
        if self.q.wine:
            # A slash switch has no drive: it is rewritten into the workspace.
            self.assertEqual((code, err), (0, b""))
            got = [bytes.fromhex(x).decode() for x in out.decode().split()]
            ws = "Z:" + self.ws.replace("/", "\\")
            self.assertEqual([g.lower() for g in got],
                             [a.lower() for a in ["-d", ws + "\\sub\\x", ws + "\\c"]])
        else:
            self.assertEqual(code, 1)
            self.assertEqual(err, b"sandbox execution failed: sandbox path escapes workspace: /c\n")
        code, _, err = self.wrap("--", args, "../outside")
        self.assertEqual(code, 1)
        self.assertEqual(err, b"sandbox execution failed: sandbox path escapes workspace: ../outside\n")

    def test_timeout_and_the_journal(self):
        sleep = self.helper("sleep")
        t0 = time.monotonic()
        code, _, err = self.wrap("--timeout", "300ms", "--record-dir", self.rec + "/a/b", "--",
                                 sleep, "20000")
        self.assertLess(time.monotonic() - t0, 15)
        self.assertEqual((code, err), (1, b""), "a timeout is not a ladder kill")
        self.rec = self.rec + "/a/b"
        entries = self.journal()
        self.assertEqual([e["event"] for e in entries], ["process.wrap_start", "process.wrap_exit"])
        start, end = entries
        self.assertEqual(start["data"]["command"], sleep)
        self.assertEqual(start["data"]["run_id"], end["data"]["run_id"])
        self.assertRegex(start["data"]["run_id"], r"^run-[0-9a-f]{16}$")
        self.assertEqual(end["data"], {"run_id": start["data"]["run_id"], "exit_code": 1,
                                       "killed": False, "timed_out": True, "rolled_back": False})
        self.assertEqual(end["prev_hash"], start["hash"])
        self.assertGreater(start["timestamp"], 1_600_000_000 * 10**9)
        if not self.q.wine:
            self.assertEqual(os.stat(self.rec).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(self.rec + "/flight.jsonl").st_mode & 0o777, 0o600)

    def test_journal_after_a_sandbox_failure_holds_only_the_start(self):
        code, _, err = self.wrap("--record-dir", self.rec, "--", "./missing-tool")
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith(b"sandbox execution failed: sandbox configuration rejected"))
        self.assertEqual([e["event"] for e in self.journal()], ["process.wrap_start"])

    def test_rollback_only_after_a_contained_run(self):
        files = self.helper("files")
        with open(os.path.join(self.ws, "keep.txt"), "w") as f:
            f.write("original")
        # Exits normally: nothing is rolled back.
        code, _, err = self.wrap("--rollback", "--record-dir", self.rec, "--", files,
                                 "write:new.txt:x")
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(os.path.exists(os.path.join(self.ws, "new.txt")))
        self.assertFalse(self.journal()[1]["data"]["rolled_back"])
        # Times out after changing files: the workspace is put back.
        code, _, err = self.wrap("--rollback", "--timeout", "500ms", "--", files,
                                 "write:keep.txt:changed", "write:later.txt:y", "sleep:20000")
        self.assertEqual((code, err), (1, ROLLBACK_NOTICE))
        with open(os.path.join(self.ws, "keep.txt")) as f:
            self.assertEqual(f.read(), "original")
        self.assertFalse(os.path.exists(os.path.join(self.ws, "later.txt")))

    def test_signals_pull_the_manual_kill_switch(self):
        if self.q.wine or sys.platform == "win32":
            self.skipTest("SIGTERM cannot reach a console handler under Wine; "
                          "the interrupt path is covered natively")
        tree = self.helper("tree")
        for first, second in ((signal.SIGINT, signal.SIGINT), (signal.SIGTERM, signal.SIGINT)):
            with self.subTest(signal=first.name):
                pids = tempfile.mkdtemp(dir=self.ws)
                p = self.q.popen("--rollback", "--timeout", "60s", "--", tree, pids, "3", "detach",
                                 cwd=self.ws, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 args_prefix=["wrap"])
                deadline = time.monotonic() + 20
                while len(os.listdir(pids)) < 4 and time.monotonic() < deadline:
                    time.sleep(0.05)
                recorded = [int(open(os.path.join(pids, n)).read()) for n in os.listdir(pids)]
                p.send_signal(first)
                time.sleep(0.05)
                p.send_signal(second)  # taken and dropped
                out, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(err, KILL_NOTICE + ROLLBACK_NOTICE)
                # Rolled back: the pid files are gone, and so is their folder, empty by then.
                self.assertFalse(os.path.exists(pids))
                for pid in recorded:
                    self.assertFalse(os.path.exists(f"/proc/{pid}"), f"process {pid} survived")
