"""The programs as a user on Linux gets them: the manual pages' markup, the
tree `cmake --install` makes, and the Debian package made by cpack and
installed with dpkg into a scratch root. Each installed vandrusk is started in a
pseudo-terminal and must show its first screen; vandrusk-batch's bash
completion is loaded from where the package put it.

Environment (set by CTest): BUILD_DIR, SOURCE_DIR, CMAKE, CPACK.
"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import pty_session  # noqa: E402

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
CMAKE = os.environ.get("CMAKE", "cmake")
CPACK = os.environ.get("CPACK", "cpack")
PROGRAMS = ["vandrusk", "vandrusk-batch"]
COMPLETION = "share/bash-completion/completions/vandrusk-batch"


def run(*command, **kwargs):
    """Runs a command; its output as text, stderr apart."""
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


def files_under(root):
    """Every file and link under `root`, as paths relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def source_bytes(*parts):
    with open(os.path.join(SOURCE_DIR, *parts), "rb") as f:
        return f.read()


def need_tools(test, *names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        test.fail("missing tools: " + ", ".join(missing))


# Sources the completion script $1, sets COMP_WORDS to the words after $2 and
# COMP_CWORD to $2, calls the function that `complete` registered for
# vandrusk-batch, and prints COMPREPLY, each reply ended by a NUL.
COMPLETE_IN_BASH = r"""
source "$1" || exit 1
COMP_CWORD=$2
shift 2
COMP_WORDS=("$@")
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
registered=$(complete -p vandrusk-batch) || exit 1
function=${registered#*-F }
function=${function%% *}
"$function" vandrusk-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\0' "${COMPREPLY[@]}"
"""


class Scratch(unittest.TestCase):
    """A scratch folder for each test class, and the checks that an
    installed program runs."""

    @classmethod
    def scratch(cls):
        folder = tempfile.mkdtemp(prefix="vandrusk-package-")
        cls.addClassCleanup(shutil.rmtree, folder)
        return folder

    def assert_first_screen(self, program):
        """Starts `program` in an 80x30 pseudo-terminal, in a folder of its
        own, and waits for the banner and the first prompt."""
        self.assertTrue(os.access(program, os.X_OK), program + " is not executable")
        folder = tempfile.mkdtemp(prefix="vandrusk-package-run-")
        self.addCleanup(shutil.rmtree, folder)
        # The session starts whatever the module names as the program.
        pty_session.VANDRUSK = program
        session = pty_session.Session(folder)
        self.addCleanup(session.close)
        session.wait_for_text(8, "   Input file?")
        self.assertEqual(session.row(2).rstrip(), "   Vandrusk v1")
        self.assertEqual(session.row(8).rstrip(), "   Input file?")

    def assert_batch_usage(self, program):
        done = run(program, "--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("--rate", done.stdout)


class ManualPages(unittest.TestCase):
    """Both pages in the source tree pass groff's and mandoc's checks."""

    def test_pages_have_no_warnings(self):
        need_tools(self, "groff", "mandoc")
        for page in ("vandrusk.1", "vandrusk-batch.1"):
            path = os.path.join(SOURCE_DIR, "man", page)
            with self.subTest(page=page):
                groff = run("groff", "-man", "-ww", "-z", path)
                self.assertEqual((groff.returncode, groff.stderr), (0, ""))
                mandoc = run("mandoc", "-T", "lint", "-W", "all", path)
                self.assertEqual((mandoc.returncode, mandoc.stdout + mandoc.stderr), (0, ""))


class InstallTree(Scratch):
    """`cmake --install` into a fresh prefix: exactly the programs, their
    pages and the README, and the program runs from there."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = os.path.join(cls.scratch(), "prefix")
        cls.install = run(CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix)

    def test_exactly_the_listed_files(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        expected = {"share/doc/vandrusk/README.md"}
        for program in PROGRAMS:
            expected |= {"bin/" + program, "share/man/man1/%s.1" % program}
        expected.add(COMPLETION)
        self.assertEqual(files_under(self.prefix), expected)

    def test_pages_and_readme_are_the_sources(self):
        def installed(*parts):
            with open(os.path.join(self.prefix, *parts), "rb") as f:
                return f.read()
        self.assertEqual(installed("share", "doc", "vandrusk", "README.md"), source_bytes("README.md"))
        for program in PROGRAMS:
            self.assertEqual(installed("share", "man", "man1", program + ".1"),
                             source_bytes("man", program + ".1"))

    def test_installed_program_shows_its_first_screen(self):
        self.assert_first_screen(os.path.join(self.prefix, "bin", "vandrusk"))
        self.assert_batch_usage(os.path.join(self.prefix, "bin", "vandrusk-batch"))


class DebianPackage(Scratch):
    """`cpack -G DEB`: the control fields, the files and their owners, the
    package installed with dpkg into a scratch root, its program and pages
    used from there, and lintian's verdict."""

    @classmethod
    def setUpClass(cls):
        folder = cls.scratch()
        cls.cpack = run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                        "-B", folder)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.deb = os.path.join(folder, "vandrusk_1.0-1_%s.deb" % arch)
        cls.root = os.path.join(folder, "root")
        cls.installed = None
        if os.path.isfile(cls.deb):
            cls.installed = cls.install_into_scratch_root()

    @classmethod
    def install_into_scratch_root(cls):
        """dpkg -i into an empty root with a dpkg database of its own. The
        libraries the package depends on are the host's, not the scratch
        root's, so dependencies are not checked there. Paths the host's dpkg
        settings leave out (container images drop /usr/share/man) are taken
        in again."""
        admin = os.path.join(cls.root, "var", "lib", "dpkg")
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
        done = run("dpkg", "--root=" + cls.root, "--log=/dev/null", "--force-depends",
                   "--force-not-root", "--path-include=*", "-i", cls.deb,
                   env=dict(os.environ, PATH=path))
        status = run("dpkg-query", "--admindir=" + admin, "-W", "-f=${Status} ${Version}", "vandrusk")
        return done, status

    def setUp(self):
        self.assertEqual(self.cpack.returncode, 0, self.cpack.stdout + self.cpack.stderr)
        self.assertTrue(os.path.isfile(self.deb), "no %s; cpack said:\n%s" % (self.deb, self.cpack.stdout))
        done, status = self.installed
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(status.stdout, "install ok installed 1.0-1", status.stderr)

    def field(self, name):
        done = run("dpkg-deb", "-f", self.deb, name)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.rstrip("\n")

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "vandrusk")
        self.assertEqual(self.field("Version"), "1.0-1")
        self.assertEqual(self.field("Section"), "sound")
        # From dpkg-shlibdeps: the C and C++ runtime libraries the program uses.
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        self.assertIn("libc6", depends)
        self.assertIn("libstdc++6", depends)
        summary, _, extended = self.field("Description").partition("\n")
        self.assertTrue(summary.strip())
        self.assertIn("without resampling", summary)
        self.assertIn("sample bytes are copied unchanged", extended)

    def test_files_and_their_owners(self):
        expected = {"usr/share/doc/vandrusk/README.md", "usr/share/doc/vandrusk/copyright",
                    "usr/share/doc/vandrusk/changelog.Debian.gz"}
        for program in PROGRAMS:
            expected |= {"usr/bin/" + program, "usr/share/man/man1/%s.1.gz" % program}
        expected.add("usr/" + COMPLETION)
        self.assertEqual(files_under(os.path.join(self.root, "usr")),
                         {f[len("usr/"):] for f in expected})
        listing = run("dpkg-deb", "-c", self.deb)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        for line in listing.stdout.splitlines():
            self.assertEqual(line.split()[1], "root/root", line)

    def test_installed_program_shows_its_first_screen(self):
        self.assert_first_screen(os.path.join(self.root, "usr", "bin", "vandrusk"))
        self.assert_batch_usage(os.path.join(self.root, "usr", "bin", "vandrusk-batch"))

    def test_installed_pages_render_with_man(self):
        need_tools(self, "man")
        prompts = {"vandrusk": ["Input file?", "New sampling rate (Hz)?", "Output file name?",
                                "EXIT STATUS", "sox(1)"],
                   "vandrusk-batch": ["--rate", "--in-place", "--info", "EXIT STATUS", "sox(1)"]}
        for program in PROGRAMS:
            page = os.path.join(self.root, "usr", "share", "man", "man1", program + ".1.gz")
            with self.subTest(page=program):
                with gzip.open(page) as f:
                    self.assertEqual(f.read(), source_bytes("man", program + ".1"))
                shown = run("man", "-l", page, env=dict(os.environ, MANWIDTH="80", MANPAGER="cat",
                                                        PAGER="cat", LC_ALL="C.UTF-8"))
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn("NAME\n       %s - " % program, shown.stdout)
                for text in prompts[program]:
                    self.assertIn(text, shown.stdout)

    def test_bash_completion(self):
        """The completion as bash-completion loads it: sourced, then called
        with COMP_WORDS and COMP_CWORD as bash sets them, in a folder of
        audio files, other files and folders."""
        script = os.path.join(self.root, "usr", COMPLETION)
        folder = tempfile.mkdtemp(prefix="vandrusk-completion-")
        self.addCleanup(shutil.rmtree, folder)
        for name in ["A.WAV", "b.wav", "take 1.bwf", "x.caf", "x.caf.bak", "y.FLAC", "notes.txt", "-x.w64",
                     "song.OGG", "voice.oga", "talk.opus",
                     os.path.join("rec", "c.aiff"), os.path.join("rec", "d.mp3")]:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "w").close()
        os.mkdir(os.path.join(folder, "out.wav"))
        # -j offers 1 to nproc: the processors this process may run on, fewer
        # than the machine has under taskset or a container's CPU set.
        jobs = [str(n) for n in range(1, len(os.sched_getaffinity(0)) + 1)]
        cases = [
            (["--ra"], ["--rate"]),
            (["--sp"], ["--speed"]),
            (["--speed", "10"], ["1000/1001", "1001/1000"]),
            (["--speed", "-"], ["-31.77c", "-1200c"]),
            (["--re"], ["--recursive"]),
            (["--f"], ["--files-from", "--force", "--from"]),
            (["-r", "44"], ["44100"]),
            (["-r", "44100", "--from", "4"], ["44100", "48000"]),
            (["-r", "44100", "-o", ""], ["out.wav", "rec"]),
            (["-j", ""], jobs),
            (["--files-from", "n"], ["notes.txt"]),
            (["--files-from", "-"], ["-", "-x.w64"]),
            # Audio files in any case, and folders; a folder named *.wav once.
            (["-i", ""], ["-x.w64", "A.WAV", "b.wav", "out.wav", "rec", "song.OGG", "take 1.bwf",
                          "voice.oga", "x.caf", "y.FLAC"]),
            (["-i", "rec/"], ["rec/c.aiff"]),
            (["-i", "t"], ["take 1.bwf"]),
            (["-i", "--", "-"], ["-x.w64"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                words = ["vandrusk-batch"] + words
                done = run("bash", "--norc", "-c", COMPLETE_IN_BASH, "bash", script,
                           str(len(words) - 1), *words, cwd=folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(sorted(done.stdout.split("\0")[:-1]), sorted(expected))

    def test_lintian_finds_no_errors_and_no_hardening_gaps(self):
        need_tools(self, "lintian")
        # --display-info: the hardening tags (hardening-no-bindnow,
        # hardening-no-fortify-functions) are of the informational level.
        done = run("lintian", "--info", "--display-info", self.deb)
        # Lintian's own notes (such as running as root) go to stderr.
        print(done.stdout, end="", file=sys.stderr)
        lines = done.stdout.splitlines()
        errors = [line for line in lines if line.startswith("E:")]
        self.assertEqual(errors, [])
        hardening = [line for line in lines if line[:2] in ("E:", "W:", "I:") and " hardening-" in line]
        self.assertEqual(hardening, [])
        # 1 would be errors; 2 a run that failed.
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
