#include "wave/wave_facts.h"

#include <utility>

namespace {

// Why an input could not be opened, in the words of this program where the
// kind says enough.
std::string OpenReason(const Status& status) {
  switch (status.kind) {
    case FailureKind::kNotFound: return "no such file";
    case FailureKind::kIsFolder: return "is a folder";
    case FailureKind::kInUse: return "in use by another program";
    case FailureKind::kAccessDenied: return "cannot be read: " + status.Message();
    default: return "cannot be opened: " + status.Message();
  }
}

Status Refused(const std::string& operation, std::string reason) {
  Status status;
  status.kind = FailureKind::kOther;
  status.operation = operation;
  status.reason = std::move(reason);
  return status;
}

}  // namespace

Status ReadWaveFacts(File& file, WaveFacts* facts) {
  *facts = WaveFacts{};
  uint64_t size = 0;
  Status status = file.Size(&size);
  if (!status.ok()) return status;

  // The reader reports a read failure as false; the status says why.
  Status readStatus;
  const ReadAtFunction readAt = [&](uint64_t offset, void* into, size_t n, size_t* got) {
    readStatus = file.ReadAt(offset, into, n, got);
    return readStatus.ok();
  };
  Status read = ReadWaveFacts(size, readAt, facts);
  if (read.ok() || readStatus.ok()) return read;
  // The header's read fails with the system's status; the statements' with
  // their own reason, the system's after it.
  if (read.kind == FailureKind::kIo) return readStatus;
  read.reason += ": " + readStatus.Message();
  return read;
}

Status ReadWaveFacts(uint64_t size, const ReadAtFunction& readAt, WaveFacts* facts) {
  *facts = WaveFacts{};
  facts->fileSize = size;
  AudioHeader& header = facts->header;
  if (!ReadAudioHeader(size, readAt, HeaderOptions{}, &header))
    return OwnFailure("read", FailureKind::kIo, 0, "cannot be read");
  facts->container = header.container;
  facts->format = header.decoded.wave;
  facts->fmtBodyOffset = header.format.bodyOffset;
  facts->dataBytes = header.dataBytes;
  if (!header.ok()) return Refused("read header", header.reason);
  std::string reason;
  if (!ReadRateStatements(header, readAt, &facts->statements, &reason))
    return Refused("read the statements of the rate", reason);
  return Status::Ok();
}

uint64_t SampleFrames(const WaveFacts& facts) {
  // Facts read from a file carry the reader's frames, by the container's
  // rules; facts put together by hand only the data size.
  if (facts.header.container != Container::kUnknown) return facts.header.frames;
  if (facts.format.blockAlign == 0) return 0;
  return facts.dataBytes / facts.format.blockAlign;
}

Status OpenWaveFacts(const std::string& name, const OpenOptions& options, File* file,
                     WaveFacts* facts) {
  Status status = file->Open(name, options);
  if (!status.ok()) return Refused(status.operation, OpenReason(status));
  if (!file->IsRegular()) return Refused("open", "not a regular file");
  return ReadWaveFacts(*file, facts);
}
