/*
 * Restates how WAVE headers are read, checked and rewritten, and how the sample data is located in
 * several container formats. ReferenceReadHeader fills a ReferenceHeader, from which the check,
 * the sample count and both forms of output are computed. ReferenceWalkContainer separately
 * records where the format, data and rate-bearing chunks lie, and ReferenceExtent narrows its data
 * chunk to the sample bytes present. The RIFF family shares one chunk walk, RiffWalkReference,
 * which both readers drive through a visitor. Field reads past the end of the file yield zero
 * bytes, so short files need no separate path.
 */
#include "reference_wave.h"

#include <cstring>
#include <vector>

namespace {

// Little-endian, from the bytes present; missing high bytes count as zero.
uint64_t FieldAt(const Bytes& file, uint64_t offset, int length) {
  // With only the bytes 34 12 (hex) left in the file, a four-byte read gives 0x1234.
  uint64_t value = 0;
  for (int i = length - 1; i >= 0; --i) {
    const uint64_t at = offset + static_cast<uint64_t>(i);
    value = (value << 8) | (at < file.size() ? file[at] : 0u);
  }
  return value;
}

// An id that would run past the end of the file does not match.
bool IdAt(const Bytes& file, uint64_t offset, const char* id) {
  return offset + 4 <= file.size() && std::memcmp(&file[offset], id, 4) == 0;
}

// Tells whether four bytes could be a chunk id; the walk uses it to notice a missing pad byte.
// Fewer than four bytes left counts as no.
bool PrintableAt(const Bytes& file, uint64_t offset) {
  if (offset + 4 > file.size()) return false;
  for (uint64_t i = offset; i < offset + 4; ++i)
    if (file[i] < 0x20 || file[i] > 0x7E) return false;
  return true;
}

// Does no bounds check: the caller must ensure that `length` bytes exist at `offset`.
void PutLe(Bytes& into, uint64_t offset, uint64_t value, int length) {
  for (int i = 0; i < length; ++i)
    into[offset + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The product is formed in 64 bits and cut to its low 32, so a large rate wraps instead of
// overflowing a signed type.
int32_t ByteRate(int16_t blockAlign, int32_t rate) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(blockAlign) * rate));
}

Bytes Header44(const ReferenceHeader& h, int32_t newRate) {
  Bytes header(44, 0);
  std::memcpy(&header[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36: a data size of 1000 is
  // written as 1036. The sum is kept to 32 bits and wraps.
  PutLe(header, 4, static_cast<uint32_t>(h.dataSize + 36u), 4);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  PutLe(header, 16, 16, 4);
  PutLe(header, 20, 1, 2);
  PutLe(header, 22, static_cast<uint16_t>(h.nChannels), 2);
  PutLe(header, 24, static_cast<uint32_t>(newRate), 4);
  PutLe(header, 28, static_cast<uint32_t>(ByteRate(h.nBlockAlign, newRate)), 4);
  PutLe(header, 32, static_cast<uint16_t>(h.nBlockAlign), 2);
  PutLe(header, 34, static_cast<uint16_t>(h.wBitsPerSample), 2);
  std::memcpy(&header[36], "data", 4);
  PutLe(header, 40, h.dataSize, 4);
  return header;
}

// 2 x (nChannels x sampleCount, low 32 bits), or 0 when that count is not positive.
uint64_t SampleBytes(const ReferenceHeader& h, int32_t sampleCount) {
  // 2 channels and 3 samples give a count of 6 and so 12 bytes. The count is cut to 32 bits before
  // its sign is tested, so a product that wraps to a negative number yields no bytes.
  const int32_t count =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(h.nChannels) * sampleCount));
  return count > 0 ? 2 * static_cast<uint64_t>(count) : 0;
}

// One chunk of the RIFF family as the reference walk meets it.
struct RiffChunkReference {
  uint64_t header = 0;
  uint32_t stated = 0;
  uint64_t size = 0;     // the body's, by ds64 where the stated size is 0xFFFFFFFF
  bool unknown = false;  // 0xFFFFFFFF and nothing sizes it: to the end, the last chunk
};

// The RIFF family's walk from offset 12, chunk by chunk, calling `visit`
// until it returns false. RF64 and BW64 whose chunk at 12 is a ds64 of 24
// bytes or more (and not 0xFFFFFFFF) size their chunks stated 0xFFFFFFFF by
// it: the first data chunk by the data size, others by the first unused
// entry of their id among the table's first 16 (those the file holds whole).
template <typename Visit>
void RiffWalkReference(const Bytes& file, Visit visit) {
  const bool wide = IdAt(file, 0, "RF64") || IdAt(file, 0, "BW64");
  bool haveDs64 = false;
  uint64_t ds64Data = 0;
  // `used` makes repeated ids take their table entries in order, one entry for each chunk.
  struct Entry {
    uint64_t id;
    uint64_t size;
    bool used;
  };
  std::vector<Entry> table;
  bool dataSeen = false;
  uint64_t at = 12;
  while (at + 8 <= file.size()) {
    RiffChunkReference c;
    c.header = at;
    c.stated = static_cast<uint32_t>(FieldAt(file, at + 4, 4));
    c.size = c.stated;
    const uint64_t body = at + 8;
    // Only the very first chunk can be the ds64, and its 24 fixed bytes must be in the file;
    // otherwise nothing sizes the chunks stated as 0xFFFFFFFF.
    if (wide && at == 12 && IdAt(file, at, "ds64") && c.stated >= 24 && c.stated != 0xFFFFFFFFu &&
        body + 24 <= file.size()) {
      haveDs64 = true;
      ds64Data = FieldAt(file, body + 8, 8);
      if (c.stated >= 28 && body + 28 <= file.size()) {
        const uint64_t stated = FieldAt(file, body + 24, 4);
        // Entries are 12 bytes, an id of 4 and a size of 8, starting 28 bytes into the body. A
        // stated chunk size of 52 leaves room for (52 - 28) / 12 = 2 entries, whatever count the
        // table claims.
        for (uint64_t i = 0; i < stated && i < (c.stated - 28) / 12 && i < 16; ++i) {
          const uint64_t entry = body + 28 + 12 * i;
          if (entry + 12 > file.size()) break;
          table.push_back({FieldAt(file, entry, 4), FieldAt(file, entry + 4, 8), false});
        }
      }
    }
    // The first data chunk is noted even when its stated size is an ordinary one, so a later data
    // chunk of 0xFFFFFFFF looks in the table and not at the ds64 data size.
    const bool firstData = !dataSeen && IdAt(file, at, "data");
    dataSeen = dataSeen || firstData;
    if (c.stated == 0xFFFFFFFFu) {
      bool sized = false;
      if (wide && haveDs64 && firstData) {
        c.size = ds64Data;
        sized = true;
      } else if (wide && haveDs64) {
        // Both ids are read as little-endian numbers in the same way, so equal numbers mean equal
        // characters.
        const uint64_t id = FieldAt(file, at, 4);
        for (Entry& e : table) {
          if (!e.used && e.id == id) {
            e.used = true;
            c.size = e.size;
            sized = true;
            break;
          }
        }
      }
      if (!sized) {
        c.unknown = true;
        c.size = file.size() - body;
      }
    }
    // The visitor is called before the size is tested, so it also sees a chunk whose body runs
    // past the end of the file. The loop condition keeps `body` within the file, so the
    // subtraction cannot wrap.
    if (!visit(c) || c.unknown || c.size > file.size() - body) return;
    uint64_t next = body + c.size;
    // An odd body is normally followed by a pad byte, but some files lack it. With a body of 3
    // bytes at 20, the next header is taken at 23 if the bytes 23 to 26 are all printable, else at
    // 24.
    if (c.size % 2 == 1 && !PrintableAt(file, next)) ++next;
    at = next;
  }
}

}  // namespace

ReferenceHeader ReferenceReadHeader(const Bytes& file) {
  ReferenceHeader h;
  // A file shorter than 12 bytes gives a shorter waveId, which ReferenceCheck then refuses.
  for (uint64_t i = 8; i < 12 && i < file.size(); ++i) h.waveId += static_cast<char>(file[i]);

  // The chunk walk from offset 12.
  bool haveFmt = false;
  bool haveData = false;
  uint64_t fmtBody = 0;
  uint64_t dataBody = 0;
  uint32_t fmtSize = 0;
  // The two chunks may come in either order, the first of each counts, and the walk stops once
  // both are found. The format size is kept as stated, without any ds64 replacement.
  RiffWalkReference(file, [&](const RiffChunkReference& c) {
    if (!haveFmt && IdAt(file, c.header, "fmt ")) {
      haveFmt = true;
      fmtBody = c.header + 8;
      fmtSize = c.stated;
    } else if (!haveData && IdAt(file, c.header, "data")) {
      haveData = true;
      dataBody = c.header + 8;
    }
    return !(haveFmt && haveData);
  });
  // The offsets found are taken over only together, and only if the 16 basic format bytes are in
  // the file. Otherwise the fields below are read at the offsets ReferenceHeader starts with.
  if (haveFmt && haveData && fmtSize >= 16 && fmtBody + 16 <= file.size()) {
    h.walked = true;
    h.fmtOffset = fmtBody;
    h.fmtSize = fmtSize;
    h.dataOffset = dataBody;
    h.dataSizeOffset = dataBody - 4;
  }
  const uint64_t f = h.fmtOffset;
  h.wFormatTag = static_cast<int16_t>(FieldAt(file, f, 2));
  // Only the low byte is read, so the channel count lies between 0 and 255 and is never negative.
  h.nChannels = static_cast<int16_t>(FieldAt(file, f + 2, 1));
  h.nSamplesPerSec = static_cast<int32_t>(FieldAt(file, f + 4, 4));
  h.nBlockAlign = static_cast<int16_t>(FieldAt(file, f + 12, 2));
  h.wBitsPerSample = static_cast<int16_t>(FieldAt(file, f + 14, 2));
  h.statedDataSize = static_cast<uint32_t>(FieldAt(file, h.dataSizeOffset, 4));
  h.dataSize = h.statedDataSize;
  // 0xFFFFFFFF stands for an unknown size: the data then runs to the end of the file, or is empty
  // if it would start beyond it. statedDataSize keeps the original value.
  if (h.statedDataSize == 0xFFFFFFFFu) {
    h.dataSize = static_cast<uint32_t>(file.size() > h.dataOffset ? file.size() - h.dataOffset : 0);
  }
  return h;
}

// The order of the tests matters: when several fail, the first one decides the code. 0 means the
// header is accepted.
int ReferenceCheck(const ReferenceHeader& h) {
  if (h.waveId != "WAVE") return 2;
  if (h.wFormatTag != 1) return 3;
  if (h.wBitsPerSample != 16) return 4;
  return 0;
}

int32_t ReferenceSampleCount(const ReferenceHeader& h) {
  const int64_t divisor = static_cast<int64_t>(h.wBitsPerSample) * h.nChannels;
  // No channels or no bits leave nothing to divide by; the smallest integer stands for that
  // result.
  if (divisor == 0) return INT32_MIN;
  // dataSize * 8 / divisor, to nearest, ties to even (divisor > 0 here: 16 bits).
  const int64_t dividend = static_cast<int64_t>(h.dataSize) * 8;
  int64_t quotient = dividend / divisor;
  const int64_t twiceRemainder = 2 * (dividend % divisor);
  // For 16 bits and 2 channels the divisor is 32. 6 data bytes give 48 / 32 = 1 remainder 16, a
  // tie on an odd quotient, so 2; 10 bytes give 80 / 32 = 2 remainder 16, a tie on an even one, so
  // it stays 2.
  if (twiceRemainder > divisor || (twiceRemainder == divisor && quotient % 2 != 0)) ++quotient;
  return static_cast<int32_t>(quotient);
}

double ReferenceDuration(int32_t sampleCount, int32_t rate) {
  // The zero rate is answered by hand, as the division would give: NaN for 0 / 0, otherwise an
  // infinity with the sign of the count.
  if (rate == 0) {
    if (sampleCount == 0) return __builtin_nan("");
    return sampleCount > 0 ? __builtin_inf() : -__builtin_inf();
  }
  // One division with a 64-bit significand, then the rounding to a double.
  const long double quotient =
      static_cast<long double>(sampleCount) / static_cast<long double>(rate);
  // The volatile store forces the value into 64 bits, so no extra x87 precision survives in the
  // returned result.
  volatile double stored = static_cast<double>(quotient);
  return stored;
}

// Builds a new file of a 44-byte header and the samples. The sample bytes follow sampleCount,
// while the header states h.dataSize, so the two can differ. Where the input ends early, zeros
// fill the rest.
Bytes ReferenceOutput(const Bytes& input, const ReferenceHeader& h, int32_t sampleCount,
                      int32_t newRate) {
  Bytes output = Header44(h, newRate);
  const uint64_t samples = SampleBytes(h, sampleCount);
  for (uint64_t i = 0; i < samples; ++i) {
    const uint64_t at = h.dataOffset + i;
    output.push_back(at < input.size() ? input[at] : 0u);
  }
  return output;
}

// True when the walk found the chunks in any layout but the plain one, with 16 format bytes at 20
// and data at 44. Writing a 44-byte header over such a file would destroy other chunks or move the
// data.
bool RatesOnlyInPlace(const ReferenceHeader& h) {
  return h.walked && !(h.fmtOffset == 20 && h.fmtSize == 16 && h.dataOffset == 44);
}

Bytes ReferenceInPlace(const Bytes& input, const ReferenceHeader& h, int32_t sampleCount,
                       int32_t newRate) {
  Bytes result = input;
  if (RatesOnlyInPlace(h)) {
    // Only the rate and the byte rate derived from it change. `walked` means that 16 format bytes
    // were in the file, so both writes fit as long as `input` is the file that `h` was read from.
    PutLe(result, h.fmtOffset + 4, static_cast<uint32_t>(newRate), 4);
    PutLe(result, h.fmtOffset + 8, static_cast<uint32_t>(ByteRate(h.nBlockAlign, newRate)), 4);
    return result;
  }
  const Bytes written = ReferenceOutput(input, h, sampleCount, newRate);
  // A short input grows to take the whole output. A longer one keeps its bytes beyond the written
  // part, such as chunks after the data.
  if (result.size() < written.size()) result.resize(written.size(), 0);
  std::memcpy(result.data(), written.data(), written.size());
  return result;
}

namespace {

// The big-endian counterpart of FieldAt, for AIFF and CAF. A missing byte still shifts the value,
// so the bytes present keep their place.
uint64_t BigAt(const Bytes& file, uint64_t offset, int length) {
  uint64_t value = 0;
  for (int i = 0; i < length; ++i) {
    const uint64_t at = offset + static_cast<uint64_t>(i);
    value = (value << 8) | (at < file.size() ? file[at] : 0u);
  }
  return value;
}

// The twelve bytes after the four characters of Sony's GUIDs for RIFF ids.
const uint8_t kRiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                               0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kWaveTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                               0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// `offset` is that of the tail itself, 4 bytes after the start of the GUID; IdAt compares the four
// characters before it.
bool TailAt(const Bytes& file, uint64_t offset, const uint8_t* tail) {
  return offset + 12 <= file.size() && std::memcmp(&file[offset], tail, 12) == 0;
}

}  // namespace

// The first of each kind of chunk counts. Chunks are recorded before their size is tested against
// the file, so a truncated last chunk is still reported with its stated size. An unrecognised file
// comes back with nothing found.
ReferenceContainer ReferenceWalkContainer(const Bytes& file) {
  ReferenceContainer c;
  const char* formatId = nullptr;
  const char* dataId = nullptr;
  uint64_t at = 0;
  if (IdAt(file, 0, "RIFF") || IdAt(file, 0, "RF64") || IdAt(file, 0, "BW64")) {
    c.name = std::string(reinterpret_cast<const char*>(file.data()), 4);
    RiffWalkReference(file, [&](const RiffChunkReference& chunk) {
      const uint64_t body = chunk.header + 8;
      if (!c.formatFound && IdAt(file, chunk.header, "fmt ")) {
        c.formatFound = true, c.formatBody = body;
        // A format chunk of unknown size is marked with the largest value, whereas a data chunk of
        // unknown size gets the bytes up to the end of the file.
        c.formatSize = chunk.unknown ? UINT64_MAX : chunk.size;
      } else if (!c.dataFound && IdAt(file, chunk.header, "data")) {
        c.dataFound = true, c.dataBody = body, c.dataSize = chunk.size;
      } else if (chunk.header == 12 && IdAt(file, 12, "ds64") && c.name != "RIFF" &&
                 chunk.stated >= 24 && chunk.stated != 0xFFFFFFFFu && body + 24 <= file.size()) {
        // ds64 itself: no statement of the rate.
      } else if (!c.ixmlFound && IdAt(file, chunk.header, "iXML")) {
        c.ixmlFound = true, c.ixmlBody = body, c.ixmlSize = chunk.size;
      } else if (!c.smplFound && IdAt(file, chunk.header, "smpl")) {
        c.smplFound = true, c.smplBody = body, c.smplSize = chunk.size;
      }
      // Unlike the header reader, this visitor never stops the walk, because iXML and smpl chunks
      // may follow the data.
      return true;
    });
    return c;
  }
  if (IdAt(file, 0, "FORM") && (IdAt(file, 8, "AIFF") || IdAt(file, 8, "AIFC"))) {
    c.name = IdAt(file, 8, "AIFF") ? "AIFF" : "AIFF-C";
    formatId = "COMM";
    dataId = "SSND";
    // Chunks of 8-byte headers, big-endian sizes, each padded to even.
    for (at = 12; at + 8 <= file.size();) {
      const uint64_t size = BigAt(file, at + 4, 4);
      const bool isFormat = !c.formatFound && IdAt(file, at, formatId);
      const bool isData = !isFormat && !c.dataFound && IdAt(file, at, dataId);
      if (isFormat) c.formatFound = true, c.formatBody = at + 8, c.formatSize = size;
      if (isData) c.dataFound = true, c.dataBody = at + 8, c.dataSize = size;
      if (size > file.size() - (at + 8)) break;
      // A size of 5 advances by 8 + 5 + 1 = 14 bytes; the pad byte is not part of the stated size.
      at += 8 + size + size % 2;
    }
    return c;
  }
  if (IdAt(file, 0, "caff")) {
    c.name = "CAF";
    for (at = 8; at + 12 <= file.size();) {
      uint64_t size = BigAt(file, at + 4, 8);
      const bool data = IdAt(file, at, "data");
      // CAF sizes are signed, so the top bit means negative. Only -1 on a data chunk is allowed,
      // for data that runs to the end of the file; any other negative size ends the walk.
      if (size >= (uint64_t{1} << 63)) {
        if (!(data && size == UINT64_MAX)) break;
        size = file.size() - (at + 12);
      }
      if (!c.formatFound && IdAt(file, at, "desc")) {
        c.formatFound = true, c.formatBody = at + 12, c.formatSize = size;
      } else if (!c.dataFound && data) {
        c.dataFound = true, c.dataBody = at + 12, c.dataSize = size;
      } else if (!c.paktFound && IdAt(file, at, "pakt")) {
        c.paktFound = true, c.paktBody = at + 12, c.paktSize = size;
      }
      if (data && BigAt(file, at + 4, 8) == UINT64_MAX) break;
      if (size > file.size() - (at + 12)) break;
      // CAF chunks follow each other without padding, after headers of 12 bytes.
      at += 12 + size;
    }
    return c;
  }
  if (IdAt(file, 0, "riff") && TailAt(file, 4, kRiffTail)) {
    c.name = "W64";
    // GUID ids; sizes count the 24-byte header; chunks 8-aligned from 40.
    for (at = 40; at + 24 <= file.size();) {
      const uint64_t size = FieldAt(file, at + 16, 8);
      // A size below its own header would wrap in `size - 24`, and a size of 0 would keep the walk
      // in place for ever.
      if (size < 24) break;
      const bool known = TailAt(file, at + 4, kWaveTail) || TailAt(file, at + 4, kRiffTail);
      if (known && !c.formatFound && IdAt(file, at, "fmt ")) {
        c.formatFound = true, c.formatBody = at + 24, c.formatSize = size - 24;
      } else if (known && !c.dataFound && IdAt(file, at, "data")) {
        c.dataFound = true, c.dataBody = at + 24, c.dataSize = size - 24;
      }
      if (size - 24 > file.size() - (at + 24)) break;
      // A size of 30 at 40 leads to 70, which is moved up to 72, the next multiple of 8 counted
      // from 40.
      at += size;
      while ((at - 40) % 8 != 0) ++at;
    }
  }
  return c;
}

// Gives the part of the data chunk that holds samples, cut to what the file contains. Without a
// data chunk, or when an AIFF data chunk lacks its 8 leading bytes, both results are 0.
void ReferenceExtent(const Bytes& file, const ReferenceContainer& c, uint64_t* offset,
                     uint64_t* bytes) {
  *offset = 0;
  *bytes = 0;
  if (!c.dataFound) return;
  uint64_t first = c.dataBody;
  uint64_t stated = c.dataSize;
  if (c.name == "AIFF" || c.name == "AIFF-C") {
    if (c.dataSize < 8 || c.dataBody + 8 > file.size()) return;
    // The first 4 of those 8 bytes tell how far after them the samples start. With a chunk of 108
    // bytes and a skip of 10, they start 18 bytes into the body and 90 remain; a skip larger than
    // the chunk leaves 0.
    const uint64_t skip = BigAt(file, c.dataBody, 4);
    first = c.dataBody + 8 + skip;
    stated = c.dataSize - 8 >= skip ? c.dataSize - 8 - skip : 0;
  } else if (c.name == "CAF") {
    // A CAF data chunk starts with a 4-byte edit count, which is not sample data.
    first = c.dataBody + 4;
    stated = c.dataSize >= 4 ? c.dataSize - 4 : 0;
  }
  *offset = first < file.size() ? first : file.size();
  // The smaller of the stated and the present bytes wins: 1000 stated with 600 in the file gives
  // 600.
  const uint64_t present = first <= file.size() ? file.size() - first : 0;
  *bytes = stated < present ? stated : present;
}
