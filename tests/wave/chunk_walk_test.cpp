// The chunk walk of RIFF files over bytes in memory, through ParseWaveLayout:
// the layouts a WAVE file comes in, files that end early, the "unknown" size,
// RF64 with its ds64 chunk, and a source whose reads fail midway. (Wave64,
// AIFF and CAF framings are walked in audio_header_test.)

#include "support/wave_layout.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/wave_bytes.h"

namespace {

using namespace wavebytes;

// Reads from `bytes`; every read touching `failFrom` or beyond fails.
ReadAtFunction ReadsOf(const Bytes& bytes, uint64_t failFrom = UINT64_MAX) {
  // `bytes` is captured by reference and has to outlive the function, so callers pass a named
  // object; `failFrom` is a copy, since the parameter is gone when the function runs.
  return [&bytes, failFrom](uint64_t offset, void* into, size_t n, size_t* got) {
    *got = 0;
    // A read that spans `failFrom` fails as a whole, even if its first bytes lie before it. With
    // 71, bytes 36 to 43 can be read and bytes 70 to 77 cannot. With the default no read of these
    // small files comes near the limit.
    if (n > 0 && offset + n > failFrom)
      return OwnFailure("read", FailureKind::kIo, 5, "the test source fails here");
    if (offset >= bytes.size()) return Status::Ok();
    *got = std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(into, bytes.data() + offset, *got);
    return Status::Ok();
  };
}

// `id` is four characters with no terminator, so the length is given.
std::string Id(const ChunkInfo& chunk) { return std::string(chunk.id, 4); }

std::vector<std::string> Ids(const WaveLayout& layout) {
  std::vector<std::string> ids;
  for (const ChunkInfo& chunk : layout.chunks) ids.push_back(Id(chunk));
  return ids;
}

// Expects success even for files that are cut short or are no WAVE file: ParseWaveLayout returns
// false for a failed read, and tells everything else through what the layout lacks.
WaveLayout Parse(const Bytes& bytes, bool stopAtFmtAndData = false) {
  WaveLayout layout;
  ParseOptions options;
  options.stopAtFmtAndData = stopAtFmtAndData;
  EXPECT_TRUE(ParseWaveLayout(bytes.size(), ReadsOf(bytes), options, &layout));
  return layout;
}

struct Case {
  const char* name;
  WaveFile wave;
  std::vector<std::string> ids;  // the chunks walked, in order
  // Whether both were found. A file that has only one of them counts as false.
  bool fmtAndDataFound;
};

TEST(ChunkParserTest, LayoutsTable) {
  // With 16 bytes of fmt the data header is at 36 to 43, so a file of 40 bytes holds half of it
  // and the chunk is not listed. A file of 30 bytes cuts the fmt body instead, and there the chunk
  // is listed, because its header is whole. Data of unknown size takes in the LIST chunk behind
  // it, which therefore does not appear.
  const Case cases[] = {
      {"canonical", {.sampleBytes = 40}, {"fmt ", "data"}, true},
      {"LIST before the data",
       {.chunksBeforeData = {PatternChunk("LIST", 26)}, .sampleBytes = 40},
       {"fmt ", "LIST", "data"},
       true},
      {"LIST after the data",
       {.sampleBytes = 40, .chunksAfterData = {PatternChunk("LIST", 26)}},
       {"fmt ", "data", "LIST"},
       true},
      {"data before fmt", {.dataBeforeFmt = true, .sampleBytes = 40}, {"data", "fmt "}, true},
      {"odd chunk with its pad byte",
       {.chunksBeforeData = {PatternChunk("fact", 5)}, .sampleBytes = 40},
       {"fmt ", "fact", "data"},
       true},
      {"odd chunk without its pad byte",
       {.chunksBeforeData = {{.id = "fact", .body = Bytes(5, 0x01), .pad = false}},
        .sampleBytes = 40},
       {"fmt ", "fact", "data"},
       true},
      {"odd data at the end without its pad byte",
       {.sampleBytes = 41, .dataPad = false},
       {"fmt ", "data"},
       true},
      {"data header cut short", {.sampleBytes = 40, .keepBytes = 40}, {"fmt "}, false},
      {"fmt body cut short", {.sampleBytes = 40, .keepBytes = 30}, {"fmt "}, false},
      {"size 0xFFFFFFFF",
       {.dataSize = kUnknownSize, .sampleBytes = 40, .chunksAfterData = {PatternChunk("LIST", 8)}},
       {"fmt ", "data"},
       true},
      {"no data chunk", {.dataChunk = false}, {"fmt "}, false},
      {"18-byte fmt", {.fmtSize = 18, .sampleBytes = 8}, {"fmt ", "data"}, true},
      {"second fmt and data chunks",
       {.sampleBytes = 8, .chunksAfterData = {PatternChunk("fmt ", 16), PatternChunk("data", 4)}},
       {"fmt ", "data", "fmt ", "data"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = WaveBytes(c.wave);
    const WaveLayout layout = Parse(bytes);
    EXPECT_EQ(layout.fileSize, bytes.size());
    EXPECT_EQ(layout.container, Container::kRiff);
    EXPECT_EQ(layout.formTypeLength, 4u);
    EXPECT_EQ(std::memcmp(layout.formType, "WAVE", 4), 0);
    EXPECT_EQ(Ids(layout), c.ids);
    EXPECT_EQ(layout.fmt.has_value() && layout.data.has_value(), c.fmtAndDataFound);
    const Offsets at = WaveOffsets(c.wave);
    // `fmt` and `data` are optional indexes into `chunks`. A file that is cut short leaves one
    // unset, so each is tested before use.
    if (layout.fmt) {
      EXPECT_EQ(Id(layout.chunks[*layout.fmt]), "fmt ");
      EXPECT_EQ(layout.chunks[*layout.fmt].bodyOffset, at.fmtBody);  // the first fmt
    }
    if (layout.data) {
      EXPECT_EQ(Id(layout.chunks[*layout.data]), "data");
      // For the file with two data chunks this is the first one's place: a later chunk is listed
      // but does not replace the index.
      EXPECT_EQ(layout.chunks[*layout.data].bodyOffset, at.dataBody);
    }
    for (const ChunkInfo& chunk : layout.chunks) {
      EXPECT_EQ(chunk.bodyOffset, chunk.headerOffset + 8);
      EXPECT_LE(chunk.bodyOffset, bytes.size());  // every header lies in the file
    }
    EXPECT_FALSE(layout.ds64.has_value());
  }
}

TEST(ChunkParserTest, MissingPadIsToldByThePrintableIdAfterTheBody) {
  // Without its pad the next id follows at once; with a pad of 0 the byte
  // after the body is not printable and is stepped over.
  for (const bool pad : {true, false}) {
    SCOPED_TRACE(pad ? "pad" : "no pad");
    // The body is filled with 0x01, which is not printable either, so the id can only be
    // recognised at its true place.
    const WaveFile wave{.chunksBeforeData = {{.id = "fact", .body = Bytes(5, 0x01), .pad = pad}},
                        .sampleBytes = 4};
    const WaveLayout layout = Parse(WaveBytes(wave));
    ASSERT_EQ(layout.chunks.size(), 3u);
    // Index 1 is the fact chunk, between fmt and data.
    EXPECT_EQ(layout.chunks[1].padMissing, !pad);
    // The fact header is at 36, so its body ends at 36 + 8 + 5 = 49. The data header follows
    // there, or at 50 when a pad byte comes between.
    EXPECT_EQ(layout.chunks[2].headerOffset, 36u + 8u + 5u + (pad ? 1u : 0u));
  }
}

TEST(ChunkParserTest, SizeNearFourGigabytesDoesNotWrap) {
  // A chunk stating 0xFFFFFFF8 bytes: 12 + 8 + that wraps to 12 in 32 bits,
  // which would walk the same chunk for ever.
  Bytes bytes = WaveBytes({.sampleBytes = 8});
  // Byte 16 is the size field of the fmt chunk: 12 for the container's header and 4 for the id.
  Poke(bytes, 16, 0xFFFFFFF8u);
  const WaveLayout layout = Parse(bytes);
  // Listed once, since its header is in the file; its end is far past the file's, so the walk
  // stops there and does not reach the data.
  EXPECT_EQ(Ids(layout), std::vector<std::string>{"fmt "});
  EXPECT_FALSE(layout.data.has_value());
}

TEST(ChunkParserTest, StopsAtFmtAndDataWhenAsked) {
  // The LIST chunk is there to tell the two modes apart: without something after the data both
  // would list the same chunks.
  const Bytes bytes = WaveBytes({.sampleBytes = 8, .chunksAfterData = {PatternChunk("LIST", 8)}});
  EXPECT_EQ(Ids(Parse(bytes, true)), (std::vector<std::string>{"fmt ", "data"}));
  EXPECT_EQ(Ids(Parse(bytes, false)), (std::vector<std::string>{"fmt ", "data", "LIST"}));
}

TEST(ChunkParserTest, Rf64AndBw64ReportTheirDs64Sizes) {
  for (const char* container : {"RF64", "BW64"}) {
    SCOPED_TRACE(container);
    // The stated size of the whole, 0x123456789, is far more than this small file holds, and is to
    // be reported as it stands. The data's size is left to WaveBytes, which fills in 400.
    const WaveFile wave{.containerId = container,
                        .sampleBytes = 400,
                        .ds64 = {.riffSize = 0x123456789ull, .sampleCount = 77}};
    const Bytes bytes = WaveBytes(wave);
    const WaveLayout layout = Parse(bytes);
    EXPECT_EQ(layout.container,
              std::string(container) == "RF64" ? Container::kRf64 : Container::kBw64);
    EXPECT_EQ(Ids(layout), (std::vector<std::string>{"ds64", "fmt ", "data"}));
    ASSERT_TRUE(layout.ds64.has_value());
    EXPECT_EQ(layout.ds64->riffSize, 0x123456789ull);
    EXPECT_EQ(layout.ds64->dataSize, 400u);
    EXPECT_EQ(layout.ds64->sampleCount, 77u);
    // `statedSize` keeps what the chunk's own field holds, even where ds64 gives the real size;
    // the size that the walk uses is in `size`.
    EXPECT_EQ(layout.chunks[*layout.data].statedSize, kUnknownSize);
    EXPECT_EQ(layout.chunks[*layout.data].bodyOffset, WaveOffsets(wave).dataBody);
  }
  // A ds64 chunk anywhere but first, or in a RIFF file, is just a chunk.
  const WaveFile riff{.chunksBeforeFmt = {PatternChunk("ds64", 28)}, .sampleBytes = 4};
  EXPECT_FALSE(Parse(WaveBytes(riff)).ds64.has_value());
  // Cut inside the ds64 body: no sizes.
  const WaveFile cut{.containerId = "RF64", .sampleBytes = 4, .keepBytes = 30};
  const WaveLayout layout = Parse(WaveBytes(cut));
  EXPECT_EQ(layout.container, Container::kRf64);
  EXPECT_FALSE(layout.ds64.has_value());
  // Cut after the three sizes, inside the table's length: the sizes stand.
  const WaveFile sizesOnly{.containerId = "RF64", .sampleBytes = 4, .keepBytes = 20 + 26};
  const WaveLayout sized = Parse(WaveBytes(sizesOnly));
  ASSERT_TRUE(sized.ds64.has_value());
  EXPECT_EQ(sized.ds64->dataSize, 4u);
}

TEST(ChunkParserTest, WideFilesStepByTheSizesOfDs64) {
  // (id, the body's size as walked); `unknown`: the last chunk's size is
  // 0xFFFFFFFF that nothing resolves, so the walk ends with it.
  struct WideCase {
    const char* name;
    WaveFile wave;
    std::vector<std::pair<std::string, uint64_t>> chunks;
    bool unknown;
  };
  // Its body has 26 bytes, but its header states 0xFFFFFFFF, so the true size must come from a
  // table entry.
  const Chunk unknownList{.id = "LIST", .body = Pattern(26), .statedSize = kUnknownSize};
  // A ds64 body is 28 bytes and 12 more for each table entry: 40 with one, 64 with three. An
  // unsized LIST runs to the end of the file, over the data chunk as well: 26 + 8 + 40 = 74. Sizes
  // from ds64 are kept as stated even if the file is shorter, as with 2^40; they end the walk but
  // do not count as unknown.
  const WideCase cases[] = {
      {"RF64, chunks after an odd data",
       {.containerId = "RF64",
        .sampleBytes = 401,
        .chunksAfterData = {PatternChunk("iXML", 31), PatternChunk("smpl", 36)}},
       {{"ds64", 28}, {"fmt ", 16}, {"data", 401}, {"iXML", 31}, {"smpl", 36}},
       false},
      {"BW64, chunks after the data",
       {.containerId = "BW64", .sampleBytes = 400, .chunksAfterData = {PatternChunk("LIST", 8)}},
       {{"ds64", 28}, {"fmt ", 16}, {"data", 400}, {"LIST", 8}},
       false},
      {"another chunk sized by the table",
       {.containerId = "RF64",
        .chunksBeforeData = {unknownList},
        .sampleBytes = 40,
        .chunksAfterData = {PatternChunk("smpl", 36)},
        .ds64 = {.table = {{"LIST", 26}}}},
       {{"ds64", 40}, {"fmt ", 16}, {"LIST", 26}, {"data", 40}, {"smpl", 36}},
       false},
      {"two of one id take the table's entries in order",
       {.containerId = "RF64",
        .chunksBeforeData = {unknownList,
                             {.id = "LIST", .body = Pattern(10), .statedSize = kUnknownSize}},
        .sampleBytes = 40,
        .ds64 = {.table = {{"JUNK", 4}, {"LIST", 26}, {"LIST", 10}}}},
       {{"ds64", 64}, {"fmt ", 16}, {"LIST", 26}, {"LIST", 10}, {"data", 40}},
       false},
      {"a chunk the table does not size ends the walk",
       {.containerId = "RF64",
        .chunksBeforeData = {unknownList},
        .sampleBytes = 40,
        .ds64 = {.table = {{"JUNK", 26}}}},
       {{"ds64", 40}, {"fmt ", 16}, {"LIST", 26 + 8 + 40}},
       true},
      {"no ds64: the data runs to the end",
       {.containerId = "RF64",
        .sampleBytes = 40,
        .chunksAfterData = {PatternChunk("smpl", 36)},
        .ds64Chunk = false},
       {{"fmt ", 16}, {"data", 40 + 8 + 36}},
       true},
      {"ds64 states more data than the file holds",
       {.containerId = "RF64",
        .sampleBytes = 40,
        .chunksAfterData = {PatternChunk("smpl", 36)},
        .ds64 = {.dataSize = uint64_t{1} << 40}},
       {{"ds64", 28}, {"fmt ", 16}, {"data", uint64_t{1} << 40}},
       false},
      {"a table size near 2^64 ends the walk without wrapping",
       {.containerId = "RF64",
        .chunksBeforeData = {unknownList},
        .sampleBytes = 40,
        .ds64 = {.table = {{"LIST", UINT64_MAX - 7}}}},
       {{"ds64", 40}, {"fmt ", 16}, {"LIST", UINT64_MAX - 7}},
       false},
      {"RIFF: 0xFFFFFFFF runs to the end",
       {.dataSize = kUnknownSize, .sampleBytes = 40, .chunksAfterData = {PatternChunk("smpl", 36)}},
       {{"fmt ", 16}, {"data", 40 + 8 + 36}},
       true},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = WaveBytes(c.wave);
    const WaveLayout layout = Parse(bytes);
    std::vector<std::pair<std::string, uint64_t>> walked;
    // `size` is the resolved one, not the field in the chunk's header.
    for (const ChunkInfo& chunk : layout.chunks) walked.emplace_back(Id(chunk), chunk.size);
    EXPECT_EQ(walked, c.chunks);
    ASSERT_FALSE(layout.chunks.empty());
    // Only the last chunk may have an unknown size: nothing can be found after it, so one further
    // up would mean the walk had guessed where to go on.
    for (size_t i = 0; i < layout.chunks.size(); ++i)
      EXPECT_EQ(layout.chunks[i].sizeUnknown, c.unknown && i + 1 == layout.chunks.size()) << i;
    // Unset where an unsized LIST has taken in the data chunk.
    if (layout.data) {
      EXPECT_EQ(layout.chunks[*layout.data].bodyOffset, WaveOffsets(c.wave).dataBody);
    }
  }
}

TEST(ChunkParserTest, FilesThatAreNoWaveFileAtAll) {
  // Each size cuts the header at another place: nothing at all, inside the id, inside the form
  // type, before the first chunk, and one byte short of that chunk's whole header (12 + 8 = 20).
  for (size_t size : {size_t{0}, size_t{3}, size_t{10}, size_t{12}, size_t{19}}) {
    SCOPED_TRACE(size);
    const Bytes bytes = Slice(
        Bytes{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0},
        0, size);
    const WaveLayout layout = Parse(bytes);
    EXPECT_EQ(layout.container, size >= 4 ? Container::kRiff : Container::kUnknown);
    // What is there of the form type is still counted: 2 characters for a file of 10 bytes, 4 for
    // 12 and 19, none for 0 and 3.
    EXPECT_EQ(layout.formTypeLength, size > 8 ? std::min<size_t>(size - 8, 4) : 0);
    EXPECT_TRUE(layout.chunks.empty());
  }
  const WaveLayout text = Parse(Bytes(100, 'x'));
  EXPECT_EQ(text.container, Container::kUnknown);
  EXPECT_FALSE(text.fmt.has_value());
}

TEST(ChunkParserTest, ReadErrorMidwayKeepsWhatWasWalked) {
  // fmt is at 12, LIST at 36 and data at 36 + 8 + 26 = 70.
  const WaveFile wave{.chunksBeforeData = {PatternChunk("LIST", 26)}, .sampleBytes = 40};
  const Bytes bytes = WaveBytes(wave);
  // The LIST header (at 36) reads; the data header after it does not.
  WaveLayout layout;
  // Reads fail from byte 71, the second byte of the data header. The call returns false, but the
  // two chunks before it stay in the layout.
  EXPECT_FALSE(
      ParseWaveLayout(bytes.size(), ReadsOf(bytes, 36 + 8 + 26 + 1), ParseOptions{}, &layout));
  EXPECT_EQ(Ids(layout), (std::vector<std::string>{"fmt ", "LIST"}));
  EXPECT_FALSE(layout.data.has_value());
  // A failure at the very first read.
  EXPECT_FALSE(ParseWaveLayout(bytes.size(), ReadsOf(bytes, 0), ParseOptions{}, &layout));
  EXPECT_TRUE(layout.chunks.empty());
}

TEST(ChunkParserTest, AFreshLayoutEachTime) {
  WaveLayout layout;
  const Bytes full = WaveBytes({.sampleBytes = 4});
  ASSERT_TRUE(ParseWaveLayout(full.size(), ReadsOf(full), ParseOptions{}, &layout));
  ASSERT_EQ(layout.chunks.size(), 2u);
  // A named object and not a temporary, because ReadsOf keeps a reference to it.
  const Bytes empty;
  // An empty file is no error; the call succeeds and must clear the chunks, the indexes and the
  // container left by the first one.
  EXPECT_TRUE(ParseWaveLayout(0, ReadsOf(empty), ParseOptions{}, &layout));
  EXPECT_TRUE(layout.chunks.empty());
  EXPECT_FALSE(layout.fmt.has_value());
  EXPECT_EQ(layout.container, Container::kUnknown);
}

}  // namespace
