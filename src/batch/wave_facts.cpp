/*
 * Turns a file into a WaveFacts, or into a short reason for turning it down. OpenWaveFacts opens
 * it and hands it to ReadWaveFacts, which walks the chunks, checks the fmt chunk and then sizes
 * the sample data. The first check that fails ends the read, so later steps rely on earlier ones,
 * and facts already stored by then stay in place: they count only when the result is true.
 */
#include "batch/wave_facts.h"

#include <algorithm>
#include <cstring>

namespace {

// Why an input could not be opened, in the words of this program where the
// kind says enough.
std::string OpenReason(const Status& status) {
  switch (status.kind) {
    case FailureKind::kNotFound:
      return "no such file";
    case FailureKind::kIsFolder:
      return "is a folder";
    case FailureKind::kInUse:
      return "in use by another program";
    case FailureKind::kAccessDenied:
      return "cannot be read: " + status.Message();
    default:
      return "cannot be opened: " + status.Message();
  }
}

}  // namespace

bool ReadWaveFacts(File& file, WaveFacts* facts, std::string* reason) {
  *facts = WaveFacts{};
  uint64_t size = 0;
  Status status = file.Size(&size);
  if (!status.ok()) {
    *reason = status.Message();
    return false;
  }
  facts->fileSize = size;

  // The header of most files lies in their first few KiB: one read of them
  // serves the chunk walk and the fmt body, and only what lies beyond is
  // read from the file.
  uint8_t head[4096];
  size_t headLength = 0;
  // The minimum is taken in 64 bits before the cast, so a huge file's size is not truncated where
  // size_t is 32 bits.
  status = file.ReadAt(0, head, static_cast<size_t>(std::min<uint64_t>(size, sizeof head)), &headLength);
  if (!status.ok()) {
    *reason = status.Message();
    return false;
  }
  // The walk reports a read failure as false; the status says why.
  Status readStatus;
  // The lambda holds readStatus by reference, so a failed read in the walk or in the fmt body
  // below leaves its message there.
  const ReadAtFunction readAt =
      ServedFromPrefix(head, headLength, [&](uint64_t offset, void* into, size_t n, size_t* got) {
        readStatus = file.ReadAt(offset, into, n, got);
        return readStatus.ok();
      });
  WaveLayout layout;
  ParseOptions parse;
  parse.stopAtFmtAndData = true;
  if (!ParseWaveLayout(size, readAt, parse, &layout)) {
    *reason = readStatus.Message();
    return false;
  }
  if (layout.container == Container::kUnknown || layout.formTypeLength != 4 ||
      std::memcmp(layout.formType, "WAVE", 4) != 0) {
    *reason = "not a WAVE file (RIFF, RF64 or BW64)";
    return false;
  }
  facts->container = layout.container;
  if (!layout.fmt) {
    *reason = "no fmt chunk";
    return false;
  }
  const ChunkInfo& fmt = layout.chunks[*layout.fmt];
  facts->fmtBodyOffset = fmt.bodyOffset;
  facts->fmtSize = fmt.statedSize;
  if (fmt.statedSize < kFmtCommonSize) {
    *reason = FormatFaultReason(FormatFault::kTooShort);
    return false;
  }
  // Comparing the offset first keeps the unsigned subtraction from wrapping. With size 50, offset
  // 20 and stated size 40, only 30 bytes remain: cut off.
  if (fmt.bodyOffset > size || size - fmt.bodyOffset < fmt.statedSize) {
    *reason = "fmt chunk cut off by the end of the file";
    return false;
  }

  uint8_t body[kFmtExtensibleSize] = {};
  // A longer chunk is read only up to the buffer's size; after a shorter one the rest of the
  // buffer stays zero.
  const size_t want = std::min<size_t>(fmt.statedSize, sizeof body);
  size_t got = 0;
  if (!readAt(fmt.bodyOffset, body, want, &got)) {
    *reason = readStatus.Message();
    return false;
  }
  if (got != want) {
    // The file shrank since its size was taken.
    *reason = "fmt chunk cut off by the end of the file";
    return false;
  }
  const FormatFault fault = DecodeWaveFormat(body, got, &facts->format);
  if (fault != FormatFault::kNone) {
    *reason = FormatFaultReason(fault);
    return false;
  }
  if (!HasBlockRate(facts->format.encoding)) {
    *reason = UnsupportedReason(facts->format);
    return false;
  }

  // A missing data chunk is no failure: dataBytes stays 0.
  if (layout.data) {
    const ChunkInfo& data = layout.chunks[*layout.data];
    const uint64_t present = data.bodyOffset <= size ? size - data.bodyOffset : 0;
    uint64_t stated = data.statedSize;
    if (data.statedSize == kUnknownChunkSize) {
      const bool sizedByDs64 = layout.container != Container::kRiff && layout.ds64.has_value();
      stated = sizedByDs64 ? layout.ds64->dataSize : present;
    }
    // In a 1044-byte file with data at offset 44, a stated 4000 gives 1000, and so does an unknown
    // size in plain RIFF.
    facts->dataBytes = std::min(stated, present);
  }
  return true;
}

uint64_t SampleFrames(const WaveFacts& facts) {
  // Guards the division, which drops a partial last frame: 1003 bytes at block align 4 give 250.
  if (facts.format.blockAlign == 0) return 0;
  return facts.dataBytes / facts.format.blockAlign;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kRiff:
      return "RIFF";
    case Container::kRf64:
      return "RF64";
    case Container::kBw64:
      return "BW64";
    case Container::kUnknown:
      break;
  }
  return "?";
}

bool OpenWaveFacts(const std::string& name, const OpenOptions& options, File* file, WaveFacts* facts,
              std::string* reason) {
  const Status status = file->Open(name, options);
  if (!status.ok()) {
    *reason = OpenReason(status);
    return false;
  }
  // Checked before reading, since ReadWaveFacts depends on a file size and reads at offsets.
  if (!file->IsRegular()) {
    *reason = "not a regular file";
    return false;
  }
  return ReadWaveFacts(*file, facts, reason);
}

