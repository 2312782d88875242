#ifndef VANDRUSK_WAVE_AUDIO_HEADER_H_
#define VANDRUSK_WAVE_AUDIO_HEADER_H_

/// The one header reader of the wave core: it walks an audio file's chunks
/// once and returns its container, its decoded format, the extent of its
/// sample data and every place where it states its rate. Both front ends
/// build on it: the dialogue applies its own rules to the places found, the
/// batch program takes the decoded result.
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

#include "wave/chunk_parser.h"
#include "wave/flac_stream.h"
#include "wave/positioned_write.h"
#include "wave/status.h"
#include "wave/wave_format.h"

/// The sample encodings whose rate can be re-declared: the encoded data does
/// not state the rate itself.
enum class Codec {
  kUnsupported,  // any other format (the header names it)
  kPcm,          // integer PCM, 8 to 64 bits
  kFloat,        // IEEE 754 float, 32 or 64 bits
  kAlaw,         // G.711 A-law
  kMulaw,        // G.711 mu-law
  kImaAdpcm,     // IMA/DVI ADPCM (WAVE 0x11, Apple ima4)
  kMsAdpcm,      // Microsoft ADPCM (WAVE 0x2)
  kFlac,         // FLAC: the frames state the rate too, and change with it
};

/// The decoded format, the same fields whatever the container states them in.
struct AudioFormat {
  Codec codec = Codec::kUnsupported;
  /// WAVE family: WAVE_FORMAT_EXTENSIBLE with `codec` as its sub-format.
  bool extensible = false;
  /// WAVE family (RIFF, RF64, BW64, W64): the fmt chunk, decoded; its
  /// formatTag is the tag as stated (0xFFFE for EXTENSIBLE).
  WaveFormat wave;
  /// AIFF-C: the compression type; CAF: the desc format id ("lpcm", "alaw",
  /// "ima4", ...); AIFF: "NONE". Zeros for the WAVE family.
  char fourCc[4] = {0, 0, 0, 0};
  /// The sample bytes are big-endian (AIFF, AIFF-C "twos"/"in24"..., CAF
  /// without the little-endian flag).
  bool bigEndian = false;
  uint32_t channels = 0;
  /// The stated rate, exactly: nSamplesPerSec for the WAVE family, the
  /// 80-bit extended of COMM, the double of desc. Every 80-bit value is held
  /// exactly (long double is 80 bits on x86 and wider elsewhere).
  long double sampleRate = 0;
  uint32_t bitsPerSample = 0;
  /// The bytes of one block: one frame for PCM, float and G.711; one ADPCM
  /// block; CAF's mBytesPerPacket (0 there means packets of varying size).
  uint32_t blockAlign = 0;
  /// The frames one block holds: 1 except for ADPCM (the fmt's extra bytes,
  /// 64 for ima4) and CAF's mFramesPerPacket.
  uint32_t framesPerBlock = 0;
};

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
  kFmt,           // WAVE family: nSamplesPerSec (with nAvgBytesPerSec after it)
  kComm,          // AIFF/AIFF-C: COMM's sampleRate, 80-bit extended big-endian
  kDesc,          // CAF: desc's mSampleRate, a big-endian double
  kIxml,          // an iXML chunk, which may hold <SPEED><FILE_SAMPLE_RATE>
  kSmpl,          // a smpl chunk: dwSamplePeriod, nanoseconds per sample
  kStreamInfo,    // FLAC: STREAMINFO's 20-bit rate
  kFrameHeaders,  // FLAC: the frame headers' rate, each behind its CRC-8 and its frame's CRC-16
};

/// One statement of the rate, as found.
struct RateStatement {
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
};

/// Why a file cannot be read as one whose rate this code can re-declare.
enum class HeaderFault {
  kNone,
  kNotAudio,            // no container this reader knows
  kNoFormat,            // no fmt, COMM or desc chunk
  kFormatTooShort,      // the format chunk is shorter than its container requires
  kFormatCutOff,        // the format chunk runs past the end of the file
  kExtensibleTooShort,  // EXTENSIBLE fmt in fewer than 40 bytes
  kBadRate,             // a rate of zero, below zero, infinite or not a number
  kUnsupportedCodec,    // a format the rate cannot be re-declared for (named in the reason)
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
  std::vector<RateStatement> statements;

  /// FLAC: where the stream's parts are, and what STREAMINFO states.
  FlacLayout flac;
  /// FLAC: the first frame's header, decoded (when the stream has frames):
  /// what --info shows of the frames without walking them.
  bool hasFirstFrame = false;
  FlacFrameHeader firstFrame;

  HeaderFault fault = HeaderFault::kNone;
  std::string reason;  // the fault in words, "" when there is none

  bool ok() const { return fault == HeaderFault::kNone; }
};

struct HeaderOptions {
  /// Stop at the first format and data chunks instead of walking on for
  /// the other statements of the rate (what the dialogue reads).
  bool stopAtFormatAndData = false;
  /// Walk every file as a RIFF file from offset 12, whatever its first
  /// bytes say (the dialogue's rule: only the form type decides).
  bool riffWalkOnly = false;
};

/// Walks the source of `fileSize` bytes. False only when a read failed (the
/// callback's owner knows why; `*header` then holds what was found before
/// it); a file that is not taken is no failure: see `header->fault`.
bool ReadAudioHeader(uint64_t fileSize, const ReadAtFunction& readAt, const HeaderOptions& options,
                     AudioHeader* header);

/// The whole number nearest a rate (or a period) that is none, halves
/// rounded up, within 32 bits: 0 below one half and for a NaN, 2^32 - 1 from
/// 2^32 - 1/2 up. (COMM's 80-bit rate has its exact twin,
/// NearestIntegerAiffRate, in integers: a long double 64 bits wide would
/// round it before this could.)
uint32_t NearestWholeRate(long double rate);

/// The byte rate of a WAVE fmt at `rate`, by the codec's rule: block align x
/// rate for PCM, float and G.711; for the ADPCM formats rate x block align /
/// frames per block, rounded down. It may not fit the 32 bits of the field.
uint64_t ByteRateAt(const AudioFormat& format, uint32_t rate);

/// The new bytes of the header's statement of the rate (statements[0]) for
/// `rate`, at its offset: fmt the 8 bytes of nSamplesPerSec and
/// nAvgBytesPerSec, COMM the exact 10-byte extended of the integer, desc the
/// double of the integer. Refused (FailureKind::kRefused, the reason worded)
/// for a file not taken, a rate of 0, and a byte rate beyond 32 bits.
Status EncodeHeaderRate(const AudioHeader& header, uint32_t rate, PositionedWrite* out);

/// "RIFF", "RF64", "BW64", "W64", "AIFF", "AIFF-C", "CAF", "FLAC"; "?" for kUnknown.
const char* ContainerName(Container container);

#endif  // VANDRUSK_WAVE_AUDIO_HEADER_H_
