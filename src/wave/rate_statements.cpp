#include "wave/rate_statements.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "wave/big_endian.h"
#include "wave/ixml_rate.h"
#include "wave/little_endian.h"
#include "wave/smpl_rate.h"

namespace {

bool ReadExactly(const ReadAtFunction& readAt, uint64_t offset, void* into, size_t n,
                 const char* what, std::string* reason) {
  size_t got = 0;
  if (!readAt(offset, into, n, &got)) {
    *reason = std::string("cannot read the ") + what;
    return false;
  }
  if (got != n) {
    *reason = std::string("the ") + what + " is cut off by the end of the file";
    return false;
  }
  return true;
}

StatedRate Whole(RatePlace where, uint32_t rate) {
  return {where, std::to_string(rate), static_cast<double>(rate)};
}

// The shortest decimal of a double that reads back to it.
std::string DoubleText(double value) {
  char text[64];
#ifdef __EMSCRIPTEN__
  // Emscripten's libc++ has no std::to_chars of a double: the same text from
  // printf, the fewest significant digits that read back, fixed or with an
  // exponent as to_chars picks (the shorter, fixed on a tie).
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
  const std::string scientific = text;
  const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  std::snprintf(text, sizeof text, "%.*f", std::max(0, digits - 1 - exponent), value);
  const std::string fixed = text;
  return fixed.size() <= scientific.size() ? fixed : scientific;
#else
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
#endif
}

}  // namespace

const char* RatePlaceName(RatePlace where) {
  switch (where) {
    case RatePlace::kFmt: return "fmt";
    case RatePlace::kComm: return "COMM";
    case RatePlace::kDesc: return "desc";
    case RatePlace::kIxml: return "iXML FILE_SAMPLE_RATE";
    case RatePlace::kSmpl: return "smpl";
  }
  return "?";
}

const char* RatePlaceShortName(RatePlace where) {
  return where == RatePlace::kIxml ? "iXML" : RatePlaceName(where);
}

bool RateStatements::Agree() const {
  for (const StatedRate& rate : stated)
    if (rate.text != stated.front().text) return false;
  return true;
}

bool RateStatements::HeaderStates(uint32_t rate) const {
  if (stated.empty()) return false;
  if (comm) return CompareAiffRate(*comm, rate) == 0;
  // fmt states whole numbers; a desc double is a whole number exactly when
  // its shortest text is one.
  return stated.front().text == std::to_string(rate);
}

bool ReadRateStatements(const AudioHeader& header, const ReadAtFunction& readAt,
                        RateStatements* statements, std::string* reason) {
  *statements = {};
  uint32_t headerRate = 0;  // the header's rate, to the nearest whole number
  for (const RateStatement& statement : header.statements) {
    switch (statement.where) {
      case RatePlace::kFmt: {
        headerRate = static_cast<uint32_t>(statement.rate);
        statements->stated.push_back(Whole(RatePlace::kFmt, headerRate));
        break;
      }
      case RatePlace::kComm: {
        unsigned char bytes[10];
        if (!ReadExactly(readAt, statement.offset, bytes, sizeof bytes, "COMM rate", reason))
          return false;
        const Extended rate = DecodeExtended80(bytes);
        if (const char* problem = AiffRateProblem(rate)) {
          *reason = problem;
          return false;
        }
        statements->comm = rate;
        headerRate = NearestIntegerAiffRate(rate);
        uint32_t whole = 0;
        if (AiffRateIsInteger(rate, &whole)) {
          statements->stated.push_back(Whole(RatePlace::kComm, whole));
        } else {
          const std::string text = AiffRateDecimal(rate);
          statements->stated.push_back(
              {RatePlace::kComm, text, std::strtod(text.c_str(), nullptr)});
        }
        break;
      }
      case RatePlace::kDesc: {
        unsigned char bytes[8];
        if (!ReadExactly(readAt, statement.offset, bytes, sizeof bytes, "desc rate", reason))
          return false;
        const double value = big_endian::GetDouble(bytes);
        headerRate = NearestWholeRate(value);
        statements->stated.push_back({RatePlace::kDesc, DoubleText(value), value});
        break;
      }
      case RatePlace::kIxml: {
        // A body cut off by the end of the file is rewritten as far as it goes.
        const uint64_t present =
            statement.offset < header.fileSize ? header.fileSize - statement.offset : 0;
        const uint64_t length = std::min(statement.length, present);
        if (length > kMaxIxmlBody) {
          *reason = "the iXML chunk is larger than " + std::to_string(kMaxIxmlBody >> 20) + " MiB";
          return false;
        }
        IxmlChunk chunk{statement.offset, std::vector<unsigned char>(static_cast<size_t>(length))};
        if (!ReadExactly(readAt, chunk.bodyOffset, chunk.body.data(), chunk.body.size(),
                         "iXML chunk", reason))
          return false;
        // Each FILE_SAMPLE_RATE is a statement; a body that cannot be read
        // is said, not taken for one that states none.
        const IxmlFileRates found = FindIxmlFileRates(chunk.body.data(), chunk.body.size());
        if (!found.ok()) {
          *reason = found.unreadable;
          return false;
        }
        for (const IxmlFileRate& rate : found.rates)
          statements->stated.push_back(Whole(RatePlace::kIxml, rate.rate));
        statements->ixml = std::move(chunk);
        break;
      }
      case RatePlace::kSmpl: {
        // A body too short for dwSamplePeriod states nothing.
        if (statement.length < kSamplePeriodInSmpl + 4) break;
        unsigned char bytes[4];
        const uint64_t at = statement.offset + kSamplePeriodInSmpl;
        if (!ReadExactly(readAt, at, bytes, sizeof bytes, "smpl chunk", reason)) return false;
        const uint32_t period = little_endian::Get32(bytes);
        statements->smpl = SmplPeriod{at, period};
        if (period == 0) break;
        // A header rate that is no whole number has a period of its own:
        // a smpl chunk stating it agrees with the header.
        const bool fractionalHeader =
            !statements->stated.empty() &&
            statements->stated.front().text != std::to_string(headerRate) &&
            statements->stated.front().value > 0;
        if (fractionalHeader &&
            period == NearestWholeRate(1e9 / statements->stated.front().value)) {
          const StatedRate stated = statements->stated.front();
          statements->stated.push_back({RatePlace::kSmpl, stated.text, stated.value});
        } else {
          statements->stated.push_back(
              Whole(RatePlace::kSmpl, RateForSamplePeriod(period, headerRate)));
        }
        break;
      }
    }
  }
  return true;
}

bool ReadRateStatements(const AudioHeader& header, File& file, RateStatements* statements,
                        std::string* reason) {
  Status readStatus;
  const ReadAtFunction readAt = [&](uint64_t offset, void* into, size_t n, size_t* got) {
    readStatus = file.ReadAt(offset, into, n, got);
    return readStatus.ok();
  };
  if (ReadRateStatements(header, readAt, statements, reason)) return true;
  if (!readStatus.ok()) *reason += ": " + readStatus.Message();
  return false;
}

Status PlanNewRate(const AudioHeader& header, const RateStatements& statements, uint32_t newRate,
                   RatePlan* plan) {
  *plan = RatePlan{};
  PositionedWrite write;
  const Status encoded = EncodeHeaderRate(header, newRate, &write);
  if (!encoded.ok()) return encoded;
  std::string reason;
  if (!PlanRateChange(write, statements.ixml, statements.smpl, newRate, plan, &reason))
    return RefusedContent(std::move(reason));
  return Status::Ok();
}
