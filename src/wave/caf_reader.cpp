// The header reader of Apple's CAF: desc decoded by DecodeDescFormat, the
// samples in data after its edit count, the valid frames in pakt.

#include <algorithm>

#include "wave/big_endian.h"
#include "wave/caf_format.h"
#include "wave/header_readers.h"

namespace {

// Returns false only when a read failed; a short, cut off or refused desc sets a fault and returns
// true, so the caller goes on to size the data.
bool DecodeDesc(ChunkReads& reads, AudioHeader* header) {
  uint8_t body[kDescSize] = {};
  size_t length = 0;
  if (!ReadFormatBody(reads, *header, body, sizeof body, &length)) return false;
  // Tested on the stated size before the cut-off test, so a 20-byte desc is reported as too short
  // even if the file also ends inside it.
  if (header->format.bodySize < kDescSize) {
    SetFault(header, HeaderFault::kFormatTooShort, "desc chunk shorter than 32 bytes");
    return true;
  }
  if (FormatCutOff(*header) || length < kDescSize) {
    SetFault(header, HeaderFault::kFormatCutOff, "desc chunk cut off by the end of the file");
    return true;
  }
  double rate = 0;
  const FormatVerdict verdict = DecodeDescFormat(body, &header->decoded, &rate);
  // An unsupported codec still has a valid rate, so its place is recorded; only a bad rate leaves
  // none.
  if (verdict.fault != HeaderFault::kBadRate) {
    header->statementPlaces.push_back(
        {RatePlace::kDesc, header->format.bodyOffset, 8, true, header->decoded.sampleRate, rate});
  }
  SetFault(header, verdict);
  return true;
}

// data: the edit count, then the samples. Frames are pakt's valid frames
// where it holds them whole, else whole packets.
bool SizeData(ChunkReads& reads, const ChunkPlace& pakt, AudioHeader* header) {
  const ChunkPlace& data = header->data;
  if (!data.found) return true;
  // The edit count takes the body's first 4 bytes: a body of 1004 holds 1000 bytes of samples, and
  // one under 4 holds none rather than wrapping.
  const uint64_t stated = data.bodySize >= 4 ? data.bodySize - 4 : 0;
  SetExtent(header, data.bodyOffset + 4, stated);
  uint8_t table[16];
  if (pakt.found && pakt.bodySize >= 24 && reads.Read(pakt.bodyOffset, table, sizeof table)) {
    header->frames = big_endian::Get64(table + 8);  // mNumberValidFrames
  } else if (reads.failed()) {
    return false;
  } else {
    // Reached when pakt is missing, too small or cut off. It counts from the extent set above and
    // the decoded desc, so both must come first; without a desc the block size is 0 and so are the
    // frames.
    header->frames = WholeBlockFrames(*header);
  }
  return true;
}

}  // namespace

bool ReadCafHeader(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header) {
  KeptChunks kept("desc", "data", header);
  ChunkPlace pakt;
  std::string ended;
  const auto visit = [&](const WalkedChunk& walked) {
    const ChunkInfo& chunk = walked.info;
    if (kept.Note(chunk) == KeptChunks::Kept::kNone && !pakt.found && IdIs(chunk.id, "pakt"))
      pakt = {true, chunk.headerOffset, chunk.bodyOffset, chunk.statedSize, chunk.size};
    // An early stop waits for pakt too, since the frame count depends on it and it may follow
    // data; a file without one is walked to its end.
    const bool done = kept.FormatAndDataFound() && pakt.found;
    return options.stopAtFormatAndData && done ? WalkStep::kStop : WalkStep::kNext;
  };
  if (!WalkChunks(ChunkFraming::kCaf, header->fileSize, reads, visit, &ended).ok()) return false;
  // Set before the format is looked at, so that this fault outranks a missing or bad desc.
  if (header->formTypeLength != 4) SetNotAudio(header);
  if (!header->format.found) {
    SetNoFormat(header, "desc", ended);
  } else if (!DecodeDesc(reads, header)) {
    return false;
  }
  if (!SizeData(reads, pakt, header)) return false;
  FillWaveEquivalent(&header->decoded);
  // Comes after DecodeDesc has added the desc statement, which keeps that one first in the list.
  kept.AppendStatementPlaces();
  return true;
}
