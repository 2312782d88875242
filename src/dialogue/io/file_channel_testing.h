#ifndef VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_TESTING_H_
#define VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_TESTING_H_

/// Test seam of FileChannel: makes reads fail as a failing disk would, so that
/// tests can reach the paths of a read error in the middle of a file. Every
/// platform twin implements it; the program itself never calls it.

#include <cstdint>

namespace FileChannel {

/// Turns the seam off (the default).
inline constexpr uint64_t kNoReadFailure = UINT64_MAX;

/// From now on, once `bytes` bytes in total have been read through the
/// channel (over any number of openings), every further platform read fails.
/// kNoReadFailure turns it off again.
void FailReadsAfterForTesting(uint64_t bytes);

}  // namespace FileChannel

#endif  // VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_TESTING_H_
