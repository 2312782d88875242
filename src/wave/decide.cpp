#include "wave/decide.h"

#include "wave/rate_statements.h"

namespace {

// The header's rate exactly: COMM's 80 bits, desc's double, fmt's whole
// number (which the double holds exactly too).
Extended HeaderRate(const WaveFacts& facts) {
  const RateStatements& statements = facts.statements;
  if (statements.comm) return *statements.comm;
  if (!statements.stated.empty()) return statements.stated.front().value;
  return facts.format().sampleRate;
}

// A chain of Ogg links, each with its own identification header, may state
// several rates, each the rate of its own link. A speed worked from the
// first link's rate and declared on every link would change the others by
// other factors: such a file takes a --rate, not a speed.
Status ChainTakesNoSpeed(const RateStatements& statements) {
  for (const StatedRate& stated : statements.stated) {
    if (stated.where == RatePlace::kVorbis && stated.text != statements.stated.front().text)
      return RefusedContent("the links of this chain state different rates (" +
                            statements.stated.front().text + " and " + stated.text +
                            " Hz): a speed would change them by different factors; give --rate");
  }
  return Status::Ok();
}

Decision Failed(const WaveFacts& facts, const Status& status) {
  // A failed file reports its old rate and the reason, not the stated one.
  Decision decision;
  decision.result.outcome = Outcome::kFailed;
  decision.result.oldRate = facts.format().sampleRate;
  decision.result.failure = status;
  return decision;
}

}  // namespace

Decision Decide(const WaveFacts& facts, const RateJob& job) {
  const RateStatements& statements = facts.statements;
  Decision decision;
  decision.result.oldRate = facts.format().sampleRate;
  if (!statements.stated.empty()) decision.result.statedRate = statements.stated.front().text;
  if (job.from && !statements.HeaderStates(*job.from)) {
    decision.result.outcome = Outcome::kSkipped;
    return decision;
  }
  uint32_t newRate = job.rate;
  if (job.speed) {
    const Status chain = ChainTakesNoSpeed(statements);
    if (!chain.ok()) return Failed(facts, chain);
    const Status worked = SpeedRate(HeaderRate(facts), *job.speed, &newRate);
    if (!worked.ok()) return Failed(facts, worked);
  }
  decision.result.newRate = newRate;
  if (statements.HeaderStates(newRate) && statements.Agree()) {
    decision.result.outcome = Outcome::kUnchanged;
    return decision;
  }
  const Status planned = PlanNewRate(facts.header, statements, newRate, &decision.plan);
  if (!planned.ok()) return Failed(facts, planned);
  decision.result.outcome = Outcome::kChanged;
  if (decision.plan.ixmlChanged) decision.result.alsoChanged.push_back(RatePlace::kIxml);
  if (decision.plan.smplChanged) decision.result.alsoChanged.push_back(RatePlace::kSmpl);
  if (decision.plan.linksChanged) decision.result.alsoChanged.push_back(RatePlace::kVorbis);
  if (decision.plan.fisboneChanged) decision.result.alsoChanged.push_back(RatePlace::kFisbone);
  if (!decision.plan.frameWrites.empty())
    decision.result.alsoChanged.push_back(RatePlace::kFrameHeaders);
  decision.result.leavesSubset = decision.plan.leavesSubset;
  return decision;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kChanged: return "changed";
    case Outcome::kUnchanged: return "unchanged";
    case Outcome::kSkipped: return "skipped";
    case Outcome::kFailed: break;
  }
  return "failed";
}
