// The Windows parts of the wave test helpers: the generator started as a
// process of its own, hard links, and a file held open by another opener.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "wave_test_util.h"

namespace wavetest {

int Shell(const std::string& command) { return std::system(command.c_str()); }

bool HardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != FALSE;
}

bool MakeWav(const std::string& arguments, const std::string& path) {
  // The arguments are plain options without quotes; the path is quoted for
  // the generator's command line.
  std::string command = "\"" + std::string(VANDRUSK_MAKEWAV) + "\" " + arguments + " \"" + path + "\"";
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

HeldLock::HeldLock(const std::string& path) : path_(path) {
  // A reader that lets everybody else in: the program's openings, which
  // share with nobody, must still be refused.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  held_ = handle != INVALID_HANDLE_VALUE;
  if (held_) handle_ = handle;
}

HeldLock::~HeldLock() {
  if (held_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace wavetest
