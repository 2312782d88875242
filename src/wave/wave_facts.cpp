#include "wave/wave_facts.h"

#include <utility>

namespace {

// Why an input could not be opened, in the words of this program where the
// kind says enough: the failure, its reason worded for the report.
Status OpenFailure(Status status) {
  switch (status.kind) {
    case FailureKind::kNotFound: status.reason = "no such file"; break;
    case FailureKind::kIsFolder: status.reason = "is a folder"; break;
    case FailureKind::kInUse: status.reason = "in use by another program"; break;
    case FailureKind::kAccessDenied: status.reason = "cannot be read: " + status.reason; break;
    default: status.reason = status.WhatFailed(); break;
  }
  return status;
}

// The facts of the open `file` of `size` bytes, through its positioned
// reads, which may be made from several threads at once.
Status ReadFileFacts(File& file, uint64_t size, WaveFacts* facts, FrameWalk walk) {
  const ReadAtFunction readAt = [&file](uint64_t offset, void* into, size_t n, size_t* got) {
    return file.ReadAt(offset, into, n, got);
  };
  return ReadWaveFacts(size, readAt, facts, walk, 0);
}

}  // namespace

bool WaveFacts::lengthKnown() const {
  return container() != Container::kFlac || header.flac.streamInfo.totalSamples != 0;
}

double WaveFacts::seconds() const {
  // The links of an Ogg chain may state different rates: each plays at its own.
  if (container() == Container::kOgg) return header.ogg.seconds;
  const long double stated = header.decoded.sampleRate;
  const double rate = stated > 0 ? static_cast<double>(stated) : format().sampleRate;
  if (rate == 0) return 0;
  return static_cast<double>(frames()) / rate;
}

Status ReadWaveFacts(File& file, WaveFacts* facts, FrameWalk walk) {
  *facts = WaveFacts{};
  uint64_t size = 0;
  Status status = file.Size(&size);
  if (!status.ok()) return status;
  return ReadFileFacts(file, size, facts, walk);
}

Status ReadWaveFacts(uint64_t size, const ReadAtFunction& readAt, WaveFacts* facts, FrameWalk walk,
                     unsigned walkThreads) {
  *facts = WaveFacts{};
  AudioHeader& header = facts->header;
  Status status = ReadAudioHeader(size, readAt, HeaderOptions{}, &header);
  if (!status.ok()) return status;
  if (!header.ok()) return RefusedContent(header.reason);
  return ReadRateStatements(header, readAt, &facts->statements, walk, walkThreads);
}

Status OpenWaveFacts(const std::string& name, const OpenOptions& options, File* file,
                     WaveFacts* facts, FrameWalk walk, FileStamp* stamp) {
  Status status = file->Open(name, options);
  if (!status.ok()) return OpenFailure(std::move(status));
  if (!file->IsRegular()) return RefusedContent("not a regular file");
  if (stamp == nullptr) return ReadWaveFacts(*file, facts, walk);
  // The stamp holds the size: one look at the file gives both.
  *facts = WaveFacts{};
  status = file->Stamp(stamp);
  if (!status.ok()) return status;
  return ReadFileFacts(*file, stamp->size, facts, walk);
}
