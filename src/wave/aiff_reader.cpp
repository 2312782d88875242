// The header reader of AIFF and AIFF-C: COMM decoded by DecodeCommFormat,
// the samples in SSND after its offset and block size.

#include <algorithm>

#include "wave/aiff_format.h"
#include "wave/aiff_rate.h"
#include "wave/big_endian.h"
#include "wave/header_readers.h"

namespace {

bool DecodeComm(ChunkReads& reads, AudioHeader* header) {
  const bool compressed = header->container == Container::kAiffC;
  const size_t need = compressed ? kCommCompressedSize : kCommSize;
  uint8_t body[kCommCompressedSize] = {};
  size_t length = 0;
  if (!ReadFormatBody(reads, *header, body, sizeof body, &length)) return false;
  if (header->format.bodySize < need) {
    SetFault(header, HeaderFault::kFormatTooShort,
             "COMM chunk shorter than " + std::to_string(need) + " bytes");
    return true;
  }
  if (FormatCutOff(*header) || length < need) {
    SetFault(header, HeaderFault::kFormatCutOff, "COMM chunk cut off by the end of the file");
    return true;
  }
  CommFormat comm;
  const FormatVerdict verdict = DecodeCommFormat(body, compressed, &comm);
  header->decoded = comm.format;
  header->frames = comm.frames;
  if (comm.rate) {
    header->statementPlaces.push_back({RatePlace::kComm, header->format.bodyOffset + kRateInComm,
                                       10, true, comm.format.sampleRate, *comm.rate});
  }
  SetFault(header, verdict);
  return true;
}

// SSND: an offset to the first sample byte and a block size, then the
// samples. Frames are COMM's, but for ima4.
bool SizeSsnd(ChunkReads& reads, AudioHeader* header) {
  const ChunkPlace& data = header->data;
  if (!data.found) return true;
  uint8_t head[8];
  if (data.bodySize < 8 || !reads.Read(data.bodyOffset, head, sizeof head)) return !reads.failed();
  const uint64_t skip = big_endian::Get32(head);
  const uint64_t stated = data.bodySize - 8 >= skip ? data.bodySize - 8 - skip : 0;
  SetExtent(header, data.bodyOffset + 8 + skip, stated);
  // ima4: the packets the sound data holds, not COMM's count, where the
  // two disagree. libsndfile writes half the packets into COMM for stereo
  // (its count per channel), and libsndfile and ffmpeg both decode every
  // whole packet of SSND: the data is what plays.
  if (header->decoded.codec == Codec::kImaAdpcm && header->decoded.blockAlign != 0)
    header->frames = WholeBlockFrames(*header);
  return true;
}

}  // namespace

bool ReadAiffHeader(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header) {
  KeptChunks kept("COMM", "SSND", header);
  std::string ended;
  const auto visit = [&](const WalkedChunk& walked) {
    kept.Note(walked.info);
    return options.stopAtFormatAndData && kept.FormatAndDataFound() ? WalkStep::kStop
                                                                    : WalkStep::kNext;
  };
  if (!WalkChunks(ChunkFraming::kAiff, header->fileSize, reads, visit, &ended).ok()) return false;
  if (!header->format.found) {
    SetNoFormat(header, "COMM", ended);
  } else if (!DecodeComm(reads, header)) {
    return false;
  }
  if (!SizeSsnd(reads, header)) return false;
  FillWaveEquivalent(&header->decoded);
  kept.AppendStatementPlaces();
  return true;
}
