#include "batch_fixture.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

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

wavebytes::Bytes WithRate(const wavebytes::Bytes& input, size_t fmtBody, uint32_t rate) {
  const uint64_t blockAlign = wavebytes::Get16(input, fmtBody + 12);
  wavebytes::Bytes expected = wavebytes::Patched(input, fmtBody + 4, rate);
  return wavebytes::Patched(expected, fmtBody + 8, blockAlign * rate);
}
