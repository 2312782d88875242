#include "batch/deferred_sync.h"

#include <utility>

Status DeferredSync::Add(File&& file) {
  File held = std::move(file);
  const FileIdentity identity = held.Identity();
  if (!identity.known) return held.Sync();
  // Where a flush of the file system covers this file alone (Windows), none
  // later would cover it: it is flushed now.
  if (!File::SyncFileSystemCoversOtherFiles()) return held.SyncFileSystem();
  // The first file of each file system stands for all of them: its flush
  // flushes the whole file system it is on.
  perFileSystem_.try_emplace(identity.volume, std::move(held));
  return Status::Ok();
}

Status DeferredSync::Finish() {
  Status first;
  for (auto& [volume, file] : perFileSystem_) {
    const Status status = file.SyncFileSystem();
    if (!status.ok() && first.ok()) first = status;
    file.Close();
  }
  perFileSystem_.clear();
  return first;
}
