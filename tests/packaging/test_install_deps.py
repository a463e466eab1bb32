"""packaging/install-deps, the first step of the README's commands, run against stand-ins for dpkg-query,
apt-get, sudo and id: it installs only what is missing, runs apt-get itself as root (where sudo may not
exist), goes through sudo otherwise, and calls apt-get not at all when every package is there."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "install-deps")
PACKAGES = os.path.join(os.path.dirname(SCRIPT), "debian-packages.txt")


def listed_packages():
    with open(PACKAGES) as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kavelin-install-deps-")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        self.log = os.path.join(self.root, "calls.log")
        # Only these tools are on PATH, so the machine's own apt-get or sudo can never be reached.
        for tool in ("sh", "grep", "dirname"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def fake(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def run_script(self, uid, installed, sudo, args=()):
        """Runs the script as uid with the packages installed; sudo says whether sudo exists. Answers the
        run and the logged calls of apt-get (each with the sudo it went through, if any)."""
        installed_file = os.path.join(self.root, "installed")
        with open(installed_file, "w") as f:
            f.write("".join(p + "\n" for p in installed))
        self.fake("id", 'echo %d' % uid)
        # dpkg-query -W -f=FORMAT PACKAGE: "ii " for an installed package, an error for any other.
        self.fake("dpkg-query", 'for last; do :; done\n'
                  'if grep -qx "$last" "%s"; then printf "ii "; else echo "no packages found matching $last" >&2;'
                  ' exit 1; fi' % installed_file)
        self.fake("apt-get", 'echo "${VIA:-direct} apt-get $*" >> "%s"' % self.log)
        if sudo:
            self.fake("sudo", 'VIA=sudo exec "$@"')
        env = {"PATH": self.bin, "HOME": self.root}
        run = subprocess.run(["/bin/sh", SCRIPT, *args], env=env, capture_output=True, text=True)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = f.read().splitlines()
        return run, calls

    def test_only_missing_packages_are_installed_as_root_without_sudo_or_as_a_user_through_sudo(self):
        packages = listed_packages()
        self.assertIn("cmake", packages)
        installed = [p for p in packages if p not in ("cmake", "xdotool")]
        cases = [
            (0, False, "direct"),
            (0, True, "direct"),
            (1000, True, "sudo"),
        ]
        for uid, sudo, via in cases:
            with self.subTest(uid=uid, sudo=sudo):
                if os.path.exists(self.log):
                    os.remove(self.log)
                run, calls = self.run_script(uid, installed, sudo)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(calls, ["%s apt-get update" % via, "%s apt-get install -y cmake xdotool" % via])

    def test_nothing_missing_calls_no_apt_get(self):
        for uid in (0, 1000):
            with self.subTest(uid=uid):
                run, calls = self.run_script(uid, listed_packages(), sudo=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(calls, [])

    def test_named_packages_instead_of_the_list(self):
        run, calls = self.run_script(0, ["clang-format"], sudo=False, args=("clang-format", "zip"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(calls, ["direct apt-get update", "direct apt-get install -y zip"])

    def test_the_readme_commands_and_ci_install_through_the_script_and_call_no_sudo(self):
        repo = os.path.dirname(os.path.dirname(SCRIPT))
        with open(os.path.join(repo, "README.md")) as f:
            readme = f.read()
        for marker in ("run-command", "test-command"):
            with self.subTest(marker=marker):
                block = readme.split("<!-- %s -->" % marker)[1].split("<!-- end -->")[0]
                lines = [line for line in block.splitlines() if line and not line.startswith("```")]
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("sh packaging/install-deps && "), lines[0])
                self.assertNotIn("sudo", lines[0])
        with open(os.path.join(repo, ".ci", "run")) as f:
            self.assertNotIn("sudo", f.read())

    def test_a_user_without_sudo_is_told_and_nothing_runs(self):
        run, calls = self.run_script(1000, [], sudo=False)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("root", run.stderr)
        self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
