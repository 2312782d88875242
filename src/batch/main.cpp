// vandrusk-batch's process entry. On POSIX the arguments are bytes, passed
// on as they are. On Windows the command line is taken in UTF-16, so that
// every name arrives whatever the code page, and passed on as UTF-8; the
// files are opened through the wide functions.

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/interrupt.h"
#include "wave/utf16.h"

#ifdef _WIN32
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(Utf16ToUtf8(argv[i]));
  if (argv != nullptr) LocalFree(argv);
  BatchSettings settings;
  settings.nameText = NameText::kUtf8;
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  BatchSettings settings;
#endif
  InstallInterruptCleanup();
  const auto output = MakeStandardOutput();
  return RunBatch(args, *output, settings);
}
