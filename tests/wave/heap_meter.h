#ifndef VANDRUSK_TESTS_WAVE_HEAP_METER_H_
#define VANDRUSK_TESTS_WAVE_HEAP_METER_H_

/// The heap bytes a piece of code holds at its peak: the test program that
/// links heap_meter.cpp replaces the global operator new and delete with
/// ones that count live bytes. Only the bytes allocated with operator new
/// (every standard container) are counted, which is what the wave core uses.

#include <cstddef>

class HeapMeter {
 public:
  /// Starts measuring from the bytes live now.
  HeapMeter();
  /// The most bytes live at once beyond those of the start.
  size_t PeakBytes() const;

 private:
  size_t start_;
};

#endif  // VANDRUSK_TESTS_WAVE_HEAP_METER_H_
