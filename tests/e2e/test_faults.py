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

    def start_cut(self, source, out, *options):
        return subprocess.Popen([DRIVER, "cut", source, *options, "--out", out], env=self.box.env,
                                cwd=self.box.path("HOME"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)

    def kill(self, proc):
        """Killed as by a crash: no end actions. Skips the test when the run was over first."""
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
        if proc.returncode == 0:
            self.skipTest("the cut was over before it could be killed")
        self.assertEqual(proc.returncode, -signal.SIGKILL)

    def test_a_cut_killed_midway_leaves_only_whole_parts_and_no_series_a_glue_joins_short(self):
        part_size = 4 * MiB
        for packed in (False, True):
            with self.subTest(packed=packed):
                size = (64 if packed else 200) * MiB + 12345
                source = self.w("src%d" % packed, "big.bin")
                write(source, os.urandom(size))
                out = self.w("out%d" % packed)
                os.mkdir(out)
                name = "big.bin.zip" if packed else "big.bin"
                proc = self.start_cut(source, out, "--part-size", str(part_size),
                                      *(["--compress"] if packed else []))
                try:
                    # Killed as soon as a part has its name.
                    deadline = time.time() + 60
                    while not final_parts(out, name) and proc.poll() is None and time.time() < deadline:
                        time.sleep(0.0005)
                finally:
                    self.kill(proc)

                parts = final_parts(out, name)
                self.assertTrue(parts, "no part had its name before the kill")
                if 1 in parts:
                    self.skipTest("the cut was over before it could be killed")
                # Whole parts under their names, and nothing else: no temporary, no archive packed for the cut.
                self.assertEqual(sorted(os.listdir(out)), sorted("%s.%03d" % (name, n) for n in parts))
                # The size of the archive is not known here: only its last part may be shorter.
                last = max(parts) if packed else -(-size // part_size)
                for number, got in parts.items():
                    whole = part_size if number < last else size - (last - 1) * part_size
                    if number < last or not packed:
                        self.assertEqual(got, whole, "part %d is short under its name" % number)
                if packed:
                    continue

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

    def test_a_cut_killed_in_its_first_part_leaves_nothing_and_the_next_takes_the_name(self):
        source = self.w("src", "one.bin")
        write(source, os.urandom(300 * MiB))
        out = self.w("out")
        os.mkdir(out)
        # One part, named only at the end: killed while it is written.
        proc = self.start_cut(source, out, "--part-size", str(400 * MiB))
        try:
            for line in proc.stdout:
                if line.startswith("Creating part 1"):
                    break
        finally:
            self.kill(proc)
        self.assertEqual(os.listdir(out), [])
        cut = self.run_driver("cut", source, "--part-size", str(200 * MiB), "--out", out)
        self.assertEqual(cut.returncode, 0)
        self.assertEqual(sorted(os.listdir(out)), ["one.bin.001", "one.bin.002"])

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
