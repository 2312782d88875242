/*
 * Syncs each file as it is added, leaving Finish nothing to flush.
 */
#include "batch/deferred_sync.h"

Status DeferredSync::Add(File&& file) {
  File held = std::move(file);
  return held.Sync();
}

Status DeferredSync::Finish() { return Status::Ok(); }
