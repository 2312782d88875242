/*
 * Turns a new rate into one patch for a header: the first statement place gives the offset, and
 * its kind picks the encoding and the length, 8 or 10 bytes.
 */
#include "wave/header_rate.h"

#include <string>

#include "wave/aiff_rate.h"
#include "wave/big_endian.h"
#include "wave/rate_fields.h"

Status EncodeHeaderRate(const AudioHeader& header, uint32_t rate, PositionedWrite* out) {
  *out = PositionedWrite{};
  if (!header.ok()) return RefusedContent(header.reason);
  if (header.statementPlaces.empty() || rate == 0)
    return RefusedContent("the header cannot state a rate of " + std::to_string(rate) + " Hz");
  const StatementPlace& statement = header.statementPlaces[0];
  // Set before the cases below can refuse, so after a refusal there the offset may be filled in
  // while the bytes are empty; go by the status.
  out->offset = statement.offset;
  switch (statement.where) {
    case RatePlace::kFmt: {
      const AudioFormat& format = header.decoded;
      const uint64_t byteRate = ByteRateAt(format, rate);
      // Held in 64 bits so that an excess shows before the cast below would cut it: block align
      // 65535 at 96000 Hz, one frame per block, gives 6291360000, above 4294967295.
      if (byteRate > UINT32_MAX) {
        return RefusedContent(
            "the new byte rate " + std::to_string(byteRate) + " (block align " +
            std::to_string(format.blockAlign) + " x " + std::to_string(rate) + " Hz" +
            (format.framesPerBlock > 1 ? " / " + std::to_string(format.framesPerBlock) + " frames"
                                       : std::string()) +
            ") does not fit in 32 bits");
      }
      out->bytes.resize(8);
      EncodeRateFields(rate, static_cast<uint32_t>(byteRate), out->bytes.data());
      return Status::Ok();
    }
    case RatePlace::kComm:
      out->bytes.resize(10);
      EncodeExtended80(Extended(rate), out->bytes.data());
      return Status::Ok();
    case RatePlace::kDesc: {
      out->bytes.resize(8);
      big_endian::PutDouble(out->bytes.data(), rate);  // every 32-bit integer is a double exactly
      return Status::Ok();
    }
    default: return RefusedContent("the header states no rate");
  }
}
