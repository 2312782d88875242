#ifndef VANDRUSK_WAVE_CHUNK_PARSER_H_
#define VANDRUSK_WAVE_CHUNK_PARSER_H_

/// The chunk walk of a WAVE file, over a read-at-offset callback, so that it
/// runs on any byte source (an open File, FileChannel, a buffer in a test or
/// a fuzzer). It reports what the file holds: the container, every chunk it
/// walked and where the first "fmt " and "data" chunks are. It judges
/// nothing: what a front end accepts is the front end's rule.
///
/// The walk starts at offset 12, after the container's header, and steps
/// from chunk to chunk with 64-bit offsets (a size near 4 GiB cannot wrap).
/// An odd-sized body is followed by a pad byte, which some writers leave
/// out: a printable four-character id right after the body says it is
/// missing. fmt and data may come in either order. The walk ends at the end
/// of the file, at a chunk header the file holds only part of, or (when
/// asked) once both fmt and data are found.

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

enum class Container { kUnknown, kRiff, kRf64, kBw64 };

struct ChunkInfo {
  char id[4] = {0, 0, 0, 0};
  uint64_t headerOffset = 0;  // the id's offset
  uint32_t statedSize = 0;    // the 32-bit size field as the file holds it
  uint64_t bodyOffset = 0;    // headerOffset + 8
  bool padMissing = false;    // odd size and the writer left the pad byte out
};

/// The ds64 chunk of RF64 and BW64 files: the 64-bit sizes that stand for
/// the 32-bit fields holding kUnknownChunkSize.
struct Ds64Sizes {
  uint64_t riffSize = 0;
  uint64_t dataSize = 0;
  uint64_t sampleCount = 0;
};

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

/// The reads of `source`, except those that lie wholly within its first
/// `length` bytes, which are served from `prefix` (those bytes, already in
/// memory): a reader that has the start of the file in hand asks the file
/// only for what lies beyond. `prefix` must outlive the function.
ReadAtFunction ServedFromPrefix(const unsigned char* prefix, size_t length, ReadAtFunction source);

/// Walks the source of `fileSize` bytes. False when a read failed (the
/// layout then holds what was walked before it); reaching the end is no
/// failure, and neither is a file that is not a WAVE file at all.
bool ParseWaveLayout(uint64_t fileSize, const ReadAtFunction& readAt, const ParseOptions& options,
                     WaveLayout* layout);

#endif  // VANDRUSK_WAVE_CHUNK_PARSER_H_
