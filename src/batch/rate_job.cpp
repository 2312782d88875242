#include "batch/rate_job.h"

#include <random>
#include <utility>

#include "batch/interrupt.h"
#include "batch/paths.h"
#include "batch/wave_facts.h"
#include "wave/rate_statements.h"

namespace {

FileOutcome Failed(std::string reason, uint32_t oldRate = 0) {
  FileOutcome result;
  result.outcome = Outcome::kFailed;
  result.oldRate = oldRate;
  result.reason = std::move(reason);
  return result;
}

struct Decision {
  FileOutcome result;
  RatePlan plan;  // kChanged: every statement of the rate, the header last
};

// What the job comes to for a file that reads well. --from is the header's
// rate; a file whose header states the new rate already is changed all the
// same when another statement disagrees.
Decision Decide(const WaveFacts& facts, const RateStatements& statements, const RateJob& job) {
  Decision decision;
  decision.result.oldRate = facts.format.sampleRate;
  if (!statements.stated.empty()) decision.result.statedRate = statements.stated.front().text;
  if (job.from && !statements.HeaderStates(*job.from)) {
    decision.result.outcome = Outcome::kSkipped;
    return decision;
  }
  if (statements.HeaderStates(job.rate) && statements.Agree()) {
    decision.result.outcome = Outcome::kUnchanged;
    return decision;
  }
  HeaderRateBytes write;
  if (!EncodeHeaderRate(facts.header, job.rate, &write)) {
    const AudioFormat& format = facts.header.decoded;
    const uint64_t perBlock = uint64_t{format.blockAlign} * job.rate;
    const uint64_t byteRate = format.framesPerBlock > 1 ? perBlock / format.framesPerBlock : perBlock;
    decision.result = Failed("the new byte rate " + std::to_string(byteRate) + " (block align " +
                                 std::to_string(format.blockAlign) + " x " +
                                 std::to_string(job.rate) + " Hz" +
                                 (format.framesPerBlock > 1
                                      ? " / " + std::to_string(format.framesPerBlock) + " frames"
                                      : std::string()) +
                                 ") does not fit in 32 bits",
                             facts.format.sampleRate);
    return decision;
  }
  std::string reason;
  if (!PlanNewRate(facts.header, statements, job.rate, &decision.plan, &reason)) {
    decision.result = Failed(reason, facts.format.sampleRate);
    return decision;
  }
  decision.result.outcome = Outcome::kChanged;
  if (decision.plan.ixmlChanged) decision.result.alsoChanged.push_back(RatePlace::kIxml);
  if (decision.plan.smplChanged) decision.result.alsoChanged.push_back(RatePlace::kSmpl);
  return decision;
}

// Temporary names longer than this are cut (at a character's start): the
// base name may be as long as the system takes, the prefix and suffix
// would make it longer.
constexpr size_t kTempBaseLimit = 200;

std::string CutAtCharacter(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // A UTF-8 continuation byte is 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

FileOutcome ChangeInPlace(const std::string& name, const RateJob& job, DeferredSync& sync) {
  File file;
  OpenOptions options;
  options.access = OpenOptions::Access::kReadWrite;
  options.existing = OpenOptions::Existing::kMustExist;
  // No other program writes the file while its header is read and patched.
  options.exclusive = true;
  // A read-only file that needs no change is no failure.
  options.readOnlyFallback = true;
  options.nameText = job.nameText;
  WaveFacts facts;
  const Status read = OpenWaveFacts(name, options, &file, &facts);
  if (!read.ok()) return Failed(read.Message());
  RateStatements statements;
  std::string reason;
  if (!ReadRateStatements(facts.header, file, &statements, &reason)) return Failed(reason, facts.format.sampleRate);

  const Decision decision = Decide(facts, statements, job);
  if (decision.result.outcome != Outcome::kChanged) return decision.result;
  if (!file.Writable()) return Failed("read-only file: cannot be changed in place", facts.format.sampleRate);
  if (job.dryRun) return decision.result;

  // A handful of positioned writes, the format header's last.
  Status status = ApplyRatePlan(file, decision.plan);
  if (!status.ok()) return Failed("cannot write the rate: " + status.Message(), facts.format.sampleRate);
  status = sync.Add(std::move(file));
  if (!status.ok()) return Failed("cannot sync: " + status.Message(), facts.format.sampleRate);
  return decision.result;
}

FolderOutput::FolderOutput(std::string folder, RateJob job)
    : folder_(std::move(folder)), job_(std::move(job)) {
  PathKind kind = PathKind::kMissing;
  Inspect(folder_, job_.nameText, &kind, &folderIdentity_);
}

FileOutcome FolderOutput::Refuse(uint32_t oldRate, std::string reason) const {
  return Failed(std::move(reason), oldRate);
}

std::string FolderOutput::TempName(const std::string& base, unsigned attempt) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t bits = random() ^ (++tempCounter_ + attempt);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return JoinName(folder_, "." + CutAtCharacter(base, kTempBaseLimit) + ".vandrusk-" + suffix);
}

FileOutcome FolderOutput::Write(const std::string& name, const CopyProgress& progress) {
  File input;
  OpenOptions readOptions;
  readOptions.nameText = job_.nameText;
  WaveFacts facts;
  const Status read = OpenWaveFacts(name, readOptions, &input, &facts);
  if (!read.ok()) return Failed(read.Message());
  RateStatements statements;
  std::string reason;
  if (!ReadRateStatements(facts.header, input, &statements, &reason)) return Failed(reason, facts.format.sampleRate);

  // A statement that cannot take the new rate fails the FILE here, before
  // any copy is made.
  const Decision decision = Decide(facts, statements, job_);
  const uint32_t oldRate = facts.format.sampleRate;
  if (decision.result.outcome == Outcome::kSkipped || decision.result.outcome == Outcome::kFailed)
    return decision.result;

  const std::string base = BaseName(name);
  const std::string target = JoinName(folder_, base);
  if (base.empty() || base == "." || base == "..") return Refuse(oldRate, "no file name to write in " + folder_);
  if (madeNames_.count(base) != 0)
    return Refuse(oldRate, target + " is already the output of another FILE in this run");

  // The input's own folder, by whatever name: the output would replace
  // the input.
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  Inspect(FolderOf(name), job_.nameText, &kind, &identity);
  if (identity.SameAs(folderIdentity_))
    return Refuse(oldRate, "the output would be the input itself (" + folder_ + " is its folder)");

  Status status = Inspect(target, job_.nameText, &kind, &identity);
  if (!status.ok()) return Refuse(oldRate, "cannot look at " + target + ": " + status.Message());
  if (kind != PathKind::kMissing) {
    // Another name of the input (a hard link), or a file this run made
    // under a name the system takes for the same (case-insensitive).
    if (identity.SameAs(input.Identity()))
      return Refuse(oldRate, "the output would be the input itself (" + target + ")");
    for (const FileIdentity& made : madeFiles_)
      if (identity.SameAs(made))
        return Refuse(oldRate, target + " is already the output of another FILE in this run");
    if (kind == PathKind::kFolder) return Refuse(oldRate, target + " is a folder");
    if (!job_.force) return Refuse(oldRate, target + " exists (--force replaces it)");
  }

  FileOutcome result = decision.result;
  if (job_.dryRun) {
    madeNames_.insert(base);
    return result;
  }

  // The copy under a temporary name of its own in the same folder, so the
  // rename is one step of the file system.
  File temp;
  std::string tempName;
  OpenOptions tempOptions;
  tempOptions.access = OpenOptions::Access::kReadWrite;
  tempOptions.existing = OpenOptions::Existing::kMustNotExist;
  tempOptions.nameText = job_.nameText;
  for (unsigned attempt = 0;; ++attempt) {
    tempName = TempName(base, attempt);
    InterruptHold hold;
    status = temp.Open(tempName, tempOptions);
    if (status.ok()) {
      WatchTemp(tempName);
      break;
    }
    if (status.kind != FailureKind::kExists || attempt == 100)
      return Refuse(oldRate, "cannot create a file in " + folder_ + ": " + status.Message());
  }
  // Every way out from here removes the temporary file, unless renamed.
  const auto abandon = [&](std::string why) {
    temp.Close();
    InterruptHold hold;
    RemoveFile(tempName, job_.nameText);
    UnwatchTemp();
    return Failed(std::move(why), oldRate);
  };

  CopyMethod method = CopyMethod::kNone;
  status = CopyRange(input, 0, temp, 0, facts.fileSize, &method, progress);
  if (!status.ok()) return abandon("cannot copy to " + tempName + ": " + status.Message());
  result.bytesCopied = facts.fileSize;
  if (result.outcome == Outcome::kChanged) {
    status = ApplyRatePlan(temp, decision.plan);
    if (!status.ok()) return abandon("cannot write the rate: " + status.Message());
  }
  // The bytes reach the device before the name does: after a crash the
  // final name holds the whole copy or nothing.
  status = temp.Sync();
  if (!status.ok()) return abandon("cannot sync " + tempName + ": " + status.Message());
  const FileIdentity made = temp.Identity();
  status = temp.Close();
  if (!status.ok()) return abandon("cannot close " + tempName + ": " + status.Message());

  {
    InterruptHold hold;
    status = RenameFile(tempName, target, job_.nameText, job_.force);
    if (status.ok()) UnwatchTemp();
  }
  if (!status.ok()) {
    if (status.kind == FailureKind::kExists)
      return abandon(target + " exists (--force replaces it)");
    return abandon("cannot rename " + tempName + " to " + target + ": " + status.Message());
  }
  madeNames_.insert(base);
  madeFiles_.push_back(made);

  // The new name itself reaches the device.
  status = SyncFolder(folder_, job_.nameText);
  if (!status.ok()) return Failed("written, but the folder could not be synced: " + status.Message(), oldRate);
  return result;
}
