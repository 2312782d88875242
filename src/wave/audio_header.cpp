#include "wave/audio_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "wave/aiff_rate.h"
#include "wave/big_endian.h"
#include "wave/flac_header.h"
#include "wave/little_endian.h"
#include "wave/rate_fields.h"

namespace {

// The bytes of a WAVE fmt body the decoding looks at: the EXTENSIBLE fields
// and the ADPCM formats' cbSize and samples per block after the common 16.
constexpr size_t kFmtBodyRead = 64;

bool IdIs(const char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// A chunk id for messages: "fmt " without its blank.
std::string Named(const char* id) {
  std::string name(id, 4);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void SetFault(AudioHeader* header, HeaderFault fault, std::string reason) {
  header->fault = fault;
  header->reason = std::move(reason);
}

// ---- The containers: how each starts and how its chunks are framed ----

// Sony Wave64: every id is a GUID. Those of RIFF's own chunks are the
// four-character id followed by one of two fixed tails.
constexpr uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                  0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kW64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr size_t kGuidTail = 12;

// How a chunk header states its size.
enum class SizeField {
  kBig32,        // AIFF: big-endian 32 bits
  kLittle64,     // W64: little-endian 64 bits, counting the header itself
  kBigSigned64,  // CAF: big-endian signed 64 bits; the data chunk's -1 runs to the end
};

struct ChunkStyle {
  uint64_t firstChunk;  // after the container's own header
  size_t header;        // the bytes of a chunk header: id and size
  bool guidIds;         // W64: 16-byte ids, the size after them
  SizeField size;
  uint64_t align;  // chunks start at multiples of this from the first
};

constexpr ChunkStyle kW64Style{40, 24, true, SizeField::kLittle64, 8};
constexpr ChunkStyle kAiffStyle{12, 8, false, SizeField::kBig32, 2};
constexpr ChunkStyle kCafStyle{8, 12, false, SizeField::kBigSigned64, 1};

// What a container calls its chunks.
struct ChunkNames {
  const char* format;
  const char* data;
};

ChunkNames NamesOf(Container container) {
  switch (container) {
    case Container::kAiff:
    case Container::kAiffC: return {"COMM", "SSND"};
    case Container::kCaf: return {"desc", "data"};
    default: return {"fmt ", "data"};
  }
}

void SetFormType(AudioHeader* header, const unsigned char* bytes, size_t length) {
  header->formTypeLength = std::min<size_t>(length, 4);
  std::memcpy(header->formType, bytes, header->formTypeLength);
}

// The container from the first bytes, and the form type it states.
Container ContainerOf(const unsigned char* head, size_t length, AudioHeader* header) {
  const auto startsWith = [&](const void* id, size_t n) {
    return length >= n && std::memcmp(head, id, n) == 0;
  };
  if (startsWith("caff", 4)) {
    if (length >= 8) SetFormType(header, reinterpret_cast<const unsigned char*>("caff"), 4);
    return Container::kCaf;
  }
  if (startsWith(kW64Riff, 16)) {
    if (length >= 40 && std::memcmp(head + 24, kW64Wave, 16) == 0)
      SetFormType(header, reinterpret_cast<const unsigned char*>("WAVE"), 4);
    return Container::kW64;
  }
  // The RIFF family and AIFF: the form type at offset 8.
  if (length > 8) SetFormType(header, head + 8, length - 8);
  const bool whole = header->formTypeLength == 4;
  if (startsWith("FORM", 4)) {
    if (whole && std::memcmp(header->formType, "AIFF", 4) == 0) return Container::kAiff;
    if (whole && std::memcmp(header->formType, "AIFC", 4) == 0) return Container::kAiffC;
    return Container::kUnknown;
  }
  if (startsWith("RIFF", 4)) return Container::kRiff;
  if (startsWith("RF64", 4)) return Container::kRf64;
  if (startsWith("BW64", 4)) return Container::kBw64;
  return Container::kUnknown;
}

// A chunk of W64, AIFF or CAF as the walk meets it.
struct StyledChunk {
  char id[4] = {0, 0, 0, 0};  // W64: the four characters of a known GUID, else zeros
  ChunkPlace place;
  bool toEnd = false;  // CAF's data of size -1: to the end of the file
};

// Walks the chunks of W64, AIFF and CAF. A size that cannot be (a W64 chunk
// smaller than its own header, a negative CAF size but the data's -1) ends
// the walk, with `*malformed` saying where: the walk can never loop.
bool WalkStyled(const ChunkStyle& style, uint64_t fileSize, ChunkReads& reads,
                std::string* malformed, const std::function<WalkStep(const StyledChunk&)>& visit) {
  uint64_t at = style.firstChunk;
  unsigned char header[24];
  while (at <= fileSize && fileSize - at >= style.header) {
    if (!reads.Read(at, header, style.header)) break;
    StyledChunk chunk;
    chunk.place.found = true;
    chunk.place.headerOffset = at;
    chunk.place.bodyOffset = at + style.header;
    if (!style.guidIds) {
      std::memcpy(chunk.id, header, 4);
    } else if (std::memcmp(header + 4, kW64Riff + 4, kGuidTail) == 0 ||
               std::memcmp(header + 4, kW64Wave + 4, kGuidTail) == 0) {
      std::memcpy(chunk.id, header, 4);
    }
    uint64_t size = 0;
    switch (style.size) {
      case SizeField::kBig32: size = big_endian::Get32(header + 4); break;
      case SizeField::kLittle64:
        size = little_endian::Get64(header + 16);
        if (size < style.header) {
          *malformed =
              "chunk at offset " + std::to_string(at) + " states a size smaller than its header";
          return !reads.failed();
        }
        size -= style.header;
        break;
      case SizeField::kBigSigned64:
        size = big_endian::Get64(header + 4);
        if ((size >> 63) != 0) {
          if (size != UINT64_MAX || !IdIs(chunk.id, "data")) {
            *malformed = "chunk at offset " + std::to_string(at) + " states a negative size";
            return !reads.failed();
          }
          chunk.toEnd = true;
          size = fileSize - chunk.place.bodyOffset;
        }
        break;
    }
    chunk.place.statedSize = size;
    chunk.place.bodySize = size;
    if (visit(chunk) == WalkStep::kStop || chunk.toEnd) break;
    // The next chunk: the body's end, aligned; 64-bit sums that cannot wrap
    // past the end of any file are checked first.
    const uint64_t body = chunk.place.bodyOffset;
    if (size > fileSize - std::min(fileSize, body)) break;
    at = body + size;
    const uint64_t misaligned = (at - style.firstChunk) % style.align;
    if (misaligned != 0) at += style.align - misaligned;
  }
  return !reads.failed();
}

// Records the first iXML and smpl chunks, whatever the container.
struct OtherStatements {
  bool seenIxml = false;
  bool seenSmpl = false;
  std::vector<RateStatement> found;

  void Note(const char* id, const ChunkPlace& place) {
    if (!seenIxml && IdIs(id, "iXML")) {
      seenIxml = true;
      found.push_back({RatePlace::kIxml, place.bodyOffset, place.bodySize, false, 0});
    } else if (!seenSmpl && IdIs(id, "smpl")) {
      seenSmpl = true;
      found.push_back({RatePlace::kSmpl, place.bodyOffset, place.bodySize, false, 0});
    }
  }
};

// The RIFF family: RIFF, RF64 and BW64, or any file when only the RIFF walk
// is asked for. A walk that ends at a chunk of unknown size says so in
// `*ended`, for the reason of a file refused for what lies beyond it.
bool WalkRiff(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header,
              OtherStatements* others, std::string* ended) {
  const bool wide = header->container == Container::kRf64 || header->container == Container::kBw64;
  return WalkRiffChunks(
      header->fileSize, header->container, reads, [&](const WalkedChunk& walkedChunk) {
        const ChunkInfo& chunk = walkedChunk.info;
        const ChunkPlace place{true, chunk.headerOffset, chunk.bodyOffset, chunk.statedSize,
                               chunk.size};
        if (chunk.sizeUnknown) {
          *ended = Named(chunk.id) + " chunk at offset " + std::to_string(chunk.headerOffset) +
                   " states size 0xFFFFFFFF" + (wide ? " and ds64 gives it none" : "") +
                   ": it runs to the end of the file";
        }
        if (!header->format.found && IdIs(chunk.id, "fmt ")) {
          header->format = place;
          // A format chunk of no known size is refused as cut off, not
          // taken to run to the end of the file as the data may.
          if (chunk.sizeUnknown) header->format.bodySize = UINT64_MAX;
        } else if (!header->data.found && IdIs(chunk.id, "data")) {
          header->data = place;
        } else if (walkedChunk.first && walkedChunk.ds64 != nullptr) {
          header->hasDs64 = true;
          header->ds64 = *walkedChunk.ds64;
        } else {
          others->Note(chunk.id, place);
        }
        return options.stopAtFormatAndData && header->format.found && header->data.found
                   ? WalkStep::kStop
                   : WalkStep::kNext;
      });
}

// CAF's pakt chunk: the valid frames, when present and whole.
struct Pakt {
  bool found = false;
  ChunkPlace place;
};

bool WalkOthers(const ChunkStyle& style, ChunkReads& reads, const HeaderOptions& options,
                AudioHeader* header, OtherStatements* others, Pakt* pakt, std::string* malformed) {
  const ChunkNames names = NamesOf(header->container);
  return WalkStyled(style, header->fileSize, reads, malformed, [&](const StyledChunk& chunk) {
    if (!header->format.found && IdIs(chunk.id, names.format)) {
      header->format = chunk.place;
    } else if (!header->data.found && IdIs(chunk.id, names.data)) {
      header->data = chunk.place;
    } else if (!pakt->found && header->container == Container::kCaf && IdIs(chunk.id, "pakt")) {
      pakt->found = true;
      pakt->place = chunk.place;
    } else {
      others->Note(chunk.id, chunk.place);
    }
    const bool done = header->format.found && header->data.found &&
                      (header->container != Container::kCaf || pakt->found);
    return options.stopAtFormatAndData && done ? WalkStep::kStop : WalkStep::kNext;
  });
}

// ---- The format chunks ----

// The first bytes of a format chunk's body: what the file holds of them.
// False on a read failure; `*length` is 0 when the file ends before them.
bool ReadBody(ChunkReads& reads, const AudioHeader& header, uint8_t* into, size_t capacity,
              size_t* length) {
  const ChunkPlace& place = header.format;
  const uint64_t present =
      place.bodyOffset <= header.fileSize ? header.fileSize - place.bodyOffset : 0;
  *length = static_cast<size_t>(std::min<uint64_t>({place.bodySize, present, capacity}));
  if (*length > 0 && !reads.Read(place.bodyOffset, into, *length)) {
    if (reads.failed()) return false;
    *length = 0;  // the file shrank since its size was taken
  }
  return true;
}

bool CutOff(const AudioHeader& header) {
  const ChunkPlace& place = header.format;
  return place.bodyOffset > header.fileSize || header.fileSize - place.bodyOffset < place.bodySize;
}

// The WAVE fmt body of the RIFF family and W64, decoded.
bool DecodeFmt(ChunkReads& reads, AudioHeader* header) {
  // What the file holds of the body is decoded even when it is cut off, so
  // that a front end with rules of its own can use the common fields.
  uint8_t body[kFmtBodyRead] = {};
  size_t length = 0;
  if (!ReadBody(reads, *header, body, sizeof body, &length)) return false;
  AudioFormat& format = header->decoded;
  const FormatFault fault = DecodeWaveFormat(body, length, &format.wave);
  const WaveFormat& wave = format.wave;
  format.channels = wave.channels;
  format.sampleRate = wave.sampleRate;
  format.bitsPerSample = wave.bitsPerSample;
  format.blockAlign = wave.blockAlign;
  format.framesPerBlock = 1;
  format.extensible = wave.formatTag == kFormatExtensible;

  if (header->format.bodySize < kFmtCommonSize) {
    SetFault(header, HeaderFault::kFormatTooShort, FormatFaultReason(FormatFault::kTooShort));
    return true;
  }
  if (CutOff(*header) || length < std::min<uint64_t>(header->format.bodySize, sizeof body)) {
    SetFault(header, HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file");
    return true;
  }
  if (fault != FormatFault::kNone) {
    SetFault(header, HeaderFault::kExtensibleTooShort, FormatFaultReason(fault));
    return true;
  }
  header->statements.push_back({RatePlace::kFmt, header->format.bodyOffset + kRateFieldsInFmt, 8,
                                true, static_cast<long double>(wave.sampleRate)});

  switch (wave.encoding) {
    case SampleEncoding::kPcm:
    case SampleEncoding::kExtensiblePcm: format.codec = Codec::kPcm; break;
    case SampleEncoding::kFloat:
    case SampleEncoding::kExtensibleFloat: format.codec = Codec::kFloat; break;
    case SampleEncoding::kAlaw:
    case SampleEncoding::kExtensibleAlaw: format.codec = Codec::kAlaw; break;
    case SampleEncoding::kMulaw:
    case SampleEncoding::kExtensibleMulaw: format.codec = Codec::kMulaw; break;
    case SampleEncoding::kImaAdpcm:
    case SampleEncoding::kExtensibleImaAdpcm: format.codec = Codec::kImaAdpcm; break;
    case SampleEncoding::kMsAdpcm:
    case SampleEncoding::kExtensibleMsAdpcm: format.codec = Codec::kMsAdpcm; break;
    case SampleEncoding::kFlac:  // never decoded from a WAVE tag
    case SampleEncoding::kUnsupported:
      SetFault(header, HeaderFault::kUnsupportedCodec, UnsupportedReason(wave));
      return true;
  }
  if (IsAdpcm(wave.encoding)) {
    // The frames of a block: as stated, or from the block's size where the
    // extra bytes do not say (4 header bytes and 8 samples per 4 bytes and
    // channel for IMA; 7 header bytes and 2 samples in it for Microsoft's).
    uint32_t frames = wave.samplesPerBlock;
    const uint32_t channels = wave.channels;
    const uint32_t headerBytes = format.codec == Codec::kImaAdpcm ? 4 * channels : 7 * channels;
    if (frames == 0 && channels != 0 && wave.blockAlign > headerBytes) {
      frames = (wave.blockAlign - headerBytes) * 8 / (4 * channels) +
               (format.codec == Codec::kImaAdpcm ? 1 : 2);
    }
    if (frames == 0 || wave.blockAlign == 0) {
      SetFault(header, HeaderFault::kUnsupportedCodec,
               std::string("ADPCM fmt without a block size: no byte rate rule applies"));
      return true;
    }
    format.framesPerBlock = frames;
  }
  return true;
}

// A rate read from a file, refused when it is none.
bool TakeRate(long double rate, const char* what, AudioHeader* header) {
  if (!(rate > 0) || std::isinf(rate)) {
    SetFault(
        header, HeaderFault::kBadRate,
        std::string(what) + " states no usable rate (zero, negative, infinite or not a number)");
    return false;
  }
  header->decoded.sampleRate = rate;
  return true;
}

// A four-character code, for messages: 'ima4'.
std::string Quoted(const char* code) { return "'" + std::string(code, 4) + "'"; }

// The bytes of one frame of integer PCM.
uint32_t PcmFrameBytes(uint32_t channels, uint32_t bits) { return channels * ((bits + 7) / 8); }

// AIFF-C compression types and what they hold.
struct AiffCompression {
  const char* type;
  Codec codec;
  bool bigEndian;
  uint32_t bits;  // 0: the COMM's sampleSize
};
constexpr AiffCompression kAiffCompressions[] = {
    {"NONE", Codec::kPcm, true, 0},      {"twos", Codec::kPcm, true, 0},
    {"sowt", Codec::kPcm, false, 0},     {"raw ", Codec::kPcm, true, 8},
    {"in24", Codec::kPcm, true, 24},     {"in32", Codec::kPcm, true, 32},
    {"42ni", Codec::kPcm, false, 24},    {"23ni", Codec::kPcm, false, 32},
    {"fl32", Codec::kFloat, true, 32},   {"FL32", Codec::kFloat, true, 32},
    {"fl64", Codec::kFloat, true, 64},   {"FL64", Codec::kFloat, true, 64},
    {"alaw", Codec::kAlaw, true, 8},     {"ALAW", Codec::kAlaw, true, 8},
    {"ulaw", Codec::kMulaw, true, 8},    {"ULAW", Codec::kMulaw, true, 8},
    {"ima4", Codec::kImaAdpcm, true, 4},
};

// Apple's IMA ADPCM packet: 64 frames in 34 bytes per channel.
constexpr uint32_t kIma4Frames = 64;
constexpr uint32_t kIma4BytesPerChannel = 34;

// AIFF and AIFF-C's COMM: channels, frames, sample size, the 80-bit rate,
// and (AIFF-C) the compression type.
void DecodeComm(ChunkReads& reads, AudioHeader* header, bool* failed) {
  const bool compressed = header->container == Container::kAiffC;
  const size_t need = compressed ? 22 : 18;
  uint8_t body[22] = {};
  size_t length = 0;
  if (!ReadBody(reads, *header, body, sizeof body, &length)) {
    *failed = true;
    return;
  }
  if (header->format.bodySize < need) {
    SetFault(header, HeaderFault::kFormatTooShort,
             "COMM chunk shorter than " + std::to_string(need) + " bytes");
    return;
  }
  if (CutOff(*header) || length < need) {
    SetFault(header, HeaderFault::kFormatCutOff, "COMM chunk cut off by the end of the file");
    return;
  }
  AudioFormat& format = header->decoded;
  format.channels = big_endian::Get16(body);
  header->frames = big_endian::Get32(body + 2);
  format.bitsPerSample = big_endian::Get16(body + 6);
  std::memcpy(format.fourCc, compressed ? reinterpret_cast<const char*>(body + 18) : "NONE", 4);
  // The stated value exactly (long double is the x87 type on x86 and wider
  // elsewhere); what is no rate (negative, infinite, not a number, zero, the
  // integer bit clear) stays 0, which TakeRate refuses.
  const Extended stated = DecodeExtended80(body + 8);
  long double rate = 0;
  if (!stated.Negative() && stated.ExponentField() != 0x7FFF && (stated.Significand() >> 63) != 0)
    rate = static_cast<long double>(stated);
  if (!TakeRate(rate, "COMM", header)) return;
  header->statements.push_back({RatePlace::kComm, header->format.bodyOffset + 8, 10, true, rate});

  const AiffCompression* found = nullptr;
  for (const AiffCompression& c : kAiffCompressions)
    if (std::memcmp(c.type, format.fourCc, 4) == 0) found = &c;
  if (found == nullptr) {
    SetFault(
        header, HeaderFault::kUnsupportedCodec,
        "unsupported AIFF-C compression " + Quoted(format.fourCc) + ": no known byte rate rule");
    return;
  }
  format.codec = found->codec;
  format.bigEndian = found->bigEndian;
  // Types of a fixed sample size say it; ffmpeg states 16 bits for ulaw.
  if (found->bits != 0) format.bitsPerSample = found->bits;
  if (format.codec == Codec::kImaAdpcm) {
    format.blockAlign = kIma4BytesPerChannel * format.channels;
    format.framesPerBlock = kIma4Frames;
    header->frames *= kIma4Frames;  // numSampleFrames counts the packets
  } else {
    format.blockAlign = PcmFrameBytes(format.channels, format.bitsPerSample);
    format.framesPerBlock = 1;
  }
  if (format.channels == 0 || format.bitsPerSample == 0 || format.bitsPerSample > 64) {
    SetFault(header, HeaderFault::kUnsupportedCodec,
             "COMM states " + std::to_string(format.channels) + " channels of " +
                 std::to_string(format.bitsPerSample) + " bits");
  }
}

// CAF's desc: the double rate, the format id and flags, the packet sizes.
constexpr uint32_t kCafFloat = 1;         // kCAFLinearPCMFormatFlagIsFloat
constexpr uint32_t kCafLittleEndian = 2;  // kCAFLinearPCMFormatFlagIsLittleEndian
constexpr size_t kDescSize = 32;

void DecodeDesc(ChunkReads& reads, AudioHeader* header, bool* failed) {
  uint8_t body[kDescSize] = {};
  size_t length = 0;
  if (!ReadBody(reads, *header, body, sizeof body, &length)) {
    *failed = true;
    return;
  }
  if (header->format.bodySize < kDescSize) {
    SetFault(header, HeaderFault::kFormatTooShort, "desc chunk shorter than 32 bytes");
    return;
  }
  if (CutOff(*header) || length < kDescSize) {
    SetFault(header, HeaderFault::kFormatCutOff, "desc chunk cut off by the end of the file");
    return;
  }
  AudioFormat& format = header->decoded;
  const double rate = big_endian::GetDouble(body);
  std::memcpy(format.fourCc, body + 8, 4);
  const uint32_t flags = big_endian::Get32(body + 12);
  format.blockAlign = big_endian::Get32(body + 16);
  format.framesPerBlock = big_endian::Get32(body + 20);
  format.channels = big_endian::Get32(body + 24);
  format.bitsPerSample = big_endian::Get32(body + 28);
  if (!TakeRate(rate, "desc", header)) return;
  header->statements.push_back({RatePlace::kDesc, header->format.bodyOffset, 8, true, rate});

  if (std::memcmp(format.fourCc, "lpcm", 4) == 0) {
    format.codec = (flags & kCafFloat) != 0 ? Codec::kFloat : Codec::kPcm;
    format.bigEndian = (flags & kCafLittleEndian) == 0;
  } else if (std::memcmp(format.fourCc, "alaw", 4) == 0) {
    format.codec = Codec::kAlaw;
  } else if (std::memcmp(format.fourCc, "ulaw", 4) == 0) {
    format.codec = Codec::kMulaw;
  } else if (std::memcmp(format.fourCc, "ima4", 4) == 0) {
    format.codec = Codec::kImaAdpcm;
  } else {
    const bool statesRate = std::memcmp(format.fourCc, "aac ", 4) == 0 ||
                            std::memcmp(format.fourCc, ".mp3", 4) == 0 ||
                            std::memcmp(format.fourCc, "flac", 4) == 0;
    SetFault(header, HeaderFault::kUnsupportedCodec,
             "unsupported CAF format " + Quoted(format.fourCc) +
                 (statesRate ? ": the data states its own rate" : ": no known byte rate rule"));
    return;
  }
  if (format.blockAlign == 0 || format.framesPerBlock == 0 || format.channels == 0) {
    SetFault(header, HeaderFault::kUnsupportedCodec, "desc states packets of no fixed size");
  }
}

// ---- The data extent and the frames ----

uint64_t PresentFrom(const AudioHeader& header, uint64_t offset) {
  return offset <= header.fileSize ? header.fileSize - offset : 0;
}

// The sample bytes from `offset`: `stated` of them at most, what the file
// holds at most, and never a first byte past the end of the file (an SSND
// offset or a CAF data chunk may point there).
void SetExtent(AudioHeader* header, uint64_t offset, uint64_t stated) {
  header->dataOffset = std::min(offset, header->fileSize);
  header->dataBytes = std::min(stated, PresentFrom(*header, offset));
}

void SizeData(AudioHeader* header, ChunkReads& reads, const Pakt& pakt, bool* failed) {
  const ChunkPlace& data = header->data;
  if (!data.found) return;
  const AudioFormat& format = header->decoded;
  switch (header->container) {
    case Container::kAiff:
    case Container::kAiffC: {
      // SSND: an offset to the first sample byte and a block size, then the
      // samples. Frames are COMM's, but for ima4.
      uint8_t head[8];
      if (data.bodySize < 8 || !reads.Read(data.bodyOffset, head, sizeof head)) {
        *failed = reads.failed();
        return;
      }
      const uint64_t skip = big_endian::Get32(head);
      const uint64_t stated = data.bodySize - 8 >= skip ? data.bodySize - 8 - skip : 0;
      SetExtent(header, data.bodyOffset + 8 + skip, stated);
      // ima4: the packets the sound data holds, not COMM's count, where the
      // two disagree. libsndfile writes half the packets into COMM for
      // stereo (its count per channel), and libsndfile and ffmpeg both
      // decode every whole packet of SSND: the data is what plays.
      if (format.codec == Codec::kImaAdpcm && format.blockAlign != 0)
        header->frames = header->dataBytes / format.blockAlign * format.framesPerBlock;
      return;
    }
    case Container::kCaf: {
      // data: the edit count, then the samples.
      const uint64_t stated = data.bodySize >= 4 ? data.bodySize - 4 : 0;
      SetExtent(header, data.bodyOffset + 4, stated);
      uint8_t table[16];
      if (pakt.found && pakt.place.bodySize >= 24 &&
          reads.Read(pakt.place.bodyOffset, table, sizeof table)) {
        header->frames = big_endian::Get64(table + 8);  // mNumberValidFrames
      } else if (reads.failed()) {
        *failed = true;
      } else if (format.blockAlign != 0) {
        header->frames = header->dataBytes / format.blockAlign * format.framesPerBlock;
      }
      return;
    }
    default: {
      // The body's size as the walk took it: ds64's in RF64/BW64, to the
      // end of the file for a size of 0xFFFFFFFF that nothing resolves.
      SetExtent(header, data.bodyOffset, data.bodySize);
      if (format.blockAlign != 0)
        header->frames = header->dataBytes / format.blockAlign * format.framesPerBlock;
      return;
    }
  }
}

// The fields a WAVE fmt would state for the same format, so that a front
// end shows every container alike.
void FillWaveEquivalent(AudioFormat* format) {
  WaveFormat& wave = format->wave;
  wave.channels = static_cast<uint16_t>(std::min<uint32_t>(format->channels, UINT16_MAX));
  wave.sampleRate = NearestWholeRate(format->sampleRate);
  wave.blockAlign = static_cast<uint16_t>(std::min<uint32_t>(format->blockAlign, UINT16_MAX));
  wave.bitsPerSample = static_cast<uint16_t>(std::min<uint32_t>(format->bitsPerSample, UINT16_MAX));
  wave.samplesPerBlock =
      static_cast<uint16_t>(std::min<uint32_t>(format->framesPerBlock, UINT16_MAX));
  switch (format->codec) {
    case Codec::kPcm: wave.encoding = SampleEncoding::kPcm; break;
    case Codec::kFloat: wave.encoding = SampleEncoding::kFloat; break;
    case Codec::kAlaw: wave.encoding = SampleEncoding::kAlaw; break;
    case Codec::kMulaw: wave.encoding = SampleEncoding::kMulaw; break;
    case Codec::kImaAdpcm: wave.encoding = SampleEncoding::kImaAdpcm; break;
    case Codec::kMsAdpcm: wave.encoding = SampleEncoding::kMsAdpcm; break;
    case Codec::kFlac: wave.encoding = SampleEncoding::kFlac; break;
    case Codec::kUnsupported: break;
  }
  const uint64_t byteRate = ByteRateAt(*format, wave.sampleRate);
  if (byteRate <= UINT32_MAX) wave.byteRate = static_cast<uint32_t>(byteRate);
}

}  // namespace

bool ReadAudioHeader(uint64_t fileSize, const ReadAtFunction& readAt, const HeaderOptions& options,
                     AudioHeader* header) {
  *header = AudioHeader{};
  header->fileSize = fileSize;
  ChunkReads reads(fileSize, readAt);

  // The container's header, as far as the file goes.
  unsigned char head[40] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof head));
  if (headBytes > 0 && !reads.Read(0, head, headBytes)) return !reads.failed();
  // A native FLAC stream has metadata blocks and frames, no chunks.
  uint64_t flacMagic = 0;
  if (!options.riffWalkOnly && LooksLikeFlac(head, headBytes, &flacMagic))
    return ReadFlacHeader(fileSize, flacMagic, readAt, header);
  header->container = ContainerOf(head, headBytes, header);
  if (options.riffWalkOnly) {
    // Only the RIFF family's id and the form type at offset 8 count.
    const Container riff = header->container;
    header->formTypeLength = headBytes > 8 ? std::min<size_t>(headBytes - 8, 4) : 0;
    std::memcpy(header->formType, head + 8, header->formTypeLength);
    if (riff != Container::kRiff && riff != Container::kRf64 && riff != Container::kBw64)
      header->container = Container::kUnknown;
  }

  OtherStatements others;
  Pakt pakt;
  std::string malformed;
  const Container container = header->container;
  bool walked = true;
  switch (options.riffWalkOnly ? Container::kRiff : container) {
    case Container::kW64:
      walked = WalkOthers(kW64Style, reads, options, header, &others, &pakt, &malformed);
      break;
    case Container::kAiff:
    case Container::kAiffC:
      walked = WalkOthers(kAiffStyle, reads, options, header, &others, &pakt, &malformed);
      break;
    case Container::kCaf:
      walked = WalkOthers(kCafStyle, reads, options, header, &others, &pakt, &malformed);
      break;
    default: walked = WalkRiff(reads, options, header, &others, &malformed); break;
  }
  if (!walked) return false;

  const bool wave = (container == Container::kRiff || container == Container::kRf64 ||
                     container == Container::kBw64 || container == Container::kW64) &&
                    header->formTypeLength == 4 && std::memcmp(header->formType, "WAVE", 4) == 0;
  const bool known = wave || container == Container::kAiff || container == Container::kAiffC ||
                     (container == Container::kCaf && header->formTypeLength == 4);
  bool failed = false;
  if (!known) {
    SetFault(header, HeaderFault::kNotAudio, "not a WAVE, AIFF or CAF file");
  }
  if (!header->format.found) {
    if (header->ok()) {
      SetFault(header, HeaderFault::kNoFormat,
               "no " + Named(NamesOf(container).format) + " chunk" +
                   (malformed.empty() ? "" : " (the walk ended: " + malformed + ")"));
    }
  } else {
    // A fault found here does not hide one found before it.
    const HeaderFault before = header->fault;
    const std::string reason = header->reason;
    if (options.riffWalkOnly || wave || container == Container::kUnknown) {
      failed = !DecodeFmt(reads, header);
    } else if (container == Container::kCaf) {
      DecodeDesc(reads, header, &failed);
    } else {
      DecodeComm(reads, header, &failed);
    }
    if (failed) return false;
    if (before != HeaderFault::kNone) SetFault(header, before, reason);
  }
  SizeData(header, reads, pakt, &failed);
  if (failed) return false;
  if (container == Container::kAiff || container == Container::kAiffC ||
      container == Container::kCaf)
    FillWaveEquivalent(&header->decoded);
  header->statements.insert(header->statements.end(), others.found.begin(), others.found.end());
  return true;
}

uint32_t NearestWholeRate(long double rate) {
  const long double rounded = std::floor(rate + 0.5L);
  if (!(rounded >= 0)) return 0;
  return rounded < 4294967296.0L ? static_cast<uint32_t>(rounded) : UINT32_MAX;
}

uint64_t ByteRateAt(const AudioFormat& format, uint32_t rate) {
  // ADPCM: rate x block align / frames per block, rounded down, as
  // Microsoft's codecs and libsndfile write it.
  const uint64_t perBlock = uint64_t{format.blockAlign} * rate;
  return format.framesPerBlock > 1 ? perBlock / format.framesPerBlock : perBlock;
}

Status EncodeHeaderRate(const AudioHeader& header, uint32_t rate, PositionedWrite* out) {
  *out = PositionedWrite{};
  if (!header.ok()) return RefusedContent(header.reason);
  if (header.statements.empty() || rate == 0)
    return RefusedContent("the header cannot state a rate of " + std::to_string(rate) + " Hz");
  const RateStatement& statement = header.statements[0];
  out->offset = statement.offset;
  switch (statement.where) {
    case RatePlace::kFmt: {
      const AudioFormat& format = header.decoded;
      const uint64_t byteRate = ByteRateAt(format, rate);
      if (byteRate > UINT32_MAX) {
        return RefusedContent(
            "the new byte rate " + std::to_string(byteRate) + " (block align " +
            std::to_string(format.blockAlign) + " x " + std::to_string(rate) + " Hz" +
            (format.framesPerBlock > 1 ? " / " + std::to_string(format.framesPerBlock) + " frames"
                                       : std::string()) +
            ") does not fit in 32 bits");
      }
      out->bytes.resize(8);
      EncodeRateFields(rate, static_cast<uint32_t>(byteRate), out->bytes.data());
      return Status::Ok();
    }
    case RatePlace::kComm:
      out->bytes.resize(10);
      EncodeExtended80(Extended(rate), out->bytes.data());
      return Status::Ok();
    case RatePlace::kDesc: {
      out->bytes.resize(8);
      big_endian::PutDouble(out->bytes.data(), rate);  // every 32-bit integer is a double exactly
      return Status::Ok();
    }
    case RatePlace::kStreamInfo: return EncodeStreamInfoRate(header, rate, out);
    default: return RefusedContent("the header states no rate");
  }
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kRiff: return "RIFF";
    case Container::kRf64: return "RF64";
    case Container::kBw64: return "BW64";
    case Container::kW64: return "W64";
    case Container::kAiff: return "AIFF";
    case Container::kAiffC: return "AIFF-C";
    case Container::kCaf: return "CAF";
    case Container::kFlac: return "FLAC";
    case Container::kUnknown: break;
  }
  return "?";
}
