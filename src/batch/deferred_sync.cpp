#include "batch/deferred_sync.h"

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

#ifdef _WIN32

// No flush of a whole volume without administrator rights: each file is
// flushed as it comes.
Status DeferredSync::Add(File&& file) {
  File held = std::move(file);
  return held.Sync();
}

Status DeferredSync::Finish() { return Status::Ok(); }

#else

Status DeferredSync::Add(File&& file) {
  const FileIdentity identity = file.Identity();
  if (!identity.known) return file.Sync();
  // The first file of each file system stands for all of them: syncfs
  // flushes the whole file system it is on.
  if (perFileSystem_.count(identity.volume) == 0)
    perFileSystem_.emplace(identity.volume, std::move(file));
  return Status::Ok();
}

Status DeferredSync::Finish() {
  Status first;
  for (auto& [volume, file] : perFileSystem_) {
    if (syncfs(static_cast<int>(file.NativeHandle())) != 0 && first.ok())
      first = SystemFailure("sync", errno);
    file.Close();
  }
  perFileSystem_.clear();
  return first;
}

#endif
