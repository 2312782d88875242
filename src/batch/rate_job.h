#ifndef VANDRUSK_BATCH_RATE_JOB_H_
#define VANDRUSK_BATCH_RATE_JOB_H_

/// The work on one FILE: declaring the new rate in place (the positioned
/// writes of its rate plan, a few bytes for each statement of the rate and
/// the format header's last), or writing the changed copy into a folder (a
/// temporary file in the folder, copied and patched, flushed with the
/// others of its group, and only then renamed, so that no partial file ever
/// stands under the final name). Both may run for several FILEs at once, on
/// threads of their own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wave/audio_header.h"
#include "wave/decide.h"
#include "wave/file.h"
#include "wave/status.h"

/// Called with the bytes of the current FILE copied so far.
using CopyProgress = std::function<void(uint64_t done)>;

/// Takes a file just changed in place and brings it to the device, now or
/// at the end of the run (DeferredSync); called from one job at a time.
using KeepChanged = std::function<Status(File&& file)>;

/// One FILE changed in place; a changed file goes to `keep`.
FileResult ChangeInPlace(const std::string& name, const RateJob& job, const KeepChanged& keep);

class FolderOutput;

/// The identities of the files a run made, each kept as one 64-bit mix of
/// its volume and index (two files that mix alike, about one chance in
/// 10^7 over a million files, only make a later FILE of one of them fail as
/// taken): sorted, with the newest few unsorted until there are enough of
/// them to merge. Looked up once per existing target.
class MadeFiles {
 public:
  void Insert(const FileIdentity& identity);
  bool Contains(const FileIdentity& identity) const;

 private:
  static uint64_t Key(const FileIdentity& identity);
  std::vector<uint64_t> sorted_;
  std::vector<uint64_t> recent_;
};

/// A changed copy standing whole under its temporary name in the folder of
/// its output, not yet renamed: FolderOutput::Commit brings it under its
/// final name. Dropped uncommitted, its temporary file is removed.
class StagedCopy {
 public:
  StagedCopy();
  ~StagedCopy();
  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy& operator=(StagedCopy&& other) noexcept;

  bool Empty() const { return parts_ == nullptr; }
  /// The copy's size, for the bound on a group's bytes.
  uint64_t Bytes() const;

 private:
  friend class FolderOutput;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

/// The changed copies of one run, into one folder. It keeps the outputs
/// the run has made: a second FILE whose output is one of them fails, at
/// any number of jobs, with --force or not. Write may be called from several
/// threads at once; two FILEs of one OutputKey must not be written at the
/// same time. The renames are made in the order of the FILEs (Commit is
/// called in that order), and each is checked once more under the run's
/// lock, so that of two FILEs of one output the first gets the file, even
/// where no key could tell they were one before their folder was made.
class FolderOutput {
 public:
  FolderOutput(std::string folder, RateJob job);

  /// Writes the copy of `name` to `outputName` in the folder: its base
  /// name, or a path under the folder (folders are made as needed).
  /// `exact`: the output name is one a folder listing gave (Input::listed),
  /// written exactly as listed (ExactFolderName). `copied`, when given, is
  /// called once the changed copy stands whole under its temporary name,
  /// before any flush or rename. With `staged`, a copy that stands whole is
  /// left in it for Commit, the result saying what the copy will be once
  /// committed; without, it is committed alone before Write returns.
  FileResult Write(const std::string& name, const std::string& outputName, bool exact,
                   const CopyProgress& progress = {}, const std::function<void()>& copied = {},
                   StagedCopy* staged = nullptr);

  /// Brings a group of staged copies under their final names, in their
  /// order: first one flush of each file system they are on (syncfs, where
  /// it covers them; a copy on any other was flushed alone by Write), then
  /// the renames, then one flush of each folder that got a rename. Before
  /// it returns no copy of the group is anything but durable under its
  /// final name, or failed: results[i] belongs to copies[i] and becomes a
  /// failure where a step failed for it. The copies are consumed.
  void Commit(std::vector<StagedCopy>& copies, const std::vector<FileResult*>& results);

  /// The same for two output names that are one file as the file system
  /// says: the file's identity once it exists; else the identity of the
  /// folder it lands in (through links) and the name as that file system
  /// compares names.
  std::string OutputKey(const std::string& outputName, bool exact) const;

 private:
  friend class StagedCopy;
  struct Target;
  struct Temporary;

  // The folder the names are joined to: in its exact form for a listing's.
  const std::string& Under(bool exact) const { return exact ? exactFolder_ : folder_; }
  std::string NameKey(const std::string& outputName, bool exact) const;
  Status CheckTarget(const std::string& name, const std::string& outputName, bool exact,
                     const File& input, Target* target);
  Status MakeTemporary(const Target& target, Temporary* temp);
  // The changed copy under its temporary name: made, copied, checked
  // against the input's facts and patched by the plan.
  Status WriteCopy(File& input, const WaveFacts& facts, const Decision& decision,
                   const Target& target, const CopyProgress& progress, Temporary* temp);
  // The staged copy flushed alone where no flush of its file system would
  // cover it, else its writes started.
  Status Prepare(Temporary& temp);
  // The rename of one flushed copy, under the lock.
  Status Rename(Temporary& temp, const Target& target);
  // Commit's steps. The flush of each file system of the group's copies, by
  // volume; copies that fail to close are failed.
  std::map<uint64_t, Status> FlushGroup(std::vector<StagedCopy>& copies,
                                        const std::vector<FileResult*>& results);
  // The renames in the FILEs' order, of the copies whose flush held; the
  // folders that got one, and for each copy the index of its folder.
  std::vector<std::string> RenameGroup(std::vector<StagedCopy>& copies,
                                       const std::vector<FileResult*>& results,
                                       const std::map<uint64_t, Status>& flushed,
                                       std::vector<size_t>* folderOf);
  // With lock_ held.
  void Remember(const std::string& nameKey, const FileIdentity& made);
  std::string TempName(const std::string& folder, const std::string& base);

  std::string folder_;
  std::string exactFolder_;
  RateJob job_;
  FileIdentity folderIdentity_;
  std::mutex lock_;  // over what follows, and over each rename into the folder
  // The NameKeys of the outputs a dry run names (it makes none), and of
  // files made whose identity the system could not say: a file made is
  // found by its identity.
  std::set<std::string> madeNames_;
  // The files made, by volume and index: 8 bytes each, so that a run over
  // a million files holds 8 MiB for them.
  MadeFiles madeFiles_;
  uint64_t tempCounter_ = 0;
};

#endif  // VANDRUSK_BATCH_RATE_JOB_H_
