#!/usr/bin/env python3
"""The Windows zip as a user gets it: made by cpack, unpacked, and the
vandrusk.exe inside started under Wine in a tmux pane, where it must show its
first screen.

  zip_test.py --cpack CPACK --config CPackConfig.cmake --readme README.md
              --wine wine-quiet.sh --prefix WINEPREFIX --objdump OBJDUMP

Each program in it must be marked for address space layout randomization
and data execution prevention (its PE header's DllCharacteristics, as
objdump -p shows them).

A missing tool fails the test; nothing is skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32"))
from wine_e2e_test import Failure, Session, check_banner_and_prompt, need_tools  # noqa: E402

FOLDER = "vandrusk-1.0-win32"


def make_zip(args, workdir):
    done = subprocess.run([args.cpack, "-G", "ZIP", "--config", args.config, "-B", workdir],
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise Failure("cpack failed:\n" + done.stdout + done.stderr)
    path = os.path.join(workdir, FOLDER + ".zip")
    if not os.path.isfile(path):
        raise Failure("no %s; cpack said:\n%s" % (path, done.stdout))
    return path


def check_contents(archive, args):
    """One folder holding the programs and the README as CRLF text."""
    programs = ["vandrusk.exe", "vandrusk-batch.exe"]
    names = archive.namelist()
    files = {n for n in names if not n.endswith("/")}
    expected = {FOLDER + "/" + n for n in programs + ["README.txt"]}
    if files != expected:
        raise Failure("the zip holds %s, expected %s" % (sorted(files), sorted(expected)))
    outside = [n for n in names if not n.startswith(FOLDER + "/")]
    if outside:
        raise Failure("entries outside %s/: %s" % (FOLDER, outside))
    with open(args.readme, "rb") as f:
        readme = f.read()
    shipped = archive.read(FOLDER + "/README.txt")
    if shipped != readme.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"):
        raise Failure("README.txt is not README.md with CRLF line ends")
    if shipped.count(b"\n") != shipped.count(b"\r\n") or shipped.count(b"\r\n") == 0:
        raise Failure("README.txt has line ends other than CRLF")


# The DllCharacteristics bits of ASLR and DEP.
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100


def check_hardening(args, folder):
    for program in ("vandrusk.exe", "vandrusk-batch.exe"):
        done = subprocess.run([args.objdump, "-p", os.path.join(folder, program)],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise Failure("objdump -p %s failed:\n%s" % (program, done.stderr))
        found = [line.split() for line in done.stdout.splitlines()
                 if line.startswith("DllCharacteristics")]
        if len(found) != 1 or len(found[0]) != 2:
            raise Failure("objdump -p %s shows no DllCharacteristics" % program)
        flags = int(found[0][1], 16)
        for bit, name in ((DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"), (NX_COMPAT, "NX_COMPAT (DEP)")):
            if not flags & bit:
                raise Failure("%s is not marked %s: DllCharacteristics %04x" % (program, name, flags))


def check_batch_usage(args, folder):
    done = subprocess.run([args.wine, "--prefix=" + args.prefix,
                           os.path.join(folder, "vandrusk-batch.exe"), "--help"],
                          cwd=folder, capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "--rate" not in done.stdout:
        raise Failure("vandrusk-batch.exe --help: exit %d, output %r" % (done.returncode, done.stdout))


def run_test(args, workdir):
    need_tools("tmux", "wine")
    path = make_zip(args, workdir)
    unpacked = os.path.join(workdir, "unpacked")
    with zipfile.ZipFile(path) as archive:
        check_contents(archive, args)
        archive.extractall(unpacked)
    folder = os.path.join(unpacked, FOLDER)
    check_hardening(args, folder)
    # The Wine prefix is made first, so that the wait for the first screen
    # is the program's alone.
    subprocess.run([args.wine, "--prefix=" + args.prefix, "cmd", "/c", "exit"],
                   capture_output=True, timeout=300)
    # The program as unpacked, started in its own folder.
    session_args = argparse.Namespace(wine=args.wine, prefix=args.prefix,
                                      exe=os.path.join(folder, "vandrusk.exe"))
    session = Session(session_args, folder)
    try:
        check_banner_and_prompt(session)
    finally:
        session.close()
    check_batch_usage(args, folder)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--config", "--readme", "--wine", "--prefix", "--objdump"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="vandrusk-zip-")
    try:
        run_test(args, workdir)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("passed: the Windows zip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
