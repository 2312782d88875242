#!/usr/bin/env python3
"""vandrusk-batch.exe under Wine: names that are not ASCII arrive through
the wide command line and reach the files; results go to a pipe as UTF-8
and to a console as UTF-16 (right in any code page).

  wine_batch_test.py pipes|console --exe vandrusk-batch.exe --wine wine-quiet.sh --prefix DIR
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

NAMES = ["überspielung.wav", "日本語.wav", "plain.wav"]


def write_wave(path, rate=48000, sample_bytes=400):
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + sample_bytes) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) +
                b"data" + struct.pack("<I", sample_bytes) + bytes(range(256)) * (sample_bytes // 256) +
                bytes(sample_bytes % 256))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def changed(data, rate):
    return data[:24] + struct.pack("<II", rate, rate * 4) + data[32:]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def pipes(args, folder):
    wine = [args.wine, "--prefix=" + args.prefix, args.exe]
    for name in NAMES:
        write_wave(os.path.join(folder, name))
    inputs = {name: read(os.path.join(folder, name)) for name in NAMES}
    os.mkdir(os.path.join(folder, "out"))

    done = subprocess.run(wine + ["-r", "44100", "-o", "out"] + NAMES, cwd=folder, capture_output=True)
    check(done.returncode == 0, "into a folder: %r" % (done,))
    expected = "".join("changed  %s  48000 -> 44100 Hz\n" % n for n in NAMES) + \
        "3 changed, 0 unchanged, 0 skipped, 0 failed\n"
    check(done.stdout.decode("utf-8").replace("\r\n", "\n") == expected, "output: %r" % done.stdout)
    for name in NAMES:
        check(read(os.path.join(folder, "out", name)) == changed(inputs[name], 44100), "copy of " + name)
        check(read(os.path.join(folder, name)) == inputs[name], "input " + name + " changed")

    done = subprocess.run(wine + ["-r", "32000", "-i"] + NAMES[:2], cwd=folder, capture_output=True)
    check(done.returncode == 0, "in place: %r" % (done,))
    for name in NAMES[:2]:
        check(read(os.path.join(folder, name)) == changed(inputs[name], 32000), "in place " + name)

    # The same folder is refused; a missing folder is a usage error.
    done = subprocess.run(wine + ["-r", "8000", "-o", ".", "plain.wav"], cwd=folder, capture_output=True)
    check(done.returncode == 1 and b"the output would be the input itself" in done.stderr, repr(done))
    done = subprocess.run(wine + ["-r", "8000", "-o", "nowhere", "plain.wav"], cwd=folder, capture_output=True)
    check(done.returncode == 2 and done.stdout == b"" and b"--help" in done.stderr, repr(done))
    check(read(os.path.join(folder, "plain.wav")) == inputs["plain.wav"], "plain.wav changed")

    done = subprocess.run(wine + ["--info", "--json", "日本語.wav"], cwd=folder, capture_output=True)
    check(done.returncode == 0 and done.stdout.decode("utf-8").startswith('{"file":"日本語.wav","ok":true'),
          repr(done))


def console(args, folder):
    """A console in code page 437 shows the Japanese name as it is: the text
    went through WriteConsoleW, not as bytes."""
    for name in NAMES:
        write_wave(os.path.join(folder, name))
    shutil.copy(args.exe, os.path.join(folder, "vandrusk-batch.exe"))
    socket = "vandrusk-batch-wine-%d" % os.getpid()
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEARCH="win32",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
    # The prefix is made by the wrapper the first time.
    subprocess.run([args.wine, "--prefix=" + args.prefix, "cmd", "/c", "exit"], capture_output=True)
    command = ("wine cmd /c 'chcp 437 >nul & vandrusk-batch.exe -r 44100 -i 日本語.wav überspielung.wav'; "
               "echo DONE=$?; sleep 60")
    subprocess.run(["tmux", "-L", socket, "new-session", "-d", "-s", "v", "-x", "100", "-y", "20",
                    "-c", folder, command], env=env, check=True)
    try:
        screen = ""
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and "DONE=" not in screen:
            time.sleep(0.5)
            screen = subprocess.run(["tmux", "-L", socket, "capture-pane", "-p", "-t", "v"],
                                    capture_output=True, text=True).stdout
        lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
        check(lines[:4] == ["changed  日本語.wav  48000 -> 44100 Hz",
                            "changed  überspielung.wav  48000 -> 44100 Hz",
                            "2 changed, 0 unchanged, 0 skipped, 0 failed",
                            "DONE=0"], "console shows: %r" % lines)
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["pipes", "console"])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vandrusk-batch-wine-")
    try:
        {"pipes": pipes, "console": console}[args.case](args, folder)
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
