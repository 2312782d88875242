/*
 * Turns the facts of one file, and what a rate job would do to it, into JSON text. DescribeFile
 * and PlanFile both read through Describe, whose "ok" says whether the facts can be used; only
 * then does PlanFile ask Decide for an outcome. The file is never written here: changes go back as
 * offsets with hex bytes.
 */
#include "web/page_binding.h"

#include <nlohmann/json.hpp>

#include "wave/facts_json.h"
#include "wave/wave_facts.h"

namespace {

using Json = nlohmann::ordered_json;

Json FactsJson(const WaveFacts& facts) {
  Json object;
  object["ok"] = true;
  // Has to come before the loop, which pairs the entries of "rate_statements" with stated by
  // index, so both must keep the same order.
  AddFactsJson(facts, object);
  // "text" beside --info's keys: each rate exactly, for the page to show.
  for (size_t i = 0; i < facts.statements.stated.size(); ++i)
    object["rate_statements"][i]["text"] = facts.statements.stated[i].text;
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

// Two digits a byte, high half first: 0x4b gives 4 and 11, so "4b". The bytes are unsigned, which
// keeps both indexes within 0 to 15.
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
  // Indent -1 keeps the text on one line. With replace, bytes that are not valid UTF-8 become
  // U+FFFD, where the default handler would throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string DescribeFile(uint64_t size, const ReadAtFunction& readAt) {
  WaveFacts facts;
  return Dump(Describe(size, readAt, &facts));
}

Status PageJob(uint32_t rate, uint32_t from, const std::string& speed, RateJob* job) {
  *job = RateJob{};
  // Zero stands for any rate, so the field keeps its default instead of taking 0 as a rate to
  // match.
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
  // Text in both cases: the rate as stated where there is such text, else the number in decimal.
  object["old"] = result.statedRate.empty() ? std::to_string(result.oldRate) : result.statedRate;
  if (result.outcome == Outcome::kChanged || result.outcome == Outcome::kUnchanged)
    object["new"] = result.newRate;
  if (result.outcome == Outcome::kFailed) object["reason"] = result.failure.Message();
  Json also = Json::array();
  for (const RatePlace where : result.alsoChanged) also.push_back(RatePlaceName(where));
  object["also"] = std::move(also);
  object["leaves_subset"] = result.leavesSubset;
  Json writes = Json::array();
  // For the other outcomes "writes" is still present, as an empty array.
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
  // The one message goes under both "error" and "reason", as PlanFile does for a file that cannot
  // be read.
  Json object = Failed(status.Message());
  object["outcome"] = "failed";
  object["reason"] = status.Message();
  object["writes"] = Json::array();
  return Dump(object);
}
