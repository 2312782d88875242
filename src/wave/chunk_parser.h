#ifndef VANDRUSK_WAVE_CHUNK_PARSER_H_
#define VANDRUSK_WAVE_CHUNK_PARSER_H_

/// The chunk walk of a RIFF-style file, over a read-at-offset callback, so
/// that it runs on any byte source (an open File, FileChannel, a buffer in a
/// test or a fuzzer). WalkRiffChunks hands each chunk header to a visitor
/// and keeps nothing; ParseWaveLayout collects them all, for tests and the
/// fuzzer. It judges nothing: what a front end accepts is its own rule.
/// Chunk headers are read through ChunkReads, one buffer of up to 64 KiB,
/// so a file of many small chunks costs a read per 64 KiB, not one per
/// chunk.
///
/// The walk starts at offset 12, after the container's header, and steps
/// from chunk to chunk with 64-bit offsets (a size near 4 GiB cannot wrap).
/// In RF64 and BW64 a size field of 0xFFFFFFFF stands for a 64-bit size
/// that the ds64 chunk (the first chunk) holds: the data chunk's own, any
/// other chunk's in ds64's table. The walk steps over a body by that size
/// and reads nothing inside it: the data of a file of many gigabytes costs
/// no more than a small one. A size of 0xFFFFFFFF that nothing resolves (a
/// RIFF stream's data, an RF64 chunk ds64 gives no size for) runs to the end
/// of the file, and the walk ends with that chunk: stepping 4 GiB would land
/// inside the samples and read them as chunk headers.
///
/// An odd-sized body is followed by a pad byte, which some writers leave
/// out: a printable four-character id right after the body says it is
/// missing. fmt and data may come in either order. The walk ends at the end
/// of the file, at a chunk header the file holds only part of, at a chunk
/// whose body runs past the end, or (when asked) once both fmt and data are
/// found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/// Reads up to `n` bytes at `offset` into `into`; sets `*got` to the count
/// read (fewer at the end of the source). False on a read error.
using ReadAtFunction = std::function<bool(uint64_t offset, void* into, size_t n, size_t* got)>;

/// The stated size that means "unknown: to the end of the file" in RIFF, and
/// "see ds64" in RF64 and BW64.
inline constexpr uint32_t kUnknownChunkSize = 0xFFFFFFFF;

/// The containers the wave core reads: the RIFF family (RIFF, RF64, BW64)
/// with WAVE inside, Sony Wave64, AIFF and AIFF-C, Apple's CAF.
/// Native FLAC streams are read by their own code (flac_stream.h).
enum class Container { kUnknown, kRiff, kRf64, kBw64, kW64, kAiff, kAiffC, kCaf, kFlac };

struct ChunkInfo {
  char id[4] = {0, 0, 0, 0};
  uint64_t headerOffset = 0;  // the id's offset
  uint32_t statedSize = 0;    // the 32-bit size field as the file holds it
  uint64_t bodyOffset = 0;    // headerOffset + 8
  /// The body's size: statedSize, or for a statedSize of kUnknownChunkSize
  /// in RF64/BW64 the 64-bit size ds64 gives it. When nothing gives one
  /// (sizeUnknown), the bytes from the body to the end of the file.
  uint64_t size = 0;
  bool sizeUnknown = false;  // kUnknownChunkSize and no 64-bit size: the walk ends here
  bool padMissing = false;   // odd size and the writer left the pad byte out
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

struct WaveLayout {
  uint64_t fileSize = 0;
  Container container = Container::kUnknown;  // from offsets 0-3
  /// The form type at offsets 8-11 ("WAVE"), as many bytes as the file holds.
  uint8_t formType[4] = {0, 0, 0, 0};
  size_t formTypeLength = 0;

  std::vector<ChunkInfo> chunks;  // in file order, as far as the walk went
  std::optional<size_t> fmt;      // index in `chunks` of the first "fmt "
  std::optional<size_t> data;     // index in `chunks` of the first "data"
  std::optional<Ds64Sizes> ds64;  // RF64 / BW64 only, when the first chunk is a whole ds64
};

struct ParseOptions {
  /// Stop as soon as the first fmt and the first data chunk are found,
  /// instead of walking the whole list.
  bool stopAtFmtAndData = false;
};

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
  /// (no failure) or a read failed (failed() is then true).
  bool Read(uint64_t offset, void* into, size_t n);
  bool failed() const { return failed_; }

 private:
  uint64_t fileSize_;
  const ReadAtFunction& readAt_;
  std::vector<unsigned char> window_;
  uint64_t windowOffset_ = 0;
  size_t windowLength_ = 0;
  size_t nextWindow_;  // the bytes the next fetch asks for
  bool failed_ = false;
};

/// One chunk header as the walk meets it.
struct WalkedChunk {
  ChunkInfo info;
  bool first = false;  // the chunk at offset 12, where RF64/BW64 keep ds64
  /// RF64/BW64: ds64's sizes, from the visit of a first chunk that is a
  /// whole ds64 on; null before and in every other file.
  const Ds64Sizes* ds64 = nullptr;
};

/// What the visitor tells the walk: go on to the next chunk, or stop.
enum class WalkStep { kNext, kStop };
using ChunkVisitor = std::function<WalkStep(const WalkedChunk& chunk)>;

/// Walks the chunks of a RIFF-style source of `fileSize` bytes from offset
/// 12, little-endian 32-bit sizes, odd bodies padded, through `reads`;
/// `container` kRf64 or kBw64 takes the sizes of ds64 (a first chunk of at
/// least 24 bytes) for those stated kUnknownChunkSize. False when a read
/// failed; reaching the end of the source is no failure.
bool WalkRiffChunks(uint64_t fileSize, Container container, ChunkReads& reads,
                    const ChunkVisitor& visit);

/// Walks the source of `fileSize` bytes and keeps every chunk header: for
/// tests and the fuzzer, which compare whole walks. False when a read failed
/// (the layout then holds what was walked before it); reaching the end is no
/// failure, and neither is a file that is not a WAVE file at all.
bool ParseWaveLayout(uint64_t fileSize, const ReadAtFunction& readAt, const ParseOptions& options,
                     WaveLayout* layout);

#endif  // VANDRUSK_WAVE_CHUNK_PARSER_H_
