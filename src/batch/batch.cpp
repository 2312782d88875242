#include "batch/batch.h"

#include <memory>

#include "batch/deferred_sync.h"
#include "batch/options.h"
#include "batch/progress.h"
#include "batch/rate_job.h"
#include "batch/report.h"
#include "batch/wave_facts.h"

namespace {

constexpr int kAllWell = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;

int UsageError(BatchOutput& output, const std::string& message) {
  output.Err("vandrusk-batch: " + message + "\nTry 'vandrusk-batch --help' for more information.\n");
  return kUsageError;
}

// One name to work on, or a FILE argument that names none (`failure` says
// why: a pattern that matches no file).
struct NameToWork {
  std::string name;
  std::string failure;
};

std::vector<NameToWork> NamesToWork(const std::vector<std::string>& files,
                                    const BatchSettings& settings) {
  std::vector<NameToWork> work;
  std::vector<std::string> names;
  for (const std::string& argument : files) {
    names.clear();
    std::string reason;
    if (!ExpandFileArgument(argument, settings.matcher, &names, &reason)) {
      work.push_back({argument, reason});
      continue;
    }
    for (std::string& name : names) work.push_back({std::move(name), {}});
  }
  return work;
}

int Info(const BatchOptions& options, BatchOutput& output, const BatchSettings& settings) {
  std::vector<InfoRow> rows;
  bool anyFailed = false;
  for (const NameToWork& work : NamesToWork(options.files, settings)) {
    const std::string& name = work.name;
    InfoRow row;
    row.name = name;
    File file;
    OpenOptions open;
    open.nameText = settings.nameText;
    row.error = work.failure;
    row.ok = work.failure.empty() && OpenWaveFacts(name, open, &file, &row.facts, &row.error);
    if (!row.ok) anyFailed = true;
    if (options.json) {
      output.Out(InfoJson(row));
    } else {
      if (!row.ok) output.Err(ErrorLine(name, row.error));
      rows.push_back(std::move(row));
    }
  }
  if (!options.json) output.Out(InfoTable(rows));
  return anyFailed ? kSomeFailed : kAllWell;
}

int ChangeRates(const BatchOptions& options, BatchOutput& output, const BatchSettings& settings) {
  RateJob job;
  job.rate = options.rate;
  job.from = options.from;
  job.dryRun = options.dryRun;
  job.force = options.force;
  job.nameText = settings.nameText;

  std::unique_ptr<FolderOutput> folder;
  if (!options.inPlace) {
    PathKind kind = PathKind::kMissing;
    FileIdentity identity;
    const Status status = Inspect(options.outputDir, settings.nameText, &kind, &identity);
    if (!status.ok()) return UsageError(output, "--output-dir " + options.outputDir + ": " + status.Message());
    if (kind == PathKind::kMissing) return UsageError(output, "--output-dir " + options.outputDir + ": no such folder");
    if (kind != PathKind::kFolder) return UsageError(output, "--output-dir " + options.outputDir + ": not a folder");
    folder = std::make_unique<FolderOutput>(options.outputDir, job);
  }

  const std::vector<NameToWork> names = NamesToWork(options.files, settings);
  ProgressLine progress(output, names.size());
  DeferredSync sync;
  Tally tally;
  for (const NameToWork& work : names) {
    const std::string& name = work.name;
    FileOutcome outcome;
    if (!work.failure.empty()) {
      outcome.reason = work.failure;
    } else {
      outcome = folder ? folder->Write(name, [&](uint64_t done) { progress.Copied(done); })
                       : ChangeInPlace(name, job, sync);
    }
    tally.Count(outcome.outcome);
    progress.FileDone();
    if (outcome.outcome == Outcome::kFailed) {
      progress.Err(ErrorLine(name, outcome.reason));
    } else if (!options.quiet) {
      progress.Out(FileLine(name, outcome, job));
    }
  }
  progress.Finish();
  // The changes in place reach the device before the summary says so.
  const Status synced = sync.Finish();
  if (!synced.ok()) output.Err("vandrusk-batch: cannot sync the changed files: " + synced.Message() + "\n");
  output.Out(SummaryLine(tally));
  return tally.failed > 0 || !synced.ok() ? kSomeFailed : kAllWell;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, BatchOutput& output, const BatchSettings& settings) {
  BatchOptions options;
  std::string text;
  int status = kAllWell;
  switch (ParseBatchOptions(args, &options, &text)) {
    case ParseOutcome::kHelp:
    case ParseOutcome::kVersion:
      output.Out(text);
      break;
    case ParseOutcome::kUsageError:
      return UsageError(output, text);
    case ParseOutcome::kRun:
      status = options.mode == BatchOptions::Mode::kInfo ? Info(options, output, settings)
                                                         : ChangeRates(options, output, settings);
      break;
  }
  // Results that never reached standard output are a failure too.
  if (!output.Flush() && status == kAllWell) status = kSomeFailed;
  return status;
}
