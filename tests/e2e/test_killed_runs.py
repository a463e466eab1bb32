"""Runs of the headless driver killed while their files wait under hidden names, as on a file system that
cannot keep a file without a name (a library preloaded into the driver refuses O_TMPFILE): the next run
that writes removes what they left, in its output folder and in the subfolders of an unpack, and nothing of
the user's, whatever its name; the record a run keeps of its hidden files goes with it."""
import os
import subprocess
import sys
import unittest
import zipfile

from kavelin_e2e import Sandbox, prefs_bytes, read, write

DRIVER = None
SHIM = None
KiB = 1024
MiB = 1024 * KiB

# Named as the driver names its hidden files, made by no run of it.
LOOK_ALIKES = {
    ".notes.kavelin-a1b2c3": b"mine",
    ".settings.kavelin-backup": b"mine too",
    ".data.bin.002.kavelin-Qr56St": b"also mine",
}


class KilledRuns(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(DRIVER, display=False)
        write(self.box.prefs_file(), prefs_bytes(move_parts_to_trash=False, show_files_after=False))
        self.env = dict(self.box.env, LD_PRELOAD=SHIM, SYNC_ORDER_NO_TMPFILE="1",
                        SYNC_ORDER_LOG=os.path.join(self.box.root, "names.log"))
        self.records = os.path.join(self.box.path("XDG_STATE_HOME"), "Kavelin", "runs")
        self.work = os.path.join(self.box.root, "work")

    def tearDown(self):
        self.box.cleanup()

    def w(self, *parts):
        return os.path.join(self.work, *parts)

    @staticmethod
    def hidden_files(folder, name):
        """The driver's hidden files for name in folder (none of the look-alikes)."""
        if not os.path.isdir(folder):
            return []
        return [n for n in os.listdir(folder) if n.startswith("." + name) and ".kavelin-" in n
                and n not in LOOK_ALIKES]

    def kill_while_writing(self, args, stop_at, folder, name):
        """Runs the driver with args, kills it (SIGKILL) while it writes to a file whose path holds stop_at,
        and answers the hidden files for name it left in folder."""
        env = dict(self.env, SYNC_ORDER_STOP_AT=stop_at)
        proc = subprocess.Popen([DRIVER, *args], env=env, cwd=self.box.path("HOME"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The preloaded library stops the driver there.
            _, status = os.waitpid(proc.pid, os.WUNTRACED)
            self.assertTrue(os.WIFSTOPPED(status), "the driver ended before it wrote to %s" % stop_at)
        finally:
            proc.kill()
            proc.wait(timeout=60)
        left = self.hidden_files(folder, name)
        self.assertTrue(left, "no hidden file left in %s" % folder)
        return left

    def test_the_next_run_removes_what_killed_runs_left_and_nothing_of_the_users(self):
        out = self.w("out")
        os.makedirs(out)
        for name, data in LOOK_ALIKES.items():
            write(os.path.join(out, name), data)
        # A cut into many small parts, killed while parts wait under hidden names.
        source = self.w("data.bin")
        write(source, os.urandom(200 * KiB))
        self.kill_while_writing(["cut", source, "--part-size", str(KiB), "--out", out], "/.data.bin.050.kavelin-", out,
                                "data.bin.")
        self.assertEqual(len(os.listdir(self.records)), 1)
        # An unpack into the same folder, killed while the large file of a subfolder waits under a hidden
        # name. What the cut left went before it wrote anything.
        archive = self.w("tree.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("u/d1/f1.txt", b"small\n")
            z.writestr("u/d2/f2.bin", os.urandom(2 * MiB))
        subfolder = os.path.join(out, "u", "d2")
        self.kill_while_writing(["unpack", archive, "--out", out], "/u/d2/.f2.bin.kavelin-", subfolder, "f2.bin")
        self.assertEqual(self.hidden_files(out, "data.bin."), [])
        self.assertEqual(len(os.listdir(self.records)), 1)
        # The user's own file in the subfolder, named like the killed unpack's.
        write(os.path.join(subfolder, ".f2.bin.kavelin-Zz99Zz"), b"the user's")

        # The next run in the output folder, with files that get names at once.
        next_source = self.w("next.bin")
        write(next_source, b"next run")
        run = subprocess.run([DRIVER, "cut", next_source, "--part-size", str(KiB), "--out", out], env=self.box.env,
                             cwd=self.box.path("HOME"), capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(read(os.path.join(out, "next.bin.001")), b"next run")
        left = []
        for folder, folders, files in os.walk(out):
            left += [os.path.relpath(os.path.join(folder, n), out) for n in files + folders if ".kavelin-" in n]
        self.assertEqual(sorted(left), sorted(list(LOOK_ALIKES) + ["u/d2/.f2.bin.kavelin-Zz99Zz"]))
        for name, data in LOOK_ALIKES.items():
            self.assertEqual(read(os.path.join(out, name)), data)
        self.assertEqual(read(os.path.join(subfolder, ".f2.bin.kavelin-Zz99Zz")), b"the user's")
        # The killed runs' records went with their files, the last run's at its end.
        self.assertEqual(os.listdir(self.records), [])


if __name__ == "__main__":
    SHIM = os.path.abspath(sys.argv.pop(2))
    DRIVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
