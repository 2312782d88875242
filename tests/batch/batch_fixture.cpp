/*
 * Helpers for tests that run the batch in-process: standard input fed from a temporary file, the
 * expected bytes and summary line, and CopyHold, which makes two jobs meet at a fixed point. The
 * jobs call CopyHold::At through the settings it hands out, and its flags, guarded by one mutex,
 * decide who waits.
 */
#include "batch_fixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include "wave/extended_name.h"
#include "wave/utf16.h"
#endif

namespace fs = std::filesystem;

std::filesystem::path FsPath(const std::string& name) {
#ifdef _WIN32
  // Past 260 characters only the extended-length form reaches a name.
  return std::filesystem::path(ExtendedName(Utf8ToUtf16Replacing(name)));
#else
  return std::filesystem::path(name);
#endif
}

std::string BatchRun::Folder(const std::string& name) {
  const std::string path = dir.File(name);
  fs::create_directories(path);
  return path;
}

RunResult BatchRun::RunWithInput(const std::vector<std::string>& args, const std::string& input) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return {};
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), stream), input.size());
  // The writes left the position at the end; without this the run would find its input empty.
  std::rewind(stream);
  CapturedOutput output;
  BatchSettings settings;
  settings.standardInput = stream;
  RunResult result;
  result.status = RunBatch(args, output, settings);
  result.out = output.out;
  result.err = output.err;
  std::fclose(stream);
  return result;
}

FolderSnapshot BatchRun::Snapshot() const { return TakeSnapshot(dir.path()); }

std::string Summary(int changed, int unchanged, int skipped, int failed) {
  return std::to_string(changed) + " changed, " + std::to_string(unchanged) + " unchanged, " +
         std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed\n";
}

// Block align is read from the input because a rate change leaves it alone: with 4 and a rate of
// 48000, the field at +8 becomes 192000.
wavebytes::Bytes WithRate(const wavebytes::Bytes& input, size_t fmtBody, uint32_t rate) {
  const uint64_t blockAlign = wavebytes::Get16(input, fmtBody + 12);
  wavebytes::Bytes expected = wavebytes::Patched(input, fmtBody + 4, rate);
  return wavebytes::Patched(expected, fmtBody + 8, blockAlign * rate);
}

void CopyHold::At(BatchSettings::JobPoint point, const std::string& name) {
  using Point = BatchSettings::JobPoint;
  std::unique_lock<std::mutex> locked(lock_);
  if (name == other_ && point == Point::kWaitsForKey) otherWaited_ = true;
  if (name == other_ && point == Point::kDone) otherDone_ = true;
  if (name == held_ && point == Point::kCopied) heldCopied_ = true;
  // Each job records its step and wakes the other before it may wait itself; the other way round,
  // both could wait for news never given. The waits release the mutex, so the other job can get in
  // here.
  changed_.notify_all();
  // Not a guess at timing: each waits for the other job's next step, which
  // comes within milliseconds; the limit only keeps a broken layout (both
  // FILEs on one job) from hanging the test.
  const auto until = [&](const auto& ready) {
    // When the time is up the job goes on, and gaveUp_ tells the test.
    if (!changed_.wait_for(locked, std::chrono::seconds(60), ready)) gaveUp_ = true;
  };
  if (name == other_ && point == Point::kStarts) until([&] { return heldCopied_; });
  if (name == held_ && point == Point::kCopied) until([&] { return otherWaited_ || otherDone_; });
}

BatchSettings CopyHold::Settings() {
  BatchSettings settings;
  // The callback holds this, so the CopyHold must outlive every run that uses these settings.
  settings.at = [this](BatchSettings::JobPoint point, const std::string& name) { At(point, name); };
  return settings;
}
