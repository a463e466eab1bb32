"""Start and quit of the real program: the preferences file, the temporary folder, damaged files and a
second launch."""
import os
import struct
import subprocess
import sys
import unittest

from kavelin_e2e import Sandbox, prefs_bytes, text

EXE = None


def expected_prefs(start_count=1, language="01 en"):
    return prefs_bytes(start_count, language)


class StartQuit(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(EXE)

    def tearDown(self):
        self.box.cleanup()

    def run_once(self):
        proc = self.box.start()
        self.box.wait_for_window(proc)
        temp = os.path.join(self.box.path("TMPDIR"), "Kavelin Temp 1")
        self.assertTrue(os.path.isdir(temp), "temporary folder missing during the run")
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        self.assertFalse(os.path.exists(temp), "temporary folder left behind")

    def read_prefs(self):
        with open(self.box.prefs_file(), "rb") as f:
            return f.read()

    def test_first_start_writes_the_default_file_and_the_next_counts_on(self):
        self.assertEqual(len(expected_prefs()), 77)
        self.run_once()
        self.assertEqual(self.read_prefs(), expected_prefs(1))
        self.run_once()
        self.assertEqual(self.read_prefs(), expected_prefs(2))

    def test_damaged_files_give_the_defaults(self):
        good = expected_prefs(5)
        cases = {
            "short": good[:40],
            "huge list count": good[:65] + struct.pack("<i", 0x7FFFFFF0) + good[69:],
            "other version": text("Kavelin Preferences Version 2.0") + good[32:],
            "random bytes": os.urandom(4096),
            "empty": b"",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with open(self.box.prefs_file(), "wb") as f:
                    f.write(data)
                self.run_once()
                self.assertEqual(self.read_prefs(), expected_prefs(1))

    def test_a_leftover_temporary_folder_makes_the_run_take_the_next_number(self):
        leftover = os.path.join(self.box.path("TMPDIR"), "Kavelin Temp 1")
        os.mkdir(leftover)
        proc = self.box.start()
        self.box.wait_for_window(proc)
        self.assertTrue(os.path.isdir(os.path.join(self.box.path("TMPDIR"), "Kavelin Temp 2")))
        self.box.terminate(proc)
        self.assertTrue(os.path.isdir(leftover), "a folder of another run was deleted")
        self.assertFalse(os.path.exists(os.path.join(self.box.path("TMPDIR"), "Kavelin Temp 2")))

    def test_closing_the_main_window_or_quit_from_the_menu_ends_the_run_normally(self):
        for keys in ("ctrl+w", "ctrl+q"):
            with self.subTest(keys):
                proc = self.box.start()
                window = self.box.wait_for_window(proc)
                # No window manager runs here: give the window the keyboard focus directly.
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.box.env, check=True)
                subprocess.run(["xdotool", "key", keys], env=self.box.env, check=True)
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    self.fail("%s did not quit" % keys)
                self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.read_prefs(), expected_prefs(2))

    def test_a_second_launch_hands_over_and_exits(self):
        first = self.box.start()
        self.box.wait_for_window(first)
        second = self.box.start()
        try:
            second.wait(timeout=20)
        finally:
            if second.poll() is None:
                second.kill()
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(first.poll(), "the running program ended")
        code, out = self.box.terminate(first)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
