#include "batch/report.h"

#include "wave/facts_json.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "wave/utf16.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Whether Windows takes the last part of `name` for a device: CON, PRN,
// AUX, NUL, COM1-9 and LPT1-9, in any case, with any extension, and with
// blanks before the extension.
bool IsDeviceName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string stem = name.substr(slash == std::string::npos ? 0 : slash + 1);
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// A character of $'...': the C escapes the shell knows by a letter, every
// other byte as three octal digits.
std::string DollarEscape(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                         static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
  return std::string(digits, sizeof digits);
}

// The name as a JSON string, quotes included: what nlohmann writes for
// well-formed UTF-8, and \udcXX for each byte outside it.
std::string JsonName(const std::string& name) {
  std::string text = "\"";
  for (size_t at = 0; at < name.size();) {
    const size_t length = Utf8SequenceLength(name, at);
    if (length == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(name[at]);
      text += "\\udc";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
      ++at;
      continue;
    }
    const std::string piece = name.substr(at, length);
    // The quotes nlohmann puts around an escaped character go.
    const std::string escaped = nlohmann::json(piece).dump();
    text += escaped.substr(1, escaped.size() - 2);
    at += length;
  }
  return text + "\"";
}

std::string Hz(uint32_t rate) { return std::to_string(rate) + " Hz"; }

// Columns are as wide as their widest cell in characters, not bytes, so
// UTF-8 names line up on a terminal.
size_t Width(const std::string& text) {
  size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The header's rate as the file states it, exactly.
std::string RateText(const InfoRow& row) {
  if (row.facts.statements.stated.empty()) return std::to_string(row.facts.format().sampleRate);
  return row.facts.statements.stated.front().text;
}

// "iXML 48048, smpl 48000 (disagree)"; "" for a file that states its rate in
// the header alone.
std::string OtherRates(const RateStatements& statements) {
  std::string text;
  for (size_t i = 1; i < statements.stated.size(); ++i) {
    if (!text.empty()) text += ", ";
    text += std::string(RatePlaceShortName(statements.stated[i].where)) + " " +
            statements.stated[i].text;
  }
  if (!text.empty() && !statements.Agree()) text += " (disagree)";
  return text;
}

// A stated rate as a JSON number: whole numbers as integers.
nlohmann::ordered_json RateNumber(const std::string& text, double value) {
  return RateJson<nlohmann::ordered_json>(text, value);
}

// The object after its "file" member, which JsonName writes: nlohmann
// writes no lone surrogates.
std::string WithName(const std::string& name, const nlohmann::ordered_json& object) {
  const std::string rest = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "{\"file\":" + JsonName(name) + "," + rest.substr(1) + "\n";
}

std::string Seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

std::string ShownName(const std::string& name) {
  bool escapes = false;
  for (size_t at = 0; at < name.size() && !escapes;) {
    const size_t length = Utf8SequenceLength(name, at);
    escapes = length == 0 || IsControl(static_cast<unsigned char>(name[at]));
    at += length;
  }
  const bool quotes =
      escapes || name.empty() || name.back() == '.' || name.back() == ' ' || IsDeviceName(name);
  if (!quotes) return name;

  std::string text = "'";
  bool quoted = true;  // inside '...'; else just after a $'...'
  std::string run;     // the escapes of a $'...' being gathered
  const auto endRun = [&] {
    if (run.empty()) return;
    if (quoted) text += "'";
    text += "$'" + run + "'";
    run.clear();
    quoted = false;
  };
  for (size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    const size_t length = Utf8SequenceLength(name, at);
    if (length == 0 || IsControl(byte)) {
      run += DollarEscape(byte);
      ++at;
      continue;
    }
    endRun();
    if (!quoted) text += "'";
    quoted = true;
    text += byte == '\'' ? std::string("'\\''") : name.substr(at, length);
    at += length;
  }
  endRun();
  if (quoted) text += "'";
  return text;
}

std::string FileLine(const std::string& shownAs, const FileResult& result, const RateJob& job) {
  const std::string name = ShownName(shownAs);
  // The file's rate as it states it: exactly, when it is no whole number.
  const std::string old =
      result.statedRate.empty() ? std::to_string(result.oldRate) : result.statedRate;
  switch (result.outcome) {
    case Outcome::kChanged: {
      std::string also;
      for (const RatePlace where : result.alsoChanged)
        also += std::string(also.empty() ? " (also " : ", ") + RatePlaceName(where);
      if (!also.empty()) also += ")";
      if (result.leavesSubset) also += ", out of FLAC's streamable subset";
      return std::string(job.dryRun ? "would change" : "changed") + "  " + name + "  " + old +
             " -> " + Hz(result.newRate) + also + "\n";
    }
    case Outcome::kUnchanged: return "unchanged  " + name + "  " + old + " Hz\n";
    case Outcome::kSkipped:
      return "skipped  " + name + "  " + old + " Hz, not " + Hz(job.from.value_or(0)) + "\n";
    case Outcome::kFailed: break;
  }
  return "";
}

void Tally::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kChanged: ++changed; break;
    case Outcome::kUnchanged: ++unchanged; break;
    case Outcome::kSkipped: ++skipped; break;
    case Outcome::kFailed: ++failed; break;
  }
}

std::string SummaryLine(const Tally& tally) {
  return std::to_string(tally.changed) + " changed, " + std::to_string(tally.unchanged) +
         " unchanged, " + std::to_string(tally.skipped) + " skipped, " +
         std::to_string(tally.failed) + " failed\n";
}

std::string ErrorLine(const std::string& name, const std::string& reason) {
  return "vandrusk-batch: " + ShownName(name) + ": " + reason + "\n";
}

const char* FormatLabel(Codec codec, bool extensible) {
  switch (codec) {
    case Codec::kPcm: return extensible ? "PCM (EXTENSIBLE)" : "PCM";
    case Codec::kFloat: return extensible ? "IEEE float (EXTENSIBLE)" : "IEEE float";
    case Codec::kAlaw: return extensible ? "A-law (EXTENSIBLE)" : "A-law";
    case Codec::kMulaw: return extensible ? "mu-law (EXTENSIBLE)" : "mu-law";
    case Codec::kImaAdpcm: return extensible ? "IMA ADPCM (EXTENSIBLE)" : "IMA ADPCM";
    case Codec::kMsAdpcm: return extensible ? "MS ADPCM (EXTENSIBLE)" : "MS ADPCM";
    case Codec::kVorbis: return "Vorbis";
    case Codec::kFlac: return "FLAC";
    case Codec::kUnsupported: break;
  }
  return "unsupported";
}

std::string InfoTable(const std::vector<InfoRow>& rows) {
  struct Column {
    const char* heading;
    bool number;
  };
  static constexpr Column kColumns[] = {
      {"FILE", false},  {"CONTAINER", false}, {"FORMAT", false},      {"CHANNELS", true},
      {"RATE", true},   {"BYTE RATE", true},  {"BLOCK ALIGN", true},  {"BITS", true},
      {"FRAMES", true}, {"SECONDS", true},    {"OTHER RATES", false},
  };
  // The last column only where some file states its rate beyond the header.
  bool others = false;
  for (const InfoRow& row : rows)
    if (row.ok && row.facts.statements.stated.size() > 1) others = true;
  const size_t kCount = sizeof kColumns / sizeof kColumns[0] - (others ? 0 : 1);

  std::vector<std::vector<std::string>> cells;
  cells.push_back({});
  for (const Column& column : kColumns) cells.back().push_back(column.heading);
  for (const InfoRow& row : rows) {
    if (!row.ok) continue;
    const WaveFormat& f = row.facts.format();
    // Vorbis packets vary in size and state no byte rate, block or sample size.
    const bool packets = row.facts.container() == Container::kOgg;
    const auto number = [&](uint32_t value) { return packets ? "-" : std::to_string(value); };
    cells.push_back({ShownName(row.name), ContainerName(row.facts.container()),
                     FormatLabel(f.codec, f.extensible), std::to_string(f.channels), RateText(row),
                     number(f.byteRate), number(f.blockAlign), number(f.bitsPerSample),
                     !row.facts.lengthKnown() ? "unknown" : std::to_string(row.facts.frames()),
                     !row.facts.lengthKnown() ? "unknown" : Seconds(row.facts.seconds()),
                     OtherRates(row.facts.statements)});
  }
  if (cells.size() == 1) return "";

  std::vector<size_t> widths(kCount);
  for (const auto& line : cells)
    for (size_t i = 0; i < kCount; ++i) widths[i] = std::max(widths[i], Width(line[i]));

  std::string table;
  for (const auto& line : cells) {
    std::string text;
    for (size_t i = 0; i < kCount; ++i) {
      const std::string padding(widths[i] - Width(line[i]), ' ');
      if (i > 0) text += "  ";
      text += kColumns[i].number ? padding + line[i] : line[i] + padding;
    }
    // Trailing blanks of the last column (OTHER RATES is text) and of a
    // FILE column alone in a line of a narrow table go.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    table += text + "\n";
  }
  return table;
}

std::string InfoJson(const InfoRow& row) {
  nlohmann::ordered_json object;
  object["ok"] = row.ok;
  if (row.ok) {
    object["error"] = nullptr;
    AddFactsJson(row.facts, object);
  } else {
    object["error"] = row.error;
    for (const char* key : {"container", "format", "format_tag", "channels", "sample_rate",
                            "byte_rate", "block_align", "bits_per_sample", "data_bytes", "frames",
                            "duration_seconds", "rate_statements", "rates_agree"})
      object[key] = nullptr;
  }
  return WithName(row.name, object);
}

std::string FileJson(const std::string& name, const FileResult& result, const RateJob& job) {
  nlohmann::ordered_json object;
  object["outcome"] = OutcomeName(result.outcome);
  object["dry_run"] = job.dryRun;
  if (!result.statedRate.empty()) {
    object["old_rate"] =
        RateNumber(result.statedRate, std::strtod(result.statedRate.c_str(), nullptr));
  } else if (result.oldRate != 0) {
    object["old_rate"] = result.oldRate;
  } else {
    object["old_rate"] = nullptr;
  }
  const bool rated = result.outcome == Outcome::kChanged || result.outcome == Outcome::kUnchanged;
  object["new_rate"] = rated ? nlohmann::ordered_json(result.newRate) : nullptr;
  nlohmann::ordered_json also = nlohmann::ordered_json::array();
  for (const RatePlace where : result.alsoChanged) also.push_back(RatePlaceName(where));
  object["also_changed"] = also;
  object["error"] = result.outcome == Outcome::kFailed
                        ? nlohmann::ordered_json(result.failure.Message())
                        : nullptr;
  return WithName(name, object);
}
