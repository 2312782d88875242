#ifndef VANDRUSK_WAVE_FACTS_JSON_H_
#define VANDRUSK_WAVE_FACTS_JSON_H_

/// What a file declares as the keys of `--info --json`, for every front end
/// that writes them: a format tag only where the container names one, no
/// byte rate, block or sample size for Vorbis's packets, null for the
/// length of a stream that does not state it, a rate with a fraction as a
/// double. Templates over the JSON type (nlohmann's ordered_json), so that
/// the core builds without it: the front ends that write JSON have it.

#include <string>

#include "wave/codec.h"
#include "wave/container.h"
#include "wave/flac_header.h"
#include "wave/rate_statements.h"
#include "wave/wave_facts.h"

/// A rate as JSON writes it: a whole number in its text as an integer, any
/// other (an AIFF or CAF rate with a fraction) as the nearest double.
template <typename Json>
Json RateJson(const std::string& text, double value) {
  if (text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 10)
    return Json(std::stoull(text));
  return Json(value);
}

/// Adds the facts' keys to `object`, in --info --json's order, from
/// "container" to "rates_agree" (and a FLAC stream's "subset").
template <typename Json>
void AddFactsJson(const WaveFacts& facts, Json& object) {
  const WaveFormat& f = facts.format();
  const Container container = facts.container();
  object["container"] = ContainerName(container);
  object["format"] = CodecName(f.codec, f.extensible);
  // AIFF-C and CAF name their format by a four-character code; plain AIFF,
  // FLAC and Ogg state none.
  if (container == Container::kAiffC || container == Container::kCaf) {
    object["format_tag"] = std::string(facts.header.decoded.fourCc, 4);
  } else if (container == Container::kAiff || container == Container::kOgg ||
             container == Container::kFlac) {
    object["format_tag"] = nullptr;
  } else {
    object["format_tag"] = f.formatTag;
  }
  object["channels"] = f.channels;
  const auto& stated = facts.statements.stated;
  object["sample_rate"] = stated.empty()
                              ? Json(f.sampleRate)
                              : RateJson<Json>(stated.front().text, stated.front().value);
  // Vorbis packets vary in size and state no byte rate, block or sample size.
  const bool packets = container == Container::kOgg;
  object["byte_rate"] = packets ? Json() : Json(f.byteRate);
  object["block_align"] = packets ? Json() : Json(f.blockAlign);
  object["bits_per_sample"] = packets ? Json() : Json(f.bitsPerSample);
  object["data_bytes"] = facts.dataBytes();
  object["frames"] = facts.lengthKnown() ? Json(facts.frames()) : Json();
  object["duration_seconds"] = facts.lengthKnown() ? Json(facts.seconds()) : Json();
  Json statements = Json::array();
  for (const StatedRate& rate : stated)
    statements.push_back(
        {{"where", RatePlaceName(rate.where)}, {"rate", RateJson<Json>(rate.text, rate.value)}});
  object["rate_statements"] = std::move(statements);
  object["rates_agree"] = facts.statements.Agree();
  // FLAC: whether STREAMINFO and the first frame's header keep to the
  // streamable subset.
  if (container == Container::kFlac) object["subset"] = FlacSubsetByFirstFrame(facts.header);
}

#endif  // VANDRUSK_WAVE_FACTS_JSON_H_
