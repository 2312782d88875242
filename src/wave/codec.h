#ifndef VANDRUSK_WAVE_CODEC_H_
#define VANDRUSK_WAVE_CODEC_H_

/// The sample encodings whose rate can be re-declared: the encoded data does
/// not state the rate itself. One enum for every container; a WAVE fmt
/// chunk's WAVE_FORMAT_EXTENSIBLE wrapping is a flag beside it, not an
/// encoding of its own.
enum class Codec {
  kUnsupported,  // any other format (the header names it)
  kPcm,          // integer PCM, 8 to 64 bits
  kFloat,        // IEEE 754 float, 32 or 64 bits
  kAlaw,         // G.711 A-law
  kMulaw,        // G.711 mu-law
  kImaAdpcm,     // IMA/DVI ADPCM (WAVE 0x11, Apple ima4)
  kMsAdpcm,      // Microsoft ADPCM (WAVE 0x2)
};

/// True for the ADPCM codecs, whose blocks hold more than one frame.
inline bool IsAdpcm(Codec codec) { return codec == Codec::kImaAdpcm || codec == Codec::kMsAdpcm; }

/// "pcm", "float", "alaw", "mulaw", "ima-adpcm", "ms-adpcm", each with
/// "extensible-" before it when `extensible`; "unsupported" for kUnsupported.
const char* CodecName(Codec codec, bool extensible);

#endif  // VANDRUSK_WAVE_CODEC_H_
