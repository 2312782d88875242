#ifndef VANDRUSK_WAVE_RATE_STATEMENTS_H_
#define VANDRUSK_WAVE_RATE_STATEMENTS_H_

/// Every statement of a file's rate and what each states: the format
/// header's (fmt, COMM or desc), then the iXML chunk's FILE_SAMPLE_RATE and
/// the smpl chunk's period, read from the bodies the header reader found.
/// What --info shows, and what a change of the rate plans from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wave/aiff_rate.h"
#include "wave/audio_header.h"
#include "wave/file.h"
#include "wave/rate_plan.h"

/// The largest iXML body read; recorders write a few kilobytes.
inline constexpr uint64_t kMaxIxmlBody = 16 << 20;

struct StatedRate {
  RatePlace where = RatePlace::kFmt;
  /// The rate as decimal text, exactly: a whole number's digits, or for a
  /// COMM or desc rate that is none, the shortest decimal that reads back
  /// to the same bits ("22254.545454545454545").
  std::string text;
  /// The double nearest the rate (for JSON); exact for every whole number.
  double value = 0;
};

struct RateStatements {
  /// The header's first, then iXML (each FILE_SAMPLE_RATE) and smpl where
  /// they state a rate.
  std::vector<StatedRate> stated;
  /// COMM: the 80-bit rate exactly, for exact comparisons.
  std::optional<Extended> comm;
  /// The bodies a change rewrites.
  std::optional<IxmlChunk> ixml;
  std::optional<SmplPeriod> smpl;
  /// FLAC: every frame, walked (FrameWalk::kEveryFrame).
  std::optional<FlacWalk> flacFrames;

  /// True when every statement states the same rate.
  bool Agree() const;
  /// True when the header states exactly `rate`.
  bool HeaderStates(uint32_t rate) const;
};

/// "fmt", "COMM", "desc", "iXML FILE_SAMPLE_RATE", "smpl", "STREAMINFO",
/// "frame headers".
const char* RatePlaceName(RatePlace where);
/// The short form for a table cell: "iXML" for iXML FILE_SAMPLE_RATE.
const char* RatePlaceShortName(RatePlace where);

/// How much of a FLAC stream is read for the rate its frames state: every
/// frame (one read of the whole file, what a change needs), or the first
/// frame's header alone (what --info shows).
enum class FrameWalk { kEveryFrame, kFirstFrame };

/// Reads what the statements of `header` (a header the reader took) state.
/// A FLAC stream's frame headers count as one statement for each rate they
/// state other than by deferring to STREAMINFO; frames that cannot be
/// walked are refused with the reason ("frame 3 at byte 20931 is cut off by
/// the end of the file").
/// A read that fails is the read's failure, worded "cannot read the iXML
/// chunk: " and the system's reason. Refused (FailureKind::kRefused) when a
/// body is cut off by the end of the file, an iXML body is larger than
/// kMaxIxmlBody or cannot be read ("iXML chunk cannot be read: ..."), or
/// COMM states a rate this code takes for none.
/// `walkThreads`: the threads a walk of FLAC frames may share (see
/// FlacWalkSplit); more than 1 only where `readAt` may be called from
/// several threads at once.
Status ReadRateStatements(const AudioHeader& header, const ReadAtFunction& readAt,
                          RateStatements* statements, FrameWalk walk = FrameWalk::kEveryFrame,
                          unsigned walkThreads = 1);

/// The plan that makes every statement state `newRate`, the header's write
/// encoded by EncodeHeaderRate. Refused (FailureKind::kRefused, the reason
/// worded) when the header cannot state the rate (a byte rate beyond 32
/// bits) or the iXML chunk cannot be read or has no room for it.
Status PlanNewRate(const AudioHeader& header, const RateStatements& statements, uint32_t newRate,
                   RatePlan* plan);

#endif  // VANDRUSK_WAVE_RATE_STATEMENTS_H_
