#ifndef VANDRUSK_WAVE_AUDIO_HEADER_H_
#define VANDRUSK_WAVE_AUDIO_HEADER_H_

/// The one header reader of the wave core: it tells the container from a
/// file's first bytes, walks its chunks once by that container's reader and
/// returns its decoded format, the extent of its sample data and every place
/// where it states its rate. What any front end reads a file by; the
/// dialogue alone walks the chunks itself, by a rule of its own.
///
/// The walk costs one pass and a fixed amount of memory whatever the file
/// holds: chunk headers are read through a buffer, and only the chunks that
/// matter are remembered (the format chunk, the data chunk, ds64, the first
/// iXML and smpl chunks), never a list of everything walked. Every size read
/// from the file is checked against what remains of it before it is used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/extended.h"
#include "wave/audio_format.h"
#include "wave/chunk_walk.h"
#include "wave/container.h"

/// Where a chunk is: its body's first byte, and the size its header states
/// (for W64 less the 24 bytes of the header itself, so always the body's).
struct ChunkPlace {
  bool found = false;
  uint64_t headerOffset = 0;
  uint64_t bodyOffset = 0;
  uint64_t statedSize = 0;
  /// The body's size by the container's rules: statedSize, but for a RIFF
  /// family size of 0xFFFFFFFF ds64's 64-bit size (RF64/BW64), or the bytes
  /// to the end of the file where nothing gives one (CAF's -1 likewise).
  uint64_t bodySize = 0;
};

/// The places where a file states its rate.
enum class RatePlace {
  kFmt,   // WAVE family: nSamplesPerSec (with nAvgBytesPerSec after it)
  kComm,  // AIFF/AIFF-C: COMM's sampleRate, 80-bit extended big-endian
  kDesc,  // CAF: desc's mSampleRate, a big-endian double
  kIxml,  // an iXML chunk, which may hold <SPEED><FILE_SAMPLE_RATE>
  kSmpl,  // a smpl chunk: dwSamplePeriod, nanoseconds per sample
};

/// Where the file states its rate, as the header reader found it (what each
/// place states is read by ReadRateStatements, rate_statements.h).
struct StatementPlace {
  RatePlace where = RatePlace::kFmt;
  /// The file offset and length of the bytes that state it: fmt the 8 bytes
  /// of nSamplesPerSec and nAvgBytesPerSec; COMM the 10 bytes of the
  /// extended; desc the 8 bytes of the double; iXML the whole chunk body;
  /// smpl the whole chunk body (dwSamplePeriod is its bytes 8 to 11).
  uint64_t offset = 0;
  uint64_t length = 0;
  /// The stated rate, for the header's statements (fmt, COMM, desc). The
  /// iXML and smpl bodies are decoded by their own code: `decoded` false.
  bool decoded = false;
  long double rate = 0;
  /// COMM and desc: the rate exactly as the header reader decoded it (the
  /// 80-bit extended, desc's double, which an Extended holds exactly).
  Extended exact;
};

/// What the walk found. The places are filled whether or not the file is
/// taken, so that a front end can apply rules of its own to them.
struct AudioHeader {
  uint64_t fileSize = 0;
  Container container = Container::kUnknown;
  /// The form type after the container's id and size ("WAVE", "AIFF",
  /// "AIFC"), as many bytes as the file holds; CAF and W64 set "WAVE"/"caff"
  /// only when their header is whole.
  uint8_t formType[4] = {0, 0, 0, 0};
  size_t formTypeLength = 0;

  ChunkPlace format;  // the first fmt / COMM / desc chunk
  ChunkPlace data;    // the first data / SSND chunk
  /// RF64/BW64: the ds64 sizes, when the first chunk is a whole ds64.
  bool hasDs64 = false;
  Ds64Sizes ds64;

  AudioFormat decoded;  // valid when the format chunk was whole
  /// The sample bytes: their first byte, and their count by the container's
  /// rules (ds64, "unknown" to the end of the file, SSND's offset, CAF's -1),
  /// never more than the file holds.
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;
  /// Sample frames by the container's rules: COMM's numSampleFrames (ima4:
  /// the whole packets SSND holds x 64, whatever COMM counts); CAF's
  /// pakt valid frames, else packets x frames per packet; the WAVE family's
  /// whole blocks x frames per block.
  uint64_t frames = 0;

  /// The header's statement first (when the format chunk was whole), then
  /// the first iXML and the first smpl chunk: at most three.
  std::vector<StatementPlace> statementPlaces;

  HeaderFault fault = HeaderFault::kNone;
  std::string reason;  // the fault in words, "" when there is none

  bool ok() const { return fault == HeaderFault::kNone; }
};

struct HeaderOptions {
  /// Stop at the first format and data chunks instead of walking on for
  /// the other statements of the rate.
  bool stopAtFormatAndData = false;
};

/// Walks the source of `fileSize` bytes. Fails only when a read failed, with
/// the read's failure (`*header` then holds what was found before it); a
/// file that is not taken is no failure: see `header->fault`.
Status ReadAudioHeader(uint64_t fileSize, const ReadAtFunction& readAt,
                       const HeaderOptions& options, AudioHeader* header);

#endif  // VANDRUSK_WAVE_AUDIO_HEADER_H_
