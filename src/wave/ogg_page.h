#ifndef VANDRUSK_WAVE_OGG_PAGE_H_
#define VANDRUSK_WAVE_OGG_PAGE_H_

/// Ogg's page, the unit of its framing: a 27-byte header (the capture
/// pattern "OggS", a version of 0, the header type flags, the granule
/// position, the stream's serial number, the page's sequence number in its
/// stream, the page's CRC-32 and the count of lacing values), then the
/// lacing values (the segment table) and the body they size. Packets are
/// the runs of segments that end in one shorter than 255 bytes.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kOggPageHeader = 27;
/// The largest page: a header, 255 lacing values and 255 segments of 255.
inline constexpr size_t kOggMaxPage = kOggPageHeader + 255 + 255 * 255;
/// Where the page's CRC-32 is, little-endian, in its header.
inline constexpr size_t kOggCrcOffset = 22;

/// The header type flags.
inline constexpr uint8_t kOggContinued = 0x01;  // the first packet began on an earlier page
inline constexpr uint8_t kOggBos = 0x02;        // the first page of its logical stream
inline constexpr uint8_t kOggEos = 0x04;        // the last page of its logical stream

struct OggPage {
  uint64_t offset = 0;  // of the capture pattern, in the file
  uint8_t version = 0;
  uint8_t headerType = 0;
  /// The stream's position after the last packet that ends on this page
  /// (for Vorbis, in samples); -1 when no packet ends here.
  int64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  uint32_t crc = 0;
  uint8_t segments = 0;
  uint8_t lacing[255] = {};
  size_t headerSize = 0;  // 27 + segments
  size_t bodySize = 0;    // the sum of the lacing values

  size_t size() const { return headerSize + bodySize; }
  bool bos() const { return (headerType & kOggBos) != 0; }
  bool eos() const { return (headerType & kOggEos) != 0; }
  bool continued() const { return (headerType & kOggContinued) != 0; }
};

enum class PageDecode {
  kPage,     // a page header, whole
  kNotPage,  // no capture pattern where a page should start
  kShort,    // the bytes end inside the header or its segment table
};

/// Decodes the page header that starts `bytes` (`n` of them at hand). The
/// version is kept, not judged: the caller says what it takes.
PageDecode DecodeOggPageHeader(const unsigned char* bytes, size_t n, uint64_t offset,
                               OggPage* page);

/// Ogg's CRC-32 of a whole page (header and body, `n` bytes), its CRC field
/// counted as zeros: polynomial 0x04C11DB7 fed most significant bit first,
/// initial value 0, no final inversion.
uint32_t OggPageCrc(const unsigned char* page, size_t n);

/// One packet's bytes on a page: its place among the page's packets, where
/// its bytes start in the body, how many, and whether the packet ends on
/// this page (its last segment shorter than 255) rather than going on to
/// the next. (Packets may be empty: the start alone cannot tell them apart.)
struct OggPacketSpan {
  size_t index = 0;
  size_t start = 0;
  size_t length = 0;
  bool ends = false;
};

/// Calls `visit(span)` for each packet, or piece of one, the page's
/// segment table lays out, in order. A page that continues a packet from an
/// earlier page starts with that piece.
template <typename Visit>
void ForEachOggPacket(const OggPage& page, Visit visit) {
  OggPacketSpan span;
  bool open = false;
  size_t at = 0, count = 0;
  for (size_t i = 0; i < page.segments; ++i) {
    if (!open) {
      span = OggPacketSpan{count++, at, 0, false};
      open = true;
    }
    span.length += page.lacing[i];
    at += page.lacing[i];
    if (page.lacing[i] < 255) {
      span.ends = true;
      visit(span);
      open = false;
    }
  }
  if (open) visit(span);
}

#endif  // VANDRUSK_WAVE_OGG_PAGE_H_
