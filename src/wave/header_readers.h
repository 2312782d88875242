#ifndef VANDRUSK_WAVE_HEADER_READERS_H_
#define VANDRUSK_WAVE_HEADER_READERS_H_

/// The readers of each container, which ReadAudioHeader hands a file to once
/// it has told the container from the first bytes, and what they share.
/// Each walks the chunks, decodes the format chunk, sizes the sample data and
/// lists the statements of the rate into a header whose file size, container
/// and form type are set. Each returns false only when a read failed.
/// Internal to the header reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wave/audio_header.h"

/// RIFF, RF64, BW64 and Wave64: a WAVE fmt and data chunk.
bool ReadWaveFamilyHeader(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header);
/// AIFF and AIFF-C: COMM and SSND.
bool ReadAiffHeader(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header);
/// CAF: desc, data and pakt.
bool ReadCafHeader(ChunkReads& reads, const HeaderOptions& options, AudioHeader* header);

/// Sets the header's fault and its reason, unless it has one already: the
/// first fault found is the one a file is refused for.
void SetFault(AudioHeader* header, HeaderFault fault, std::string reason);
void SetFault(AudioHeader* header, const FormatVerdict& verdict);

/// "not a WAVE, AIFF, CAF, FLAC or Ogg file".
void SetNotAudio(AudioHeader* header);

/// No format chunk `formatId` was found; `walkEnded` says why the walk
/// ended early, if it did.
void SetNoFormat(AudioHeader* header, const char* formatId, const std::string& walkEnded);

/// A chunk id for messages: "fmt " without its blank.
std::string ChunkName(const char* id);

bool IdIs(const char* id, const char* name);

/// The chunks every reader keeps: the first format and data chunks by the
/// container's ids, and the first iXML and smpl chunks, which may state the
/// rate too.
class KeptChunks {
 public:
  enum class Kept { kNone, kFormat, kData, kStatement };

  KeptChunks(const char* formatId, const char* dataId, AudioHeader* header)
      : formatId_(formatId), dataId_(dataId), header_(header) {}

  /// Keeps `chunk` where it is one of them.
  Kept Note(const ChunkInfo& chunk);
  bool FormatAndDataFound() const { return header_->format.found && header_->data.found; }
  /// Puts the places of the iXML and smpl statements after the header's own.
  void AppendStatementPlaces();

 private:
  const char* formatId_;
  const char* dataId_;
  AudioHeader* header_;
  bool seenIxml_ = false;
  bool seenSmpl_ = false;
  std::vector<StatementPlace> places_;
};

/// The first bytes of the format chunk's body, what the file holds of them,
/// up to `capacity`. False on a read failure; `*length` is 0 when the file
/// ends before them.
bool ReadFormatBody(ChunkReads& reads, const AudioHeader& header, uint8_t* into, size_t capacity,
                    size_t* length);

/// True when the format chunk's body runs past the end of the file.
bool FormatCutOff(const AudioHeader& header);

/// Sets the sample bytes from `offset`: `stated` of them at most, what the
/// file holds at most, and never a first byte past the end of the file.
void SetExtent(AudioHeader* header, uint64_t offset, uint64_t stated);

/// Whole blocks of the sample bytes x frames per block (0 without a block
/// size).
uint64_t WholeBlockFrames(const AudioHeader& header);

#endif  // VANDRUSK_WAVE_HEADER_READERS_H_
