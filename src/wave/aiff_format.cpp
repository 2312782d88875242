#include "wave/aiff_format.h"

#include <cstring>
#include <string>

#include "wave/aiff_rate.h"
#include "wave/big_endian.h"

namespace {

// AIFF-C compression types and what they hold.
struct AiffCompression {
  const char* type;
  Codec codec;
  bool bigEndian;
  uint32_t bits;  // 0: the COMM's sampleSize
};
constexpr AiffCompression kAiffCompressions[] = {
    {"NONE", Codec::kPcm, true, 0},      {"twos", Codec::kPcm, true, 0},
    {"sowt", Codec::kPcm, false, 0},     {"raw ", Codec::kPcm, true, 8},
    {"in24", Codec::kPcm, true, 24},     {"in32", Codec::kPcm, true, 32},
    {"42ni", Codec::kPcm, false, 24},    {"23ni", Codec::kPcm, false, 32},
    {"fl32", Codec::kFloat, true, 32},   {"FL32", Codec::kFloat, true, 32},
    {"fl64", Codec::kFloat, true, 64},   {"FL64", Codec::kFloat, true, 64},
    {"alaw", Codec::kAlaw, true, 8},     {"ALAW", Codec::kAlaw, true, 8},
    {"ulaw", Codec::kMulaw, true, 8},    {"ULAW", Codec::kMulaw, true, 8},
    {"ima4", Codec::kImaAdpcm, true, 4},
};

// Apple's IMA ADPCM packet: 64 frames in 34 bytes per channel.
constexpr uint32_t kIma4Frames = 64;
constexpr uint32_t kIma4BytesPerChannel = 34;

// The bytes of one frame of integer PCM.
uint32_t PcmFrameBytes(uint32_t channels, uint32_t bits) { return channels * ((bits + 7) / 8); }

const AiffCompression* CompressionOf(const char* type) {
  for (const AiffCompression& c : kAiffCompressions)
    if (std::memcmp(c.type, type, 4) == 0) return &c;
  return nullptr;
}

// The stated value exactly (long double is the x87 type on x86 and wider
// elsewhere); what is no rate (negative, infinite, not a number, zero, the
// integer bit clear) is none.
std::optional<Extended> RateOf(const Extended& stated) {
  if (stated.Negative() || stated.ExponentField() == 0x7FFF || (stated.Significand() >> 63) == 0)
    return std::nullopt;
  return stated;
}

}  // namespace

FormatVerdict DecodeCommFormat(const uint8_t* body, bool compressed, CommFormat* comm) {
  *comm = CommFormat{};
  AudioFormat& format = comm->format;
  format.channels = big_endian::Get16(body);
  comm->frames = big_endian::Get32(body + 2);
  format.bitsPerSample = big_endian::Get16(body + 6);
  std::memcpy(format.fourCc, compressed ? reinterpret_cast<const char*>(body + 18) : "NONE", 4);
  const std::optional<Extended> rate = RateOf(DecodeExtended80(body + kRateInComm));
  const long double value = rate ? static_cast<long double>(*rate) : 0;
  FormatVerdict verdict = CheckStatedRate(value, "COMM");
  if (!verdict.ok()) return verdict;
  format.sampleRate = value;
  comm->rate = rate;

  const AiffCompression* found = CompressionOf(format.fourCc);
  if (found == nullptr) {
    return {HeaderFault::kUnsupportedCodec, "unsupported AIFF-C compression '" +
                                                std::string(format.fourCc, 4) +
                                                "': no known byte rate rule"};
  }
  format.codec = found->codec;
  format.bigEndian = found->bigEndian;
  // Types of a fixed sample size say it; ffmpeg states 16 bits for ulaw.
  if (found->bits != 0) format.bitsPerSample = found->bits;
  if (format.codec == Codec::kImaAdpcm) {
    format.blockAlign = kIma4BytesPerChannel * format.channels;
    format.framesPerBlock = kIma4Frames;
    comm->frames *= kIma4Frames;  // numSampleFrames counts the packets
  } else {
    format.blockAlign = PcmFrameBytes(format.channels, format.bitsPerSample);
    format.framesPerBlock = 1;
  }
  if (format.channels == 0 || format.bitsPerSample == 0 || format.bitsPerSample > 64) {
    return {HeaderFault::kUnsupportedCodec, "COMM states " + std::to_string(format.channels) +
                                                " channels of " +
                                                std::to_string(format.bitsPerSample) + " bits"};
  }
  return verdict;
}
