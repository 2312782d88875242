// vandrusk-batch's process entry on Windows: the command line is taken in
// UTF-16, so that every name arrives whatever the code page, and passed on
// as UTF-8; the files are opened through the wide functions.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/interrupt.h"

namespace {

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.pop_back();  // the NUL
  return text;
}

}  // namespace

int main() {
  InstallInterruptCleanup();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(Utf8(argv[i]));
  if (argv != nullptr) LocalFree(argv);
  const auto output = MakeStandardOutput();
  BatchSettings settings;
  settings.nameText = NameText::kUtf8;
  return RunBatch(args, *output, settings);
}
