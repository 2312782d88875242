// The Windows parts of the wave test helpers: the generator started as a
// process of its own, and hard links.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/wave_test_util.h"

namespace wavetest {

int Shell(const std::string& command) { return std::system(command.c_str()); }

bool HardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != FALSE;
}

bool MakeWav(const std::string& arguments, const std::string& path) {
  // The arguments are plain options without quotes; the path is quoted for
  // the generator's command line.
  std::string command =
      "\"" + std::string(VANDRUSK_MAKEWAV) + "\" " + arguments + " \"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

}  // namespace wavetest
