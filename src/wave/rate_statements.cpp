#include "wave/rate_statements.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "wave/header_rate.h"
#include "wave/ixml_rate.h"
#include "wave/little_endian.h"
#include "wave/ogg_header.h"
#include "wave/smpl_rate.h"

namespace {

// All `n` bytes at `offset`, or why not: the read's failure, or a body the
// file holds only part of.
Status ReadExactly(const ReadAtFunction& readAt, uint64_t offset, void* into, size_t n,
                   const char* what) {
  size_t got = 0;
  Status read = readAt(offset, into, n, &got);
  if (!read.ok()) {
    read.reason = std::string("cannot read the ") + what + ": " + read.reason;
    return read;
  }
  if (got != n)
    return RefusedContent(std::string("the ") + what + " is cut off by the end of the file");
  return Status::Ok();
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
    case RatePlace::kVorbis: return "Vorbis header";
    case RatePlace::kFisbone: return "Skeleton fisbone";
    case RatePlace::kStreamInfo: return "STREAMINFO";
    case RatePlace::kFrameHeaders: return "frame headers";
  }
  return "?";
}

const char* RatePlaceShortName(RatePlace where) {
  switch (where) {
    case RatePlace::kIxml: return "iXML";
    case RatePlace::kVorbis: return "Vorbis";
    case RatePlace::kFisbone: return "fisbone";
    default: return RatePlaceName(where);
  }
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

namespace {

// The header's own statement (fmt, COMM or desc), from the rate the header
// reader decoded; `*headerRate` is it to the nearest whole number.
Status TakeHeaderStatement(const StatementPlace& statement, RateStatements* statements,
                           uint32_t* headerRate) {
  switch (statement.where) {
    case RatePlace::kFmt:
      *headerRate = static_cast<uint32_t>(statement.rate);
      statements->stated.push_back(Whole(RatePlace::kFmt, *headerRate));
      return Status::Ok();
    case RatePlace::kComm: {
      // The 80-bit rate exactly.
      const Extended& rate = statement.exact;
      if (const char* problem = AiffRateProblem(rate)) return RefusedContent(problem);
      statements->comm = rate;
      *headerRate = NearestIntegerAiffRate(rate);
      uint32_t whole = 0;
      if (AiffRateIsInteger(rate, &whole)) {
        statements->stated.push_back(Whole(RatePlace::kComm, whole));
      } else {
        const std::string text = AiffRateDecimal(rate);
        statements->stated.push_back({RatePlace::kComm, text, std::strtod(text.c_str(), nullptr)});
      }
      return Status::Ok();
    }
    default: {
      const double value = statement.exact.ToDouble();  // desc's double, exactly
      *headerRate = NearestWholeRate(value);
      statements->stated.push_back({RatePlace::kDesc, DoubleText(value), value});
      return Status::Ok();
    }
  }
}

// The iXML body: each FILE_SAMPLE_RATE in it is a statement. A body cut off
// by the end of the file is rewritten as far as it goes; one that cannot be
// read is said, not taken for one that states none.
Status ReadIxmlStatements(const StatementPlace& statement, uint64_t fileSize,
                          const ReadAtFunction& readAt, RateStatements* statements) {
  const uint64_t present = statement.offset < fileSize ? fileSize - statement.offset : 0;
  const uint64_t length = std::min(statement.length, present);
  if (length > kMaxIxmlBody) {
    return RefusedContent("the iXML chunk is larger than " + std::to_string(kMaxIxmlBody >> 20) +
                          " MiB");
  }
  IxmlChunk chunk{statement.offset, std::vector<unsigned char>(static_cast<size_t>(length))};
  Status read =
      ReadExactly(readAt, chunk.bodyOffset, chunk.body.data(), chunk.body.size(), "iXML chunk");
  if (!read.ok()) return read;
  const IxmlFileRates found = FindIxmlFileRates(chunk.body.data(), chunk.body.size());
  if (!found.ok()) return RefusedContent(found.unreadable);
  for (const IxmlFileRate& rate : found.rates)
    statements->stated.push_back(Whole(RatePlace::kIxml, rate.rate));
  statements->ixml = std::move(chunk);
  return Status::Ok();
}

// The smpl chunk's period, read against the header's rate. A body too
// short for dwSamplePeriod, and a period of 0, state nothing.
Status ReadSmplStatement(const StatementPlace& statement, uint32_t headerRate,
                         const ReadAtFunction& readAt, RateStatements* statements) {
  if (statement.length < kSamplePeriodInSmpl + 4) return Status::Ok();
  unsigned char bytes[4];
  const uint64_t at = statement.offset + kSamplePeriodInSmpl;
  Status read = ReadExactly(readAt, at, bytes, sizeof bytes, "smpl chunk");
  if (!read.ok()) return read;
  const uint32_t period = little_endian::Get32(bytes);
  statements->smpl = SmplPeriod{at, period};
  if (period == 0) return Status::Ok();
  // A header rate that is no whole number has a period of its own: a smpl
  // chunk stating it agrees with the header.
  const bool fractionalHeader = !statements->stated.empty() &&
                                statements->stated.front().text != std::to_string(headerRate) &&
                                statements->stated.front().value > 0;
  if (fractionalHeader && period == NearestWholeRate(1e9 / statements->stated.front().value)) {
    const StatedRate stated = statements->stated.front();
    statements->stated.push_back({RatePlace::kSmpl, stated.text, stated.value});
  } else {
    statements->stated.push_back(Whole(RatePlace::kSmpl, RateForSamplePeriod(period, headerRate)));
  }
  return Status::Ok();
}

// FLAC: STREAMINFO's rate, then the rates the frame headers state, read
// from every frame or from the first frame's header the reader decoded.
Status ReadFlacStatements(const AudioHeader& header, const StatementPlace& statement,
                          const ReadAtFunction& readAt, FrameWalk walk, unsigned walkThreads,
                          RateStatements* statements) {
  statements->stated.push_back(
      Whole(RatePlace::kStreamInfo, static_cast<uint32_t>(statement.rate)));
  if (walk == FrameWalk::kFirstFrame) {
    if (header.hasFirstFrame && header.firstFrame.rate != 0)
      statements->stated.push_back(Whole(RatePlace::kFrameHeaders, header.firstFrame.rate));
    return Status::Ok();
  }
  FlacWalk& frames = statements->flacFrames.emplace();
  FlacWalkSplit split;
  split.threads = walkThreads;
  Status read = WalkFlacFrames(header.fileSize, header.flac, readAt, &frames, split);
  if (!read.ok()) {
    read.reason = "cannot read the frames: " + read.reason;
    return read;
  }
  if (!frames.fault.empty()) return RefusedContent(frames.fault);
  for (uint32_t rate : frames.statedRates)
    statements->stated.push_back(Whole(RatePlace::kFrameHeaders, rate));
  return Status::Ok();
}

}  // namespace

Status ReadRateStatements(const AudioHeader& header, const ReadAtFunction& readAt,
                          RateStatements* statements, FrameWalk walk, unsigned walkThreads) {
  *statements = {};
  uint32_t headerRate = 0;  // the header's rate, to the nearest whole number
  for (const StatementPlace& statement : header.statementPlaces) {
    Status read;
    switch (statement.where) {
      case RatePlace::kFmt:
      case RatePlace::kComm:
      case RatePlace::kDesc: read = TakeHeaderStatement(statement, statements, &headerRate); break;
      case RatePlace::kIxml:
        read = ReadIxmlStatements(statement, header.fileSize, readAt, statements);
        break;
      case RatePlace::kSmpl:
        read = ReadSmplStatement(statement, headerRate, readAt, statements);
        break;
      case RatePlace::kVorbis:
      case RatePlace::kFisbone:
        // The Ogg walk read these with their pages.
        statements->stated.push_back(OggStatedRate(header, statement));
        break;
      case RatePlace::kStreamInfo:
        read = ReadFlacStatements(header, statement, readAt, walk, walkThreads, statements);
        break;
      case RatePlace::kFrameHeaders: break;  // never a place of its own: read with STREAMINFO
    }
    if (!read.ok()) return read;
  }
  return Status::Ok();
}

Status PlanNewRate(const AudioHeader& header, const RateStatements& statements, uint32_t newRate,
                   RatePlan* plan) {
  *plan = RatePlan{};
  if (header.container == Container::kOgg) return PlanOggRateChange(header, newRate, plan);
  PositionedWrite write;
  const Status encoded = EncodeHeaderRate(header, newRate, &write);
  if (!encoded.ok()) return encoded;
  const Status planned = PlanRateChange(write, statements.ixml, statements.smpl, newRate, plan);
  if (!planned.ok() || header.container != Container::kFlac) return planned;
  if (!statements.flacFrames) return RefusedContent("the frames were not read");
  FlacFramePlan frames;
  std::string reason;
  if (!PlanFlacFrames(*statements.flacFrames, header.flac.streamInfo.sampleRate, newRate, &frames,
                      &reason))
    return RefusedContent(std::move(reason));
  plan->frameWrites = std::move(frames.writes);
  plan->leavesSubset = frames.subsetBefore && !frames.subsetAfter;
  return Status::Ok();
}
