#ifndef VANDRUSK_TESTS_SUPPORT_DIALOGUE_HEADER_H_
#define VANDRUSK_TESTS_SUPPORT_DIALOGUE_HEADER_H_

/// An input's header as the dialogue takes it before its job: read, checked
/// and completed by DeriveLength. Header-only, for the tests that link the
/// dialogue's file layer.

#include <string>

#include "dialogue/io/wave_header.h"

/// `*fault`, when given, is what the dialogue's check says of the file.
inline WaveHeaderFields ReadAsTheDialogue(const std::string& path, InputFault* fault = nullptr) {
  WaveHeaderFields fields = ReadWaveHeader(path);
  if (fault != nullptr) *fault = CheckWaveHeader(fields);
  DeriveLength(fields);
  return fields;
}

#endif  // VANDRUSK_TESTS_SUPPORT_DIALOGUE_HEADER_H_
