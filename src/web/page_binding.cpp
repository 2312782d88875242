#include "web/page_binding.h"

#include <nlohmann/json.hpp>

#include "wave/codec.h"
#include "wave/container.h"
#include "wave/flac_header.h"
#include "wave/rate_statements.h"
#include "wave/wave_facts.h"
#include "wave/wave_format.h"

namespace {

using Json = nlohmann::ordered_json;

// A stated rate as --info --json writes it: whole numbers as integers, any
// other (an AIFF or CAF rate with a fraction) as the nearest double.
Json RateNumber(const StatedRate& rate) {
  if (rate.text.find_first_not_of("0123456789") == std::string::npos && rate.text.size() <= 10)
    return std::stoull(rate.text);
  return rate.value;
}

// The format's tag as --info --json names it: the four-character code of
// AIFF-C and CAF, none for plain AIFF, the fmt tag of the WAVE family.
Json FormatTag(const WaveFacts& facts) {
  switch (facts.container()) {
    case Container::kAiffC:
    case Container::kCaf: return std::string(facts.header.decoded.fourCc, 4);
    case Container::kAiff:
    case Container::kFlac:
    case Container::kOgg: return nullptr;
    default: return facts.format().formatTag;
  }
}

Json FactsJson(const WaveFacts& facts) {
  const WaveFormat& f = facts.format();
  Json object;
  object["ok"] = true;
  object["container"] = ContainerName(facts.container());
  object["format"] = CodecName(f.codec, f.extensible);
  object["format_tag"] = FormatTag(facts);
  object["channels"] = f.channels;
  object["sample_rate"] = facts.statements.stated.empty()
                              ? Json(f.sampleRate)
                              : RateNumber(facts.statements.stated.front());
  const bool packets = facts.container() == Container::kOgg;
  // Vorbis packets vary in size and state no byte rate, block or sample size.
  object["byte_rate"] = packets ? Json() : Json(f.byteRate);
  object["block_align"] = packets ? Json() : Json(f.blockAlign);
  object["bits_per_sample"] = packets ? Json() : Json(f.bitsPerSample);
  object["data_bytes"] = facts.dataBytes();
  object["frames"] = facts.lengthKnown() ? Json(facts.frames()) : Json();
  object["duration_seconds"] = facts.lengthKnown() ? Json(facts.seconds()) : Json();
  Json statements = Json::array();
  // "text" beside --info's keys: the rate exactly, for the page to show.
  for (const StatedRate& rate : facts.statements.stated)
    statements.push_back(
        {{"where", RatePlaceName(rate.where)}, {"rate", RateNumber(rate)}, {"text", rate.text}});
  object["rate_statements"] = std::move(statements);
  object["rates_agree"] = facts.statements.Agree();
  if (facts.container() == Container::kFlac)
    object["subset"] = FlacSubsetByFirstFrame(facts.header);
  return object;
}

Json Failed(const std::string& reason) {
  Json object;
  object["ok"] = false;
  object["error"] = reason;
  return object;
}

// The reason a file is not described, in vandrusk-batch's words.
Json Describe(uint64_t size, const ReadAtFunction& readAt, WaveFacts* facts) {
  const Status read = ReadWaveFacts(size, readAt, facts);
  if (!read.ok()) return Failed(read.Message());
  return FactsJson(*facts);
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Dump(const Json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string DescribeFile(uint64_t size, const ReadAtFunction& readAt) {
  WaveFacts facts;
  return Dump(Describe(size, readAt, &facts));
}

Status PageJob(uint32_t rate, uint32_t from, const std::string& speed, RateJob* job) {
  *job = RateJob{};
  if (from != 0) job->from = from;
  if (speed.empty()) {
    job->rate = rate;
    return Status::Ok();
  }
  Speed parsed;
  const Status status = ParseSpeed(speed, &parsed);
  if (status.ok()) job->speed = parsed;
  return status;
}

std::string CheckSpeed(const std::string& text) {
  Speed speed;
  const Status status = ParseSpeed(text, &speed);
  if (!status.ok()) return Dump(Failed(status.Message()));
  return Dump({{"ok", true}});
}

std::string PlanFile(uint64_t size, const ReadAtFunction& readAt, const RateJob& job) {
  WaveFacts facts;
  Json object = Describe(size, readAt, &facts);
  if (!object["ok"].get<bool>()) {
    object["outcome"] = "failed";
    object["reason"] = object["error"];
    return Dump(object);
  }
  const Decision decision = Decide(facts, job);
  const FileResult& result = decision.result;
  object["outcome"] = OutcomeName(result.outcome);
  object["old"] = result.statedRate.empty() ? std::to_string(result.oldRate) : result.statedRate;
  if (result.outcome == Outcome::kChanged || result.outcome == Outcome::kUnchanged)
    object["new"] = result.newRate;
  if (result.outcome == Outcome::kFailed) object["reason"] = result.failure.Message();
  Json also = Json::array();
  for (const RatePlace where : result.alsoChanged) also.push_back(RatePlaceName(where));
  object["also"] = std::move(also);
  object["leaves_subset"] = result.leavesSubset;
  Json writes = Json::array();
  if (result.outcome == Outcome::kChanged) {
    // A FLAC stream's frame headers and CRCs first, as the plan applies
    // them, then the header's statements.
    for (const FrameWrite& write : decision.plan.frameWrites)
      writes.push_back(
          {{"offset", write.offset},
           {"bytes", Hex(std::vector<unsigned char>(write.bytes, write.bytes + write.length))}});
    for (const PositionedWrite& write : decision.plan.writes)
      writes.push_back({{"offset", write.offset}, {"bytes", Hex(write.bytes)}});
  }
  object["writes"] = std::move(writes);
  return Dump(object);
}

std::string PlanPageJob(uint64_t size, const ReadAtFunction& readAt, uint32_t rate, uint32_t from,
                        const std::string& speed) {
  RateJob job;
  const Status status = PageJob(rate, from, speed, &job);
  if (status.ok()) return PlanFile(size, readAt, job);
  Json object = Failed(status.Message());
  object["outcome"] = "failed";
  object["reason"] = status.Message();
  object["writes"] = Json::array();
  return Dump(object);
}
