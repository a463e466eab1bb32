"""The real program driven by the keyboard alone, as someone who uses no mouse drives it: F10 and the
arrow keys walk through every menu, Alt with a menu's access key opens that menu, the File menu's access
keys start a cut and quit, and the cut sheet's own access key confirms it. Only key events reach the
program (xdotool key and type); the result is checked with cat."""
import os
import subprocess
import sys
import unittest

from kavelin_e2e import ProgramTest, wait_until, write

# The menus in the menu bar's order, with their access keys in English.
MENUS = [("File", "f"), ("Edit", "e"), ("Window", "w"), ("Help", "h")]


class Keyboard(ProgramTest):
    def open_menu(self, proc, window, *keys):
        """Presses keys in window and answers the menu that opened, the one new window."""
        self.box.keys(window, *keys)
        return self.box.wait_for_new_window(proc, [window])

    def close_menus(self, proc, window):
        wait_until(lambda: self.box.windows(proc) == [window], 20, "a menu stayed open")

    def test_every_menu_opens_and_a_cut_runs_and_the_program_quits_by_keys_alone(self):
        folder = os.path.join(self.box.path("HOME"), "work")
        data = os.urandom(2 * 1024 * 1024 + 5000)
        write(os.path.join(folder, "video.bin"), data)

        proc = self.start()
        window = self.box.wait_for_window(proc)

        # F10 opens the first menu; Right moves on to each next one, which opens in its place.
        menu = self.open_menu(proc, window, "F10")
        lefts = [self.box.geometry(menu)[0]]
        for _ in MENUS[1:]:
            self.box.keys(menu, "Right")
            menu = wait_until(lambda shown=menu: [w for w in self.box.windows(proc) if w not in (window, shown)],
                              10, "the next menu did not open")[0]
            lefts.append(self.box.geometry(menu)[0])
        self.assertEqual(lefts, sorted(set(lefts)), "each menu opens right of the one before")
        self.box.keys(menu, "Escape", "Escape")
        self.close_menus(proc, window)

        # Alt with a title's access key opens that menu, under its title.
        for (title, key), left in zip(MENUS, lefts):
            menu = self.open_menu(proc, window, "alt+" + key)
            self.assertEqual(self.box.geometry(menu)[0], left, title)
            self.box.keys(menu, "Escape", "Escape")
            self.close_menus(proc, window)

        # File > Cut Files… by its access key, the file typed into the chooser, a part size of 1 MB typed
        # into the sheet, and the sheet's Cut button by its access key.
        menu = self.open_menu(proc, window, "alt+f")
        self.box.keys(menu, "f")
        chooser = self.box.wait_for_new_window(proc, [window])
        self.box.type(chooser, '"%s"' % folder)
        self.box.keys(chooser, "Return")
        self.box.type(chooser, '"video.bin"')
        self.box.keys(chooser, "Return")
        wait_until(lambda: chooser not in self.box.windows(proc), 20, "the file chooser stayed")
        sheet = self.box.wait_for_new_window(proc, [window])
        self.box.type(sheet, "1")
        self.box.keys(sheet, "alt+c")
        wait_until(lambda: sheet not in self.box.windows(proc), 20, "the sheet stayed")
        parts = ["video.bin.001", "video.bin.002", "video.bin.003"]

        def cut_done():
            present = sorted(n for n in os.listdir(folder) if n.startswith("video.bin."))
            return present == parts and sum(os.path.getsize(os.path.join(folder, p)) for p in parts) == len(data)
        wait_until(cut_done, 60, "the cut did not finish")
        joined = subprocess.run(["cat"] + parts, cwd=folder, capture_output=True, check=True).stdout
        self.assertEqual(joined, data)

        # File > Quit by its access key.
        menu = self.open_menu(proc, window, "alt+f")
        self.box.keys(menu, "q")
        code, out = self.box.wait_exit(proc, timeout=30)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    ProgramTest.exe = sys.argv.pop(1)
    unittest.main(verbosity=2)
