#include "wave/audio_header.h"

#include <algorithm>
#include <cstring>

#include "wave/little_endian.h"
#include "wave/rate_fields.h"

namespace {

constexpr uint32_t kDs64Body = 24;  // the three 64-bit sizes; a table may follow

// The bytes of a WAVE fmt body the decoding looks at: the EXTENSIBLE fields
// and the ADPCM formats' cbSize and samples per block after the common 16.
constexpr size_t kFmtBodyRead = 64;

bool IdIs(const char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

Container RiffContainerOf(const unsigned char* id) {
  if (std::memcmp(id, "RIFF", 4) == 0) return Container::kRiff;
  if (std::memcmp(id, "RF64", 4) == 0) return Container::kRf64;
  if (std::memcmp(id, "BW64", 4) == 0) return Container::kBw64;
  return Container::kUnknown;
}

void SetFault(AudioHeader* header, HeaderFault fault, std::string reason) {
  header->fault = fault;
  header->reason = std::move(reason);
}

// Records the first iXML and smpl chunks, whatever the container.
void NoteOtherStatement(const char* id, uint64_t bodyOffset, uint64_t size, bool* seenIxml,
                        bool* seenSmpl, std::vector<RateStatement>* others) {
  if (!*seenIxml && IdIs(id, "iXML")) {
    *seenIxml = true;
    others->push_back({RatePlace::kIxml, bodyOffset, size, false, 0});
  } else if (!*seenSmpl && IdIs(id, "smpl")) {
    *seenSmpl = true;
    others->push_back({RatePlace::kSmpl, bodyOffset, size, false, 0});
  }
}

// The RIFF family: RIFF, RF64 and BW64, or any file when only the RIFF walk
// is asked for.
bool WalkRiff(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header,
              std::vector<RateStatement>* others) {
  const bool wide = header->container == Container::kRf64 || header->container == Container::kBw64;
  bool seenIxml = false;
  bool seenSmpl = false;
  bool ds64Failed = false;
  const bool walked = WalkRiffChunks(header->fileSize, reads, [&](const WalkedChunk& walkedChunk) {
    const ChunkInfo& chunk = walkedChunk.info;
    const ChunkPlace place{true, chunk.headerOffset, chunk.bodyOffset, chunk.statedSize};
    if (!header->format.found && IdIs(chunk.id, "fmt ")) {
      header->format = place;
    } else if (!header->data.found && IdIs(chunk.id, "data")) {
      header->data = place;
    } else if (wide && walkedChunk.first && IdIs(chunk.id, "ds64") && chunk.statedSize >= kDs64Body) {
      unsigned char body[kDs64Body];
      if (reads.Read(chunk.bodyOffset, body, sizeof body)) {
        header->hasDs64 = true;
        header->ds64 = Ds64Sizes{little_endian::Get64(body), little_endian::Get64(body + 8),
                                 little_endian::Get64(body + 16)};
      } else if (reads.failed()) {
        ds64Failed = true;
        return WalkStep::kStop;
      }
    } else {
      NoteOtherStatement(chunk.id, chunk.bodyOffset, chunk.statedSize, &seenIxml, &seenSmpl, others);
    }
    return options.stopAtFormatAndData && header->format.found && header->data.found ? WalkStep::kStop
                                                                                    : WalkStep::kNext;
  });
  return walked && !ds64Failed;
}

// The fmt body of the WAVE family, decoded; the statement of the rate and
// the data extent by the RIFF family's rules.
bool DecodeRiffFormat(ChunkReads& reads, AudioHeader* header) {
  const ChunkPlace& fmt = header->format;
  const uint64_t size = header->fileSize;
  const uint64_t present = fmt.bodyOffset <= size ? size - fmt.bodyOffset : 0;

  // What the file holds of the body is decoded even when it is cut off, so
  // that a front end with rules of its own can use the common fields.
  uint8_t body[kFmtBodyRead] = {};
  const size_t length = static_cast<size_t>(std::min<uint64_t>({fmt.statedSize, present, sizeof body}));
  if (length > 0 && !reads.Read(fmt.bodyOffset, body, length)) {
    if (reads.failed()) return false;
    // The file shrank since its size was taken.
    SetFault(header, HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file");
    return true;
  }
  AudioFormat& format = header->decoded;
  const FormatFault fault = DecodeWaveFormat(body, length, &format.wave);
  format.channels = format.wave.channels;
  format.sampleRate = format.wave.sampleRate;
  format.bitsPerSample = format.wave.bitsPerSample;
  format.blockAlign = format.wave.blockAlign;
  format.framesPerBlock = 1;

  if (fmt.statedSize < kFmtCommonSize) {
    SetFault(header, HeaderFault::kFormatTooShort, FormatFaultReason(FormatFault::kTooShort));
    return true;
  }
  if (present < fmt.statedSize) {
    SetFault(header, HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file");
    return true;
  }
  if (fault != FormatFault::kNone) {
    SetFault(header, HeaderFault::kExtensibleTooShort, FormatFaultReason(fault));
    return true;
  }
  header->statements.push_back({RatePlace::kFmt, fmt.bodyOffset + kRateFieldsInFmt, 8, true,
                                static_cast<long double>(format.wave.sampleRate)});

  switch (format.wave.encoding) {
    case SampleEncoding::kPcm:
    case SampleEncoding::kExtensiblePcm:
      format.codec = Codec::kPcm;
      break;
    case SampleEncoding::kFloat:
    case SampleEncoding::kExtensibleFloat:
      format.codec = Codec::kFloat;
      break;
    case SampleEncoding::kUnsupported:
      break;
  }
  format.extensible = format.wave.formatTag == kFormatExtensible;
  if (format.codec == Codec::kUnsupported) {
    SetFault(header, HeaderFault::kUnsupportedCodec, UnsupportedReason(format.wave));
  }
  return true;
}

void SizeRiffData(AudioHeader* header) {
  const ChunkPlace& data = header->data;
  if (!data.found) return;
  const uint64_t size = header->fileSize;
  const uint64_t present = data.bodyOffset <= size ? size - data.bodyOffset : 0;
  uint64_t stated = data.statedSize;
  if (data.statedSize == kUnknownChunkSize) {
    const bool sizedByDs64 = header->container != Container::kRiff && header->hasDs64;
    stated = sizedByDs64 ? header->ds64.dataSize : present;
  }
  header->dataOffset = data.bodyOffset;
  header->dataBytes = std::min(stated, present);
  const AudioFormat& format = header->decoded;
  if (format.blockAlign != 0) header->frames = header->dataBytes / format.blockAlign * format.framesPerBlock;
}

}  // namespace

bool ReadAudioHeader(uint64_t fileSize, const ReadAtFunction& readAt, const HeaderOptions& options,
                     AudioHeader* header) {
  *header = AudioHeader{};
  header->fileSize = fileSize;
  ChunkReads reads(fileSize, readAt);

  // The container's header, as far as the file goes.
  unsigned char head[12] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof head));
  if (headBytes > 0 && !reads.Read(0, head, headBytes)) return !reads.failed();
  if (headBytes >= 4) header->container = RiffContainerOf(head);
  if (headBytes > 8) {
    header->formTypeLength = headBytes - 8;
    std::memcpy(header->formType, head + 8, header->formTypeLength);
  }

  std::vector<RateStatement> others;
  if (!WalkRiff(reads, options, header, &others)) return false;

  const bool wave = header->container != Container::kUnknown && header->formTypeLength == 4 &&
                    std::memcmp(header->formType, "WAVE", 4) == 0;
  if (!wave) {
    SetFault(header, HeaderFault::kNotAudio, "not a WAVE file (RIFF, RF64 or BW64)");
  }
  if (header->format.found) {
    // A fault found here does not hide one found before it.
    const HeaderFault before = header->fault;
    const std::string reason = header->reason;
    if (!DecodeRiffFormat(reads, header)) return false;
    if (before != HeaderFault::kNone) SetFault(header, before, reason);
  } else if (header->ok()) {
    SetFault(header, HeaderFault::kNoFormat, "no fmt chunk");
  }
  SizeRiffData(header);
  header->statements.insert(header->statements.end(), others.begin(), others.end());
  return true;
}

bool ByteRateAt(const AudioFormat& format, uint32_t rate, uint32_t* byteRate) {
  const uint64_t perBlock = uint64_t{format.blockAlign} * rate;
  const uint64_t value = format.framesPerBlock > 1 ? perBlock / format.framesPerBlock : perBlock;
  if (value > UINT32_MAX) return false;
  *byteRate = static_cast<uint32_t>(value);
  return true;
}

bool EncodeHeaderRate(const AudioHeader& header, uint32_t rate, HeaderRateBytes* out) {
  *out = HeaderRateBytes{};
  if (header.statements.empty() || header.statements[0].where != RatePlace::kFmt) return false;
  uint32_t byteRate = 0;
  if (!ByteRateAt(header.decoded, rate, &byteRate)) return false;
  out->offset = header.statements[0].offset;
  EncodeRateFields(rate, byteRate, out->bytes);
  out->length = 8;
  return true;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kRiff:
      return "RIFF";
    case Container::kRf64:
      return "RF64";
    case Container::kBw64:
      return "BW64";
    case Container::kW64:
      return "W64";
    case Container::kAiff:
      return "AIFF";
    case Container::kAiffC:
      return "AIFF-C";
    case Container::kCaf:
      return "CAF";
    case Container::kUnknown:
      break;
  }
  return "?";
}
