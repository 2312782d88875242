#ifndef VANDRUSK_TESTS_SUPPORT_WAVE_BYTES_H_
#define VANDRUSK_TESTS_SUPPORT_WAVE_BYTES_H_

/// WAVE files for tests, built byte by byte from a description: the
/// container and form type, every fmt field (EXTENSIBLE with its sub-format
/// too), chunks before the fmt chunk, between fmt and data and after the
/// data (odd sizes with or without their pad byte), a stated data size that
/// need not match the sample bytes that follow, RF64/BW64 with a ds64 chunk,
/// and the file cut after its first N bytes.
///
///   using namespace wavebytes;
///   Bytes canonical = WaveBytes({.channels = 1, .rate = 8000, .sampleBytes = 100});
///   Bytes listFirst = WaveBytes({.chunksBeforeData = {{.id = "LIST", .body = Bytes(26, 'x')}},
///                                .sampleBytes = 400});
///   Bytes cut = WaveBytes({.dataSize = 1000, .sampleBytes = 10, .keepBytes = 40});
///
/// Every field has the value of a canonical 16-bit stereo 44100 Hz PCM file,
/// so a description names only what a test is about. Field order matters to
/// designated initializers: they follow the order of the file. For a file of
/// gigabytes, state the sizes (dataSize, ds64), build it without its sample
/// bytes and extend it sparsely (std::filesystem::resize_file).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wavebytes {

using Bytes = std::vector<uint8_t>;

/// The size fields' marker for "unknown" (streams, and RF64's 32-bit fields).
inline constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

inline constexpr uint16_t kPcm = 1;
inline constexpr uint16_t kFloat = 3;
inline constexpr uint16_t kExtensible = 0xFFFE;

using Guid = std::array<uint8_t, 16>;
/// The EXTENSIBLE sub-format GUID of a format tag, as stored in the file:
/// tag-0000-0010-8000-00AA00389B71.
Guid SubFormat(uint16_t tag);

/// A chunk other than fmt and data, or a second fmt or data chunk.
struct Chunk {
  std::string id;  // four characters
  Bytes body;
  std::optional<uint32_t> statedSize{};  // the size field; the body's length unless given
  bool pad = true;                       // a pad byte after an odd body
};

/// A chunk of `size` bytes of Pattern(size, seed).
Chunk PatternChunk(const std::string& id, size_t size, uint32_t seed = 1);

/// An iXML chunk of the given text.
Chunk IxmlTextChunk(const std::string& text);

/// A sampler chunk of no loops: dwManufacturer, dwProduct, dwSamplePeriod
/// `period`, the unity note (60), pitch fraction, SMPTE format and offset,
/// loop count, sampler data.
Chunk SmplPeriodChunk(uint32_t period);

/// An entry of the ds64 table: the 64-bit size of another chunk.
struct Ds64Entry {
  std::string id;
  uint64_t size = 0;
};

/// The 64-bit sizes of an RF64/BW64 file; each defaults to the true one.
struct Ds64 {
  std::optional<uint64_t> riffSize{};     // the file's length less 8
  std::optional<uint64_t> dataSize{};     // the sample bytes that follow the data header
  std::optional<uint64_t> sampleCount{};  // data size / block align (0 when the align is 0)
  std::vector<Ds64Entry> table{};         // after the table length
};

struct WaveFile {
  // --- The container: offsets 0 to 11.
  std::string containerId = "RIFF";  // "RF64" and "BW64" get a ds64 chunk first
  // The RIFF size field. Default: kUnknownSize in RF64/BW64 or when the data
  // size is kUnknownSize; else what the chunks state, as a writer that trusts
  // its own sizes puts it: 4, and for each chunk 8, its size field and a pad
  // byte for an odd one (wrapping at 32 bits).
  std::optional<uint32_t> riffSize{};
  std::string formType = "WAVE";

  // --- Chunks before fmt (after ds64 in RF64/BW64).
  std::vector<Chunk> chunksBeforeFmt{};
  bool dataBeforeFmt = false;  // the data chunk, then chunksBeforeData, then fmt

  // --- The fmt chunk. Every value is stored as given, whether it makes sense
  // or not; the derived ones wrap as the 16- and 32-bit fields do.
  uint16_t formatTag = kPcm;
  uint16_t channels = 2;  // a 16-bit field: a high byte may be set
  uint32_t rate = 44100;
  std::optional<uint32_t> byteRate{};    // rate * blockAlign
  std::optional<uint16_t> blockAlign{};  // channels * bytes per sample (bits rounded up)
  uint16_t bits = 16;
  // formatTag kExtensible: cbSize 22, then these, 40 bytes in all.
  std::optional<uint16_t> validBits{};  // bits
  uint32_t channelMask = 0;
  Guid subFormat = SubFormat(kPcm);
  Bytes fmtExtra{};  // after the 16 (or 40) bytes above
  // The fmt size field; the body is cut to it or filled up to it with zeros
  // (18 gives a cbSize of 0, which readers expect of formats other than PCM). Default:
  // the 16 or 40 bytes and fmtExtra.
  std::optional<uint32_t> fmtSize{};

  // --- Between fmt and data.
  std::vector<Chunk> chunksBeforeData{};

  // --- The data chunk.
  bool dataChunk = true;  // false: no data chunk at all
  std::string dataId = "data";
  // The size field. Default: the sample bytes that follow, kUnknownSize in
  // RF64/BW64 (the 64-bit size is in ds64).
  std::optional<uint32_t> dataSize{};
  // The sample bytes that follow: `samples` if given; else `sampleBytes`
  // bytes of SamplePattern; else as many as dataSize states (none when it
  // is kUnknownSize).
  std::optional<uint64_t> sampleBytes{};
  std::optional<Bytes> samples{};
  bool dataPad = true;  // a pad byte after odd sample bytes

  // --- After the data.
  std::vector<Chunk> chunksAfterData{};

  // --- RF64/BW64.
  bool ds64Chunk = true;  // false leaves the ds64 chunk out of an RF64/BW64 file
  Ds64 ds64{};

  // --- The file cut after this many bytes (a file that ends early).
  size_t keepBytes = SIZE_MAX;
};
/// The bytes of the file.
Bytes WaveBytes(const WaveFile& wave);

/// Where the builder put things, from the start of the file.
struct Offsets {
  size_t fmtBody = 0;   // first byte of the fmt body (after id and size)
  size_t dataBody = 0;  // first sample byte (0 when there is no data chunk)
  size_t ds64Body = 0;  // first byte of the ds64 body (0 when there is none)
};
Offsets WaveOffsets(const WaveFile& wave);

/// The fmt body the builder writes for `wave`, for a second fmt chunk.
Bytes FmtBody(const WaveFile& wave);

/// The canonical 44-byte header of 16-bit PCM: fmt size 16 and the data
/// straight after it, byte rate rate * blockAlign, RIFF size dataSize + 36.
Bytes CanonicalHeader(uint16_t channels, uint32_t rate, uint32_t dataSize, uint16_t blockAlign);

/// The default sample bytes: byte i is i * 7 + i / 251, so that a byte
/// moved, lost or doubled shows.
Bytes SamplePattern(uint64_t count);
/// `count` bytes that differ from byte to byte and from seed to seed.
Bytes Pattern(size_t count, uint32_t seed = 1);

// ---- Wave64, AIFF / AIFF-C and CAF ----

/// A chunk of those containers. W64 makes its GUID of the four characters
/// and the tail Sony gives RIFF's own ids.
struct FormChunk {
  std::string id;
  Bytes body;
  std::optional<uint64_t> statedSize{};  // the size field; the body's length unless given
};

/// The riff GUID, the file's size, the wave GUID, then the chunks at 8-byte
/// alignment, each size counting its 24-byte header.
Bytes W64Bytes(const std::vector<FormChunk>& chunks);
/// "FORM", the size, `formType` ("AIFF" or "AIFC"), the chunks, each with a
/// big-endian 32-bit size and a pad byte after an odd body.
Bytes AiffBytes(const std::string& formType, const std::vector<FormChunk>& chunks);
/// "caff", version 1, flags 0, the chunks with big-endian 64-bit sizes.
Bytes CafBytes(const std::vector<FormChunk>& chunks);

/// An 80-bit extended, big-endian, of a finite number (by frexp, not by
/// the bit operations of the code under test).
std::array<uint8_t, 10> Extended(long double value);
/// A COMM body: channels, frames, sample size, the 10 rate bytes and, for
/// AIFF-C (a compression type given), the type and an empty name.
Bytes CommBody(uint16_t channels, uint32_t frames, uint16_t bits,
               const std::array<uint8_t, 10>& rate, const std::string& compression = "");
/// SSND: the offset and block size (both 0 unless given), then `samples`.
Bytes SsndBody(const Bytes& samples, uint32_t offset = 0);
/// A desc body: the double rate, the format id and flags, bytes and frames
/// per packet, channels, bits.
Bytes DescBody(double rate, const std::string& formatId, uint32_t flags, uint32_t bytesPerPacket,
               uint32_t framesPerPacket, uint32_t channels, uint32_t bits);
/// CAF data: an edit count of 0, then `samples`.
Bytes CafDataBody(const Bytes& samples);

// Big-endian fields, as in AIFF and CAF.
void PutBe16(Bytes& out, uint32_t v);
void PutBe32(Bytes& out, uint32_t v);
void PutBe64(Bytes& out, uint64_t v);

// Little-endian fields, as in every RIFF file.
void Put16(Bytes& out, uint32_t v);
void Put32(Bytes& out, uint32_t v);
void Put64(Bytes& out, uint64_t v);
void PutText(Bytes& out, const std::string& text);  // without a NUL
uint16_t Get16(const Bytes& bytes, size_t at);
uint32_t Get32(const Bytes& bytes, size_t at);
uint64_t Get64(const Bytes& bytes, size_t at);
/// `bytes` with `width` bytes of `value` little-endian at `at`.
void Poke(Bytes& bytes, size_t at, uint64_t value, int width = 4);
Bytes Patched(Bytes bytes, size_t at, uint64_t value, int width = 4);
Bytes Concat(Bytes a, const Bytes& b);
/// Up to `count` bytes from `from` (fewer at the end, none past it).
Bytes Slice(const Bytes& bytes, size_t from, size_t count);

}  // namespace wavebytes

#endif  // VANDRUSK_TESTS_SUPPORT_WAVE_BYTES_H_
