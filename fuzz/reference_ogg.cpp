/*
 * Judges a whole Ogg file in memory in two passes. The first cuts the bytes into Page records and
 * stops at a page that is cut short; the second groups those pages into links and checks each
 * link's streams, collecting every statement of a Vorbis rate and adding up the frames. Checksums
 * are computed only for pages that hold such a statement. `taken` is set at the very end, so each
 * early return means the file is refused, while the counts and fields gathered until then stay in
 * the result.
 */
#include "reference_ogg.h"

#include <cstring>
#include <set>

namespace {

uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Offsets count from the start of the file. A Page is listed only once all its bytes are known to
// be present, so later reads inside it need no bounds check against the file.
struct Page {
  uint64_t offset, size, body;  // body: where the body starts, in the file
  uint8_t type;
  int64_t granule;
  uint32_t serial;
  std::vector<uint8_t> lacing;
};

// A packet of a page: its start in the file, its length, whether it ends here.
struct Packet {
  uint64_t start, length;
  bool ends;
};

// Lacing values add up to a packet until one is below 255. Values 255, 10, 30 give packets of 265
// and 30 bytes; 255, 0 gives one packet of 255 that ends; a last value of 255 leaves `ends` false,
// as the packet runs on into a later page.
std::vector<Packet> PacketsOf(const Page& page) {
  std::vector<Packet> packets;
  uint64_t at = page.body;
  for (size_t i = 0; i < page.lacing.size(); ++i) {
    if (i == 0 || page.lacing[i - 1] < 255) packets.push_back({at, 0, false});
    packets.back().length += page.lacing[i];
    packets.back().ends = page.lacing[i] < 255;
    at += page.lacing[i];
  }
  return packets;
}

// The length test comes first, so the comparison never reads beyond the packet. `n` is passed
// because some magics contain zero bytes, which would end a C string early.
bool Starts(const std::vector<uint8_t>& file, uint64_t at, uint64_t length, const char* magic,
            size_t n) {
  return length >= n && std::memcmp(file.data() + at, magic, n) == 0;
}

enum Kind { kVorbis, kSkeleton, kOpus, kVideo, kOther };

// A page that starts in the middle of a packet or has no lacing values cannot show a magic and
// counts as kOther. This also ensures that PacketsOf returns at least one packet before [0] is
// taken.
Kind KindOf(const std::vector<uint8_t>& file, const Page& page) {
  if ((page.type & 1) != 0 || page.lacing.empty()) return kOther;
  const Packet first = PacketsOf(page)[0];
  const auto is = [&](const char* magic, size_t n) {
    return Starts(file, first.start, first.length, magic, n);
  };
  if (is("\x01vorbis", 7)) return kVorbis;
  if (is("fishead\0", 8)) return kSkeleton;
  // The daala literal is split because a hex escape swallows every hex digit after it, and both d
  // and a are hex digits.
  if (is("\x80theora", 7) ||
      is("\x80"
         "daala",
         6) ||
      is("OVP80", 5) || is("BBCD\0", 5))
    return kVideo;
  return kOther;
}

bool CrcHolds(const std::vector<uint8_t>& file, const Page& page) {
  return ReferenceOggCrc(file.data() + page.offset, page.size) ==
         static_cast<uint32_t>(Le(file.data() + page.offset + 22, 4));
}

}  // namespace

// Bits go in from the highest down, with a zero start value and no final inversion. Bytes 22 to 25
// hold the checksum itself and count as zeros, so a page can be checked without altering it.
uint32_t ReferenceOggCrc(const uint8_t* page, uint64_t size) {
  uint32_t crc = 0;
  for (uint64_t i = 0; i < size; ++i) {
    const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 31) ^ ((byte >> bit) & 1)) != 0;
      crc <<= 1;
      if (top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

ReferenceOgg ReferenceReadOgg(const std::vector<uint8_t>& file) {
  ReferenceOgg result;
  // Every page, until the bytes end or hold part of one; bytes that are no
  // page or a version other than 0 fail the file.
  std::vector<Page> pages;
  uint64_t at = 0;
  const uint64_t size = file.size();
  while (at < size) {
    const uint64_t left = size - at;
    // With fewer than four bytes left the magic is not tested; such a tail ends the walk as a
    // partial page.
    if (left >= 4 && std::memcmp(file.data() + at, "OggS", 4) != 0) return result;
    if (left < 27) break;
    const uint8_t* p = file.data() + at;
    // Byte 26 is the number of lacing values, which follow the 27 fixed bytes.
    const uint64_t head = 27u + p[26];
    if (left < head) break;
    Page page{at,
              head,
              at + head,
              p[5],
              static_cast<int64_t>(Le(p + 6, 8)),
              static_cast<uint32_t>(Le(p + 14, 4)),
              std::vector<uint8_t>(p + 27, p + head)};
    for (uint8_t value : page.lacing) page.size += value;
    if (page.size > left) break;
    // The version is tested only after the page is known to be whole, so a cut-off page of another
    // version ends the walk without failing the file.
    if (p[4] != 0) return result;
    pages.push_back(page);
    at += page.size;
  }
  result.pages = pages.size();
  result.end = at;
  if (pages.empty()) return result;

  // A link: pages that begin streams, then the others, up to the next page
  // that begins one.
  size_t i = 0;
  while (i < pages.size()) {
    size_t firstOther = i;
    while (firstOther < pages.size() && (pages[firstOther].type & 2) != 0) ++firstOther;
    size_t next = firstOther;
    while (next < pages.size() && (pages[next].type & 2) == 0) ++next;
    if (firstOther == i) return result;  // the file's first page begins no stream
    ++result.links;

    std::vector<std::pair<uint32_t, Kind>> streams;
    std::set<uint32_t> serials;
    for (size_t k = i; k < firstOther; ++k) {
      const Page& page = pages[k];
      // A serial may begin only one stream within a link; later links may use it again.
      if (!serials.insert(page.serial).second) return result;
      const Kind kind = KindOf(file, page);
      streams.push_back({page.serial, kind});
      if (kind != kVorbis) continue;
      const uint8_t* id = file.data() + page.body;
      // The page must hold exactly one packet of 30 bytes, which also keeps the reads up to id[29]
      // inside the page.
      if (page.lacing.size() != 1 || page.lacing[0] != 30) return result;
      // One byte holds both block size exponents: 0xB8 gives small 8 and large 11, which pass the
      // tests below.
      const unsigned small = id[28] % 16, large = id[28] / 16;
      if (Le(id + 7, 4) != 0 || id[11] == 0 || Le(id + 12, 4) == 0 || small < 6 || large < small ||
          large > 13 || (id[29] & 1) == 0 || !CrcHolds(file, page))
        return result;
      result.fields.push_back(
          {false, page.body + 12, page.offset, page.size, static_cast<int64_t>(Le(id + 12, 4)), 1});
    }
    bool vorbis = false;
    for (const auto& stream : streams) {
      if (stream.second == kVorbis) vorbis = true;
      if (stream.second != kVorbis && stream.second != kSkeleton) return result;
    }
    if (!vorbis) return result;
    // The Vorbis streams of one link play together: at one rate only.
    std::set<int64_t> rates;
    // Fields pile up over all links, so the page offset picks out this link's. The link's fisbones
    // are added only further down, so the numerators compared here are plain rates.
    for (const ReferenceOggField& field : result.fields)
      if (field.pageOffset >= pages[i].offset) rates.insert(field.numerator);
    if (rates.size() > 1) return result;
    const auto kindOf = [&](uint32_t serial, Kind* kind) {
      for (const auto& stream : streams)
        if (stream.first == serial) {
          *kind = stream.second;
          return true;
        }
      return false;
    };

    int64_t lastGranule = -1;
    uint32_t firstVorbis = 0;
    for (const auto& stream : streams)
      if (stream.second == kVorbis) {
        firstVorbis = stream.first;
        break;
      }
    // A page whose serial began no stream in this link fails the file. Only the first Vorbis
    // stream's granules count, and -1 is passed over because it marks a page on which no packet
    // ends.
    for (size_t k = firstOther; k < next; ++k) {
      const Page& page = pages[k];
      Kind kind;
      if (!kindOf(page.serial, &kind)) return result;
      if (page.serial == firstVorbis && page.granule != -1) lastGranule = page.granule;
      if (kind != kSkeleton) continue;
      const std::vector<Packet> packets = PacketsOf(page);
      bool checked = false;
      for (size_t n = 0; n < packets.size(); ++n) {
        const Packet& packet = packets[n];
        if (n == 0 && (page.type & 1) != 0) continue;  // the rest of an earlier page's packet
        if (Starts(file, packet.start, packet.length, "index\0", 6)) return result;
        if (!Starts(file, packet.start, packet.length, "fisbone\0", 8)) continue;
        // The 52 bytes cover the serial at 12 and both halves of the granule rate at 20 and 28,
        // all within this page.
        if (!packet.ends || packet.length < 52) return result;
        Kind described;
        if (!kindOf(static_cast<uint32_t>(Le(file.data() + packet.start + 12, 4)), &described) ||
            described != kVorbis)
          continue;
        // One check per page is enough, and it is made only once a fisbone describing a Vorbis
        // stream is found.
        if (!checked && !CrcHolds(file, page)) return result;
        checked = true;
        result.fields.push_back({true, packet.start + 20, page.offset, page.size,
                                 static_cast<int64_t>(Le(file.data() + packet.start + 20, 8)),
                                 static_cast<int64_t>(Le(file.data() + packet.start + 28, 8))});
      }
    }
    // Links play one after another, so their last positions add up: 1000 and 500 give 1500 frames.
    if (lastGranule > 0) result.frames += static_cast<uint64_t>(lastGranule);
    i = next;
  }
  result.taken = true;
  return result;
}
