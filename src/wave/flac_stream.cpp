#include "wave/flac_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "wave/big_endian.h"

namespace {

// ---- Frame header codes ----

constexpr uint32_t kCodedRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                      22050, 24000, 32000,  44100,  48000, 96000};
constexpr uint32_t kSampleSizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};

uint32_t BlockSizeOfCode(uint8_t code) {
  if (code == 1) return 192;
  if (code >= 2 && code <= 5) return 576u << (code - 2);
  if (code >= 8) return 256u << (code - 8);
  return 0;  // 0 is reserved; 6 and 7 say the size follows
}

// ---- The sequential read of the frames ----

// A window of the file, reloaded from a given offset. It keeps two bytes
// before the CRC's position so that a frame's CRC-16 can be read once the
// CRC has passed over it.
class Window {
 public:
  // Small enough for a window to each of several threads, large enough that
  // a read's own cost is a small part of it.
  static constexpr size_t kCapacity = 256 << 10;

  Window(uint64_t fileSize, const ReadAtFunction& readAt)
      : fileSize_(fileSize), readAt_(readAt), bytes_(kCapacity) {}

  uint64_t fileSize() const { return fileSize_; }
  uint64_t begin() const { return base_; }
  uint64_t end() const { return base_ + length_; }
  const unsigned char* At(uint64_t offset) const { return bytes_.data() + (offset - base_); }
  const Status& failure() const { return failure_; }

  // Loads the window from `offset`. False when a read failed (failure()
  // says how).
  bool Load(uint64_t offset) {
    base_ = offset;
    length_ = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCapacity, fileSize_ - offset));
    while (length_ < want) {
      size_t got = 0;
      Status read = readAt_(base_ + length_, bytes_.data() + length_, want - length_, &got);
      if (!read.ok()) {
        failure_ = std::move(read);
        return false;
      }
      if (got == 0) break;  // the file shrank: what is there is all there is
      length_ += got;
    }
    return true;
  }

 private:
  uint64_t fileSize_;
  const ReadAtFunction& readAt_;
  Status failure_;
  std::vector<unsigned char> bytes_;
  uint64_t base_ = 0;
  size_t length_ = 0;
};

// The CRC-16 of the bytes from a frame's start, carried along the window.
struct RunningCrc {
  Window& window;
  uint64_t at;  // the CRC covers the frame's bytes before this offset
  uint16_t crc = 0;
  bool failed = false;

  // Reloads the window so that it starts two bytes before `at`.
  bool Reload() {
    if (!window.Load(at >= 2 ? at - 2 : 0)) failed = true;
    return !failed && window.end() > at;
  }

  // Carries the CRC to `to`. False on a read failure or a file that ends
  // before it.
  bool AdvanceTo(uint64_t to) {
    while (at < to) {
      if (at >= window.end() && !Reload()) return false;
      const uint64_t stop = std::min(to, window.end());
      crc = FlacCrc16(window.At(at), static_cast<size_t>(stop - at), crc);
      at = stop;
    }
    return true;
  }

  // Makes `n` bytes from `offset` (>= at) present, as far as the file goes.
  bool Have(uint64_t offset, size_t n) {
    const uint64_t need = std::min<uint64_t>(offset + n, window.fileSize());
    if (need <= window.end()) return true;
    return Reload() || !failed;
  }
};

constexpr const char* kShrank = "the file shrank while its frames were read";

std::string FrameAt(size_t index, uint64_t offset) {
  return "frame " + std::to_string(index) + " at byte " + std::to_string(offset);
}

// The most bytes a frame of this header can take: every channel's samples
// unencoded, the side channel one bit wider, with room for the subframe
// headers and padding.
uint64_t LargestFrame(const FlacFrameHeader& header, const FlacStreamInfo& info) {
  uint64_t bits = header.bitsPerSample != 0 ? header.bitsPerSample : info.bitsPerSample;
  if (bits == 0) bits = 32;
  const uint64_t perChannel = (uint64_t{header.blockSize} * (bits + 1) + 7) / 8 + 8;
  return header.length + 2 + 64 + uint64_t{header.channels} * perChannel;
}

}  // namespace

FlacStreamInfo DecodeStreamInfo(const unsigned char* body) {
  FlacStreamInfo info;
  info.minBlockSize = big_endian::Get16(body);
  info.maxBlockSize = big_endian::Get16(body + 2);
  info.minFrameSize = uint32_t{body[4]} << 16 | uint32_t{body[5]} << 8 | body[6];
  info.maxFrameSize = uint32_t{body[7]} << 16 | uint32_t{body[8]} << 8 | body[9];
  info.sampleRate = uint32_t{body[10]} << 12 | uint32_t{body[11]} << 4 | body[12] >> 4;
  info.channels = ((body[12] >> 1) & 7) + 1;
  info.bitsPerSample = ((body[12] & 1) << 4 | body[13] >> 4) + 1;
  info.totalSamples = uint64_t{body[13] & 0x0Fu} << 32 | big_endian::Get32(body + 14);
  return info;
}

void EncodeStreamInfoRate(uint32_t rate, const unsigned char* old, unsigned char* out) {
  out[0] = static_cast<unsigned char>(rate >> 12);
  out[1] = static_cast<unsigned char>(rate >> 4);
  out[2] = static_cast<unsigned char>((rate & 0x0F) << 4 | (old[2] & 0x0F));
}

bool LooksLikeFlac(const unsigned char* head, size_t length, uint64_t* magic) {
  *magic = 0;
  // An ID3v2 tag some taggers put first: "ID3", version, flags, a size of
  // four 7-bit bytes, then the tag, and a 10-byte footer when flagged.
  if (length >= 10 && std::memcmp(head, "ID3", 3) == 0) {
    if (((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0) return false;
    const uint64_t size = uint64_t{head[6]} << 21 | uint64_t{head[7]} << 14 |
                          uint64_t{head[8]} << 7 | uint64_t{head[9]};
    *magic = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    return true;  // "fLaC" after it is checked by ReadFlacLayout
  }
  return length >= 4 && std::memcmp(head, "fLaC", 4) == 0;
}

namespace {

constexpr const char* kNoStream = "no FLAC stream after the ID3v2 tag";
constexpr const char* kMetadataShrank = "the file shrank while its metadata was read";

// What a metadata read that came short means: the read's failure, or a
// file that shrank since its size was taken (the walk checked the bytes lie
// within that size before it read them).
Status ShortMetadataRead(const ChunkReads& reads, std::string* fault) {
  if (reads.failed()) return reads.failure();
  *fault = kMetadataShrank;
  return Status::Ok();
}

// Checks that "fLaC" stands at `magic`.
Status CheckFlacMagic(ChunkReads& reads, uint64_t fileSize, uint64_t magic, std::string* fault) {
  unsigned char bytes[4];
  if (magic > fileSize || fileSize - magic < 4 || !reads.Read(magic, bytes, 4) ||
      std::memcmp(bytes, "fLaC", 4) != 0) {
    if (reads.failed()) return reads.failure();
    *fault = kNoStream;
  }
  return Status::Ok();
}

// What is wrong with a block of `type` and `size` as metadata block `index`
// at byte `at`; empty when nothing is. The first must be STREAMINFO, and
// only the first.
std::string BlockTypeFault(uint32_t index, uint64_t at, unsigned type, uint64_t size) {
  if (index == 0) {
    if (type != 0 || size != kStreamInfoSize)
      return "the first metadata block is no STREAMINFO of 34 bytes";
  } else if (type == 0) {
    return "a second STREAMINFO block at byte " + std::to_string(at);
  } else if (type == 127) {
    return "metadata block " + std::to_string(index) + " at byte " + std::to_string(at) +
           " has the invalid type 127";
  }
  return "";
}

// Reads the metadata block at `*at` into the layout and moves `*at` past
// it; `*last` says whether it is flagged the last.
Status ReadMetadataBlock(ChunkReads& reads, uint64_t fileSize, uint64_t* at, bool* last,
                         FlacLayout* layout, std::string* fault) {
  if (fileSize - *at < 4) {
    *fault = "the metadata blocks end without a last block (the file ends at byte " +
             std::to_string(fileSize) + ")";
    return Status::Ok();
  }
  unsigned char bytes[4];
  if (!reads.Read(*at, bytes, 4)) return ShortMetadataRead(reads, fault);
  *last = (bytes[0] & 0x80) != 0;
  const unsigned type = bytes[0] & 0x7F;
  const uint64_t size = uint64_t{bytes[1]} << 16 | uint64_t{bytes[2]} << 8 | bytes[3];
  const uint64_t body = *at + 4;
  if (size > fileSize - body) {
    *fault = "metadata block " + std::to_string(layout->blocks) + " at byte " +
             std::to_string(*at) + " runs past the end of the file";
    return Status::Ok();
  }
  *fault = BlockTypeFault(layout->blocks, *at, type, size);
  if (!fault->empty()) return Status::Ok();
  if (layout->blocks == 0) {
    unsigned char info[kStreamInfoSize];
    if (!reads.Read(body, info, sizeof info)) return ShortMetadataRead(reads, fault);
    layout->streamInfoOffset = body;
    layout->streamInfo = DecodeStreamInfo(info);
  }
  layout->hasSeekTable |= type == 3;
  layout->hasPicture |= type == 6;
  *at = body + size;
  return Status::Ok();
}

}  // namespace

Status ReadFlacLayout(uint64_t fileSize, uint64_t magic, const ReadAtFunction& readAt,
                      FlacLayout* layout, std::string* fault) {
  *layout = FlacLayout{};
  fault->clear();
  layout->magicOffset = magic;
  // Through one window: the blocks' headers and STREAMINFO lie in the
  // first few KiB, a picture or padding is stepped over.
  ChunkReads reads(fileSize, readAt);
  Status status = CheckFlacMagic(reads, fileSize, magic, fault);
  if (!status.ok() || !fault->empty()) return status;
  uint64_t at = magic + 4;
  for (bool last = false; !last; ++layout->blocks) {
    status = ReadMetadataBlock(reads, fileSize, &at, &last, layout, fault);
    if (!status.ok() || !fault->empty()) return status;
  }
  layout->firstFrame = at;
  return Status::Ok();
}

namespace {

// The codes of header bytes 1 to 3: blocking, block size, rate, channels and
// sample size. False when one is reserved.
bool DecodeFrameCodes(const unsigned char* bytes, FlacFrameHeader* header) {
  header->variableBlocks = (bytes[1] & 1) != 0;
  header->blockSizeCode = bytes[2] >> 4;
  header->rateCode = bytes[2] & 0x0F;
  header->channelCode = bytes[3] >> 4;
  header->sizeCode = (bytes[3] >> 1) & 7;
  if (header->blockSizeCode == 0 || header->rateCode == 0xF || header->channelCode > 10 ||
      header->sizeCode == 3 || (bytes[3] & 1) != 0)
    return false;
  header->channels = header->channelCode < 8 ? header->channelCode + 1u : 2u;
  header->bitsPerSample = kSampleSizes[header->sizeCode];
  return true;
}

// The first byte of a number coded as UTF-8 is (to 36 bits): how many
// bytes follow it and the bits it holds. False for a byte no code starts with.
bool DecodeNumberLead(unsigned first, size_t* more, uint64_t* number) {
  if (first < 0x80) {
    *more = 0, *number = first;
  } else if ((first & 0xE0) == 0xC0) {
    *more = 1, *number = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    *more = 2, *number = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    *more = 3, *number = first & 0x07;
  } else if ((first & 0xFC) == 0xF8) {
    *more = 4, *number = first & 0x03;
  } else if ((first & 0xFE) == 0xFC) {
    *more = 5, *number = first & 0x01;
  } else if (first == 0xFE) {
    *more = 6, *number = 0;
  } else {
    return false;
  }
  return true;
}

// The frame or sample number from byte `*at`; `*at` moves past it.
FrameHeaderFault DecodeFrameNumber(const unsigned char* bytes, size_t available, size_t* at,
                                   FlacFrameHeader* header) {
  size_t more = 0;
  uint64_t number = 0;
  if (!DecodeNumberLead(bytes[(*at)++], &more, &number)) return FrameHeaderFault::kReserved;
  // A frame number has at most 31 bits: six bytes.
  if (!header->variableBlocks && more > 5) return FrameHeaderFault::kReserved;
  if (available < *at + more) return FrameHeaderFault::kCutOff;
  for (size_t i = 0; i < more; ++i) {
    const unsigned next = bytes[(*at)++];
    if ((next & 0xC0) != 0x80) return FrameHeaderFault::kReserved;
    number = number << 6 | (next & 0x3F);
  }
  header->number = number;
  return FrameHeaderFault::kNone;
}

// The block size and the rate, from their codes and the bytes from `at`
// that codes 6 and 7, 12 to 14 say follow; then the header's length.
FrameHeaderFault DecodeSizeAndRate(const unsigned char* bytes, size_t available, size_t at,
                                   FlacFrameHeader* header) {
  const size_t sizeBytes = header->blockSizeCode == 6 ? 1 : header->blockSizeCode == 7 ? 2 : 0;
  const uint8_t rc = header->rateCode;
  header->rateBytes = rc == kRateKhz8 ? 1 : (rc == kRateHz16 || rc == kRateTenHz16) ? 2 : 0;
  header->length = at + sizeBytes + header->rateBytes + 1;
  if (available < header->length) return FrameHeaderFault::kCutOff;
  if (sizeBytes == 1) header->blockSize = bytes[at] + 1u;
  if (sizeBytes == 2) header->blockSize = big_endian::Get16(bytes + at) + 1u;
  if (sizeBytes == 0) header->blockSize = BlockSizeOfCode(header->blockSizeCode);
  at += sizeBytes;
  header->rateBytesAt = header->rateBytes != 0 ? at : 0;
  if (rc == kRateKhz8) header->rate = bytes[at] * 1000u;
  if (rc == kRateHz16) header->rate = big_endian::Get16(bytes + at);
  if (rc == kRateTenHz16) header->rate = big_endian::Get16(bytes + at) * 10u;
  if (rc >= 1 && rc <= 11) header->rate = kCodedRates[rc];
  if (header->rateBytes != 0 && header->rate == 0) return FrameHeaderFault::kReserved;
  return FrameHeaderFault::kNone;
}

}  // namespace

FrameHeaderFault DecodeFlacFrameHeader(const unsigned char* bytes, size_t available,
                                       FlacFrameHeader* header) {
  *header = FlacFrameHeader{};
  if (available < 2)
    return available == 1 && bytes[0] != 0xFF ? FrameHeaderFault::kNoSync
                                              : FrameHeaderFault::kCutOff;
  if (bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xF8) return FrameHeaderFault::kNoSync;
  if (available < 5) return FrameHeaderFault::kCutOff;
  if (!DecodeFrameCodes(bytes, header)) return FrameHeaderFault::kReserved;
  size_t at = 4;
  FrameHeaderFault fault = DecodeFrameNumber(bytes, available, &at, header);
  if (fault == FrameHeaderFault::kNone) fault = DecodeSizeAndRate(bytes, available, at, header);
  if (fault != FrameHeaderFault::kNone) return fault;
  if (FlacCrc8(bytes, header->length - 1) != bytes[header->length - 1])
    return FrameHeaderFault::kBadCrc8;
  return FrameHeaderFault::kNone;
}

uint8_t FlacRateCode(uint32_t rate) {
  for (uint8_t code = 1; code < 12; ++code)
    if (kCodedRates[code] == rate) return code;
  return 0;
}

RateForms FlacRateForms(uint32_t rate, size_t rateBytes, uint8_t ownCode) {
  RateForms forms;
  const auto add = [&](uint8_t code) { forms.codes[forms.count++] = code; };
  if (rate == 0) return forms;
  if (rateBytes == 0) {
    // The rate's own code keeps (or puts) the stream in the subset; code 0
    // says "STREAMINFO's", which the change makes the new rate too.
    if (const uint8_t code = FlacRateCode(rate)) add(code);
    add(kRateFromStreamInfo);
  } else if (rateBytes == 1) {
    if (rate % 1000 == 0 && rate / 1000 <= 255) add(kRateKhz8);
  } else {
    const bool hz = rate <= 0xFFFF;
    const bool tens = rate % 10 == 0 && rate / 10 <= 0xFFFF;
    if (ownCode == kRateTenHz16 && tens) add(kRateTenHz16);
    if (hz) add(kRateHz16);
    if (ownCode != kRateTenHz16 && tens) add(kRateTenHz16);
  }
  return forms;
}

void RestateFlacFrameRate(const unsigned char* old, const FlacFrameHeader& decoded, uint8_t code,
                          uint32_t rate, unsigned char* out) {
  std::memcpy(out, old, decoded.length);
  out[2] = static_cast<unsigned char>((old[2] & 0xF0) | code);
  unsigned char* at = out + decoded.rateBytesAt;
  if (code == kRateKhz8) at[0] = static_cast<unsigned char>(rate / 1000);
  if (code == kRateHz16) big_endian::Put16(at, static_cast<uint16_t>(rate));
  if (code == kRateTenHz16) big_endian::Put16(at, static_cast<uint16_t>(rate / 10));
  out[decoded.length - 1] = FlacCrc8(out, decoded.length - 1);
}

bool SubsetFrame(const FlacFrameHeader& header, uint32_t rate) {
  return header.rateCode != kRateFromStreamInfo && header.sizeCode != 0 &&
         header.blockSize <= 16384 && (rate > 48000 || header.blockSize <= 4608) && rate <= 655350;
}

namespace {

// Makes room at once for the frames STREAMINFO implies: a vector that grows
// by copying would hold twice the frames at its peak. (Room never touched
// costs no memory, so a hostile count costs nothing; it is bounded all the
// same.)
void ReserveImpliedFrames(const FlacStreamInfo& info, uint64_t frameBytes, FlacWalk* walk) {
  if (info.totalSamples != 0 && info.maxBlockSize != 0) {
    const uint64_t implied = info.totalSamples / info.maxBlockSize + 1;
    walk->frames.reserve(static_cast<size_t>(std::min(implied, frameBytes / 512 + 16)));
  }
}

// Notes `rate` (0: STREAMINFO's) among the walk's rates. False, with the
// walk's fault, when it would be one more than the walk keeps.
bool NoteStatedRate(uint32_t rate, FlacWalk* walk) {
  if (rate == 0) {
    walk->anyFromStreamInfo = true;
    return true;
  }
  if (std::find(walk->statedRates.begin(), walk->statedRates.end(), rate) !=
      walk->statedRates.end())
    return true;
  if (walk->statedRates.size() == kMaxStatedRates) {
    walk->fault = "the frame headers state more than " + std::to_string(kMaxStatedRates) + " rates";
    return false;
  }
  walk->statedRates.push_back(rate);
  return true;
}

// Where a frame ends: the next frame's header (0: none found), the CRC-16
// of the frame's bytes but its last two, and the CRC-16 it ends with.
struct FrameEnd {
  uint64_t end = 0;
  uint16_t before = 0;
  uint16_t stored = 0;
  FlacFrameHeader next;
};

// The frame being ended: its header, where it starts, how far it can reach
// (the file's end at most) and the number the next frame's header has when
// it follows on.
struct FrameBounds {
  const FlacFrameHeader& header;
  uint64_t start;
  uint64_t limit;
  uint64_t follows;
};

// Tries the sync code at `s` as the next frame's header: a whole header of
// the same blocking whose CRC-8 holds. It ends the frame (`found`) when the
// CRC-16 of the bytes before it holds; failing that, the first whose number
// follows on is kept in `failed`. False when the window cannot be read on.
bool TryFrameEnd(RunningCrc& running, const FrameBounds& frame, uint64_t s, FrameEnd* found,
                 FrameEnd* failed) {
  Window& window = running.window;
  if (!running.AdvanceTo(s - 2)) return false;
  const uint16_t crcBefore = running.crc;
  if (!running.AdvanceTo(s) || !running.Have(s, kMaxFrameHeader)) return false;
  const size_t available = static_cast<size_t>(
      window.end() > s ? std::min<uint64_t>(kMaxFrameHeader, window.end() - s) : 0);
  FlacFrameHeader next;
  if (DecodeFlacFrameHeader(window.At(s), available, &next) != FrameHeaderFault::kNone ||
      next.variableBlocks != frame.header.variableBlocks)
    return true;
  // The window holds the two bytes before the CRC's position.
  const uint16_t ending = big_endian::Get16(window.At(s - 2));
  if (running.crc == 0) {
    *found = FrameEnd{s, crcBefore, ending, next};
  } else if (failed->end == 0 && next.number == frame.follows) {
    *failed = FrameEnd{s, crcBefore, ending, next};
  }
  return true;
}

// Scans the frame's bytes for the header that ends it (see TryFrameEnd),
// reloading the window as the scan reaches its end.
void ScanForFrameEnd(RunningCrc& running, const FrameBounds& frame, FrameEnd* found,
                     FrameEnd* failed) {
  Window& window = running.window;
  for (uint64_t q = frame.start + frame.header.length + 2; found->end == 0 && q < frame.limit;) {
    if (q + 1 >= window.end() && window.end() < window.fileSize()) {
      if (q >= running.at + 2 && !running.AdvanceTo(q - 2)) break;
      if (!running.Reload() || q + 1 >= window.end()) break;
      continue;
    }
    const uint64_t scanEnd = std::min(window.end() - 1, frame.limit);
    if (q >= scanEnd) break;  // the last byte of the file: no room for a sync
    // A sync code at s < scanEnd: its second byte is in the window.
    const size_t span = static_cast<size_t>(scanEnd - q);
    const size_t at = FindFlacSync(window.At(q), span + 1);
    if (at >= span) {
      q = scanEnd;
      continue;
    }
    const uint64_t s = q + at;
    q = s + 1;
    if (!TryFrameEnd(running, frame, s, found, failed)) break;
  }
}

// Ends the last frame with the file, when its CRC-16 holds or its samples
// reach the total STREAMINFO gives. A file that ends before its size is one
// another program cut short.
Status EndWithFile(RunningCrc& running, const FrameBounds& frame, const FlacStreamInfo& info,
                   FrameEnd* end, std::string* fault) {
  const uint64_t fileSize = running.window.fileSize();
  bool whole = running.AdvanceTo(fileSize - 2);
  end->before = running.crc;
  whole = whole && running.AdvanceTo(fileSize);
  if (!whole) {
    if (running.failed) return running.window.failure();
    *fault = kShrank;
    return Status::Ok();
  }
  end->stored = big_endian::Get16(running.window.At(fileSize - 2));
  const FlacFrameHeader& header = frame.header;
  const uint64_t firstSample =
      header.variableBlocks ? header.number : header.number * info.maxBlockSize;
  const bool last = info.totalSamples == 0 || firstSample + header.blockSize >= info.totalSamples;
  if (running.crc == 0 || last) end->end = fileSize;
  return Status::Ok();
}

// Finds where frame `index` ends: at the first following header the CRC-16
// confirms, else at one whose number follows on (the frame failing its
// CRC-16), else with the file. A frame that ends nowhere is a fault.
// `running` starts at the frame's first byte.
Status FindFrameEnd(RunningCrc& running, const FlacFrameHeader& header, const FlacStreamInfo& info,
                    size_t index, FrameEnd* end, std::string* fault) {
  Window& window = running.window;
  const uint64_t fileSize = window.fileSize();
  const uint64_t start = running.at;
  const uint64_t follows =
      header.variableBlocks ? header.number + header.blockSize : header.number + 1;
  const uint64_t limit = std::min(fileSize, start + LargestFrame(header, info));
  const FrameBounds frame{header, start, limit, follows};
  FrameEnd failed;
  ScanForFrameEnd(running, frame, end, &failed);
  if (running.failed) return window.failure();
  if (end->end == 0 && failed.end != 0) {
    *end = failed;
    // The scan went on past it: back to the next frame's header.
    if (!window.Load(end->end - 2)) return window.failure();
    if (window.end() < end->end + end->next.length) {
      *fault = kShrank;
      return Status::Ok();
    }
  }
  if (end->end == 0 && limit == fileSize && fileSize >= start + header.length + 2) {
    const Status status = EndWithFile(running, frame, info, end, fault);
    if (!status.ok() || !fault->empty()) return status;
  }
  if (end->end == 0) {
    *fault = FrameAt(index, start) + (limit == fileSize
                                          ? " is cut off by the end of the file"
                                          : " has no end: no frame header follows it within its "
                                            "largest possible size");
  }
  return Status::Ok();
}

// Where a run of frames ended: at the frame after its last (its offset and
// header), or with the file.
struct RunEnd {
  uint64_t next = 0;
  FlacFrameHeader header;
  bool endOfFile = false;
};

// Walks the frames from the one at `start` (its header decoded as
// `header`, frame `index` in messages) while they start before `stop`,
// adding them and their rates to `walk`.
Status WalkRun(Window& window, uint64_t start, FlacFrameHeader header, size_t index, uint64_t stop,
               const FlacStreamInfo& info, FlacWalk* walk, RunEnd* runEnd) {
  const uint64_t fileSize = window.fileSize();
  if (start < window.begin() || std::min(start + kMaxFrameHeader, fileSize) > window.end()) {
    if (!window.Load(start)) return window.failure();
  }
  for (;; ++index) {
    FlacFrame frame;
    frame.offset = start;
    frame.headerLength = header.length & 0x1F;
    // The header's bytes are in the window: it was decoded from there.
    std::memcpy(frame.header, window.At(start), header.length);
    if (!NoteStatedRate(header.rate, walk)) return Status::Ok();
    RunningCrc running{window, start};
    FrameEnd end;
    const Status status = FindFrameEnd(running, header, info, index, &end, &walk->fault);
    if (!status.ok() || !walk->fault.empty()) return status;
    frame.length = static_cast<uint32_t>(end.end - start) & kMaxFrameLength;
    frame.storedCrc = end.stored;
    frame.dataCrc = end.before;
    walk->frames.push_back(frame);
    if (end.end == fileSize) {
      *runEnd = RunEnd{fileSize, {}, true};
      return Status::Ok();
    }
    start = end.end;
    header = end.next;
    if (!running.Have(start, kMaxFrameHeader)) return window.failure();
    if (start >= stop) {
      *runEnd = RunEnd{start, header, false};
      return Status::Ok();
    }
  }
}

// A run of the frames walked by a thread of its own: from the first frame
// it finds in the bytes [from, stop) to the first that starts at or after
// `stop`.
struct Run {
  uint64_t from = 0;
  uint64_t stop = 0;
  Status status;
  bool found = false;
  uint64_t start = 0;
  FlacWalk part;
  RunEnd end;
};

// Where a run that begins at an offset of no known frame starts: at the
// first sync code in [from, stop) with a whole header of the stream's
// blocking whose CRC-8 holds and a frame after it whose CRC-16 holds.
// (One started at a stray sync code that passes both is found out when the
// runs are joined.) Sets run.found and run.start; `*header` is the first
// frame's.
Status FindRunStart(Window& window, const FlacStreamInfo& info, bool variableBlocks, Run& run,
                    FlacFrameHeader* header) {
  const uint64_t fileSize = window.fileSize();
  for (uint64_t q = run.from; q < run.stop;) {
    if (q < window.begin() || std::min(q + kMaxFrameHeader, fileSize) > window.end()) {
      if (!window.Load(q)) return window.failure();
      if (window.end() < q + 2) return Status::Ok();  // no room for a sync code
    }
    // A sync code before `stop`, its second byte in the window.
    const uint64_t scanEnd = std::min(window.end(), run.stop + 1);
    const size_t at = FindFlacSync(window.At(q), static_cast<size_t>(scanEnd - q));
    const uint64_t s = q + at;
    if (s == scanEnd) {
      if (scanEnd == run.stop + 1 || window.end() == fileSize) return Status::Ok();
      q = window.end() - 1;
      continue;
    }
    if (std::min(s + kMaxFrameHeader, fileSize) > window.end()) {
      q = s;  // the header reaches past the window: load it from there
      if (!window.Load(q)) return window.failure();
      continue;
    }
    FlacFrameHeader candidate;
    const size_t available =
        static_cast<size_t>(std::min<uint64_t>(kMaxFrameHeader, window.end() - s));
    if (DecodeFlacFrameHeader(window.At(s), available, &candidate) == FrameHeaderFault::kNone &&
        candidate.variableBlocks == variableBlocks) {
      RunningCrc running{window, s};
      FrameEnd end;
      std::string fault;
      const Status status = FindFrameEnd(running, candidate, info, 0, &end, &fault);
      if (!status.ok()) return status;
      if (fault.empty() && end.end != 0 && end.before == end.stored) {
        run.found = true;
        run.start = s;
        *header = candidate;
        return Status::Ok();
      }
    }
    q = s + 1;
  }
  return Status::Ok();
}

// A run's walk on a thread of its own, with a window of its own. Memory it
// cannot have leaves the run unwalked, to be walked again on the calling
// thread (where running out is what it is in a walk of one run), not an
// exception no thread catches.
void WalkOwnRun(uint64_t fileSize, const ReadAtFunction& readAt, const FlacStreamInfo& info,
                bool variableBlocks, size_t reserve, Run& run) {
  try {
    Window window(fileSize, readAt);
    FlacFrameHeader header;
    run.status = FindRunStart(window, info, variableBlocks, run, &header);
    if (!run.status.ok() || !run.found) return;
    run.part.frames.reserve(reserve);
    run.status = WalkRun(window, run.start, header, 0, run.stop, info, &run.part, &run.end);
  } catch (const std::bad_alloc&) {
    run.found = false;
    run.part = FlacWalk{};
  }
}

// Adds the frames and rates of `part`, walked from the frame the walk came
// to, to the walk. False with the walk's fault when the rates are too many.
bool JoinRun(FlacWalk& part, FlacWalk* walk) {
  walk->frames.insert(walk->frames.end(), part.frames.begin(), part.frames.end());
  part.frames = {};
  walk->anyFromStreamInfo |= part.anyFromStreamInfo;
  for (uint32_t rate : part.statedRates)
    if (!NoteStatedRate(rate, walk)) return false;
  return true;
}

// The walks under way in the process, which share its processors.
std::atomic<unsigned> walksUnderWay{0};

// The threads a walk of `frameBytes` takes: as the split says (0: the
// processors, shared among the walks under way), no more than it has runs.
unsigned ThreadsFor(const FlacWalkSplit& split, uint64_t frameBytes) {
  unsigned threads = split.threads;
  if (threads == 0) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    threads =
        std::max(1u, std::min(kMaxWalkThreads, processors / std::max(1u, walksUnderWay.load())));
  }
  const uint64_t runs = frameBytes / std::max<uint64_t>(1, split.runBytes);
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(threads, runs)));
}

// The walk in runs of about equal bytes, each but the first on a thread of
// its own, joined in order. A run is taken as it is when it starts at the
// frame the runs before it came to and found no fault; any other is walked
// again from there on this thread, as a walk of one run would: the frames,
// rates and faults are those of a walk from the first frame to the last.
Status WalkInRuns(Window& window, const FlacLayout& layout, const ReadAtFunction& readAt,
                  const FlacFrameHeader& first, unsigned threads, FlacWalk* walk) {
  const uint64_t fileSize = window.fileSize();
  const uint64_t begin = layout.firstFrame;
  std::vector<Run> runs(threads);
  for (unsigned k = 0; k < threads; ++k) {
    runs[k].from = begin + (fileSize - begin) / threads * k;
    runs[k].stop = k + 1 < threads ? begin + (fileSize - begin) / threads * (k + 1) : fileSize;
  }
  const size_t reserve = walk->frames.capacity() / threads + 16;
  std::vector<std::thread> workers;
  for (unsigned k = 1; k < threads; ++k) {
    try {
      workers.emplace_back(WalkOwnRun, fileSize, std::cref(readAt), std::cref(layout.streamInfo),
                           first.variableBlocks, reserve, std::ref(runs[k]));
    } catch (const std::system_error&) {
      break;  // no more threads: the runs left are walked here
    }
  }
  RunEnd end;
  Status status = WalkRun(window, begin, first, 0, runs[0].stop, layout.streamInfo, walk, &end);
  for (std::thread& worker : workers) worker.join();
  for (unsigned k = 1; k < threads && status.ok() && walk->fault.empty() && !end.endOfFile; ++k) {
    Run& run = runs[k];
    if (end.next >= run.stop) continue;  // a frame of the runs before reached past this one
    if (run.status.ok() && run.found && run.start == end.next && run.part.fault.empty()) {
      if (!JoinRun(run.part, walk)) break;
      end = run.end;
    } else {
      status = WalkRun(window, end.next, end.header, walk->frames.size(), run.stop,
                       layout.streamInfo, walk, &end);
    }
  }
  return status;
}

}  // namespace

Status WalkFlacFrames(uint64_t fileSize, const FlacLayout& layout, const ReadAtFunction& readAt,
                      FlacWalk* walk, const FlacWalkSplit& split) {
  *walk = FlacWalk{};
  Window window(fileSize, readAt);
  const uint64_t start = layout.firstFrame;
  if (start >= fileSize) return Status::Ok();  // no frames: a stream of no samples
  if (!window.Load(start)) return window.failure();
  ReserveImpliedFrames(layout.streamInfo, fileSize - start, walk);
  FlacFrameHeader header;
  const size_t firstAvailable =
      static_cast<size_t>(std::min<uint64_t>(kMaxFrameHeader, window.end() - start));
  if (DecodeFlacFrameHeader(window.At(start), firstAvailable, &header) != FrameHeaderFault::kNone) {
    walk->fault = "no frame header at byte " + std::to_string(start) + ", where the metadata ends";
    return Status::Ok();
  }
  ++walksUnderWay;
  const unsigned threads = ThreadsFor(split, fileSize - start);
  Status status;
  if (threads > 1) {
    status = WalkInRuns(window, layout, readAt, header, threads, walk);
  } else {
    RunEnd end;
    status = WalkRun(window, start, header, 0, fileSize, layout.streamInfo, walk, &end);
  }
  --walksUnderWay;
  return status;
}

namespace {

// The CRC-16 of a frame's bytes before its own with `header` in place of
// the frame's: the CRC is linear, so the difference of the headers, carried
// over the rest of the frame's bytes as zeros, is all that changes it.
uint16_t CrcWithHeader(const FlacFrame& frame, const unsigned char* header) {
  unsigned char delta[kMaxFrameHeader];
  for (size_t i = 0; i < frame.headerLength; ++i)
    delta[i] = static_cast<unsigned char>(frame.header[i] ^ header[i]);
  const uint16_t crc = FlacCrc16(delta, frame.headerLength);
  return static_cast<uint16_t>(frame.dataCrc ^
                               FlacCrc16Zeros(crc, frame.length - frame.headerLength - 2u));
}

// Whether a frame that fails its CRC-16 passes it with its header stating
// one of `rates` instead, in a form its header has room for: a frame whose
// rate an earlier change restated without its CRC-16.
bool HoldsWithOtherRate(const FlacFrame& frame, const FlacFrameHeader& header,
                        const std::vector<uint32_t>& rates) {
  for (uint32_t rate : rates) {
    const RateForms forms = FlacRateForms(rate, header.rateBytes, header.rateCode);
    for (size_t f = 0; f < forms.count; ++f) {
      unsigned char other[kMaxFrameHeader];
      RestateFlacFrameRate(frame.header, header, forms.codes[f], rate, other);
      if (std::memcmp(other, frame.header, frame.headerLength) != 0 &&
          CrcWithHeader(frame, other) == frame.storedCrc)
        return true;
    }
  }
  return false;
}

// Adds the write of the header's bytes that change, from the first to the
// last; none when none do.
void AddHeaderWrite(const FlacFrame& frame, const unsigned char* restated, FrameWrites& writes) {
  size_t first = frame.headerLength;
  size_t last = 0;
  for (size_t i = 0; i < frame.headerLength; ++i) {
    if (restated[i] != frame.header[i]) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == frame.headerLength) return;
  // The previous frame's CRC-16 ends where this header begins: one write
  // takes both, the unchanged bytes between them as they are.
  if (writes.AddToLast(frame.offset, restated, last + 1)) return;
  writes.Add(frame.offset + first, restated + first, last + 1 - first);
}

// Adds the write of the frame's CRC-16 under the restated header, when it
// differs from the one stored.
void AddCrcWrite(const FlacFrame& frame, const unsigned char* restated, FrameWrites& writes) {
  const uint16_t crc = CrcWithHeader(frame, restated);
  if (crc == frame.storedCrc) return;
  unsigned char bytes[2];
  big_endian::Put16(bytes, crc);
  writes.Add(frame.offset + frame.length - 2, bytes, 2);
}

// Plans frame `index` stating `newRate`. False, with the reason, when its
// CRC-16 fails under every rate it may state or it has no room for the new.
bool PlanFrame(const FlacFrame& frame, size_t index, uint32_t streamRate, uint32_t newRate,
               const std::vector<uint32_t>& others, FlacFramePlan* plan, std::string* reason) {
  FlacFrameHeader header;
  DecodeFlacFrameHeader(frame.header, frame.headerLength, &header);
  plan->subsetBefore &= SubsetFrame(header, header.rate != 0 ? header.rate : streamRate);
  if (!frame.CrcHolds() && !HoldsWithOtherRate(frame, header, others)) {
    *reason = FrameAt(index, frame.offset) + " fails its CRC";
    return false;
  }
  const RateForms forms = FlacRateForms(newRate, header.rateBytes, header.rateCode);
  if (forms.count == 0) {
    *reason = FrameAt(index, frame.offset) + " states its rate in " +
              (header.rateBytes == 1 ? "kHz in one byte" : "Hz or tens of Hz in two bytes") +
              ", where " + std::to_string(newRate) + " Hz cannot be stated";
    return false;
  }
  unsigned char restated[kMaxFrameHeader];
  RestateFlacFrameRate(frame.header, header, forms.codes[0], newRate, restated);
  FlacFrameHeader after;
  DecodeFlacFrameHeader(restated, frame.headerLength, &after);
  plan->subsetAfter &= SubsetFrame(after, newRate);
  AddHeaderWrite(frame, restated, plan->writes);
  AddCrcWrite(frame, restated, plan->writes);
  return true;
}

}  // namespace

bool PlanFlacFrames(const FlacWalk& walk, uint32_t streamRate, uint32_t newRate,
                    FlacFramePlan* plan, std::string* reason) {
  *plan = FlacFramePlan{};
  uint64_t headerBytes = 0;
  for (const FlacFrame& frame : walk.frames) headerBytes += frame.headerLength;
  plan->writes.Reserve(walk.frames.size() + 1, headerBytes);
  std::vector<uint32_t> others{streamRate, newRate};
  others.insert(others.end(), walk.statedRates.begin(), walk.statedRates.end());
  for (size_t index = 0; index < walk.frames.size(); ++index) {
    if (!PlanFrame(walk.frames[index], index, streamRate, newRate, others, plan, reason))
      return false;
  }
  return true;
}

// ---- Frame writes, packed ----

namespace {

constexpr size_t kMaxDistanceBytes = 10;  // 7 bits a byte: 64 bits

}  // namespace

FrameWrite FrameWrites::Iterator::operator*() const {
  uint64_t distance = 0;
  const unsigned char* at = at_;
  for (int shift = 0;; shift += 7) {
    distance |= uint64_t{*at & 0x7Fu} << shift;
    if ((*at++ & 0x80) == 0) break;
  }
  return FrameWrite{end_ + distance, *at, at + 1};
}

FrameWrites::Iterator& FrameWrites::Iterator::operator++() {
  const FrameWrite write = **this;
  end_ = write.offset + write.length;
  at_ = write.bytes + write.length;
  return *this;
}

void FrameWrites::Reserve(size_t writes, uint64_t headerBytes) {
  // Each write: its distance, its length, the CRC-16 before a header.
  bytes_.reserve(static_cast<size_t>(headerBytes + writes * (kMaxDistanceBytes + 1 + 2)));
}

void FrameWrites::Add(uint64_t offset, const unsigned char* bytes, size_t n) {
  for (uint64_t distance = offset - end_;; distance >>= 7) {
    const auto low = static_cast<unsigned char>(distance & 0x7F);
    if (distance < 0x80) {
      bytes_.push_back(low);
      break;
    }
    bytes_.push_back(low | 0x80);
  }
  lastLength_ = bytes_.size();
  bytes_.push_back(static_cast<unsigned char>(n));
  bytes_.insert(bytes_.end(), bytes, bytes + n);
  end_ = offset + n;
  ++count_;
}

bool FrameWrites::AddToLast(uint64_t offset, const unsigned char* bytes, size_t n) {
  if (count_ == 0 || end_ != offset || bytes_[lastLength_] + n > kMaxFrameWrite) return false;
  bytes_[lastLength_] = static_cast<unsigned char>(bytes_[lastLength_] + n);
  bytes_.insert(bytes_.end(), bytes, bytes + n);
  end_ += n;
  return true;
}
