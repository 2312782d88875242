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
    : fileSize_(fileSize),
      readAt_(readAt),
      window_(capacity),
      nextWindow_(std::min(capacity, kFirstWindow)) {}

bool ChunkReads::Read(uint64_t offset, void* into, size_t n) {
  if (offset > fileSize_ || fileSize_ - offset < n) return false;
  const bool inWindow = offset >= windowOffset_ && offset - windowOffset_ <= windowLength_;
  if (inWindow && windowLength_ - (offset - windowOffset_) >= n) {
    std::memcpy(into, window_.data() + (offset - windowOffset_), n);
    return true;
  }
  size_t got = 0;
  if (n <= window_.size()) {
    // A fetch that goes on from the last one grows the window; one
    // elsewhere starts it small again.
    const size_t first = std::min(window_.size(), kFirstWindow);
    nextWindow_ = inWindow && windowLength_ > 0 ? std::min(window_.size(), nextWindow_ * 4) : first;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(std::max(nextWindow_, n), fileSize_ - offset));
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

namespace {

// The 64-bit sizes of an RF64/BW64 file, as its walk takes them: ds64's
// three, and the first kDs64TableKept entries of its table, each taken once.
class WideSizes {
 public:
  // Reads the ds64 body of `chunk` (a first chunk of at least 24 bytes).
  // False when a read failed. A body cut short by the end of the file (no
  // failure) gives what it holds whole: no sizes when the three are cut,
  // the table's entries up to the first one cut.
  bool Read(const ChunkInfo& chunk, ChunkReads& reads) {
    unsigned char body[kDs64Body];
    if (!reads.Read(chunk.bodyOffset, body, sizeof body)) return !reads.failed();
    sizes_ = Ds64Sizes{little_endian::Get64(body), little_endian::Get64(body + 8),
                       little_endian::Get64(body + 16)};
    found_ = true;
    unsigned char length[4];
    if (chunk.statedSize < kDs64Body + 4 ||
        !reads.Read(chunk.bodyOffset + kDs64Body, length, sizeof length))
      return !reads.failed();
    // The table's length as stated, no more entries than the chunk holds,
    // no more than are kept; those the file holds whole.
    const uint64_t room = (uint64_t{chunk.statedSize} - kDs64Body - 4) / kEntry;
    const uint64_t count = std::min<uint64_t>({little_endian::Get32(length), room, kDs64TableKept});
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char entry[kEntry];
      if (!reads.Read(chunk.bodyOffset + kDs64Body + 4 + i * kEntry, entry, sizeof entry))
        return !reads.failed();
      Entry& kept = table_[entries_++];
      std::memcpy(kept.id, entry, 4);
      kept.size = little_endian::Get64(entry + 4);
    }
    return true;
  }

  const Ds64Sizes* sizes() const { return found_ ? &sizes_ : nullptr; }

  // The 64-bit size of a chunk stated kUnknownChunkSize: the first data
  // chunk's (`firstData`) is ds64's data size, any other's the first table
  // entry of its id not yet taken. False when there is none.
  bool SizeOf(const char* id, bool firstData, uint64_t* size) {
    if (!found_) return false;
    if (firstData) {
      *size = sizes_.dataSize;
      return true;
    }
    for (size_t i = 0; i < entries_; ++i) {
      if (!table_[i].taken && std::memcmp(table_[i].id, id, 4) == 0) {
        table_[i].taken = true;
        *size = table_[i].size;
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr uint32_t kEntry = 12;  // the id and the 64-bit size
  struct Entry {
    char id[4] = {0, 0, 0, 0};
    uint64_t size = 0;
    bool taken = false;
  };
  bool found_ = false;
  Ds64Sizes sizes_;
  Entry table_[kDs64TableKept];
  size_t entries_ = 0;
};

}  // namespace

bool WalkRiffChunks(uint64_t fileSize, Container container, ChunkReads& reads,
                    const ChunkVisitor& visit) {
  const bool wide = container == Container::kRf64 || container == Container::kBw64;
  WideSizes wideSizes;
  bool dataSeen = false;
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
    chunk.size = chunk.statedSize;
    walked.first = at == kFirstChunk;
    const uint64_t rest = fileSize - chunk.bodyOffset;

    if (wide && walked.first && std::memcmp(chunk.id, "ds64", 4) == 0 &&
        chunk.statedSize >= kDs64Body && chunk.statedSize != kUnknownChunkSize) {
      if (!wideSizes.Read(chunk, reads)) break;
    }
    walked.ds64 = wideSizes.sizes();
    const bool firstData = !dataSeen && std::memcmp(chunk.id, "data", 4) == 0;
    dataSeen = dataSeen || firstData;
    if (chunk.statedSize == kUnknownChunkSize &&
        !(wide && wideSizes.SizeOf(chunk.id, firstData, &chunk.size))) {
      // Nothing says how long it is: to the end of the file, and no chunk
      // can be told after it.
      chunk.sizeUnknown = true;
      chunk.size = rest;
      visit(walked);
      break;
    }
    if (chunk.size > rest) {
      visit(walked);  // the body runs past the end of the file
      break;
    }
    at = chunk.bodyOffset + chunk.size;
    if (chunk.size % 2 != 0) {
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

  const bool walked =
      WalkRiffChunks(fileSize, layout->container, reads, [&](const WalkedChunk& walkedChunk) {
        const ChunkInfo& chunk = walkedChunk.info;
        if (!layout->fmt && std::memcmp(chunk.id, "fmt ", 4) == 0)
          layout->fmt = layout->chunks.size();
        else if (!layout->data && std::memcmp(chunk.id, "data", 4) == 0)
          layout->data = layout->chunks.size();
        layout->chunks.push_back(chunk);
        if (walkedChunk.first && walkedChunk.ds64 != nullptr) layout->ds64 = *walkedChunk.ds64;
        return options.stopAtFmtAndData && layout->fmt && layout->data ? WalkStep::kStop
                                                                       : WalkStep::kNext;
      });
  return walked;
}
