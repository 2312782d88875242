#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "batch/deferred_sync.h"
#include "batch/inputs.h"
#include "batch/jobs.h"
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
        if (!input.error.empty()) {
          row.error = input.error;
          return row;
        }
        File file;
        OpenOptions open;
        open.nameText = settings.nameText;
        const Status read = OpenWaveFacts(input.path, open, &file, &row.facts);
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

int ChangeRates(const BatchOptions& options, BatchOutput& output, const BatchSettings& settings) {
  RateJob job;
  job.rate = options.rate;
  job.from = options.from;
  job.dryRun = options.dryRun;
  job.force = options.force;
  job.nameText = settings.nameText;

  InputSettings inputSettings = Inputs(options, settings);
  std::unique_ptr<FolderOutput> folder;
  if (!options.inPlace) {
    PathKind kind = PathKind::kMissing;
    FileIdentity identity;
    const Status status = Inspect(options.outputDir, settings.nameText, &kind, &identity);
    if (!status.ok())
      return UsageError(output, "--output-dir " + options.outputDir + ": " + status.Message());
    if (kind == PathKind::kMissing)
      return UsageError(output, "--output-dir " + options.outputDir + ": no such folder");
    if (kind != PathKind::kFolder)
      return UsageError(output, "--output-dir " + options.outputDir + ": not a folder");
    folder = std::make_unique<FolderOutput>(options.outputDir, job);
    inputSettings.skipFolder = identity;
  }
  const unsigned jobs = Jobs(options, options.inPlace);

  // The total is known before the run only when no folder or list adds names.
  std::optional<uint64_t> total;
  if (!options.recursive && options.lists.empty() &&
      (settings.matcher == nullptr ||
       std::none_of(options.files.begin(), options.files.end(), IsPattern)))
    total = options.files.size();
  ProgressLine progress(output, total);
  InputSequence inputs(options.files, std::move(inputSettings));
  DeferredSync sync;
  std::mutex syncLock;
  const KeepChanged keep = [&](File&& file) {
    const std::lock_guard<std::mutex> locked(syncLock);
    return sync.Add(std::move(file));
  };
  // Two jobs of one file or one output name run in their order: the key of
  // each is claimed as it is taken, in the order of the items.
  struct Taken {
    Input input;
    std::string key;
  };
  KeyOrder order;
  uint64_t taken = 0;
  std::atomic<uint64_t> copied{0};
  Tally tally;
  const auto print = [&](const std::string& name, const FileResult& result) {
    tally.Count(result.outcome);
    progress.FileDone();
    if (result.outcome == Outcome::kFailed) {
      progress.Err(ErrorLine(name, result.reason));
    } else if (!options.quiet) {
      progress.Out(FileLine(name, result, job));
    }
  };
  // Copies wait for their group's flush and renames, their lines with them.
  std::optional<CopyGroup> group;
  if (folder)
    group.emplace(*folder, jobs, [&](CopyGroup::Line& line) { print(line.name, line.result); });
  struct Done {
    FileResult result;
    StagedCopy copy;
  };
  RunInOrder<Taken, Done>(
      jobs,
      [&](Taken* item) {
        if (!inputs.Next(&item->input)) return false;
        item->key.clear();
        if (jobs > 1 && item->input.error.empty()) {
          item->key = ChangeKey(item->input, folder.get(), job.nameText);
          order.Claim(taken, item->key);
        }
        ++taken;
        return true;
      },
      [&](const Taken& item, uint64_t index) {
        const Input& input = item.input;
        const auto at = [&](BatchSettings::JobPoint point) {
          if (settings.at) settings.at(point, input.name);
        };
        at(BatchSettings::JobPoint::kStarts);
        order.Enter(index, item.key, [&] { at(BatchSettings::JobPoint::kWaitsForKey); });
        Done done;
        if (!input.error.empty()) {
          done.result.reason = input.error;
        } else if (folder) {
          uint64_t sofar = 0;
          done.result = folder->Write(
              input.path, input.outputName, input.listed,
              [&](uint64_t now) {
                copied += now - sofar;
                sofar = now;
                // One job at a time: the progress line is this thread's.
                if (jobs == 1) progress.Copied(copied);
              },
              [&] { at(BatchSettings::JobPoint::kCopied); }, &done.copy);
        } else {
          done.result = ChangeInPlace(input.path, job, keep);
        }
        // A later FILE of the same output may now make its copy: the renames
        // come in the FILEs' order, and the later one's finds the earlier's
        // file there.
        order.Leave(index, item.key);
        at(BatchSettings::JobPoint::kDone);
        return done;
      },
      [&](const Taken& item, Done&& done) {
        progress.Copied(copied);
        if (group) {
          group->Add({item.input.name, std::move(done.result), std::move(done.copy)});
        } else {
          print(item.input.name, done.result);
        }
      },
      [&] {
        progress.Copied(copied);
        if (group) group->CommitIfDue();
      },
      [&] { return inputs.Ready(); });
  if (group) group->Finish();
  progress.Finish();
  // The changes in place reach the device before the summary says so.
  const Status synced = sync.Finish();
  if (!synced.ok())
    output.Err("vandrusk-batch: the changed files cannot be synced: " + synced.Message() + "\n");
  output.Out(SummaryLine(tally));
  return tally.failed > 0 || !synced.ok() ? kSomeFailed : kAllWell;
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
