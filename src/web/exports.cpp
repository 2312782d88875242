// The functions the page's worker calls, over the binding: each reads the
// file the worker holds through readFileRange, which the worker defines on
// the module (a FileReaderSync read of a slice of the dropped File).
//
// Sizes and offsets cross as doubles: every integer up to 2^53 is exact,
// and the module needs no 64-bit integers at its border.

#include <emscripten.h>

#include <cstdint>
#include <string>

#include "web/page_binding.h"

namespace {

// Bytes read, or -1 when the read failed (the worker keeps why). The worker's
// readFileRange gives the bytes of the range (fewer at the end of the file)
// or null.
EM_JS(double, ReadFileRange, (double offset, void* into, double n), {
  var bytes = Module.readFileRange(offset, n);
  if (!bytes) return -1;
  HEAPU8.set(bytes, into);
  return bytes.length;
});

Status ReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
  const double read = ReadFileRange(static_cast<double>(offset), into, static_cast<double>(n));
  if (read < 0) {
    *got = 0;
    // The worker puts the browser's reason in the answer.
    return OwnFailure("read", FailureKind::kIo, 0, "cannot be read");
  }
  *got = static_cast<size_t>(read);
  return Status::Ok();
}

// The last answer, kept until the next call: the worker copies it out first.
std::string answer;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* vandrusk_describe(double size) {
  answer = DescribeFile(static_cast<uint64_t>(size), ReadAt);
  return answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* vandrusk_check_speed(const char* text) {
  answer = CheckSpeed(text);
  return answer.c_str();
}

/// `speed` "": every file takes `rate`; else each its own at that speed.
/// `from` 0: every file, whatever rate it states.
EMSCRIPTEN_KEEPALIVE const char* vandrusk_plan(double size, uint32_t rate, uint32_t from,
                                               const char* speed) {
  answer = PlanPageJob(static_cast<uint64_t>(size), ReadAt, rate, from, speed);
  return answer.c_str();
}

}  // extern "C"
