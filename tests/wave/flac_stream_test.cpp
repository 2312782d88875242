/*
 * Builds small FLAC streams in memory and runs header decoding, metadata reading, frame walking
 * and rate planning over them. Headers and filler bodies become frames with their CRCs, and frames
 * become a stream behind a STREAMINFO. A reader over the byte vector then feeds ReadFlacLayout,
 * whose layout WalkFlacFrames needs, and the walk feeds PlanFlacFrames. The planned writes are
 * applied to the same bytes, which are walked again to check the result. The bodies are no real
 * coded samples, so only headers, lengths and CRCs carry meaning. The last tests hold walks split
 * among threads against a walk on one.
 */
#include "wave/flac_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Codes a number the way FLAC extends UTF-8, up to seven bytes and 36 bits; n has to be below
// 2^36. For 200, one continuation byte is enough: it becomes 0x88, and the 3 left over goes into
// the lead byte, giving C3 88.
Bytes Utf8Number(uint64_t n) {
  if (n < 0x80) return {static_cast<unsigned char>(n)};
  // Counts the continuation bytes. With that many, the lead byte has 6 - more bits to spare and
  // the others six each, 5 * more + 6 together: 11 bits for one, 31 for five, 36 for six.
  size_t more = 1;
  while (more < 6 && n >= (uint64_t{1} << (5 * more + 6))) ++more;
  Bytes out(more + 1);
  // Filled from the back, six bits at a time; what is left in n afterwards are the high bits for
  // the lead byte.
  for (size_t i = more; i > 0; --i, n >>= 6) out[i] = static_cast<unsigned char>(0x80 | (n & 0x3F));
  // Sets more + 1 leading one bits, the length of the whole code: 0xC0 for two bytes, 0xFE for
  // seven.
  out[0] = static_cast<unsigned char>(((0xFF00 >> (more + 1)) & 0xFF) | n);
  return out;
}

// Tests fill this by position, so the order of the members matters. The codes and their extra
// bytes have to fit each other, as Header writes both without checking.
struct HeaderFields {
  // Counts frames, or samples when variable is set.
  uint64_t number = 0;
  uint8_t rateCode = 0x9;  // 44100
  // Needed only for the rate codes that state the rate in bytes of their own: one for 0xC, two for
  // 0xD and 0xE.
  Bytes rateBytes;
  bool variable = false;
  uint8_t blockCode = 0x8;  // 256 samples
  // One byte for block code 0x6 and two for 0x7, holding the block size less one.
  Bytes blockBytes;
};

// A frame header for two channels of 16 bits, its CRC-8 last.
Bytes Header(const HeaderFields& fields) {
  // The second byte tells fixed blocks (F8) from variable ones (F9). The fourth, 0x18, is channel
  // code 1, sample size code 4 and a reserved bit of 0. The defaults give FF F8 89 18.
  Bytes h{0xFF, static_cast<unsigned char>(fields.variable ? 0xF9 : 0xF8),
          static_cast<unsigned char>(fields.blockCode << 4 | fields.rateCode), 0x18};
  const Bytes number = Utf8Number(fields.number);
  h.insert(h.end(), number.begin(), number.end());
  // The format puts the block size bytes before the rate bytes, the reverse of the order in
  // HeaderFields.
  h.insert(h.end(), fields.blockBytes.begin(), fields.blockBytes.end());
  h.insert(h.end(), fields.rateBytes.begin(), fields.rateBytes.end());
  // Covers all bytes before it, so it has to be added last. A header with a one-byte number and no
  // extra bytes is then 4 + 1 + 1 = 6 bytes long.
  h.push_back(FlacCrc8(h.data(), h.size()));
  return h;
}

// A frame: its header, `body` as its coded samples, its CRC-16.
Bytes Frame(const Bytes& header, const Bytes& body) {
  Bytes f = header;
  f.insert(f.end(), body.begin(), body.end());
  // Runs over the header, its CRC-8 included, and the body; it is stored high byte first.
  const uint16_t crc = FlacCrc16(f.data(), f.size());
  f.push_back(static_cast<unsigned char>(crc >> 8));
  f.push_back(static_cast<unsigned char>(crc));
  return f;
}

// The remainder modulo 251 is at most 250, so a body holds no 0xFF and cannot contain a sync code
// by chance. Tests that want a stray one put it in themselves.
Bytes Body(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 37 + seed * 101) % 251);
  return b;
}

// "fLaC", a STREAMINFO of blocks of 256 samples, 2 channels of 16 bits,
// then the frames.
Bytes Stream(uint32_t rate, uint64_t totalSamples, const std::vector<Bytes>& frames) {
  // 0x80 marks STREAMINFO, type 0, as the last metadata block, and 34 is its length. The first
  // frame thus begins at 4 + 4 + 34 = 42, a number the tests use throughout.
  Bytes s{'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  // What is not set below stays zero, which for the frame sizes and the MD5 means unknown.
  Bytes info(34);
  info[0] = 1, info[1] = 0, info[2] = 1, info[3] = 0;  // 256, 256
  // The rate has 20 bits across three bytes: 44100 is 0x0AC44, so they are 0A, C4 and the upper
  // half of 0x42. The lower half holds channels less one and the top bit of the sample size less
  // one.
  info[10] = static_cast<unsigned char>(rate >> 12);
  info[11] = static_cast<unsigned char>(rate >> 4);
  info[12] = static_cast<unsigned char>((rate & 0xF) << 4 | 1 << 1 | 0);
  // The low four bits of 16 - 1, then the top four of the 36-bit sample count; the loop after it
  // writes the other 32, so 768 ends in 03 00.
  info[13] = static_cast<unsigned char>(15 << 4 | ((totalSamples >> 32) & 0xF));
  for (int i = 0; i < 4; ++i)
    info[14 + i] = static_cast<unsigned char>(totalSamples >> (24 - 8 * i));
  s.insert(s.end(), info.begin(), info.end());
  for (const Bytes& f : frames) s.insert(s.end(), f.begin(), f.end());
  return s;
}

// Holds a reference and no copy: the vector has to outlive the function, and later changes to it
// are seen. A read past the end is cut short and still succeeds, as ReadAt on a file does.
ReadAtFunction ReaderOf(const Bytes& bytes) {
  return [&bytes](uint64_t offset, void* into, size_t n, size_t* got) {
    // Clamped to the end, so the subtraction below cannot go under zero and an offset beyond the
    // bytes gives a count of 0.
    const size_t at = static_cast<size_t>(std::min<uint64_t>(offset, bytes.size()));
    *got = std::min(n, bytes.size() - at);
    std::memcpy(into, bytes.data() + at, *got);
    return Status::Ok();
  };
}

// Expects both calls to succeed as reads. A stream that is malformed is told apart from that,
// through fault in the layout and in the walk.
FlacWalk Walk(const Bytes& stream, std::string* layoutFault = nullptr) {
  FlacLayout layout;
  std::string fault;
  EXPECT_TRUE(ReadFlacLayout(stream.size(), 0, ReaderOf(stream), &layout, &fault).ok());
  if (layoutFault != nullptr) *layoutFault = fault;
  FlacWalk walk;
  EXPECT_TRUE(WalkFlacFrames(stream.size(), layout, ReaderOf(stream), &walk).ok());
  return walk;
}

// Stands in for writing to the file. A plan does not change the stream's length, so each write
// lands inside the vector it was planned for.
void Apply(const FlacFramePlan& plan, Bytes* stream) {
  for (const FrameWrite& write : plan.writes)
    std::memcpy(stream->data() + write.offset, write.bytes, write.length);
}

// Three frames of different lengths, numbered 0, 1, 2.
std::vector<Bytes> ThreeFrames(uint8_t rateCode = 0x9, Bytes rateBytes = {}) {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < 3; ++i) {
    HeaderFields fields;
    fields.number = i;
    fields.rateCode = rateCode;
    fields.rateBytes = rateBytes;
    // Bodies of 300, 350 and 400 bytes. With a six-byte header and two bytes of CRC-16 the frames
    // are 308, 358 and 408 bytes long, so a mixed-up length shows.
    frames.push_back(Frame(Header(fields), Body(300 + 50 * i, i)));
  }
  return frames;
}

TEST(FlacFrameHeaderTest, DecodesTheCodesAndExplicitBytes) {
  struct Case {
    const char* name;
    HeaderFields fields;
    uint32_t blockSize;
    uint32_t rate;
    size_t length;
  };
  // The explicit sizes are stored less one: 99 means 100 samples, and 0x11FF is 4607 and means
  // 4608. Of the rates, 0x2B11 is 11025 Hz, and 0x2580 is 9600 tens of Hz, so 96000. A rate of 0
  // says that STREAMINFO holds it.
  const Case cases[] = {
      {"coded 44100, 4096 samples", {0, 0x9, {}, false, 0xC, {}}, 4096, 44100, 6},
      {"192 samples", {0, 0x4, {}, false, 0x1, {}}, 192, 8000, 6},
      {"4608 samples", {0, 0xA, {}, false, 0x5, {}}, 4608, 48000, 6},
      {"8-bit block size", {0, 0x9, {}, false, 0x6, {99}}, 100, 44100, 7},
      {"16-bit block size", {0, 0x9, {}, false, 0x7, {0x11, 0xFF}}, 4608, 44100, 8},
      {"kHz", {0, 0xC, {12}, false, 0x8, {}}, 256, 12000, 7},
      {"Hz", {0, 0xD, {0x2B, 0x11}, false, 0x8, {}}, 256, 11025, 8},
      {"tens of Hz", {0, 0xE, {0x25, 0x80}, false, 0x8, {}}, 256, 96000, 8},
      {"from STREAMINFO", {0, 0x0, {}, false, 0x8, {}}, 256, 0, 6},
      {"two-byte number", {200, 0x9, {}, false, 0x8, {}}, 256, 44100, 7},
      {"six-byte frame number", {(uint64_t{1} << 31) - 1, 0x9, {}, false, 0x8, {}}, 256, 44100, 11},
      {"36-bit sample number", {uint64_t{1} << 35, 0x9, {}, true, 0x8, {}}, 256, 44100, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Header(c.fields);
    FlacFrameHeader header;
    // The buffer ends with the header, so this also shows that decoding needs no byte beyond it.
    ASSERT_EQ(DecodeFlacFrameHeader(bytes.data(), bytes.size(), &header), FrameHeaderFault::kNone);
    EXPECT_EQ(header.blockSize, c.blockSize);
    EXPECT_EQ(header.rate, c.rate);
    EXPECT_EQ(header.number, c.fields.number);
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.variableBlocks, c.fields.variable);
    EXPECT_EQ(header.channels, 2u);
    EXPECT_EQ(header.bitsPerSample, 16u);
    // One byte short is a header cut off.
    EXPECT_EQ(DecodeFlacFrameHeader(bytes.data(), bytes.size() - 1, &header),
              FrameHeaderFault::kCutOff);
  }
}

TEST(FlacFrameHeaderTest, RefusesWhatADecoderRefuses) {
  // FF F8 89 18 00 and its CRC-8; the offsets in the table count into these six bytes.
  const Bytes good = Header({});
  struct Case {
    const char* name;
    size_t at;
    unsigned char value;
    FrameHeaderFault fault;
  };
  // Changing one byte also breaks the CRC-8, yet just the last row expects kBadCrc8: the sync and
  // the reserved values have to be judged first. The lead byte 0xFE is refused because a frame
  // number in fixed blocks has at most six bytes.
  const Case cases[] = {
      {"no sync", 1, 0xF0, FrameHeaderFault::kNoSync},
      {"reserved sync bit", 1, 0xFA, FrameHeaderFault::kNoSync},
      {"block size code 0", 2, 0x09, FrameHeaderFault::kReserved},
      {"rate code 15", 2, 0x8F, FrameHeaderFault::kReserved},
      {"channel code 11", 3, 0xB8, FrameHeaderFault::kReserved},
      {"sample size code 3", 3, 0x16, FrameHeaderFault::kReserved},
      {"reserved bit", 3, 0x19, FrameHeaderFault::kReserved},
      {"a continuation byte first", 4, 0x80, FrameHeaderFault::kReserved},
      {"seven-byte frame number", 4, 0xFE, FrameHeaderFault::kReserved},
      {"bad CRC-8", 5, static_cast<unsigned char>(good[5] ^ 1), FrameHeaderFault::kBadCrc8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    // Long enough for the longest header, so that no row is taken for one cut off; the filler has
    // the form of a continuation byte.
    bytes.resize(kMaxFrameHeader, 0x80);
    bytes[c.at] = c.value;
    FlacFrameHeader header;
    EXPECT_EQ(DecodeFlacFrameHeader(bytes.data(), bytes.size(), &header), c.fault);
  }
  FlacFrameHeader header;
  // Built by Header and so with a CRC-8 that holds, which leaves the rate of 0 Hz as the only
  // cause.
  const Bytes zeroHz = Header({0, 0xD, {0, 0}, false, 0x8, {}});
  EXPECT_EQ(DecodeFlacFrameHeader(zeroHz.data(), zeroHz.size(), &header),
            FrameHeaderFault::kReserved);
}

TEST(FlacFrameHeaderTest, RestatesTheRateInTheHeadersOwnLength) {
  struct Case {
    HeaderFields fields;
    uint32_t rate;
    std::vector<uint8_t> codes;  // the forms, the chosen first
  };
  // The new rate has to fit the bytes the header already has. With none, it needs a code of its
  // own or STREAMINFO. With one, it must be whole kHz up to 255: 44000 fits, 44100 and 256000 do
  // not. With two, it must be at most 65535 Hz or whole tens of Hz: 96000 fits as 9600, 11025 only
  // as Hz, and 700001 as neither. Where both fit, the header's own code comes first.
  const Case cases[] = {
      {{0, 0x9, {}, false, 0x8, {}}, 48000, {0xA, 0x0}},
      {{0, 0x9, {}, false, 0x8, {}}, 43298, {0x0}},
      {{0, 0x0, {}, false, 0x8, {}}, 96000, {0xB, 0x0}},
      {{0, 0xC, {12}, false, 0x8, {}}, 44000, {0xC}},
      {{0, 0xC, {12}, false, 0x8, {}}, 44100, {}},
      {{0, 0xC, {12}, false, 0x8, {}}, 256000, {}},
      {{0, 0xD, {0x2B, 0x11}, false, 0x8, {}}, 44100, {0xD, 0xE}},
      {{0, 0xD, {0x2B, 0x11}, false, 0x8, {}}, 96000, {0xE}},
      {{0, 0xE, {0x25, 0x80}, false, 0x8, {}}, 44100, {0xE, 0xD}},
      {{0, 0xE, {0x25, 0x80}, false, 0x8, {}}, 11025, {0xD}},
      {{0, 0xE, {0x25, 0x80}, false, 0x8, {}}, 700001, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields.rateCode) + " to " + std::to_string(c.rate));
    const Bytes old = Header(c.fields);
    FlacFrameHeader decoded;
    ASSERT_EQ(DecodeFlacFrameHeader(old.data(), old.size(), &decoded), FrameHeaderFault::kNone);
    const RateForms forms = FlacRateForms(c.rate, decoded.rateBytes, decoded.rateCode);
    // Stops before the loop would read past the end of c.codes.
    ASSERT_EQ(forms.count, c.codes.size());
    // Every form offered is tried, not just the first, since each has to give a header that
    // decodes.
    for (size_t i = 0; i < forms.count; ++i) {
      EXPECT_EQ(forms.codes[i], c.codes[i]);
      unsigned char out[kMaxFrameHeader];
      RestateFlacFrameRate(old.data(), decoded, forms.codes[i], c.rate, out);
      FlacFrameHeader again;
      // Decoded over the old length. It succeeds only if the CRC-8 was worked out again for the
      // new bytes.
      ASSERT_EQ(DecodeFlacFrameHeader(out, decoded.length, &again), FrameHeaderFault::kNone);
      EXPECT_EQ(again.rate, forms.codes[i] == kRateFromStreamInfo ? 0 : c.rate);
      EXPECT_EQ(again.length, decoded.length);
      EXPECT_EQ(again.blockSize, decoded.blockSize);
    }
  }
}

TEST(FlacLayoutTest, WalksTheMetadataBlocks) {
  const Bytes plain = Stream(44100, 768, ThreeFrames());
  FlacLayout layout;
  std::string fault;
  ASSERT_TRUE(ReadFlacLayout(plain.size(), 0, ReaderOf(plain), &layout, &fault).ok());
  EXPECT_EQ(fault, "");
  // "fLaC" and the block's own four-byte header come before it.
  EXPECT_EQ(layout.streamInfoOffset, 8u);
  EXPECT_EQ(layout.firstFrame, 42u);
  EXPECT_EQ(layout.streamInfo.sampleRate, 44100u);
  EXPECT_EQ(layout.streamInfo.channels, 2u);
  EXPECT_EQ(layout.streamInfo.bitsPerSample, 16u);
  EXPECT_EQ(layout.streamInfo.totalSamples, 768u);

  // An ID3v2 tag before "fLaC", and a PADDING block after STREAMINFO.
  Bytes tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5};
  Bytes padded = plain;
  padded[4] = 0x00;  // STREAMINFO no longer the last block
  // 0x81 is the last-block flag with type 1, PADDING, and a length of 3: seven bytes in all.
  const Bytes padding{0x81, 0, 0, 3, 0, 0, 0};
  padded.insert(padded.begin() + 42, padding.begin(), padding.end());
  tagged.insert(tagged.end(), padded.begin(), padded.end());
  uint64_t magic = 0;
  ASSERT_TRUE(LooksLikeFlac(tagged.data(), tagged.size(), &magic));
  EXPECT_EQ(magic, 15u);
  ASSERT_TRUE(ReadFlacLayout(tagged.size(), magic, ReaderOf(tagged), &layout, &fault).ok());
  EXPECT_EQ(fault, "");
  // Offsets count from the start of the file, tag included: 15 + 42 + 7 = 64.
  EXPECT_EQ(layout.firstFrame, 15u + 42 + 7);
  EXPECT_EQ(layout.blocks, 2u);

  struct Case {
    const char* name;
    size_t at;
    unsigned char value;
    const char* fault;
  };
  const Case cases[] = {
      {"STREAMINFO not first", 4, 0x81, "the first metadata block is no STREAMINFO of 34 bytes"},
      {"STREAMINFO of 35 bytes", 7, 35, "the first metadata block is no STREAMINFO of 34 bytes"},
      {"no last block", 4, 0x00, "the metadata blocks end without a last block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row without a last block needs the stream to end with its metadata; otherwise the first
    // frame's bytes would be read as a further block header.
    Bytes bad = c.at == 4 && c.value == 0x00 ? Bytes(plain.begin(), plain.begin() + 42) : plain;
    bad[c.at] = c.value;
    // The status stays ok, since the reads worked; what is wrong with the content comes back in
    // fault.
    ASSERT_TRUE(ReadFlacLayout(bad.size(), 0, ReaderOf(bad), &layout, &fault).ok());
    // Only the beginning is compared, so a message may go on with details.
    EXPECT_EQ(fault.substr(0, std::strlen(c.fault)), c.fault);
  }
  Bytes long_block = plain;
  long_block[4] = 0x00;
  // Claims a length of 0xFFFFFF, 16777215 bytes, far more than the stream has.
  const Bytes huge{0x81, 0xFF, 0xFF, 0xFF};
  long_block.insert(long_block.begin() + 42, huge.begin(), huge.end());
  ASSERT_TRUE(ReadFlacLayout(long_block.size(), 0, ReaderOf(long_block), &layout, &fault).ok());
  EXPECT_EQ(fault, "metadata block 1 at byte 42 runs past the end of the file");
}

// The metadata read from a file that shrinks after its size was taken, or
// whose reads fail: cut inside STREAMINFO, inside a later block's header,
// before "fLaC"; a failed read is the read's failure, not a fault.
TEST(FlacLayoutTest, AShrunkOrFailingReadIsNoLayout) {
  Bytes padded = Stream(44100, 768, ThreeFrames());
  padded[4] = 0x00;  // STREAMINFO no longer the last block
  const Bytes padding{0x81, 0, 0, 3, 0, 0, 0};
  padded.insert(padded.begin() + 42, padding.begin(), padding.end());
  struct Case {
    const char* name;
    size_t held;  // the bytes the reads still find
    const char* fault;
  };
  // STREAMINFO's data takes bytes 8 to 41 and the padding's header 42 to 45, so 20 and 44 cut
  // inside them. With 2 bytes not even "fLaC" can be read.
  const Case cases[] = {
      {"inside STREAMINFO", 20, "the file shrank while its metadata was read"},
      {"inside the padding's header", 44, "the file shrank while its metadata was read"},
      {"before fLaC ends", 2, "no FLAC stream after the ID3v2 tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes held(padded.begin(), padded.begin() + static_cast<long>(c.held));
    FlacLayout layout;
    std::string fault;
    // Given the size of the whole stream while the reads end at held, which is how a file looks
    // that was cut after its size was taken.
    ASSERT_TRUE(ReadFlacLayout(padded.size(), 0, ReaderOf(held), &layout, &fault).ok());
    EXPECT_EQ(fault, c.fault);
  }
  // Sets the count as well as failing, so that nobody reads an unset value.
  const ReadAtFunction failing = [](uint64_t, void*, size_t, size_t* got) {
    *got = 0;
    return SystemFailure("read", 5);
  };
  FlacLayout layout;
  std::string fault;
  const Status read = ReadFlacLayout(padded.size(), 0, failing, &layout, &fault);
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.code, 5);
  EXPECT_EQ(fault, "");
}

TEST(FlacWalkTest, FindsTheFramesAndNotAStraySyncInTheirData) {
  struct Case {
    const char* name;
    Bytes stray;  // put inside frame 1's coded samples
  };
  // Frame 1's stray header will state the same number as the real frame after it.
  HeaderFields following;
  following.number = 2;  // what frame 2's header states
  // The bare code fails as a header at its block size code 0. The whole header passes, CRC-8 and
  // number included, so only the CRC-16 of the bytes before it can show that no frame ends there.
  const Case cases[] = {
      {"no stray sync", {}},
      {"a bare sync code", {0xFF, 0xF8, 0x00, 0x00}},
      {"a whole header whose number follows on", Header(following)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frames = ThreeFrames();
    Bytes body = Body(320, 9);
    // Put in before Frame works out the CRC-16, so the stray bytes are covered by it and the frame
    // as a whole holds.
    body.insert(body.begin() + 100, c.stray.begin(), c.stray.end());
    HeaderFields one;
    one.number = 1;
    frames[1] = Frame(Header(one), body);
    const Bytes stream = Stream(44100, 768, frames);
    const FlacWalk walk = Walk(stream);
    EXPECT_EQ(walk.fault, "");
    ASSERT_EQ(walk.frames.size(), 3u);
    // The frames have to lie end to end from byte 42 on, each starting where the last one stopped.
    uint64_t at = 42;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(walk.frames[i].offset, at);
      EXPECT_EQ(walk.frames[i].length, frames[i].size());
      EXPECT_TRUE(walk.frames[i].CrcHolds());
      at += frames[i].size();
    }
    // Three frames state the rate, yet it is listed once.
    EXPECT_EQ(walk.statedRates, std::vector<uint32_t>{44100});
  }
}

TEST(FlacWalkTest, VariableBlocksAreNumberedBySample) {
  // As ffmpeg's variable block size mode writes them: each header numbers
  // its first sample, the blocks of different sizes.
  const HeaderFields fields[] = {
      {0, 0x9, {}, true, 0x8, {}}, {256, 0x9, {}, true, 0x1, {}}, {448, 0x9, {}, true, 0x6, {99}}};
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < 3; ++i) frames.push_back(Frame(Header(fields[i]), Body(200, i)));
  Bytes stream = Stream(44100, 548, frames);
  FlacWalk walk = Walk(stream);
  EXPECT_EQ(walk.fault, "");
  ASSERT_EQ(walk.frames.size(), 3u);
  EXPECT_EQ(walk.frames[2].length, frames[2].size());
  FlacFramePlan plan;
  std::string reason;
  ASSERT_TRUE(PlanFlacFrames(walk, 44100, 96000, &plan, &reason)) << reason;
  // The new rate has a code and needs no extra bytes, so the headers keep their length and the
  // same offsets hold for the second walk.
  Apply(plan, &stream);
  walk = Walk(stream);
  ASSERT_EQ(walk.frames.size(), 3u);
  for (const FlacFrame& frame : walk.frames) EXPECT_TRUE(frame.CrcHolds());
  EXPECT_EQ(walk.statedRates, std::vector<uint32_t>{96000});
}

TEST(FlacWalkTest, AFrameThatFailsItsCrcOrIsCutOffIsSaid) {
  const std::vector<Bytes> frames = ThreeFrames();
  Bytes flipped = Stream(44100, 768, frames);
  const size_t frame1 = 42 + frames[0].size();
  // Well past the six-byte header, so the damage is in the coded samples and frame 1 still decodes
  // as a header.
  flipped[frame1 + 40] ^= 0x10;
  FlacWalk walk = Walk(flipped);
  // A failing CRC-16 is no fault of the walk: frames 1 and 2 are still found at their places, and
  // it is left to the plan to refuse.
  EXPECT_EQ(walk.fault, "");
  ASSERT_EQ(walk.frames.size(), 3u);
  EXPECT_FALSE(walk.frames[1].CrcHolds());
  FlacFramePlan plan;
  std::string reason;
  // The damage must not be covered up: a new CRC-16 over these bytes would make the frame look
  // whole.
  EXPECT_FALSE(PlanFlacFrames(walk, 44100, 48000, &plan, &reason));
  EXPECT_EQ(reason, "frame 1 at byte " + std::to_string(frame1) + " fails its CRC");

  // The last frame, flipped: it ends with the file.
  Bytes lastFlipped = Stream(44100, 768, frames);
  // Ten bytes from the end is inside the body, as the CRC-16 is the last two. No header follows,
  // so the end of the file has to close the frame.
  lastFlipped[lastFlipped.size() - 10] ^= 1;
  walk = Walk(lastFlipped);
  ASSERT_EQ(walk.frames.size(), 3u);
  EXPECT_FALSE(walk.frames[2].CrcHolds());

  // Cut inside frame 1: STREAMINFO states samples beyond it.
  const Bytes whole = Stream(44100, 768, frames);
  // The first 100 of frame 1's 358 bytes remain, so no header follows it and its samples do not
  // reach the 768 stated.
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(frame1 + 100));
  walk = Walk(cut);
  EXPECT_EQ(walk.fault,
            "frame 1 at byte " + std::to_string(frame1) + " is cut off by the end of the file");

  // Metadata that ends where no frame begins.
  Bytes noFrame = whole;
  // Breaks the first byte of frame 0's sync code.
  noFrame[42] = 0x00;
  walk = Walk(noFrame);
  EXPECT_EQ(walk.fault, "no frame header at byte 42, where the metadata ends");
}

TEST(FlacWalkTest, AFileThatShrinksWhileWalkedIsNoWholeWalk) {
  // Another program cut the file short after its size was taken: the reads
  // end early. A walk that took the frames it saw for all of them would let
  // a change state the new rate over frames it never reached.
  const Bytes stream = Stream(44100, 768, ThreeFrames());
  // Takes 200 of the last frame's 408 bytes. The metadata is whole, so the layout reads normally
  // and only the walk can notice.
  const Bytes shorter(stream.begin(), stream.end() - 200);
  FlacLayout layout;
  std::string fault;
  ASSERT_TRUE(ReadFlacLayout(stream.size(), 0, ReaderOf(shorter), &layout, &fault).ok());
  FlacWalk walk;
  ASSERT_TRUE(WalkFlacFrames(stream.size(), layout, ReaderOf(shorter), &walk).ok());
  EXPECT_EQ(walk.fault, "the file shrank while its frames were read");
}

TEST(FlacPlanTest, ChangesOnlyHeadersAndCrcsAndAgainNothing) {
  struct Case {
    const char* name;
    uint8_t rateCode;
    Bytes rateBytes;
    uint32_t newRate;
    // True where the headers themselves state the new rate, false where they defer to STREAMINFO
    // because the rate has no code, as with 43298.
    bool subsetAfter;
  };
  // The move to 100000 needs tens of Hz: it is more than 65535, while 10000 fits in the same two
  // bytes.
  const Case cases[] = {
      {"coded to coded", 0x9, {}, 48000, true},
      {"coded to no code", 0x9, {}, 43298, false},
      {"Hz to Hz", 0xD, {0x2B, 0x11}, 11000, true},
      {"Hz to tens of Hz", 0xD, {0x2B, 0x11}, 100000, true},
      {"kHz to kHz", 0xC, {12}, 24000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> frames = ThreeFrames(c.rateCode, c.rateBytes);
    Bytes stream = Stream(44100, 768, frames);
    const Bytes before = stream;
    FlacWalk walk = Walk(stream);
    ASSERT_EQ(walk.frames.size(), 3u);
    FlacFramePlan plan;
    std::string reason;
    ASSERT_TRUE(PlanFlacFrames(walk, 44100, c.newRate, &plan, &reason)) << reason;
    EXPECT_EQ(plan.subsetAfter, c.subsetAfter);
    Apply(plan, &stream);
    // Every byte that changed is in a header or a frame's last two.
    for (size_t i = 0; i < stream.size(); ++i) {
      if (stream[i] == before[i]) continue;
      bool inHeaderOrCrc = false;
      for (const FlacFrame& frame : walk.frames) {
        inHeaderOrCrc |= i >= frame.offset && i < frame.offset + frame.headerLength;
        // Adds 2 on the left so that nothing is subtracted from an unsigned value. Frame 0 ends at
        // 350, so bytes 348 and 349 pass.
        inHeaderOrCrc |= i + 2 >= frame.offset + frame.length && i < frame.offset + frame.length;
      }
      EXPECT_TRUE(inHeaderOrCrc) << "byte " << i;
    }
    walk = Walk(stream);
    ASSERT_EQ(walk.frames.size(), 3u);
    for (const FlacFrame& frame : walk.frames) {
      EXPECT_TRUE(frame.CrcHolds());
      FlacFrameHeader header;
      ASSERT_EQ(DecodeFlacFrameHeader(frame.header, frame.headerLength, &header),
                FrameHeaderFault::kNone);
      // A header that defers to STREAMINFO decodes as rate 0.
      EXPECT_EQ(header.rate, c.subsetAfter ? c.newRate : 0);
    }
    // Planned again over the finished stream, with the new rate as the old one: a second run must
    // find nothing to write.
    ASSERT_TRUE(PlanFlacFrames(walk, c.newRate, c.newRate, &plan, &reason));
    EXPECT_TRUE(plan.writes.empty());
  }
}

TEST(FlacPlanTest, AFrameLeftHalfChangedIsFinished) {
  // A run stopped between a frame's header and its CRC-16 (or, after a
  // power loss, with only its CRC-16 on the disk).
  struct Case {
    const char* name;
    bool headerWritten;
  };
  for (const Case& c :
       {Case{"new header, old CRC-16", true}, Case{"old header, new CRC-16", false}}) {
    SCOPED_TRACE(c.name);
    const Bytes old = Stream(44100, 768, ThreeFrames());
    Bytes done = old;
    FlacFramePlan plan;
    std::string reason;
    // The walk is a temporary and gone before Apply runs, so the plan has to hold the bytes it
    // writes itself.
    ASSERT_TRUE(PlanFlacFrames(Walk(old), 44100, 48000, &plan, &reason));
    Apply(plan, &done);
    // Frame 1 torn: its header from one side, its CRC-16 from the other.
    const FlacWalk walk = Walk(old);
    const FlacFrame& frame1 = walk.frames[1];
    // Starts from the side that gives the CRC-16; the header is then copied in from the other
    // side.
    Bytes torn = c.headerWritten ? old : done;
    const Bytes& headerFrom = c.headerWritten ? done : old;
    std::memcpy(torn.data() + frame1.offset, headerFrom.data() + frame1.offset,
                frame1.headerLength);
    // Frame 0 finished, frame 2 not begun.
    std::memcpy(torn.data() + 42, done.data() + 42, static_cast<size_t>(frame1.offset - 42));
    // Only frame 1 may stay mixed, so what follows it is set back to the old bytes.
    std::memcpy(torn.data() + frame1.offset + frame1.length,
                old.data() + frame1.offset + frame1.length,
                static_cast<size_t>(old.size() - frame1.offset - frame1.length));
    FlacWalk tornWalk = Walk(torn);
    ASSERT_EQ(tornWalk.frames.size(), 3u);
    // Makes sure the frame really is torn, or the plan would have nothing to finish.
    EXPECT_FALSE(tornWalk.frames[1].CrcHolds());
    // The plan has to tell such a frame from one with damaged samples, which it refuses: here the
    // CRC-16 does hold once the header is taken at the other rate.
    ASSERT_TRUE(PlanFlacFrames(tornWalk, 44100, 48000, &plan, &reason)) << reason;
    Apply(plan, &torn);
    // All bytes must match a run that was not stopped, whichever half was written first.
    EXPECT_EQ(torn, done);
  }
}

// Writes as a plan adds them, far apart and side by side, joined where one
// ends at the next's offset, come back as they were added: distances of
// every width the packing takes, and the longest write.
TEST(FlacPlanTest, FrameWritesComeBackAsAdded) {
  struct Added {
    uint64_t offset;
    Bytes bytes;
  };
  // The offsets rise and no write overlaps the next. The third starts 127 bytes after the second
  // ends at 5, and the last lies beyond 2^63, so a signed offset would not do.
  const std::vector<Added> added = {
      {0, {1, 2}},
      {2, {3, 4, 5}},  // right after the one before
      {2 + 3 + 127, {6}},
      {(uint64_t{1} << 14) + 9, Bytes(kMaxFrameWrite, 7)},
      {uint64_t{1} << 35, {8, 9}},
      {(uint64_t{1} << 63) + 5, {10}},
  };
  FrameWrites writes;
  for (const Added& write : added) writes.Add(write.offset, write.bytes.data(), write.bytes.size());
  ASSERT_EQ(writes.size(), added.size());
  size_t i = 0;
  for (const FrameWrite& write : writes) {
    // Guards the index, in case the iteration gives more writes than were added.
    ASSERT_LT(i, added.size());
    EXPECT_EQ(write.offset, added[i].offset) << i;
    EXPECT_EQ(Bytes(write.bytes, write.bytes + write.length), added[i].bytes) << i;
    ++i;
  }
  // And not fewer: the iteration has to agree with size().
  EXPECT_EQ(i, added.size());

  // Joined to the last where it ends; not past the longest write, nor
  // where it does not end.
  FrameWrites joined;
  const Bytes crc{0xAB, 0xCD};
  // As long as a header can be. Behind a CRC-16 it makes the longest joined write, 2 +
  // kMaxFrameHeader, which must equal kMaxFrameWrite.
  const Bytes header(kMaxFrameHeader, 0x11);
  // Takes bytes 100 and 101, so only a write at 102 follows on directly. In a stream a frame's
  // CRC-16 and the next frame's header lie side by side like this.
  joined.Add(100, crc.data(), crc.size());
  EXPECT_FALSE(joined.AddToLast(101, header.data(), 4));
  EXPECT_TRUE(joined.AddToLast(102, header.data(), header.size()));
  // Follows on directly but is refused, because the write is already at its greatest length.
  EXPECT_FALSE(joined.AddToLast(102 + kMaxFrameHeader, crc.data(), 1));
  // The two refusals must not have added a write of their own.
  ASSERT_EQ(joined.size(), 1u);
  const FrameWrite only = *joined.begin();
  EXPECT_EQ(only.offset, 100u);
  EXPECT_EQ(only.length, kMaxFrameWrite);
  EXPECT_EQ(Bytes(only.bytes, only.bytes + 2), crc);
}

// ---- A walk split among threads ----

// A frame whose coded samples hold a false start: a header and bytes whose
// CRC-16 follows them, then a second header, so that a walk starting at the
// first finds a whole frame there. A walk from the outer frame's start
// passes over both (the CRC-16 from there holds at neither).
Bytes FrameWithFalseStart(uint64_t number, size_t before) {
  HeaderFields outer;
  outer.number = number;
  HeaderFields inner;
  // Far from the numbers 0 to 59 the streams use, so a walk cannot take it for the next frame by
  // its number.
  inner.number = 5000 + number;  // no number the outer frame's successor has
  Bytes body = Body(before, static_cast<unsigned>(number));
  // Complete in itself, with both CRCs holding, so nothing inside it gives it away.
  const Bytes falseFrame = Frame(Header(inner), Body(40, 3));
  body.insert(body.end(), falseFrame.begin(), falseFrame.end());
  const Bytes second = Header(inner);
  body.insert(body.end(), second.begin(), second.end());
  // Separates the second header from the outer frame's CRC-16.
  const Bytes after = Body(60, 5);
  body.insert(body.end(), after.begin(), after.end());
  return Frame(Header(outer), body);
}

// Takes size apart from the stream, so that the reads can end before the size the walk was told.
FlacWalk SplitWalk(const Bytes& stream, uint64_t size, const FlacWalkSplit& split) {
  FlacLayout layout;
  std::string fault;
  EXPECT_TRUE(ReadFlacLayout(size, 0, ReaderOf(stream), &layout, &fault).ok());
  FlacWalk walk;
  // The reader only reads the shared vector and writes to its caller's buffer, so several threads
  // can call it at once.
  EXPECT_TRUE(WalkFlacFrames(size, layout, ReaderOf(stream), &walk, split).ok());
  return walk;
}

void ExpectSameWalk(const FlacWalk& split, const FlacWalk& whole) {
  // The message has to match word for word, frame number included, though a run that starts midway
  // cannot know that number by itself.
  EXPECT_EQ(split.fault, whole.fault);
  EXPECT_EQ(split.statedRates, whole.statedRates);
  EXPECT_EQ(split.anyFromStreamInfo, whole.anyFromStreamInfo);
  if (!whole.fault.empty()) return;  // the frames of a walk that failed are not used
  // Stops before the loop if the counts differ, as it indexes both lists.
  ASSERT_EQ(split.frames.size(), whole.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    const FlacFrame& a = split.frames[i];
    const FlacFrame& b = whole.frames[i];
    ASSERT_EQ(a.offset, b.offset) << "frame " << i;
    ASSERT_EQ(a.length, b.length) << "frame " << i;
    // Stored and computed CRC are compared one by one, so a frame that fails has to fail with the
    // same values.
    ASSERT_EQ(a.storedCrc, b.storedCrc) << "frame " << i;
    ASSERT_EQ(a.dataCrc, b.dataCrc) << "frame " << i;
    ASSERT_EQ(Bytes(a.header, a.header + a.headerLength),
              Bytes(b.header, b.header + b.headerLength))
        << "frame " << i;
  }
}

// Streams of 60 frames, split into runs at every place the thread counts
// and run lengths put them: whatever each run meets where it starts (a
// stray header, a false start, a frame failing its CRC, a fault with its
// frame's number in the message, more rates than a walk keeps), the split
// walk finds what one walk from the first frame finds.
TEST(FlacWalkTest, ASplitWalkFindsWhatOneWalkFinds) {
  // Used in this order: frame is called for the numbers 0 to 59, damage changes the stream built
  // from them, and shrinkBy then shortens what the reads find.
  struct Case {
    const char* name;
    std::function<Bytes(uint64_t number)> frame;
    std::function<void(Bytes&)> damage;
    size_t shrinkBy;  // the reads end this much before the size given
  };
  const auto plain = [](uint64_t number) {
    HeaderFields fields;
    fields.number = number;
    // Body lengths run through seven values from 200 to 782, so the starts of runs fall at
    // differing places within the frames.
    return Frame(Header(fields),
                 Body(200 + 97 * static_cast<size_t>(number % 7), static_cast<unsigned>(number)));
  };
  const auto nothing = [](Bytes&) {};
  const Case cases[] = {
      {"plain frames", plain, nothing, 0},
      {"stray headers whose numbers follow on",
       [](uint64_t number) {
         HeaderFields fields;
         fields.number = number;
         HeaderFields next;
         next.number = number + 1;
         Bytes body = Body(300, static_cast<unsigned>(number));
         const Bytes stray = Header(next);
         // Added before the frame's CRC-16 is made, so the frame holds as a whole and its stray
         // header is valid too.
         body.insert(body.begin() + 150, stray.begin(), stray.end());
         return Frame(Header(fields), body);
       },
       nothing, 0},
      {"a false start in every frame",
       [](uint64_t number) { return FrameWithFalseStart(number, 300); }, nothing, 0},
      {"a frame failing its CRC", plain, [](Bytes& stream) { stream[stream.size() / 2] ^= 0x40; },
       0},
      {"cut off inside a frame before the last", plain,
       [](Bytes& stream) { stream.resize(stream.size() - 1000); }, 0},
      {"bytes with no frame header after frame 30",
       [&plain](uint64_t number) {
         Bytes frame = plain(number);
         // Follows frame 30's CRC-16 and so belongs to no frame.
         const Bytes garbage = Body(number == 30 ? 3000 : 0, 1);  // no 0xFF in it
         frame.insert(frame.end(), garbage.begin(), garbage.end());
         return frame;
       },
       nothing, 0},
      {"the file shrinks while it is walked", plain, nothing, 500},
      {"a rate of its own in every frame",
       [](uint64_t number) {
         HeaderFields fields;
         fields.number = number;
         fields.rateCode = kRateHz16;
         // Twelve rates in turn, 40000 to 40011, written as two bytes in Hz.
         const auto rate = static_cast<uint16_t>(40000 + number % 12);
         fields.rateBytes = {static_cast<unsigned char>(rate >> 8),
                             static_cast<unsigned char>(rate)};
         return Frame(Header(fields), Body(250, static_cast<unsigned>(number)));
       },
       nothing, 0},
      {"frames deferring to STREAMINFO now and then",
       [](uint64_t number) {
         HeaderFields fields;
         fields.number = number;
         // Frames 4, 13, 22 and so on up to 58, so some runs may meet such a frame and others
         // none.
         fields.rateCode = number % 9 == 4 ? kRateFromStreamInfo : 0x9;
         return Frame(Header(fields), Body(250, static_cast<unsigned>(number)));
       },
       nothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frames;
    for (uint64_t number = 0; number < 60; ++number) frames.push_back(c.frame(number));
    Bytes stream = Stream(44100, 60 * 256, frames);
    // Before the size is taken, so a stream cut here is one whose true size is known. Cutting 1000
    // bytes takes the last two plain frames, 402 and 499 bytes, and 99 bytes of frame 57.
    c.damage(stream);
    const uint64_t size = stream.size();
    // After the size is taken, so the reads now end early. The last plain frame is 499 bytes long,
    // so 500 also takes one byte from the frame before it.
    stream.resize(stream.size() - c.shrinkBy);
    // One thread gives the walk the others are measured against.
    const FlacWalk whole = SplitWalk(stream, size, FlacWalkSplit{1, 1});
    // Keeps the comparison from passing on next to nothing: the reference has to find most of the
    // 60 frames or report a fault.
    EXPECT_TRUE(whole.frames.size() >= 50 || !whole.fault.empty()) << whole.frames.size();
    for (const unsigned threads : {2u, 3u, 5u, 8u}) {
      // Two run lengths with four thread counts make eight splits of each stream, each starting
      // its runs at other places.
      for (const uint64_t runBytes : {uint64_t{1}, uint64_t{3000}}) {
        SCOPED_TRACE(testing::Message()
                     << threads << " threads, runs of " << runBytes << " bytes on");
        ExpectSameWalk(SplitWalk(stream, size, FlacWalkSplit{threads, runBytes}), whole);
      }
    }
  }
}

}  // namespace
