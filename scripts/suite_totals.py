#!/usr/bin/env python3
"""The totals of `./dev test`: each step's counts from the JUnit XML file it
leaves (as ctest --output-junit writes it), summed over the steps, and the
exit status that goes with the sum.

  suite_totals.py step TOTALS LABEL JUNIT EXIT_CODE
      counts one step's results, prints its line and adds them to TOTALS
  suite_totals.py total TOTALS
      prints each failed test by its step and name, then the total line;
      exits 1 when it counts any failure (or no step at all), else 0

A step counts as one failed test when it leaves no results (no file, a file
that does not parse, or one with no test case), and when it exits non-zero
although its results hold no failure (its build broke, say). So a run whose
total counts a failure never exits 0, and one that exits non-zero always
shows a failure in its total. The failed tests are named again just above
the total line, each with a few lines that say why (its failure's message
and text, else the lines of its output that speak of a failure or an
error), so that the last lines of a long run say which failed and how.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree


# At most so many lines of reasons a failed test, each cut to so many
# characters: enough for a failed check and a fuzzer's input in base64.
REASON_LINES = 8
REASON_WIDTH = 6000
# The lines of a test's output that say why it failed; gtest's bracketed
# status lines ("[  FAILED  ] ...") name it only.
REASON = re.compile(r"failure|failed|error|expected|which is|assert|traceback|timeout", re.I)


def reasons(case):
    """The lines that say why a failed test case failed."""
    lines = []
    for element in (case.find("failure"), case.find("error")):
        if element is not None:
            lines += [element.get("message", "")] + (element.text or "").splitlines()
    lines = [line.strip() for line in lines if line.strip()]
    if not lines:
        output = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
        output = [line for line in output if line]
        lines = [line for line in output if REASON.search(line) and not line.startswith("[")]
        lines = lines or output[-3:]
    return [line[:REASON_WIDTH] for line in lines[:REASON_LINES]]


def count_cases(path):
    """(passed, failed, skipped) over the test cases of a JUnit file. A
    test ctest could not start (no program, required files missing) is a
    failure; one that skipped itself (SKIP_RETURN_CODE,
    SKIP_REGULAR_EXPRESSION) or is disabled is skipped. Each failed test is
    its name and its reasons. Raises ValueError when there are no results."""
    try:
        cases = list(ElementTree.parse(path).getroot().iter("testcase"))
    except (OSError, ElementTree.ParseError) as error:
        raise ValueError("%s: %s" % (path, error)) from error
    if not cases:
        raise ValueError(path + ": no test cases")
    passed = skipped = 0
    failed = []
    for case in cases:
        status = case.get("status", "run")
        skip = case.find("skipped")
        name = case.get("name", "?")
        if status == "fail" or case.find("failure") is not None or case.find("error") is not None:
            failed.append((name, reasons(case)))
        elif status == "disabled":
            skipped += 1
        elif skip is not None:
            if status == "notrun" and not skip.get("message", "").startswith("SKIP_"):
                failed.append((name, reasons(case) or [skip.get("message", "")]))
            else:
                skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def step_counts(label, junit, exit_code):
    """A step's (passed, failed, skipped), with the rules above."""
    try:
        passed, failed, skipped = count_cases(junit)
    except ValueError as error:
        print("== %s: no test results (%s)" % (label, error), file=sys.stderr)
        passed, failed, skipped = 0, [("(no test results)", [])], 0
    if exit_code != 0 and not failed:
        failed = [("(exit %d, no test failed)" % exit_code, [])]
    return passed, failed, skipped


# TOTALS holds a line "PASSED FAILED SKIPPED" a step, each followed by a
# line "- LABEL: NAME" for each of its failed tests and a line "  REASON" for
# each of that test's reasons.
def step(totals, label, junit, exit_code):
    passed, failed, skipped = step_counts(label, junit, exit_code)
    with open(totals, "a") as f:
        f.write("%d %d %d\n" % (passed, len(failed), skipped))
        for name, why in failed:
            f.write("- %s: %s\n" % (label, " ".join(name.split())))
            for line in why:
                f.write("  %s\n" % line)
    print("== %s: %d passed, %d failed, %d skipped%s"
          % (label, passed, len(failed), skipped, "" if exit_code == 0 else ", exit %d" % exit_code))
    return 0


def total(totals):
    steps = 0
    passed = failed = skipped = 0
    failures = []  # "failed: LABEL: NAME" lines, each followed by its reasons
    with open(totals) as f:
        for line in f:
            if line.startswith("- "):
                failures.append("failed: " + line[2:].rstrip("\n"))
                continue
            if line.startswith("  "):
                failures.append(line.rstrip("\n"))
                continue
            p, f_, s = (int(n) for n in line.split())
            passed, failed, skipped = passed + p, failed + f_, skipped + s
            steps += 1
    if steps == 0:
        print("total: no step ran")
        return 1
    for line in failures:
        print(line)
    if skipped:
        print("skipped: %d (neither passed nor failed)" % skipped)
    print("total: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def main(argv):
    if len(argv) == 6 and argv[1] == "step":
        return step(argv[2], argv[3], argv[4], int(argv[5]))
    if len(argv) == 3 and argv[1] == "total":
        return total(argv[2])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
