#ifndef VANDRUSK_WAVE_CHUNK_WALK_H_
#define VANDRUSK_WAVE_CHUNK_WALK_H_

/// The chunk walk of the chunked containers, over a read-at-offset callback,
/// so that it runs on any byte source (an open File, FileChannel, a buffer
/// in a test or a fuzzer). One walk for the four framings: RIFF (and RF64 and
/// BW64 with ds64's 64-bit sizes), Wave64, AIFF and CAF. It hands each chunk
/// header to a visitor and keeps nothing; it judges nothing: what a reader
/// takes is its own rule. Chunk headers are read through ChunkReads, one
/// buffer of up to 64 KiB, so a file of many small chunks costs a read per
/// 64 KiB, not one per chunk.
///
/// The walk steps from chunk to chunk with 64-bit offsets (a size near the
/// largest cannot wrap) and reads nothing inside a body: the data of a file
/// of many gigabytes costs no more than a small one. It ends at the end of
/// the file, at a chunk header the file holds only part of, at a chunk whose
/// body runs past the end, at a chunk of no known size, at a size that
/// cannot be (said in `malformed`), or when the visitor stops it.
///
/// RIFF: little-endian 32-bit sizes from offset 12. In RF64 and BW64 a size
/// of 0xFFFFFFFF stands for a 64-bit size that the ds64 chunk (the first
/// chunk) holds: the data chunk's own, any other chunk's in ds64's table. A
/// size of 0xFFFFFFFF that nothing resolves (a RIFF stream's data, an RF64
/// chunk ds64 gives no size for) runs to the end of the file, and the walk
/// ends with that chunk: stepping 4 GiB would land inside the samples and
/// read them as chunk headers. An odd-sized body is followed by a pad byte,
/// which some writers leave out: a printable four-character id right after
/// the body says it is missing.
///
/// Wave64: 16-byte GUID ids and a little-endian 64-bit size that counts the
/// 24-byte header, from offset 40, chunks 8-byte aligned. AIFF: big-endian
/// 32-bit sizes from offset 12, odd bodies padded. CAF: big-endian signed
/// 64-bit sizes from offset 8, no padding; the data chunk's -1 runs to the
/// end of the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wave/container.h"
#include "wave/status.h"

/// Reads up to `n` bytes at `offset` into `into`; sets `*got` to the count
/// read (fewer at the end of the source). The read error, if any.
using ReadAtFunction = std::function<Status(uint64_t offset, void* into, size_t n, size_t* got)>;

/// The stated size that means "unknown: to the end of the file" in RIFF, and
/// "see ds64" in RF64 and BW64.
inline constexpr uint32_t kUnknownChunkSize = 0xFFFFFFFF;

/// How a container frames its chunks.
enum class ChunkFraming {
  kRiff,      // RIFF, and any file walked as one
  kRiffDs64,  // RF64 and BW64: RIFF with ds64's sizes
  kW64,
  kAiff,
  kCaf,
};

/// The framing of a chunked container; kRiff for every other.
ChunkFraming FramingOf(Container container);

struct ChunkInfo {
  /// The four-character id; W64: those of a GUID that stands for one of
  /// RIFF's ids (RIFF's id and one of two fixed tails), else zeros.
  char id[4] = {0, 0, 0, 0};
  uint64_t headerOffset = 0;  // the id's offset
  /// The size field as the file holds it; W64 less the 24 header bytes it
  /// counts; CAF's data of size -1 the bytes to the end of the file.
  uint64_t statedSize = 0;
  uint64_t bodyOffset = 0;  // after the header
  /// The body's size: statedSize, or for a RIFF size of kUnknownChunkSize
  /// in RF64/BW64 the 64-bit size ds64 gives it. When nothing gives one
  /// (sizeUnknown), the bytes from the body to the end of the file.
  uint64_t size = 0;
  bool sizeUnknown = false;  // no size the file states: the walk ends here
  bool padMissing = false;   // RIFF: odd size and the writer left the pad byte out
};

/// The ds64 chunk of RF64 and BW64 files: the 64-bit sizes that stand for
/// the 32-bit fields holding kUnknownChunkSize.
struct Ds64Sizes {
  uint64_t riffSize = 0;
  uint64_t dataSize = 0;
  uint64_t sampleCount = 0;
};

/// The entries of ds64's table (an id and a 64-bit size each) that the
/// walk keeps, in the file's order: a fixed number, so that a hostile table
/// costs no memory. A chunk stated kUnknownChunkSize takes the first entry
/// of its id not yet taken; one beyond the kept entries has no size.
inline constexpr size_t kDs64TableKept = 16;

/// Reads of a source through one buffer: a read that lies within the bytes
/// last fetched is served from memory, any other fetches a window from its
/// offset (never beyond `fileSize`). The window starts at kFirstWindow bytes
/// and grows fourfold, up to `capacity`, while each fetch begins where the
/// last one ended (a walk through many small chunks); a fetch elsewhere (a
/// step over a large body) starts small again, so that a walk over a few
/// chunks reads a few KiB, not 64 KiB at each of them. Where fetching the
/// whole window fails, the read asks for its own bytes alone, so a source
/// that fails only from some offset on fails exactly where unbuffered reads
/// would.
class ChunkReads {
 public:
  static constexpr size_t kCapacity = 64 * 1024;
  static constexpr size_t kFirstWindow = 4 * 1024;

  ChunkReads(uint64_t fileSize, const ReadAtFunction& readAt, size_t capacity = kCapacity);

  /// All `n` bytes at `offset`. False when the source holds fewer of them
  /// (no failure) or a read failed (failed() is then true, failure() says
  /// what the source reported).
  bool Read(uint64_t offset, void* into, size_t n);
  bool failed() const { return !failure_.ok(); }
  const Status& failure() const { return failure_; }

 private:
  uint64_t fileSize_;
  const ReadAtFunction& readAt_;
  // Left uninitialised: only the bytes fetched are read, and zeroing 64 KiB
  // for every file costs a run over many small files more than its reads.
  std::unique_ptr<unsigned char[]> window_;
  size_t capacity_;
  uint64_t windowOffset_ = 0;
  size_t windowLength_ = 0;
  size_t nextWindow_;  // the bytes the next fetch asks for
  Status failure_;
};

/// One chunk header as the walk meets it.
struct WalkedChunk {
  ChunkInfo info;
  bool first = false;  // the first chunk, where RF64/BW64 keep ds64
  /// RF64/BW64: ds64's sizes, from the visit of a first chunk that is a
  /// whole ds64 on; null before and in every other file.
  const Ds64Sizes* ds64 = nullptr;
};

/// What the visitor tells the walk: go on to the next chunk, or stop.
enum class WalkStep { kNext, kStop };
using ChunkVisitor = std::function<WalkStep(const WalkedChunk& chunk)>;

/// Walks the chunks of a source of `fileSize` bytes framed by `framing`
/// through `reads`. A size that cannot be (a W64 chunk smaller than its own
/// header, a negative CAF size other than the data's -1) ends the walk with
/// `*malformed` saying where. The failure of a read that failed; reaching
/// the end of the source is no failure.
Status WalkChunks(ChunkFraming framing, uint64_t fileSize, ChunkReads& reads,
                  const ChunkVisitor& visit, std::string* malformed);

#endif  // VANDRUSK_WAVE_CHUNK_WALK_H_
