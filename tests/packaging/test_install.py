"""The installed program: `cmake --install` into a fresh prefix (and once more through DESTDIR), the tree it
lays out, the desktop entry and the MIME package checked with the freedesktop tools, and a glue run of the
installed program started through its link in <prefix>/bin."""
import filecmp
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from kavelin_e2e import Sandbox, read, split_command  # noqa: E402

BUILD = None
CMAKE = None
TOOLS = ("desktop-file-validate", "update-mime-database", "file", "split", "cat")
PART_TYPE = "application/x-kavelin-part"


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def tree(root):
    """Every item below root by its relative path: ("dir",), ("link", target) or ("file", path)."""
    items = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                items[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                items[rel] = ("dir",)
            else:
                items[rel] = ("file", path)
    return items


def read_desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        if missing:
            raise AssertionError("tools missing: %s" % ", ".join(missing))
        cls.resources = os.path.join(BUILD, "Kavelin", "Resources")
        if not os.path.isfile(os.path.join(BUILD, "Kavelin", "bin", "kavelin")) or not os.path.isdir(cls.resources):
            raise AssertionError("the program is not built in %s" % BUILD)
        cls.work = tempfile.mkdtemp(prefix="kavelin-install-")
        cls.prefix = os.path.join(cls.work, "prefix")
        cls.install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def install(cls, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        done = run([CMAKE, "--install", BUILD, "--prefix", prefix], env=env)
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n%s%s" % (done.stdout, done.stderr))

    def p(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_tree_link_and_resources(self):
        exe = self.p("lib", "kavelin", "bin", "kavelin")
        self.assertTrue(os.path.isfile(exe) and not os.path.islink(exe))
        self.assertTrue(os.access(exe, os.X_OK))

        link = self.p("bin", "kavelin")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.isabs(os.readlink(link)), "the link must survive moving the prefix")
        self.assertEqual(os.path.realpath(link), os.path.realpath(exe))

        installed = self.p("lib", "kavelin", "Resources")
        built_items = tree(self.resources)
        installed_items = tree(installed)
        for needed in ("picAppIcon.png", os.path.join("Multilingual", "01 en", "strings.txt"),
                       os.path.join("Multilingual", "02 de", "strings.txt")):
            self.assertIn(needed, built_items)
        self.assertEqual(sorted(installed_items), sorted(built_items))
        for rel, item in built_items.items():
            if item[0] == "file":
                self.assertTrue(filecmp.cmp(item[1], installed_items[rel][1], shallow=False), rel)

        # Nothing else lands in the tree but the web engine module the news window loads, and only the
        # command link in bin.
        self.assertEqual(sorted(os.listdir(self.p("lib", "kavelin"))), ["Resources", "bin", "lib"])
        self.assertEqual(os.listdir(self.p("lib", "kavelin", "bin")), ["kavelin"])
        self.assertEqual(os.listdir(self.p("lib", "kavelin", "lib")), ["kavelin-htmlview.so"])
        self.assertEqual(os.listdir(self.p("bin")), ["kavelin"])

    def test_destdir_gives_the_same_tree_below_the_staging_folder(self):
        stage = os.path.join(self.work, "stage")
        prefix = "/opt/kavelin-staged"
        self.install(prefix, destdir=stage)
        staged = os.path.join(stage, prefix.lstrip("/"))
        self.assertEqual(os.listdir(stage), ["opt"])
        mine, theirs = tree(self.prefix), tree(staged)
        self.assertEqual(sorted(theirs), sorted(mine))
        for rel, item in mine.items():
            self.assertEqual(theirs[rel][0], item[0], rel)
            if item[0] == "link":
                self.assertEqual(theirs[rel][1], item[1], rel)

    def test_icon_folder_matches_the_picture(self):
        icons = self.p("share", "icons", "hicolor")
        found = [(size, os.path.join(icons, size, "apps", "kavelin.png")) for size in os.listdir(icons)]
        self.assertEqual(len(found), 1, found)
        size, icon = found[0]
        described = run(["file", "-b", icon]).stdout
        shape = re.match(r"PNG image data, (\d+) x (\d+),", described)
        self.assertIsNotNone(shape, described)
        self.assertEqual(size, "%sx%s" % shape.groups())
        self.assertTrue(filecmp.cmp(icon, os.path.join(self.resources, "picAppIcon.png"), shallow=False))

    def test_desktop_entry_is_valid_and_points_at_what_was_installed(self):
        path = self.p("share", "applications", "kavelin.desktop")
        checked = run(["desktop-file-validate", path])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual((checked.stdout + checked.stderr).strip(), "")

        entry = read_desktop_entry(path)
        command = entry["Exec"].split()
        self.assertEqual(command[1:], ["%F"], "every argument is a file, several at once")
        self.assertTrue(os.path.islink(self.p("bin", command[0])), "Exec must name the command in <prefix>/bin")
        self.assertTrue(any(os.path.isfile(os.path.join(folder, entry["Icon"] + ".png"))
                            for folder, _, _ in os.walk(self.p("share", "icons", "hicolor"))))
        declared = set(filter(None, entry["MimeType"].split(";")))
        self.assertEqual(declared, {"application/zip", PART_TYPE})
        # The class of the program's windows (the application's name), by which docks find the entry.
        self.assertEqual(entry["StartupWMClass"], "Kavelin")

    def test_mime_package_claims_exactly_the_numbered_extensions(self):
        database = os.path.join(self.work, "mime")
        shutil.copytree(self.p("share", "mime"), database)
        built = run(["update-mime-database", "-V", database])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertNotIn("warning", (built.stdout + built.stderr).lower(), built.stdout + built.stderr)

        globs = []
        with open(os.path.join(database, "globs2"), encoding="utf-8") as f:
            for line in f:
                if not line.startswith("#"):
                    _, mime, pattern = line.rstrip("\n").split(":")[:3]
                    globs.append((mime, pattern))
        self.assertEqual({mime for mime, _ in globs}, {PART_TYPE})

        def types_of(name):
            return {mime for mime, pattern in globs if fnmatch.fnmatchcase(name.lower(), pattern.lower())}

        cases = {
            "x.000": {PART_TYPE}, "x.001": {PART_TYPE}, "film.mkv.017": {PART_TYPE}, "x.050": {PART_TYPE},
            "x.051": set(), "x.1": set(), "x.01": set(), "x.0001": set(), "x.zip": set(), "x": set(),
            "x.001.part": set(), "notes.txt": set(),
        }
        for name, expected in cases.items():
            with self.subTest(name):
                self.assertEqual(types_of(name), expected)

        with open(os.path.join(database, "application", "x-kavelin-part.xml"), encoding="utf-8") as f:
            self.assertIn("<comment>Kavelin Part</comment>", f.read())

    def test_installed_program_glues_a_series_and_quits_by_itself(self):
        # The sandbox has no session bus and its own xdg-open first on PATH: revealing the result stays
        # inside it.
        box = Sandbox(self.p("bin", "kavelin"))
        try:
            folder = os.path.join(box.path("HOME"), "in here")
            os.mkdir(folder)
            original = os.path.join(folder, "data.bin")
            with open(original, "wb") as f:
                f.write(os.urandom(12345))
            subprocess.run(split_command(original, original + ".", 1000), check=True)
            os.remove(original)
            parts = sorted(name for name in os.listdir(folder) if name.startswith("data.bin."))
            self.assertEqual(parts[0], "data.bin.001")
            self.assertEqual(parts[-1], "data.bin.013")
            joined = subprocess.run(["cat"] + parts, cwd=folder, capture_output=True, check=True).stdout
            contents = {name: read(os.path.join(folder, name)) for name in parts}

            proc = box.start(os.path.join(folder, "data.bin.001"))
            code, out = box.wait_exit(proc, timeout=30)
            self.assertEqual(code, 0, out)

            self.assertEqual(os.listdir(folder), ["data.bin"])
            self.assertEqual(read(original), joined)

            self.assertEqual(box.trash(), parts)
            trash = os.path.join(box.path("XDG_DATA_HOME"), "Trash", "files")
            for name in parts:
                self.assertEqual(read(os.path.join(trash, name)), contents[name], name)
        finally:
            box.cleanup()


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    CMAKE = sys.argv.pop(1)
    unittest.main(verbosity=2)
