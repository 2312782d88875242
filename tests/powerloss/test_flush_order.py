#!/usr/bin/env python3
"""The order of the system calls of copies into a folder, under strace: for
every copy, a flush that covers its temporary file (an fsync of it, or a
syncfs of its file system) ends after the last write to it and before its
rename begins; a flush of its folder ends after the rename and before the
line that names the FILE is written. Runs of a few dozen files (several per
group), -j 1 and the default jobs, in a folder of the test's temporary
folder (on most machines a file system whose syncfs covers every file,
ext4 or tmpfs) and on powerloss_fs (FUSE: each file flushed alone).

A run of more files than a group takes is committed in several groups,
none of more renames than the group's bound (so that a run over a million
files holds a group's temporaries, not the run's).

And a run stopped by a signal while its group's copies wait for their
renames (held there by strace): every temporary file goes, and each final
name holds its complete copy.

  test_flush_order.py --batch vandrusk-batch [--fs powerloss_fs]

Exit status 77 (a skip) without strace, saying why.
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
FILES = 40
TEMP_NAME = re.compile(r"/\.[^/]+\.vandrusk-[A-Za-z0-9]{6}$")
TRACED = "openat,write,pwrite64,copy_file_range,ioctl,fsync,fdatasync,syncfs,rename,renameat,renameat2"
LINE = re.compile(r"^(\d+)\s+(?:(\w+)\((.*)|<\.\.\. (\w+) resumed>(.*))$")


class Call:
    def __init__(self, name, arguments, start):
        self.name = name
        self.arguments = arguments
        self.start = start  # the trace's line where it began
        self.end = None  # and where it returned
        self.failed = False


def parse(trace):
    """The calls of a trace written by strace -f -y, in the order they began,
    each with the lines of its start and its end."""
    calls, pending = [], {}
    with open(trace) as f:
        for at, line in enumerate(f):
            found = LINE.match(line.rstrip("\n"))
            if not found:
                continue
            pid, name, rest, resumed, tail = found.groups()
            if name:
                call = Call(name, rest, at)
                calls.append(call)
                if rest.endswith("<unfinished ...>"):
                    call.arguments = rest[:-len("<unfinished ...>")]
                    pending[pid] = call
                    continue
                tail = rest
            else:
                call = pending.pop(pid, None)
                if call is None or call.name != resumed:
                    continue
                call.arguments += tail
            call.end = at
            call.failed = re.search(r"\) = -1 ", tail) is not None
    return [c for c in calls if c.end is not None and not c.failed]


def paths(arguments):
    """The file names strace -y shows after each descriptor."""
    return re.findall(r"\d+<([^>]*)>", arguments)


def strings(arguments):
    return [bytes(s, "ascii").decode("unicode_escape") for s in re.findall(r'"((?:[^"\\]|\\.)*)"', arguments)]


def order_faults(calls, out, names):
    """What breaks the order in one traced run: a list of lines."""
    last_write = {}  # temporary -> the line where its last write ended
    flushes = []  # (end, what it covers: a temporary's name, or the file system's folder)
    folder_flushes = []  # (end, folder)
    renames = {}  # final name -> (start, end, temporary)
    lines = []  # (start, text)
    for call in calls:
        named = paths(call.arguments)
        if call.name in ("write", "pwrite64", "ioctl", "copy_file_range"):
            target = named[1] if call.name == "copy_file_range" and len(named) > 1 else \
                (named[0] if named else "")
            if TEMP_NAME.search(target):
                last_write[target] = call.end
            if call.name == "write" and call.arguments.startswith("1<"):
                lines.append((call.start, "".join(strings(call.arguments)[:1])))
        elif call.name in ("fsync", "fdatasync") and named:
            if TEMP_NAME.search(named[0]):
                flushes.append((call.end, named[0]))
            else:
                folder_flushes.append((call.end, named[0]))
        elif call.name == "syncfs" and named:
            flushes.append((call.end, "syncfs"))
        elif call.name.startswith("rename"):
            given = strings(call.arguments)
            if len(given) >= 2 and TEMP_NAME.search(given[0]):
                renames[given[1]] = (call.start, call.end, given[0])
    faults = []
    for name in names:
        final = os.path.join(out, name)
        if final not in renames:
            faults.append("%s: no rename to it was traced" % final)
            continue
        start, end, temp = renames[final]
        written = last_write.get(temp)
        if written is None:
            faults.append("%s: no write to %s was traced" % (final, temp))
            continue
        if not any(written < flushed < start and covers in (temp, "syncfs")
                   for flushed, covers in flushes):
            faults.append("%s: renamed (trace line %d) with no flush of %s since its last write "
                          "(line %d)" % (final, start, temp, written))
        said = [at for at, text in lines for line in text.splitlines()
                if line.startswith("changed  ") and line.split("  ")[1].endswith("/" + name)]
        if not said:
            faults.append("%s: no line says it changed" % final)
            continue
        if not any(end < flushed < said[0] and folder == out for flushed, folder in folder_flushes):
            faults.append("%s: its line (trace line %d) comes before a flush of %s after its "
                          "rename (line %d)" % (final, said[0], out, end))
    return faults


def make_inputs(folder):
    """FILES small WAVE files of sox, 48000 Hz, of different lengths."""
    os.makedirs(folder)
    names = []
    for i in range(FILES):
        name = "take%02d.wav" % i
        subprocess.run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "2", os.path.join(folder, name),
                        "synth", "%.3f" % (0.001 * (i + 1)), "sine", "440", "gain", "-3"], check=True)
        names.append(name)
    return names


def untraced_leaks():
    """LeakSanitizer (in the sanitizer build) cannot run under ptrace."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def traced_run(batch, out, inputs, names, jobs, scratch):
    """One run into the new folder `out` under strace; the faults of its
    order."""
    os.mkdir(out)
    trace = os.path.join(scratch, "trace.txt")
    stdout = os.path.join(scratch, "stdout.txt")
    with open(stdout, "wb") as lines:
        done = subprocess.run(["strace", "-f", "-y", "-s", "4096", "-o", trace, "-e", "trace=" + TRACED,
                               batch, "-r", "44100", "-o", out] + jobs +
                              [os.path.join(inputs, n) for n in names],
                              stdout=lines, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              env=untraced_leaks(), timeout=300)
    if done.returncode != 0:
        return ["the run failed (%d): %r" % (done.returncode, done.stderr)]
    with open(stdout) as f:
        said = f.read()
    if said.count("changed  ") != len(names):
        return ["the run did not say every file changed: %r" % said]
    return order_faults(parse(trace), out, names)


# The most copies of one group (CopyGroup::kGroupFiles).
GROUP_FILES = 1024


def group_faults(batch, inputs, out, scratch):
    """A run of 2.5 groups' worth of files (names of one sox file), -j 1:
    the faults of its groups, as the renames between two flushes of the
    folder."""
    source = os.path.join(inputs, "take00.wav")
    many = os.path.join(scratch, "many")
    os.mkdir(many)
    count = GROUP_FILES * 5 // 2
    for i in range(count):
        os.link(source, os.path.join(many, "m%05d.wav" % i))
    os.mkdir(out)
    trace = os.path.join(scratch, "groups.txt")
    done = subprocess.run(["strace", "-f", "-y", "-o", trace, "-e", "trace=fsync,rename,renameat,renameat2",
                           batch, "-q", "-j", "1", "-r", "44100", "-R", "-o", out, many],
                          capture_output=True, stdin=subprocess.DEVNULL, env=untraced_leaks(), timeout=300)
    shutil.rmtree(many)
    if done.returncode != 0:
        return ["the run failed (%d): %r" % (done.returncode, done.stderr[-300:])]
    groups, renamed = [], 0
    for call in parse(trace):
        if call.name.startswith("rename"):
            renamed += 1
        elif call.name == "fsync" and paths(call.arguments)[:1] == [out]:
            groups.append(renamed)
            renamed = 0
    faults = []
    if sum(groups) + renamed != count or renamed != 0:
        faults.append("%d renames, %d of them after the last flush of the folder" %
                      (sum(groups) + renamed, renamed))
    if len(groups) < 3 or max(groups) > GROUP_FILES:
        faults.append("the renames between flushes of the folder: %r" % groups)
    return faults


def threads_held(pid):
    """Whether a thread of `pid` is stopped by its tracer (strace holding a
    call)."""
    # A process that has just ended (strace's own short-lived child among
    # them) is gone from /proc, or still there with its tasks unreadable
    # (ESRCH): either way it holds nothing.
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except (FileNotFoundError, ProcessLookupError):
        return False
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "t":
                    return True
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    return False


def stopped_group_faults(batch, inputs, names, jobs, out):
    """A run whose renames are each held 2 s by strace, sent SIGTERM while
    it is held at one with temporaries standing: the faults it leaves."""
    os.mkdir(out)
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
                               "-e", "inject=rename,renameat,renameat2:delay_enter=2000000:when=1",
                               batch, "-q", "-r", "44100", "-o", out] + jobs +
                              [os.path.join(inputs, n) for n in names],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=untraced_leaks())
    waiting = []
    deadline = time.monotonic() + 60
    while tracer.poll() is None and time.monotonic() < deadline:
        # strace's children: the program, once started (and before it, for
        # a moment, a child of strace's own that tries out ptrace).
        try:
            with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
                children = [int(pid) for pid in f.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            children = []
        held = [pid for pid in children if threads_held(pid)]
        if held:
            # strace stops the program for a moment at every call it traces
            # too: a stop that lasts over two looks with the same
            # temporaries standing is the hold at a rename.
            waiting = [n for n in os.listdir(out) if TEMP_NAME.search("/" + n)]
            time.sleep(0.02)
            if waiting and threads_held(held[0]) and \
                    waiting == [n for n in os.listdir(out) if TEMP_NAME.search("/" + n)]:
                os.kill(held[0], signal.SIGTERM)
                break
            waiting = []
        time.sleep(0.001)
    tracer.wait(timeout=60)
    if not waiting:
        return ["the run was never seen held at a rename with temporaries standing"]
    faults = []
    for name in sorted(os.listdir(out)):
        if TEMP_NAME.search("/" + name):
            faults.append("%s stayed after the signal (%d temporaries stood then)" % (name, len(waiting)))
            continue
        with open(os.path.join(inputs, name), "rb") as f:
            data = f.read()
        with open(os.path.join(out, name), "rb") as f:
            if f.read() != data[:24] + struct.pack("<II", 44100, 44100 * 4) + data[32:]:
                faults.append("%s does not hold its complete copy" % name)
    return faults


class Mount:
    """powerloss_fs over an empty image at `mount`, never losing power."""

    def __init__(self, fs, image, mount, results):
        self.mount = mount
        self.process = subprocess.Popen([fs, image, mount, "0", results, "-o",
                                         "auto_unmount,fsname=powerloss"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.up = self.process.stdout.readline() == b"mounted\n"
        if not self.up:
            self.why = self.process.communicate(timeout=60)[1].decode(errors="replace").strip()

    def unmount(self):
        if self.up and subprocess.run(["fusermount3", "-u", self.mount]).returncode != 0:
            subprocess.run(["umount", "-l", self.mount])
        self.process.communicate(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--fs", default=None)
    args = parser.parse_args()
    for tool in ("strace", "sox"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return SKIP
    folder = tempfile.mkdtemp(prefix="vandrusk-flush-order-")
    failures = []
    try:
        inputs = os.path.join(folder, "in")
        names = make_inputs(inputs)
        places = [("the test's folder", os.path.join(folder, "plain"), None)]
        if args.fs and os.path.exists("/dev/fuse") and shutil.which("fusermount3"):
            places.append(("powerloss_fs", os.path.join(folder, "mnt"), args.fs))
        for label, where, fs in places:
            os.mkdir(where)
            mount = None
            if fs:
                os.mkdir(os.path.join(folder, "image"))
                mount = Mount(fs, os.path.join(folder, "image"), where, os.path.join(folder, "results"))
                if not mount.up:
                    print("%s: not mounted here (%s), not run" % (label, mount.why))
                    continue
            try:
                for jobs in (["-j", "1"], []):
                    what = "%s, %s" % (label, "-j 1" if jobs else "the default jobs")
                    out = os.path.join(where, "out-j1" if jobs else "out")
                    faults = traced_run(args.batch, out, inputs, names, jobs, folder)
                    print("%-40s %s" % (what, "in order" if not faults else "%d faults" % len(faults)),
                          flush=True)
                    failures += ["%s: %s" % (what, fault) for fault in faults]
            finally:
                if mount:
                    mount.unmount()
        faults = group_faults(args.batch, inputs, os.path.join(folder, "groups"), folder)
        print("%-40s %s" % ("%d files in groups" % (GROUP_FILES * 5 // 2),
                            "bounded" if not faults else "%d faults" % len(faults)), flush=True)
        failures += ["groups: %s" % fault for fault in faults]
        for jobs in (["-j", "1"], []):
            what = "a signal while a group waits, %s" % ("-j 1" if jobs else "the default jobs")
            faults = stopped_group_faults(args.batch, inputs, names, jobs,
                                          os.path.join(folder, "stopped" + ("-j1" if jobs else "")))
            print("%-40s %s" % (what, "no temporary stayed" if not faults else "%d faults" % len(faults)),
                  flush=True)
            failures += ["%s: %s" % (what, fault) for fault in faults]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("FAILED:\n" + "\n".join(failures[:20]), file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
