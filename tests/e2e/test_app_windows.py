"""The program's own windows and Help commands, driven through the menu bar: the notice for users of the
former product at the first start only, preferences changed in the preferences window and found in the
preferences file after the quit, the release notes handed to the desktop with the build number filled in,
and the about window; the window class, and the title and frame of windows without a title of their own
(a sheet, a message box) as the window manager sees them."""
import os
import subprocess
import sys
import unittest

from kavelin_e2e import ProgramTest, as_path, prefs_bytes, read, wait_until, write


class AppWindows(ProgramTest):
    def first_window(self, proc):
        """The first window the run shows, and its width."""
        window = wait_until(lambda: self.box.windows(proc), 30, "no window showed")[0]
        return window, self.box.geometry(window)[2]

    def test_first_start_preferences_release_notes_and_about(self):
        write(os.path.join(self.box.path("XDG_CONFIG_HOME"), "Merivane 2.2 Preferences"), b"former settings")

        # First start with the former product's file: the notice comes before the main window.
        proc = self.start()
        notice, width = self.first_window(proc)
        self.assertLess(width, 700)
        self.assertEqual(self.box.windows(proc), [notice])
        self.box.keys(notice, "Return")
        window = self.box.wait_for_window(proc)
        self.assertEqual(self.box.opened(), [])

        # Up from the top of a menu reaches its last item.
        # Preferences (the last item of the Edit menu): untick the first box, pick the row above the
        # default in the archives pop-up, close with Ctrl+W.
        self.menu_command(proc, window, 1, "Up", "Return")
        prefs = self.box.wait_for_window(proc, "Preferences")
        self.box.keys(prefs, "space", "Tab", "Tab", "Tab", "Tab", "Up", "ctrl+w")
        wait_until(lambda: prefs not in self.box.windows(proc), 20, "the preferences window stayed")

        # Release notes (two above About in the Help menu): a copy in the run's temporary folder.
        self.menu_command(proc, window, 3, "Up", "Up", "Up", "Return")
        opened = wait_until(self.box.opened, 20, "nothing was opened")
        self.assertEqual(len(opened), 1, opened)
        copy = as_path(opened[0])
        self.assertEqual(os.path.basename(copy), "releaseNotes.rtf")
        self.assertTrue(os.path.dirname(copy).startswith(self.box.path("TMPDIR")), copy)
        notes = read(copy)
        self.assertTrue(notes.startswith(b"{\\rtf1"), notes[:20])
        self.assertIn(b"79", notes)
        self.assertNotIn(b"currentBuild", notes)

        # About: the Help menu's last item.
        self.menu_command(proc, window, 3, "Up", "Return")
        about = self.box.wait_for_window(proc, "About Kavelin")
        self.assertEqual(self.box.geometry(about)[2:], (349, 321))
        self.box.keys(about, "ctrl+w")
        wait_until(lambda: about not in self.box.windows(proc), 20, "the about window stayed")

        self.box.keys(window, "ctrl+q")
        code, out = self.box.wait_exit(proc)
        self.assertEqual(code, 0, out)
        self.assertEqual(read(self.box.prefs_file()),
                         prefs_bytes(1, move_parts_to_trash=False, archives=1))
        self.assertEqual(os.listdir(self.box.path("TMPDIR")), [])

        # The second start shows no notice.
        proc = self.start()
        window, width = self.first_window(proc)
        self.assertGreaterEqual(width, 750)
        self.assertEqual(self.box.wait_for_window(proc), window)
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        self.assertEqual(read(self.box.prefs_file()),
                         prefs_bytes(2, move_parts_to_trash=False, archives=1))

    def test_every_way_of_closing_the_main_window_ends_the_run_normally_after_another_window_was_open(self):
        windows = {"preferences": (1, "Preferences"), "about": (3, "About Kavelin")}
        def close_button(proc, window):
            # A window manager gives the window the focus when the one in front of it closes.
            self.box.focus(window)
            self.box.close_button(window)

        closings = {
            "close button": close_button,
            "ctrl+w": lambda proc, window: self.box.keys(window, "ctrl+w"),
            "File > Close Window": lambda proc, window: self.menu_command(proc, window, 0, "Down", "Return"),
        }
        for opened, (menu, title) in windows.items():
            for closing, close in closings.items():
                with self.subTest(opened=opened, closing=closing):
                    proc = self.start()
                    try:
                        window = self.box.wait_for_window(proc)
                        # Each window is the last item of its menu.
                        self.menu_command(proc, window, menu, "Up", "Return")
                        other = self.box.wait_for_window(proc, title)
                        self.box.keys(other, "ctrl+w")
                        wait_until(lambda: other not in self.box.windows(proc), 20, "the window stayed")
                        close(proc, window)
                        code, out = self.box.wait_exit(proc)
                        self.assertEqual(code, 0, out)
                    finally:
                        # The next run would hand over to this one and exit.
                        if proc.poll() is None:
                            proc.kill()
                            proc.communicate()

    def prop(self, window, name):
        """A property of a window as xprop writes it, after its name."""
        out = subprocess.run(["xprop", "-id", window, name], capture_output=True, text=True, env=self.box.env,
                             check=True).stdout.strip()
        return out.split(" = ", 1)[1] if " = " in out else out

    def assert_dialog_frame(self, window):
        """Titled with the program's name and framed as a dialog: neither minimise nor maximise is offered
        to the window manager (the Motif hints: flags, functions, decorations)."""
        self.assertEqual(self.box.xdotool("getwindowname", window).strip(), "Kavelin")
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.prop(window, "_NET_WM_WINDOW_TYPE"))
        hints = self.prop(window, "_MOTIF_WM_HINTS").split(", ")
        flags, functions, decorations = [int(v, 16) for v in hints[:3]]
        self.assertTrue(flags & 1 and flags & 2, flags)
        self.assertEqual(functions & (0x01 | 0x08 | 0x10), 0, hex(functions))    # all, minimise, maximise
        self.assertEqual(decorations & (0x01 | 0x20 | 0x40), 0, hex(decorations))

    def test_windows_without_a_title_of_their_own_carry_the_programs_name(self):
        proc = self.start()
        window = self.box.wait_for_window(proc)
        self.assertEqual(self.prop(window, "WM_CLASS"), '"kavelin", "Kavelin"')

        # A cut sheet, for a file handed over by a second start.
        film = os.path.join(self.box.path("HOME"), "film.bin")
        write(film, b"\0" * 1000)
        code, out = self.box.wait_exit(self.start(film))
        self.assertEqual(code, 0, out)
        sheet = self.box.wait_for_new_window(proc, [window])
        self.assert_dialog_frame(sheet)
        self.box.keys(sheet, "Escape")
        wait_until(lambda: sheet not in self.box.windows(proc), 20, "the sheet stayed")

        # A message box: Help.
        self.box.keys(window, "F1")
        box = self.box.wait_for_new_window(proc, [window])
        self.assert_dialog_frame(box)
        self.box.keys(box, "Return")
        wait_until(lambda: box not in self.box.windows(proc), 20, "the message stayed")

        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)

    def test_a_signal_during_the_first_start_notice_ends_the_run_before_it_started(self):
        write(os.path.join(self.box.path("XDG_CONFIG_HOME"), "Merivane 2.2 Preferences"), b"former settings")
        # No file, or one of another version: either way this is the first start, and the notice shows.
        for name, before in (("no preferences", None), ("foreign preferences", b"not ours")):
            with self.subTest(name):
                if before is not None:
                    write(self.box.prefs_file(), before)
                proc = self.start()
                notice, _ = self.first_window(proc)
                self.assertEqual(self.box.windows(proc), [notice])
                code, out = self.box.terminate(proc)
                self.assertEqual(code, 0, out)
                # The start-up never completed: nothing is written, and the run's temporary folder goes.
                if before is None:
                    self.assertFalse(os.path.exists(self.box.prefs_file()))
                else:
                    self.assertEqual(read(self.box.prefs_file()), before)
                self.assertEqual(os.listdir(self.box.path("TMPDIR")), [])


if __name__ == "__main__":
    ProgramTest.exe = sys.argv.pop(1)
    unittest.main(verbosity=2)
