// What a Status says to a reader, and the system's failures as the one
// mapping of each system turns them into one.

#include "wave/status.h"

#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

// Kind and code are the same in each row, so the expected text turns on the operation alone. A
// known operation becomes a phrase joined to the reason by a colon: "open" with "why" gives
// "cannot be opened: why".
TEST(StatusTest, WhatFailedNamesTheOperation) {
  const struct {
    const char* operation;
    const char* expected;
  } cases[] = {
      {"open", "cannot be opened: why"},
      {"read", "cannot be read: why"},
      {"write", "cannot be written: why"},
      {"rename", "cannot be renamed: why"},
      {"sync", "cannot be written to the disk: why"},
      {"copy", "cannot be copied: why"},
      {"remove", "cannot be removed: why"},
      {"", "why"},            // no operation: the reason alone
      {"frobnicate", "why"},  // none this library does
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const Status status{FailureKind::kOther, 1, c.operation, "why"};
    EXPECT_EQ(status.WhatFailed(), c.expected);
  }
}

// Each platform brings its own table and device error, and the loop below runs unchanged over
// either. The last row of both tables is a system code without a kind of its own, which must come
// out as kOther.
TEST(StatusTest, SystemFailureMapsTheSystemsCodes) {
  struct Case {
    int code;
    FailureKind kind;
  };
#ifdef _WIN32
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, FailureKind::kNotFound},
      {ERROR_ACCESS_DENIED, FailureKind::kAccessDenied},
      {ERROR_SHARING_VIOLATION, FailureKind::kInUse},
      {ERROR_FILE_EXISTS, FailureKind::kExists},
      {ERROR_DISK_FULL, FailureKind::kNoSpace},
      {ERROR_NO_UNICODE_TRANSLATION, FailureKind::kBadName},
      {ERROR_CRC, FailureKind::kIo},
      {ERROR_INVALID_PARAMETER, FailureKind::kOther},
  };
  constexpr int kDeviceError = ERROR_GEN_FAILURE;
#else
  // kNotSeekable has a row only in this table.
  const Case cases[] = {
      {ENOENT, FailureKind::kNotFound},    {EROFS, FailureKind::kAccessDenied},
      {EWOULDBLOCK, FailureKind::kInUse},  {EEXIST, FailureKind::kExists},
      {EDQUOT, FailureKind::kNoSpace},     {ENAMETOOLONG, FailureKind::kBadName},
      {ESPIPE, FailureKind::kNotSeekable}, {EIO, FailureKind::kIo},
      {EINVAL, FailureKind::kOther},
  };
  constexpr int kDeviceError = EIO;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Status status = SystemFailure("write", c.code);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.operation, "write");
    // The wording is left open; the test asks only that there is some.
    EXPECT_FALSE(status.reason.empty());
    EXPECT_FALSE(status.ok());
  }
  // A failure without a code still fails, as a device error.
  const Status unnamed = SystemFailure("sync", 0);
  // Zero means success to the system, so it must not be kept as the code of a failure: EIO takes
  // its place on POSIX, ERROR_GEN_FAILURE on Windows.
  EXPECT_EQ(unnamed.code, kDeviceError);
  EXPECT_EQ(unnamed.kind, FailureKind::kIo);
}

}  // namespace
