// The iXML FILE_SAMPLE_RATE rewrite on any chunk body: it stays in bounds,
// keeps the body's size, states the new rate afterwards, and moves nothing
// but whitespace (and trailing NUL padding) besides the digits.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "wave/ixml_rate.h"

namespace {

bool IsPadding(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
}

std::vector<unsigned char> WithoutPadding(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> kept;
  for (unsigned char c : bytes)
    if (!IsPadding(c)) kept.push_back(c);
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t newRate = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                           static_cast<uint32_t>(data[3]) << 24;
  const std::vector<unsigned char> body(data + 4, data + size);

  const auto found = FindIxmlFileRate(body.data(), body.size());
  if (found) {
    FUZZ_CHECK(found->valueBegin <= found->valueEnd && found->valueEnd <= body.size(),
               "value [%zu, %zu) in %zu bytes", found->valueBegin, found->valueEnd, body.size());
    // The text is the rate's digits (leading zeros allowed) and whitespace.
    uint64_t value = 0;
    for (size_t i = found->valueBegin; i < found->valueEnd; ++i) {
      if (IsPadding(body[i]) && body[i] != 0) continue;
      FUZZ_CHECK(body[i] >= '0' && body[i] <= '9', "byte %u in the value", body[i]);
      value = value * 10 + static_cast<uint64_t>(body[i] - '0');
      FUZZ_CHECK(value <= 0xFFFFFFFFu, "value beyond 32 bits");
    }
    FUZZ_CHECK(value == found->rate, "text %llu, rate %u", static_cast<unsigned long long>(value),
               found->rate);
  }

  IxmlRewrite rewrite;
  std::string reason;
  const bool ok = RewriteIxmlFileRate(body.data(), body.size(), newRate, &rewrite, &reason);
  if (!found) {
    FUZZ_CHECK(!ok, "rewrote a body that states no rate");
  }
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

  const auto again = FindIxmlFileRate(after.data(), after.size());
  FUZZ_CHECK(again && again->rate == newRate, "the rewritten body states %s",
             again ? std::to_string(again->rate).c_str() : "no rate");

  // Apart from whitespace and padding, the body is the old one with the new
  // digits in place of the old text.
  std::vector<unsigned char> expected(
      body.begin(), body.begin() + static_cast<std::ptrdiff_t>(found->valueBegin));
  const std::string digits = std::to_string(newRate);
  expected.insert(expected.end(), digits.begin(), digits.end());
  expected.insert(expected.end(), body.begin() + static_cast<std::ptrdiff_t>(found->valueEnd),
                  body.end());
  FUZZ_CHECK(WithoutPadding(expected) == WithoutPadding(after),
             "the rewrite moved more than whitespace");
  return 0;
}
