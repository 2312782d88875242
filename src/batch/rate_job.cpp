#include "batch/rate_job.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <utility>

#include "wave/decide.h"
#include "batch/inputs.h"
#include "batch/interrupt.h"
#include "batch/paths.h"
#include "wave/wave_facts.h"
#include "wave/rate_statements.h"

namespace {

// `cause` with the whole message of a FILE's failure as its reason, its
// kind and code kept.
Status Explained(Status cause, std::string message) {
  cause.reason = std::move(message);
  return cause;
}

FileResult Failed(Status failure, uint32_t oldRate = 0) {
  FileResult result;
  result.outcome = Outcome::kFailed;
  result.oldRate = oldRate;
  result.failure = std::move(failure);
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
  return a.frameWrites == b.frameWrites;
}

Status ChangedWhileCopied() {
  return RefusedContent("changed by another program while it was copied");
}

// Whether the copy holds what the decision was made from: read again from
// the copy, its statements of the rate are the input's, and the same writes
// change it. Other programs take no lock, so a writer may have changed the
// input between the reading and the copy; the copy of such a file would get
// a patch made for other bytes. Ok when it holds them, else why not.
Status CopyDiffers(File& copy, const WaveFacts& facts, const Decision& decision,
                   const RateJob& job) {
  const Status changed = ChangedWhileCopied();
  WaveFacts copied;
  const Status read = ReadWaveFacts(copy, &copied);
  // A read the system failed (a code of its own) is the copy's failure; a
  // copy that is no longer a file this program takes was changed.
  if (!read.ok())
    return read.code != 0 ? Explained(read, "cannot read the copy back: " + read.Message())
                          : changed;
  if (copied.fileSize() != facts.fileSize() ||
      copied.header.format.bodyOffset != facts.header.format.bodyOffset ||
      !SameStatements(copied.statements, facts.statements))
    return changed;
  const Decision again = Decide(copied, job);
  if (again.result.outcome != decision.result.outcome || !SamePlan(again.plan, decision.plan))
    return changed;
  return Status::Ok();
}

// Whether the file open as `file` is still what it was when `read` was
// stamped, before its reading: of the same size, not written since, and
// still the file `name` leads to. Other programs take no lock: one may have
// written the file in place (re-encoded it, cut it short) while its frames
// were walked, and the plan's writes would then land in bytes it was not
// made from; or replaced it by a rename (metaflac adding a tag), and they
// would change a file no name leads to. The time of the last write is the
// system's: where it gives a write right after a look at the file a time of
// its own (Linux's fine-grained timestamps on ext4), every write since the
// stamp shows; where its clock is coarser, a write in the same tick as the
// stamp goes unseen, as does any write after this look.
Status ChangedSinceRead(File& file, const std::string& name, const FileStamp& read, NameText text) {
  FileStamp now;
  Status status = file.Stamp(&now);
  if (!status.ok()) return Explained(status, "cannot look at the file again: " + status.Message());
  PathKind kind = PathKind::kMissing;
  FileIdentity named;
  status = Inspect(name, text, &kind, &named);
  if (!status.ok()) return Explained(status, "cannot look at the file again: " + status.Message());
  if (now.size != read.size || now.modified != read.modified || !named.SameAs(file.Identity()))
    return RefusedContent("changed by another program while it was read");
  return Status::Ok();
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

// A refusal this program makes, not the system: `message` says why.
Status Refused(FailureKind kind, std::string message) {
  Status status;
  status.kind = kind;
  status.reason = std::move(message);
  return status;
}

// The folders of `folder` that do not exist yet, made; `shown` names it in
// messages.
Status MadeFolders(const std::string& folder, NameText text, const std::string& shown) {
  const Status status = MakeFolders(folder, text);
  if (status.ok()) return status;
  return Explained(status, "cannot make the folder " + shown + ": " + status.Message());
}

// Files from this size on have their writes started as soon as they are
// made, so that the device works on them while the next ones are copied:
// measured on ext4, 300 files of 8 MiB took 2.0-2.4 s so against 3.9-7.5 s
// with their writes left to the group's flush. Smaller files are left to
// the file system, which writes many of them together: started one by one,
// 20,000 files of 4 KiB took 3.9 s against 1.5 s.
constexpr uint64_t kStartWritebackFrom = uint64_t{1} << 20;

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
  FileStamp stamp;
  const Status read = OpenWaveFacts(name, options, &file, &facts, FrameWalk::kEveryFrame, &stamp);
  if (!read.ok()) return Failed(read);

  const Decision decision = Decide(facts, job);
  if (decision.result.outcome != Outcome::kChanged) return decision.result;
  const std::string tooLong = InPlaceProblem(decision.plan);
  if (!tooLong.empty()) return Failed(RefusedContent(tooLong), facts.format().sampleRate);
  if (!file.Writable())
    return Failed(Refused(FailureKind::kAccessDenied, "read-only file: cannot be changed in place"),
                  facts.format().sampleRate);
  if (job.dryRun) return decision.result;
  Status status = ChangedSinceRead(file, name, stamp, job.nameText);
  if (!status.ok()) return Failed(status, facts.format().sampleRate);

  // A handful of positioned writes, the format header's last, after a flush
  // of the others where there are any.
  status = ApplyRatePlan(file, decision.plan, FlushBeforeHeader::kYes);
  if (!status.ok())
    return Failed(Explained(status, "cannot write the rate: " + status.Message()),
                  facts.format().sampleRate);
  // The file may stay open to the end of the run (DeferredSync keeps one of
  // each file system for its flush): its lock goes now, so that the same
  // file named again later in the run is read, not found in use. A lock
  // that stays (an unlock refused) only makes that later naming fail.
  file.Unlock();
  status = keep(std::move(file));
  if (!status.ok())
    return Failed(Explained(status, "cannot be synced: " + status.Message()),
                  facts.format().sampleRate);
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
  // Flushed by itself: no flush of its file system covers it.
  bool flushedAlone = false;
  FileIdentity made;  // the file's identity, kept past its closing
  uint64_t bytes = 0;

  ~Temporary() {
    if (!standing) return;
    file.Close();
    InterruptHold hold;
    RemoveFile(name, nameText);
    UnwatchTemp(watch);
  }
};

struct StagedCopy::Parts {
  FolderOutput::Temporary temp;
  FolderOutput::Target target;
  uint32_t oldRate = 0;
};

StagedCopy::StagedCopy() = default;
StagedCopy::~StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&& other) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&& other) noexcept = default;

uint64_t StagedCopy::Bytes() const { return parts_ ? parts_->temp.bytes : 0; }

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
Status FolderOutput::CheckTarget(const std::string& name, const std::string& outputName, bool exact,
                                 const File& input, Target* target) {
  target->outputName = outputName;
  target->exact = exact;
  target->base = BaseName(outputName);
  target->name = JoinName(Under(exact), outputName);
  target->shown = JoinName(folder_, outputName);
  const bool direct = target->base.size() == outputName.size();
  target->folder = direct ? Under(exact) : FolderOf(target->name);
  target->shownFolder = direct ? folder_ : FolderOf(target->shown);
  const std::string& base = target->base;
  if (base.empty() || base == "." || base == "..")
    return Refused(FailureKind::kBadName, "no file name to write in " + folder_);
  const std::string taken = Taken(target->shown);
  target->nameKey = NameKey(outputName, exact);
  {
    const std::lock_guard<std::mutex> locked(lock_);
    if (madeNames_.count(target->nameKey) != 0) return Refused(FailureKind::kExists, taken);
  }

  // The input's own folder, by whatever name: the output would replace
  // the input.
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  Inspect(FolderOf(name), job_.nameText, &kind, &identity);
  FileIdentity targetFolder = folderIdentity_;
  if (!direct) Inspect(target->folder, job_.nameText, &kind, &targetFolder);
  if (identity.SameAs(targetFolder))
    return Refused(FailureKind::kExists, "the output would be the input itself (" +
                                             target->shownFolder + " is its folder)");

  const Status status = Inspect(target->name, job_.nameText, &kind, &identity);
  if (!status.ok())
    return Explained(status, "cannot look at " + target->shown + ": " + status.Message());
  if (kind == PathKind::kMissing) return Status::Ok();
  // Another name of the input (a hard link), or a file this run made
  // under a name the system takes for the same (case-insensitive).
  if (identity.SameAs(input.Identity()))
    return Refused(FailureKind::kExists,
                   "the output would be the input itself (" + target->shown + ")");
  {
    const std::lock_guard<std::mutex> locked(lock_);
    if (madeFiles_.Contains(identity)) return Refused(FailureKind::kExists, taken);
  }
  if (kind == PathKind::kFolder)
    return Refused(FailureKind::kIsFolder, target->shown + " is a folder");
  if (!job_.force)
    return Refused(FailureKind::kExists, target->shown + " exists (--force replaces it)");
  return Status::Ok();
}

// A file of its own under a temporary name in the target's folder, so the
// rename is one step of the file system.
Status FolderOutput::MakeTemporary(const Target& target, Temporary* temp) {
  if (target.shownFolder != folder_) {
    const Status made = MadeFolders(target.folder, job_.nameText, target.shownFolder);
    if (!made.ok()) return made;
  }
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
        temp->made = temp->file.Identity();
        return status;
      }
    }
    if (status.kind != FailureKind::kExists || attempt == 100)
      return Explained(status,
                       "cannot create a file in " + target.shownFolder + ": " + status.Message());
  }
}

Status FolderOutput::Prepare(Temporary& temp) {
  if (temp.file.SyncFileSystemCovers()) {
    if (temp.bytes < kStartWritebackFrom) return Status::Ok();
    const Status started = temp.file.StartWriteback();
    if (started.ok()) return started;
    return Explained(started, temp.name + " cannot be synced: " + started.Message());
  }
  // After a crash the final name holds the whole copy or nothing.
  const Status synced = temp.file.Sync();
  if (!synced.ok()) return Explained(synced, temp.name + " cannot be synced: " + synced.Message());
  temp.flushedAlone = true;
  const Status closed = temp.file.Close();
  if (!closed.ok()) return Explained(closed, temp.name + " cannot be closed: " + closed.Message());
  return closed;
}

// The temporary file, flushed, renamed to its final name.
Status FolderOutput::Rename(Temporary& temp, const Target& target) {
  // The folder is made by now: the key as later FILEs will see it.
  const std::string nameKey = NameKey(target.outputName, target.exact);
  Status status;
  {
    InterruptHold hold;
    // No other job of the run renames while this one does: what stands
    // under the final name now is what the rename would replace, and a
    // file this run made is never replaced.
    const std::lock_guard<std::mutex> locked(lock_);
    PathKind kind = PathKind::kMissing;
    FileIdentity standing;
    Inspect(target.name, job_.nameText, &kind, &standing);
    if (madeFiles_.Contains(standing)) return Refused(FailureKind::kExists, Taken(target.shown));
    status = RenameFile(temp.name, target.name, job_.nameText, job_.force);
    if (status.ok()) {
      UnwatchTemp(temp.watch);
      temp.standing = false;
      Remember(nameKey, temp.made);
    }
  }
  if (status.kind == FailureKind::kExists)
    return Explained(status, target.shown + " exists (--force replaces it)");
  if (!status.ok())
    return Explained(status,
                     temp.name + " cannot be renamed to " + target.shown + ": " + status.Message());
  return status;
}

void FolderOutput::Remember(const std::string& nameKey, const FileIdentity& made) {
  // A file made stands under its name: a later FILE of that name finds it
  // there and by its identity, and the run holds no name per file.
  if (made.known) {
    madeFiles_.Insert(made);
  } else {
    madeNames_.insert(nameKey);
  }
}

uint64_t MadeFiles::Key(const FileIdentity& identity) {
  // splitmix64's finaliser over the volume, added to the index: files of
  // one volume (the usual run) never mix alike.
  uint64_t volume = identity.volume + 0x9E3779B97F4A7C15u;
  volume = (volume ^ (volume >> 30)) * 0xBF58476D1CE4E5B9u;
  volume = (volume ^ (volume >> 27)) * 0x94D049BB133111EBu;
  return identity.index + (volume ^ (volume >> 31));
}

void MadeFiles::Insert(const FileIdentity& identity) {
  if (!identity.known) return;
  recent_.push_back(Key(identity));
  if (recent_.size() < 4096) return;
  std::sort(recent_.begin(), recent_.end());
  const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end());
  recent_.clear();
}

bool MadeFiles::Contains(const FileIdentity& identity) const {
  if (!identity.known) return false;
  const uint64_t key = Key(identity);
  return std::binary_search(sorted_.begin(), sorted_.end(), key) ||
         std::find(recent_.begin(), recent_.end(), key) != recent_.end();
}

std::map<uint64_t, Status> FolderOutput::FlushGroup(std::vector<StagedCopy>& copies,
                                                    const std::vector<FileResult*>& results) {
  // One open file of each file system stands for the others on it, which
  // are closed now: its flush writes them all through.
  std::map<uint64_t, size_t> flushers;  // by volume: the index of the copy
  for (size_t i = 0; i < copies.size(); ++i) {
    Temporary& temp = copies[i].parts_->temp;
    if (temp.flushedAlone) continue;
    if (flushers.try_emplace(temp.made.volume, i).second) continue;
    const Status closed = temp.file.Close();
    if (!closed.ok()) {
      const Status why = Explained(closed, temp.name + " cannot be closed: " + closed.Message());
      *results[i] = Failed(why, copies[i].parts_->oldRate);
      copies[i].parts_.reset();  // removes the temporary
    }
  }
  std::map<uint64_t, Status> flushed;
  for (const auto& [volume, i] : flushers) {
    Temporary& temp = copies[i].parts_->temp;
    Status status = temp.file.SyncFileSystem();
    if (!status.ok())
      status = Explained(status, temp.name + " cannot be synced: " + status.Message());
    const Status closed = temp.file.Close();
    if (status.ok() && !closed.ok())
      status = Explained(closed, temp.name + " cannot be closed: " + closed.Message());
    flushed.emplace(volume, status);
  }
  return flushed;
}

std::vector<std::string> FolderOutput::RenameGroup(std::vector<StagedCopy>& copies,
                                                   const std::vector<FileResult*>& results,
                                                   const std::map<uint64_t, Status>& flushed,
                                                   std::vector<size_t>* folderOf) {
  std::vector<std::string> folders;
  folderOf->assign(copies.size(), 0);
  for (size_t i = 0; i < copies.size(); ++i) {
    if (copies[i].Empty()) continue;
    StagedCopy::Parts& parts = *copies[i].parts_;
    Status status = parts.temp.flushedAlone ? Status::Ok() : flushed.at(parts.temp.made.volume);
    if (status.ok()) status = Rename(parts.temp, parts.target);
    if (!status.ok()) {
      *results[i] = Failed(status, parts.oldRate);
      copies[i].parts_.reset();  // removes the temporary
      continue;
    }
    const auto at = std::find(folders.begin(), folders.end(), parts.target.folder);
    (*folderOf)[i] = static_cast<size_t>(at - folders.begin());
    if (at == folders.end()) folders.push_back(parts.target.folder);
  }
  return folders;
}

void FolderOutput::Commit(std::vector<StagedCopy>& copies,
                          const std::vector<FileResult*>& results) {
  const std::map<uint64_t, Status> flushed = FlushGroup(copies, results);
  // The renames, in the FILEs' order; then each folder that got one, once.
  std::vector<size_t> folderOf;
  const std::vector<std::string> folders = RenameGroup(copies, results, flushed, &folderOf);
  std::vector<Status> folderFlushed;
  for (const std::string& folder : folders)
    folderFlushed.push_back(SyncFolder(folder, job_.nameText));
  for (size_t i = 0; i < copies.size(); ++i) {
    if (copies[i].Empty()) continue;
    const Status& status = folderFlushed[folderOf[i]];
    if (!status.ok())
      *results[i] = Failed(
          Explained(status, "written, but the folder could not be synced: " + status.Message()),
          copies[i].parts_->oldRate);
    copies[i].parts_.reset();
  }
  copies.clear();
}

Status FolderOutput::WriteCopy(File& input, const WaveFacts& facts, const Decision& decision,
                               const Target& target, const CopyProgress& progress,
                               Temporary* temp) {
  Status status = MakeTemporary(target, temp);
  if (!status.ok()) return status;
  status = CopyRange(input, 0, temp->file, 0, facts.fileSize(), nullptr, progress);
  if (!status.ok()) {
    // An input that now ends before the size it was read at was cut short
    // by another program, which is no fault of the copy.
    uint64_t size = 0;
    if (input.Size(&size).ok() && size < facts.fileSize()) return ChangedWhileCopied();
    return Explained(status, "cannot copy to " + temp->name + ": " + status.Message());
  }
  status = CopyDiffers(temp->file, facts, decision, job_);
  if (!status.ok()) return status;
  if (decision.result.outcome == Outcome::kChanged) {
    status = ApplyRatePlan(temp->file, decision.plan, FlushBeforeHeader::kNo);
    if (!status.ok()) return Explained(status, "cannot write the rate: " + status.Message());
  }
  temp->bytes = facts.fileSize();
  return Status::Ok();
}

FileResult FolderOutput::Write(const std::string& name, const std::string& outputName, bool exact,
                               const CopyProgress& progress, const std::function<void()>& copied,
                               StagedCopy* staged) {
  File input;
  OpenOptions readOptions;
  readOptions.nameText = job_.nameText;
  // Held from the reading to the patch of the copy: a change in place of
  // the same file (which opens it exclusively) waits for none of it, and
  // fails "in use" instead.
  readOptions.shared = true;
  WaveFacts facts;
  const Status read = OpenWaveFacts(name, readOptions, &input, &facts);
  if (!read.ok()) return Failed(read);

  // A statement that cannot take the new rate fails the FILE here, before
  // any copy is made.
  const Decision decision = Decide(facts, job_);
  const uint32_t oldRate = facts.format().sampleRate;
  if (decision.result.outcome == Outcome::kSkipped || decision.result.outcome == Outcome::kFailed)
    return decision.result;

  StagedCopy copy;
  copy.parts_ = std::make_unique<StagedCopy::Parts>();
  Target& target = copy.parts_->target;
  Temporary& temp = copy.parts_->temp;
  copy.parts_->oldRate = oldRate;
  Status status = CheckTarget(name, outputName, exact, input, &target);
  if (!status.ok()) return Failed(status, oldRate);
  if (job_.dryRun) {
    const std::lock_guard<std::mutex> locked(lock_);
    Remember(target.nameKey, FileIdentity{});
    return decision.result;
  }

  status = WriteCopy(input, facts, decision, target, progress, &temp);
  if (!status.ok()) return Failed(status, oldRate);
  if (copied) copied();
  status = Prepare(temp);
  if (!status.ok()) return Failed(status, oldRate);

  FileResult result = decision.result;
  if (staged != nullptr) {
    *staged = std::move(copy);
    return result;
  }
  std::vector<StagedCopy> alone;
  alone.push_back(std::move(copy));
  Commit(alone, {&result});
  return result;
}
