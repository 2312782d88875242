#include "batch/deferred_sync.h"

#include <utility>

Status DeferredSync::Add(File&& file) {
  const FileIdentity identity = file.Identity();
  if (!identity.known) return file.Sync();
  // Where a flush of the file system covers this file alone (Windows), none
  // later would cover it: it is flushed now.
  if (!File::SyncFileSystemCoversOtherFiles()) return file.SyncFileSystem();
  // The first file of each file system stands for all of them: its flush
  // flushes the whole file system it is on. Any other stays with the
  // caller, which closes it: no job waits for another's flush or close.
  const std::lock_guard<std::mutex> locked(lock_);
  perFileSystem_.try_emplace(identity.volume, std::move(file));
  return Status::Ok();
}

Status DeferredSync::Finish() {
  const std::lock_guard<std::mutex> locked(lock_);
  Status first;
  for (auto& [volume, file] : perFileSystem_) {
    const Status status = file.SyncFileSystem();
    if (!status.ok() && first.ok()) first = status;
    file.Close();
  }
  perFileSystem_.clear();
  return first;
}
