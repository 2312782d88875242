// The Ogg walk: pages, the Vorbis identification header, chained links,
// the Skeleton's fisbones, the refusals, and the plan of writes that
// re-declares the rate. The files are built page by page here, since the
// point of most cases is a writer that gets something wrong.

#include "wave/ogg_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wave/little_endian.h"
#include "wave/ogg_page.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(const char* text, size_t n) { return Bytes(text, text + n); }

// One page holding `packets` whole (the last one left open when `open`),
// with a right CRC unless `badCrc`.
struct PageShape {
  uint8_t type = 0;
  int64_t granule = 0;
  uint32_t serial = 1;
  uint32_t sequence = 0;
  std::vector<Bytes> packets;
  bool open = false;
  bool badCrc = false;
  uint8_t version = 0;
};

Bytes MakePage(const PageShape& shape) {
  Bytes lacing, body;
  for (size_t i = 0; i < shape.packets.size(); ++i) {
    const Bytes& packet = shape.packets[i];
    size_t left = packet.size();
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    const bool last = i + 1 == shape.packets.size();
    if (!(last && shape.open)) lacing.push_back(static_cast<unsigned char>(left));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  Bytes page(kOggPageHeader);
  std::memcpy(page.data(), "OggS", 4);
  page[4] = shape.version;
  page[5] = shape.type;
  little_endian::Put32(page.data() + 6, static_cast<uint32_t>(shape.granule));
  little_endian::Put32(page.data() + 10, static_cast<uint32_t>(shape.granule >> 32));
  little_endian::Put32(page.data() + 14, shape.serial);
  little_endian::Put32(page.data() + 18, shape.sequence);
  page[26] = static_cast<unsigned char>(lacing.size());
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), body.begin(), body.end());
  uint32_t crc = OggPageCrc(page.data(), page.size());
  if (shape.badCrc) crc ^= 1;
  little_endian::Put32(page.data() + kOggCrcOffset, crc);
  return page;
}

// A Vorbis identification header as libvorbis writes it.
Bytes VorbisId(uint32_t rate, uint8_t channels = 2) {
  Bytes id(30, 0);
  std::memcpy(id.data(), "\x01vorbis", 7);
  id[11] = channels;
  little_endian::Put32(id.data() + 12, rate);
  little_endian::Put32(id.data() + 20, 128000);  // nominal bitrate
  id[28] = 0xB8;                                 // block sizes 256 and 2048
  id[29] = 1;                                    // framing bit
  return id;
}

Bytes Fisbone(uint32_t serial, int64_t numerator, int64_t denominator) {
  Bytes bone(52, 0);
  std::memcpy(bone.data(), "fisbone\0", 8);
  little_endian::Put32(bone.data() + 8, 44);  // message headers after the fixed fields
  little_endian::Put32(bone.data() + 12, serial);
  little_endian::Put32(bone.data() + 16, 3);  // header packets
  little_endian::Put32(bone.data() + 20, static_cast<uint32_t>(numerator));
  little_endian::Put32(bone.data() + 24, static_cast<uint32_t>(numerator >> 32));
  little_endian::Put32(bone.data() + 28, static_cast<uint32_t>(denominator));
  little_endian::Put32(bone.data() + 32, static_cast<uint32_t>(denominator >> 32));
  return bone;
}

void Append(Bytes* file, const Bytes& page) { file->insert(file->end(), page.begin(), page.end()); }

// One Vorbis link: the identification page, a page of the other two
// headers, audio pages ending at `frames`.
Bytes VorbisLink(uint32_t serial, uint32_t rate, int64_t frames) {
  Bytes file;
  Append(&file, MakePage({kOggBos, 0, serial, 0, {VorbisId(rate)}}));
  Append(
      &file,
      MakePage({0, 0, serial, 1, {Text("\x03vorbis comments", 16), Text("\x05vorbis setup", 13)}}));
  Append(&file, MakePage({0, frames / 2, serial, 2, {Bytes(300, 0x55)}}));
  Append(&file, MakePage({kOggEos, frames, serial, 3, {Bytes(100, 0x66)}}));
  return file;
}

ReadAtFunction ReaderOf(const Bytes& file) {
  return [&file](uint64_t offset, void* into, size_t n, size_t* got) {
    *got =
        offset >= file.size() ? 0 : std::min<size_t>(n, static_cast<size_t>(file.size() - offset));
    if (*got > 0) std::memcpy(into, file.data() + offset, *got);
    return Status::Ok();
  };
}

OggLayout Walk(const Bytes& file) {
  OggLayout layout;
  EXPECT_TRUE(ReadOggLayout(file.size(), ReaderOf(file), &layout).ok());
  return layout;
}

Bytes Applied(Bytes file, const std::vector<PositionedWrite>& writes) {
  for (const PositionedWrite& write : writes)
    std::copy(write.bytes.begin(), write.bytes.end(),
              file.begin() + static_cast<long>(write.offset));
  return file;
}

TEST(OggPageTest, CrcIsTheUnreflectedCrc32WithNoInversions) {
  // CRC-32/POSIX (cksum) of "123456789" is 0x765E7680 after its final
  // inversion; Ogg's has none.
  const Bytes check = Text("123456789", 9);
  EXPECT_EQ(OggPageCrc(check.data(), check.size()), ~0x765E7680u);
  // The CRC field itself counts as zeros.
  Bytes page = MakePage({kOggBos, 0, 7, 0, {VorbisId(44100)}});
  const uint32_t crc = little_endian::Get32(page.data() + kOggCrcOffset);
  little_endian::Put32(page.data() + kOggCrcOffset, 0x12345678);
  EXPECT_EQ(OggPageCrc(page.data(), page.size()), crc);
}

TEST(OggPageTest, PacketsFollowTheSegmentTable) {
  // A packet of 600 bytes (255, 255, 90), one of exactly 255 (255, 0), and
  // one that goes on to the next page (255).
  Bytes page = MakePage({0, 0, 1, 0, {Bytes(600, 1), Bytes(255, 2), Bytes(255, 3)}, true});
  OggPage decoded;
  ASSERT_EQ(DecodeOggPageHeader(page.data(), page.size(), 0, &decoded), PageDecode::kPage);
  EXPECT_EQ(decoded.segments, 6);
  EXPECT_EQ(decoded.bodySize, 1110u);
  std::vector<std::string> spans;
  ForEachOggPacket(decoded, [&](const OggPacketSpan& span) {
    spans.push_back(std::to_string(span.index) + ": " + std::to_string(span.start) + "+" +
                    std::to_string(span.length) + (span.ends ? "" : " open"));
  });
  EXPECT_EQ(spans, (std::vector<std::string>{"0: 0+600", "1: 600+255", "2: 855+255 open"}));
  EXPECT_EQ(DecodeOggPageHeader(page.data(), 30, 0, &decoded), PageDecode::kShort);
  page[0] = 'X';
  EXPECT_EQ(DecodeOggPageHeader(page.data(), page.size(), 0, &decoded), PageDecode::kNotPage);
}

TEST(OggStreamTest, OneLinkStatesItsRateInTheIdentificationHeader) {
  const Bytes file = VorbisLink(0x1234, 44100, 88200);
  const OggLayout layout = Walk(file);
  ASSERT_TRUE(layout.ok()) << layout.refusal;
  EXPECT_EQ(layout.links, 1u);
  EXPECT_EQ(layout.rate, 44100u);
  EXPECT_EQ(layout.channels, 2u);
  EXPECT_EQ(layout.frames, 88200u);
  EXPECT_EQ(layout.pagesWalked, 4u);
  ASSERT_EQ(layout.fields.size(), 1u);
  EXPECT_EQ(layout.fields[0].offset, 28u + 12u);  // a header of one segment, then the packet
  EXPECT_EQ(little_endian::Get32(file.data() + layout.fields[0].offset), 44100u);
}

TEST(OggStreamTest, EachChainedLinkStatesItsOwnRate) {
  Bytes file = VorbisLink(1, 44100, 1000);
  Append(&file, VorbisLink(2, 22050, 500));
  // The same serial again, as `cat a.ogg a.ogg` makes: still a link.
  Append(&file, VorbisLink(1, 48000, 250));
  const OggLayout layout = Walk(file);
  ASSERT_TRUE(layout.ok()) << layout.refusal;
  EXPECT_EQ(layout.links, 3u);
  EXPECT_EQ(layout.frames, 1750u);
  // Each link's frames play at its own rate.
  EXPECT_DOUBLE_EQ(layout.seconds, 1000.0 / 44100 + 500.0 / 22050 + 250.0 / 48000);
  std::vector<int64_t> rates;
  for (const OggRateField& field : layout.fields) rates.push_back(field.numerator);
  EXPECT_EQ(rates, (std::vector<int64_t>{44100, 22050, 48000}));
  EXPECT_EQ(layout.fields[2].link, 2u);
}

TEST(OggStreamTest, StreamsOfOneLinkAtOneRateAllChange) {
  // Two Vorbis streams that play together (ffmpeg -map 0:a -map 1:a) keep
  // together at the new rate.
  Bytes file;
  Append(&file, MakePage({kOggBos, 0, 1, 0, {VorbisId(48000)}}));
  Append(&file, MakePage({kOggBos, 0, 2, 0, {VorbisId(48000, 1)}}));
  Append(&file, MakePage({kOggEos, 900, 2, 1, {Bytes(40, 1)}}));
  Append(&file, MakePage({kOggEos, 960, 1, 1, {Bytes(40, 1)}}));
  const OggLayout layout = Walk(file);
  ASSERT_TRUE(layout.ok()) << layout.refusal;
  EXPECT_EQ(layout.fields.size(), 2u);
  EXPECT_EQ(layout.frames, 960u);  // the first stream's
  EXPECT_EQ(layout.channels, 2u);
}

TEST(OggStreamTest, AFileCutShortEndsTheWalkAtItsLastWholePage) {
  const Bytes whole = VorbisLink(1, 44100, 2000);
  struct Case {
    const char* name;
    size_t cut;  // bytes taken off the end
    uint64_t frames;
  };
  const Case cases[] = {
      {"in the last page's body", 50, 1000},
      {"in the last page's header", 100 + 1 + 27 - 10, 1000},
      {"nothing", 0, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file(whole.begin(), whole.end() - static_cast<long>(c.cut));
    const OggLayout layout = Walk(file);
    ASSERT_TRUE(layout.ok()) << layout.refusal;
    EXPECT_EQ(layout.frames, c.frames);
    EXPECT_EQ(layout.end, c.cut == 0 ? file.size() : whole.size() - 128);
  }
}

TEST(OggStreamTest, ASkeletonsFisboneStatesTheGranuleRate) {
  Bytes file;
  Bytes fishead(64, 0);
  std::memcpy(fishead.data(), "fishead\0", 8);
  Append(&file, MakePage({kOggBos, 0, 9, 0, {fishead}}));
  Append(&file, MakePage({kOggBos, 0, 5, 0, {VorbisId(48000)}}));
  // A fisbone of another serial (no stream of it here) is left alone.
  Append(&file, MakePage({0, 0, 9, 1, {Fisbone(77, 1, 1), Fisbone(5, 48000, 1)}}));
  Append(&file, MakePage({kOggEos, 0, 9, 2, {}}));
  Append(&file, MakePage({kOggEos, 960, 5, 1, {Bytes(40, 1)}}));
  const OggLayout layout = Walk(file);
  ASSERT_TRUE(layout.ok()) << layout.refusal;
  ASSERT_EQ(layout.fields.size(), 2u);
  EXPECT_EQ(layout.fields[1].kind, OggRateKind::kFisbone);
  EXPECT_EQ(layout.fields[1].numerator, 48000);
  EXPECT_EQ(layout.fields[1].denominator, 1);
  EXPECT_EQ(layout.frames, 960u);

  std::vector<PositionedWrite> writes;
  std::string reason;
  ASSERT_TRUE(PlanOggRate(layout, 44100, &writes, &reason)) << reason;
  ASSERT_EQ(writes.size(), 2u);
  // The identification header last, the fisbone's page before it.
  EXPECT_EQ(writes[1].offset, kOggCrcOffset + layout.ratePages[0].offset);
  const OggLayout after = Walk(Applied(file, writes));
  ASSERT_TRUE(after.ok()) << after.refusal;  // the CRC of each changed page holds
  EXPECT_EQ(after.fields[0].numerator, 44100);
  EXPECT_EQ(after.fields[1].numerator, 44100);
  EXPECT_EQ(after.fields[1].denominator, 1);
}

TEST(OggStreamTest, AFisboneAfterAPacketThatEndsOnAnEmptySegmentIsFound) {
  // A packet of exactly 255 bytes that goes on to the next page ends there
  // in a segment of 0 bytes: the fisbone after it starts at the same byte
  // of the body, but is a packet of its own.
  Bytes fishead(64, 0);
  std::memcpy(fishead.data(), "fishead\0", 8);
  const Bytes other(255, 'x');
  Bytes file;
  Append(&file, MakePage({kOggBos, 0, 9, 0, {fishead}}));
  Append(&file, MakePage({kOggBos, 0, 5, 0, {VorbisId(48000)}}));
  Append(&file, MakePage({0, 0, 9, 1, {other}, true}));
  Append(&file, MakePage({kOggContinued, 0, 9, 2, {Bytes(), Fisbone(5, 48000, 1)}}));
  Append(&file, MakePage({kOggEos, 960, 5, 1, {Bytes(40, 1)}}));
  const OggLayout layout = Walk(file);
  ASSERT_TRUE(layout.ok()) << layout.refusal;
  ASSERT_EQ(layout.fields.size(), 2u);
  EXPECT_EQ(layout.fields[1].kind, OggRateKind::kFisbone);
  EXPECT_EQ(layout.fields[1].numerator, 48000);
}

TEST(OggStreamTest, ThePlanWritesEachChangedPageOnceAndTheFirstHeaderLast) {
  Bytes file = VorbisLink(1, 44100, 1000);
  Append(&file, VorbisLink(2, 48000, 500));
  const OggLayout layout = Walk(file);
  std::vector<PositionedWrite> writes;
  std::string reason;
  ASSERT_TRUE(PlanOggRate(layout, 48000, &writes, &reason)) << reason;
  // The second link states 48000 already: only the first link's page.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, kOggCrcOffset);
  // From the CRC field to the rate's last byte that changes: 44100 is
  // 0xAC44, 48000 0xBB80; the two bytes above them are 0 in both.
  EXPECT_EQ(writes[0].bytes.size(), 28 + 12 + 2 - kOggCrcOffset);

  ASSERT_TRUE(PlanOggRate(layout, 32000, &writes, &reason)) << reason;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, file.size() / 2 + kOggCrcOffset);
  EXPECT_EQ(writes[1].offset, kOggCrcOffset);
  const OggLayout after = Walk(Applied(file, writes));
  ASSERT_TRUE(after.ok()) << after.refusal;
  EXPECT_EQ(after.fields[0].numerator, 32000);
  EXPECT_EQ(after.fields[1].numerator, 32000);

  EXPECT_FALSE(PlanOggRate(layout, 0, &writes, &reason));
  EXPECT_TRUE(writes.empty());
}

TEST(OggStreamTest, FilesThatAreNotOggVorbisAreRefusedWithTheReason) {
  const auto first = [](const char* magic, size_t n) {
    Bytes packet = Text(magic, n);
    packet.resize(std::max<size_t>(n, 19), 0);
    return packet;
  };
  const Bytes vorbis = MakePage({kOggBos, 0, 1, 0, {VorbisId(44100)}});
  const Bytes audio = MakePage({kOggEos, 100, 1, 1, {Bytes(10, 0)}});
  const auto with = [&](std::vector<Bytes> pages) {
    Bytes file;
    for (const Bytes& page : pages) Append(&file, page);
    return file;
  };
  const auto alone = [&](const char* magic, size_t n) {
    return with({MakePage({kOggBos, 0, 1, 0, {first(magic, n)}}), audio});
  };
  const auto beside = [&](const char* magic, size_t n) {
    return with({MakePage({kOggBos, 0, 2, 0, {first(magic, n)}}), vorbis, audio});
  };
  Bytes malformed = VorbisId(0);
  Bytes garbage = VorbisLink(1, 44100, 100);
  garbage.insert(garbage.begin() + 58, {'j', 'u', 'n', 'k'});
  Bytes fishead(64, 0);
  std::memcpy(fishead.data(), "fishead\0", 8);
  // A fisbone whose message headers go on to the next page: its page's
  // segment table ends in 255.
  Bytes longFisbone = Fisbone(1, 44100, 1);
  longFisbone.resize(255, 'x');
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"Opus", alone("OpusHead", 8), "Ogg Opus: Opus plays at 48000 Hz whatever its header says"},
      {"Speex", alone("Speex   ", 8),
       "Ogg Speex: Speex decodes at its coding mode's rate whatever its header says"},
      {"FLAC in Ogg",
       alone("\x7F"
             "FLAC",
             5),
       "FLAC in Ogg: its frames state the rate too, and only native FLAC files are changed"},
      {"Theora beside Vorbis", beside("\x80theora", 7),
       "the audio is one stream of a video (Theora)"},
      {"Opus beside Theora",
       with({MakePage({kOggBos, 0, 3, 0, {first("OpusHead", 8)}}),
             MakePage({kOggBos, 0, 4, 0, {first("\x80theora", 7)}})}),
       "the audio is one stream of a video (Theora)"},
      {"Kate beside Vorbis", beside("\x80kate\0\0\0", 8),
       "Ogg Kate beside the audio: only Vorbis is re-declared"},
      {"an unknown stream", beside("whatever", 8),
       "an Ogg stream of a kind this program does not know"},
      {"a Skeleton alone", alone("fishead\0", 8), "no Vorbis stream in the Ogg file"},
      {"a bad CRC", with({MakePage({kOggBos, 0, 1, 0, {VorbisId(44100)}, false, true}), audio}),
       "the page at byte 0 fails its CRC"},
      {"Ogg version 1",
       with({vorbis, MakePage({kOggEos, 100, 1, 1, {Bytes(10, 0)}, false, false, 1})}),
       "the page at byte 58 is of Ogg version 1"},
      {"bytes between pages", garbage, "no Ogg page at byte 58"},
      {"no page at all", Text("OggS", 4), "no Ogg page"},
      {"the header shares its page",
       with({MakePage({kOggBos, 0, 1, 0, {VorbisId(44100), Bytes(5, 0)}}), audio}),
       "the Vorbis identification header at byte 0 is not alone on its page, 30 bytes"},
      {"a rate of 0", with({MakePage({kOggBos, 0, 1, 0, {malformed}}), audio}),
       "the Vorbis identification header at byte 0 is malformed"},
      {"a first page that begins no stream", with({audio}),
       "the first page at byte 0 begins no stream"},
      {"a page no first page began", with({vorbis, MakePage({kOggEos, 100, 8, 1, {Bytes(10, 0)}})}),
       "the page at byte 58 belongs to stream 8, which no page began"},
      {"a serial begun twice in a link", with({vorbis, vorbis, audio}),
       "two streams of serial number 1 begin in one link"},
      {"a Skeleton index",
       with({MakePage({kOggBos, 0, 9, 0, {fishead}}), vorbis,
             MakePage({0, 0, 9, 1, {Text("index\0\0\0\0\0", 10)}}), audio}),
       "the Skeleton's keyframe index at byte 150 would state wrong times"},
      {"a fisbone across pages",
       with({MakePage({kOggBos, 0, 9, 0, {fishead}}), vorbis,
             MakePage({0, 0, 9, 1, {longFisbone}, true}), audio}),
       "the Skeleton fisbone at byte 150 goes on to the next page"},
      {"a bad CRC on the fisbone's page",
       with({MakePage({kOggBos, 0, 9, 0, {fishead}}), vorbis,
             MakePage({0, 0, 9, 1, {Fisbone(1, 44100, 1)}, false, true}), audio}),
       "the page at byte 150 fails its CRC"},
      {"two Vorbis streams of one link at different rates",
       with({vorbis, MakePage({kOggBos, 0, 2, 0, {VorbisId(22050)}}), audio}),
       "the link at byte 0 plays Vorbis streams at 44100 and 22050 Hz together, which one new rate "
       "would pull apart"},
      {"a second link of Opus",
       with({vorbis, audio, MakePage({kOggBos, 0, 3, 0, {first("OpusHead", 8)}})}),
       "Ogg Opus: Opus plays at 48000 Hz whatever its header says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OggLayout layout = Walk(c.file);
    EXPECT_EQ(layout.refusal, c.reason);
    EXPECT_TRUE(layout.fields.empty());
    std::vector<PositionedWrite> writes;
    std::string reason;
    EXPECT_FALSE(PlanOggRate(layout, 48000, &writes, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(OggStreamTest, ALinkOfMoreStreamsThanAnyFileHasIsRefused) {
  // Each page of the link is looked up among its streams: a hostile file of
  // streams by the million would cost their square.
  Bytes file;
  for (uint32_t serial = 0; serial <= kMaxOggStreams; ++serial)
    Append(&file, MakePage({kOggBos, 0, serial, 0, {VorbisId(44100)}}));
  EXPECT_EQ(Walk(file).refusal, "more than 256 streams in one link");
  file.resize(file.size() - 58);
  EXPECT_EQ(Walk(file).refusal, "");
}

TEST(OggStreamTest, AFailedReadFailsTheWalk) {
  const Bytes file = VorbisLink(1, 44100, 100);
  for (uint64_t failAt : {uint64_t{0}, uint64_t{58}}) {
    SCOPED_TRACE(failAt);
    OggLayout layout;
    const ReadAtFunction failing = [&](uint64_t offset, void* into, size_t n, size_t* got) {
      if (offset == failAt) return OwnFailure("read", FailureKind::kIo, 5, "Input/output error");
      return ReaderOf(file)(offset, into, n, got);
    };
    const Status read = ReadOggLayout(file.size(), failing, &layout);
    EXPECT_EQ(read.kind, FailureKind::kIo);
    EXPECT_EQ(read.reason, "Input/output error");
  }
}

}  // namespace
