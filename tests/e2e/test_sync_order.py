"""Cuts of the headless driver with a library preloaded that watches the driver's writes, syncs and names:
no part gets its name while data written to it is not yet synced, the parts get their names in order and
part 1 last, whether they wait for their names unnamed or, as on a file system that cannot keep a file
without a name, under hidden ones; a cut that is stopped or killed leaves nothing unsynced under a name; the
archive a packed cut makes first takes a name beside the parts only when it is kept."""
import io
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile
from urllib.parse import unquote

from kavelin_e2e import Sandbox, prefs_bytes, read, write

DRIVER = None
SHIM = None
KiB = 1024


class SyncOrder(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(DRIVER, display=False)
        write(self.box.prefs_file(), prefs_bytes(move_parts_to_trash=False, show_files_after=False))
        self.log = os.path.join(self.box.root, "names.log")

    def tearDown(self):
        self.box.cleanup()

    def env(self, hidden, no_syncfs=False):
        env = dict(self.box.env, LD_PRELOAD=SHIM, SYNC_ORDER_LOG=self.log)
        if hidden:
            env["SYNC_ORDER_NO_TMPFILE"] = "1"
        if no_syncfs:
            env["SYNC_ORDER_NO_SYNCFS"] = "1"
        return env

    def logged(self):
        """The lines of the log as (what, name) pairs; none when nothing was named."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [tuple(line.split(" ", 1)) for line in f.read().splitlines()]

    @staticmethod
    def named_in(folder, log):
        """The names given in folder, in their order."""
        folder = os.path.realpath(folder)
        return [os.path.basename(p) for what, p in log if what == "named" and os.path.dirname(p) == folder]

    def case_folder(self, name):
        folder = os.path.join(self.box.root, name)
        os.makedirs(os.path.join(folder, "out"))
        return folder

    def test_parts_are_named_only_when_synced_in_order_and_part_1_last(self):
        # Sizes below, at and above the batches' bounds of descriptors (512: 256 hidden temporaries), a
        # series of large parts, and a single part; and where syncfs is refused, each part synced alone.
        cases = [
            ("unnamed, many small parts", False, False, 300 * KiB + 5, KiB),
            ("unnamed, past the descriptors", False, False, 700 * KiB, KiB),
            ("hidden, many small parts", True, False, 300 * KiB + 5, KiB),
            ("hidden, past the descriptors", True, False, 700 * KiB, KiB),
            ("unnamed, large parts", False, False, 5 * 1024 * KiB + 3, 1024 * KiB),
            ("hidden, one part", True, False, 100, KiB),
            ("unnamed, syncfs refused", False, True, 100 * KiB + 5, KiB),
            ("hidden, syncfs refused", True, True, 100 * KiB + 5, KiB),
        ]
        for what, hidden, no_syncfs, size, part_size in cases:
            with self.subTest(what):
                if os.path.exists(self.log):
                    os.remove(self.log)
                folder = self.case_folder(what.replace(",", "").replace(" ", "-"))
                data = os.urandom(size)
                source = os.path.join(folder, "data.bin")
                write(source, data)
                out = os.path.join(folder, "out")
                run = subprocess.run([DRIVER, "cut", source, "--part-size", str(part_size), "--out", out],
                                     env=self.env(hidden, no_syncfs), cwd=self.box.path("HOME"),
                                     capture_output=True,
                                     text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr)
                count = (size + part_size - 1) // part_size
                names = ["data.bin.%03d" % k for k in range(1, count + 1)]
                self.assertEqual(sorted(os.listdir(out)), sorted(names))
                self.assertEqual(b"".join(read(os.path.join(out, n)) for n in names), data)
                log = self.logged()
                self.assertEqual([n for what_, n in log if what_ in ("unsynced", "unchecked")], [])
                self.assertEqual(self.named_in(out, log), names[1:] + names[:1])

    def test_a_cut_stopped_or_killed_leaves_nothing_unsynced_under_a_name(self):
        for what, sig in (("stopped", signal.SIGTERM), ("killed", signal.SIGKILL)):
            for hidden in (False, True):
                with self.subTest(what, hidden=hidden):
                    if os.path.exists(self.log):
                        os.remove(self.log)
                    folder = self.case_folder("%s-%s" % (what, hidden))
                    source = os.path.join(folder, "data.bin")
                    data = os.urandom(20000 * KiB)
                    write(source, data)
                    out = os.path.join(folder, "out")
                    proc = subprocess.Popen([DRIVER, "cut", source, "--part-size", str(KiB), "--out", out],
                                            env=self.env(hidden), cwd=self.box.path("HOME"),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    # Once some parts have their names, in the middle of the series.
                    deadline = time.time() + 60
                    while time.time() < deadline and len(self.logged()) < 20 and proc.poll() is None:
                        time.sleep(0.01)
                    proc.send_signal(sig)
                    proc.wait(timeout=60)
                    log = self.logged()
                    self.assertGreaterEqual(len(log), 20)
                    self.assertEqual([n for what_, n in log if what_ in ("unsynced", "unchecked")], [])
                    # (What had its name then goes to the trash; under names there that are logged too.)
                    named = self.named_in(out, log)
                    self.assertEqual(named, ["data.bin.%03d" % k for k in range(2, len(named) + 2)])
                    left = set(os.listdir(out))
                    if sig == signal.SIGTERM:
                        # What had its name went, with the trash preference off too.
                        self.assertEqual(left, set())
                        continue
                    # A killed cut leaves whole parts from part 2 on, part 1 never, and hidden temporaries at
                    # most. (The kill may come between a name and its line in the log.)
                    parts = sorted((n for n in left if not n.startswith(".data.bin.")),
                                   key=lambda n: int(n.rsplit(".", 1)[1]))
                    self.assertEqual(parts, ["data.bin.%03d" % k for k in range(2, len(parts) + 2)])
                    self.assertLessEqual(len(parts) - len(named), 1)
                    for k, name in enumerate(parts, start=1):
                        self.assertEqual(read(os.path.join(out, name)), data[k * KiB:(k + 1) * KiB], name)

    def test_a_glued_file_and_an_archive_are_named_only_when_synced(self):
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                if os.path.exists(self.log):
                    os.remove(self.log)
                folder = self.case_folder("glue-pack-%s" % hidden)
                data = os.urandom(300 * KiB + 7)
                parts = os.path.join(folder, "parts")
                os.makedirs(parts)
                bounds = (0, 100 * KiB, 200 * KiB, len(data))
                for k in range(3):
                    write(os.path.join(parts, "data.bin.%03d" % (k + 1)), data[bounds[k]:bounds[k + 1]])
                out = os.path.join(folder, "out")
                for command in (["glue", os.path.join(parts, "data.bin.001")], ["pack", parts]):
                    run = subprocess.run([DRIVER] + command + ["--out", out], env=self.env(hidden),
                                         cwd=self.box.path("HOME"), capture_output=True, text=True, timeout=300)
                    self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(read(os.path.join(out, "data.bin")), data)
                log = self.logged()
                self.assertEqual([n for what_, n in log if what_ in ("unsynced", "unchecked")], [])
                self.assertEqual(sorted(self.named_in(out, log)), ["data.bin", "parts.zip"])

    def packed_cut(self, name, hidden, to_trash, kill_in=None):
        """Cuts a file packed into parts of 100 KiB with the trash preference to_trash, killed at its first
        naming in kill_in when that is given; answers the file's bytes, the output folder, the trash, and
        the run."""
        write(self.box.prefs_file(), prefs_bytes(move_parts_to_trash=to_trash, show_files_after=False))
        if os.path.exists(self.log):
            os.remove(self.log)
        trash = os.path.realpath(os.path.join(self.box.path("XDG_DATA_HOME"), "Trash"))
        shutil.rmtree(trash, ignore_errors=True)
        folder = self.case_folder(name)
        data = os.urandom(300 * KiB + 5)
        source = os.path.join(folder, "data.bin")
        write(source, data)
        out = os.path.join(folder, "out")
        env = self.env(hidden)
        if kill_in:
            env["SYNC_ORDER_KILL_IN"] = os.path.join(trash, kill_in)
        run = subprocess.run([DRIVER, "cut", source, "--part-size", str(100 * KiB), "--compress", "--out", out],
                             env=env, cwd=self.box.path("HOME"), capture_output=True, text=True, timeout=300)
        return data, out, trash, run

    def assert_series_packs(self, out, data):
        """The folder holds a whole series of the archive of data.bin, and nothing else under a name."""
        parts = sorted(n for n in os.listdir(out) if not n.startswith("."))
        self.assertEqual(parts, ["data.bin.zip.%03d" % k for k in range(1, len(parts) + 1)])
        archive = b"".join(read(os.path.join(out, n)) for n in parts)
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            self.assertEqual(z.read("data.bin"), data)
        return archive

    def test_a_packed_cuts_archive_takes_a_name_beside_the_parts_only_when_it_is_kept(self):
        for hidden in (False, True):
            for to_trash in (False, True):
                with self.subTest(hidden=hidden, to_trash=to_trash):
                    data, out, trash, run = self.packed_cut("packed-%s-%s" % (hidden, to_trash), hidden, to_trash)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    log = self.logged()
                    self.assertEqual([n for what_, n in log if what_ in ("unsynced", "unchecked")], [])
                    if not to_trash:
                        self.assertIn("data.bin.zip", self.named_in(out, log))
                        kept = read(os.path.join(out, "data.bin.zip"))
                        os.remove(os.path.join(out, "data.bin.zip"))
                        self.assertEqual(self.assert_series_packs(out, data), kept)
                        continue
                    # Named nowhere but in the trash, which knows where it was meant to be.
                    self.assertNotIn("data.bin.zip", self.named_in(out, log))
                    self.assertEqual(self.named_in(os.path.join(trash, "files"), log), ["data.bin.zip"])
                    archive = self.assert_series_packs(out, data)
                    self.assertEqual([n for n in os.listdir(out) if n.startswith(".")], [])
                    self.assertEqual(read(os.path.join(trash, "files", "data.bin.zip")), archive)
                    info = read(os.path.join(trash, "info", "data.bin.zip.trashinfo")).decode().splitlines()
                    self.assertEqual([unquote(line[5:]) for line in info if line.startswith("Path=")],
                                     [os.path.join(out, "data.bin.zip")])

    def test_a_packed_cut_killed_as_its_archive_goes_to_the_trash_leaves_the_parts_alone(self):
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                data, out, trash, run = self.packed_cut("killed-packed-%s" % hidden, hidden, True, kill_in="files")
                self.assertEqual(run.returncode, -signal.SIGKILL, run.stderr)
                # The series is whole and nothing else has a name beside it; the archive had none yet.
                self.assert_series_packs(out, data)
                self.assertEqual(os.listdir(os.path.join(trash, "files")), [])


if __name__ == "__main__":
    SHIM = os.path.abspath(sys.argv.pop(2))
    DRIVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
