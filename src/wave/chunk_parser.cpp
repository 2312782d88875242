#include "wave/chunk_parser.h"

#include <cstring>
#include <utility>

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

// `n` bytes at `offset`, all of them; false on a read error or a short read
// (`*failed` tells which).
bool ReadWhole(const ReadAtFunction& readAt, uint64_t offset, void* into, size_t n, bool* failed) {
  size_t got = 0;
  if (!readAt(offset, into, n, &got)) {
    *failed = true;
    return false;
  }
  return got == n;
}

Container ContainerOf(const unsigned char* id) {
  if (std::memcmp(id, "RIFF", 4) == 0) return Container::kRiff;
  if (std::memcmp(id, "RF64", 4) == 0) return Container::kRf64;
  if (std::memcmp(id, "BW64", 4) == 0) return Container::kBw64;
  return Container::kUnknown;
}

}  // namespace

ReadAtFunction ServedFromPrefix(const unsigned char* prefix, size_t length, ReadAtFunction source) {
  return [prefix, length, source = std::move(source)](uint64_t offset, void* into, size_t n,
                                                      size_t* got) {
    if (offset <= length && length - offset >= n) {
      std::memcpy(into, prefix + offset, n);
      *got = n;
      return true;
    }
    return source(offset, into, n, got);
  };
}

bool ParseWaveLayout(uint64_t fileSize, const ReadAtFunction& readAt, const ParseOptions& options,
                     WaveLayout* layout) {
  *layout = WaveLayout{};
  layout->fileSize = fileSize;
  bool failed = false;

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

  uint64_t at = kFirstChunk;
  while (!(options.stopAtFmtAndData && layout->fmt && layout->data) && at <= fileSize &&
         fileSize - at >= kChunkHeader) {
    unsigned char header[kChunkHeader];
    if (!ReadWhole(readAt, at, header, sizeof header, &failed)) break;
    ChunkInfo chunk;
    std::memcpy(chunk.id, header, 4);
    chunk.headerOffset = at;
    chunk.statedSize = little_endian::Get32(header + 4);
    chunk.bodyOffset = at + kChunkHeader;

    if (!layout->fmt && std::memcmp(chunk.id, "fmt ", 4) == 0) layout->fmt = layout->chunks.size();
    else if (!layout->data && std::memcmp(chunk.id, "data", 4) == 0)
      layout->data = layout->chunks.size();

    const bool wide = layout->container == Container::kRf64 || layout->container == Container::kBw64;
    if (wide && at == kFirstChunk && std::memcmp(chunk.id, "ds64", 4) == 0 &&
        chunk.statedSize >= kDs64Body && fileSize - chunk.bodyOffset >= kDs64Body) {
      unsigned char body[kDs64Body];
      if (!ReadWhole(readAt, chunk.bodyOffset, body, sizeof body, &failed)) {
        if (failed) break;
      } else {
        layout->ds64 = Ds64Sizes{little_endian::Get64(body), little_endian::Get64(body + 8), little_endian::Get64(body + 16)};
      }
    }

    at = chunk.bodyOffset + chunk.statedSize;  // 64-bit: a size near 4 GiB cannot wrap
    if (chunk.statedSize % 2 != 0) {
      // Odd bodies are followed by a pad byte, which some writers leave out:
      // a printable chunk id right after the body says it is missing.
      unsigned char next[4] = {0, 0, 0, 0};
      const bool nextInFile = at <= fileSize && fileSize - at >= 4;
      const bool nextRead = nextInFile && ReadWhole(readAt, at, next, sizeof next, &failed);
      if (failed) {
        layout->chunks.push_back(chunk);
        break;
      }
      chunk.padMissing = nextRead && IsPrintableAscii(next);
      if (!chunk.padMissing) at += 1;
    }
    layout->chunks.push_back(chunk);
  }
  return !failed;
}
