"""cmake/wine-quiet.sh --server-for, which the Windows tests run under: one
wineserver holds the prefix for the whole command, across a gap longer than
the 3 s after which a wineserver of its own would end (and a program
connecting just then would fail); the command's output closes when the
command ends, though the prefix's services live on with the server; the
command's exit code is kept; no server of the prefix is left after it."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_QUIET = os.path.join(HERE, "..", "..", "cmake", "wine-quiet.sh")


def servers_of(prefix):
    """The pids of the wineservers running for `prefix`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue  # ended meanwhile, or not ours to read
    return found


@unittest.skipUnless(shutil.which("wine") and shutil.which("wineserver"), "Wine is not installed")
class ServerFor(unittest.TestCase):
    def test_one_server_for_the_whole_command(self):
        folder = tempfile.mkdtemp(prefix="vandrusk-wine-quiet-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        prefix = os.path.join(folder, "prefix")
        # Two programs 4 s apart, the prefix's servers after each, then exit 7.
        # The first one's output is read as ctest reads a test's: to its end,
        # which comes only when no process the program started still holds it.
        list_servers = "%s %s --servers %s" % (shlex.quote(sys.executable), shlex.quote(__file__),
                                          shlex.quote(prefix))
        script = ('out=$(wine cmd /c echo first program 2>&1) || exit 1; echo "$out"; '
                  'echo "servers: $(%s)"; sleep 4; '
                  'wine cmd /c echo second program || exit 1; echo "servers: $(%s)"; exit 7'
                  % (list_servers, list_servers))
        done = subprocess.run([WINE_QUIET, "--prefix=" + prefix, "--server-for", "bash", "-c", script],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=240)
        self.assertEqual(done.returncode, 7, done.stdout)
        lines = done.stdout.splitlines()
        self.assertIn("first program", lines, done.stdout)
        self.assertIn("second program", lines, done.stdout)
        servers = [line for line in lines if line.startswith("servers: ")]
        self.assertEqual(len(servers), 2, done.stdout)
        self.assertNotEqual(servers[0], "servers: []", done.stdout)
        self.assertEqual(servers[0], servers[1], done.stdout)
        self.assertEqual(servers_of(prefix), [])


if __name__ == "__main__":
    if sys.argv[1:2] == ["--servers"]:
        print(servers_of(sys.argv[2]))
    else:
        unittest.main()
