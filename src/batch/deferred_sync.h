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

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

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

#endif  // VANDRUSK_BATCH_DEFERRED_SYNC_H_
