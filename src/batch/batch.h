#ifndef VANDRUSK_BATCH_BATCH_H_
#define VANDRUSK_BATCH_BATCH_H_

/// vandrusk-batch as a function: the arguments after the program name in,
/// text on `output`, the exit status out (0 every FILE went well, 1 some
/// FILE failed, 2 a usage error; nothing is processed then).

#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_output.h"
#include "batch/patterns.h"
#include "wave/file.h"

struct BatchSettings {
  NameText nameText = NameText::kUtf8;
  std::FILE* standardInput = stdin;  // what --files-from - reads
  /// Expands FILE arguments with wildcards; null: every FILE is one name.
  const FolderMatcher* matcher = SystemMatcher();
};

int RunBatch(const std::vector<std::string>& args, BatchOutput& output,
             const BatchSettings& settings = {});

#endif  // VANDRUSK_BATCH_BATCH_H_
