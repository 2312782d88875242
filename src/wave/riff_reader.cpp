// The header reader of the WAVE family: RIFF, RF64 and BW64 (ds64's sizes),
// and Sony Wave64. The fmt chunk is decoded by DecodeWaveFormat, the data
// chunk's body is the samples.

#include <algorithm>
#include <cstring>

#include "wave/header_readers.h"
#include "wave/rate_fields.h"

namespace {

// The bytes of a WAVE fmt body the decoding looks at: the EXTENSIBLE fields
// and the ADPCM formats' cbSize and samples per block after the common 16.
constexpr size_t kFmtBodyRead = 64;

// Walks the chunks, keeping the format, data and ds64 chunks and the other
// statements of the rate. A walk that ends early (a chunk of unknown size,
// a W64 size that cannot be) says so in `*ended`, for the reason of a file
// refused for what lies beyond it.
bool WalkWaveChunks(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header,
                    KeptChunks* kept, std::string* ended) {
  const ChunkFraming framing = FramingOf(header->container);
  const bool wide = framing == ChunkFraming::kRiffDs64;
  const auto visit = [&](const WalkedChunk& walked) {
    const ChunkInfo& chunk = walked.info;
    if (chunk.sizeUnknown) {
      *ended = ChunkName(chunk.id) + " chunk at offset " + std::to_string(chunk.headerOffset) +
               " states size 0xFFFFFFFF" + (wide ? " and ds64 gives it none" : "") +
               ": it runs to the end of the file";
    }
    const KeptChunks::Kept what = kept->Note(chunk);
    // A format chunk of no known size is refused as cut off, not taken to
    // run to the end of the file as the data may.
    if (what == KeptChunks::Kept::kFormat && chunk.sizeUnknown)
      header->format.bodySize = UINT64_MAX;
    if (what == KeptChunks::Kept::kNone && walked.first && walked.ds64 != nullptr) {
      header->hasDs64 = true;
      header->ds64 = *walked.ds64;
    }
    return options.stopAtFormatAndData && kept->FormatAndDataFound() ? WalkStep::kStop
                                                                     : WalkStep::kNext;
  };
  return WalkChunks(framing, header->fileSize, reads, visit, ended).ok();
}

// The fmt body, decoded. What the file holds of it is decoded even when it
// is cut off, so that its common fields can be shown.
bool DecodeFmt(ChunkReads& reads, AudioHeader* header) {
  uint8_t body[kFmtBodyRead] = {};
  size_t length = 0;
  if (!ReadFormatBody(reads, *header, body, sizeof body, &length)) return false;
  AudioFormat& format = header->decoded;
  const FormatFault fault = DecodeWaveFormat(body, length, &format.wave);
  const FormatVerdict verdict = TakeWaveFormat(format.wave, &format);
  const ChunkPlace& place = header->format;
  if (place.bodySize < kFmtCommonSize) {
    SetFault(header, HeaderFault::kFormatTooShort, FormatFaultReason(FormatFault::kTooShort));
  } else if (FormatCutOff(*header) || length < std::min<uint64_t>(place.bodySize, sizeof body)) {
    SetFault(header, HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file");
  } else if (fault != FormatFault::kNone) {
    SetFault(header, HeaderFault::kExtensibleTooShort, FormatFaultReason(fault));
  } else {
    header->statementPlaces.push_back({RatePlace::kFmt,
                                       place.bodyOffset + kRateFieldsInFmt,
                                       8,
                                       true,
                                       static_cast<long double>(format.wave.sampleRate),
                                       {}});
    SetFault(header, verdict);
  }
  return true;
}

}  // namespace

bool ReadWaveFamilyHeader(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header) {
  KeptChunks kept("fmt ", "data", header);
  std::string ended;
  if (!WalkWaveChunks(reads, options, header, &kept, &ended)) return false;
  if (header->formTypeLength != 4 || std::memcmp(header->formType, "WAVE", 4) != 0)
    SetNotAudio(header);
  if (!header->format.found) {
    SetNoFormat(header, "fmt ", ended);
  } else if (!DecodeFmt(reads, header)) {
    return false;
  }
  // The data's size as the walk took it: ds64's in RF64/BW64, to the end of
  // the file for a size of 0xFFFFFFFF that nothing resolves.
  if (header->data.found) {
    SetExtent(header, header->data.bodyOffset, header->data.bodySize);
    header->frames = WholeBlockFrames(*header);
  }
  kept.AppendStatementPlaces();
  return true;
}
