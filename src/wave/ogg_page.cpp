/*
 * Decodes an Ogg page header from raw bytes and computes a page's checksum from a table built at
 * compile time. Decoding only copies the stored CRC; a caller that wants it checked compares it
 * with OggPageCrc over the whole page.
 */
#include "wave/ogg_page.h"

#include <array>
#include <cstring>

#include "wave/little_endian.h"

namespace {

// The table of the CRC's remainders for each byte, made once at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    // Byte 1 reaches the top bit after seven shifts, and the eighth turns it into 0x04C11DB7, its
    // table entry.
    uint32_t r = byte << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[byte] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

PageDecode DecodeOggPageHeader(const unsigned char* bytes, size_t n, uint64_t offset,
                               OggPage* page) {
  if (n < 4 || std::memcmp(bytes, "OggS", 4) != 0)
    return n < 4 ? PageDecode::kShort : PageDecode::kNotPage;
  if (n < kOggPageHeader) return PageDecode::kShort;
  *page = OggPage{};
  page->offset = offset;
  page->version = bytes[4];
  page->headerType = bytes[5];
  page->granule = static_cast<int64_t>(little_endian::Get64(bytes + 6));
  page->serial = little_endian::Get32(bytes + 14);
  page->sequence = little_endian::Get32(bytes + 18);
  page->crc = little_endian::Get32(bytes + kOggCrcOffset);
  page->segments = bytes[26];
  page->headerSize = kOggPageHeader + page->segments;
  // The fixed fields are filled by now but the lacing values and bodySize are not, so size() means
  // nothing after this return.
  if (n < page->headerSize) return PageDecode::kShort;
  std::memcpy(page->lacing, bytes + kOggPageHeader, page->segments);
  // Lacing values 255, 255 and 10 make a body of 520 bytes.
  for (size_t i = 0; i < page->segments; ++i) page->bodySize += page->lacing[i];
  return PageDecode::kPage;
}

uint32_t OggPageCrc(const unsigned char* page, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool inField = i >= kOggCrcOffset && i < kOggCrcOffset + 4;
    const unsigned char byte = inField ? 0 : page[i];
    crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ byte];
  }
  return crc;
}
