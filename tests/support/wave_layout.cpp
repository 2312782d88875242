/*
 * Reads the container header of up to 12 bytes itself, then lets the shared chunk walk go through
 * the chunks. A visitor records every chunk it is handed, notes where the first fmt and data
 * chunks land, and can end the walk early.
 */
#include "support/wave_layout.h"

#include <cstring>
#include <string>

namespace {

constexpr uint64_t kFirstChunk = 12;  // after "RIFF", the size and the form type

}  // namespace

bool ParseWaveLayout(uint64_t fileSize, const ReadAtFunction& readAt, const ParseOptions& options,
                     WaveLayout* layout) {
  *layout = WaveLayout{};
  layout->fileSize = fileSize;
  ChunkReads reads(fileSize, readAt);

  // The container's header: its id and the form type, as far as the file goes.
  unsigned char head[kFirstChunk] = {};
  const size_t headBytes = fileSize < kFirstChunk ? static_cast<size_t>(fileSize) : kFirstChunk;
  if (headBytes > 0) {
    size_t got = 0;
    if (!readAt(0, head, headBytes, &got).ok()) return false;
    const Container sniffed = SniffContainer(head, got).container;
    if (IsRiffFamily(sniffed)) layout->container = sniffed;
    // Keeps got - 8 from wrapping on a shorter read; a 10-byte file gives a form type length of 2.
    if (got > 8) {
      layout->formTypeLength = got - 8;
      std::memcpy(layout->formType, head + 8, layout->formTypeLength);
    }
  }

  std::string ended;
  const auto visit = [&](const WalkedChunk& walkedChunk) {
    const ChunkInfo& chunk = walkedChunk.info;
    // The index is taken before the push_back below, so it is the place this chunk is about to
    // get; later duplicates leave it unchanged.
    if (!layout->fmt && std::memcmp(chunk.id, "fmt ", 4) == 0)
      layout->fmt = layout->chunks.size();
    else if (!layout->data && std::memcmp(chunk.id, "data", 4) == 0)
      layout->data = layout->chunks.size();
    layout->chunks.push_back(chunk);
    if (walkedChunk.first && walkedChunk.ds64 != nullptr) layout->ds64 = *walkedChunk.ds64;
    return options.stopAtFmtAndData && layout->fmt && layout->data ? WalkStep::kStop
                                                                   : WalkStep::kNext;
  };
  return WalkChunks(FramingOf(layout->container), fileSize, reads, visit, &ended).ok();
}
