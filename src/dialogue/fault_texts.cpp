/*
 * Maps each input fault to fixed box texts through two parallel switches, so a new fault needs a
 * case in both.
 */
#include "dialogue/fault_texts.h"

const char* FaultMessage(InputFault fault) {
  switch (fault) {
    case InputFault::kNoFault: return "";
    case InputFault::kFileNotFound:
      return "          File not found.\\nPlease enter a valid filename";
    case InputFault::kNotWave: return " This is not a Wave file";
    case InputFault::kNotPcm: return "This is not a PCM format Wave file";
    case InputFault::kNotSixteenBit: return "This is not a 16-bit Wave file";
  }
  // Reached only by a value outside the listed enumerators; the result is never null, so callers
  // need no check.
  return "";
}

const char* FaultCaption(InputFault fault) {
  switch (fault) {
    case InputFault::kNoFault: return "";
    case InputFault::kFileNotFound: return "              ERROR";
    case InputFault::kNotWave: return "          ERROR";
    case InputFault::kNotPcm: return "                 ERROR";
    case InputFault::kNotSixteenBit: return "            ERROR";
  }
  return "";
}
