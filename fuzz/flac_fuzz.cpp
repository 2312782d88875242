// The FLAC frame walk and the plan of a new rate on any file: 4 bytes of the
// new rate (taken modulo 2^20), then the file. The walk finds exactly the
// frames reference_flac.cpp finds (offsets, lengths, whether each CRC-16
// holds, whether the walk reaches the end); the plan, where it is made,
// writes only inside frame headers and frames' last two bytes, and leaves
// every frame with a header whose CRC-8 holds, of its old length, stating
// the new rate (or deferring to STREAMINFO), and a CRC-16 that holds. The
// walk split among threads in short runs finds what one walk finds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "reference_flac.h"
#include "wave/flac_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t newRate = (uint32_t{data[0]} << 16 | uint32_t{data[1]} << 8 | data[2]) & 0xFFFFF;
  const std::vector<unsigned char> file(data + 4, data + size);
  if (file.size() < 4 || std::memcmp(file.data(), "fLaC", 4) != 0) return 0;
  const ReadAtFunction readAt = [&](uint64_t offset, void* into, size_t n, size_t* got) {
    const size_t at = offset < file.size() ? static_cast<size_t>(offset) : file.size();
    *got = std::min(n, file.size() - at);
    std::memcpy(into, file.data() + at, *got);
    return Status::Ok();
  };

  FlacLayout layout;
  std::string fault;
  FUZZ_CHECK(ReadFlacLayout(file.size(), 0, readAt, &layout, &fault).ok(), "a read failed");
  const reference_flac::Walk reference = reference_flac::WalkFile(file);
  FUZZ_CHECK(fault.empty() == reference.metadataOk, "metadata: ours %s, the reference's %s",
             fault.c_str(), reference.metadataOk ? "ok" : "refused");
  if (!fault.empty()) return 0;
  FUZZ_CHECK(layout.firstFrame == reference.firstFrame, "first frame %llu, the reference's %zu",
             static_cast<unsigned long long>(layout.firstFrame), reference.firstFrame);

  FlacWalk walk;
  FUZZ_CHECK(WalkFlacFrames(file.size(), layout, readAt, &walk).ok(), "a read failed");
  // Split into runs of a few dozen bytes among threads, the walk finds the
  // same: the frames (where it has them), rates and fault.
  FlacWalk split;
  const uint64_t runBytes = 16 + data[3] % 64;
  FUZZ_CHECK(WalkFlacFrames(file.size(), layout, readAt, &split, FlacWalkSplit{4, runBytes}).ok(),
             "a read failed");
  FUZZ_CHECK(split.fault == walk.fault && split.statedRates == walk.statedRates &&
                 split.anyFromStreamInfo == walk.anyFromStreamInfo,
             "split walk: fault '%s', one walk '%s'", split.fault.c_str(), walk.fault.c_str());
  FUZZ_CHECK(!walk.fault.empty() || split.frames.size() == walk.frames.size(),
             "split walk: %zu frames, one walk %zu", split.frames.size(), walk.frames.size());
  for (size_t i = 0; walk.fault.empty() && i < walk.frames.size(); ++i)
    FUZZ_CHECK(split.frames[i].offset == walk.frames[i].offset &&
                   split.frames[i].length == walk.frames[i].length &&
                   split.frames[i].dataCrc == walk.frames[i].dataCrc,
               "split walk: frame %zu differs", i);
  // The one limit the reference does not restate.
  if (walk.fault.find("rates") != std::string::npos) return 0;
  FUZZ_CHECK(walk.fault.empty() == reference.complete, "walk fault '%s', the reference %s",
             walk.fault.c_str(), reference.complete ? "reaches the end" : "does not");
  FUZZ_CHECK(walk.frames.size() == reference.frames.size(), "%zu frames, the reference %zu",
             walk.frames.size(), reference.frames.size());
  for (size_t i = 0; i < walk.frames.size(); ++i) {
    const FlacFrame& ours = walk.frames[i];
    const reference_flac::Frame& theirs = reference.frames[i];
    FUZZ_CHECK(ours.offset == theirs.offset && ours.length == theirs.length &&
                   ours.CrcHolds() == theirs.crcHolds,
               "frame %zu: at %llu, %u bytes, CRC %d; the reference at %zu, %zu bytes, CRC %d", i,
               static_cast<unsigned long long>(ours.offset), ours.length, ours.CrcHolds(),
               theirs.offset, theirs.length, theirs.crcHolds);
  }
  if (!walk.fault.empty() || newRate == 0) return 0;

  FlacFramePlan plan;
  std::string reason;
  if (!PlanFlacFrames(walk, layout.streamInfo.sampleRate, newRate, &plan, &reason)) return 0;
  std::vector<unsigned char> changed = file;
  std::vector<bool> mayChange(file.size(), false);
  for (const FlacFrame& frame : walk.frames) {
    for (size_t k = 2; k < frame.headerLength; ++k) mayChange[frame.offset + k] = true;
    mayChange[frame.offset + frame.length - 1] = mayChange[frame.offset + frame.length - 2] = true;
  }
  for (const FrameWrite& write : plan.writes) {
    FUZZ_CHECK(write.offset + write.length <= file.size(), "a write past the end");
    std::memcpy(changed.data() + write.offset, write.bytes, write.length);
  }
  for (size_t i = 0; i < file.size(); ++i)
    FUZZ_CHECK(changed[i] == file[i] || mayChange[i], "byte %zu changed", i);
  for (const FlacFrame& frame : walk.frames) {
    const reference_flac::Header h = reference_flac::ReadHeader(changed, frame.offset);
    FUZZ_CHECK(h.ok && h.length == frame.headerLength, "the header at %llu no longer reads",
               static_cast<unsigned long long>(frame.offset));
    FUZZ_CHECK(h.rate == newRate || h.rate == 0, "the header at %llu states %u, not %u",
               static_cast<unsigned long long>(frame.offset), h.rate, newRate);
    FUZZ_CHECK(reference_flac::Crc16(changed.data() + frame.offset, frame.length) == 0,
               "the frame at %llu fails its CRC-16 after the change",
               static_cast<unsigned long long>(frame.offset));
  }
  return 0;
}
