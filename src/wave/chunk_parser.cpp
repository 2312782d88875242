#include "wave/chunk_parser.h"

#include <algorithm>
#include <cstring>

#include "wave/little_endian.h"

namespace {

constexpr uint64_t kFirstChunk = 12;  // after "RIFF", the size and the form type
constexpr uint64_t kChunkHeader = 8;
constexpr uint32_t kDs64Body = 24;  // the three 64-bit sizes; a table may follow

bool IsPrintableAscii(const unsigned char* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

Container ContainerOf(const unsigned char* id) {
  if (std::memcmp(id, "RIFF", 4) == 0) return Container::kRiff;
  if (std::memcmp(id, "RF64", 4) == 0) return Container::kRf64;
  if (std::memcmp(id, "BW64", 4) == 0) return Container::kBw64;
  return Container::kUnknown;
}

}  // namespace

ChunkReads::ChunkReads(uint64_t fileSize, const ReadAtFunction& readAt, size_t capacity)
    : fileSize_(fileSize), readAt_(readAt), window_(capacity) {}

bool ChunkReads::Read(uint64_t offset, void* into, size_t n) {
  if (offset > fileSize_ || fileSize_ - offset < n) return false;
  if (offset >= windowOffset_ && offset - windowOffset_ <= windowLength_ &&
      windowLength_ - (offset - windowOffset_) >= n) {
    std::memcpy(into, window_.data() + (offset - windowOffset_), n);
    return true;
  }
  size_t got = 0;
  if (n <= window_.size()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(window_.size(), fileSize_ - offset));
    if (readAt_(offset, window_.data(), want, &got)) {
      windowOffset_ = offset;
      windowLength_ = got;
      if (got < n) return false;  // the source ended early: it shrank
      std::memcpy(into, window_.data(), n);
      return true;
    }
    windowLength_ = 0;
  }
  // The window could not be fetched (or the read is larger than it): ask
  // for these bytes alone.
  got = 0;
  if (!readAt_(offset, into, n, &got)) {
    failed_ = true;
    return false;
  }
  return got == n;
}

bool WalkRiffChunks(uint64_t fileSize, ChunkReads& reads, const ChunkVisitor& visit) {
  uint64_t at = kFirstChunk;
  while (at <= fileSize && fileSize - at >= kChunkHeader) {
    unsigned char header[kChunkHeader];
    if (!reads.Read(at, header, sizeof header)) break;
    WalkedChunk walked;
    ChunkInfo& chunk = walked.info;
    std::memcpy(chunk.id, header, 4);
    chunk.headerOffset = at;
    chunk.statedSize = little_endian::Get32(header + 4);
    chunk.bodyOffset = at + kChunkHeader;
    walked.first = at == kFirstChunk;

    at = chunk.bodyOffset + chunk.statedSize;  // 64-bit: a size near 4 GiB cannot wrap
    if (chunk.statedSize % 2 != 0) {
      // Odd bodies are followed by a pad byte, which some writers leave out:
      // a printable chunk id right after the body says it is missing.
      unsigned char next[4] = {0, 0, 0, 0};
      const bool nextRead = reads.Read(at, next, sizeof next);
      if (reads.failed()) {
        visit(walked);
        break;
      }
      chunk.padMissing = nextRead && IsPrintableAscii(next);
      if (!chunk.padMissing) at += 1;
    }
    if (visit(walked) == WalkStep::kStop) break;
  }
  return !reads.failed();
}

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
    if (!readAt(0, head, headBytes, &got)) return false;
    if (got >= 4) layout->container = ContainerOf(head);
    if (got > 8) {
      layout->formTypeLength = got - 8;
      std::memcpy(layout->formType, head + 8, layout->formTypeLength);
    }
  }

  const bool wide = layout->container == Container::kRf64 || layout->container == Container::kBw64;
  bool ds64Failed = false;
  const bool walked = WalkRiffChunks(fileSize, reads, [&](const WalkedChunk& walkedChunk) {
    const ChunkInfo& chunk = walkedChunk.info;
    if (!layout->fmt && std::memcmp(chunk.id, "fmt ", 4) == 0)
      layout->fmt = layout->chunks.size();
    else if (!layout->data && std::memcmp(chunk.id, "data", 4) == 0)
      layout->data = layout->chunks.size();
    layout->chunks.push_back(chunk);

    if (wide && walkedChunk.first && std::memcmp(chunk.id, "ds64", 4) == 0 &&
        chunk.statedSize >= kDs64Body) {
      unsigned char body[kDs64Body];
      if (reads.Read(chunk.bodyOffset, body, sizeof body)) {
        layout->ds64 = Ds64Sizes{little_endian::Get64(body), little_endian::Get64(body + 8),
                                 little_endian::Get64(body + 16)};
      } else if (reads.failed()) {
        ds64Failed = true;
        return WalkStep::kStop;
      }
    }
    return options.stopAtFmtAndData && layout->fmt && layout->data ? WalkStep::kStop
                                                                   : WalkStep::kNext;
  });
  return walked && !ds64Failed;
}
