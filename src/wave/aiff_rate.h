#ifndef VANDRUSK_WAVE_AIFF_RATE_H_
#define VANDRUSK_WAVE_AIFF_RATE_H_

/// The rate of an AIFF or AIFF-C file: the sampleRate field of its COMM
/// chunk, an IEEE 754 80-bit extended number, 10 bytes big-endian (sign and
/// 15-bit biased exponent, then the 64-bit significand with its explicit
/// integer bit). Decoded exactly, compared exactly, and shown as the
/// shortest decimal that reads back to the same 80 bits, all in integer
/// arithmetic so that every processor gives the same answers (no long double,
/// which is 64 or 128 bits wide off x86).

#include <cstdint>
#include <string>

#include "common/extended.h"

/// Offset of sampleRate within the COMM chunk's body (after numChannels,
/// numSampleFrames and sampleSize).
inline constexpr uint64_t kRateInComm = 8;

Extended DecodeExtended80(const unsigned char in[10]);
void EncodeExtended80(const Extended& value, unsigned char out[10]);

/// Why a stated rate cannot be a file's rate ("the rate is zero", "... not a
/// number", ...), or null for a rate that is finite, normal, at least 1 Hz
/// and below 2^32 Hz: the rates every function below takes.
const char* AiffRateProblem(const Extended& rate);

/// The stated rate against a whole number, exactly: -1 below, 0 equal, 1
/// above.
int CompareAiffRate(const Extended& rate, uint64_t value);

/// True when the rate is a whole number; `*value` is it.
bool AiffRateIsInteger(const Extended& rate, uint32_t* value);

/// The whole number nearest the rate, halves rounded up.
uint32_t NearestIntegerAiffRate(const Extended& rate);

/// The shortest decimal that reads back (correctly rounded, ties to even) to
/// the same 80 bits; of several that short, the nearest to the rate. Whole
/// numbers have no point ("44100"), others no trailing zeros
/// ("22254.545454545454545").
std::string AiffRateDecimal(const Extended& rate);

#endif  // VANDRUSK_WAVE_AIFF_RATE_H_
