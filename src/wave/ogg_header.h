#ifndef VANDRUSK_WAVE_OGG_HEADER_H_
#define VANDRUSK_WAVE_OGG_HEADER_H_

/// Ogg Vorbis as the header reader's result: the Ogg walk (ogg_stream.h)
/// told in the terms every container shares (its format, frames and
/// statements of the rate), and its plan of writes as a RatePlan, which
/// ApplyRatePlan writes like any other.

#include <cstdint>

#include "wave/audio_header.h"
#include "wave/rate_plan.h"
#include "wave/rate_statements.h"

/// Reads the Ogg file into `header`: container kOgg, codec kVorbis, the
/// first link's channels and rate, every link's frames, and a statement for
/// each identification header and fisbone, the first link's first. A file
/// the walk refuses has the fault kUnsupportedCodec with its reason.
/// Fails only when a read failed, with the read's failure.
Status ReadOggHeader(uint64_t fileSize, const ReadAtFunction& readAt, AudioHeader* header);

/// What one of the Ogg statements states: a Vorbis header's whole rate, or
/// a fisbone's numerator / denominator (as text "N/D" when it is no whole
/// number).
StatedRate OggStatedRate(const AudioHeader& header, const StatementPlace& statement);

/// The writes that make the Ogg file state `newRate` everywhere, the first
/// link's identification header last.
Status PlanOggRateChange(const AudioHeader& header, uint32_t newRate, RatePlan* plan);

#endif  // VANDRUSK_WAVE_OGG_HEADER_H_
