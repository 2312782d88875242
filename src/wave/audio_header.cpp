/*
 * Tells a file's container from its first bytes, passes the file to the reader for that container,
 * and supplies the steps the chunk readers share. Two kinds of trouble stay apart throughout: a
 * file that cannot be taken gets a fault in the header and still counts as a successful read,
 * while a failed read comes back as false or a failed Status. During a walk KeptChunks notes where
 * the wanted chunks lie; afterwards the format body is read and decoded, then the data extent is
 * set, and only then can whole blocks be counted into frames.
 */
#include "wave/audio_header.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wave/flac_header.h"
#include "wave/header_readers.h"
#include "wave/ogg_header.h"

Status ReadAudioHeader(uint64_t fileSize, const ReadAtFunction& readAt,
                       const HeaderOptions& options, AudioHeader* header) {
  *header = AudioHeader{};
  header->fileSize = fileSize;
  ChunkReads reads(fileSize, readAt);

  // The container's header, as far as the file goes.
  unsigned char head[kSniffedBytes] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof head));
  // An empty file skips the read and is sniffed as zero bytes.
  if (headBytes > 0 && !reads.Read(0, head, headBytes)) return reads.failure();
  const SniffedContainer sniffed = SniffContainer(head, headBytes);
  header->container = sniffed.container;
  header->formTypeLength = sniffed.formTypeLength;
  std::memcpy(header->formType, sniffed.formType, sizeof header->formType);

  // Each container has a reader of its own. A new one is told from the first
  // bytes in SniffContainer (container.cpp), gets a Container, a reader file
  // beside riff_reader.cpp, aiff_reader.cpp and caf_reader.cpp, and a case
  // here.
  bool read = true;
  switch (header->container) {
    case Container::kRiff:
    case Container::kRf64:
    case Container::kBw64:
    case Container::kW64: read = ReadWaveFamilyHeader(reads, options, header); break;
    case Container::kAiff:
    case Container::kAiffC: read = ReadAiffHeader(reads, options, header); break;
    case Container::kCaf: read = ReadCafHeader(reads, options, header); break;
    // Pages instead of chunks, each header read on its own (ogg_stream.h).
    case Container::kOgg: return ReadOggHeader(fileSize, readAt, header);
    // Metadata blocks and frames, no chunks.
    case Container::kFlac: return ReadFlacHeader(fileSize, sniffed.flacMagic, readAt, header);
    case Container::kUnknown: SetNotAudio(header); break;
  }
  // False from a reader means a read failed; a refused file still returns Ok, with its reason in
  // header->fault.
  return read ? Status::Ok() : reads.failure();
}

// ---- What the readers share ----

void SetFault(AudioHeader* header, HeaderFault fault, std::string reason) {
  // The first fault set wins, so callers can report in order of importance without testing for an
  // earlier one, and passing a verdict of kNone changes nothing.
  if (!header->ok() || fault == HeaderFault::kNone) return;
  header->fault = fault;
  header->reason = std::move(reason);
}

void SetFault(AudioHeader* header, const FormatVerdict& verdict) {
  SetFault(header, verdict.fault, verdict.reason);
}

void SetNotAudio(AudioHeader* header) {
  SetFault(header, HeaderFault::kNotAudio, "not a WAVE, AIFF, CAF, FLAC or Ogg file");
}

void SetNoFormat(AudioHeader* header, const char* formatId, const std::string& walkEnded) {
  SetFault(header, HeaderFault::kNoFormat,
           "no " + ChunkName(formatId) + " chunk" +
               (walkEnded.empty() ? "" : " (the walk ended: " + walkEnded + ")"));
}

std::string ChunkName(const char* id) {
  // A chunk id is four bytes with no terminator, hence the explicit length; "fmt " becomes "fmt".
  std::string name(id, 4);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool IdIs(const char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// Keeps the first chunk of each wanted id. A repeated one fails its found or seen test, falls
// through the rest and returns kNone, so it cannot move a place already noted.
KeptChunks::Kept KeptChunks::Note(const ChunkInfo& chunk) {
  const ChunkPlace place{true, chunk.headerOffset, chunk.bodyOffset, chunk.statedSize, chunk.size};
  if (!header_->format.found && IdIs(chunk.id, formatId_)) {
    header_->format = place;
    return Kept::kFormat;
  }
  if (!header_->data.found && IdIs(chunk.id, dataId_)) {
    header_->data = place;
    return Kept::kData;
  }
  if (!seenIxml_ && IdIs(chunk.id, "iXML")) {
    seenIxml_ = true;
    // Held in places_ rather than put in the header at once, so that the format chunk's own
    // statement can go in first even when this chunk comes before it in the file.
    places_.push_back({RatePlace::kIxml, place.bodyOffset, place.bodySize, false, 0, {}});
    return Kept::kStatement;
  }
  if (!seenSmpl_ && IdIs(chunk.id, "smpl")) {
    seenSmpl_ = true;
    places_.push_back({RatePlace::kSmpl, place.bodyOffset, place.bodySize, false, 0, {}});
    return Kept::kStatement;
  }
  return Kept::kNone;
}

void KeptChunks::AppendStatementPlaces() {
  header_->statementPlaces.insert(header_->statementPlaces.end(), places_.begin(), places_.end());
}

bool ReadFormatBody(ChunkReads& reads, const AudioHeader& header, uint8_t* into, size_t capacity,
                    size_t* length) {
  const ChunkPlace& place = header.format;
  // Limited by the chunk, the file and the buffer: a 40-byte body with 20 bytes left in the file
  // gives a length of 20. A body starting past the end gives 0 instead of a wrapped subtraction.
  const uint64_t present =
      place.bodyOffset <= header.fileSize ? header.fileSize - place.bodyOffset : 0;
  *length = static_cast<size_t>(std::min<uint64_t>({place.bodySize, present, capacity}));
  if (*length > 0 && !reads.Read(place.bodyOffset, into, *length)) {
    if (reads.failed()) return false;
    *length = 0;  // the file shrank since its size was taken
  }
  return true;
}

bool FormatCutOff(const AudioHeader& header) {
  const ChunkPlace& place = header.format;
  // The offset is tested first because the unsigned subtraction would wrap for a body that starts
  // past the end.
  return place.bodyOffset > header.fileSize || header.fileSize - place.bodyOffset < place.bodySize;
}

// Clamps the sample data to the file: in a file of 1000 bytes, offset 44 with 2000 stated gives
// 956 bytes.
void SetExtent(AudioHeader* header, uint64_t offset, uint64_t stated) {
  const uint64_t present = offset <= header->fileSize ? header->fileSize - offset : 0;
  header->dataOffset = std::min(offset, header->fileSize);
  header->dataBytes = std::min(stated, present);
}

uint64_t WholeBlockFrames(const AudioHeader& header) {
  const AudioFormat& format = header.decoded;
  if (format.blockAlign == 0) return 0;
  // Dividing first drops a partial last block: 100 bytes in blocks of 34 with 64 frames each are 2
  // blocks, so 128 frames.
  return header.dataBytes / format.blockAlign * format.framesPerBlock;
}
