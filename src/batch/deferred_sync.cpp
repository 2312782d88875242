#include "batch/deferred_sync.h"

#include <algorithm>
#include <utility>

#include "batch/interrupt.h"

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

CopyGroup::CopyGroup(FolderOutput& folder, unsigned jobs, Print print)
    : folder_(folder), print_(std::move(print)) {
  // RunInOrder holds at most four items per job, each with a temporary.
  const size_t elsewhere = size_t{4} * std::max(jobs, 1u);
  const size_t watches = static_cast<size_t>(kMaxWatchedTemps);
  maxFiles_ = std::clamp(watches > elsewhere ? watches - elsewhere : 1, size_t{1}, kGroupFiles);
}

void CopyGroup::Add(Line&& line) {
  if (line.copy.Empty() && copies_ == 0) {
    print_(line);
    return;
  }
  if (!line.copy.Empty()) {
    if (copies_ == 0) firstCopy_ = std::chrono::steady_clock::now();
    ++copies_;
    bytes_ += line.copy.Bytes();
  }
  waiting_.push_back(std::move(line));
  if (copies_ >= maxFiles_ || bytes_ >= kGroupBytes)
    Commit();
  else
    CommitIfDue();
}

void CopyGroup::CommitIfDue() {
  if (copies_ > 0 && std::chrono::steady_clock::now() - firstCopy_ >= kGroupAge) Commit();
}

void CopyGroup::Finish() { Commit(); }

void CopyGroup::Commit() {
  std::vector<StagedCopy> copies;
  std::vector<FileResult*> results;
  for (Line& line : waiting_) {
    if (line.copy.Empty()) continue;
    copies.push_back(std::move(line.copy));
    results.push_back(&line.result);
  }
  if (!copies.empty()) folder_.Commit(copies, results);
  for (Line& line : waiting_) print_(line);
  waiting_.clear();
  copies_ = 0;
  bytes_ = 0;
}
