"""Start and quit of the real program: the preferences file, the temporary folder, damaged files and a
second launch."""
import fcntl
import os
import struct
import sys
import unittest

from kavelin_e2e import Sandbox, prefs_bytes, read, text, write

EXE = None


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

    def test_first_start_writes_the_default_file_and_the_next_counts_on(self):
        self.assertEqual(len(prefs_bytes()), 77)
        self.run_once()
        self.assertEqual(read(self.box.prefs_file()), prefs_bytes(1))
        self.run_once()
        self.assertEqual(read(self.box.prefs_file()), prefs_bytes(2))

    def test_damaged_files_give_the_defaults(self):
        good = prefs_bytes(5)
        cases = {
            "short": good[:40],
            "huge list count": good[:65] + struct.pack("<i", 0x7FFFFFF0) + good[69:],
            "other version": text("Kavelin Preferences Version 2.0") + good[32:],
            "random bytes": os.urandom(4096),
            "empty": b"",
        }
        for name, data in cases.items():
            with self.subTest(name):
                write(self.box.prefs_file(), data)
                self.run_once()
                self.assertEqual(read(self.box.prefs_file()), prefs_bytes(1))

    def test_a_start_removes_the_temporary_folder_of_a_dead_run_and_keeps_that_of_a_live_one(self):
        temp = self.box.path("TMPDIR")
        dead = os.path.join(temp, "Kavelin Temp 1")
        live = os.path.join(temp, "Kavelin Temp 2")
        for folder in (dead, live):
            write(os.path.join(folder, "releaseNotes.rtf"), b"{\\rtf1}")
        # A run that is alive holds the lock on its folder.
        held = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            proc = self.box.start()
            self.box.wait_for_window(proc)
            # The dead run's folder is gone, and its number is free for this run's.
            ours = dead
            self.assertEqual(os.listdir(ours), [])
            self.assertTrue(os.path.isfile(os.path.join(live, "releaseNotes.rtf")))
            # This run holds the lock on its own.
            probe = os.open(ours, os.O_RDONLY | os.O_DIRECTORY)
            try:
                with self.assertRaises(BlockingIOError):
                    fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            finally:
                os.close(probe)
            self.box.terminate(proc)
            self.assertFalse(os.path.exists(ours))
            self.assertTrue(os.path.isdir(live), "a folder of a live run was deleted")
        finally:
            os.close(held)

    def test_a_killed_run_leaves_its_temporary_folder_to_the_next_start(self):
        proc = self.box.start()
        self.box.wait_for_window(proc)
        proc.kill()
        proc.wait()
        temp = os.path.join(self.box.path("TMPDIR"), "Kavelin Temp 1")
        self.assertTrue(os.path.isdir(temp))
        self.run_once()
        self.assertEqual([n for n in os.listdir(self.box.path("TMPDIR")) if n.startswith("Kavelin Temp")], [])

    def test_closing_the_main_window_or_quit_from_the_menu_ends_the_run_normally(self):
        for keys in ("ctrl+w", "ctrl+q"):
            with self.subTest(keys):
                proc = self.box.start()
                window = self.box.wait_for_window(proc)
                self.box.keys(window, keys)
                code, out = self.box.wait_exit(proc, timeout=20)
                self.assertEqual(code, 0, out)
        self.assertEqual(read(self.box.prefs_file()), prefs_bytes(2))

    def test_a_second_launch_hands_over_and_exits(self):
        first = self.box.start()
        self.box.wait_for_window(first)
        second = self.box.start()
        code, out = self.box.wait_exit(second, timeout=20)
        self.assertEqual(code, 0, out)
        self.assertIsNone(first.poll(), "the running program ended")
        code, out = self.box.terminate(first)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
