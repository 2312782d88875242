#ifndef VANDRUSK_BATCH_DEFERRED_SYNC_H_
#define VANDRUSK_BATCH_DEFERRED_SYNC_H_

/// Brings the files changed in place to the device once, at the end of the
/// run, instead of one device flush per file: an fsync of each of 10,000
/// small files costs seconds, one flush of their file system milliseconds.
/// A file's change ends with one 8-to-10-byte write of its header's rate
/// (its other statements' writes, where it has any, were flushed before
/// it), so a crash before the flush leaves a file whose header states its
/// old rate, completed by a rerun, or its new one with everything else
/// changed; the summary line is printed once the flush is done.
///
/// POSIX: one open file per file system, whose File::SyncFileSystem (syncfs)
/// flushes them all at the end. Windows: each file is flushed when it is
/// added, as its SyncFileSystem covers that file alone (Windows has no flush
/// of a volume short of administrator rights). A file whose file system the
/// system cannot name is flushed alone when it is added.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "batch/rate_job.h"
#include "wave/decide.h"
#include "wave/file.h"
#include "wave/status.h"

class DeferredSync {
 public:
  /// Takes a file just changed; it may be kept open until Finish. A file
  /// that is not kept is left to the caller (moved from only when kept).
  /// Several jobs may add files at once.
  Status Add(File&& file);
  /// Flushes what was added; the first failure is returned.
  Status Finish();

 private:
  std::mutex lock_;                         // over perFileSystem_
  std::map<uint64_t, File> perFileSystem_;  // by the system's volume number
};

/// Copies into a folder brought under their final names a group at a time
/// (FolderOutput::Commit): one flush of the file system for the group, its
/// renames, one flush of each folder, in place of a flush of each file and
/// of its folder. The lines of the FILEs wait with their copies and come
/// out in their order once the group is committed, so that a line says
/// `changed` only of a durable file; the line of a FILE with no copy
/// waiting (failed, skipped, a dry run) comes out at once when no earlier
/// one waits.
///
/// A group is committed once it holds kGroupFiles copies (fewer where many
/// jobs hold temporaries of their own: every waiting temporary is watched
/// for removal on an interruption, and the watches are kMaxWatchedTemps),
/// or kGroupBytes of them (so that one flush waits for a bounded amount of
/// writing: 32 files of 8 MiB, whose writes were started as each was made),
/// or once its first copy has waited kGroupAge (so that lines keep coming
/// on a slow disk); and at the end. 1,024 small files: on ext4 a group of
/// 1,024 took 1.5 s for 20,000 files of 4 KiB, one syncfs for all of them
/// 1.5-1.8 s, groups of 64 5.9 s.
/// Its memory is bounded by the group, not by the run. Called from one
/// thread at a time.
class CopyGroup {
 public:
  struct Line {
    std::string name;  // the FILE as shown
    FileResult result;
    StagedCopy copy;  // empty: nothing to commit
  };
  using Print = std::function<void(Line& line)>;

  static constexpr size_t kGroupFiles = 1024;
  static constexpr uint64_t kGroupBytes = uint64_t{256} << 20;
  static constexpr std::chrono::milliseconds kGroupAge{1000};

  /// `jobs`: the jobs of the run, each of which may hold temporaries that
  /// are not in the group yet (RunInOrder's few items per job).
  CopyGroup(FolderOutput& folder, unsigned jobs, Print print);

  /// Takes the next FILE's line, in the FILEs' order.
  void Add(Line&& line);
  /// Commits the group if its first copy has waited long enough.
  void CommitIfDue();
  /// Commits what waits and prints every line.
  void Finish();

 private:
  void Commit();

  FolderOutput& folder_;
  Print print_;
  size_t maxFiles_;
  std::deque<Line> waiting_;
  size_t copies_ = 0;
  uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point firstCopy_{};
};

#endif  // VANDRUSK_BATCH_DEFERRED_SYNC_H_
