/*
 * Turns the 32 bytes of a desc body into an AudioFormat and a verdict on it. The fields are copied
 * out before anything is judged, so a refused format still shows what the file states. The checks
 * then run in order: the rate, the format id, the packet sizes; the first to fail decides the
 * verdict.
 */
#include "wave/caf_format.h"

#include <cstring>
#include <string>

#include "wave/big_endian.h"

namespace {

constexpr uint32_t kCafFloat = 1;         // kCAFLinearPCMFormatFlagIsFloat
constexpr uint32_t kCafLittleEndian = 2;  // kCAFLinearPCMFormatFlagIsLittleEndian

bool Is(const char* fourCc, const char* code) { return std::memcmp(fourCc, code, 4) == 0; }

}  // namespace

FormatVerdict DecodeDescFormat(const uint8_t* body, AudioFormat* format, double* statedRate) {
  *format = AudioFormat{};
  const double rate = big_endian::GetDouble(body);
  *statedRate = rate;
  std::memcpy(format->fourCc, body + 8, 4);
  const uint32_t flags = big_endian::Get32(body + 12);
  format->blockAlign = big_endian::Get32(body + 16);
  format->framesPerBlock = big_endian::Get32(body + 20);
  format->channels = big_endian::Get32(body + 24);
  format->bitsPerSample = big_endian::Get32(body + 28);
  FormatVerdict verdict = CheckStatedRate(rate, "desc");
  if (!verdict.ok()) return verdict;
  // Set only once the rate has passed; after a bad rate it stays 0 and the codec stays
  // kUnsupported.
  format->sampleRate = rate;

  const char* id = format->fourCc;
  if (Is(id, "lpcm")) {
    format->codec = (flags & kCafFloat) != 0 ? Codec::kFloat : Codec::kPcm;
    // Big-endian is the default, little-endian the flagged case: flags 0 mean big-endian integers,
    // 3 little-endian floats. The flags are consulted for lpcm alone.
    format->bigEndian = (flags & kCafLittleEndian) == 0;
  } else if (Is(id, "alaw")) {
    format->codec = Codec::kAlaw;
  } else if (Is(id, "ulaw")) {
    format->codec = Codec::kMulaw;
  } else if (Is(id, "ima4")) {
    format->codec = Codec::kImaAdpcm;
  } else {
    const bool statesRate = Is(id, "aac ") || Is(id, ".mp3") || Is(id, "flac");
    return {HeaderFault::kUnsupportedCodec,
            "unsupported CAF format '" + std::string(id, 4) + "'" +
                (statesRate ? ": the data states its own rate" : ": no known byte rate rule")};
  }
  if (format->blockAlign == 0 || format->framesPerBlock == 0 || format->channels == 0)
    return {HeaderFault::kUnsupportedCodec, "desc states packets of no fixed size"};
  return verdict;
}
