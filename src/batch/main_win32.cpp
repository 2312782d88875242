// vandrusk-batch's process entry on Windows: the command line is taken in
// UTF-16, so that every name arrives whatever the code page, and passed on
// as UTF-8; the files are opened through the wide functions.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/interrupt.h"
#include "wave/utf16.h"

int main() {
  InstallInterruptCleanup();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(Utf16ToUtf8(argv[i]));
  if (argv != nullptr) LocalFree(argv);
  const auto output = MakeStandardOutput();
  BatchSettings settings;
  settings.nameText = NameText::kUtf8;
  return RunBatch(args, *output, settings);
}
