#include "batch/report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

std::string Hz(uint32_t rate) { return std::to_string(rate) + " Hz"; }

// Columns are as wide as their widest cell in characters, not bytes, so
// UTF-8 names line up on a terminal.
size_t Width(const std::string& text) {
  size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string Seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

std::string FileLine(const std::string& name, const FileResult& result, const RateJob& job) {
  switch (result.outcome) {
    case Outcome::kChanged:
      return std::string(job.dryRun ? "would change" : "changed") + "  " + name + "  " +
             std::to_string(result.oldRate) + " -> " + Hz(job.rate) + "\n";
    case Outcome::kUnchanged:
      return "unchanged  " + name + "  " + Hz(result.oldRate) + "\n";
    case Outcome::kSkipped:
      return "skipped  " + name + "  " + Hz(result.oldRate) + ", not " + Hz(job.from.value_or(0)) +
             "\n";
    case Outcome::kFailed:
      break;
  }
  return "";
}

void Tally::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kChanged:
      ++changed;
      break;
    case Outcome::kUnchanged:
      ++unchanged;
      break;
    case Outcome::kSkipped:
      ++skipped;
      break;
    case Outcome::kFailed:
      ++failed;
      break;
  }
}

std::string SummaryLine(const Tally& tally) {
  return std::to_string(tally.changed) + " changed, " + std::to_string(tally.unchanged) +
         " unchanged, " + std::to_string(tally.skipped) + " skipped, " +
         std::to_string(tally.failed) + " failed\n";
}

std::string ErrorLine(const std::string& name, const std::string& reason) {
  return "vandrusk-batch: " + name + ": " + reason + "\n";
}

const char* FormatLabel(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kPcm:
      return "PCM";
    case SampleEncoding::kFloat:
      return "IEEE float";
    case SampleEncoding::kExtensiblePcm:
      return "PCM (EXTENSIBLE)";
    case SampleEncoding::kExtensibleFloat:
      return "IEEE float (EXTENSIBLE)";
    case SampleEncoding::kUnsupported:
      break;
  }
  return "unsupported";
}

double DurationSeconds(const WaveFacts& facts) {
  if (facts.format.sampleRate == 0) return 0;
  return static_cast<double>(SampleFrames(facts)) / facts.format.sampleRate;
}

std::string InfoTable(const std::vector<InfoRow>& rows) {
  struct Column {
    const char* heading;
    bool number;
  };
  static constexpr Column kColumns[] = {
      {"FILE", false},      {"CONTAINER", false}, {"FORMAT", false},   {"CHANNELS", true},
      {"RATE", true},       {"BYTE RATE", true},  {"BLOCK ALIGN", true}, {"BITS", true},
      {"FRAMES", true},     {"SECONDS", true},
  };
  constexpr size_t kCount = sizeof kColumns / sizeof kColumns[0];

  std::vector<std::vector<std::string>> cells;
  cells.push_back({});
  for (const Column& column : kColumns) cells.back().push_back(column.heading);
  for (const InfoRow& row : rows) {
    if (!row.ok) continue;
    const WaveFormat& f = row.facts.format;
    cells.push_back({row.name, ContainerName(row.facts.container), FormatLabel(f.encoding),
                     std::to_string(f.channels), std::to_string(f.sampleRate),
                     std::to_string(f.byteRate), std::to_string(f.blockAlign),
                     std::to_string(f.bitsPerSample), std::to_string(SampleFrames(row.facts)),
                     Seconds(DurationSeconds(row.facts))});
  }
  if (cells.size() == 1) return "";

  size_t widths[kCount] = {};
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
    // The last column is a number: no trailing blanks to strip, but the
    // FILE column may be alone in a line of a narrow table.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    table += text + "\n";
  }
  return table;
}

std::string InfoJson(const InfoRow& row) {
  nlohmann::ordered_json object;
  object["file"] = row.name;
  object["ok"] = row.ok;
  if (row.ok) {
    const WaveFormat& f = row.facts.format;
    object["error"] = nullptr;
    object["container"] = ContainerName(row.facts.container);
    object["format"] = EncodingName(f.encoding);
    object["format_tag"] = f.formatTag;
    object["channels"] = f.channels;
    object["sample_rate"] = f.sampleRate;
    object["byte_rate"] = f.byteRate;
    object["block_align"] = f.blockAlign;
    object["bits_per_sample"] = f.bitsPerSample;
    object["data_bytes"] = row.facts.dataBytes;
    object["frames"] = SampleFrames(row.facts);
    object["duration_seconds"] = DurationSeconds(row.facts);
  } else {
    object["error"] = row.error;
    for (const char* key : {"container", "format", "format_tag", "channels", "sample_rate",
                            "byte_rate", "block_align", "bits_per_sample", "data_bytes", "frames",
                            "duration_seconds"})
      object[key] = nullptr;
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
