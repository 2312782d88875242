/*
 * Assembles audio files in memory from descriptions: RIFF, RF64 and BW64 through Build, Wave64,
 * AIFF and CAF from plain chunk lists. The Put functions append little-endian values and the PutBe
 * functions big-endian ones. Build appends the chunks first and then pokes in the sizes that
 * depend on them. Optional fields of a description replace the computed values, so a test can
 * state sizes that disagree with the bytes.
 */
#include "support/wave_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wavebytes {

Guid SubFormat(uint16_t tag) {
  // {0000xxxx-0000-0010-8000-00AA00389B71}, the tag in its first two bytes.
  Guid guid = {0,    0,    0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The low byte goes first, so tag 0x0001 gives 01 00.
  guid[0] = static_cast<uint8_t>(tag);
  guid[1] = static_cast<uint8_t>(tag >> 8);
  return guid;
}

Chunk PatternChunk(const std::string& id, size_t size, uint32_t seed) {
  return {.id = id, .body = Pattern(size, seed)};
}

Chunk IxmlTextChunk(const std::string& text) {
  return {.id = "iXML", .body = Bytes(text.begin(), text.end())};
}

Chunk SmplPeriodChunk(uint32_t period) {
  Bytes body;
  // Nine 32-bit fields make a 36-byte body, with the period at offset 8.
  for (uint32_t field : {0u, 0u, period, 60u, 0u, 0u, 0u, 0u, 0u}) Put32(body, field);
  return {.id = "smpl", .body = body};
}

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

namespace {

uint64_t GetN(const Bytes& bytes, size_t at, int width) {
  uint64_t v = 0;
  // The byte is widened before the shift, as shifts reach 56 bits for a width of 8. Reading past
  // the end throws std::out_of_range through at().
  for (int i = 0; i < width; ++i) v |= uint64_t{bytes.at(at + static_cast<size_t>(i))} << (8 * i);
  return v;
}

}  // namespace

uint16_t Get16(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(GetN(bytes, at, 2)); }
uint32_t Get32(const Bytes& bytes, size_t at) { return static_cast<uint32_t>(GetN(bytes, at, 4)); }
uint64_t Get64(const Bytes& bytes, size_t at) { return GetN(bytes, at, 8); }

// Overwrites in place, low byte first, and does not grow the vector: a position past the end
// throws.
void Poke(Bytes& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

Bytes Patched(Bytes bytes, size_t at, uint64_t value, int width) {
  Poke(bytes, at, value, width);
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  // This check also keeps the subtraction below from wrapping around.
  if (from >= bytes.size()) return {};
  const size_t n = std::min(count, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes SamplePattern(uint64_t count) {
  Bytes bytes(static_cast<size_t>(count));
  // The first term alone repeats every 256 bytes; i / 251 breaks that up. Byte 0 is 0, while byte
  // 256 is 1792 + 1, which is 1 after the cast, so data read from the wrong block shows.
  for (uint64_t i = 0; i < count; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes Pattern(size_t count, uint32_t seed) {
  Bytes bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after a short cycle.
    // The same seed gives the same bytes.
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

Bytes CanonicalHeader(uint16_t channels, uint32_t rate, uint32_t dataSize, uint16_t blockAlign) {
  // 36 counts what lies between the RIFF size and the samples: 4 bytes of form type, 24 for a
  // 16-byte fmt chunk with its head, and 8 for the data chunk's head. No samples follow, whatever
  // dataSize states.
  return WaveBytes({.riffSize = dataSize + 36,
                    .channels = channels,
                    .rate = rate,
                    .blockAlign = blockAlign,
                    .dataSize = dataSize,
                    .sampleBytes = 0});
}

namespace {

bool SixtyFourBit(const WaveFile& wave) {
  return wave.containerId == "RF64" || wave.containerId == "BW64";
}

uint16_t BlockAlign(const WaveFile& wave) {
  if (wave.blockAlign) return *wave.blockAlign;
  // Bits are rounded up to whole bytes per sample: two channels of 12 bits give 2 * 2 = 4.
  return static_cast<uint16_t>(wave.channels * ((wave.bits + 7u) / 8u));
}

Bytes Samples(const WaveFile& wave) {
  if (wave.samples) return *wave.samples;
  if (wave.sampleBytes) return SamplePattern(*wave.sampleBytes);
  // Without samples or a sample count, the stated size decides how many are made. kUnknownSize is
  // a marker rather than a length, so it yields none.
  if (wave.dataSize && *wave.dataSize != kUnknownSize) return SamplePattern(*wave.dataSize);
  return {};
}

// The file being put together, with where its parts went.
struct Builder {
  Bytes out;
  Offsets at;
  uint32_t statedTotal = 4;  // the RIFF size the chunks state: "WAVE" and each chunk

  // Writes one chunk; the body starts at the returned offset.
  size_t Put(const std::string& id, const Bytes& body, uint32_t stated, bool pad) {
    PutText(out, id);
    Put32(out, stated);
    const size_t start = out.size();
    out.insert(out.end(), body.begin(), body.end());
    if (pad && body.size() % 2 != 0) out.push_back(0);
    // The stated size counts here, not the body's: a 10-byte body stated as 100 adds 108. An odd
    // stated size adds one more when padding is on.
    statedTotal += 8u + stated + (pad && stated % 2 != 0 ? 1u : 0u);
    return start;
  }
  void Put(const Chunk& chunk) {
    Put(chunk.id, chunk.body, chunk.statedSize.value_or(static_cast<uint32_t>(chunk.body.size())),
        chunk.pad);
  }
  void Put(const std::vector<Chunk>& chunks) {
    for (const Chunk& chunk : chunks) Put(chunk);
  }
};

}  // namespace

Bytes FmtBody(const WaveFile& wave) {
  const uint16_t align = BlockAlign(wave);
  Bytes body;
  Put16(body, wave.formatTag);
  Put16(body, wave.channels);
  Put32(body, wave.rate);
  Put32(body, wave.byteRate.value_or(wave.rate * align));
  Put16(body, align);
  Put16(body, wave.bits);
  if (wave.formatTag == kExtensible) {
    // 22 is the length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and
    // 16 of GUID.
    Put16(body, 22);
    Put16(body, wave.validBits.value_or(wave.bits));
    Put32(body, wave.channelMask);
    body.insert(body.end(), wave.subFormat.begin(), wave.subFormat.end());
  }
  body.insert(body.end(), wave.fmtExtra.begin(), wave.fmtExtra.end());
  // Applied last, so it cuts or zero-fills whatever was built above, the extension and extra bytes
  // included.
  if (wave.fmtSize) body.resize(*wave.fmtSize, 0);
  return body;
}

namespace {

Builder Build(const WaveFile& wave) {
  const bool wide = SixtyFourBit(wave);
  const Bytes samples = Samples(wave);
  // The 64-bit containers put the marker in the 32-bit field by default, and the real length goes
  // into ds64.
  const uint32_t dataSize =
      wave.dataSize.value_or(wide ? kUnknownSize : static_cast<uint32_t>(samples.size()));
  Builder b;
  PutText(b.out, wave.containerId);
  Put32(b.out, 0);  // the RIFF size, once known
  PutText(b.out, wave.formType);
  if (wide && wave.ds64Chunk) {
    Bytes body(28, 0);  // the sizes, once known
    for (const Ds64Entry& entry : wave.ds64.table) {
      PutText(body, entry.id);
      Put64(body, entry.size);
    }
    // Three 64-bit sizes take offsets 0 to 23 and the number of table entries starts at 24. The
    // entries already follow at 28.
    Poke(body, 24, wave.ds64.table.size());
    b.at.ds64Body = b.Put("ds64", body, static_cast<uint32_t>(body.size()), true);
  }
  b.Put(wave.chunksBeforeFmt);
  const auto putData = [&] {
    if (wave.dataChunk) b.at.dataBody = b.Put(wave.dataId, samples, dataSize, wave.dataPad);
  };
  const auto putFmt = [&] {
    const Bytes fmt = FmtBody(wave);
    b.at.fmtBody = b.Put("fmt ", fmt, static_cast<uint32_t>(fmt.size()), true);
  };
  // chunksBeforeData stays between the two chunks in either order.
  if (wave.dataBeforeFmt) {
    putData();
    b.Put(wave.chunksBeforeData);
    putFmt();
  } else {
    putFmt();
    b.Put(wave.chunksBeforeData);
    putData();
  }
  b.Put(wave.chunksAfterData);

  const uint32_t riffSize =
      wave.riffSize.value_or(wide || dataSize == kUnknownSize ? kUnknownSize : b.statedTotal);
  Poke(b.out, 4, riffSize);
  // A chunk body cannot start at offset 0, so 0 means that no ds64 chunk was written.
  if (b.at.ds64Body != 0) {
    const uint16_t align = BlockAlign(wave);
    const uint64_t data64 = wave.ds64.dataSize.value_or(samples.size());
    Poke(b.out, b.at.ds64Body, wave.ds64.riffSize.value_or(b.out.size() - 8), 8);
    Poke(b.out, b.at.ds64Body + 8, data64, 8);
    // A block align of 0 gives a count of 0 instead of a division by zero. Otherwise 4000 bytes at
    // an align of 4 give 1000.
    Poke(b.out, b.at.ds64Body + 16, wave.ds64.sampleCount.value_or(align == 0 ? 0 : data64 / align),
         8);
  }
  // Cutting comes after the pokes, which would throw on positions already cut off. The sizes still
  // describe the uncut file, and the recorded offsets may lie past the end.
  if (b.out.size() > wave.keepBytes) b.out.resize(wave.keepBytes);
  return b;
}

}  // namespace

Bytes WaveBytes(const WaveFile& wave) { return Build(wave).out; }

// Building has no random part, so these offsets fit the bytes WaveBytes returns for the same
// description.
Offsets WaveOffsets(const WaveFile& wave) { return Build(wave).at; }

// ---- Wave64, AIFF / AIFF-C and CAF ----

void PutBe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutBe32(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBe64(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

namespace {

// Sony's tails of the GUIDs that stand for RIFF's ids.
constexpr uint8_t kRiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                   0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWaveTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                   0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

void PutGuid(Bytes& out, const std::string& id) {
  PutText(out, id.substr(0, 4));
  const uint8_t* tail = id == "riff" || id == "list" ? kRiffTail : kWaveTail;
  out.insert(out.end(), tail, tail + 12);
}

}  // namespace

Bytes W64Bytes(const std::vector<FormChunk>& chunks) {
  Bytes body;
  for (const FormChunk& c : chunks) {
    PutGuid(body, c.id);
    // A Wave64 size includes the chunk's own head of 16 GUID and 8 size bytes but not the padding:
    // a 10-byte body states 34 and occupies 40.
    Put64(body, c.statedSize.value_or(24 + c.body.size()));
    body.insert(body.end(), c.body.begin(), c.body.end());
    while (body.size() % 8 != 0) body.push_back(0);
  }
  Bytes out;
  PutGuid(out, "riff");
  // The 40 bytes are two GUIDs and this size, so the field gives the length of the whole file.
  // Being a multiple of 8, they also keep the chunks aligned.
  Put64(out, 40 + body.size());
  PutGuid(out, "wave");
  return Concat(out, body);
}

Bytes AiffBytes(const std::string& formType, const std::vector<FormChunk>& chunks) {
  Bytes body;
  PutText(body, formType);
  for (const FormChunk& c : chunks) {
    PutText(body, c.id);
    PutBe32(body, static_cast<uint32_t>(c.statedSize.value_or(c.body.size())));
    body.insert(body.end(), c.body.begin(), c.body.end());
    // The pad byte is left out of the chunk's own size but counted in the FORM size below.
    if (c.body.size() % 2 != 0) body.push_back(0);
  }
  Bytes out;
  PutText(out, "FORM");
  PutBe32(out, static_cast<uint32_t>(body.size()));
  return Concat(out, body);
}

Bytes CafBytes(const std::vector<FormChunk>& chunks) {
  Bytes out;
  PutText(out, "caff");
  PutBe16(out, 1);
  PutBe16(out, 0);
  // CAF chunks follow one another without padding, and the file head carries no total size.
  for (const FormChunk& c : chunks) {
    PutText(out, c.id);
    PutBe64(out, c.statedSize.value_or(c.body.size()));
    out.insert(out.end(), c.body.begin(), c.body.end());
  }
  return out;
}

std::array<uint8_t, 10> Extended(long double value) {
  std::array<uint8_t, 10> bytes{};
  // Zero has no normalized fraction; going on would give it a nonzero exponent field.
  if (value == 0) return bytes;
  const bool negative = value < 0;
  int exponent = 0;
  // value = fraction x 2^exponent, fraction in [0.5, 1): the significand is
  // fraction x 2^64, the exponent one less than frexp's.
  const long double fraction = std::frexp(std::fabs(value), &exponent);
  const auto significand = static_cast<uint64_t>(std::ldexp(fraction, 64));
  // For 48000, frexp gives 0.732421875 and 16, so the biased exponent is 16398 (0x400E). The
  // significand starts with BB 80, and the result is 40 0E BB 80 followed by zeros.
  const auto biased = static_cast<uint32_t>(exponent - 1 + 16383);
  bytes[0] = static_cast<uint8_t>((negative ? 0x80 : 0) | (biased >> 8));
  bytes[1] = static_cast<uint8_t>(biased);
  for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<uint8_t>(significand >> (56 - 8 * i));
  return bytes;
}

Bytes CommBody(uint16_t channels, uint32_t frames, uint16_t bits,
               const std::array<uint8_t, 10>& rate, const std::string& compression) {
  Bytes out;
  PutBe16(out, channels);
  PutBe32(out, frames);
  PutBe16(out, bits);
  out.insert(out.end(), rate.begin(), rate.end());
  // Without a compression type the body is the plain 18 bytes; a four-character type brings it to
  // 24.
  if (!compression.empty()) {
    PutText(out, compression);
    out.push_back(0);  // an empty Pascal string, and its pad byte
    out.push_back(0);
  }
  return out;
}

Bytes SsndBody(const Bytes& samples, uint32_t offset) {
  Bytes out;
  PutBe32(out, offset);
  PutBe32(out, 0);
  // The offset is also filled with that many zero bytes: with an offset of 4 the samples start at
  // byte 12 of the body.
  out.resize(out.size() + offset, 0);
  return Concat(out, samples);
}

Bytes DescBody(double rate, const std::string& formatId, uint32_t flags, uint32_t bytesPerPacket,
               uint32_t framesPerPacket, uint32_t channels, uint32_t bits) {
  Bytes out;
  uint64_t rateBits = 0;
  // Copying the bits into an integer lets PutBe64 write the double big-endian whatever the host's
  // byte order.
  std::memcpy(&rateBits, &rate, sizeof rateBits);
  PutBe64(out, rateBits);
  PutText(out, formatId);
  PutBe32(out, flags);
  PutBe32(out, bytesPerPacket);
  PutBe32(out, framesPerPacket);
  PutBe32(out, channels);
  PutBe32(out, bits);
  return out;
}

Bytes CafDataBody(const Bytes& samples) {
  Bytes out;
  // The edit count that opens a CAF data chunk; its four bytes count towards the chunk's size.
  PutBe32(out, 0);
  return Concat(out, samples);
}

}  // namespace wavebytes
