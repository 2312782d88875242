#ifndef VANDRUSK_WAVE_FLAC_HEADER_H_
#define VANDRUSK_WAVE_FLAC_HEADER_H_

/// A native FLAC file as the header reader returns every file: its
/// container and format from STREAMINFO, its frames as the extent of the
/// data, STREAMINFO's rate as the header's statement of the rate, and the
/// first frame's header (what --info shows without reading every frame).

#include <cstdint>

#include "wave/audio_header.h"
#include "wave/chunk_walk.h"
#include "wave/positioned_write.h"
#include "wave/status.h"

/// Reads the FLAC stream whose "fLaC" is at `magic` into `header`. Fails
/// only when a read failed, with the read's failure.
Status ReadFlacHeader(uint64_t fileSize, uint64_t magic, const ReadAtFunction& readAt,
                      AudioHeader* header);

/// STREAMINFO's three bytes that state `rate`, at their offset. Refused for
/// a rate beyond STREAMINFO's 20 bits.
Status EncodeStreamInfoRate(const AudioHeader& header, uint32_t rate, PositionedWrite* out);

/// Whether the stream is in FLAC's streamable subset as far as STREAMINFO
/// and the first frame's header show.
bool FlacSubsetByFirstFrame(const AudioHeader& header);

#endif  // VANDRUSK_WAVE_FLAC_HEADER_H_
