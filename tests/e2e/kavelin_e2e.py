"""Shared helpers for runs of the real program: a private home, config, data, state, runtime and temporary
folder for each run, a stand-in for xdg-open that records what the program opened, waiting for and
driving its windows through xdotool, and runs whose time and peak memory are measured."""
import ctypes
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from urllib.parse import unquote, urlparse


def text(s):
    """A short text field of the preferences file: one length byte, then UTF-8."""
    b = s.encode("utf-8")
    return bytes([len(b)]) + b


def prefs_bytes(start_count=1, language="01 en", move_parts_to_trash=True, show_files_after=True,
                sound_effects=True, archives=2, search_for_updates=True):
    """The preferences file, built field by field from its format (not from the program's own writer);
    the defaults are those of a first start."""
    return (text("Kavelin Preferences Version 3.1")
            + struct.pack("<i", start_count)
            + text(language)
            + b"\x01"                      # AutoQuit
            + struct.pack("<i", archives)
            + bytes([move_parts_to_trash, show_files_after])
            + bytes([search_for_updates])
            + struct.pack("<d", -62167219200.0)
            + b"\x00\x00" + struct.pack("<i", 0)
            + bytes([sound_effects])
            + struct.pack("<i", -1)        # empty reserved list
            + struct.pack("<i", 0) + struct.pack("<i", 0))


def word_text(size, seed=1):
    """Compressible text: words of a small vocabulary in a repeatable order."""
    words = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot", b"golf", b"hotel", b"india"]
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % len(words)] + (b"\n" if x % 11 == 0 else b" ")
    return bytes(out[:size])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Writes bytes to path, making its folder first."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def split_command(source, prefix, size, first=1):
    """The split command line that cuts source into parts of size bytes, named prefix and a three-digit
    number counted from first."""
    return ["split", "-b", str(size), "-d", "-a", "3", "--numeric-suffixes=%d" % first, source, prefix]


def write_random(path, size):
    """A file of size bytes of incompressible data, written in pieces of 4 MiB."""
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * 1024 * 1024)
            f.write(os.urandom(n))
            left -= n


def as_path(opened):
    """A path from what xdg-open was given: a file URL or a plain path."""
    if opened.startswith("file:"):
        return unquote(urlparse(opened).path)
    return opened

# Put before a command, runs it with the quit signals at their defaults (and keeps its process id): a test
# runner started with one of them ignored (by nohup, or as a job in the background) passes that on, and
# the program leaves a signal it finds ignored ignored, so a test's signal would never reach it.
QUIT_SIGNALS_HEARD = ["env", "--default-signal=HUP,INT,TERM"]


class Sandbox:
    """A private home for runs of exe. With display=False nothing of a display is passed on, for a program
    that needs none."""

    def __init__(self, exe, display=True):
        self.exe = exe
        # A command that runs the program (and keeps its process id): the program's own arguments follow it.
        self.exe_prefix = []
        self.root = tempfile.mkdtemp(prefix="kavelin-e2e-")
        self.env = dict(os.environ)
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[var] = path
        self.env["LANG"] = "C.UTF-8"
        # The maker's services are never reached from a test: the update check at start goes to a closed
        # port of this machine unless a test starts a stand-in and points the program at it.
        self.env["KAVELIN_SERVICE_ORIGIN"] = "http://127.0.0.1:9"
        self.env.pop("LANGUAGE", None)
        self.env.pop("LC_ALL", None)
        if display:
            self.env["QT_QPA_PLATFORM"] = "xcb"
        else:
            for var in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
                self.env.pop(var, None)
        # No session bus: revealing a file falls back to opening its folder with the first xdg-open on
        # PATH, which here is a script that writes each call's process id and arguments as one line.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        self.opened_log = os.path.join(self.root, "xdg-open.log")
        fake = os.path.join(bin_dir, "xdg-open")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s %%s\\n' \"$$\" \"$*\" >> '%s'\n" % self.opened_log)
        os.chmod(fake, 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")

    def path(self, var):
        return self.env[var]

    def prefs_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "Kavelin Preferences")

    def start(self, *args):
        return subprocess.Popen([*QUIT_SIGNALS_HEARD, *self.exe_prefix, self.exe, *args], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.env["HOME"])

    def wait_for_window(self, proc, title="Kavelin", timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if proc.poll() is not None:
                raise AssertionError("program ended before its window showed: %r" % proc.stdout.read())
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(proc.pid), "--name",
                                    "^%s$" % title], capture_output=True, text=True, env=self.env)
            if found.returncode == 0 and found.stdout.strip():
                return found.stdout.split()[0]
            time.sleep(0.1)
        raise AssertionError("window %r did not show" % title)

    def opened(self):
        """What the program handed to xdg-open so far, one entry per call, in the order of the calls.

        The program starts each xdg-open and goes on without waiting for it, so two of them can write in
        either order. Process ids tell the order of the starts: they are handed out rising, and after the
        system's highest from the bottom again."""
        try:
            with open(self.opened_log) as f:
                calls = [line.split(" ", 1) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []
        pids = [int(call[0]) for call in calls]
        with open("/proc/sys/kernel/pid_max") as f:
            pid_max = int(f.read())
        wrapped = bool(pids) and max(pids) - min(pids) > pid_max // 2

        def started(i):
            return pids[i] + pid_max if wrapped and pids[i] < pid_max // 2 else pids[i]
        return [calls[i][1] if len(calls[i]) > 1 else "" for i in sorted(range(len(calls)), key=started)]

    def trash(self):
        """The names in the trash's files folder."""
        try:
            return sorted(os.listdir(os.path.join(self.env["XDG_DATA_HOME"], "Trash", "files")))
        except FileNotFoundError:
            return []

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def windows(self, proc):
        """The program's visible windows."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                               capture_output=True, text=True, env=self.env)
        return found.stdout.split()

    def wait_for_new_window(self, proc, known, timeout=30):
        """A visible window of the program that is none of known (a sheet or a dialog)."""
        def new_windows():
            return [w for w in self.windows(proc) if w not in known]
        return wait_until(new_windows, timeout, "no new window showed")[0]

    def geometry(self, window):
        """Left, top, width and height of a window on the screen."""
        g = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window).split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def focus(self, window):
        # No window manager runs here: the window gets the keyboard focus directly.
        self.xdotool("windowfocus", "--sync", window)

    def keys(self, window, *keys):
        self.focus(window)
        self.xdotool("key", "--delay", "50", *keys)

    def type(self, window, text):
        # Characters only: a line end typed by xdotool does not reach the widgets as Return (use keys).
        self.focus(window)
        self.xdotool("type", "--delay", "20", text)

    def close_button(self, window):
        """What a window manager does when the user clicks the window's close button: it sends the window
        the WM_DELETE_WINDOW message of the WM_PROTOCOLS it takes part in. No window manager runs here, and
        xdotool has no command for it (its windowclose destroys the window instead)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):  # XClientMessageEvent, padded to the size of an XEvent
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise AssertionError("cannot open the display")
        try:
            event = ClientMessage()
            event.type = 33  # ClientMessage
            event.window = int(window)
            event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.format = 32
            event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            if not x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
                raise AssertionError("the close message was not sent")
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def wait_exit(self, proc, timeout=60):
        """The exit code and output of a run that ends by itself."""
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            raise AssertionError("program did not end by itself: %r" % out)
        return proc.returncode, out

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


def wait_until(condition, timeout=30, message="condition not met"):
    """Polls condition until it gives a true value, which it returns."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError("%s within %d s" % (message, timeout))
        time.sleep(0.1)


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


def measured_run(cmd, timeout=None, **popen_args):
    """Runs cmd to its end (popen_args go to subprocess.Popen) while following its peak resident memory.

    Returns the finished run as a subprocess.CompletedProcess (with its output where that went to pipes),
    its wall time in seconds and its peak resident memory in bytes. A run still going after timeout is
    killed and subprocess.TimeoutExpired raised."""
    stop = threading.Event()
    peak = [0]
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, **popen_args)
    watcher = threading.Thread(target=peak_rss, args=(proc.pid, stop, peak))
    watcher.start()
    try:
        out, err = proc.communicate(timeout=timeout)
        seconds = time.perf_counter() - start
    finally:
        stop.set()
        watcher.join()
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return subprocess.CompletedProcess(cmd, proc.returncode, out, err), seconds, peak[0]


class ProgramTest(unittest.TestCase):
    """Runs of the real program, each test in a sandbox of its own; runs still going at its end are
    killed. The script sets exe from its command line."""
    exe = None

    def setUp(self):
        self.box = Sandbox(self.exe)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.box.cleanup()

    def start(self, *args):
        proc = self.box.start(*args)
        self.procs.append(proc)
        return proc

    def menu_command(self, proc, window, menu, *keys):
        """Opens the File menu with a click, moves right to the menu-th menu (File 0, Edit 1, Window 2,
        Help 3) and presses keys in it."""
        self.box.focus(window)
        self.box.xdotool("mousemove", "--window", window, "20", "10", "click", "1")
        popup = self.box.wait_for_new_window(proc, [window])
        # Each menu is a window of its own; the keys go to the one open now. One step right at a time, each
        # once the menu before it has opened: a program still busy with earlier keys shows the menus on the
        # way for a moment, and the keys must not go to one of those.
        for _ in range(menu):
            self.box.keys(popup, "Right")
            popup = wait_until(lambda shown=popup: [w for w in self.box.windows(proc) if w not in (window, shown)],
                               10, "the menu did not open")[0]
        self.box.keys(popup, *keys)
        wait_until(lambda: popup not in self.box.windows(proc), 20, "the menu stayed")
