#include "wave/chunk_walk.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wave/big_endian.h"
#include "wave/little_endian.h"

namespace {

constexpr uint32_t kDs64Body = 24;  // the three 64-bit sizes; a table may follow

bool IsPrintableAscii(const unsigned char* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

}  // namespace

ChunkReads::ChunkReads(uint64_t fileSize, const ReadAtFunction& readAt, size_t capacity)
    : fileSize_(fileSize),
      readAt_(readAt),
      window_(new unsigned char[capacity]),
      capacity_(capacity),
      nextWindow_(std::min(capacity, kFirstWindow)) {}

bool ChunkReads::Read(uint64_t offset, void* into, size_t n) {
  if (offset > fileSize_ || fileSize_ - offset < n) return false;
  const bool inWindow = offset >= windowOffset_ && offset - windowOffset_ <= windowLength_;
  if (inWindow && windowLength_ - (offset - windowOffset_) >= n) {
    std::memcpy(into, window_.get() + (offset - windowOffset_), n);
    return true;
  }
  size_t got = 0;
  if (n <= capacity_) {
    // A fetch that goes on from the last one grows the window; one
    // elsewhere starts it small again.
    const size_t first = std::min(capacity_, kFirstWindow);
    nextWindow_ = inWindow && windowLength_ > 0 ? std::min(capacity_, nextWindow_ * 4) : first;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(std::max(nextWindow_, n), fileSize_ - offset));
    if (readAt_(offset, window_.get(), want, &got).ok()) {
      windowOffset_ = offset;
      windowLength_ = got;
      if (got < n) return false;  // the source ended early: it shrank
      std::memcpy(into, window_.get(), n);
      return true;
    }
    windowLength_ = 0;
  }
  // The window could not be fetched (or the read is larger than it): ask
  // for these bytes alone.
  got = 0;
  Status read = readAt_(offset, into, n, &got);
  if (!read.ok()) {
    failure_ = std::move(read);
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

namespace {

// How a chunk header states its size.
enum class SizeField {
  kLittle32,     // RIFF
  kBig32,        // AIFF
  kLittle64,     // W64: counting the header itself
  kBigSigned64,  // CAF: the data chunk's -1 runs to the end
};

struct FramingRules {
  uint64_t firstChunk;  // after the container's own header
  size_t header;        // the bytes of a chunk header: id and size
  bool guidIds;         // W64: 16-byte ids, the size after them
  SizeField size;
  uint64_t align;  // bodies are padded to a multiple of this
  bool ds64;       // RF64/BW64
};

FramingRules RulesOf(ChunkFraming framing) {
  switch (framing) {
    case ChunkFraming::kRiff: return {12, 8, false, SizeField::kLittle32, 2, false};
    case ChunkFraming::kRiffDs64: return {12, 8, false, SizeField::kLittle32, 2, true};
    case ChunkFraming::kW64: return {40, 24, true, SizeField::kLittle64, 8, false};
    case ChunkFraming::kAiff: return {12, 8, false, SizeField::kBig32, 2, false};
    case ChunkFraming::kCaf: return {8, 12, false, SizeField::kBigSigned64, 1, false};
  }
  return {12, 8, false, SizeField::kLittle32, 2, false};
}

// The walk's state between chunks.
class Walk {
 public:
  Walk(ChunkFraming framing, uint64_t fileSize, ChunkReads& reads)
      : rules_(RulesOf(framing)),
        riff_(rules_.size == SizeField::kLittle32),
        fileSize_(fileSize),
        reads_(reads) {}

  // Reads the chunk header at `at` and its size by the framing's rules.
  // False where the walk ends before a visit: the header cannot be read, a
  // read failed, or the size cannot be (`*malformed` then says where).
  bool Header(uint64_t at, WalkedChunk* walked, std::string* malformed) {
    unsigned char header[24];
    if (!reads_.Read(at, header, rules_.header)) return false;
    ChunkInfo& chunk = walked->info;
    chunk.headerOffset = at;
    chunk.bodyOffset = at + rules_.header;
    walked->first = at == rules_.firstChunk;
    if (!rules_.guidIds || std::memcmp(header + 4, kW64Riff + 4, 12) == 0 ||
        std::memcmp(header + 4, kW64Wave + 4, 12) == 0)
      std::memcpy(chunk.id, header, 4);
    const uint64_t rest = fileSize_ - std::min(fileSize_, chunk.bodyOffset);
    switch (rules_.size) {
      case SizeField::kLittle32: chunk.statedSize = little_endian::Get32(header + 4); break;
      case SizeField::kBig32: chunk.statedSize = big_endian::Get32(header + 4); break;
      case SizeField::kLittle64:
        chunk.statedSize = little_endian::Get64(header + 16);
        if (chunk.statedSize < rules_.header) {
          *malformed =
              "chunk at offset " + std::to_string(at) + " states a size smaller than its header";
          return false;
        }
        chunk.statedSize -= rules_.header;
        break;
      case SizeField::kBigSigned64:
        chunk.statedSize = big_endian::Get64(header + 4);
        if ((chunk.statedSize >> 63) != 0) {
          if (chunk.statedSize != UINT64_MAX || std::memcmp(chunk.id, "data", 4) != 0) {
            *malformed = "chunk at offset " + std::to_string(at) + " states a negative size";
            return false;
          }
          chunk.sizeUnknown = true;
          chunk.statedSize = rest;
        }
        break;
    }
    chunk.size = chunk.statedSize;
    if (riff_) return RiffSize(walked, rest);
    return true;
  }

  // Where the chunk after `chunk` starts: past its body and the pad. False
  // when the walk ends with this chunk (the body runs past the end of the
  // file, or reading what follows an odd RIFF body failed).
  bool Next(ChunkInfo* chunk, uint64_t* at) {
    const uint64_t rest = fileSize_ - std::min(fileSize_, chunk->bodyOffset);
    if (chunk->size > rest) return false;
    *at = chunk->bodyOffset + chunk->size;
    const uint64_t misaligned = chunk->size % rules_.align;
    if (misaligned == 0) return true;
    if (riff_) {
      // Odd bodies are followed by a pad byte, which some writers leave out:
      // a printable chunk id right after the body says it is missing.
      unsigned char next[4] = {0, 0, 0, 0};
      const bool nextRead = reads_.Read(*at, next, sizeof next);
      if (reads_.failed()) return false;
      chunk->padMissing = nextRead && IsPrintableAscii(next);
      if (chunk->padMissing) return true;
    }
    *at += rules_.align - misaligned;
    return true;
  }

  uint64_t first() const { return rules_.firstChunk; }
  size_t headerSize() const { return rules_.header; }

 private:
  // RIFF: ds64's sizes, read from a first chunk that is a whole ds64, for
  // the sizes stated kUnknownChunkSize. False when a read failed.
  bool RiffSize(WalkedChunk* walked, uint64_t rest) {
    ChunkInfo& chunk = walked->info;
    if (rules_.ds64 && walked->first && std::memcmp(chunk.id, "ds64", 4) == 0 &&
        chunk.statedSize >= kDs64Body && chunk.statedSize != kUnknownChunkSize) {
      if (!wideSizes_.Read(chunk, reads_)) return false;
    }
    walked->ds64 = wideSizes_.sizes();
    const bool firstData = !dataSeen_ && std::memcmp(chunk.id, "data", 4) == 0;
    dataSeen_ = dataSeen_ || firstData;
    if (chunk.statedSize == kUnknownChunkSize &&
        !(rules_.ds64 && wideSizes_.SizeOf(chunk.id, firstData, &chunk.size))) {
      // Nothing says how long it is: to the end of the file, and no chunk
      // can be told after it.
      chunk.sizeUnknown = true;
      chunk.size = rest;
    }
    return true;
  }

  const FramingRules rules_;
  const bool riff_;  // 32-bit little-endian sizes: ds64, unknown sizes, missing pads
  const uint64_t fileSize_;
  ChunkReads& reads_;
  WideSizes wideSizes_;
  bool dataSeen_ = false;
};

}  // namespace

ChunkFraming FramingOf(Container container) {
  switch (container) {
    case Container::kRf64:
    case Container::kBw64: return ChunkFraming::kRiffDs64;
    case Container::kW64: return ChunkFraming::kW64;
    case Container::kAiff:
    case Container::kAiffC: return ChunkFraming::kAiff;
    case Container::kCaf: return ChunkFraming::kCaf;
    case Container::kRiff:
    case Container::kOgg:   // pages, never walked as chunks
    case Container::kFlac:  // no chunks: a FLAC file is read by flac_stream.h
    case Container::kUnknown: break;
  }
  return ChunkFraming::kRiff;
}

Status WalkChunks(ChunkFraming framing, uint64_t fileSize, ChunkReads& reads,
                  const ChunkVisitor& visit, std::string* malformed) {
  Walk walk(framing, fileSize, reads);
  uint64_t at = walk.first();
  while (at <= fileSize && fileSize - at >= walk.headerSize()) {
    WalkedChunk walked;
    if (!walk.Header(at, &walked, malformed)) break;
    if (walked.info.sizeUnknown) {
      visit(walked);
      break;
    }
    const bool goesOn = walk.Next(&walked.info, &at);
    if (visit(walked) == WalkStep::kStop || !goesOn) break;
  }
  return reads.failure();
}
