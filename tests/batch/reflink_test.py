#!/usr/bin/env python3
"""The copies into a folder on file systems that share extents: a loop-
mounted XFS made with reflink=1 and a btrfs image, each mounted for the
test (as root). On each, the core's copy tests and the batch program's
in-process tests run with their folders there, and the program's copy of a
16 MiB file is checked to be a clone (its extents shared with the input's,
almost no space taken) that is still durable: cloned under a temporary
name, patched, synced, renamed onto its final name, the folder synced, in
that order.

  reflink_test.py --batch vandrusk-batch --wave-tests wave_tests --batch-tests batch_tests

Exit status 77 (a skip) where the images cannot be made or mounted, saying
why.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
MIB = 1 << 20


def refusal():
    if os.geteuid() != 0:
        return "mounting file system images needs root"
    for tool in ("mkfs.xfs", "mkfs.btrfs", "mount", "umount", "filefrag", "strace"):
        if shutil.which(tool) is None:
            return "%s is not installed" % tool
    return None


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def mount_image(folder, kind):
    """Makes and mounts an image of `kind` in `folder`; its mount point."""
    image = os.path.join(folder, kind + ".img")
    mount = os.path.join(folder, kind)
    os.mkdir(mount)
    with open(image, "wb") as f:
        f.truncate(512 * MIB)
    mkfs = ["mkfs.xfs", "-q", "-m", "reflink=1"] if kind == "xfs" else ["mkfs.btrfs", "-q"]
    for command in (mkfs + [image], ["mount", "-o", "loop", image, mount]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise OSError("%s: %s" % (" ".join(command[:2]), done.stderr.strip()))
    return mount


def write_wave(path, data_bytes, rate=48000):
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) +
                b"data" + struct.pack("<I", data_bytes))
        block = bytes(range(256)) * (MIB // 256)
        for _ in range(data_bytes // MIB):
            f.write(block)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_tests(program, mount, kind):
    """A GoogleTest program with its temporary folders on the mount: every
    test passes, and none skips for want of clones."""
    scratch = os.path.join(mount, "scratch-" + os.path.basename(program))
    os.mkdir(scratch)
    # As /tmp is: the tests that drop to the user nobody make folders there.
    os.chmod(scratch, 0o1777)
    done = subprocess.run([program], env=dict(os.environ, TMPDIR=scratch), capture_output=True,
                          text=True, timeout=600)
    check(done.returncode == 0, "%s on %s failed:\n%s" % (program, kind, done.stdout[-4000:]))
    skipped = [line for line in done.stdout.splitlines() if line.startswith("[  SKIPPED ]")]
    check(skipped == [], "%s on %s skipped: %r" % (program, kind, skipped))
    shutil.rmtree(scratch)


def shared_blocks(path):
    """The blocks of `path` in extents that filefrag flags as shared, and
    all its blocks."""
    done = subprocess.run(["filefrag", "-v", path], capture_output=True, text=True, check=True)
    shared = total = 0
    for line in done.stdout.splitlines():
        extent = re.match(r"\s*\d+:\s+\d+\.\.\s*\d+:\s+\d+\.\.\s*\d+:\s+(\d+):", line)
        if extent:
            total += int(extent.group(1))
            if "shared" in line:
                shared += int(extent.group(1))
    return shared, total


def free_bytes(folder):
    os.sync()
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


# The calls of one copy, in the order they must come, each as (call, the
# pattern its arguments must match); TEMP and FINAL stand for the names.
# XFS and btrfs write every file through in a flush of the file system: the
# copy is flushed by that (syncfs), made on the copy itself as the one open
# file of its group there.
DURABLE_ORDER = [
    ("ioctl", r"^\d+<TEMP>, (BTRFS_IOC_CLONE or )?FICLONE,"),
    ("pwrite64", r"^\d+<TEMP>, .*, 8, 24\)"),
    ("syncfs", r"^\d+<TEMP>\)"),
    ("renameat2", r'"[^"]*/\.in\.wav\.[^"]*", .*"[^"]*/in\.wav", RENAME_NOREPLACE'),
    ("fsync", r"^\d+<FOLDER>\)"),
]


def untraced_leaks():
    """The environment for a program under strace: LeakSanitizer (in the
    sanitizer build) cannot run under ptrace and would fail the program."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def check_durable_clone(batch, mount, kind):
    source = os.path.join(mount, "in.wav")
    out = os.path.join(mount, "out")
    os.mkdir(out)
    write_wave(source, 16 * MIB)
    before = free_bytes(mount)
    trace = os.path.join(mount, "trace.txt")
    done = subprocess.run(["strace", "-f", "-y", "-o", trace, "-e",
                           "trace=ioctl,pwrite64,fsync,fdatasync,syncfs,renameat2,rename,renameat",
                           batch, "-j", "1", "-r", "44100", "-o", out, source],
                          capture_output=True, text=True, env=untraced_leaks())
    check(done.returncode == 0, "vandrusk-batch on %s: %r" % (kind, done))
    copy = os.path.join(out, "in.wav")
    data = read(source)
    check(read(copy) == data[:24] + struct.pack("<II", 44100, 44100 * 4) + data[32:],
          "the copy on %s is not the input with the new rate" % kind)
    check(os.listdir(out) == ["in.wav"], "a temporary file stayed on %s: %r" % (kind, os.listdir(out)))

    shared, total = shared_blocks(copy)
    # All but the block that holds the rate fields, which the patch wrote.
    check(total > 0 and shared >= total - 1, "on %s the copy shares %d of its %d blocks"
          % (kind, shared, total))
    taken = before - free_bytes(mount)
    check(taken < 2 * MIB, "the copy took %d bytes of %s's free space" % (taken, kind))

    calls = []
    with open(trace) as f:
        for line in f:
            found = re.match(r"\d+\s+(\w+)\((.*)", line)
            if found and "= -1" not in line:
                calls.append((found.group(1), found.group(2)))
    temp = None
    at = 0
    for call, arguments in calls:
        if at == len(DURABLE_ORDER):
            break
        want_call, pattern = DURABLE_ORDER[at]
        if temp is None and call == "ioctl":
            named = re.match(r"\d+<([^>]*/\.in\.wav\.[^>]*)>", arguments)
            if named:
                temp = named.group(1)
        if temp is None:
            continue
        pattern = pattern.replace("TEMP", re.escape(temp)).replace("FOLDER", re.escape(out))
        if call == want_call and re.search(pattern, arguments):
            at += 1
    check(at == len(DURABLE_ORDER), "on %s the copy's calls stop before %r; traced:\n%s"
          % (kind, DURABLE_ORDER[min(at, len(DURABLE_ORDER) - 1)],
             "\n".join("%s(%s" % c for c in calls)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--wave-tests", required=True)
    parser.add_argument("--batch-tests", required=True)
    args = parser.parse_args()
    why = refusal()
    if why is not None:
        print("skipped: " + why)
        return SKIP
    folder = tempfile.mkdtemp(prefix="vandrusk-reflink-")
    # The tests that drop to the user nobody reach their files through it.
    os.chmod(folder, 0o755)
    mounted = []
    try:
        for kind in ("xfs", "btrfs"):
            try:
                mount = mount_image(folder, kind)
            except OSError as failure:
                print("skipped: the %s image cannot be mounted here (%s)" % (kind, failure))
                return SKIP
            mounted.append(mount)
            run_tests(args.wave_tests, mount, kind)
            run_tests(args.batch_tests, mount, kind)
            check_durable_clone(args.batch, mount, kind)
            print("%s: the copy tests pass, the copy is a durable clone" % kind)
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        for mount in mounted:
            subprocess.run(["umount", mount], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
