#!/usr/bin/env python3
"""vandrusk-batch.exe under Wine: names that are not ASCII arrive through
the wide command line and reach the files; results go to a pipe as UTF-8
and to a console as UTF-16 (right in any code page). In cmd.exe, which
hands wildcards to the program as they are: patterns, and names longer
than 260 characters, on pipes and on the console. Ctrl+C with several
copies in flight. New rates given as a speed. A chained Ogg Vorbis file in place and into
a folder, and Ogg Opus refused.

  wine_batch_test.py pipes|console|cmd-pipes|cmd-console|interrupt|speed|ogg --exe vandrusk-batch.exe
                     --wine wine-quiet.sh --prefix DIR
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import ogg_pages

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


def speed(args, folder):
    """--speed in the Windows program: each file its own rate, the same as
    on every other build (cents too: the i686 program's Extended arithmetic
    is the x86-64 one's), a dry run's JSON lines, and the usage errors."""
    wine = [args.wine, "--prefix=" + args.prefix, args.exe]
    rates = {"überspielung.wav": 44100, "日本語.wav": 48000, "plain.wav": 44101}
    for name, rate in rates.items():
        write_wave(os.path.join(folder, name), rate)
    inputs = {name: read(os.path.join(folder, name)) for name in rates}
    os.mkdir(os.path.join(folder, "out"))

    def lines(done):
        return done.stdout.decode("utf-8").replace("\r\n", "\n")

    # 44101 x 1/2 at -1200c is 22050.5: a half goes up.
    for factor, new in (("432/440", [43298, 47127, 43299]), ("-31.77c", [43298, 47127, 43299]),
                        ("-1200c", [22050, 24000, 22051])):
        done = subprocess.run(wine + ["--speed=" + factor, "-o", "out", "--force"] + list(rates), cwd=folder,
                              capture_output=True)
        check(done.returncode == 0, "%s into a folder: %r" % (factor, done))
        expected = "".join("changed  %s  %d -> %d Hz\n" % (name, rate, n)
                           for (name, rate), n in zip(rates.items(), new)) + \
            "3 changed, 0 unchanged, 0 skipped, 0 failed\n"
        check(lines(done) == expected, "%s: %r" % (factor, done.stdout))
        for (name, rate), n in zip(rates.items(), new):
            check(read(os.path.join(folder, "out", name)) == changed(inputs[name], n), factor + ": copy of " + name)
    for name in rates:
        check(read(os.path.join(folder, name)) == inputs[name], "input " + name + " changed")

    done = subprocess.run(wine + ["--speed", "25/24", "--from", "44100", "-i", "-n", "--json"] + list(rates),
                          cwd=folder, capture_output=True)
    check(done.returncode == 0, "dry run: %r" % (done,))
    objects = [json.loads(line) for line in lines(done).splitlines()]
    check([(o["file"], o["outcome"], o["new_rate"]) for o in objects] ==
          [("überspielung.wav", "changed", 45938), ("日本語.wav", "skipped", None),
           ("plain.wav", "skipped", None)], "dry run: %r" % objects)
    for name in rates:
        check(read(os.path.join(folder, name)) == inputs[name], "dry run changed " + name)

    done = subprocess.run(wine + ["--speed", "1/2", "--rate", "8000", "-i", "plain.wav"], cwd=folder,
                          capture_output=True)
    check(done.returncode == 2 and b"--rate and --speed exclude each other" in done.stderr, repr(done))


def aliases(args, folder):
    """take_é.wav and take_É.wav from two folders into one output folder,
    three fillers between them so that two jobs take them: Wine's file
    system, like Windows', takes the two output names for one file. The
    second FILE is refused, with --force or not, and the folder holds the
    first one's copy alone."""
    wine = [args.wine, "--prefix=" + args.prefix, args.exe]
    first, second = os.path.join("one", "take_é.wav"), os.path.join("two", "take_É.wav")
    fillers = [os.path.join("fill", "%d.wav" % n) for n in range(3)]
    for name in [first, second] + fillers:
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
    write_wave(os.path.join(folder, first), sample_bytes=400)
    write_wave(os.path.join(folder, second), sample_bytes=800)
    for name in fillers:
        write_wave(os.path.join(folder, name), sample_bytes=40)
    out = os.path.join(folder, "out")
    for force in ([], ["--force"]):
        shutil.rmtree(out, True)
        os.mkdir(out)
        names = [n.replace("/", "\\") for n in [first] + fillers + [second]]
        done = subprocess.run(wine + ["-r", "44100", "-j", "2", "-o", "out"] + names + force, cwd=folder,
                              capture_output=True)
        err = done.stderr.decode("utf-8").replace("\r\n", "\n")
        check(done.returncode == 1, "%s: exit %d: %r" % (force, done.returncode, done))
        check(err == "vandrusk-batch: two\\take_É.wav: out\\take_É.wav is already the output of another FILE "
              "in this run\n", "%s: %r" % (force, err))
        check(sorted(os.listdir(out)) == ["0.wav", "1.wav", "2.wav", "take_é.wav"],
              "%s: out holds %r" % (force, os.listdir(out)))
        check(read(os.path.join(out, "take_é.wav")) == changed(read(os.path.join(folder, first)), 44100),
              "%s: the copy is not the first FILE's" % force)


def rate_of(path):
    return struct.unpack_from("<I", read(path), 24)[0]


def listed(args, folder):
    """Names a listing gives are opened as listed: tr.wav. (a name Samba,
    WSL and Linux tools make) beside tr.wav, matched by a pattern, and
    CON.wav, walked by -R, are those files, not tr.wav and the console. A
    name the user types keeps the system's rules: tr.wav. typed is tr.wav."""
    wine = [args.wine, "--prefix=" + args.prefix, args.exe]
    src, walk = os.path.join(folder, "src"), os.path.join(folder, "walk", "deep.")
    os.makedirs(src)
    os.makedirs(walk)

    def make():
        write_wave(os.path.join(src, "tr.wav"), rate=8000)
        write_wave(os.path.join(src, "tr.wav."), rate=11025, sample_bytes=800)
        write_wave(os.path.join(walk, "CON.wav"), rate=22050)

    make()
    done = subprocess.run(wine + ["--info", "src\\tr.wav."], cwd=folder, capture_output=True)
    check(done.returncode == 0 and b"8000" in done.stdout and b"11025" not in done.stdout,
          "tr.wav. typed is not tr.wav: %r" % (done,))

    done = subprocess.run(wine + ["-r", "44100", "-i", "src\\tr*", "-R", "walk"], cwd=folder,
                          capture_output=True)
    out = done.stdout.decode("utf-8").replace("\r\n", "\n")
    check(done.returncode == 0, "in place: %r" % (done,))
    # Names the system would take for others (a trailing dot, a device) are
    # shown quoted.
    check(out == "changed  src\\tr.wav  8000 -> 44100 Hz\nchanged  'src\\tr.wav.'  11025 -> 44100 Hz\n"
          "changed  'walk\\deep.\\CON.wav'  22050 -> 44100 Hz\n3 changed, 0 unchanged, 0 skipped, 0 failed\n",
          "in place: %r" % out)
    for name in ("tr.wav", "tr.wav."):
        check(rate_of(os.path.join(src, name)) == 44100, name + " still states its old rate")
    check(rate_of(os.path.join(walk, "CON.wav")) == 44100, "CON.wav still states its old rate")

    make()
    os.mkdir(os.path.join(folder, "out"))
    done = subprocess.run(wine + ["-r", "44100", "-o", "out", "src\\tr*", "-R", "walk"], cwd=folder,
                          capture_output=True)
    check(done.returncode == 0, "into a folder: %r" % (done,))
    made = sorted(os.listdir(os.path.join(folder, "out")))
    check(made == ["deep.", "tr.wav", "tr.wav."], "into a folder: out holds %r" % made)
    for name in ("tr.wav", "tr.wav."):
        check(read(os.path.join(folder, "out", name)) == changed(read(os.path.join(src, name)), 44100),
              "the copy of " + name)
    check(read(os.path.join(folder, "out", "deep.", "CON.wav")) == changed(read(os.path.join(walk, "CON.wav")), 44100),
          "the copy of CON.wav")


def console(args, folder):
    """A console in code page 437 shows the Japanese name as it is: the text
    went through WriteConsoleW, not as bytes."""
    for name in NAMES:
        write_wave(os.path.join(folder, name))
    shutil.copy(args.exe, os.path.join(folder, "vandrusk-batch.exe"))
    screen = run_in_console(args, folder, "wine cmd /c 'chcp 437 >nul & vandrusk-batch.exe -r 44100 -i "
                            "日本語.wav überspielung.wav'")
    lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
    check(lines[:4] == ["changed  日本語.wav  48000 -> 44100 Hz",
                        "changed  überspielung.wav  48000 -> 44100 Hz",
                        "2 changed, 0 unchanged, 0 skipped, 0 failed",
                        "DONE=0"], "console shows: %r" % lines)


# One folder name of 120 characters: three of them nest a file past 360.
LONG = "l" * 120
LONG_FOLDER = "\\".join([LONG] * 3)


def cmd_folder(folder):
    """The files the cmd.exe cases run over, all declaring 48000 Hz: three
    WAVE files whose names differ in case, a text file, a folder whose name
    ends in .wav, a sub-folder, and a file in three nested long folders."""
    for name in ["b.wav", "A.wav", "c.WAV", "notes.txt", os.path.join("rec", "x.wav"),
                 os.path.join(*([LONG] * 3), "long.wav")]:
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        write_wave(os.path.join(folder, name))
    os.mkdir(os.path.join(folder, "sub.wav"))
    os.mkdir(os.path.join(folder, "out"))
    os.mkdir(os.path.join(folder, LONG, LONG, "out"))


def would(name, rate=48000):
    return ("out", "would change  %s  %d -> 44100 Hz" % (name, rate))


def summary(changed, failed):
    return ("out", "%d changed, 0 unchanged, 0 skipped, %d failed" % (changed, failed))


def error(name, reason=None):
    """An error line; without a reason only its "NAME: " start is checked."""
    return ("err", "vandrusk-batch: %s: %s" % (name, reason) if reason else
            "vandrusk-batch: %s: " % name, reason is None)


def cmd_cases(folder):
    """Each case: the arguments as typed in cmd.exe, its exit status, and
    the lines it writes in the order it writes them: ("out"|"err", text[,
    only the start is checked]). `folder` is the cases' folder as Linux
    names it, which on Wine's drive Z: (the current one) is a rooted name
    with forward slashes."""
    return [
    # Files only, in name order whatever their case; sub.wav is a folder.
    ("-r 44100 -i -n *.wav", 0, [would("A.wav"), would("b.wav"), would("c.WAV"), summary(3, 0)]),
    ("-r 44100 -i -n ?.wav", 0, [would("A.wav"), would("b.wav"), would("c.WAV"), summary(3, 0)]),
    # A pattern without a match fails for itself; the literal name goes on.
    ("-r 44100 -i -n *.xyz b.wav", 1, [error("*.xyz", "no file matches"), would("b.wav"), summary(1, 1)]),
    # A pattern that matches only a folder matches no file.
    ("-r 44100 -i -n sub* rec\\*", 1, [error("sub*", "no file matches"), would("rec\\x.wav"),
                                    summary(1, 1)]),
    ("-r 44100 -i -n rec/?.wav", 0, [would("rec/x.wav"), summary(1, 0)]),
    # Wildcards in a folder's component are part of the name.
    ("-r 44100 -i -n re?\\x.wav", 1, [error("re?\\x.wav"), summary(0, 1)]),
    # Long names: relative, with "..", with '/', as a pattern; messages
    # name the file as typed.
    ("-r 32000 -i %s\\long.wav" % LONG_FOLDER, 0,
     [("out", "changed  %s\\long.wav  48000 -> 32000 Hz" % LONG_FOLDER), summary(1, 0)]),
    ("-r 44100 -i -n %s/%s/../%s/%s/*.wav" % (LONG, LONG, LONG, LONG), 0,
     [would("%s/%s/../%s/%s/long.wav" % (LONG, LONG, LONG, LONG), 32000), summary(1, 0)]),
    ("-r 22050 -q -o %s\\%s\\out %s\\long.wav" % (LONG, LONG, LONG_FOLDER), 0, [summary(1, 0)]),
    ("--info %s\\missing.wav" % LONG_FOLDER, 1, [error(LONG_FOLDER + "\\missing.wav")]),
    # A rooted name with forward slashes is a FILE, not an option.
    ("-r 44100 -i -n %s/b.wav %s/rec/*.wav" % (folder, folder), 0,
     [would(folder + "/b.wav"), would(folder + "/rec/x.wav"), summary(2, 0)]),
    ("-r 44100 -i -n %s/%s/%s/%s/long.wav" % (folder, LONG, LONG, LONG), 0,
     [would("%s/%s/%s/%s/long.wav" % (folder, LONG, LONG, LONG), 32000), summary(1, 0)]),
]


def cmd_script(folder):
    """A batch file of the cases, each followed by its exit status; it
    ends with status 0 when it ran to its end."""
    lines = ["@echo off"]
    for arguments, _, _ in cmd_cases(folder):
        lines += ["vandrusk-batch.exe " + arguments, "echo RC=%ERRORLEVEL%"]
    lines.append("exit /b 0")
    with open(os.path.join(folder, "cases.bat"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def expected_lines(folder, streams):
    """The cases' lines on `streams` in order, each with its start-only flag."""
    lines = []
    for _, status, written in cmd_cases(folder):
        lines += [(line[1], len(line) > 2 and line[2]) for line in written if line[0] in streams]
        if "out" in streams:
            lines.append(("RC=%d" % status, False))
    return lines


def check_lines(seen, expected, what):
    check(len(seen) == len(expected), "%s: %d lines, not %d: %r" % (what, len(seen), len(expected), seen))
    for line, (text, start_only) in zip(seen, expected):
        check(line.startswith(text) if start_only else line == text,
              "%s: %r where %r was due" % (what, line, text))


def check_cmd_files(folder):
    data = read(os.path.join(folder, "A.wav"))
    check(data == read(os.path.join(folder, "b.wav")), "a dry run changed a file")
    long_input = read(os.path.join(folder, LONG, LONG, LONG, "long.wav"))
    check(long_input == changed(data, 32000), "the long name was not changed in place")
    check(read(os.path.join(folder, LONG, LONG, "out", "long.wav")) == changed(data, 22050),
          "no copy in the long folder")
    check(sorted(os.listdir(os.path.join(folder, LONG, LONG, "out"))) == ["long.wav"],
          "the long folder holds a temporary file")


def cmd_pipes(args, folder):
    cmd_folder(folder)
    cmd_script(folder)
    shutil.copy(args.exe, os.path.join(folder, "vandrusk-batch.exe"))
    done = subprocess.run([args.wine, "--prefix=" + args.prefix, "cmd", "/c", "cases.bat"],
                          cwd=folder, capture_output=True)
    check_lines(done.stdout.decode("utf-8").replace("\r\n", "\n").splitlines(),
                expected_lines(folder, {"out"}), "stdout")
    check_lines(done.stderr.decode("utf-8").replace("\r\n", "\n").splitlines(),
                expected_lines(folder, {"err"}), "stderr")
    check_cmd_files(folder)


def cmd_console(args, folder):
    """The same cases in a console: the lines of both streams in the order
    they were written, on a screen wide enough for the longest."""
    cmd_folder(folder)
    cmd_script(folder)
    shutil.copy(args.exe, os.path.join(folder, "vandrusk-batch.exe"))
    screen = run_in_console(args, folder, "wine cmd /c cases.bat", rows=60, columns=640)
    lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
    check_lines(lines[:-1], expected_lines(folder, {"out", "err"}), "console")
    check(lines[-1] == "DONE=0", "console ends with %r" % lines[-1])
    check_cmd_files(folder)


def run_in_console(args, folder, command, rows=20, columns=100):
    """Runs `command` in a tmux console in `folder`; the screen's text once
    it has printed DONE=status."""
    socket = "vandrusk-batch-wine-%d" % os.getpid()
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEARCH="win32",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
    # The prefix is made by the wrapper the first time.
    subprocess.run([args.wine, "--prefix=" + args.prefix, "cmd", "/c", "exit"], capture_output=True)
    subprocess.run(["tmux", "-L", socket, "new-session", "-d", "-s", "v", "-x", str(columns), "-y", str(rows),
                    "-c", folder, command + "; echo DONE=$?; sleep 60"], env=env, check=True)
    try:
        screen = ""
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and "DONE=" not in screen:
            time.sleep(0.5)
            screen = subprocess.run(["tmux", "-L", socket, "capture-pane", "-p", "-t", "v",
                                     "-S", "-", "-E", "-"],
                                    capture_output=True, text=True).stdout
        return screen
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)


# Names of one 32 MiB file that the interrupted run copies.
INTERRUPT_FILES = 48


def interrupt(args, folder):
    """Ctrl+C in a console while six copies are in flight: the console's
    handler removes every temporary file, and each final name holds its
    complete result."""
    os.mkdir(os.path.join(folder, "in"))
    out = os.path.join(folder, "out")
    os.mkdir(out)
    source = os.path.join(folder, "in", "0.wav")
    with open(source, "wb") as f:
        size = 32 << 20
        f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16) + b"data" + struct.pack("<I", size))
        f.write(os.urandom(size))
    for i in range(1, INTERRUPT_FILES):
        os.link(source, os.path.join(folder, "in", "%d.wav" % i))
    expected = changed(read(source), 44100)
    shutil.copy(args.exe, os.path.join(folder, "vandrusk-batch.exe"))

    def temps():
        return [name for name in os.listdir(out) if ".vandrusk-" in name]

    socket = "vandrusk-batch-wine-%d" % os.getpid()
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEARCH="win32",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
    subprocess.run([args.wine, "--prefix=" + args.prefix, "cmd", "/c", "exit"], capture_output=True)
    subprocess.run(["tmux", "-L", socket, "new-session", "-d", "-s", "v", "-x", "100", "-y", "20", "-c", folder,
                    "wine vandrusk-batch.exe -q -j 6 -r 44100 -R -o out in; echo DONE=$?; sleep 60"],
                   env=env, check=True)
    try:
        # Some copies done and at least two in flight: then Ctrl+C.
        deadline = time.monotonic() + 90
        in_flight = 0
        while time.monotonic() < deadline:
            names = os.listdir(out)
            in_flight = sum(".vandrusk-" in name for name in names)
            if in_flight >= 2 and len(names) > in_flight:
                break
            time.sleep(0.005)
        check(in_flight >= 2, "no two copies were in flight")
        subprocess.run(["tmux", "-L", socket, "send-keys", "-t", "v", "C-c"], check=True)
        screen = ""
        while time.monotonic() < deadline and "DONE=" not in screen:
            time.sleep(0.2)
            screen = subprocess.run(["tmux", "-L", socket, "capture-pane", "-p", "-t", "v"],
                                    capture_output=True, text=True).stdout
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
    check("DONE=130" in screen, "the run did not end by its interrupt: %r" % screen)
    check(temps() == [], "temporary files stayed: %r" % temps())
    finals = os.listdir(out)
    check(len(finals) < INTERRUPT_FILES, "the interrupt came after the last copy")
    for name in finals:
        check(read(os.path.join(out, name)) == expected, name + " holds something else than its complete result")
    print("%d copies in flight, %d finished before Ctrl+C" % (in_flight, len(finals)))


def ogg_link(serial, rate, frames):
    """An Ogg Vorbis link of three pages: the identification header (2
    channels, block sizes 256 and 2048), the other headers, one audio page."""
    ident = b"\x01vorbis" + struct.pack("<IBIiii", 0, 2, rate, 0, 128000, 0) + b"\xb8\x01"
    return (ogg_pages.page(2, 0, serial, 0, [ident]) + ogg_pages.page(0, 0, serial, 1, [b"\x03vorbis", b"\x05vorbis"])
            + ogg_pages.page(4, frames, serial, 2, [bytes(range(200))]))


def ogg(args, folder):
    wine = [args.wine, "--prefix=" + args.prefix, args.exe]
    chained = ogg_link(1, 44100, 4410) + ogg_link(2, 22050, 2205)
    opus = ogg_pages.page(2, 0, 3, 0, [b"OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0"])
    with open(os.path.join(folder, "chained.ogg"), "wb") as f:
        f.write(chained)
    with open(os.path.join(folder, "voice.opus"), "wb") as f:
        f.write(opus)
    os.mkdir(os.path.join(folder, "out"))
    expected = ogg_pages.with_rate(chained, 48000)
    for mode in (["-o", "out"], ["--in-place"]):
        done = subprocess.run(wine + ["-r", "48000"] + mode + ["chained.ogg", "voice.opus"], cwd=folder,
                              capture_output=True)
        check(done.returncode == 1, "%s: %r" % (mode, done))
        lines = done.stdout.decode("utf-8").replace("\r\n", "\n")
        check(lines == "changed  chained.ogg  44100 -> 48000 Hz (also Vorbis header)\n"
              "1 changed, 0 unchanged, 0 skipped, 1 failed\n", "%s: output %r" % (mode, lines))
        reason = done.stderr.decode("utf-8").replace("\r\n", "\n")
        check(reason == "vandrusk-batch: voice.opus: Ogg Opus: Opus plays at 48000 Hz whatever its header says\n",
              "%s: %r" % (mode, reason))
        result = os.path.join(folder, "out" if mode[0] == "-o" else "", "chained.ogg")
        check(read(result) == expected, "%s: not the bytes of the new rate" % mode)
        check(read(os.path.join(folder, "voice.opus")) == opus, "the Opus file changed")
    check(os.listdir(os.path.join(folder, "out")) == ["chained.ogg"], "the Opus file was copied")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["pipes", "console", "cmd-pipes", "cmd-console", "interrupt",
                                         "aliases", "listed", "speed", "ogg"])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vandrusk-batch-wine-")
    try:
        {"pipes": pipes, "console": console, "cmd-pipes": cmd_pipes,
         "cmd-console": cmd_console, "interrupt": interrupt, "aliases": aliases,
         "listed": listed, "speed": speed, "ogg": ogg}[args.case](args, folder)
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
