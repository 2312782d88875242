#ifndef VANDRUSK_BATCH_DECIDE_H_
#define VANDRUSK_BATCH_DECIDE_H_

/// What a rate job comes to for one file that reads well, decided from its
/// facts alone: skipped (--from names another rate), unchanged, failed (the
/// core cannot plan the change), or changed by a plan of writes. Nothing is
/// read or written here; in place and into a folder both apply the plan.

#include "batch/rate_job.h"
#include "batch/wave_facts.h"
#include "wave/rate_plan.h"

struct Decision {
  FileResult result;
  RatePlan plan;  // kChanged: every statement of the rate, the header last
};

/// --from is compared with the header's rate; a file whose header states
/// the new rate already is changed all the same when another statement
/// disagrees. A failure carries the core's reason and the old rate.
Decision Decide(const WaveFacts& facts, const RateJob& job);

#endif  // VANDRUSK_BATCH_DECIDE_H_
