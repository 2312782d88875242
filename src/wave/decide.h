#ifndef VANDRUSK_WAVE_DECIDE_H_
#define VANDRUSK_WAVE_DECIDE_H_

/// What a rate job comes to for one file that reads well, decided from its
/// facts alone: skipped (--from names another rate), unchanged, failed (the
/// core cannot plan the change), or changed by a plan of writes. Nothing is
/// read or written here; in place and into a folder both apply the plan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wave/file.h"
#include "wave/rate_plan.h"
#include "wave/rate_statements.h"
#include "wave/speed.h"
#include "wave/wave_facts.h"

/// The job asked for: a rate or a speed, and the options that decide which
/// files take it and how the outcome is shown.
struct RateJob {
  /// The new rate of every file; unused when `speed` is given.
  uint32_t rate = 0;
  /// Each file's new rate is the rate its header states at this speed.
  std::optional<Speed> speed;
  std::optional<uint32_t> from;
  bool dryRun = false;
  bool force = false;
  NameText nameText = NameText::kUtf8;
};

enum class Outcome {
  kChanged,    // the new rate is declared (or would be, in a dry run)
  kUnchanged,  // it was declared already
  kSkipped,    // --from: the file declares another rate
  kFailed,
};

/// What became of one FILE.
struct FileResult {
  Outcome outcome = Outcome::kFailed;
  uint32_t oldRate = 0;  // when the file could be read
  /// The header's rate as stated, exactly ("22254.545454545454545" for an
  /// AIFF rate that is no whole number); "" when not read.
  std::string statedRate;
  /// kChanged, kUnchanged: the rate the file declares now (or would, in a
  /// dry run); each file's own at a speed.
  uint32_t newRate = 0;
  /// kFailed: what failed; its Message() is the whole reason a report
  /// gives.
  Status failure;
  /// kChanged: the statements of the rate beyond the format header that
  /// change with it (iXML, smpl).
  std::vector<RatePlace> alsoChanged;
  /// kChanged: a FLAC stream in the streamable subset leaves it (its
  /// frame headers defer to STREAMINFO for a rate with no code of its own).
  bool leavesSubset = false;
};

/// "changed", "unchanged", "skipped", "failed": the outcome as the front
/// ends' JSON names it.
const char* OutcomeName(Outcome outcome);

struct Decision {
  FileResult result;
  RatePlan plan;  // kChanged: every statement of the rate, the header last
};

/// --from is compared with the header's rate; at a speed, the new rate is
/// the header's rate (exactly, when it is no whole number) times the factor
/// (SpeedRate). A file whose header states the new rate already is changed
/// all the same when another statement disagrees. A failure carries the
/// core's reason and the old rate.
Decision Decide(const WaveFacts& facts, const RateJob& job);

#endif  // VANDRUSK_WAVE_DECIDE_H_
