#ifndef VANDRUSK_WAVE_RATE_PLAN_H_
#define VANDRUSK_WAVE_RATE_PLAN_H_

/// The writes that make every statement of a file's rate state a new one:
/// the iXML chunk's FILE_SAMPLE_RATE, the smpl chunk's sample period, and
/// the format header (fmt, COMM or desc) last of all. So a file whose header
/// states the new rate has every other statement changed too, and a run cut
/// short leaves the header at the old rate: the same command again, picking
/// the files by their header's rate, completes it.
///
/// The plan is made before anything is written, from bytes already read: a
/// statement that cannot be changed (an iXML chunk with no room for the new
/// digits) fails the plan, and then nothing of the file is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wave/file.h"
#include "wave/flac_stream.h"
#include "wave/positioned_write.h"

/// An iXML chunk: where its body is in the file, and the body itself.
struct IxmlChunk {
  uint64_t bodyOffset = 0;
  std::vector<unsigned char> body;
};

/// A smpl chunk's dwSamplePeriod: its offset in the file and its value.
struct SmplPeriod {
  uint64_t offset = 0;
  uint32_t period = 0;
};

struct RatePlan {
  /// In the order written; the header's is the last.
  std::vector<PositionedWrite> writes;
  /// Which statements beyond the header change.
  bool ixmlChanged = false;
  bool smplChanged = false;
  /// FLAC: the frames' bytes that change (each frame's rate bits, CRC-8
  /// and CRC-16), written before the header's write (STREAMINFO's), in
  /// file order. Held apart from `writes`: a file has one for every frame.
  FrameWrites frameWrites;
  /// FLAC: the stream was in the streamable subset, as far as its frame
  /// headers show, and is no longer (a header defers to STREAMINFO).
  bool leavesSubset = false;

  /// Ogg: the identification headers of links after the first, and the
  /// Skeleton's fisbones.
  bool linksChanged = false;
  bool fisboneChanged = false;

  bool ChangesBeyondHeader() const {
    return ixmlChanged || smplChanged || linksChanged || fisboneChanged || !frameWrites.empty();
  }
};

/// Plans the change to `newRate`. `header` is the format header's statement
/// already encoded for the new rate by its container's rule. An iXML chunk
/// that states no FILE_SAMPLE_RATE, a period of 0 and statements that
/// already state the new rate get no write. Refused (FailureKind::kRefused,
/// the reason worded) when the iXML chunk cannot be read or cannot take the
/// new rate.
Status PlanRateChange(const PositionedWrite& header, const std::optional<IxmlChunk>& ixml,
                      const std::optional<SmplPeriod>& smpl, uint32_t newRate, RatePlan* plan);

/// The most bytes one write of a plan may change in a file in place: a page.
/// A disk may keep part of a longer write at a power loss (and a kill may
/// cut one short between its pages), and a write that long moves an iXML
/// chunk's text to make room for new digits: once torn, the text is no longer
/// what the rerun plans from, so no rerun could mend it. A copy into a folder
/// is written whole before it takes its final name: there it is no limit.
inline constexpr size_t kMaxInPlaceWrite = 4096;

/// Why `plan` may not be applied to the file in place; "" when it may.
std::string InPlaceProblem(const RatePlan& plan);

/// Whether the writes before the header's are brought to the device before
/// it is written. In place they are, where there are any: otherwise a power
/// loss could keep the header's new rate (which says the file is done) and
/// drop the rest. A copy under a temporary name needs no flush of its own:
/// it is flushed whole before it takes its final name.
enum class FlushBeforeHeader { kYes, kNo };

/// Writes the plan's writes in order, each in one system call
/// (File::WriteAtOnce), so that a kill never leaves part of one (an iXML
/// chunk's text half moved), the frame writes after the other writes and
/// before the header's; stops at the first that fails. With
/// FlushBeforeHeader::kYes and any write before the header's, the file's data is flushed before
/// the header's (a plan of the header alone pays nothing).
Status ApplyRatePlan(File& file, const RatePlan& plan, FlushBeforeHeader flush);

#endif  // VANDRUSK_WAVE_RATE_PLAN_H_
