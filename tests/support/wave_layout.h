#ifndef VANDRUSK_TESTS_SUPPORT_WAVE_LAYOUT_H_
#define VANDRUSK_TESTS_SUPPORT_WAVE_LAYOUT_H_

// Every chunk header of a RIFF-family file, as the core's chunk walk meets
// them: for the tests and the fuzzer, which compare whole walks. The program
// itself keeps only the chunks it needs (the header reader).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "wave/chunk_walk.h"

struct WaveLayout {
  uint64_t fileSize = 0;
  Container container = Container::kUnknown;  // RIFF, RF64 or BW64 from offsets 0-3
  /// The form type at offsets 8-11 ("WAVE"), as many bytes as the file holds.
  uint8_t formType[4] = {0, 0, 0, 0};
  size_t formTypeLength = 0;

  std::vector<ChunkInfo> chunks;  // in file order, as far as the walk went
  std::optional<size_t> fmt;      // index in `chunks` of the first "fmt "
  std::optional<size_t> data;     // index in `chunks` of the first "data"
  std::optional<Ds64Sizes> ds64;  // RF64 / BW64 only, when the first chunk is a whole ds64
};

struct ParseOptions {
  /// Stop as soon as the first fmt and the first data chunk are found,
  /// instead of walking the whole list.
  bool stopAtFmtAndData = false;
};

// Walks the source of `fileSize` bytes as a RIFF file (RF64 and BW64 by
// ds64) and keeps every chunk header. False when a read failed (the layout
// then holds what was walked before it); reaching the end is no failure,
// and neither is a file that is not a WAVE file at all.
bool ParseWaveLayout(uint64_t fileSize, const ReadAtFunction& readAt, const ParseOptions& options,
                     WaveLayout* layout);

#endif  // VANDRUSK_TESTS_SUPPORT_WAVE_LAYOUT_H_
