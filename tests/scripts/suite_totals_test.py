"""scripts/suite_totals.py, as ./dev test calls it: each step's counts from
its JUnit file and exit code, and the total's exit status, which must not
be 0 while the total counts a failure.

ctest-junit.xml beside this file is what ctest 3.25 --output-junit wrote for
one test of each kind: passed, failed, skipped by SKIP_RETURN_CODE, program
missing, disabled, required file missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "suite_totals.py")
CTEST_JUNIT = os.path.join(HERE, "ctest-junit.xml")


def junit(*cases):
    """A JUnit file's text holding the given <testcase> elements."""
    return '<?xml version="1.0"?>\n<testsuite>\n%s\n</testsuite>\n' % "\n".join(cases)


PASS = '<testcase name="a" status="run"/>'
FAIL = '<testcase name="b" status="fail"><failure message=""/></testcase>'
SKIP = '<testcase name="s" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/></testcase>'


class SuiteTotals(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrusk-totals-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.totals = os.path.join(self.folder, "totals")
        open(self.totals, "w").close()

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                              timeout=60)

    def file_with(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def step(self, junit_path, exit_code, label="step"):
        done = self.run_script("step", self.totals, label, junit_path, str(exit_code))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def total(self):
        return self.run_script("total", self.totals)

    def test_step_counts(self):
        # (what the step left, its exit code, the step line)
        cases = [
            ("ctest's own file", CTEST_JUNIT, 0, "1 passed, 3 failed, 2 skipped"),
            ("all passed", junit(PASS, PASS), 0, "2 passed, 0 failed, 0 skipped"),
            ("a failure and exit 8", junit(PASS, FAIL), 8, "1 passed, 1 failed, 0 skipped, exit 8"),
            # The build broke after an earlier run left a file with passes.
            ("exit 1, no failed case", junit(PASS), 1, "1 passed, 1 failed, 0 skipped, exit 1"),
            ("no file", None, 0, "0 passed, 1 failed, 0 skipped"),
            ("no file, exit 2", None, 2, "0 passed, 1 failed, 0 skipped, exit 2"),
            ("not XML", "<testsuite><testcase", 0, "0 passed, 1 failed, 0 skipped"),
            ("no test case", junit(), 0, "0 passed, 1 failed, 0 skipped"),
            ("an <error> element", junit('<testcase name="c"><error message="x"/></testcase>'), 0,
             "0 passed, 1 failed, 0 skipped"),
        ]
        for name, left, exit_code, line in cases:
            with self.subTest(name):
                if left is None:
                    path = os.path.join(self.folder, "missing.xml")
                elif left == CTEST_JUNIT:
                    path = left
                else:
                    path = self.file_with("junit.xml", left)
                done = self.step(path, exit_code, label="native tests")
                self.assertEqual(done.stdout, "== native tests: %s\n" % line)

    def test_missing_results_are_named_on_stderr(self):
        done = self.step(os.path.join(self.folder, "missing.xml"), 0, label="fuzzing")
        self.assertIn("== fuzzing: no test results", done.stderr)

    def test_total_exit_status_follows_its_failures(self):
        # (each step's file and exit code, the total's lines, its exit status).
        # The steps are labelled step0, step1, ...; every failed test is named
        # by its step above the total, so that a log's tail says which.
        cases = [
            ("every step passed", [(junit(PASS), 0), (junit(PASS, PASS), 0)],
             "total: 3 passed, 0 failed\n", 0),
            ("skips alone do not fail", [(junit(PASS, SKIP, '<testcase name="d" status="disabled"/>'), 0)],
             "skipped: 2 (neither passed nor failed)\ntotal: 1 passed, 0 failed\n", 0),
            ("ctest's own file", [(junit(PASS), 0), (CTEST_JUNIT, 8)],
             "failed: step1: fail\nfailed: step1: missing\n"
             "  Unable to find executable: /nonexistent/prog\nfailed: step1: needfile\n"
             "  Unable to find required file: /nonexistent/file\n"
             "skipped: 2 (neither passed nor failed)\ntotal: 2 passed, 3 failed\n", 1),
            # Each failed test says why below its name: its failure's message
            # and text (the fuzzing step's check and input)...
            ("a failure's message and text",
             [(junit('<testcase name="f" status="fail"><failure message="exit code 1">'
                     "FUZZ CHECK FAILED at x.cpp:9: a == b\n  ours 96000\n\ninput (base64): PEE+"
                     "</failure></testcase>"), 1)],
             "failed: step0: f\n  exit code 1\n  FUZZ CHECK FAILED at x.cpp:9: a == b\n"
             "  ours 96000\n  input (base64): PEE+\ntotal: 0 passed, 1 failed\n", 1),
            # ...else the lines of its output (where ctest keeps it) that
            # speak of a failure, gtest's bracketed status lines left out...
            ("a gtest failure in the output",
             [(junit('<testcase name="g" status="fail"><failure message=""/><system-out>'
                     "[ RUN      ] A.B\nsetting up\na_test.cpp:12: Failure\n"
                     "Expected equality of these values:\n  frames\n    Which is: 96\n  60\n"
                     "[  FAILED  ] A.B (3 ms)\n</system-out></testcase>"), 8)],
             "failed: step0: g\n  a_test.cpp:12: Failure\n  Expected equality of these values:\n"
             "  Which is: 96\ntotal: 0 passed, 1 failed\n", 1),
            # ...else its output's last three lines.
            ("an output with no failure in words",
             [(junit('<testcase name="h" status="fail"><failure message=""/><system-out>'
                     "one\ntwo\nthree\nfour\n\n</system-out></testcase>"), 8)],
             "failed: step0: h\n  two\n  three\n  four\ntotal: 0 passed, 1 failed\n", 1),
            # A step that ran nothing and still exited 0.
            ("no results, exit 0", [(junit(PASS), 0), (None, 0)],
             "failed: step1: (no test results)\ntotal: 1 passed, 1 failed\n", 1),
            # A failed case in a step whose command still exited 0.
            ("a failure, exit 0", [(junit(FAIL), 0), (junit(PASS), 0)],
             "failed: step0: b\ntotal: 1 passed, 1 failed\n", 1),
            ("exit 3, no failed case", [(junit(PASS), 3)],
             "failed: step0: (exit 3, no test failed)\ntotal: 1 passed, 1 failed\n", 1),
            ("a name over lines", [(junit('<testcase name="x\n  y" status="fail"/>'), 1)],
             "failed: step0: x y\ntotal: 0 passed, 1 failed\n", 1),
            ("no step at all", [], "total: no step ran\n", 1),
        ]
        for name, steps, lines, status in cases:
            with self.subTest(name):
                open(self.totals, "w").close()
                for i, (left, exit_code) in enumerate(steps):
                    if left is None:
                        path = os.path.join(self.folder, "missing.xml")
                    elif left == CTEST_JUNIT:
                        path = left
                    else:
                        path = self.file_with("step%d.xml" % i, left)
                    self.step(path, exit_code, label="step%d" % i)
                done = self.total()
                self.assertEqual((done.stdout, done.returncode), (lines, status), done.stderr)


if __name__ == "__main__":
    unittest.main()
