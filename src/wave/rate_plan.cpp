/*
 * Turns a new rate into an ordered list of writes, checks their sizes for use in place, and
 * carries them out. PlanRateChange works only on chunk data its caller has already read;
 * InPlaceProblem and ApplyRatePlan then take the plan it fills. They share one convention: the
 * header's write ends the list.
 */
#include "wave/rate_plan.h"

#include "wave/ixml_rate.h"
#include "wave/little_endian.h"
#include "wave/smpl_rate.h"

Status PlanRateChange(const PositionedWrite& header, const std::optional<IxmlChunk>& ixml,
                      const std::optional<SmplPeriod>& smpl, uint32_t newRate, RatePlan* plan) {
  *plan = {};
  if (ixml) {
    const IxmlFileRates found = FindIxmlFileRates(ixml->body.data(), ixml->body.size());
    if (!found.ok()) return RefusedContent(found.unreadable);
    // Stays empty when the chunk states no rate, so no write is added below.
    IxmlRewrite rewrite;
    if (!found.rates.empty()) {
      Status rewritten =
          RewriteIxmlFileRate(ixml->body.data(), ixml->body.size(), newRate, &rewrite);
      if (!rewritten.ok()) return rewritten;
    }
    if (!rewrite.bytes.empty()) {
      plan->writes.push_back({ixml->bodyOffset + rewrite.begin, std::move(rewrite.bytes)});
      plan->ixmlChanged = true;
    }
  }
  if (smpl && smpl->period != 0) {
    const uint32_t period = SamplePeriodForRate(newRate);
    if (period != smpl->period) {
      PositionedWrite write{smpl->offset, std::vector<unsigned char>(4)};
      little_endian::Put32(write.bytes.data(), period);
      plan->writes.push_back(std::move(write));
      plan->smplChanged = true;
    }
  }
  // ApplyRatePlan knows the header's write only by its last place: append nothing to the list
  // after it.
  plan->writes.push_back(header);
  return Status::Ok();
}

std::string InPlaceProblem(const RatePlan& plan) {
  for (const PositionedWrite& write : plan.writes) {
    if (write.bytes.size() > kMaxInPlaceWrite) {
      return "the iXML chunk has room for the new digits only " +
             std::to_string(write.bytes.size()) +
             " bytes away: in place, a crash could tear so long a move of its text (into a folder "
             "with --output-dir the copy is written whole)";
    }
  }
  return "";
}

Status ApplyRatePlan(File& file, const RatePlan& plan, FlushBeforeHeader flush) {
  for (size_t i = 0; i < plan.writes.size(); ++i) {
    // With three writes, i = 2 is the header's; a header alone has i = 0 and skips the flush.
    const bool header = i + 1 == plan.writes.size();
    if (header && i > 0 && flush == FlushBeforeHeader::kYes) {
      const Status synced = file.SyncData();
      // Returning here leaves the header at its old rate.
      if (!synced.ok()) return synced;
    }
    const PositionedWrite& write = plan.writes[i];
    const Status status = file.WriteAtOnce(write.offset, write.bytes.data(), write.bytes.size());
    if (!status.ok()) return status;
  }
  return Status::Ok();
}
