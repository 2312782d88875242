// The page's binding over files held in memory: the facts as the page's
// table reads them, refusals and failed reads in vandrusk-batch's words, and
// plans whose writes, applied to the bytes, give the changed file.

#include "web/page_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "support/wave_bytes.h"
#include "wave/flac_stream.h"

namespace {

using namespace wavebytes;
using Json = nlohmann::json;

// A file of `bytes`, then zeros up to `size` (a large file without its
// sample bytes, as a sparse file reads).
ReadAtFunction Reader(const Bytes& bytes, uint64_t size) {
  return [bytes, size](uint64_t offset, void* into, size_t n, size_t* got) {
    const uint64_t end = std::min<uint64_t>(size, offset + n);
    *got = offset < end ? static_cast<size_t>(end - offset) : 0;
    auto* out = static_cast<unsigned char*>(into);
    std::memset(out, 0, *got);
    if (offset < bytes.size()) {
      const size_t held = std::min<size_t>(*got, bytes.size() - static_cast<size_t>(offset));
      std::memcpy(out, bytes.data() + offset, held);
    }
    return Status::Ok();
  };
}

Json Describe(const Bytes& bytes) {
  return Json::parse(DescribeFile(bytes.size(), Reader(bytes, bytes.size())));
}

Json Plan(const Bytes& bytes, uint32_t rate, std::optional<uint32_t> from = std::nullopt) {
  RateJob job;
  job.rate = rate;
  job.from = from;
  return Json::parse(PlanFile(bytes.size(), Reader(bytes, bytes.size()), job));
}

// `bytes` with the plan's writes applied, as the page's download is made.
Bytes Applied(Bytes bytes, const Json& plan) {
  for (const Json& write : plan["writes"]) {
    const auto offset = write["offset"].get<size_t>();
    const std::string hex = write["bytes"];
    for (size_t i = 0; i < hex.size() / 2; ++i)
      bytes.at(offset + i) = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  }
  return bytes;
}

std::string Recorder(const std::string& rate) {
  return "<?xml version=\"1.0\"?>\n<BWFXML>\n\t<SPEED>\n\t\t<FILE_SAMPLE_RATE>" + rate +
         "</FILE_SAMPLE_RATE>\n\t</SPEED>\n</BWFXML>\n";
}

TEST(DescribeFile, StatesWhatInfoJsonStates) {
  const Bytes file =
      WaveBytes({.channels = 1,
                 .rate = 48000,
                 .sampleBytes = 960,
                 .chunksAfterData = {IxmlTextChunk(Recorder("48048")), SmplPeriodChunk(20833)}});
  const Json facts = Describe(file);
  EXPECT_EQ(facts["ok"], true);
  EXPECT_EQ(facts["container"], "RIFF");
  EXPECT_EQ(facts["format"], "pcm");
  EXPECT_EQ(facts["format_tag"], 1);
  EXPECT_EQ(facts["channels"], 1);
  EXPECT_EQ(facts["sample_rate"], 48000);
  EXPECT_EQ(facts["byte_rate"], 96000);
  EXPECT_EQ(facts["block_align"], 2);
  EXPECT_EQ(facts["bits_per_sample"], 16);
  EXPECT_EQ(facts["data_bytes"], 960);
  EXPECT_EQ(facts["frames"], 480);
  EXPECT_EQ(facts["rate_statements"], Json::parse(R"([{"where":"fmt","rate":48000,"text":"48000"},
                            {"where":"iXML FILE_SAMPLE_RATE","rate":48048,"text":"48048"},
                            {"where":"smpl","rate":48000,"text":"48000"}])"));
  EXPECT_EQ(facts["rates_agree"], false);
}

// Sizes beyond 32 bits (and beyond what a double rounds in its last
// places, short of 2^53) come through whole.
TEST(DescribeFile, Rf64BeyondFourGibibytes) {
  const uint64_t dataBytes = (uint64_t{5} << 30) + 4;  // 5 GiB and a frame
  const WaveFile wave{.containerId = "RF64", .sampleBytes = 0, .ds64 = {.dataSize = dataBytes}};
  const Bytes head = WaveBytes(wave);
  const uint64_t size = head.size() + dataBytes;
  const Json facts = Json::parse(DescribeFile(size, Reader(head, size)));
  ASSERT_EQ(facts["ok"], true) << facts.dump();
  EXPECT_EQ(facts["container"], "RF64");
  EXPECT_EQ(facts["data_bytes"].get<uint64_t>(), dataBytes);
  EXPECT_EQ(facts["frames"].get<uint64_t>(), dataBytes / 4);
}

TEST(DescribeFile, RefusalsInTheBatchProgramsWords) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  const std::string text = "just some text, long enough to be looked at as a header";
  const Case cases[] = {
      {"not audio", Bytes(text.begin(), text.end()), "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"MPEG in WAVE", WaveBytes({.formatTag = 0x55, .fmtSize = 18, .sampleBytes = 100}),
       "unsupported format 0x0055 (MPEG audio): the data states its own rate"},
      {"fmt cut off", WaveBytes({.sampleBytes = 100, .keepBytes = 30}),
       "fmt chunk cut off by the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json facts = Describe(c.bytes);
    EXPECT_EQ(facts["ok"], false);
    EXPECT_EQ(facts["error"], c.error);
    // The plan of a refused file fails with the same reason, writing nothing.
    const Json plan = Plan(c.bytes, 44100);
    EXPECT_EQ(plan["outcome"], "failed");
    EXPECT_EQ(plan["reason"], c.error);
    EXPECT_FALSE(plan.contains("writes") && !plan["writes"].empty());
  }
}

// A CAF file of 16-bit stereo PCM at `rate` (desc's big-endian double),
// with `frames` frames of silence.
Bytes Caf(double rate, uint32_t frames) {
  Bytes out;
  auto big = [&out](uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  PutText(out, "caff");
  big(1, 2);  // version
  big(0, 2);  // flags
  PutText(out, "desc");
  big(32, 8);
  uint64_t bits;
  std::memcpy(&bits, &rate, sizeof bits);
  big(bits, 8);
  PutText(out, "lpcm");
  big(2, 4);   // big-endian signed integers
  big(4, 4);   // bytes per packet
  big(1, 4);   // frames per packet
  big(2, 4);   // channels
  big(16, 4);  // bits
  PutText(out, "data");
  big(4 + uint64_t{frames} * 4, 8);
  big(0, 4);  // edit count
  out.resize(out.size() + size_t{frames} * 4);
  return out;
}

// desc's rate as text: the shortest decimal that reads back to the double,
// as the native build writes it (std::to_chars there; emscripten's libc++
// has none, and the core makes the same text by other means).
TEST(DescribeFile, CafRateAsTheShortestDecimal) {
  struct Case {
    double rate;
    const char* text;
  };
  const Case cases[] = {
      {44100, "44100"},         {8000.5, "8000.5"}, {22254.545454545454, "22254.545454545452"},
      {192000.25, "192000.25"}, {1e6, "1e+06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json facts = Describe(Caf(c.rate, 10));
    ASSERT_EQ(facts["ok"], true) << facts.dump();
    EXPECT_EQ(facts["container"], "CAF");
    EXPECT_EQ(facts["rate_statements"][0]["text"], c.text);
    EXPECT_EQ(facts["frames"], 10);
  }
  // A whole rate is one the header states: no change to make.
  EXPECT_EQ(Plan(Caf(44100, 10), 44100)["outcome"], "unchanged");
}

// A read that fails says why, as vandrusk-batch's reading does.
TEST(DescribeFile, ReadThatFailsGivesItsReason) {
  const ReadAtFunction failing = [](uint64_t, void*, size_t, size_t* got) {
    *got = 0;
    return OwnFailure("read", FailureKind::kIo, 5, "Input/output error");
  };
  const Json facts = Json::parse(DescribeFile(1000, failing));
  EXPECT_EQ(facts["ok"], false);
  EXPECT_EQ(facts["error"], "Input/output error");
}

TEST(PlanFile, OutcomesOfARateJob) {
  const Bytes plain = WaveBytes({.rate = 48000, .sampleBytes = 400});
  const Bytes disagreeing = WaveBytes(
      {.rate = 44100, .sampleBytes = 400, .chunksAfterData = {IxmlTextChunk(Recorder("48000"))}});
  struct Case {
    const char* what;
    const Bytes& bytes;
    uint32_t rate;
    std::optional<uint32_t> from;
    const char* outcome;
    size_t writes;
  };
  const Case cases[] = {
      {"a new rate", plain, 44100, std::nullopt, "changed", 1},
      {"--from that matches", plain, 44100, 48000u, "changed", 1},
      {"--from that does not", plain, 44100, 32000u, "skipped", 0},
      {"the rate it states", plain, 48000, std::nullopt, "unchanged", 0},
      // The header states the rate already, the iXML chunk another.
      {"statements that disagree", disagreeing, 44100, std::nullopt, "changed", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json plan = Plan(c.bytes, c.rate, c.from);
    EXPECT_EQ(plan["outcome"], c.outcome);
    EXPECT_EQ(plan["writes"].size(), c.writes);
    EXPECT_EQ(plan["old"], c.bytes == plain ? "48000" : "44100");
  }
}

TEST(PlanFile, WritesMakeTheChangedFileHeaderLast) {
  const WaveFile wave{
      .rate = 48000,
      .sampleBytes = 400,
      .chunksAfterData = {IxmlTextChunk(Recorder("48000")), SmplPeriodChunk(20833)}};
  const Bytes file = WaveBytes(wave);
  const Json plan = Plan(file, 192000);
  ASSERT_EQ(plan["outcome"], "changed") << plan.dump();
  EXPECT_EQ(plan["also"], Json::parse(R"(["iXML FILE_SAMPLE_RATE","smpl"])"));
  ASSERT_EQ(plan["writes"].size(), 3u);
  const size_t fmtBody = WaveOffsets(wave).fmtBody;
  EXPECT_EQ(plan["writes"].back()["offset"], fmtBody + 4);

  const Bytes changed = Applied(file, plan);
  const Json facts = Describe(changed);
  EXPECT_EQ(facts["sample_rate"], 192000);
  EXPECT_EQ(facts["byte_rate"], 192000 * 4);
  EXPECT_EQ(facts["rates_agree"], true);
  for (const Json& statement : facts["rate_statements"]) EXPECT_EQ(statement["rate"], 192000);
  // Only the statements changed: the same size, the samples as they were.
  ASSERT_EQ(changed.size(), file.size());
  const size_t data = WaveOffsets(wave).dataBody;
  EXPECT_TRUE(std::equal(file.begin() + data, file.begin() + data + 400, changed.begin() + data));
}

// A FLAC stream of two frames at 44100 Hz: STREAMINFO and each frame
// header state the rate, each header behind its CRC-8, each frame behind
// its CRC-16.
Bytes FlacOfTwoFrames() {
  Bytes file{'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  Bytes info(34);
  info[0] = 1, info[2] = 1;  // blocks of 256 samples
  const uint32_t rate = 44100;
  info[10] = static_cast<unsigned char>(rate >> 12);
  info[11] = static_cast<unsigned char>(rate >> 4);
  info[12] = static_cast<unsigned char>((rate & 0xF) << 4 | 1 << 1);  // 2 channels
  info[13] = 15 << 4;                                                 // 16 bits
  info[17] = 2;                                                       // 512 samples
  file.insert(file.end(), info.begin(), info.end());
  for (unsigned char number = 0; number < 2; ++number) {
    // Blocks of 256 (code 8), 44100 Hz (code 9), stereo, 16 bits.
    Bytes frame{0xFF, 0xF8, 0x89, 0x18, number};
    frame.push_back(FlacCrc8(frame.data(), frame.size()));
    for (int i = 0; i < 40; ++i) frame.push_back(static_cast<unsigned char>(i * 37 + number));
    const uint16_t crc = FlacCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    frame.push_back(static_cast<unsigned char>(crc));
    file.insert(file.end(), frame.begin(), frame.end());
  }
  return file;
}

// The page's download of a FLAC stream changes every frame header and both
// of its CRCs with STREAMINFO, as the batch program's plan does: the
// changed file reads whole, every statement at the new rate.
TEST(PlanFile, FlacFramesChangeWithStreamInfo) {
  const Bytes file = FlacOfTwoFrames();
  ASSERT_EQ(Describe(file)["ok"], true) << Describe(file).dump();
  const Json plan = Plan(file, 48000);
  ASSERT_EQ(plan["outcome"], "changed") << plan.dump();
  const Bytes changed = Applied(file, plan);
  const Json facts = Describe(changed);
  ASSERT_EQ(facts["ok"], true) << facts.dump();
  EXPECT_EQ(facts["sample_rate"], 48000);
  EXPECT_EQ(facts["rates_agree"], true) << facts.dump();
  // The second frame's header: code 10 is 48000 Hz.
  const size_t second = 42 + 48;
  EXPECT_EQ(changed.at(second + 2) & 0x0F, 0x0A);
}

Json PlanAtSpeed(const Bytes& bytes, const std::string& speed, uint32_t from = 0) {
  RateJob job;
  const Status status = PageJob(0, from, speed, &job);
  EXPECT_TRUE(status.ok()) << status.Message();
  return Json::parse(PlanFile(bytes.size(), Reader(bytes, bytes.size()), job));
}

// The form's job: a speed when one is given (the rate field unused), else
// the rate; a speed that is none fails with --speed's reason.
TEST(PageJob, SpeedOrRate) {
  RateJob job;
  ASSERT_TRUE(PageJob(44100, 48000, "", &job).ok());
  EXPECT_EQ(job.rate, 44100u);
  EXPECT_FALSE(job.speed);
  EXPECT_EQ(job.from, 48000u);
  ASSERT_TRUE(PageJob(44100, 0, "432/440", &job).ok());
  ASSERT_TRUE(job.speed);
  EXPECT_EQ(job.speed->numerator, 54u);
  EXPECT_EQ(job.speed->denominator, 55u);
  EXPECT_FALSE(job.from);

  const Status malformed = PageJob(0, 0, "432:440", &job);
  EXPECT_FALSE(malformed.ok());
  EXPECT_FALSE(job.speed);
  EXPECT_EQ(malformed.Message(),
            "'432:440' is not a speed: a decimal (1.001), a ratio (432/440) or cents (-31.77c)");
  EXPECT_EQ(Json::parse(CheckSpeed("432:440")),
            Json({{"ok", false}, {"error", malformed.Message()}}));
  EXPECT_EQ(Json::parse(CheckSpeed("-31.77c")), Json({{"ok", true}}));

  // Planned so, the file fails with the reason, unread and unchanged.
  const ReadAtFunction unread = [](uint64_t, void*, size_t, size_t* got) {
    ADD_FAILURE() << "read";
    *got = 0;
    return Status::Ok();
  };
  const Json plan = Json::parse(PlanPageJob(1000, unread, 0, 0, "432:440"));
  EXPECT_EQ(plan["outcome"], "failed");
  EXPECT_EQ(plan["reason"], malformed.Message());
  EXPECT_TRUE(plan["writes"].empty());
  const Bytes wave = WaveBytes({.rate = 44100, .sampleBytes = 400});
  EXPECT_EQ(
      Json::parse(PlanPageJob(wave.size(), Reader(wave, wave.size()), 0, 0, "432/440"))["new"],
      43298);
  EXPECT_EQ(Json::parse(PlanPageJob(wave.size(), Reader(wave, wave.size()), 48000, 0, ""))["new"],
            48000);
}

// Each file's new rate from the rate its header states exactly (a CAF
// rate with a fraction too), "new" beside "old", and the speed's failures
// as the file's own.
TEST(PlanFile, AtASpeed) {
  const Bytes wave48 = WaveBytes({.rate = 48000, .sampleBytes = 400});
  const Bytes wave44 = WaveBytes({.rate = 44100, .sampleBytes = 400});
  const Bytes caf = Caf(8000.5, 10);
  struct Case {
    const char* what;
    const Bytes& bytes;
    const char* speed;
    uint32_t from;
    const char* outcome;
    const char* old;
    Json newRate;  // null: none in the answer
    const char* reason;
  };
  const Case cases[] = {
      {"432/440 of 48000", wave48, "432/440", 0, "changed", "48000", 47127, nullptr},
      {"432/440 of 44100", wave44, "432/440", 0, "changed", "44100", 43298, nullptr},
      {"25/24, a half up", wave44, "25/24", 0, "changed", "44100", 45938, nullptr},
      {"cents", wave48, "-31.77c", 0, "changed", "48000", 47127, nullptr},
      {"8000.5 Hz exactly, doubled", caf, "2", 0, "changed", "8000.5", 16001, nullptr},
      {"--from another rate", wave44, "432/440", 48000, "skipped", "44100", nullptr, nullptr},
      {"a speed of 1", wave48, "1", 0, "unchanged", "48000", 48000, nullptr},
      {"beyond 32 bits", wave48, "100000", 0, "failed", "48000", nullptr,
       "speed 100000 makes the new rate 4800000000 Hz: above 4294967295 Hz, the most a header "
       "states"},
      {"rounds to 0", wave48, "0.00001", 0, "failed", "48000", nullptr,
       "speed 0.00001 makes the new rate 0 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json plan = PlanAtSpeed(c.bytes, c.speed, c.from);
    EXPECT_EQ(plan["outcome"], c.outcome) << plan.dump();
    EXPECT_EQ(plan["old"], c.old);
    EXPECT_EQ(plan.contains("new") ? plan["new"] : Json(), c.newRate);
    if (c.reason) {
      EXPECT_EQ(plan["reason"], c.reason);
    }
    if (plan["outcome"] == "changed") {
      EXPECT_EQ(Describe(Applied(c.bytes, plan))["sample_rate"], c.newRate);
    } else {
      EXPECT_TRUE(plan["writes"].empty());
    }
  }
}

// A FLAC frame header's rate code: 48000 Hz has one (the stream stays in
// the streamable subset), 43298 Hz none (the headers defer to STREAMINFO).
TEST(PlanFile, FlacAtASpeedSaysWhenItLeavesTheSubset) {
  const Bytes file = FlacOfTwoFrames();
  EXPECT_EQ(Describe(file)["subset"], true);
  const Json slower = PlanAtSpeed(file, "432/440");
  ASSERT_EQ(slower["outcome"], "changed") << slower.dump();
  EXPECT_EQ(slower["new"], 43298);
  EXPECT_EQ(slower["leaves_subset"], true);
  EXPECT_EQ(Describe(Applied(file, slower))["subset"], false);
  const Json faster = PlanAtSpeed(file, "48000/44100");
  EXPECT_EQ(faster["new"], 48000);
  EXPECT_EQ(faster["leaves_subset"], false);
  EXPECT_EQ(Describe(Applied(file, faster))["subset"], true);
}

TEST(PlanFile, IxmlWithNoRoomFailsWithTheReason) {
  // No whitespace between elements to give for a sixth digit.
  const Bytes file = WaveBytes(
      {.rate = 48000,
       .sampleBytes = 4,
       .chunksAfterData = {IxmlTextChunk(
           "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED></BWFXML>")}});
  const Json plan = Plan(file, 192000);
  EXPECT_EQ(plan["outcome"], "failed");
  EXPECT_NE(plan["reason"].get<std::string>().find("no room for the new FILE_SAMPLE_RATE"),
            std::string::npos)
      << plan["reason"];
  EXPECT_TRUE(plan["writes"].empty());
}

}  // namespace
