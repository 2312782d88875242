#include "wave/audio_format.h"

#include <algorithm>
#include <cmath>

FormatVerdict TakeWaveFormat(const WaveFormat& wave, AudioFormat* format) {
  format->codec = wave.codec;
  format->channels = wave.channels;
  format->sampleRate = wave.sampleRate;
  format->bitsPerSample = wave.bitsPerSample;
  format->blockAlign = wave.blockAlign;
  format->framesPerBlock = 1;
  if (wave.codec == Codec::kUnsupported)
    return {HeaderFault::kUnsupportedCodec, UnsupportedReason(wave)};
  if (!IsAdpcm(wave.codec)) return {};
  // The frames of a block: as stated, or from the block's size where the
  // extra bytes do not say (4 header bytes and 8 samples per 4 bytes and
  // channel for IMA; 7 header bytes and 2 samples in it for Microsoft's).
  const bool ima = wave.codec == Codec::kImaAdpcm;
  uint32_t frames = wave.samplesPerBlock;
  const uint32_t channels = wave.channels;
  const uint32_t headerBytes = ima ? 4 * channels : 7 * channels;
  if (frames == 0 && channels != 0 && wave.blockAlign > headerBytes)
    frames = (wave.blockAlign - headerBytes) * 8 / (4 * channels) + (ima ? 1 : 2);
  if (frames == 0 || wave.blockAlign == 0)
    return {HeaderFault::kUnsupportedCodec,
            "ADPCM fmt without a block size: no byte rate rule applies"};
  format->framesPerBlock = frames;
  return {};
}

FormatVerdict CheckStatedRate(long double rate, const char* what) {
  if (!(rate > 0) || std::isinf(rate))
    return {
        HeaderFault::kBadRate,
        std::string(what) + " states no usable rate (zero, negative, infinite or not a number)"};
  return {};
}

void FillWaveEquivalent(AudioFormat* format) {
  WaveFormat& wave = format->wave;
  wave.channels = static_cast<uint16_t>(std::min<uint32_t>(format->channels, UINT16_MAX));
  wave.sampleRate = NearestWholeRate(format->sampleRate);
  wave.blockAlign = static_cast<uint16_t>(std::min<uint32_t>(format->blockAlign, UINT16_MAX));
  wave.bitsPerSample = static_cast<uint16_t>(std::min<uint32_t>(format->bitsPerSample, UINT16_MAX));
  wave.samplesPerBlock =
      static_cast<uint16_t>(std::min<uint32_t>(format->framesPerBlock, UINT16_MAX));
  wave.codec = format->codec;
  const uint64_t byteRate = ByteRateAt(*format, wave.sampleRate);
  if (byteRate <= UINT32_MAX) wave.byteRate = static_cast<uint32_t>(byteRate);
}

uint32_t NearestWholeRate(long double rate) {
  const long double rounded = std::floor(rate + 0.5L);
  if (!(rounded >= 0)) return 0;
  return rounded < 4294967296.0L ? static_cast<uint32_t>(rounded) : UINT32_MAX;
}

uint64_t ByteRateAt(const AudioFormat& format, uint32_t rate) {
  // ADPCM: rate x block align / frames per block, rounded down, as
  // Microsoft's codecs and libsndfile write it.
  const uint64_t perBlock = uint64_t{format.blockAlign} * rate;
  return format.framesPerBlock > 1 ? perBlock / format.framesPerBlock : perBlock;
}
