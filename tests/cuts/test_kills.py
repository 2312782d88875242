"""A run of vandrusk-batch killed at every write it makes, on every file of
the cut corpus (cut_fixtures), in place and into a folder.

First the uncut run is traced (strace -f) and its write-like calls on the
files are listed: each positioned write, each piece of a copy, each clone,
truncation, flush, rename and removal. Then, for each of them, the run is
started again on a fresh copy and killed with SIGKILL as it enters that call
(strace's injection, counted per call and per thread: the run uses one job
and the test checks that one thread makes every such call), and then:

- `--info --json` on the cut file tells the truth: the statements of the
  rate it lists are the ones this test's own walk of the bytes finds, and
  the frames are the input's;
- the documented rerun (in place: the same command with --from OLD; into a
  folder: the same command) leaves the uncut run's bytes, or fails the file
  with a reason and changes nothing;
- into a folder, after the cut each final name holds the whole changed copy
  or does not exist; the temporary a kill leaves (.NAME.vandrusk-XXXXXX)
  stays after the rerun, which works beside it, and is no FILE for -R.

Each case prints its number of cut points."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import cut_fixtures
from cut_fixtures import chunk_walk, test_containers

BATCH = cut_fixtures.BATCH
WRITE_CALLS = ("pwrite64", "write", "copy_file_range", "ftruncate", "ioctl", "rename", "renameat", "renameat2",
               "fsync", "fdatasync", "syncfs", "unlink", "unlinkat")
CHANGE = ["-j", "1", "--rate", str(cut_fixtures.TO_RATE), "--from", str(cut_fixtures.FROM_RATE)]
JOBS = max(1, min(6, (os.cpu_count() or 2) // 2))


def traced_env():
    """LeakSanitizer (in the sanitizer build) cannot run under ptrace."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


# Clone and in-kernel copy refused, as by a file system that has neither:
# the copy goes by reads and writes, in pieces.
NO_SYSTEM_COPY = {"ioctl": "EOPNOTSUPP", "copy_file_range": "EXDEV"}


def injected(errors):
    return [a for call, error in errors.items() for a in ("-e", "inject=%s:error=%s" % (call, error))]


def cut_points(command, folder, errors):
    """The write-like calls the uncut `command` makes on files under
    `folder`, those failed by `errors` ({call: errno}) left out:
    [(call, n, text)], n counting every call of that name (on any file)
    that its thread made, as strace's injection counts."""
    trace = os.path.join(folder, "trace")
    done = subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace, "-e", "trace=" + ",".join(WRITE_CALLS)]
                          + injected(errors) + command, stdin=subprocess.DEVNULL, capture_output=True, env=traced_env())
    if done.returncode != 0:
        raise AssertionError("the uncut run failed: %r" % done)
    counts, points, threads = {}, [], set()
    with open(trace) as f:
        lines = f.read().splitlines()
    os.remove(trace)
    for line in lines:
        call = re.match(r"(\d+)\s+(\w+)\(", line)
        if not call or "resumed>" in line:
            continue
        tid, name = call.groups()
        counts[tid, name] = counts.get((tid, name), 0) + 1
        first = re.match(r"\d+\s+\w+\(\d+<([^>]*)>", line)
        named = re.findall(r'"([^"]*)"', line) if name.startswith(("rename", "unlink")) else []
        on_files = (first and first.group(1).startswith(folder)) or any(n.startswith(folder) for n in named)
        if on_files and name not in errors:
            threads.add(tid)
            points.append((name, counts[tid, name], line.split(" ", 1)[1].strip()))
    if len(threads) > 1:
        raise AssertionError("the calls come from %d threads: %s" % (len(threads), "\n".join(lines)))
    return points


def same_call(text, folder):
    """A traced call without its result, the folder and the temporary's
    random part: the same in every run."""
    text = re.split(r" = | <unfinished", text)[0].replace(folder, "DIR")
    return re.sub(r"vandrusk-\w{6}", "vandrusk-XXXXXX", text)


def killed_at(command, folder, point, errors):
    """Runs `command` killed with SIGKILL as it enters the call `point`
    names, the calls of `errors` failed; None, or why the kill did not land
    there."""
    call, n, text = point
    trace = os.path.join(folder, "trace")
    done = subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace, "-e", "trace=" + ",".join([call] + list(errors)),
                           "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, n)] + injected(errors) + command,
                          stdin=subprocess.DEVNULL, capture_output=True, env=traced_env())
    with open(trace) as f:
        calls = [line.split(" ", 1)[1].strip() for line in f if re.match(r"\d+\s+%s\(" % call, line)]
    os.remove(trace)
    if done.returncode not in (-signal.SIGKILL, 128 + signal.SIGKILL):
        return "the run was not killed: exit %r, %r" % (done.returncode, done.stderr)
    if len(calls) != n or same_call(calls[-1], folder) != same_call(text, folder):
        return "the kill came at %r, not at %r" % (calls[-1:], text)
    return None


def info(path):
    done = subprocess.run([BATCH, "--info", "--json", path], stdin=subprocess.DEVNULL, capture_output=True)
    return json.loads(done.stdout)


def info_problems(path, original_info, whole=True):
    """What `--info --json` says of the file at `path` that its bytes do not;
    the frames are the input's unless the file is a copy cut short (not
    `whole`)."""
    row = info(path)
    data = cut_fixtures.read(path)
    stated = cut_fixtures.statements(data) if len(data) >= 12 else []
    if not row["ok"]:
        # Only a copy cut short, or a file that the walk finds no header in,
        # may be refused (with its reason).
        if stated and whole:
            return ["--info refuses it (%s), its header states %r" % (row["error"], stated)]
        return [] if row["error"] else ["--info refuses it with no reason"]
    problems = []
    if row["rate_statements"] != stated:
        problems.append("--info lists %r, the bytes state %r" % (row["rate_statements"], stated))
    if stated and row["sample_rate"] != stated[0]["rate"]:
        problems.append("--info says %r Hz, the header states %r" % (row["sample_rate"], stated[0]))
    if row["rates_agree"] != (len({s["rate"] for s in stated}) <= 1):
        problems.append("--info says rates_agree %r of %r" % (row["rates_agree"], stated))
    for key in ("container", "channels") + (("frames", "data_bytes") if whole else ()):
        if row[key] != original_info[key]:
            problems.append("--info says %s %r, the input had %r" % (key, row[key], original_info[key]))
    return problems


def snapshot(folder):
    return {name: cut_fixtures.read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


def rerun_problems(command, target, expected, before):
    """Runs the documented rerun; what is wrong with its result. `before`
    maps the files it may change to their bytes before it."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    after = {path: cut_fixtures.read(path) if os.path.exists(path) else None for path in before}
    result = after[target]
    if done.returncode == 0:
        if result != expected:
            return ["the rerun succeeded but left other bytes than the uncut run (%d of %d bytes differ)"
                    % (difference(result, expected), len(expected))]
        return []
    reason = done.stderr.decode(errors="replace").strip()
    if done.returncode != 1 or not re.match(r"vandrusk-batch: .*: \S", reason):
        return ["the rerun exited %d without a reason for the file: %r" % (done.returncode, reason)]
    if after != before:
        return ["the rerun failed (%s) and changed the files" % reason]
    if result != expected:
        # The file is failed with a reason, unchanged, but not as an uncut
        # run leaves it: the cut left something the rerun cannot mend.
        return ["the rerun failed (%s); the file is not as an uncut run leaves it" % reason]
    return []


def difference(a, b):
    if a is None or b is None:
        return len(b or a or b"")
    return sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))


class Cuts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("strace") is None:
            raise unittest.SkipTest("strace is not installed")
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="vandrusk-cuts-"))
        cls.fixtures = cut_fixtures.make_corpus(cls.dir)
        cls.infos = {f.name: info(f.path) for f in cls.fixtures}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def every_cut(self, mode, prepare, check, errors=None, in_place=False):
        """For each fixture: prepare(fixture, folder) -> command, run uncut
        for the cut points, then for each point prepared again, killed there
        and checked: check(fixture, folder, point) -> [problem]. The calls
        of `errors` ({call: errno}) fail in every run."""
        errors = errors or {}
        for fixture in self.fixtures:
            if in_place and not fixture.in_place:
                continue  # refused in place, uncut and cut alike: UncutRuns shows it
            with self.subTest(fixture.name):
                work = tempfile.mkdtemp(dir=self.dir)
                points = [(call, n, same_call(text, work)) for call, n, text in
                          cut_points(prepare(fixture, work), work, errors)]
                shutil.rmtree(work)
                print("%s %s: %d cut points" % (fixture.name, mode, len(points)), file=sys.stderr)
                self.assertTrue(points)

                def one(point):
                    folder = tempfile.mkdtemp(dir=self.dir)
                    try:
                        missed = killed_at(prepare(fixture, folder), folder, point, errors)
                        return [missed] if missed else check(fixture, folder, point)
                    finally:
                        shutil.rmtree(folder)

                with ThreadPoolExecutor(JOBS) as pool:
                    for point, problems in zip(points, pool.map(one, points)):
                        with self.subTest(cut=point[2]):
                            self.assertEqual(problems, [])


class KillsInPlace(Cuts):
    @staticmethod
    def prepare(fixture, folder):
        path = os.path.join(folder, fixture.name)
        cut_fixtures.write(path, fixture.original)
        return [BATCH] + CHANGE + ["--in-place", path]

    def check(self, fixture, folder, point):
        path = os.path.join(folder, fixture.name)
        problems = info_problems(path, self.infos[fixture.name])
        cut = cut_fixtures.read(path)
        if len(cut) != len(fixture.original):
            problems.append("the cut changed the size: %d bytes of %d" % (len(cut), len(fixture.original)))
        problems += rerun_problems([BATCH] + CHANGE + ["--in-place", path], path, fixture.expected, {path: cut})
        return problems

    def test_every_cut_completed_by_the_rerun(self):
        self.every_cut("in place", self.prepare, self.check, in_place=True)


class KillsIntoAFolder(Cuts):
    @staticmethod
    def prepare(fixture, folder):
        inputs, out = os.path.join(folder, "in"), os.path.join(folder, "out")
        os.mkdir(inputs)
        os.mkdir(out)
        path = os.path.join(inputs, fixture.name)
        cut_fixtures.write(path, fixture.original)
        return [BATCH] + CHANGE + ["--output-dir", out, path]

    def check(self, fixture, folder, point):
        inputs, out = os.path.join(folder, "in"), os.path.join(folder, "out")
        path, final = os.path.join(inputs, fixture.name), os.path.join(out, fixture.name)
        problems = []
        temporary = re.compile(r"^\.%s\.vandrusk-\w{6}$" % re.escape(fixture.name))
        made = snapshot(out)
        temps = sorted(name for name in made if temporary.match(name))
        for name, data in made.items():
            if name == fixture.name:
                if data != fixture.expected:
                    problems.append("the final name holds %d bytes that are not the whole copy" % len(data))
            elif not temporary.match(name):
                problems.append("the cut left %r in the folder" % name)
        for name in temps:
            whole = len(made[name]) == len(fixture.original)
            problems += ["%s: %s" % (name, p) for p in info_problems(os.path.join(out, name),
                                                                      self.infos[fixture.name], whole)]
        before = {os.path.join(out, name): data for name, data in made.items()}
        before.setdefault(final, None)
        before[path] = fixture.original
        problems += rerun_problems([BATCH] + CHANGE + ["--output-dir", out, path], final, fixture.expected, before)
        if cut_fixtures.read(path) != fixture.original:
            problems.append("the input changed")
        # A temporary of a killed run stays: the rerun cannot know that no
        # other run is still writing it. It is no FILE for a walk of the folder.
        left = sorted(name for name in os.listdir(out) if temporary.match(name))
        if left != temps:
            problems.append("the temporaries were %r, after the rerun %r" % (temps, left))
        listed = subprocess.run([BATCH, "--info", "--json", "-R", out], stdin=subprocess.DEVNULL,
                                capture_output=True).stdout
        files = [json.loads(line)["file"] for line in listed.splitlines()]
        if files != [final]:
            problems.append("--info -R on the folder lists %r" % files)
        return problems

    def test_every_final_name_whole_or_missing_and_the_rerun_completes(self):
        self.every_cut("into a folder", self.prepare, self.check)

    def test_the_same_where_the_copy_goes_by_reads_and_writes(self):
        self.every_cut("into a folder, copied by reads and writes", self.prepare, self.check, NO_SYSTEM_COPY)


class UncutRuns(unittest.TestCase):
    """The uncut run's bytes, which every cut is held to: every statement
    changed, as this test's own patch expects and as other readers see."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-cuts-")
        cls.fixtures = cut_fixtures.make_corpus(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_an_uncut_run_changes_every_statement(self):
        for fixture in self.fixtures:
            with self.subTest(fixture.name):
                self.assertEqual(cut_fixtures.statements(fixture.expected),
                                 [{"where": where, "rate": cut_fixtures.TO_RATE} for where in fixture.where])
                self.assertTrue(fixture.expected == fixture.own_expected,
                                "%d bytes differ from the own patch of the statements"
                                % difference(fixture.expected, fixture.own_expected))

    def test_only_a_long_move_of_ixml_text_is_refused_in_place(self):
        # A change that moves a page or more of the iXML chunk's text could be
        # torn in place by a crash (no rerun could mend it): refused there,
        # with the file as it was; into a folder it is made whole.
        self.assertEqual([f.name for f in self.fixtures if not f.in_place], ["long-ixml.wav"])

    def test_other_readers_see_the_new_rate_and_the_same_frames(self):
        readers = {"ffprobe": test_containers.ffprobe, "sox": test_containers.sox_info,
                   "libsndfile": test_containers.sndfile_info}
        for fixture in self.fixtures:
            with self.subTest(fixture.name):
                changed = os.path.join(self.dir, "changed-" + fixture.name)
                cut_fixtures.write(changed, fixture.expected)
                for reader, read in readers.items():
                    before = read(fixture.path)
                    if before is None:
                        continue  # a container this reader does not take
                    self.assertEqual((reader, read(changed)), (reader, (cut_fixtures.TO_RATE, before[1])))
                _, found = chunk_walk.walk(fixture.expected)
                for cid, at, size in found:
                    if cid == b"iXML":
                        body = os.path.join(self.dir, "body-%s.xml" % fixture.name)
                        cut_fixtures.write(body, fixture.expected[at:at + size])
                        rate = subprocess.run(["xmllint", "--xpath", "string(/BWFXML/SPEED/FILE_SAMPLE_RATE)",
                                               body], capture_output=True, text=True)
                        self.assertEqual((rate.returncode, rate.stdout.strip()), (0, str(cut_fixtures.TO_RATE)),
                                         rate.stderr)


if __name__ == "__main__":
    unittest.main()
