#include "wave/decide.h"

#include "wave/rate_statements.h"

Decision Decide(const WaveFacts& facts, const RateJob& job) {
  const RateStatements& statements = facts.statements;
  Decision decision;
  decision.result.oldRate = facts.format().sampleRate;
  if (!statements.stated.empty()) decision.result.statedRate = statements.stated.front().text;
  if (job.from && !statements.HeaderStates(*job.from)) {
    decision.result.outcome = Outcome::kSkipped;
    return decision;
  }
  if (statements.HeaderStates(job.rate) && statements.Agree()) {
    decision.result.outcome = Outcome::kUnchanged;
    return decision;
  }
  const Status planned = PlanNewRate(facts.header, statements, job.rate, &decision.plan);
  if (!planned.ok()) {
    // A failed file reports its old rate and the reason, not the stated one.
    decision.result = FileResult{};
    decision.result.outcome = Outcome::kFailed;
    decision.result.oldRate = facts.format().sampleRate;
    decision.result.reason = planned.Message();
    return decision;
  }
  decision.result.outcome = Outcome::kChanged;
  if (decision.plan.ixmlChanged) decision.result.alsoChanged.push_back(RatePlace::kIxml);
  if (decision.plan.smplChanged) decision.result.alsoChanged.push_back(RatePlace::kSmpl);
  return decision;
}
