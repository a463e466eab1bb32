"""Runs of the headless task driver (kavelin-task): cut and glue with the real engine, checked against split,
its exit codes, the status lines it prints, a question it cannot answer, failures, and a stop by signal
while a glue waits for a download; pack and unpack, checked against unzip, 7z and python's zipfile, with
the password read from a file and the password question answered from it."""
import os
import queue
import resource
import shutil
import signal
import subprocess
import sys
import threading
import unittest
import zipfile

from kavelin_e2e import QUIT_SIGNALS_HEARD, Sandbox, prefs_bytes, read, split_command, word_text, write

DRIVER = None
MiB = 1024 * 1024


# Only the line end is not part of the password: the spaces are.
PASSWORD = " open sesame, 42 "


def make_tree(root):
    """A folder to pack: nested folders, an empty file, a hidden file, a non-ASCII name, data larger than
    the 1 MiB chunks, an empty folder (which leaves no trace in an archive). Returns {relative path: bytes}."""
    content = {
        "notes.txt": word_text(300000),
        "empty.txt": b"",
        ".hidden": b"dot file\n",
        "sub/na\u00efve \u00e9t\u00e9.txt": "caf\u00e9\n".encode(),
        "sub/deeper/random.bin": os.urandom(2 * MiB + 12345),
    }
    for rel, data in content.items():
        write(os.path.join(root, rel), data)
    os.makedirs(os.path.join(root, "sub", "nothing here"))
    return content


def tree_files(root):
    """{path relative to root: bytes} of every file below root."""
    return {os.path.relpath(p, root): read(p) for p in all_files(root)}


def all_files(root):
    out = set()
    for folder, _, files in os.walk(root):
        for name in files:
            out.add(os.path.join(folder, name))
    return out


class Driver(unittest.TestCase):
    def setUp(self):
        # The driver needs no display: nothing of one is passed on.
        self.box = Sandbox(DRIVER, display=False)
        self.work = os.path.join(self.box.root, "work")
        os.mkdir(self.work)
        self.trash = os.path.join(self.box.path("XDG_DATA_HOME"), "Trash", "files")

    def tearDown(self):
        self.box.cleanup()

    def w(self, *parts):
        return os.path.join(self.work, *parts)

    def set_prefs(self, move_parts_to_trash, show_files_after):
        write(self.box.prefs_file(), prefs_bytes(move_parts_to_trash=move_parts_to_trash,
                                                   show_files_after=show_files_after))

    def run_driver(self, *args, timeout=120):
        return subprocess.run([DRIVER, *args], env=self.box.env, cwd=self.box.path("HOME"), capture_output=True,
                              text=True, timeout=timeout)

    def start_driver(self, *args, signals=QUIT_SIGNALS_HEARD):
        """Starts the driver with args, the quit signals as signals (a command put before it) sets them."""
        proc = subprocess.Popen([*signals, DRIVER, *args], env=self.box.env, cwd=self.box.path("HOME"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = queue.Queue()

        def pump():
            with proc.stdout:
                for line in proc.stdout:
                    lines.put(line.rstrip("\n"))
            lines.put(None)
        threading.Thread(target=pump, daemon=True).start()
        return proc, lines

    def wait_for_line(self, lines, wanted, timeout=60):
        seen = []
        while True:
            try:
                line = lines.get(timeout=timeout)
            except queue.Empty:
                self.fail("no line %r within %d s; saw %r" % (wanted, timeout, seen))
            if line is None:
                self.fail("the driver ended before printing %r; saw %r" % (wanted, seen))
            seen.append(line)
            if line == wanted:
                return

    def act_while_glue_waits(self, act, *args, signals=QUIT_SIGNALS_HEARD):
        """Starts a glue whose part 2 is still downloading, calls act(proc) once it waits for that, and
        answers the ended process and what it printed to stderr."""
        proc, lines = self.start_driver("glue", *args, signals=signals)
        try:
            self.wait_for_line(lines, "Waiting for part 2 to finish downloading\u2026")
            act(proc)
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            errors = proc.stderr.read()
            proc.stderr.close()
        return proc, errors

    def password_file(self, password=PASSWORD, name="pw.txt"):
        path = os.path.join(self.box.root, name)
        write(path, password.encode() + b"\nnot part of it\n")
        return path

    def assertNoPassword(self, run, password=PASSWORD):
        self.assertNotIn(password.strip(), run.stdout + run.stderr)

    def check_archive(self, archive, expected, password=None):
        """The archive as three independent readers see it: every entry's name and every byte."""
        def tool(*cmd):
            # The tools print entry names in encodings of their own.
            run = subprocess.run(cmd, capture_output=True)
            output = (run.stdout + run.stderr).decode(errors="replace")
            self.assertEqual(run.returncode, 0, output)
            return output
        tool("unzip", "-t", *(["-P", password] if password is not None else []), archive)
        output = tool("7z", "t", *(["-p" + password] if password is not None else []), archive)
        self.assertIn("Everything is Ok", output)
        self.assertNotIn("Warning", output)
        with zipfile.ZipFile(archive) as z:
            if password is not None:
                z.setpassword(password.encode())
            self.assertEqual(sorted(z.namelist()), sorted(expected))
            for info in z.infolist():
                self.assertEqual(bool(info.flag_bits & 1), password is not None, info.filename)
                self.assertEqual(z.read(info), expected[info.filename], info.filename)
            self.assertEqual(z.comment, b"Created by Kavelin")

    def test_cut_makes_the_parts_split_makes_and_glue_restores_the_file(self):
        self.set_prefs(move_parts_to_trash=0, show_files_after=1)
        cases = [
            # file size, part size: a part size off the 1 MiB chunk, an exact multiple, one byte per part,
            # and a part larger than the file
            (3 * MiB + 777, 1000000),
            (2 * MiB, MiB),
            (5, 1),
            (1000, 4096),
        ]
        for size, part in cases:
            with self.subTest(size=size, part=part):
                case = self.w("%d-%d" % (size, part))
                data = os.urandom(size)
                source = os.path.join(case, "src", "movie.mkv")
                write(source, data)
                reference = os.path.join(case, "split")
                os.mkdir(reference)
                subprocess.run(split_command(source, os.path.join(reference, "movie.mkv."), part), check=True)

                cut = self.run_driver("cut", source, "--part-size", str(part))
                self.assertEqual(cut.returncode, 0, cut.stderr)
                names = sorted(os.listdir(reference))
                self.assertEqual(sorted(os.listdir(os.path.dirname(source))), sorted(names + ["movie.mkv"]))
                for name in names:
                    self.assertEqual(read(os.path.join(case, "src", name)), read(os.path.join(reference, name)), name)
                revealed = [l[len("reveal: "):] for l in cut.stdout.splitlines() if l.startswith("reveal: ")]
                self.assertEqual(sorted(revealed), [os.path.join(case, "src", n) for n in names])

                out = os.path.join(case, "out")
                os.mkdir(out)
                glue = self.run_driver("glue", os.path.join(case, "src", "movie.mkv.001"), "--out", out)
                self.assertEqual(glue.returncode, 0, glue.stderr)
                self.assertEqual(os.listdir(out), ["movie.mkv"])
                self.assertEqual(read(os.path.join(out, "movie.mkv")), data)
                self.assertIn("reveal: " + os.path.join(out, "movie.mkv"), glue.stdout.splitlines())
                # With the trash preference off the parts stay.
                self.assertEqual(len(os.listdir(os.path.join(case, "src"))), len(names) + 1)

    def test_a_cut_into_thousands_of_parts_works_under_a_low_limit_of_open_files(self):
        # split cuts with 20 files open at most: the parts made durable together must leave the rest of the
        # process room under whatever limit it has.
        self.set_prefs(move_parts_to_trash=0, show_files_after=0)
        data = os.urandom(2000 * 1000)
        source = self.w("data.bin")
        write(source, data)
        names = ["data.bin.%03d" % k for k in range(1, 2001)]
        for limit in (20, 64, 512):
            with self.subTest(limit=limit):
                def lower(limit=limit):
                    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                    resource.setrlimit(resource.RLIMIT_NOFILE, (min(limit, hard), hard))
                out = self.w("out-%d" % limit)
                os.mkdir(out)
                cut = subprocess.run([DRIVER, "cut", source, "--part-size", "1000", "--out", out], env=self.box.env,
                                     cwd=self.box.path("HOME"), capture_output=True, text=True, timeout=300,
                                     preexec_fn=lower)
                self.assertEqual(cut.returncode, 0, cut.stderr)
                self.assertEqual(sorted(os.listdir(out)), sorted(names))
                joined = subprocess.run(["cat", *names], cwd=out, stdout=subprocess.PIPE, check=True,
                                        preexec_fn=lower).stdout
                self.assertEqual(joined, data)

    def test_glue_takes_a_series_that_split_numbered_from_000_and_trashes_the_parts(self):
        # No preferences file: the defaults move glued parts to the trash.
        data = os.urandom(4500)
        write(self.w("data.bin"), data)
        os.mkdir(self.w("parts"))
        subprocess.run(split_command(self.w("data.bin"), self.w("parts", "data.bin."), 1000, first=0), check=True)
        self.assertTrue(os.path.exists(self.w("parts", "data.bin.000")))
        os.mkdir(self.w("out"))

        glue = self.run_driver("glue", self.w("parts", "data.bin.000"), "--out", self.w("out"))
        self.assertEqual(glue.returncode, 0, glue.stderr)
        self.assertEqual(read(self.w("out", "data.bin")), data)
        self.assertEqual(os.listdir(self.w("parts")), [])
        self.assertEqual(sorted(os.listdir(self.trash)), ["data.bin.%03d" % i for i in range(5)])

    def test_status_lines_follow_the_parts(self):
        self.set_prefs(move_parts_to_trash=0, show_files_after=0)
        write(self.w("a.bin"), os.urandom(3 * MiB + 1))

        def statuses(stdout, verb):
            lines = stdout.splitlines()
            self.assertEqual(lines[0], "Preparing\u2026")
            numbers = []
            for line in lines[1:]:
                self.assertTrue(line.startswith(verb + " part ") and line.endswith("\u2026"), line)
                numbers.append(int(line[len(verb + " part "):-1]))
            # Updates are coalesced, so a quick part may go unseen; the order and the last one are sure.
            self.assertEqual(numbers, sorted(set(numbers)))
            self.assertEqual(numbers[-1], 4)

        cut = self.run_driver("cut", self.w("a.bin"), "--part-size", str(MiB))
        self.assertEqual(cut.returncode, 0, cut.stderr)
        statuses(cut.stdout, "Creating")
        os.remove(self.w("a.bin"))
        glue = self.run_driver("glue", self.w("a.bin.002"))
        self.assertEqual(glue.returncode, 0, glue.stderr)
        statuses(glue.stdout, "Adding")

    def test_a_missing_middle_part_is_asked_for_and_no_answer_cancels(self):
        write(self.w("x.001"), b"a" * 1000)
        write(self.w("x.003"), b"c" * 1000)
        glue = self.run_driver("glue", self.w("x.001"))
        self.assertEqual(glue.returncode, 2, glue.stderr)
        self.assertIn('Where is the part "x.002"?', glue.stderr)
        # The unfinished result went with its hidden temporary: nothing was left, nothing went to the trash.
        self.assertEqual(sorted(os.listdir(self.work)), ["x.001", "x.003"])
        self.assertFalse(os.path.exists(self.trash) and os.listdir(self.trash))

    def test_a_task_that_fails_exits_1_and_leaves_nothing(self):
        write(self.w("src", "a.bin"), os.urandom(3000))
        subprocess.run(split_command(self.w("src", "a.bin"), self.w("src", "a.bin."), 1000), check=True)
        missing = self.w("no such folder")
        # A name whose bytes are not UTF-8: the driver sees it with U+FFFD in their place.
        not_utf8 = os.path.join(os.fsencode(self.w("src")), b"a\xffb.bin")
        write(not_utf8, b"data")
        cases = {
            "cut into a missing folder": (["cut", self.w("src", "a.bin"), "--part-size", "1000", "--out", missing],
                                          ""),
            "glue into a missing folder": (["glue", self.w("src", "a.bin.001"), "--out", missing], ""),
            "cut of a missing file": (["cut", self.w("src", "gone.bin"), "--part-size", "1000"],
                                      '"gone.bin" no longer exists'),
            "cut of a name that is not UTF-8": (["cut", os.fsdecode(not_utf8), "--part-size", "1000"],
                                                 'The name "a\ufffdb.bin" holds bytes that are not UTF-8'),
        }
        before = all_files(self.box.root)
        for name, (args, told) in cases.items():
            with self.subTest(name):
                run = self.run_driver(*args)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertNotEqual(run.stderr.strip(), "")
                self.assertIn(told, run.stderr)
                self.assertEqual(all_files(self.box.root), before)

    def test_usage_errors_exit_64_and_touch_nothing(self):
        write(self.w("a.bin"), b"x" * 100)
        write(self.w("b.bin"), b"y" * 100)
        write(self.w("a.zip"), b"PK\x05\x06" + b"\0" * 18)
        write(self.w("notes.txt"), b"hello")
        os.mkdir(self.w("folder"))
        a = self.w("a.bin")
        pw = self.password_file()
        # With the archives preference at 0 a zip archive is left as it is: a glue has nothing to do.
        write(self.box.prefs_file(), prefs_bytes(archives=0))
        usage = [
            [],
            ["split", a],
            ["cut", a],
            ["cut", "--part-size", "10"],
            ["cut", a, "--part-size", "0"],
            ["cut", a, "--part-size", "-5"],
            ["cut", a, "--part-size", "1.5"],
            ["cut", a, "--part-size", "99999999999999999999"],
            ["cut", a, "--part-size"],
            ["cut", a, "--part-size", "10", "--size", "3"],
            ["glue"],
            ["glue", a, self.w("b.bin")],
            ["glue", a, "--part-size", "10"],
            ["glue", a, "--out"],
            ["glue", self.w("notes.txt")],
            ["glue", self.w("folder")],
            ["glue", self.w("a.zip")],
            # A password on the command line is refused, whatever else is right.
            ["pack", a, "--password", "secret"],
            ["pack", a, "--password=secret"],
            ["cut", a, "--part-size", "10", "--password", "secret"],
            ["unpack", self.w("a.zip"), "--password", "secret"],
            ["pack", a, "--password-file"],
            ["pack", a, "--password-file", pw, "--password-file", pw],
            ["pack"],
            ["pack", "--out", self.work],
            ["pack", a, "--compress"],
            ["unpack"],
            ["unpack", self.w("a.zip"), a],
            ["unpack", self.w("folder")],
        ]
        before = all_files(self.box.root)
        for args in usage:
            with self.subTest(args=args[:1] + [os.path.basename(x) for x in args[1:]]):
                run = self.run_driver(*args)
                self.assertEqual(run.returncode, 64, run.stdout + run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertNotIn("secret", run.stderr)
                self.assertEqual(all_files(self.box.root), before)

    def test_pack_of_a_folder_with_and_without_a_password(self):
        self.set_prefs(move_parts_to_trash=1, show_files_after=1)
        content = make_tree(self.w("src", "Photos"))
        expected = {"Photos/" + rel: data for rel, data in content.items()}
        os.mkdir(self.w("out"))
        cases = [
            # password file, output folder, the archive's name there (an existing archive is never replaced)
            (None, None, "Photos.zip"),
            (self.password_file(), self.w("out"), "Photos.zip"),
            ("-", self.w("out"), "Photos 1.zip"),
        ]
        for source, out, name in cases:
            with self.subTest(password=source, out=out):
                args = ["pack", self.w("src", "Photos")]
                if source is not None:
                    args += ["--password-file", source]
                if out is not None:
                    args += ["--out", out]
                folder = out or self.w("src")
                before = set(os.listdir(folder))
                stdin = PASSWORD + "\nnot part of it\n" if source == "-" else ""
                run = subprocess.run([DRIVER, *args], env=self.box.env, cwd=self.box.path("HOME"), input=stdin,
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertNoPassword(run)
                self.assertEqual(set(os.listdir(folder)) - before, {name})
                archive = os.path.join(folder, name)
                self.assertIn("reveal: " + archive, run.stdout.splitlines())
                self.assertLessEqual(set(run.stdout.splitlines()),
                                     {"Preparing\u2026", "Packing zip archive\u2026", "reveal: " + archive})
                self.check_archive(archive, expected, None if source is None else PASSWORD)
                # The packed folder is an input: it stays as it was.
                self.assertEqual(tree_files(self.w("src", "Photos")), content)

    def test_unpack_of_archives_other_tools_made(self):
        self.set_prefs(move_parts_to_trash=0, show_files_after=0)
        content = make_tree(self.w("src", "tree"))
        pw = self.password_file()
        cases = [
            ("zip", ["zip", "-q", "-r"], None),
            ("zip -e", ["zip", "-q", "-r", "-e", "-P", PASSWORD], pw),
            ("7z ZipCrypto", ["7z", "a", "-bd", "-tzip", "-mem=ZipCrypto", "-p" + PASSWORD], pw),
        ]
        for name, tool, password_file in cases:
            with self.subTest(name):
                archive = self.w(name.replace(" ", "_") + ".zip")
                made = subprocess.run(tool + [archive, "tree"], cwd=self.w("src"), capture_output=True)
                self.assertEqual(made.returncode, 0, made.stderr)
                out = self.w("out " + name)
                os.mkdir(out)
                args = ["unpack", archive, "--out", out]
                if password_file:
                    args += ["--password-file", password_file]
                run = self.run_driver(*args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertNoPassword(run)
                # One first-level folder: it goes straight into the output folder.
                self.assertEqual(os.listdir(out), ["tree"])
                self.assertEqual(tree_files(os.path.join(out, "tree")), content)
                self.assertEqual(run.stderr.count("question: "), 1 if password_file else 0)
                self.assertTrue(os.path.exists(archive))

    def test_unpack_without_the_right_password_is_cancelled_and_leaves_nothing(self):
        self.set_prefs(move_parts_to_trash=1, show_files_after=1)
        write(self.w("src", "secret.txt"), word_text(5000))
        subprocess.run(["zip", "-q", "-e", "-P", PASSWORD, self.w("s.zip"), "secret.txt"], cwd=self.w("src"),
                       check=True)
        os.mkdir(self.w("out"))
        cases = {
            "wrong password": (["--password-file", self.password_file("open sesame, 42")], "wrong password"),
            "empty password file": (["--password-file", self.password_file("", "empty.txt")], "--password-file"),
            "no password file": ([], "--password-file"),
        }
        before = all_files(self.box.root)
        for name, (extra, says) in cases.items():
            with self.subTest(name):
                run = self.run_driver("unpack", self.w("s.zip"), "--out", self.w("out"), *extra)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertIn('question: Password for "s.zip"', run.stderr.splitlines())
                self.assertIn(says, run.stderr)
                self.assertNotIn("open sesame", run.stdout + run.stderr)
                self.assertNotIn("reveal: ", run.stdout)
                self.assertEqual(all_files(self.box.root), before)

    def test_random_bytes_named_zip_fail_and_leave_nothing(self):
        self.set_prefs(move_parts_to_trash=1, show_files_after=1)
        write(self.w("x.zip"), os.urandom(100000))
        before = all_files(self.box.root)
        for args in (["unpack", self.w("x.zip")], ["glue", self.w("x.zip")]):
            with self.subTest(args[0]):
                run = self.run_driver(*args)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("x.zip", run.stderr)
                self.assertEqual(all_files(self.box.root), before)

    def test_compressed_cut_glues_back_through_the_unpacking_step(self):
        data = word_text(3 * MiB + 5)
        write(self.w("src", "book.txt"), data)
        os.mkdir(self.w("out"))
        self.set_prefs(move_parts_to_trash=1, show_files_after=1)
        cut = self.run_driver("cut", self.w("src", "book.txt"), "--part-size", "100000", "--compress",
                              "--password-file", self.password_file())
        self.assertEqual(cut.returncode, 0, cut.stderr)
        self.assertNoPassword(cut)
        parts = sorted(n for n in os.listdir(self.w("src")) if n != "book.txt")
        self.assertGreaterEqual(len(parts), 2)
        self.assertEqual(parts, ["book.txt.zip.%03d" % (i + 1) for i in range(len(parts))])
        # The archive packed only to be cut went to the trash.
        self.assertEqual(os.listdir(self.trash), ["book.txt.zip"])

        # With the archives preference at 3 the joined archive is the result, and it is opened.
        write(self.box.prefs_file(), prefs_bytes(archives=3, move_parts_to_trash=0))
        glue = self.run_driver("glue", self.w("src", parts[0]), "--out", self.w("out"))
        self.assertEqual(glue.returncode, 0, glue.stderr)
        self.assertEqual(os.listdir(self.w("out")), ["book.txt.zip"])
        self.assertIn("open: " + self.w("out", "book.txt.zip"), glue.stdout.splitlines())
        self.check_archive(self.w("out", "book.txt.zip"), {"book.txt": data}, PASSWORD)

        # At 2 (the default) the glue task unpacks it, answering the password question from the file; the
        # parts and the joined archive go to the trash.
        shutil.rmtree(self.w("out"))
        os.mkdir(self.w("out"))
        self.set_prefs(move_parts_to_trash=1, show_files_after=1)
        glue = self.run_driver("glue", self.w("src", parts[0]), "--out", self.w("out"),
                               "--password-file", self.password_file())
        self.assertEqual(glue.returncode, 0, glue.stderr)
        self.assertNoPassword(glue)
        self.assertEqual(glue.stderr.count("question: "), 1)
        self.assertEqual(os.listdir(self.w("out")), ["book.txt"])
        self.assertEqual(read(self.w("out", "book.txt")), data)
        self.assertEqual(os.listdir(self.w("src")), ["book.txt"])
        self.assertIn("reveal: " + self.w("out", "book.txt"), glue.stdout.splitlines())

    def test_cut_of_a_folder_makes_parts_of_one_archive(self):
        self.set_prefs(move_parts_to_trash=0, show_files_after=0)
        content = make_tree(self.w("src", "tree"))
        os.mkdir(self.w("out"))
        cut = self.run_driver("cut", self.w("src", "tree"), "--part-size", str(MiB), "--out", self.w("out"))
        self.assertEqual(cut.returncode, 0, cut.stderr)
        names = sorted(os.listdir(self.w("out")))
        # The intermediate archive stays with the trash preference off.
        self.assertEqual(names, ["tree.zip"] + ["tree.zip.%03d" % (i + 1) for i in range(len(names) - 1)])
        self.assertGreaterEqual(len(names), 3)
        with open(self.w("joined.zip"), "wb") as sink:
            subprocess.run(["cat"] + [self.w("out", n) for n in names[1:]], stdout=sink, check=True)
        self.check_archive(self.w("joined.zip"), {"tree/" + rel: data for rel, data in content.items()})


    def test_a_signal_while_glue_waits_for_a_download_cancels_it(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                folder = self.w(sig.name)
                write(os.path.join(folder, "x.001"), os.urandom(5000))
                write(os.path.join(folder, "x.002.download"), b"")
                before = all_files(self.box.root)
                proc, errors = self.act_while_glue_waits(lambda proc: proc.send_signal(sig),
                                                         os.path.join(folder, "x.001"))
                self.assertEqual(proc.returncode, 2, errors)
                # The unfinished output went with its hidden temporary: nothing new anywhere, the trash
                # included.
                self.assertEqual(sorted(os.listdir(folder)), ["x.001", "x.002.download"])
                self.assertEqual(all_files(self.box.root) - before, set())

    def test_a_hang_up_ignored_at_start_stays_ignored(self):
        # As nohup starts a command: the glue must outlive the terminal it was started from.
        folder = self.w("nohup")
        first, second = os.urandom(5000), os.urandom(3000)
        write(os.path.join(folder, "x.001"), first)
        write(os.path.join(folder, "x.002.download"), second)
        out = self.w("out")
        os.makedirs(out)

        def act(proc):
            # Whether the driver catches or ignores each signal, now that it watches them.
            with open("/proc/%d/status" % proc.pid) as status:
                fields = dict(line.split(":", 1) for line in status.read().splitlines() if ":" in line)
            ignored, caught = int(fields["SigIgn"], 16), int(fields["SigCgt"], 16)
            for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
                bit = 1 << (sig - 1)
                hang_up = sig == signal.SIGHUP
                self.assertEqual((bool(ignored & bit), bool(caught & bit)), (hang_up, not hang_up), sig.name)
            proc.send_signal(signal.SIGHUP)
            os.rename(os.path.join(folder, "x.002.download"), os.path.join(folder, "x.002"))
        proc, errors = self.act_while_glue_waits(act, os.path.join(folder, "x.001"), "--out", out,
                                                 signals=["env", "--ignore-signal=HUP", "--default-signal=INT,TERM"])
        self.assertEqual(proc.returncode, 0, errors)
        self.assertEqual(read(os.path.join(out, "x")), first + second)

    def test_a_part_changed_while_the_glue_waits_fails_it_and_keeps_every_part(self):
        # The glue lists the series, then waits for part 2; meanwhile part 4, already listed, changes. No
        # preferences file: the defaults would move glued parts to the trash.
        def truncate(path):
            os.truncate(path, 100)

        def replace(path):
            write(path + ".new", os.urandom(os.path.getsize(path)))
            os.replace(path + ".new", path)
        for how, change in (("truncated", truncate), ("replaced by a file of its size", replace)):
            with self.subTest(how):
                folder = self.w(how, "parts")
                out = self.w(how, "out")
                os.makedirs(out)
                for n in ("001", "003", "004"):
                    write(os.path.join(folder, "x." + n), os.urandom(300000))
                write(os.path.join(folder, "x.002.download"), os.urandom(300000))
                def act(proc):
                    change(os.path.join(folder, "x.004"))
                    os.rename(os.path.join(folder, "x.002.download"), os.path.join(folder, "x.002"))
                proc, errors = self.act_while_glue_waits(act, os.path.join(folder, "x.001"), "--out", out)
                self.assertEqual(proc.returncode, 1, errors)
                self.assertIn('"%s"' % os.path.join(folder, "x.004"), errors)
                self.assertIn("it was changed while it was being glued", errors)
                self.assertEqual(os.listdir(out), [])
                self.assertEqual(sorted(os.listdir(folder)), ["x.001", "x.002", "x.003", "x.004"])
                self.assertFalse(os.path.exists(self.trash) and os.listdir(self.trash))


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
