"""Files of 4 GiB and more packed and unpacked by the headless task driver (kavelin-task): a sparse file one
byte past 4 GiB, and an incompressible file just under it, whose deflated form passes 4 GiB, followed by a
small file whose entry starts past 4 GiB; all of them need Zip64. Checked with unzip, 7z and python's
zipfile, and unpacked back byte for byte.

Opt-in: KAVELIN_BIG_TESTS=1 runs both cases (about half an hour and up to 13 GB of disk under $TMPDIR);
KAVELIN_BIG_TESTS=sparse runs only the sparse one (a few minutes, about 5 GB: the unpacked copy is
written out whole), which is what .ci/run does, beside its other stages, when the disk has room: the
incompressible case writes, deflates and reads back 4 GiB of random data several times, which alone would
take CI past its time. Without the variable the script exits at once with status 77, which ctest counts
as skipped. Times and the driver's peak memory are printed, never asserted, except that the driver must
not hold a file in memory."""
import os
import subprocess
import sys
import time
import unittest
import zipfile

from kavelin_e2e import Sandbox, measured_run, prefs_bytes, write, write_random

DRIVER = None
MiB = 1024 * 1024
GiB = 1024 * MiB
SKIPPED = 77
PASSWORD = "big secret 4 GiB"
# Far below any file here: a step that held a file whole would pass it by gigabytes.
RSS_LIMIT = 256 * MiB
# Python decrypts in pure Python (some MB/s): an encrypted entry this large is left to unzip and 7z.
PYTHON_DECRYPT_LIMIT = 64 * MiB


def same_stream(a, b, chunk=8 * MiB):
    """Compares two readable binary streams to their ends."""
    while True:
        x = a.read(chunk)
        y = b.read(chunk)
        if x != y:
            return False
        if not x:
            return True


class BigFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox(DRIVER, display=False)
        write(cls.box.prefs_file(), prefs_bytes(move_parts_to_trash=False, show_files_after=False,
                                                sound_effects=False))
        cls.pw = os.path.join(cls.box.root, "pw.txt")
        with open(cls.pw, "w") as f:
            f.write(PASSWORD + "\n")
        cls.work = os.path.join(cls.box.root, "work")
        os.mkdir(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.box.cleanup()

    def driver(self, what, *args):
        """Runs the driver; prints its time and peak memory."""
        run, seconds, peak = measured_run([DRIVER, *args], timeout=3600, env=self.box.env, cwd=self.box.path("HOME"),
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        print("  %-34s %7.1f s, peak RSS %.1f MiB" % (what, seconds, peak / MiB), file=sys.stderr, flush=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertLess(peak, RSS_LIMIT)
        self.assertNotIn(PASSWORD, run.stdout + run.stderr)

    def tool(self, *cmd):
        start = time.perf_counter()
        run = subprocess.run(cmd, capture_output=True, text=True)
        print("  %-34s %7.1f s" % (os.path.basename(cmd[0]) + " " + cmd[1], time.perf_counter() - start),
              file=sys.stderr, flush=True)
        self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
        return run

    def round_trip(self, sources, label):
        """Packs the files (of one folder, in this order) with and without a password, checks the archive
        with the independent readers and unpacks it again."""
        names = [os.path.basename(p) for p in sources]
        by_name = dict(zip(names, sources))
        archive_name = names[0] + ".zip" if len(names) == 1 else "Archive.zip"
        for password in (None, PASSWORD):
            with self.subTest(password=bool(password)):
                kind = "%s, %s" % (label, "password" if password else "plain")
                packed = os.path.join(self.work, "packed")
                unpacked = os.path.join(self.work, "unpacked")
                os.mkdir(packed)
                os.mkdir(unpacked)
                try:
                    pw = ["--password-file", self.pw] if password else []
                    self.driver("pack " + kind, "pack", *sources, "--out", packed, *pw)
                    self.assertEqual(os.listdir(packed), [archive_name])
                    archive = os.path.join(packed, archive_name)
                    print("  %-34s %d -> %d bytes" % ("archive", sum(map(os.path.getsize, sources)),
                                                      os.path.getsize(archive)), file=sys.stderr)

                    self.tool("unzip", "-t", *(["-P", password] if password else []), archive)
                    tested = self.tool("7z", "t", *(["-p" + password] if password else []), archive)
                    self.assertIn("Everything is Ok", tested.stdout)
                    self.assertNotIn("Warning", tested.stdout + tested.stderr)
                    with zipfile.ZipFile(archive) as z:
                        self.assertEqual([(i.filename, i.file_size) for i in z.infolist()],
                                         [(n, os.path.getsize(p)) for n, p in by_name.items()])
                        for info in z.infolist():
                            if password and info.compress_size > PYTHON_DECRYPT_LIMIT:
                                continue
                            # Every byte through python's own inflate and CRC check, against the source.
                            start = time.perf_counter()
                            with z.open(info, pwd=password.encode() if password else None) as entry, \
                                    open(by_name[info.filename], "rb") as original:
                                self.assertTrue(same_stream(entry, original), info.filename)
                            print("  %-34s %7.1f s" % ("python zipfile " + info.filename,
                                                       time.perf_counter() - start), file=sys.stderr)

                    self.driver("unpack " + kind, "unpack", archive, "--out", unpacked, *pw)
                    found = {}
                    for folder, _, files in os.walk(unpacked):
                        for n in files:
                            found[n] = os.path.join(folder, n)
                    self.assertEqual(sorted(found), sorted(names))
                    for n in names:
                        self.tool("cmp", by_name[n], found[n])
                finally:
                    subprocess.run(["rm", "-rf", packed, unpacked])

    def test_sparse_file_one_byte_past_4_gib(self):
        source = os.path.join(self.work, "sparse.img")
        subprocess.run(["truncate", "-s", str(4 * GiB + 1), source], check=True)
        try:
            with open(source, "r+b") as f:
                # Data at the start, in the middle, and from below 4 GiB across it to the last byte.
                for offset, length in ((0, 200000), (GiB + 12345, 200000), (3 * GiB + 777, 200000),
                                       (4 * GiB + 1 - 300000, 300000)):
                    f.seek(offset)
                    f.write(os.urandom(length))
            self.assertEqual(os.path.getsize(source), 4 * GiB + 1)
            self.round_trip([source], "sparse 4 GiB + 1")
        finally:
            os.remove(source)

    def test_incompressible_file_whose_deflated_form_passes_4_gib_and_an_entry_after_it(self):
        source = os.path.join(self.work, "random.bin")
        size = 0xFFFFFFFF - 2000
        try:
            write_random(source, size)
            # A second entry whose local header lies past 4 GiB in the archive.
            after = os.path.join(self.work, "after.txt")
            with open(after, "wb") as f:
                f.write(b"the entry after the big one\n" * 1000)
            self.round_trip([source, after], "random 4 GiB - 2001 + 28000")
        finally:
            for path in (source, os.path.join(self.work, "after.txt")):
                if os.path.exists(path):
                    os.remove(path)


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    chosen = os.environ.get("KAVELIN_BIG_TESTS")
    if chosen not in ("1", "sparse"):
        print("skipped: set KAVELIN_BIG_TESTS=1 to run the 4 GiB tests (about half an hour, 13 GB of disk), "
              "or KAVELIN_BIG_TESTS=sparse for the sparse one alone")
        sys.exit(SKIPPED)
    if chosen == "sparse":
        sys.argv.append("BigFiles.test_sparse_file_one_byte_past_4_gib")
    unittest.main(verbosity=2)
