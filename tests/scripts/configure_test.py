"""scripts/configure.sh, through which ./dev and every script configure a
build folder: Ninja for a new folder, and a folder made before by the plain
`cmake -S . -B DIR` (Unix Makefiles) keeps its generator instead of failing
on it."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "configure.sh")
CMAKE = os.environ.get("CMAKE", "cmake")
# The test suite's folders are not needed to see the generator.
QUICK = ["-DBUILD_TESTING=OFF"]


def generator_of(folder):
    with open(os.path.join(folder, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_GENERATOR:INTERNAL="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


class Configure(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrusk-configure-")
        self.addCleanup(shutil.rmtree, self.folder)

    def run_quietly(self, *command):
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_new_folder_gets_ninja(self):
        build = os.path.join(self.folder, "build")
        self.run_quietly(SCRIPT, build, *QUICK)
        self.assertEqual(generator_of(build), "Ninja")

    def test_existing_folder_keeps_its_generator(self):
        build = os.path.join(self.folder, "build")
        self.run_quietly(CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Unix Makefiles", *QUICK)
        self.run_quietly(SCRIPT, build, *QUICK)
        self.assertEqual(generator_of(build), "Unix Makefiles")


if __name__ == "__main__":
    unittest.main()
