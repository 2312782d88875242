#ifndef VANDRUSK_FUZZ_FUZZ_CHECK_H_
#define VANDRUSK_FUZZ_FUZZ_CHECK_H_

/// The failed-check report of the fuzz targets: prints what was expected and
/// what was seen, then aborts so that libFuzzer keeps the input as a finding.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                                \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "FUZZ CHECK FAILED at %s:%d: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                          \
      std::fprintf(stderr, "\n");                                                                 \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

#endif  // VANDRUSK_FUZZ_FUZZ_CHECK_H_
