"""The real program driven as a person drives it, through the keyboard, the mouse and other programs: a
glue of files given at launch or by a second launch, a cut and a compress confirmed in their sheets, a
drop of part files from another program, and quitting while a glue waits for a download, with the
question and by signal. Results are checked with split, cat, cmp, unzip and python's zipfile."""
import os
import re
import subprocess
import sys
import time
import unittest
import zipfile

from kavelin_e2e import ProgramTest, as_path, prefs_bytes, read, split_command, wait_until, word_text, write

DRAG_SOURCE = os.environ.get("KAVELIN_DRAG_SOURCE")

# The program quits by itself about 2 s after the last task of a run started with files.
AUTO_QUIT_DELAY = 2


def part_files(folder, name):
    """The numbered parts of name in folder, in order."""
    return sorted(n for n in os.listdir(folder)
                  if n.startswith(name + ".") and n[len(name) + 1:].isdigit())


class Program(ProgramTest):
    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.box.path("HOME"), "work")
        # The originals lie apart from the files the program sees.
        self.originals = os.path.join(self.box.root, "originals")
        os.makedirs(self.work)
        os.makedirs(self.originals)

    def series(self, name, size, marker_on=None):
        """Random data cut by split into parts of 1000 bytes numbered from .001, with a download marker
        ".part" beside part marker_on if given. Returns the paths of the first part and of the original."""
        folder = self.work
        data = os.urandom(size)
        original = os.path.join(self.originals, name)
        write(original, data)
        subprocess.run(split_command(original, os.path.join(folder, name + "."), 1000), check=True)
        if marker_on is not None:
            write(os.path.join(folder, "%s.%03d.part" % (name, marker_on)), b"")
        return os.path.join(folder, name + ".001"), original

    def assertSameFile(self, a, b):
        run = subprocess.run(["cmp", a, b], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def revealed(self):
        return [as_path(o) for o in self.box.opened()]

    def wait_glued(self, first_part, original, timeout=60):
        """Waits until the glue of first_part's series has ended: the parts are gone and the result is
        complete."""
        folder, name = os.path.split(first_part)
        name = name[:-len(".001")]
        result = os.path.join(folder, name)
        wait_until(lambda: not part_files(folder, name) and os.path.isfile(result)
                   and os.path.getsize(result) == os.path.getsize(original), timeout,
                   "the series %s was not glued" % name)
        self.assertSameFile(result, original)

    def start_waiting_glue(self):
        """A run started with a series whose second part is still downloading: the glue writes the first
        part and waits. Returns the run, its main window and the original."""
        first_part, original = self.series("x", 5500, marker_on=2)
        proc = self.start(first_part)
        window = self.box.wait_for_window(proc)
        self.wait_partial(proc, 1000)
        return proc, window, original

    def wait_partial(self, proc, size):
        """Waits until the glue's result, which has no name yet (or a hidden temporary one where the file
        system keeps no file without a name), holds size bytes: it is found among the run's open files."""
        fds = "/proc/%d/fd" % proc.pid

        def reached():
            for fd in os.listdir(fds):
                try:
                    target = os.readlink(os.path.join(fds, fd))
                    if (target.startswith(self.work + "/#")
                            or re.fullmatch(re.escape(self.work) + r"/\.x\.kavelin-[A-Za-z0-9]{6}", target)):
                        return os.stat(os.path.join(fds, fd)).st_size == size
                except OSError:
                    continue
            return False
        wait_until(reached, 30, "the glue did not reach %d bytes" % size)

    def assertQuitLeftOnlyTheParts(self, waiting_on=2):
        """After a quit during the waiting glue: the unfinished result went with its temporary, and nothing
        went to the trash; the parts and the download marker are where they were."""
        self.assertEqual(sorted(os.listdir(self.work)),
                         sorted(["x.%03d" % n for n in range(1, 7)] + ["x.%03d.part" % waiting_on]))
        self.assertEqual(self.box.trash(), [])

    def test_files_given_at_launch_are_glued_and_the_program_quits_by_itself(self):
        first_part, original = self.series("movie.mkv", 5500)
        parts = part_files(self.work, "movie.mkv")
        self.assertEqual(len(parts), 6)
        proc = self.start(first_part)
        code, out = self.box.wait_exit(proc, timeout=60)
        self.assertEqual(code, 0, out)
        self.assertEqual(os.listdir(self.work), ["movie.mkv"])
        self.assertSameFile(os.path.join(self.work, "movie.mkv"), original)
        self.assertEqual(self.box.trash(), parts)
        self.assertEqual(self.revealed(), [self.work])

    def test_a_second_launch_hands_its_files_to_the_running_program(self):
        first = self.start()
        self.box.wait_for_window(first)
        first_part, original = self.series("x", 4200)
        second = self.start(first_part)
        code, out = self.box.wait_exit(second, timeout=30)
        self.assertEqual(code, 0, out)
        self.wait_glued(first_part, original)
        # Started without files, the first run stays after its last task.
        time.sleep(AUTO_QUIT_DELAY + 1.5)
        self.assertIsNone(first.poll(), "the program started without files quit by itself")
        code, out = self.box.terminate(first)
        self.assertEqual(code, 0, out)

    def test_sigterm_during_a_waiting_glue_quits_without_a_question(self):
        proc, _, _ = self.start_waiting_glue()
        # A question would keep the program running: the signal's quit must end it on its own.
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        self.assertQuitLeftOnlyTheParts()
        self.assertEqual(read(self.box.prefs_file()), prefs_bytes(1))

    def test_sigterm_with_a_question_on_screen_closes_it_and_quits(self):
        # The series lacks its second part while a third is there: the glue asks the user for it.
        first_part, original = self.series("x", 2500)
        os.remove(os.path.join(self.work, "x.002"))
        proc = self.start(first_part)
        window = self.box.wait_for_window(proc)
        self.box.wait_for_new_window(proc, [window])
        self.wait_partial(proc, 1000)
        # Nobody answers: the quit closes the question and its worker ends at once, well before the
        # bound that the quit would otherwise wait out (10 s).
        code, out = self.box.terminate(proc, timeout=5)
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(os.listdir(self.work)), ["x.001", "x.003"])
        self.assertEqual(self.box.trash(), [])
        self.assertEqual(read(self.box.prefs_file()), prefs_bytes(1))

    def test_quit_while_a_glue_waits_asks_first(self):
        proc, window, _ = self.start_waiting_glue()

        self.box.keys(window, "ctrl+q")
        question = self.box.wait_for_new_window(proc, [window])
        self.box.keys(question, "Escape")
        wait_until(lambda: self.box.windows(proc) == [window], 20, "the question stayed")
        # The glue runs on: the second part's download ends while the third's begins, and the glue
        # takes the second and waits again.
        write(os.path.join(self.work, "x.003.part"), b"")
        os.remove(os.path.join(self.work, "x.002.part"))
        self.wait_partial(proc, 2000)
        self.assertIsNone(proc.poll(), "Cancel quit the program")
        self.assertEqual(self.box.trash(), [])

        self.box.keys(window, "ctrl+q")
        question = self.box.wait_for_new_window(proc, [window])
        self.box.keys(question, "Return")
        code, out = self.box.wait_exit(proc, timeout=30)
        self.assertEqual(code, 0, out)
        self.assertQuitLeftOnlyTheParts(waiting_on=3)

    def choose_files(self, proc, window, folder, names):
        """Answers the file chooser that just opened over window: goes to folder, then picks names."""
        chooser = self.box.wait_for_new_window(proc, [window])
        # In quotes, as the chooser writes several names: its completer then offers nothing, and its
        # list cannot take the Return meant for the chooser. A folder typed so is opened.
        self.box.type(chooser, '"%s"' % folder)
        self.box.keys(chooser, "Return")
        self.box.type(chooser, " ".join('"%s"' % n for n in names))
        self.box.keys(chooser, "Return")
        wait_until(lambda: chooser not in self.box.windows(proc), 20, "the file chooser stayed")

    def confirm_sheet(self, proc, window, typed=""):
        """Types into the sheet that opens over window (its focused field) and presses its OK button."""
        sheet = self.box.wait_for_new_window(proc, [window])
        if typed:
            self.box.type(sheet, typed)
        self.box.keys(sheet, "Return")
        wait_until(lambda: sheet not in self.box.windows(proc), 20, "the sheet stayed")

    def test_cut_and_compress_confirmed_in_their_sheets(self):
        cut_folder = os.path.join(self.work, "cut")
        pack_folder = os.path.join(self.work, "pack")
        video = os.urandom(2 * 1024 * 1024 + 300 * 1024 + 77)
        text = word_text(200 * 1024)
        write(os.path.join(cut_folder, "video.bin"), video)
        write(os.path.join(pack_folder, "notes.txt"), text)

        proc = self.start()
        window = self.box.wait_for_window(proc)

        # Cut: the chooser of Ctrl+Shift+O, then a part size of 1 MB typed over the sheet's default (the
        # field takes digits only).
        self.box.keys(window, "ctrl+shift+o")
        self.choose_files(proc, window, cut_folder, ["video.bin"])
        self.confirm_sheet(proc, window, "1")
        part_size = 1024 * 1024
        wait_until(lambda: sum(os.path.getsize(os.path.join(cut_folder, p))
                               for p in part_files(cut_folder, "video.bin")) == len(video), 60,
                   "the cut did not finish")
        parts = part_files(cut_folder, "video.bin")
        self.assertEqual(parts, ["video.bin.001", "video.bin.002", "video.bin.003"])
        self.assertEqual(sorted(os.listdir(cut_folder)), ["video.bin"] + parts)
        self.assertEqual([os.path.getsize(os.path.join(cut_folder, p)) for p in parts],
                         [part_size, part_size, len(video) - 2 * part_size])
        joined = subprocess.run(["cat"] + parts, cwd=cut_folder, capture_output=True, check=True).stdout
        self.assertEqual(joined, video)

        # Compress: the File menu opened with a click, its entry reached with the arrow keys (Close Window,
        # Glue Files…, Cut Files…, Cut Folder…, Compress Files…).
        self.menu_command(proc, window, 0, *["Down"] * 5, "Return")
        self.choose_files(proc, window, pack_folder, ["notes.txt"])
        self.confirm_sheet(proc, window)

        def archives():
            found = [n for n in os.listdir(pack_folder) if n.endswith(".zip")]
            return found if found and zipfile.is_zipfile(os.path.join(pack_folder, found[0])) else None
        archive = os.path.join(pack_folder, wait_until(archives, 60, "no archive was made")[0])
        self.assertEqual(len(os.listdir(pack_folder)), 2, os.listdir(pack_folder))
        test = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True)
        self.assertEqual(test.returncode, 0, test.stdout + test.stderr)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), ["notes.txt"])
            self.assertEqual(z.read("notes.txt"), text)

        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)

    @unittest.skipUnless(DRAG_SOURCE, "KAVELIN_DRAG_SOURCE names no drag source program")
    def test_a_drop_of_part_files_glues_each_series(self):
        first_x, original_x = self.series("x", 3300)
        first_y, original_y = self.series("y", 2100)
        proc = self.start()
        window = self.box.wait_for_window(proc)
        left, top, width, height = self.box.geometry(window)

        # The source's 120 x 80 window lies in a corner of the screen the main window leaves free; the
        # drop lands in the middle of the operations list.
        screen_w, screen_h = map(int, self.box.xdotool("getdisplaygeometry").split())
        corners = [(0, 0), (screen_w - 120, 0), (0, screen_h - 80), (screen_w - 120, screen_h - 80)]
        source_x, source_y = next((x, y) for x, y in corners
                                  if x + 120 <= left or x >= left + width or y + 80 <= top or y >= top + height)
        source = subprocess.Popen([DRAG_SOURCE, str(source_x), str(source_y), first_x, first_y],
                                  env=self.box.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(source)
        wait_until(lambda: self.box.windows(source), 30, "the drag source did not show")
        target_x, target_y = left + width // 2, top + height // 2
        self.box.xdotool("mousemove", str(source_x + 60), str(source_y + 40))
        self.box.xdotool("mousedown", "1")
        steps = 6
        for i in range(1, steps + 1):
            time.sleep(0.15)
            x = source_x + 60 + (target_x - source_x - 60) * i // steps
            y = source_y + 40 + (target_y - source_y - 40) * i // steps
            self.box.xdotool("mousemove", str(x), str(y))
        time.sleep(0.3)
        self.box.xdotool("mouseup", "1")
        out, _ = source.communicate(timeout=30)
        self.assertEqual(source.returncode, 0, out)

        self.wait_glued(first_x, original_x)
        self.wait_glued(first_y, original_y)
        self.assertEqual(sorted(os.listdir(self.work)), ["x", "y"])
        self.assertIsNone(proc.poll(), "the program quit after the drop")
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    ProgramTest.exe = sys.argv.pop(1)
    unittest.main(verbosity=2)
