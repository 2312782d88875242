#ifndef VANDRUSK_WAVE_FLAC_STREAM_H_
#define VANDRUSK_WAVE_FLAC_STREAM_H_

/// A native FLAC stream as bytes: its metadata blocks and STREAMINFO, its
/// frame headers and the two checksums that guard each frame, the walk that
/// finds the frames as a decoder finds them, and the plan of the bytes that
/// change in each frame when the stream is re-declared at another rate.
///
/// FLAC states its rate in STREAMINFO (20 bits) and again in every frame
/// header: a 4-bit code for the common rates, "see STREAMINFO" (code 0), or
/// the rate in one or two bytes at the header's end (kHz, Hz or tens of Hz).
/// The header ends with a CRC-8 of itself and the frame with a CRC-16 of the
/// whole frame. No sample depends on the rate, so a new rate is a few bytes
/// per frame: the rate's bits, the CRC-8, the CRC-16. Headers keep their
/// length, so nothing moves.
///
/// Frames state no length. The walk takes a frame to end where the next
/// begins: a sync code with a header whose CRC-8 holds, at which the CRC-16
/// of the bytes since the frame's start holds too (the CRC-16 of a frame
/// with its own CRC-16 appended is 0). A stray sync code inside the coded
/// samples meets both checks by chance once in 2^24 and is passed over
/// unless the header's frame or sample number follows on as well.

#include <cstddef>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

#include "wave/chunk_walk.h"
#include "wave/flac_crc.h"
#include "wave/status.h"

// ---- Metadata ----

inline constexpr size_t kStreamInfoSize = 34;
/// The rate's 20 bits are STREAMINFO bytes 10, 11 and the high half of 12.
inline constexpr size_t kStreamInfoRateOffset = 10;
/// The largest rate STREAMINFO can state.
inline constexpr uint32_t kMaxStreamInfoRate = (1u << 20) - 1;

struct FlacStreamInfo {
  uint32_t minBlockSize = 0;
  uint32_t maxBlockSize = 0;
  uint32_t minFrameSize = 0;  // 0: unknown
  uint32_t maxFrameSize = 0;  // 0: unknown
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint64_t totalSamples = 0;  // 0: unknown
};

/// The 34 bytes of a STREAMINFO body, decoded.
FlacStreamInfo DecodeStreamInfo(const unsigned char* body);

/// STREAMINFO bytes 10 to 12 stating `rate` (at most kMaxStreamInfoRate),
/// the channel bits in the low half of byte 12 kept from `old`.
void EncodeStreamInfoRate(uint32_t rate, const unsigned char* old, unsigned char* out);

/// Where a FLAC stream's parts are, from its metadata blocks.
struct FlacLayout {
  uint64_t magicOffset = 0;       // "fLaC": 0, or after an ID3v2 tag
  uint64_t streamInfoOffset = 0;  // the STREAMINFO body's first byte
  FlacStreamInfo streamInfo;
  uint64_t firstFrame = 0;  // the byte after the last metadata block
  bool hasSeekTable = false;
  bool hasPicture = false;
  uint32_t blocks = 0;  // metadata blocks, STREAMINFO among them
};

/// Whether `head` (the first bytes of a file) starts a native FLAC stream:
/// "fLaC", or an ID3v2 tag followed by it; `*magic` is where "fLaC" is.
bool LooksLikeFlac(const unsigned char* head, size_t length, uint64_t* magic);

/// Walks the metadata blocks of the stream whose "fLaC" is at `magic`.
/// Fails only when a read failed, with the read's failure; a stream that is
/// malformed (STREAMINFO not first or not 34 bytes, a block past the end of
/// the file, no last block) has `*fault` set.
Status ReadFlacLayout(uint64_t fileSize, uint64_t magic, const ReadAtFunction& readAt,
                      FlacLayout* layout, std::string* fault);

// ---- Frame headers ----

/// The longest frame header: sync and two code bytes, a 7-byte number, two
/// bytes of block size, two of rate, the CRC-8.
inline constexpr size_t kMaxFrameHeader = 16;

/// The rate codes of a frame header.
inline constexpr uint8_t kRateFromStreamInfo = 0x0;
inline constexpr uint8_t kRateKhz8 = 0xC;     // one byte, kHz
inline constexpr uint8_t kRateHz16 = 0xD;     // two bytes, Hz
inline constexpr uint8_t kRateTenHz16 = 0xE;  // two bytes, tens of Hz

struct FlacFrameHeader {
  bool variableBlocks = false;  // the number counts samples, not frames
  uint8_t blockSizeCode = 0;
  uint32_t blockSize = 0;
  uint8_t rateCode = 0;
  /// The rate the header states; 0 for code 0 (STREAMINFO's).
  uint32_t rate = 0;
  uint8_t channelCode = 0;
  uint32_t channels = 0;
  uint8_t sizeCode = 0;
  uint32_t bitsPerSample = 0;  // 0: STREAMINFO's
  uint64_t number = 0;         // frame number, or first sample's number
  /// The header's bytes, the CRC-8 the last of them.
  size_t length = 0;
  /// Where the explicit rate bytes are (0 when the code states the rate).
  size_t rateBytesAt = 0;
  size_t rateBytes = 0;
};

enum class FrameHeaderFault {
  kNone,
  kNoSync,    // not 0xFFF8 or 0xFFF9
  kCutOff,    // the bytes end inside the header
  kReserved,  // a reserved or invalid code, a malformed number
  kBadCrc8,   // the header fails its CRC-8
};

/// Decodes the frame header at `bytes` (of which `available` are there).
FrameHeaderFault DecodeFlacFrameHeader(const unsigned char* bytes, size_t available,
                                       FlacFrameHeader* header);

/// The 4-bit code that stands for `rate` itself (0x1 to 0xB), or 0 for a
/// rate with none.
uint8_t FlacRateCode(uint32_t rate);

/// The rate codes a header with `rateBytes` explicit rate bytes can state
/// `rate` with and keep its length, the header's own first: with no bytes
/// the rate's 4-bit code or code 0; with one, kHz; with two, Hz and tens of
/// Hz. `count` of them (0: the rate cannot be stated in that length).
struct RateForms {
  uint8_t codes[2] = {0, 0};
  size_t count = 0;
};
RateForms FlacRateForms(uint32_t rate, size_t rateBytes, uint8_t ownCode);

/// The header `old` (decoded as `decoded`) rewritten with `code` stating
/// `rate` (one of its FlacRateForms) and a new CRC-8, into `out` (the same
/// length).
void RestateFlacFrameRate(const unsigned char* old, const FlacFrameHeader& decoded, uint8_t code,
                          uint32_t rate, unsigned char* out);

/// Whether a stream of these frames is in FLAC's streamable subset, as far
/// as the frame headers show: every header states its rate and sample size
/// itself (no code 0), blocks of at most 16384 samples (4608 at rates up
/// to 48000 Hz), a rate of at most 655350 Hz. (The subset's limits on the
/// coding inside the frames are not read.)
bool SubsetFrame(const FlacFrameHeader& header, uint32_t rate);

// ---- The frame walk ----

/// The longest frame the walk takes (a frame of 65535 samples of 8
/// channels of 32 bits, unencoded, is under 2.2 MB).
inline constexpr uint32_t kMaxFrameLength = (1u << 27) - 1;

/// A frame as the walk found it: what a change of its rate needs, in 32
/// bytes (a walk keeps one for every frame of the file).
struct FlacFrame {
  uint64_t offset = 0;
  uint32_t length : 27 = 0;       // header to CRC-16, inclusive
  uint32_t headerLength : 5 = 0;  // at most kMaxFrameHeader
  uint16_t storedCrc = 0;         // the CRC-16 the frame ends with
  uint16_t dataCrc = 0;           // the CRC-16 of its bytes before that
  unsigned char header[kMaxFrameHeader] = {};

  bool CrcHolds() const { return storedCrc == dataCrc; }
};

struct FlacWalk {
  std::vector<FlacFrame> frames;
  /// Why the frames could not be walked ("" when they could): no frame
  /// where one must start, or a frame with no end found.
  std::string fault;
  /// The distinct rates the headers state (not code 0), in the order met.
  std::vector<uint32_t> statedRates;
  bool anyFromStreamInfo = false;  // a header that states code 0
};

/// The most distinct rates one stream's headers may state.
inline constexpr size_t kMaxStatedRates = 8;

/// How a walk may share its work among threads: `threads` at most (1: the
/// calling thread alone; more only where `readAt` may be called from several
/// threads at once, as a file's positioned reads may; 0: the processors,
/// shared among the walks under way in the process, at most
/// kMaxWalkThreads), each taking at least `runBytes` of the frames.
struct FlacWalkSplit {
  unsigned threads = 1;
  uint64_t runBytes = uint64_t{16} << 20;
};
inline constexpr unsigned kMaxWalkThreads = 8;

/// Walks the frames from `layout.firstFrame` to the end of the file, one
/// sequential read through a buffer of a fixed size (or, split among
/// threads, one such read of each run of the file's bytes). A frame that
/// fails its CRC-16 is kept, marked (CrcHolds() false), when the next
/// header follows it; one with no end in sight ends the walk with `fault`
/// set. However it is split, the walk finds what one walk from the first
/// frame finds. Fails only when a read failed, with the read's failure.
Status WalkFlacFrames(uint64_t fileSize, const FlacLayout& layout, const ReadAtFunction& readAt,
                      FlacWalk* walk, const FlacWalkSplit& split = {});

// ---- The plan ----

/// One write of a change: at most a frame's CRC-16 and the next frame's
/// header, which lie side by side. The bytes are FrameWrites'.
struct FrameWrite {
  uint64_t offset = 0;
  size_t length = 0;
  const unsigned char* bytes = nullptr;
};

/// The longest FrameWrite.
inline constexpr size_t kMaxFrameWrite = 2 + kMaxFrameHeader;

/// A plan's frame writes in file order, packed: each as its distance from
/// the end of the one before (7 bits a byte), its length and its bytes,
/// about a dozen bytes a frame (a plan keeps one write for every frame).
class FrameWrites {
 public:
  class Iterator {
   public:
    using value_type = FrameWrite;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const unsigned char* at, uint64_t end) : at_(at), end_(end) {}
    FrameWrite operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const unsigned char* at_ = nullptr;
    uint64_t end_ = 0;  // where the write before this one ends
  };

  /// Makes room for `writes` writes of frames whose headers take
  /// `headerBytes` in all.
  void Reserve(size_t writes, uint64_t headerBytes);
  /// Adds `n` bytes (at most kMaxFrameWrite) at `offset`, at or after
  /// where the last write ends.
  void Add(uint64_t offset, const unsigned char* bytes, size_t n);
  /// Adds `n` bytes to the last write, right after its own, when it ends at
  /// `offset`; false (nothing added) when there is none that does or the
  /// write would be longer than kMaxFrameWrite.
  bool AddToLast(uint64_t offset, const unsigned char* bytes, size_t n);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Iterator begin() const { return Iterator(bytes_.data(), 0); }
  Iterator end() const { return Iterator(bytes_.data() + bytes_.size(), 0); }
  bool operator==(const FrameWrites& other) const {
    return count_ == other.count_ && bytes_ == other.bytes_;
  }

 private:
  std::vector<unsigned char> bytes_;
  size_t count_ = 0;
  uint64_t end_ = 0;       // where the last write ends
  size_t lastLength_ = 0;  // where its length is in bytes_
};

struct FlacFramePlan {
  FrameWrites writes;  // in file order
  /// After the change some header defers to STREAMINFO or breaks the
  /// subset's block size limit at the new rate.
  bool subsetAfter = true;
  bool subsetBefore = true;
};

/// Plans the bytes of each frame that change for `newRate`. A frame whose
/// CRC-16 fails is one this program was changing when it was stopped when
/// its CRC-16 holds for its header restated at another rate the stream
/// states (STREAMINFO's `streamRate`, a rate other headers state, or
/// `newRate`): its samples are whole, and it is finished. Any other fails
/// the plan: "frame N at byte B fails its CRC". False, with the reason,
/// when a header cannot state the new rate in its own length.
bool PlanFlacFrames(const FlacWalk& walk, uint32_t streamRate, uint32_t newRate,
                    FlacFramePlan* plan, std::string* reason);

#endif  // VANDRUSK_WAVE_FLAC_STREAM_H_
