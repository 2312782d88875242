#ifndef VANDRUSK_WAVE_WAVE_FACTS_H_
#define VANDRUSK_WAVE_WAVE_FACTS_H_

/// What one audio file declares, read by the wave core's header reader, and
/// whether this program takes it: a file whose container, format chunk and
/// codec the reader accepts. What --info shows and where a rate change
/// writes.

#include <cstdint>
#include <string>

#include "wave/audio_header.h"
#include "wave/file.h"
#include "wave/rate_statements.h"
#include "wave/wave_format.h"

struct WaveFacts {
  /// Everything the header reader found.
  AudioHeader header;
  /// What each statement of the rate states, the header's first.
  RateStatements statements;

  uint64_t fileSize() const { return header.fileSize; }
  Container container() const { return header.container; }
  /// The format as a WAVE fmt states it (AIFF's and CAF's in those terms).
  const WaveFormat& format() const { return header.decoded.wave; }
  /// The sample bytes by the container's rules, at most what the file
  /// holds; 0 without a data chunk.
  uint64_t dataBytes() const { return header.dataBytes; }
  /// Whole sample frames by the container's rules (COMM's count, CAF's pakt
  /// or packets, whole blocks of the WAVE family).
  uint64_t frames() const { return header.frames; }
  /// Whether the file states its length: a FLAC stream whose STREAMINFO
  /// counts no samples (a stream written to a pipe) does not, and its
  /// frames() and seconds() are 0.
  bool lengthKnown() const;
  /// The playing time: frames() at the rate as stated (an AIFF rate may be
  /// no whole number); an Ogg chain's links each at their own rate; 0 when
  /// the rate is 0.
  double seconds() const;
};

/// Reads the facts of the open `file`. A failure says why: the read's own
/// status, or (FailureKind::kRefused) why the file is not one this program
/// changes.
/// `walk` says how much of a FLAC stream's frames is read; a walk of every
/// frame shares the file's reads among the processors.
Status ReadWaveFacts(File& file, WaveFacts* facts, FrameWalk walk = FrameWalk::kEveryFrame);

/// The same from a file of `size` bytes read through `readAt` (a front end
/// with no File of the system: the page reads ranges of a browser's File);
/// a failed read fails with the callback's status. `walkThreads` as
/// ReadRateStatements takes it.
Status ReadWaveFacts(uint64_t size, const ReadAtFunction& readAt, WaveFacts* facts,
                     FrameWalk walk = FrameWalk::kEveryFrame, unsigned walkThreads = 1);

/// Opens `name` with `options` and reads its facts; fails when it cannot be
/// opened, is no regular file or is not taken. The status's reason is
/// worded for the report. `stamp`, when given, is what the file was once
/// open, before any of it was read: a writer compares it with the file's
/// stamp before writing, to tell whether another program changed the file
/// since the reading began.
Status OpenWaveFacts(const std::string& name, const OpenOptions& options, File* file,
                     WaveFacts* facts, FrameWalk walk = FrameWalk::kEveryFrame,
                     FileStamp* stamp = nullptr);

#endif  // VANDRUSK_WAVE_WAVE_FACTS_H_
