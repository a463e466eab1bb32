"""Shared helpers for runs of the real program: a private home, config, data, runtime and temporary
folder for each run, and waiting for the main window through xdotool."""
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time


def text(s):
    """A short text field of the preferences file: one length byte, then UTF-8."""
    b = s.encode("utf-8")
    return bytes([len(b)]) + b


def prefs_bytes(start_count=1, language="01 en", move_parts_to_trash=True, show_files_after=True,
                sound_effects=True, archives=2):
    """The preferences file, built field by field from its format (not from the program's own writer);
    the defaults are those of a first start."""
    return (text("Kavelin Preferences Version 3.1")
            + struct.pack("<i", start_count)
            + text(language)
            + b"\x01"                      # AutoQuit
            + struct.pack("<i", archives)
            + bytes([move_parts_to_trash, show_files_after])
            + b"\x01"                      # SearchForUpdates
            + struct.pack("<d", -62167219200.0)
            + b"\x00\x00" + struct.pack("<i", 0)
            + bytes([sound_effects])
            + struct.pack("<i", -1)        # empty reserved list
            + struct.pack("<i", 0) + struct.pack("<i", 0))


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


def peak_rss(pid, stop, result):
    """Follows the process's high-water mark of resident memory until stop is set.

    The rusage of the child is no use here: Linux carries the forking Python's own peak across exec."""
    path = "/proc/%d/status" % pid
    while True:
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        result[0] = max(result[0], int(line.split()[1]) * 1024)
                        break
        except OSError:
            pass
        if stop.wait(0.005):
            return
