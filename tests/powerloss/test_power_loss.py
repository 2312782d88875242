#!/usr/bin/env python3
"""vandrusk-batch on a file system that loses power (powerloss_fs), cut at
every change of its runs: in place and into a folder, on each file of the
cut corpus (tests/cuts) with -j 1, and on all of them in one run with the
default jobs. After each cut the durable state is written out twice (as it
is, and with the newest unflushed change kept, as a disk cache that wrote
that one back early), and in both:

  - every final name of a copy holds the uncut run's bytes or does not
    exist (a temporary file may stay: nothing removes it after a power
    loss), and no input of a copy changed;
  - every file changed in place is unchanged, changed as the uncut run
    leaves it, or recoverable: the same command with --from OLD leaves the
    uncut run's bytes;
  - no header states the new rate over another statement that still states
    the old one.

And a grouped run into a folder (the corpus under a few hundred names, so
that a group's copies are flushed, then renamed, then their folder flushed),
cut before every flush and every rename, and right after each flush of the
folder: the same holds after each cut, and rerunning the command with
--force on what the disk holds completes the folder.

  test_power_loss.py --fs powerloss_fs --batch vandrusk-batch

Exit status 77 (a skip) where FUSE cannot mount, saying why.
"""

import argparse
import concurrent.futures
import dataclasses
import errno
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cuts"))
import cut_fixtures  # noqa: E402  (the corpus, its uncut results, statements())
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flac"))
import flac_fixtures  # noqa: E402  (FLAC files for the cut runs, their statements())

SKIP = 77
# The files of the grouped run.
GROUPED = 120
# Cut runs at the same time, each on a mount of its own.
CUTS_AT_ONCE = 6
TEMP_NAME = re.compile(r"^\..+\.vandrusk-[A-Za-z0-9]{6}$")
FROM, TO = cut_fixtures.FROM_RATE, cut_fixtures.TO_RATE


class Skip(Exception):
    pass


def refusal():
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    if shutil.which("fusermount3") is None:
        return "fusermount3 is not installed (Debian: fuse3)"
    return None


read, write = cut_fixtures.read, cut_fixtures.write


class PowerLossFs:
    """powerloss_fs over the folder `image`, mounted at `mount`, losing power
    at change `cut` (0: never); the results in `results` once it ends."""

    def __init__(self, fs, image, mount, cut, results):
        self.mount = mount
        self.results = results
        self.process = subprocess.Popen([fs, image, mount, str(cut), results, "-o",
                                         "auto_unmount,fsname=powerloss"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # It says "mounted" once the mount is in place, or ends without.
        if self.process.stdout.readline() != b"mounted\n":
            _, errors = self.process.communicate(timeout=60)
            if self.process.returncode == SKIP:
                raise Skip("FUSE cannot mount here: " + errors.decode(errors="replace").strip())
            raise AssertionError("powerloss_fs did not mount: %r" % errors)

    def unmount(self):
        """Unmounts and waits for the results; always leaves no mount."""
        done = subprocess.run(["fusermount3", "-u", self.mount], capture_output=True)
        if done.returncode != 0:
            subprocess.run(["umount", "-l", self.mount], capture_output=True)
        _, errors = self.process.communicate(timeout=60)
        if self.process.returncode != 0:
            raise AssertionError("powerloss_fs failed (%d): %r" % (self.process.returncode, errors))

    def changes(self):
        with open(os.path.join(self.results, "changes")) as f:
            return f.read()


def partly_changed(data, fixture):
    """Which of the bytes an uncut run changes `data` holds changed."""
    if len(data) != len(fixture.original):
        return "%d bytes, not %d" % (len(data), len(fixture.original))
    changing = [at for at in range(len(data)) if fixture.original[at] != fixture.expected[at]]
    done = [at for at in changing if data[at] == fixture.expected[at]]
    spans = []
    for at in done:
        # Shifted text equals the old here and there: small gaps join.
        if spans and at - spans[-1][1] <= 64:
            spans[-1][1] = at
        else:
            spans.append([at, at])
    return "it holds %d of the %d bytes an uncut run changes (%d to %d) changed: %s" % (
        len(done), len(changing), changing[0], changing[-1],
        ", ".join("%d to %d" % tuple(span) for span in spans[:4]) or "none")


def counted(changes):
    return int(changes.splitlines()[-1].split()[1])


def pwrite(path, data, offset=0, sync=False, flags=os.O_WRONLY):
    fd = os.open(path, flags, 0o644)
    try:
        os.pwrite(fd, data, offset)
        if sync:
            os.fsync(fd)
    finally:
        os.close(fd)


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_fails(path, data):
    """A write after the power loss: it must fail with EIO."""
    try:
        pwrite(path, data)
    except OSError as failure:
        if failure.errno == errno.EIO:
            return
        raise
    raise AssertionError("a write after the power loss went through")


# The file system's own model, case by case: the image (name: bytes), what
# is done on the mount, the cut, and what each written-out state must hold
# (name: bytes, or None where the name must not exist).
MODEL_CASES = [
    ("a write no flush reached", {"a": b"old"}, lambda m: pwrite(m + "/a", b"new"), 0,
     {"durable": {"a": b"old"}, "last-kept": {"a": b"new"}, "clean": {"a": b"new"}}),
    ("a write fsync made durable", {"a": b"old"}, lambda m: pwrite(m + "/a", b"new", sync=True), 0,
     {"durable": {"a": b"new"}}),
    ("two unflushed writes, the newer kept alone", {"a": b"old"},
     lambda m: (pwrite(m + "/a", b"A"), pwrite(m + "/a", b"B", 2)), 0,
     {"durable": {"a": b"old"}, "last-kept": {"a": b"olB"}, "clean": {"a": b"AlB"}}),
    ("a new file flushed, its folder not", {},
     lambda m: pwrite(m + "/b", b"data", sync=True, flags=os.O_WRONLY | os.O_CREAT), 0,
     {"durable": {"b": None}, "clean": {"b": b"data"}}),
    ("a new file and its folder flushed", {},
     lambda m: (pwrite(m + "/b", b"data", sync=True, flags=os.O_WRONLY | os.O_CREAT), sync_folder(m)), 0,
     {"durable": {"b": b"data"}}),
    ("a rename, its folder flushed before the file", {"t": b"x"},
     lambda m: (pwrite(m + "/t", b"y"), os.rename(m + "/t", m + "/u"), sync_folder(m)), 0,
     {"durable": {"t": None, "u": b"x"}}),
    ("a rename, only the folder it left flushed", {"d1/t": b"x", "d2/k": b""},
     lambda m: (os.rename(m + "/d1/t", m + "/d2/t"), sync_folder(m + "/d1")), 0,
     {"durable": {"d1/t": b"x", "d2/t": None}, "clean": {"d1/t": None, "d2/t": b"x"}}),
    ("power lost at the third change, after a write and its fsync", {"a": b"old"},
     lambda m: (pwrite(m + "/a", b"new", sync=True), write_fails(m + "/a", b"NEW")), 3,
     {"durable": {"a": b"new"}, "clean": {"a": b"new"}}),
]


class Run:
    """One way of running the program: its arguments over the mount, and
    the fixtures it works on."""

    def __init__(self, label, in_place, jobs, fixtures, grouped=False):
        self.label = label
        self.in_place = in_place
        self.jobs = jobs
        self.fixtures = fixtures
        # Cut only at the flushes and renames, and rerun with --force.
        self.grouped = grouped

    def arguments(self, mount):
        where = ["--in-place"] if self.in_place else ["--output-dir", os.path.join(mount, "out")]
        return (["--rate", str(TO), "--from", str(FROM)] + where + self.jobs +
                [os.path.join(mount, "in", f.name) for f in self.fixtures])


class PowerLossTest:
    def __init__(self, fs, batch, folder):
        self.fs = fs
        self.batch = batch
        self.folder = folder
        self.image = os.path.join(folder, "image")
        self.mount = os.path.join(folder, "mnt")
        os.mkdir(self.mount)
        self.memory = folder
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            self.memory = tempfile.mkdtemp(prefix="vandrusk-powerloss-", dir="/dev/shm")
        self.failures = []

    def make_image(self, fixtures):
        shutil.rmtree(self.image, ignore_errors=True)
        os.makedirs(os.path.join(self.image, "in"))
        os.mkdir(os.path.join(self.image, "out"))
        for fixture in fixtures:
            write(os.path.join(self.image, "in", fixture.name), fixture.original)

    def check_model(self):
        """The written-out states of MODEL_CASES."""
        for name, image, act, cut, expected in MODEL_CASES:
            shutil.rmtree(self.image, ignore_errors=True)
            os.mkdir(self.image)
            for path, data in image.items():
                os.makedirs(os.path.dirname(os.path.join(self.image, path)), exist_ok=True)
                write(os.path.join(self.image, path), data)
            results = os.path.join(self.folder, "results")
            shutil.rmtree(results, ignore_errors=True)
            fs = PowerLossFs(self.fs, self.image, self.mount, cut, results)
            try:
                act(self.mount)
            finally:
                fs.unmount()
            for variant, files in expected.items():
                for path, data in files.items():
                    where = os.path.join(results, variant, path)
                    held = read(where) if os.path.exists(where) else None
                    if held != data:
                        raise AssertionError("the model, %s: %s/%s holds %r, not %r"
                                             % (name, variant, path, held, data))

    def slot_folder(self, slot, name):
        """A folder of cut run `slot` of those at the same time."""
        return os.path.join(self.folder, name if slot == 0 else "%s-%d" % (name, slot))

    def cut_run(self, run, cut, slot=0):
        """The program run on a mount of its own (`slot`: one of CUTS_AT_ONCE)
        with power lost at change `cut`; the folder of its results and the
        log of changes."""
        results = self.slot_folder(slot, "results")
        mount = self.slot_folder(slot, "mnt")
        os.makedirs(mount, exist_ok=True)
        shutil.rmtree(results, ignore_errors=True)
        fs = PowerLossFs(self.fs, self.image, mount, cut, results)
        try:
            done = subprocess.run([self.batch] + run.arguments(mount), capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=120)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s, cut at change %d: the program did not end" % (run.label, cut))
        finally:
            fs.unmount()
        return results, fs.changes(), done

    def rerun_recovers(self, data, fixture, slot):
        """Whether the documented rerun (the same command with --from OLD)
        turns `data` into the uncut run's bytes, on the disk."""
        rerun = self.slot_folder(slot, "rerun")
        shutil.rmtree(rerun, ignore_errors=True)
        os.mkdir(rerun)
        path = os.path.join(rerun, fixture.name)
        write(path, data)
        subprocess.run([self.batch, "--rate", str(TO), "--from", str(FROM), "--in-place", path],
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        return read(path) == fixture.expected

    def check_state(self, run, state, what, slot):
        """The faults in one state written out after a cut: a list of lines."""
        faults = []
        for fixture in run.fixtures:
            path = os.path.join(state, "in", fixture.name)
            data = read(path) if os.path.exists(path) else None
            if data is None:
                faults.append("%s: the input is gone" % fixture.name)
                continue
            if not run.in_place:
                if data != fixture.original:
                    faults.append("%s: the input of a copy changed" % fixture.name)
                continue
            if data in (fixture.original, fixture.expected):
                continue
            if isinstance(fixture, flac_fixtures.CutFixture):
                stated = flac_fixtures.statements(data, fixture.frames)
            else:
                stated = cut_fixtures.statements(data)
            # Every file of the corpus states one rate before the run: any
            # other statement under a header of the new rate is a stale one
            # (a smpl period's rate is read against the header's, so not
            # always as FROM exactly).
            stale = ["%s %s" % (s["where"], s["rate"]) for s in stated[1:] if s["rate"] != TO]
            if stated and stated[0]["rate"] == TO and stale:
                faults.append("%s: the header states %d over %s" %
                              (fixture.name, TO, ", ".join(stale)))
            elif not self.rerun_recovers(data, fixture, slot):
                faults.append("%s: neither unchanged nor changed, and the rerun with --from %d does not "
                              "recover it (statements %r; %s)" %
                              (fixture.name, FROM, stated, partly_changed(data, fixture)))
        if not run.in_place:
            expected = {f.name: f.expected for f in run.fixtures}
            for name in sorted(os.listdir(os.path.join(state, "out"))):
                if TEMP_NAME.match(name):
                    continue
                if name not in expected:
                    faults.append("out/%s: a name no run makes" % name)
                elif read(os.path.join(state, "out", name)) != expected[name]:
                    faults.append("out/%s: not the uncut run's bytes (%d bytes)" %
                                  (name, len(read(os.path.join(state, "out", name)))))
        return ["%s, %s: %s" % (what, run.label, fault) for fault in faults]

    def check_run(self, run):
        """Every cut of `run`; its number of cut points."""
        self.make_image(run.fixtures)
        results, changes, done = self.cut_run(run, 0)
        if done.returncode != 0:
            raise AssertionError("%s: the uncut run on powerloss_fs failed: %r" % (run.label, done))
        # The uncut run, unmounted cleanly, leaves what it leaves on a disk.
        for fixture in run.fixtures:
            place = "in" if run.in_place else "out"
            if read(os.path.join(results, "clean", place, fixture.name)) != fixture.expected:
                raise AssertionError("%s: %s after a clean unmount is not the uncut run's bytes"
                                     % (run.label, fixture.name))
        # Copies are flushed, file and folder, before the run ends: a power
        # loss after it keeps them all. (In place the run flushes with syncfs,
        # which does not reach powerloss_fs: nothing of it is durable.)
        if not run.in_place:
            for fixture in run.fixtures:
                path = os.path.join(results, "durable", "out", fixture.name)
                if not os.path.exists(path) or read(path) != fixture.expected:
                    raise AssertionError("%s: the copy %s is not durable once the run ended"
                                         % (run.label, fixture.name))
        total = counted(changes)
        # Power lost after the last change (the uncut run), and before each;
        # in a grouped run before each flush and rename, and after each flush
        # of a folder.
        cuts = list(range(1, total + 1))
        if run.grouped:
            cuts = grouped_cuts(changes)
        self.failures += self.check_cut(run, total + 1, total, 0, results, changes)
        # Each cut on a mount of its own, a few at once.
        slots = queue.SimpleQueue()
        for slot in range(CUTS_AT_ONCE):
            slots.put(slot)

        def check(cut):
            slot = slots.get()
            try:
                results, changes, _ = self.cut_run(run, cut, slot)
                return self.check_cut(run, cut, total, slot, results, changes)
            finally:
                slots.put(slot)
        with concurrent.futures.ThreadPoolExecutor(CUTS_AT_ONCE) as pool:
            for found in pool.map(check, cuts):
                self.failures += found
        return len(cuts) + 1

    def check_cut(self, run, cut, total, slot, results, changes):
        """The faults of the states one cut left: a list of (faults, changes)."""
        found = []
        for variant in ("durable", "last-kept"):
            when = ("power lost after the last of %d changes" % total if cut > total else
                    "power lost before change %d of %d" % (cut, total))
            faults = self.check_state(run, os.path.join(results, variant), "%s (%s)" % (when, variant),
                                      slot)
            if run.grouped and not faults:
                faults = self.rerun_completes(run, os.path.join(results, variant),
                                              "%s (%s)" % (when, variant), slot)
            if faults:
                found.append((faults, changes))
        return found

    def rerun_completes(self, run, state, what, slot):
        """The faults of rerunning the copies with --force on `state`, in
        memory where /dev/shm is (its flushes cost nothing: a run's flushes
        of a disk wait for every other program's writes)."""
        rerun = os.path.join(self.memory, "rerun-%d" % slot)
        shutil.rmtree(rerun, ignore_errors=True)
        shutil.copytree(state, rerun)
        out = os.path.join(rerun, "out")
        done = subprocess.run([self.batch, "--rate", str(TO), "--from", str(FROM), "--force",
                               "--output-dir", out] + run.jobs +
                              [os.path.join(rerun, "in", f.name) for f in run.fixtures],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        faults = []
        if done.returncode != 0:
            faults.append("the rerun with --force failed (%d): %r" % (done.returncode, done.stderr[:300]))
        for fixture in run.fixtures:
            path = os.path.join(out, fixture.name)
            if not os.path.exists(path) or read(path) != fixture.expected:
                faults.append("out/%s: not the uncut run's bytes after the rerun with --force"
                              % fixture.name)
        return ["%s, %s: %s" % (what, run.label, fault) for fault in faults[:5]]


def grouped_cuts(changes):
    """The changes before which a grouped run is cut: each flush and each
    rename; and the change after each flush of a folder."""
    cuts = set()
    lines = changes.splitlines()[:-1]
    for line in lines:
        number, kind = line.split()[:2]
        if kind in ("fsync", "rename"):
            cuts.add(int(number))
        elif kind == "fsyncdir":
            cuts.update((int(number), int(number) + 1))
    return sorted(c for c in cuts if c <= len(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fs", required=True)
    parser.add_argument("--batch", required=True)
    args = parser.parse_args()
    why = refusal()
    if why is not None:
        print("skipped: " + why)
        return SKIP
    folder = tempfile.mkdtemp(prefix="vandrusk-powerloss-")
    test = None
    try:
        fixtures = cut_fixtures.make_corpus(os.path.join(folder, "corpus"), args.batch)
        # FLAC: a write for each frame header and the CRC-16 before it,
        # flushed, then STREAMINFO's rate.
        fixtures += flac_fixtures.cut_corpus(os.path.join(folder, "flac"), args.batch, FROM, TO)
        test = PowerLossTest(args.fs, args.batch, folder)
        test.check_model()
        print("the file system's model: %d cases as they should be" % len(MODEL_CASES), flush=True)
        runs = []
        for in_place in (True, False):
            mode = "in place" if in_place else "into a folder"
            # A file refused in place (a long move of iXML text) is left as it
            # was by every run: only the runs into a folder take it.
            taken = [f for f in fixtures if f.in_place or not in_place]
            runs += [Run("%s -j 1, %s" % (mode, f.name), in_place, ["-j", "1"], [f]) for f in taken]
            runs.append(Run("%s, the default jobs, all files" % mode, in_place, [], taken))
        # The corpus under GROUPED names: copies flushed, renamed and their
        # folder flushed a group at a time.
        group = [dataclasses.replace(f, name="%03d-%s" % (i, f.name))
                 for i in range(GROUPED // len(fixtures) + 1) for f in fixtures][:GROUPED]
        runs.append(Run("into a folder, a grouped run of %d files" % len(group), False, [], group,
                        grouped=True))
        for run in runs:
            print("%-50s %3d cut points" % (run.label, test.check_run(run)), flush=True)
    except Skip as why:
        print("skipped: %s" % why)
        return SKIP
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        if test is not None and test.memory != folder:
            shutil.rmtree(test.memory, ignore_errors=True)
        for mount in ["mnt"] + ["mnt-%d" % slot for slot in range(1, CUTS_AT_ONCE)]:
            if os.path.ismount(os.path.join(folder, mount)):
                subprocess.run(["umount", "-l", os.path.join(folder, mount)], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
    if test.failures:
        print("FAILED: %d cuts leave a fault:" % len(test.failures), file=sys.stderr)
        for faults, _ in test.failures:
            print("\n".join(faults), file=sys.stderr)
        # The changes of the first few, as the file system counted them.
        for faults, changes in test.failures[:3]:
            print("%s\n  the changes:\n    %s" % (faults[0], "\n    ".join(changes.splitlines())),
                  file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
