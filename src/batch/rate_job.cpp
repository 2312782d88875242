#include "batch/rate_job.h"

#include <random>
#include <utility>

#include "wave/decide.h"
#include "batch/inputs.h"
#include "batch/interrupt.h"
#include "batch/paths.h"
#include "wave/wave_facts.h"
#include "wave/rate_statements.h"

namespace {

FileResult Failed(std::string reason, uint32_t oldRate = 0) {
  FileResult result;
  result.outcome = Outcome::kFailed;
  result.oldRate = oldRate;
  result.reason = std::move(reason);
  return result;
}

bool SameStatements(const RateStatements& a, const RateStatements& b) {
  if (a.stated.size() != b.stated.size()) return false;
  for (size_t i = 0; i < a.stated.size(); ++i)
    if (a.stated[i].where != b.stated[i].where || a.stated[i].text != b.stated[i].text)
      return false;
  if (a.ixml.has_value() != b.ixml.has_value() || a.smpl.has_value() != b.smpl.has_value())
    return false;
  if (a.ixml && (a.ixml->bodyOffset != b.ixml->bodyOffset || a.ixml->body != b.ixml->body))
    return false;
  return !a.smpl || (a.smpl->offset == b.smpl->offset && a.smpl->period == b.smpl->period);
}

bool SamePlan(const RatePlan& a, const RatePlan& b) {
  if (a.writes.size() != b.writes.size()) return false;
  for (size_t i = 0; i < a.writes.size(); ++i)
    if (a.writes[i].offset != b.writes[i].offset || a.writes[i].bytes != b.writes[i].bytes)
      return false;
  return true;
}

// Whether the copy holds what the decision was made from: read again from
// the copy, its statements of the rate are the input's, and the same writes
// change it. Other programs take no lock, so a writer may have changed the
// input between the reading and the copy; the copy of such a file would get
// a patch made for other bytes. "" when it holds them, else why not.
std::string CopyDiffers(File& copy, const WaveFacts& facts, const Decision& decision,
                        const RateJob& job) {
  const std::string changed = "changed by another program while it was copied";
  WaveFacts copied;
  const Status read = ReadWaveFacts(copy, &copied);
  // A read the system failed (a code of its own) is the copy's failure; a
  // copy that is no longer a file this program takes was changed.
  if (!read.ok()) return read.code != 0 ? "cannot read the copy back: " + read.Message() : changed;
  if (copied.fileSize() != facts.fileSize() ||
      copied.header.format.bodyOffset != facts.header.format.bodyOffset ||
      !SameStatements(copied.statements, facts.statements))
    return changed;
  const Decision again = Decide(copied, job);
  if (again.result.outcome != decision.result.outcome || !SamePlan(again.plan, decision.plan))
    return changed;
  return "";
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

// The folders of `folder` that do not exist yet, made; `shown` names it in
// messages.
bool MadeFolders(const std::string& folder, NameText text, const std::string& shown,
                 std::string* why) {
  const Status status = MakeFolders(folder, text);
  if (status.ok()) return true;
  *why = "cannot make the folder " + shown + ": " + status.Message();
  return false;
}

}  // namespace

FileResult ChangeInPlace(const std::string& name, const RateJob& job, const KeepChanged& keep) {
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

  const Decision decision = Decide(facts, job);
  if (decision.result.outcome != Outcome::kChanged) return decision.result;
  const std::string tooLong = InPlaceProblem(decision.plan);
  if (!tooLong.empty()) return Failed(tooLong, facts.format().sampleRate);
  if (!file.Writable())
    return Failed("read-only file: cannot be changed in place", facts.format().sampleRate);
  if (job.dryRun) return decision.result;

  // A handful of positioned writes, the format header's last, after a flush
  // of the others where there are any.
  Status status = ApplyRatePlan(file, decision.plan, FlushBeforeHeader::kYes);
  if (!status.ok())
    return Failed("cannot write the rate: " + status.Message(), facts.format().sampleRate);
  // The file may stay open to the end of the run (DeferredSync keeps one of
  // each file system for its flush): its lock goes now, so that the same
  // file named again later in the run is read, not found in use. A lock
  // that stays (an unlock refused) only makes that later naming fail.
  file.Unlock();
  status = keep(std::move(file));
  if (!status.ok())
    return Failed("cannot be synced: " + status.Message(), facts.format().sampleRate);
  return decision.result;
}

// Where one copy goes.
struct FolderOutput::Target {
  std::string outputName;   // under the folder
  std::string name;         // the final name: the folder and the output name
  std::string folder;       // the folder that holds it (a sub-folder with -R)
  std::string shown;        // the final name as messages show it
  std::string shownFolder;  // the same for `folder`
  std::string base;
  bool exact = false;   // the output name is a listing's, in its exact form
  std::string nameKey;  // NameKey of the output name when it was checked
};

// The copy under its temporary name, watched so that an interruption
// removes it, and removed on every way out but the rename.
struct FolderOutput::Temporary {
  File file;
  std::string name;
  bool standing = false;  // made, and not renamed yet
  int watch = -1;
  NameText nameText = NameText::kUtf8;

  ~Temporary() {
    if (!standing) return;
    file.Close();
    InterruptHold hold;
    RemoveFile(name, nameText);
    UnwatchTemp(watch);
  }
};

FolderOutput::FolderOutput(std::string folder, RateJob job)
    : folder_(std::move(folder)), job_(std::move(job)) {
  PathKind kind = PathKind::kMissing;
  Inspect(folder_, job_.nameText, &kind, &folderIdentity_);
  exactFolder_ = ExactFolderName(folder_, job_.nameText);
}

namespace {

std::string IdentityText(const FileIdentity& identity) {
  return std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

std::string Taken(const std::string& name) {
  return name + " is already the output of another FILE in this run";
}

}  // namespace

std::string FolderOutput::OutputKey(const std::string& outputName, bool exact) const {
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  Inspect(JoinName(Under(exact), outputName), job_.nameText, &kind, &identity);
  if (kind == PathKind::kFile && identity.known) return "file:" + IdentityText(identity);
  return NameKey(outputName, exact);
}

// The folder the output lands in, by its identity, and the name in it as
// compared there. A folder not made yet is named by the deepest one of its
// path that is, and the rest of the path: no link can stand in a path
// that does not exist.
std::string FolderOutput::NameKey(const std::string& outputName, bool exact) const {
  std::string inner = outputName;
  std::string rest = NameAsCompared(BaseName(inner), job_.nameText);
  FileIdentity folder = folderIdentity_;
  for (;;) {
    const size_t base = BaseName(inner).size();
    if (base == inner.size()) break;  // directly in the output folder
    inner.resize(inner.size() - base - 1);
    PathKind kind = PathKind::kMissing;
    FileIdentity identity;
    Inspect(JoinName(Under(exact), inner), job_.nameText, &kind, &identity);
    if (kind == PathKind::kFolder && identity.known) {
      folder = identity;
      break;
    }
    // '/' is in no name of either system: it cannot join two names into
    // a third.
    rest = NameAsCompared(BaseName(inner), job_.nameText) + "/" + rest;
  }
  const std::string where = folder.known ? IdentityText(folder) : folder_;
  return "name:" + where + ":" + rest;
}

std::string FolderOutput::TempName(const std::string& folder, const std::string& base) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t bits = 0;
  {
    const std::lock_guard<std::mutex> locked(lock_);
    bits = random() ^ ++tempCounter_;
  }
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return JoinName(folder, "." + CutAtCharacter(base, kTempBaseLimit) + ".vandrusk-" + suffix);
}

// The output may be written: it is not the input, not the output of an
// earlier FILE, not a folder, and not an existing file unless --force.
bool FolderOutput::CheckTarget(const std::string& name, const std::string& outputName, bool exact,
                               const File& input, Target* target, std::string* why) {
  target->outputName = outputName;
  target->exact = exact;
  target->base = BaseName(outputName);
  target->name = JoinName(Under(exact), outputName);
  target->shown = JoinName(folder_, outputName);
  const bool direct = target->base.size() == outputName.size();
  target->folder = direct ? Under(exact) : FolderOf(target->name);
  target->shownFolder = direct ? folder_ : FolderOf(target->shown);
  const std::string& base = target->base;
  if (base.empty() || base == "." || base == "..") {
    *why = "no file name to write in " + folder_;
    return false;
  }
  const std::string taken = Taken(target->shown);
  target->nameKey = NameKey(outputName, exact);
  {
    const std::lock_guard<std::mutex> locked(lock_);
    if (madeNames_.count(target->nameKey) != 0) {
      *why = taken;
      return false;
    }
  }

  // The input's own folder, by whatever name: the output would replace
  // the input.
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  Inspect(FolderOf(name), job_.nameText, &kind, &identity);
  FileIdentity targetFolder = folderIdentity_;
  if (!direct) Inspect(target->folder, job_.nameText, &kind, &targetFolder);
  if (identity.SameAs(targetFolder)) {
    *why = "the output would be the input itself (" + target->shownFolder + " is its folder)";
    return false;
  }

  const Status status = Inspect(target->name, job_.nameText, &kind, &identity);
  if (!status.ok()) {
    *why = "cannot look at " + target->shown + ": " + status.Message();
    return false;
  }
  if (kind == PathKind::kMissing) return true;
  // Another name of the input (a hard link), or a file this run made
  // under a name the system takes for the same (case-insensitive).
  if (identity.SameAs(input.Identity())) {
    *why = "the output would be the input itself (" + target->shown + ")";
    return false;
  }
  {
    const std::lock_guard<std::mutex> locked(lock_);
    if (identity.known && madeFiles_.count({identity.volume, identity.index}) != 0) {
      *why = taken;
      return false;
    }
  }
  if (kind == PathKind::kFolder) {
    *why = target->shown + " is a folder";
    return false;
  }
  if (!job_.force) {
    *why = target->shown + " exists (--force replaces it)";
    return false;
  }
  return true;
}

// A file of its own under a temporary name in the target's folder, so the
// rename is one step of the file system.
bool FolderOutput::MakeTemporary(const Target& target, Temporary* temp, std::string* why) {
  if (target.shownFolder != folder_ &&
      !MadeFolders(target.folder, job_.nameText, target.shownFolder, why))
    return false;
  OpenOptions options;
  options.access = OpenOptions::Access::kReadWrite;
  options.existing = OpenOptions::Existing::kMustNotExist;
  options.nameText = job_.nameText;
  temp->nameText = job_.nameText;
  for (unsigned attempt = 0;; ++attempt) {
    const std::string name = TempName(target.folder, target.base);
    Status status;
    {
      InterruptHold hold;
      status = temp->file.Open(name, options);
      if (status.ok()) {
        temp->name = name;
        temp->standing = true;
        temp->watch = WatchTemp(name);
        return true;
      }
    }
    if (status.kind != FailureKind::kExists || attempt == 100) {
      *why = "cannot create a file in " + target.shownFolder + ": " + status.Message();
      return false;
    }
  }
}

// The temporary file renamed to the final name once its bytes are on the
// device, and the new name brought there too.
bool FolderOutput::Commit(Temporary& temp, const Target& target, std::string* why) {
  // After a crash the final name holds the whole copy or nothing.
  Status status = temp.file.Sync();
  if (!status.ok()) {
    *why = temp.name + " cannot be synced: " + status.Message();
    return false;
  }
  const FileIdentity made = temp.file.Identity();
  status = temp.file.Close();
  if (!status.ok()) {
    *why = temp.name + " cannot be closed: " + status.Message();
    return false;
  }
  // The folder is made by now: the key as later FILEs will see it.
  const std::string nameKey = NameKey(target.outputName, target.exact);
  {
    InterruptHold hold;
    // No other job of the run renames while this one does: what stands
    // under the final name now is what the rename would replace, and a
    // file this run made is never replaced.
    const std::lock_guard<std::mutex> locked(lock_);
    PathKind kind = PathKind::kMissing;
    FileIdentity standing;
    Inspect(target.name, job_.nameText, &kind, &standing);
    if (standing.known && madeFiles_.count({standing.volume, standing.index}) != 0) {
      *why = Taken(target.shown);
      return false;
    }
    status = RenameFile(temp.name, target.name, job_.nameText, job_.force);
    if (status.ok()) {
      UnwatchTemp(temp.watch);
      temp.standing = false;
      Remember(nameKey, made);
    }
  }
  if (status.kind == FailureKind::kExists) {
    *why = target.shown + " exists (--force replaces it)";
    return false;
  }
  if (!status.ok()) {
    *why = temp.name + " cannot be renamed to " + target.shown + ": " + status.Message();
    return false;
  }
  return true;
}

void FolderOutput::Remember(const std::string& nameKey, const FileIdentity& made) {
  madeNames_.insert(nameKey);
  if (made.known) madeFiles_.insert({made.volume, made.index});
}

FileResult FolderOutput::Write(const std::string& name, const std::string& outputName, bool exact,
                               const CopyProgress& progress, const std::function<void()>& copied) {
  File input;
  OpenOptions readOptions;
  readOptions.nameText = job_.nameText;
  // Held from the reading to the patch of the copy: a change in place of
  // the same file (which opens it exclusively) waits for none of it, and
  // fails "in use" instead.
  readOptions.shared = true;
  WaveFacts facts;
  const Status read = OpenWaveFacts(name, readOptions, &input, &facts);
  if (!read.ok()) return Failed(read.Message());

  // A statement that cannot take the new rate fails the FILE here, before
  // any copy is made.
  const Decision decision = Decide(facts, job_);
  const uint32_t oldRate = facts.format().sampleRate;
  if (decision.result.outcome == Outcome::kSkipped || decision.result.outcome == Outcome::kFailed)
    return decision.result;

  Target target;
  std::string why;
  if (!CheckTarget(name, outputName, exact, input, &target, &why)) return Failed(why, oldRate);
  if (job_.dryRun) {
    const std::lock_guard<std::mutex> locked(lock_);
    Remember(target.nameKey, FileIdentity{});
    return decision.result;
  }

  Temporary temp;
  if (!MakeTemporary(target, &temp, &why)) return Failed(why, oldRate);
  Status status = CopyRange(input, 0, temp.file, 0, facts.fileSize(), nullptr, progress);
  if (!status.ok()) return Failed("cannot copy to " + temp.name + ": " + status.Message(), oldRate);
  why = CopyDiffers(temp.file, facts, decision, job_);
  if (!why.empty()) return Failed(why, oldRate);
  if (decision.result.outcome == Outcome::kChanged) {
    status = ApplyRatePlan(temp.file, decision.plan, FlushBeforeHeader::kNo);
    if (!status.ok()) return Failed("cannot write the rate: " + status.Message(), oldRate);
  }
  if (copied) copied();
  if (!Commit(temp, target, &why)) return Failed(why, oldRate);

  status = SyncFolder(target.folder, job_.nameText);
  if (!status.ok())
    return Failed("written, but the folder could not be synced: " + status.Message(), oldRate);
  return decision.result;
}
