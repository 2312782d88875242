#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "batch/deferred_sync.h"

Status DeferredSync::Add(File&& file) {
  const FileIdentity identity = file.Identity();
  if (!identity.known) return file.Sync();
  // The first file of each file system stands for all of them: syncfs
  // flushes the whole file system it is on.
  if (perFileSystem_.count(identity.volume) == 0) perFileSystem_.emplace(identity.volume, std::move(file));
  return Status::Ok();
}

Status DeferredSync::Finish() {
  Status first;
  for (auto& [volume, file] : perFileSystem_) {
    if (syncfs(static_cast<int>(file.NativeHandle())) != 0 && first.ok()) {
      const int code = errno;
      first.kind = FailureKind::kIo;
      first.code = code;
      first.operation = "sync";
      first.reason = strerror(code);
    }
    file.Close();
  }
  perFileSystem_.clear();
  return first;
}
