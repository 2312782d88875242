#include "wave/wave_header.h"

#include <cstring>

#include "common/store_double.h"
#include "wave/file_channel.h"

namespace {

// "Length unknown": streaming writers leave the data size at this value and
// the samples run to the end of the file.
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFF;

uint32_t Unsigned32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Two's complement conversions, defined in C++20.
int32_t Signed32(const unsigned char* p) { return static_cast<int32_t>(Unsigned32(p)); }
int16_t Signed16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

bool IsPrintableAscii(const unsigned char* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

struct ChunkWalk {
  bool fmtFound = false;
  bool dataFound = false;
  uint64_t fmtOffset = 0;
  uint32_t fmtSize = 0;
  uint64_t dataOffset = 0;
  uint32_t dataSize = 0;
};

// Walks the chunks after the form type on the open channel, taking the first
// "fmt " and the first "data" chunk in whichever order they come.
ChunkWalk WalkChunks(uint64_t fileSize) {
  ChunkWalk walk;
  uint64_t at = 12;
  while (!(walk.fmtFound && walk.dataFound) && at <= fileSize && fileSize - at >= 8) {
    unsigned char header[8];
    FileChannel::ReadBytesAt(at, header, sizeof header);
    const uint32_t size = Unsigned32(header + 4);
    const uint64_t body = at + 8;
    if (!walk.fmtFound && std::memcmp(header, "fmt ", 4) == 0) {
      walk.fmtFound = true;
      walk.fmtOffset = body;
      walk.fmtSize = size;
    } else if (!walk.dataFound && std::memcmp(header, "data", 4) == 0) {
      walk.dataFound = true;
      walk.dataOffset = body;
      walk.dataSize = size;
    }
    at = body + size;  // 64-bit: a size near 4 GiB cannot wrap
    if (size % 2 != 0) {
      // Odd bodies are followed by a pad byte, which some writers leave out:
      // a printable chunk id right after the body says it is missing.
      unsigned char next[4] = {0, 0, 0, 0};
      const bool nextInFile = at <= fileSize && fileSize - at >= 4;
      if (nextInFile) FileChannel::ReadBytesAt(at, next, sizeof next);
      if (!nextInFile || !IsPrintableAscii(next)) at += 1;
    }
  }
  return walk;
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
  unsigned char h[44] = {};
  const size_t got = FileChannel::ReadBytes(h, sizeof h);
  const uint64_t fileSize = got > 0 ? FileChannel::Size() : 0;

  if (got > 8) fields.waveId.assign(reinterpret_cast<const char*>(h + 8), got < 12 ? got - 8 : 4);
  fields.wFormatTag = Signed16(h + 20);
  fields.nChannels = h[22];  // one byte: offset 23 is not part of it
  fields.nSamplesPerSec = Signed32(h + 24);
  fields.nBlockAlign = Signed16(h + 32);
  fields.wBitsPerSample = Signed16(h + 34);
  fields.dataSize = Unsigned32(h + 40);

  const ChunkWalk walk = WalkChunks(fileSize);
  if (walk.fmtFound && walk.dataFound && walk.fmtSize >= 16 && walk.fmtOffset <= fileSize &&
      fileSize - walk.fmtOffset >= 16) {
    unsigned char fmt[16];
    FileChannel::ReadBytesAt(walk.fmtOffset, fmt, sizeof fmt);
    fields.wFormatTag = Signed16(fmt + 0);
    fields.nChannels = fmt[2];
    fields.nSamplesPerSec = Signed32(fmt + 4);
    fields.nBlockAlign = Signed16(fmt + 12);
    fields.wBitsPerSample = Signed16(fmt + 14);
    fields.dataSize = walk.dataSize;
    fields.chunksWalked = true;
    fields.fmtOffset = walk.fmtOffset;
    fields.fmtSize = walk.fmtSize;
    fields.dataOffset = walk.dataOffset;
  }

  if (fields.dataSize == kUnknownDataSize) {
    // The samples run to the end of the file. The count stays below the
    // marker itself, so that a file of 4 GiB or more is not read as unknown
    // again by the next reader of the output.
    const uint64_t rest = fileSize > fields.dataOffset ? fileSize - fields.dataOffset : 0;
    fields.dataSize = rest < kUnknownDataSize ? static_cast<uint32_t>(rest) : kUnknownDataSize - 1;
  }

  FileChannel::Close();
  return fields;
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
  fields.durationSeconds = StoreAsDouble(static_cast<long double>(fields.sampleCount) /
                                         static_cast<long double>(fields.nSamplesPerSec));
}
