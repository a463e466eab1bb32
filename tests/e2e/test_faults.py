"""Faults met from outside the program: a cut killed midway (as by a crash or a power loss) leaves no short
part under a part's name and no series that a glue would join short; a file size limit (ulimit -f) ends the
headless driver's and the program's writes with an error instead of killing them mid-write."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

from kavelin_e2e import ProgramTest, Sandbox, split_command, wait_until, write

DRIVER = os.environ.get("KAVELIN_TASK")
MiB = 1024 * 1024


def final_parts(folder, name):
    """{number: size} of the parts of name in folder that have a part's name."""
    parts = {}
    for entry in os.listdir(folder):
        match = re.fullmatch(re.escape(name) + r"\.(\d{3,})", entry)
        if match:
            parts[int(match.group(1))] = os.path.getsize(os.path.join(folder, entry))
    return parts


class Driver(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(DRIVER, display=False)
        self.work = os.path.join(self.box.root, "work")
        os.mkdir(self.work)

    def tearDown(self):
        self.box.cleanup()

    def w(self, *parts):
        return os.path.join(self.work, *parts)

    def run_driver(self, *args, limit=None):
        cmd = [DRIVER, *args]
        if limit is not None:
            cmd = ["prlimit", "--fsize=%d" % limit, *cmd]
        return subprocess.run(cmd, env=self.box.env, cwd=self.box.path("HOME"), capture_output=True,
                              text=True, timeout=300)

    def test_a_cut_killed_midway_leaves_no_short_part_and_no_series_a_glue_joins_short(self):
        part_size = 4 * MiB
        size = 200 * MiB + 12345
        source = self.w("src", "big.bin")
        write(source, os.urandom(size))
        out = self.w("out")
        os.mkdir(out)
        proc = subprocess.Popen([DRIVER, "cut", source, "--part-size", str(part_size), "--out", out],
                                env=self.box.env, cwd=self.box.path("HOME"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            # Killed as soon as a part has its name: no end actions, as after a crash.
            deadline = time.time() + 60
            while not final_parts(out, "big.bin") and proc.poll() is None and time.time() < deadline:
                time.sleep(0.0005)
            proc.send_signal(signal.SIGKILL)
        finally:
            proc.wait()
        if proc.returncode == 0:
            self.skipTest("the cut was over before it could be killed")
        self.assertEqual(proc.returncode, -signal.SIGKILL)

        parts = final_parts(out, "big.bin")
        self.assertTrue(parts, "no part had its name before the kill")
        last = -(-size // part_size)
        for number, got in parts.items():
            whole = part_size if number < last else size - (last - 1) * part_size
            self.assertEqual(got, whole, "part %d is short under its name" % number)

        # A glue of what is there fails, or gives the whole source back: never a short file with exit 0.
        glued = self.w("glued")
        os.mkdir(glued)
        glue = self.run_driver("glue", os.path.join(out, "big.bin.%03d" % min(parts)), "--out", glued)
        if glue.returncode == 0:
            result = os.path.join(glued, "big.bin")
            self.assertEqual(subprocess.run(["cmp", source, result]).returncode, 0,
                             "the glue ended well with a file that is not the source")
        else:
            self.assertEqual(os.listdir(glued), [])

    def test_a_file_size_limit_fails_the_driver_instead_of_killing_it(self):
        write(self.w("src", "data.bin"), os.urandom(3 * MiB))
        limit = MiB
        for command in (["cut", self.w("src", "data.bin"), "--part-size", str(2 * MiB)],
                        ["pack", self.w("src", "data.bin")]):
            with self.subTest(command[0]):
                out = self.w("out-" + command[0])
                os.mkdir(out)
                run = self.run_driver(*command, "--out", out, limit=limit)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("file too large)", run.stderr)
                # A file too large for its disk is no full disk: making room would not help.
                self.assertIn("is too large for the disk that holds", run.stderr)
                self.assertNotIn("is full", run.stderr)
                # Deleted, not trashed: nothing in the output folder, nothing in the trash.
                self.assertEqual(os.listdir(out), [])
                self.assertFalse(os.path.exists(os.path.join(self.box.path("XDG_DATA_HOME"), "Trash")))


class Program(ProgramTest):
    def test_a_file_size_limit_fails_the_programs_glue_instead_of_killing_it(self):
        work = os.path.join(self.box.path("HOME"), "work")
        os.makedirs(work)
        original = os.path.join(self.box.root, "x")
        write(original, os.urandom(3 * MiB))
        subprocess.run(split_command(original, os.path.join(work, "x."), MiB), check=True)
        parts = sorted(os.listdir(work))
        limit = "--fsize=%d" % (3 * MiB // 2)
        proc = subprocess.Popen(["prlimit", limit, self.exe, os.path.join(work, "x.001")], env=self.box.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.box.path("HOME"))
        self.procs.append(proc)
        window = self.box.wait_for_window(proc)
        error = self.box.wait_for_new_window(proc, [window])
        self.assertIsNone(proc.poll(), "the program ended at the limit")
        self.box.keys(error, "Return")
        wait_until(lambda: error not in self.box.windows(proc) or proc.poll() is not None, 20,
                   "the error stayed")
        if proc.poll() is None:
            code, out = self.box.terminate(proc)
        else:
            code, out = self.box.wait_exit(proc)
        self.assertEqual(code, 0, out)
        # The parts are as they were; the unfinished result was deleted, not trashed.
        self.assertEqual(sorted(os.listdir(work)), parts)
        self.assertEqual(self.box.trash(), [])


if __name__ == "__main__":
    ProgramTest.exe = sys.argv.pop(1)
    unittest.main(verbosity=2)
