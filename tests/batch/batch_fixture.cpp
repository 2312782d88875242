#include "batch_fixture.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string BatchRun::Folder(const std::string& name) {
  const std::string path = dir.File(name);
  fs::create_directories(path);
  return path;
}

FolderSnapshot BatchRun::Snapshot() const { return TakeSnapshot(dir.path()); }

wavebytes::Bytes WithRate(const wavebytes::Bytes& input, size_t fmtBody, uint32_t rate) {
  const uint64_t blockAlign = wavebytes::Get16(input, fmtBody + 12);
  wavebytes::Bytes expected = wavebytes::Patched(input, fmtBody + 4, rate);
  return wavebytes::Patched(expected, fmtBody + 8, blockAlign * rate);
}
