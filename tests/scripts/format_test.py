"""scripts/format.sh, which the scripts.Formatted ctest runs with --check:
it judges the tree only with the clang-format version that formatted it. A
clang-format of another version that would change files says so and exits
77 (the ctest's skip) instead of failing code nobody touched, and a plain run
with it changes nothing unless told --adopt.

Each case runs the script in a scratch git repository of one source file,
with a stand-in clang-format of a chosen version whose formatting strips
trailing blanks."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "format.sh")

# The stand-in: `--version` prints $FAKE_VERSION as Debian's clang-format
# does; `--style=file FILE` prints FILE with trailing blanks stripped, and
# `-i --style=file FILE...` rewrites each FILE so.
FAKE_CLANG_FORMAT = r"""#!/usr/bin/env python3
import os, sys
args = sys.argv[1:]
if args == ["--version"]:
    print("Debian clang-format version %s.0.6" % os.environ["FAKE_VERSION"])
    sys.exit(0)
in_place = "-i" in args
for name in [a for a in args if not a.startswith("-")]:
    with open(name) as f:
        text = "".join(line.rstrip() + "\n" for line in f)
    if in_place:
        with open(name, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
"""

FORMATTED = "int main() { return 0; }\n"
UNFORMATTED = "int main() { return 0; }   \n"


class FormatScript(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vandrusk-format-")
        self.addCleanup(shutil.rmtree, self.tree)
        os.makedirs(os.path.join(self.tree, "scripts"))
        os.makedirs(os.path.join(self.tree, "src"))
        shutil.copy(SCRIPT, os.path.join(self.tree, "scripts", "format.sh"))
        self.write("scripts/clang-format-version", "14\n")
        self.fake = os.path.join(self.tree, "fake-clang-format")
        with open(self.fake, "w") as f:
            f.write(FAKE_CLANG_FORMAT)
        os.chmod(self.fake, os.stat(self.fake).st_mode | stat.S_IXUSR)
        subprocess.run(["git", "init", "-q", self.tree], check=True)

    def write(self, name, text):
        with open(os.path.join(self.tree, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.tree, name)) as f:
            return f.read()

    def format(self, version, *args):
        subprocess.run(["git", "-C", self.tree, "add", "src/a.cpp"], check=True)
        env = dict(os.environ, VANDRUSK_CLANG_FORMAT=self.fake, FAKE_VERSION=version)
        return subprocess.run([os.path.join(self.tree, "scripts", "format.sh"), *args],
                              capture_output=True, text=True, env=env, timeout=60)

    def test_check(self):
        # (the source, the formatter's version, exit status, what stdout names,
        # a phrase its stderr must hold)
        cases = [
            (FORMATTED, "14", 0, "", ""),
            (UNFORMATTED, "14", 1, "src/a.cpp\n", "run scripts/format.sh"),
            # Another version that formats the file alike still judges it.
            (FORMATTED, "19", 0, "", ""),
            # Another version that would change it: not judged, and said so.
            (UNFORMATTED, "19", 77, "", "is clang-format 19; the tree is formatted by"
                                        " clang-format 14"),
        ]
        for source, version, status, named, said in cases:
            with self.subTest(source=source, version=version):
                self.write("src/a.cpp", source)
                done = self.format(version, "--check")
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, named)
                self.assertIn(said, done.stderr)
                if status == 77:
                    self.assertIn("src/a.cpp", done.stderr)
                self.assertEqual(self.read("src/a.cpp"), source)

    def test_rewrite_with_the_tree_version(self):
        self.write("src/a.cpp", UNFORMATTED)
        done = self.format("14")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("src/a.cpp"), FORMATTED)

    def test_another_version_rewrites_only_when_adopted(self):
        self.write("src/a.cpp", UNFORMATTED)
        done = self.format("19")
        self.assertEqual(done.returncode, 1)
        self.assertIn("Nothing changed", done.stderr)
        self.assertEqual(self.read("src/a.cpp"), UNFORMATTED)
        self.assertEqual(self.read("scripts/clang-format-version"), "14\n")

        done = self.format("19", "--adopt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("src/a.cpp"), FORMATTED)
        self.assertEqual(self.read("scripts/clang-format-version"), "19\n")
        # From then on version 19 judges the tree, and 14 is the other one.
        self.assertEqual(self.format("19", "--check").returncode, 0)
        self.write("src/a.cpp", UNFORMATTED)
        self.assertEqual(self.format("14", "--check").returncode, 77)

    def test_a_version_it_cannot_read_fails(self):
        self.write("src/a.cpp", FORMATTED)
        done = self.format("", "--check")
        self.assertEqual(done.returncode, 1)
        self.assertIn("names no clang-format version", done.stderr)


if __name__ == "__main__":
    unittest.main()
