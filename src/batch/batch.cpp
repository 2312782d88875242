#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "batch/deferred_sync.h"
#include "batch/inputs.h"
#include "batch/jobs.h"
#include "batch/key_order.h"
#include "batch/options.h"
#include "batch/progress.h"
#include "batch/rate_job.h"
#include "batch/report.h"
#include "wave/wave_facts.h"

namespace {

constexpr int kAllWell = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;

int UsageError(BatchOutput& output, const std::string& message) {
  output.Err("vandrusk-batch: " + message +
             "\nTry 'vandrusk-batch --help' for more information.\n");
  return kUsageError;
}

InputSettings Inputs(const BatchOptions& options, const BatchSettings& settings) {
  InputSettings inputs;
  inputs.recursive = options.recursive;
  inputs.lists = options.lists;
  inputs.separator = options.nullSeparated ? '\0' : '\n';
  inputs.nameText = settings.nameText;
  inputs.standardInput = settings.standardInput;
  inputs.matcher = settings.matcher;
  return inputs;
}

unsigned Jobs(const BatchOptions& options, bool ioBound) {
  return options.jobs > 0 ? options.jobs : DefaultJobs(ioBound);
}

int Info(const BatchOptions& options, BatchOutput& output, const BatchSettings& settings) {
  InputSequence inputs(options.files, Inputs(options, settings));
  std::vector<InfoRow> rows;
  bool anyFailed = false;
  RunInOrder<Input, InfoRow>(
      Jobs(options, true), [&](Input* input) { return inputs.Next(input); },
      [&](const Input& input, uint64_t) {
        InfoRow row;
        row.name = input.name;
        if (!input.failure.ok()) {
          row.error = input.failure.Message();
          return row;
        }
        File file;
        OpenOptions open;
        open.nameText = settings.nameText;
        // A FLAC file's first frame header is read, not all its frames.
        const Status read =
            OpenWaveFacts(input.path, open, &file, &row.facts, FrameWalk::kFirstFrame);
        row.ok = read.ok();
        row.error = read.Message();
        return row;
      },
      [&](const Input&, InfoRow&& row) {
        if (!row.ok) anyFailed = true;
        if (options.json) {
          output.Out(InfoJson(row));
        } else {
          if (!row.ok) output.Err(ErrorLine(row.name, row.error));
          // The table's columns are as wide as their widest cell: it waits
          // for the last row.
          if (row.ok) rows.push_back(std::move(row));
        }
      },
      {}, [&] { return inputs.Ready(); });
  if (!options.json) output.Out(InfoTable(rows));
  return anyFailed ? kSomeFailed : kAllWell;
}

// The key of the thing a job changes, for KeyOrder: the input's file in
// place (any two names of it), the output's file in a folder (any two
// names of it, as the file system says).
std::string ChangeKey(const Input& input, const FolderOutput* folder, NameText nameText) {
  if (folder != nullptr) return "out:" + folder->OutputKey(input.outputName, input.listed);
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  Inspect(input.path, nameText, &kind, &identity);
  if (!identity.known) return "";
  return "in:" + std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

// What a run that changes rates asks of each file.
RateJob JobOf(const BatchOptions& options, const BatchSettings& settings) {
  RateJob job;
  job.rate = options.rate;
  job.speed = options.speed;
  job.from = options.from;
  job.dryRun = options.dryRun;
  job.force = options.force;
  job.nameText = settings.nameText;
  return job;
}

// Why --output-dir cannot take the copies ("" when it can), checked before
// any file is touched; `*identity` is the folder's, which the walk skips.
std::string OutputDirProblem(const std::string& dir, NameText nameText, FileIdentity* identity) {
  PathKind kind = PathKind::kMissing;
  const Status status = Inspect(dir, nameText, &kind, identity);
  if (!status.ok()) return status.Message();
  if (kind == PathKind::kMissing) return "no such folder";
  if (kind != PathKind::kFolder) return "not a folder";
  return "";
}

// The number of FILEs, known before the run only when no folder, list or
// pattern adds names.
std::optional<uint64_t> KnownTotal(const BatchOptions& options, const BatchSettings& settings) {
  if (options.recursive || !options.lists.empty()) return std::nullopt;
  if (settings.matcher != nullptr &&
      std::any_of(options.files.begin(), options.files.end(), IsPattern))
    return std::nullopt;
  return options.files.size();
}

// One run that changes the rate of each FILE, in place or into a folder:
// what its jobs share, and a method for each step of a FILE (taken in
// order, worked on by a job, reported in order).
class RateChanges {
 public:
  RateChanges(const BatchOptions& options, BatchOutput& output, const BatchSettings& settings,
              const RateJob& job, FolderOutput* folder, InputSettings inputs)
      : options_(options),
        output_(output),
        settings_(settings),
        job_(job),
        folder_(folder),
        jobs_(Jobs(options, options.inPlace)),
        progress_(output, KnownTotal(options, settings)),
        inputs_(options.files, std::move(inputs)) {}

  int Run() {
    const KeepChanged keep = [this](File&& file) { return sync_.Add(std::move(file)); };
    // Copies wait for their group's flush and renames, their lines with them.
    std::optional<CopyGroup> group;
    if (folder_ != nullptr)
      group.emplace(*folder_, jobs_,
                    [this](CopyGroup::Line& line) { Print(line.name, line.result); });
    RunInOrder<Taken, Done>(
        jobs_, [this](Taken* item) { return Take(item); },
        [&](const Taken& item, uint64_t index) { return Work(item, index, keep); },
        [&](const Taken& item, Done&& done) {
          progress_.Copied(copied_);
          if (group) {
            group->Add({item.input.name, std::move(done.result), std::move(done.copy)});
          } else {
            Print(item.input.name, done.result);
          }
        },
        [&] {
          progress_.Copied(copied_);
          if (group) group->CommitIfDue();
        },
        [this] { return inputs_.Ready(); });
    if (group) group->Finish();
    progress_.Finish();
    // The changes in place reach the device before the summary says so.
    const Status synced = sync_.Finish();
    if (!synced.ok())
      output_.Err("vandrusk-batch: the changed files cannot be synced: " + synced.Message() + "\n");
    // Every line of --json is an object; the exit status says whether any failed.
    if (!options_.json) output_.Out(SummaryLine(tally_));
    return tally_.failed > 0 || !synced.ok() ? kSomeFailed : kAllWell;
  }

 private:
  struct Taken {
    Input input;
    std::string key;
  };
  // A FILE's result, and its copy while it waits for its group's commit.
  struct Done {
    FileResult result;
    StagedCopy copy;
  };

  // The next FILE. Two jobs of one file or one output name run in their
  // order: the key of each is claimed as it is taken, in the order of the
  // items.
  bool Take(Taken* item) {
    if (!inputs_.Next(&item->input)) return false;
    item->key.clear();
    if (jobs_ > 1 && item->input.failure.ok()) {
      item->key = ChangeKey(item->input, folder_, job_.nameText);
      order_.Claim(taken_, item->key);
    }
    ++taken_;
    return true;
  }

  // One FILE's change, on the thread of its job.
  Done Work(const Taken& item, uint64_t index, const KeepChanged& keep) {
    const Input& input = item.input;
    const auto at = [&](BatchSettings::JobPoint point) {
      if (settings_.at) settings_.at(point, input.name);
    };
    at(BatchSettings::JobPoint::kStarts);
    order_.Enter(index, item.key, [&] { at(BatchSettings::JobPoint::kWaitsForKey); });
    Done done;
    if (!input.failure.ok()) {
      done.result.failure = input.failure;
    } else if (folder_ != nullptr) {
      uint64_t sofar = 0;
      done.result = folder_->Write(
          input.path, input.outputName, input.listed,
          [&](uint64_t now) {
            copied_ += now - sofar;
            sofar = now;
            // One job at a time: the progress line is this thread's.
            if (jobs_ == 1) progress_.Copied(copied_);
          },
          [&] { at(BatchSettings::JobPoint::kCopied); }, &done.copy);
    } else {
      done.result = ChangeInPlace(input.path, job_, keep);
    }
    // A later FILE of the same output may now make its copy: the renames
    // come in the FILEs' order, and the later one's finds the earlier's
    // file there.
    order_.Leave(index, item.key);
    at(BatchSettings::JobPoint::kDone);
    return done;
  }

  // One FILE's line, in the FILEs' order (a copy's once its group is
  // committed).
  void Print(const std::string& name, const FileResult& result) {
    tally_.Count(result.outcome);
    progress_.FileDone();
    if (options_.json) {
      // A failure is said in its object alone, as --info --json says it.
      progress_.Out(FileJson(name, result, job_));
    } else if (result.outcome == Outcome::kFailed) {
      progress_.Err(ErrorLine(name, result.failure.Message()));
    } else if (!options_.quiet) {
      progress_.Out(FileLine(name, result, job_));
    }
  }

  const BatchOptions& options_;
  BatchOutput& output_;
  const BatchSettings& settings_;
  const RateJob& job_;
  FolderOutput* folder_;  // null in place
  const unsigned jobs_;
  ProgressLine progress_;
  InputSequence inputs_;
  DeferredSync sync_;
  KeyOrder order_;
  uint64_t taken_ = 0;
  std::atomic<uint64_t> copied_{0};
  Tally tally_;
};

int ChangeRates(const BatchOptions& options, BatchOutput& output, const BatchSettings& settings) {
  const RateJob job = JobOf(options, settings);
  InputSettings inputs = Inputs(options, settings);
  std::unique_ptr<FolderOutput> folder;
  if (!options.inPlace) {
    const std::string problem =
        OutputDirProblem(options.outputDir, settings.nameText, &inputs.skipFolder);
    if (!problem.empty())
      return UsageError(output, "--output-dir " + options.outputDir + ": " + problem);
    folder = std::make_unique<FolderOutput>(options.outputDir, job);
  }
  RateChanges run(options, output, settings, job, folder.get(), std::move(inputs));
  return run.Run();
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, BatchOutput& output,
             const BatchSettings& settings) {
  BatchOptions options;
  std::string text;
  int status = kAllWell;
  switch (ParseBatchOptions(args, &options, &text)) {
    case ParseOutcome::kHelp:
    case ParseOutcome::kVersion: output.Out(text); break;
    case ParseOutcome::kUsageError: return UsageError(output, text);
    case ParseOutcome::kRun:
      status = options.mode == BatchOptions::Mode::kInfo ? Info(options, output, settings)
                                                         : ChangeRates(options, output, settings);
      break;
  }
  // Results that never reached standard output are a failure too.
  if (!output.Flush() && status == kAllWell) status = kSomeFailed;
  return status;
}
