"""scripts/fuzz.sh's report of a failed run, as ./dev test's totals read it:
the JUnit file names each failed case with what the run printed of its
failure and, for a fuzzing run, the input it failed on in base64, so that a
log that keeps only the suite's last lines still holds the input to try
again. The targets here are stand-ins, shell scripts that print what
libFuzzer and the sanitizers print, in a copy of the tree's layout.
"""

import base64
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
FUZZ_SH = os.path.join(HERE, "..", "..", "scripts", "fuzz.sh")

# The input the failing stand-in keeps: a control byte, a character beyond
# ASCII, XML's own delimiters and a byte that is no UTF-8.
FINDING = b'<a b="\x01\xc3\xa9&\xff">'

# A stand-in target. Run with -artifact_prefix (a fuzzing run), it keeps
# FINDING and prints a failed check whose values hold bytes XML has no
# character for; run on one input (a regression), it fails with a leak when
# the input's name holds "leak", else passes.
FAILING = textwrap.dedent("""\
    #!/bin/bash
    for a; do case $a in -artifact_prefix=*) p=${a#*=} ;; esac; done
    if [ -n "$p" ]; then
      printf '%s' "$FINDING" > "${p}crash-1"
      echo "INFO: Seed: 1"
      echo "#2 NEW cov: 3 ft: 3 corp: 2/2b"
      echo "FUZZ CHECK FAILED at x.cpp:3: a < b"
      printf '  libxml2 reads 4 \\x02<&> \\xff\\n'
      echo "==1== ERROR: libFuzzer: deadly signal"
      echo "    #0 0x1 in abort"
      echo "SUMMARY: libFuzzer: deadly signal"
      echo "artifact_prefix='$p'; Test unit written to ${p}crash-1"
      exit 1
    fi
    case $1 in *leak*) echo "==2==ERROR: LeakSanitizer: detected memory leaks"; exit 1 ;; esac
    """)

PASSING = textwrap.dedent("""\
    #!/bin/bash
    echo "stat::number_of_executed_units: 500"
    echo "Done 500 runs in 2 second(s)"
    """)


class FuzzReport(unittest.TestCase):
    def test_failed_cases_say_why_and_keep_the_input(self):
        root = tempfile.mkdtemp(prefix="vandrusk-fuzz-report-")
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(FUZZ_SH, os.path.join(root, "scripts", "fuzz.sh"))
        os.makedirs(os.path.join(root, "build-fuzz", "fuzz"))
        for target, script in (("wave_fuzz", FAILING), ("ogg_fuzz", PASSING)):
            for folder in ("corpus", "regressions"):
                os.makedirs(os.path.join(root, "fuzz", folder, target))
            with open(os.path.join(root, "fuzz", "corpus", target, "seed"), "w") as f:
                f.write("seed")
            path = os.path.join(root, "build-fuzz", "fuzz", target)
            with open(path, "w") as f:
                f.write(script)
            os.chmod(path, 0o755)
        for name in ("kept_leak", "kept_fine"):
            with open(os.path.join(root, "fuzz", "regressions", "wave_fuzz", name), "w") as f:
                f.write(name)

        junit = os.path.join(root, "fuzz-junit.xml")
        env = dict(os.environb)
        env.update({b"FINDING": FINDING, b"LC_ALL": b"C.UTF-8"})
        done = subprocess.run(["bash", os.path.join(root, "scripts", "fuzz.sh"), "--no-build",
                               "--seconds", "1", "--junit", junit, "wave_fuzz", "ogg_fuzz"],
                              capture_output=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"fuzzing: 2 passed, 2 failed", done.stdout)

        # The file parses though the failure printed bytes XML has no character for.
        cases = {case.get("name"): case for case in ElementTree.parse(junit).iter("testcase")}
        self.assertEqual(sorted(cases), ["ogg_fuzz", "regression wave_fuzz/kept_fine",
                                         "regression wave_fuzz/kept_leak", "wave_fuzz"])
        self.assertIsNone(cases["ogg_fuzz"].find("failure"))
        self.assertIsNone(cases["regression wave_fuzz/kept_fine"].find("failure"))

        failure = cases["wave_fuzz"].find("failure")
        self.assertEqual(failure.get("message"), "exit code 1")
        lines = failure.text.splitlines()
        self.assertEqual(lines[:4], ["FUZZ CHECK FAILED at x.cpp:3: a < b",
                                     "  libxml2 reads 4 <&> ",
                                     "==1== ERROR: libFuzzer: deadly signal",
                                     "SUMMARY: libFuzzer: deadly signal"])
        self.assertEqual(len(lines), 5)
        prefix = "input (base64): "
        self.assertTrue(lines[4].startswith(prefix), lines[4])
        self.assertEqual(base64.b64decode(lines[4][len(prefix):]), FINDING)

        leak = cases["regression wave_fuzz/kept_leak"].find("failure")
        self.assertEqual((leak.get("message"), leak.text),
                         ("exit code 1", "==2==ERROR: LeakSanitizer: detected memory leaks"))


if __name__ == "__main__":
    unittest.main()
