"""Runs qel-d (natively, or the .exe under Wine) and captures exact bytes and statuses."""
import os
import subprocess
import sys


class Qel:
    def __init__(self, exe, wine=False, helpers=None):
        self.exe = os.path.abspath(exe)
        self.wine = wine
        self.helpers = os.path.abspath(helpers) if helpers else None
        self.target = "windows/amd64" if wine else "linux/amd64"
        if wine:
            # One persistent Wine server for the whole suite instead of one per start.
            subprocess.run(["wineserver", "-p"], env=self.env(), check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            # The first start after a fresh server may update the prefix: let it, untimed.
            subprocess.run(self.argv(["version"]), env=self.env(), capture_output=True,
                           timeout=600, check=False)

    def env(self, extra=None):
        env = dict(os.environ)
        if self.wine:
            env["WINEDEBUG"] = "-all"
        if extra:
            env.update(extra)
        return env

    def argv(self, args):
        return (["wine", self.exe] if self.wine else [self.exe]) + list(args)

    def run(self, *args, stdin=b"", env=None, cwd=None, timeout=120):
        p = subprocess.run(self.argv(args), input=stdin, capture_output=True,
                           env=self.env(env), cwd=cwd, timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def popen(self, *args, env=None, cwd=None, args_prefix=(), **kw):
        return subprocess.Popen(self.argv(list(args_prefix) + list(args)), env=self.env(env),
                                cwd=cwd, **kw)


def exit_status(code):
    """Statuses as the host reports them: Linux keeps the low 8 bits."""
    return code & 0xFF if sys.platform != "win32" else code
