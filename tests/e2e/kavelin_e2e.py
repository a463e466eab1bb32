"""Shared helpers for runs of the real program: a private home, config, data, runtime and temporary
folder for each run, and waiting for the main window through xdotool."""
import os
import shutil
import signal
import subprocess
import tempfile
import time


class Sandbox:
    def __init__(self, exe):
        self.exe = exe
        self.root = tempfile.mkdtemp(prefix="kavelin-e2e-")
        self.env = dict(os.environ)
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[var] = path
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("LANGUAGE", None)
        self.env.pop("LC_ALL", None)
        self.env["QT_QPA_PLATFORM"] = "xcb"

    def path(self, var):
        return self.env[var]

    def prefs_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "Kavelin Preferences")

    def start(self, *args):
        return subprocess.Popen([self.exe, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=self.env["HOME"])

    def wait_for_window(self, proc, title="Kavelin", timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if proc.poll() is not None:
                raise AssertionError("program ended before its window showed: %r" % proc.stdout.read())
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name",
                                    "^%s$" % title], capture_output=True, text=True, env=self.env)
            if found.returncode == 0 and found.stdout.strip():
                return found.stdout.split()[0]
            time.sleep(0.1)
        raise AssertionError("main window did not show")

    def terminate(self, proc, timeout=30):
        proc.send_signal(signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise AssertionError("program did not end after SIGTERM")
        return proc.returncode, out

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
