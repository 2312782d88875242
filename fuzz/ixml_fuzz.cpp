// The iXML FILE_SAMPLE_RATE rewrite on any chunk body: every statement lies
// in the body and its text is its rate; a body that cannot be read is said
// so and refused by the rewrite; a rewrite stays in bounds, keeps the
// body's size and its statements, states the new rate in each afterwards,
// and moves nothing but whitespace (and NUL padding) besides the digits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "wave/ixml_rate.h"

namespace {

// The body as code units in its encoding; a UTF-16 body's odd last byte is
// a unit of its own.
std::vector<uint32_t> Units(const std::vector<unsigned char>& body, IxmlEncoding encoding) {
  std::vector<uint32_t> units;
  if (encoding == IxmlEncoding::kUtf8) return std::vector<uint32_t>(body.begin(), body.end());
  size_t i = 0;
  for (; i + 1 < body.size(); i += 2) {
    units.push_back(encoding == IxmlEncoding::kUtf16Le
                        ? static_cast<uint32_t>(body[i] | body[i + 1] << 8)
                        : static_cast<uint32_t>(body[i] << 8 | body[i + 1]));
  }
  if (i < body.size()) units.push_back(0x10000u | body[i]);
  return units;
}

size_t Width(IxmlEncoding encoding) { return encoding == IxmlEncoding::kUtf8 ? 1 : 2; }

bool IsPadding(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

std::vector<uint32_t> WithoutPadding(const std::vector<uint32_t>& units) {
  std::vector<uint32_t> kept;
  for (uint32_t c : units)
    if (!IsPadding(c)) kept.push_back(c);
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t newRate = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                           static_cast<uint32_t>(data[3]) << 24;
  const std::vector<unsigned char> body(data + 4, data + size);

  const IxmlFileRates found = FindIxmlFileRates(body.data(), body.size());
  const size_t width = Width(found.encoding);
  const std::vector<uint32_t> units = Units(body, found.encoding);
  if (!found.ok()) {
    FUZZ_CHECK(found.unreadable.rfind("iXML chunk cannot be read: ", 0) == 0 && found.rates.empty(),
               "unreadable: \"%s\" with %zu statements", found.unreadable.c_str(),
               found.rates.size());
  }
  size_t previousEnd = 0;
  for (const IxmlFileRate& rate : found.rates) {
    FUZZ_CHECK(previousEnd <= rate.valueBegin && rate.valueBegin <= rate.valueEnd &&
                   rate.valueEnd <= body.size() && rate.valueBegin % width == 0 &&
                   (rate.valueEnd - rate.valueBegin) % width == 0,
               "value [%zu, %zu) in %zu bytes after %zu", rate.valueBegin, rate.valueEnd,
               body.size(), previousEnd);
    previousEnd = rate.valueEnd;
    // The text is the rate's digits (leading zeros allowed) and whitespace;
    // one with character references is ixml_reader_fuzz's to check.
    const auto text = units.begin() + static_cast<std::ptrdiff_t>(rate.valueBegin / width);
    if (std::find(text, units.begin() + static_cast<std::ptrdiff_t>(rate.valueEnd / width), '&') !=
        units.begin() + static_cast<std::ptrdiff_t>(rate.valueEnd / width))
      continue;
    uint64_t value = 0;
    bool digits = false;
    for (size_t i = rate.valueBegin / width; i < rate.valueEnd / width; ++i) {
      if (IsPadding(units[i]) && units[i] != 0) continue;
      FUZZ_CHECK(units[i] >= '0' && units[i] <= '9', "unit %u in the value", units[i]);
      value = value * 10 + (units[i] - '0');
      digits = true;
      FUZZ_CHECK(value <= 0xFFFFFFFFu, "value beyond 32 bits");
    }
    FUZZ_CHECK(digits && value == rate.rate, "text %llu, rate %u",
               static_cast<unsigned long long>(value), rate.rate);
  }

  IxmlRewrite rewrite;
  const Status rewritten = RewriteIxmlFileRate(body.data(), body.size(), newRate, &rewrite);
  const bool ok = rewritten.ok();
  const std::string& reason = rewritten.Message();
  if (!ok) FUZZ_CHECK(rewritten.kind == FailureKind::kRefused, "a refusal of another kind");
  if (!found.ok()) FUZZ_CHECK(!ok && reason == found.unreadable, "rewrote: \"%s\"", reason.c_str());
  if (found.rates.empty()) FUZZ_CHECK(!ok, "rewrote a body that states no rate");
  if (!ok) {
    FUZZ_CHECK(rewrite.bytes.empty() && !reason.empty(), "a refusal with %zu bytes to write",
               rewrite.bytes.size());
    return 0;
  }
  FUZZ_CHECK(rewrite.begin <= body.size() && rewrite.bytes.size() <= body.size() - rewrite.begin,
             "write [%zu, +%zu) in %zu bytes", rewrite.begin, rewrite.bytes.size(), body.size());
  std::vector<unsigned char> after = body;
  std::copy(rewrite.bytes.begin(), rewrite.bytes.end(),
            after.begin() + static_cast<std::ptrdiff_t>(rewrite.begin));

  const IxmlFileRates again = FindIxmlFileRates(after.data(), after.size());
  FUZZ_CHECK(
      again.ok() && again.encoding == found.encoding && again.rates.size() == found.rates.size(),
      "the rewritten body: \"%s\", %zu statements of %zu", again.unreadable.c_str(),
      again.rates.size(), found.rates.size());
  for (const IxmlFileRate& rate : again.rates)
    FUZZ_CHECK(rate.rate == newRate, "the rewritten body states %u", rate.rate);

  // Apart from whitespace and padding, the body is the old one with the new
  // digits in place of each old text that stated another rate.
  std::vector<uint32_t> expected;
  size_t at = 0;
  for (const IxmlFileRate& rate : found.rates) {
    if (rate.rate == newRate) continue;
    expected.insert(expected.end(), units.begin() + static_cast<std::ptrdiff_t>(at),
                    units.begin() + static_cast<std::ptrdiff_t>(rate.valueBegin / width));
    for (char c : std::to_string(newRate)) expected.push_back(static_cast<uint32_t>(c));
    at = rate.valueEnd / width;
  }
  expected.insert(expected.end(), units.begin() + static_cast<std::ptrdiff_t>(at), units.end());
  FUZZ_CHECK(WithoutPadding(expected) == WithoutPadding(Units(after, found.encoding)),
             "the rewrite moved more than whitespace");
  return 0;
}
