// vandrusk-batch's process entry on POSIX: the arguments are bytes, passed
// on as they are.

#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/interrupt.h"

int main(int argc, char** argv) {
  InstallInterruptCleanup();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto output = MakeStandardOutput();
  return RunBatch(args, *output);
}
