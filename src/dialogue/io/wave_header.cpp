#include "dialogue/io/wave_header.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/store_double.h"
#include "dialogue/io/file_channel.h"
#include "wave/chunk_walk.h"
#include "wave/little_endian.h"
#include "wave/wave_format.h"

namespace {

// The chunk walk's reads from the channel. A failed read is the walk's end;
// the failure stays recorded in fileError like every other of the reader.
Status ChannelReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
  const int before = fileError;
  fileError = 0;
  FileChannel::Seek(offset);
  *got = FileChannel::ReadBytes(into, n);
  const int failure = fileError;
  if (failure == 0) {
    fileError = before;
    return Status::Ok();
  }
  return SystemFailure("read", failure);
}

// The first fmt and data chunks of a file walked as a RIFF file, and the
// fmt body's fields.
struct RiffWalk {
  bool fmtFound = false;
  bool dataFound = false;
  ChunkInfo fmt;
  ChunkInfo data;
  WaveFormat format;  // zeros where the body could not be read
};

// The dialogue's rule: every file is walked as a RIFF file from offset 12,
// whatever its first four bytes say (only the form type decides, later);
// RF64 and BW64 take ds64's sizes. The walk stops at the first fmt and data
// chunks; a read that fails ends it, and the fmt body is then not decoded.
RiffWalk WalkAsRiff(uint64_t fileSize) {
  RiffWalk found;
  const ReadAtFunction readAt = ChannelReadAt;
  ChunkReads reads(fileSize, readAt);
  unsigned char head[kSniffedBytes] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof head));
  if (headBytes > 0 && !reads.Read(0, head, headBytes)) return found;
  const bool wide = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  const auto visit = [&](const WalkedChunk& walked) {
    if (!found.fmtFound && std::memcmp(walked.info.id, "fmt ", 4) == 0) {
      found.fmtFound = true;
      found.fmt = walked.info;
    } else if (!found.dataFound && std::memcmp(walked.info.id, "data", 4) == 0) {
      found.dataFound = true;
      found.data = walked.info;
    }
    return found.fmtFound && found.dataFound ? WalkStep::kStop : WalkStep::kNext;
  };
  std::string ended;
  const ChunkFraming framing = wide ? ChunkFraming::kRiffDs64 : ChunkFraming::kRiff;
  if (!WalkChunks(framing, fileSize, reads, visit, &ended).ok() || !found.fmtFound) return found;
  // What the file holds of the body, up to the 64 bytes of its longest form.
  uint8_t body[64] = {};
  const uint64_t present = fileSize - std::min(fileSize, found.fmt.bodyOffset);
  const uint64_t size = found.fmt.sizeUnknown ? present : found.fmt.size;
  const size_t length = static_cast<size_t>(std::min<uint64_t>({size, present, sizeof body}));
  if (length > 0 && !reads.Read(found.fmt.bodyOffset, body, length)) return found;
  DecodeWaveFormat(body, length, &found.format);
  return found;
}

// The five fmt fields the dialogue shows and checks. The channel count is
// one byte: the high byte of the 16-bit field is not part of it.
void TakeFormat(const WaveFormat& format, WaveHeaderFields* fields) {
  fields->wFormatTag = static_cast<int16_t>(format.formatTag);
  fields->nChannels = static_cast<int16_t>(format.channels & 0xFF);
  fields->nSamplesPerSec = static_cast<int32_t>(format.sampleRate);
  fields->nBlockAlign = static_cast<int16_t>(format.blockAlign);
  fields->wBitsPerSample = static_cast<int16_t>(format.bitsPerSample);
}

// The header bytes the job's writes rest on, read from the open channel:
// the 44 bytes of the canonical header, or, where the walk found the chunks
// elsewhere, the RIFF header, the fmt chunk's header and common fields and
// the data chunk's header. Chunks between them may change as they like.
std::string PlanBytesOf(const WaveHeaderFields& fields) {
  struct Range {
    uint64_t offset;
    size_t size;
  };
  std::vector<Range> ranges;
  if (!fields.chunksWalked) {
    ranges.push_back({0, kCanonicalHeaderSize});
  } else {
    ranges.push_back({0, 12});
    ranges.push_back({fields.fmtOffset - 8, 8 + kFmtCommonSize});
    ranges.push_back({fields.dataOffset - 8, 8});
  }
  std::string bytes;
  for (const Range& range : ranges) {
    std::string piece(range.size, '\0');
    FileChannel::ReadBytesAt(range.offset, piece.data(), piece.size());
    bytes += piece;
  }
  return bytes;
}

// What the file open in the channel is now.
void TakeStamp(WaveHeaderFields* fields) {
  fields->identity = FileChannel::Identity();
  FileChannel::Apply([&](File& file) { return file.Stamp(&fields->stamp); });
}

}  // namespace

bool TestInputFile(const std::string& name) {
  // Only this opening may decide the test, not a failure left by an earlier
  // step of the run.
  fileError = 0;
  const bool opened = FileChannel::OpenForTest(name);
  const int failure = fileError;
  fileError = 0;
  if (!opened || failure != 0) return false;
  FileChannel::Close();
  return true;
}

WaveHeaderFields ReadWaveHeader(const std::string& name) {
  WaveHeaderFields fields;
  // A failed opening is not acted on: every read below then finds nothing.
  // An input is never created by reading it.
  FileChannel::OpenReadWrite(name, FileChannel::Creation::kMustExist);

  // The canonical header as one block; bytes the file does not hold stay 0.
  unsigned char h[kCanonicalHeaderSize] = {};
  const size_t got = FileChannel::ReadBytes(h, sizeof h);
  const uint64_t fileSize = got > 0 ? FileChannel::Size() : 0;

  if (got > 8) fields.waveId.assign(reinterpret_cast<const char*>(h + 8), got < 12 ? got - 8 : 4);
  WaveFormat fixed;
  DecodeWaveFormat(h + kCanonicalFmtBody, kFmtCommonSize, &fixed);
  TakeFormat(fixed, &fields);
  fields.dataSize = little_endian::Get32(h + kCanonicalDataBody - 4);  // the data size field

  // Where the walk finds both chunks and a whole 16-byte fmt body, their
  // fields stand instead of the fixed offsets'. Every file is walked as a
  // RIFF file, whatever its first four bytes say.
  const RiffWalk walk = WalkAsRiff(fileSize);
  const ChunkInfo& fmt = walk.fmt;
  if (walk.fmtFound && walk.dataFound && fmt.statedSize >= kFmtCommonSize &&
      fmt.bodyOffset <= fileSize && fileSize - fmt.bodyOffset >= kFmtCommonSize) {
    TakeFormat(walk.format, &fields);
    fields.dataSize = static_cast<uint32_t>(walk.data.statedSize);
    fields.chunksWalked = true;
    fields.fmtOffset = fmt.bodyOffset;
    fields.fmtSize = static_cast<uint32_t>(fmt.statedSize);
    fields.dataOffset = walk.data.bodyOffset;
  }

  if (fields.dataSize == kUnknownChunkSize) {
    // The samples run to the end of the file. The count stays below the
    // marker itself, so that a file of 4 GiB or more is not read as unknown
    // again by the next reader of the output.
    const uint64_t rest = fileSize > fields.dataOffset ? fileSize - fields.dataOffset : 0;
    fields.dataSize =
        rest < kUnknownChunkSize ? static_cast<uint32_t>(rest) : kUnknownChunkSize - 1;
  }

  TakeStamp(&fields);
  fields.planBytes = PlanBytesOf(fields);
  FileChannel::Close();
  return fields;
}

bool StillTheFileRead(const WaveHeaderFields& fields) {
  const int before = fileError;
  fileError = 0;
  WaveHeaderFields now = fields;
  TakeStamp(&now);
  const bool same = fileError == 0 && now.identity.SameAs(fields.identity) &&
                    now.stamp.size == fields.stamp.size &&
                    now.stamp.modified == fields.stamp.modified &&
                    PlanBytesOf(fields) == fields.planBytes && fileError == 0;
  if (fileError == 0) fileError = before;
  return same;
}

InputFault CheckWaveHeader(const WaveHeaderFields& fields) {
  if (fields.waveId != "WAVE") return InputFault::kNotWave;
  if (fields.wFormatTag != 1) return InputFault::kNotPcm;
  if (fields.wBitsPerSample != 16) return InputFault::kNotSixteenBit;
  return InputFault::kNoFault;
}

void DeriveLength(WaveHeaderFields& fields) {
  // dataSize × 8 ÷ (bits × channels), rounded to nearest, ties to even, in
  // exact integer arithmetic. No integer value (a zero divisor) and a result
  // outside 32 bits both give the integer indefinite, -2147483648.
  const int64_t numerator = static_cast<int64_t>(fields.dataSize) * 8;
  const int64_t divisor = static_cast<int64_t>(fields.wBitsPerSample) * fields.nChannels;
  int32_t count = INT32_MIN;
  if (divisor != 0) {
    const bool negative = divisor < 0;
    const uint64_t a = static_cast<uint64_t>(numerator);
    const uint64_t b = static_cast<uint64_t>(negative ? -divisor : divisor);
    uint64_t quotient = a / b;
    const uint64_t twiceRemainder = (a % b) * 2;
    if (twiceRemainder > b || (twiceRemainder == b && quotient % 2 != 0)) ++quotient;
    if (!negative && quotient <= INT32_MAX) {
      count = static_cast<int32_t>(quotient);
    } else if (negative && quotient <= uint64_t{1} << 31) {
      count = static_cast<int32_t>(-static_cast<int64_t>(quotient));
    }
  }
  fields.sampleCount = count;

  // Formed with a 64-bit significand, then rounded once to a double.
  fields.durationSeconds = StoreAsDouble(static_cast<Real>(fields.sampleCount) /
                                         static_cast<Real>(fields.nSamplesPerSec));
}
