#ifndef VANDRUSK_BATCH_BATCH_H_
#define VANDRUSK_BATCH_BATCH_H_

/// vandrusk-batch as a function: the arguments after the program name in,
/// text on `output`, the exit status out (0 every FILE went well, 1 some
/// FILE failed, 2 a usage error; nothing is processed then).

#include <cstdio>
#include <functional>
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
  /// Called on a job's thread where it reaches one of these points, with the
  /// FILE's name as shown: a test holds a job there to make two of them
  /// overlap as it needs, instead of hoping for the timing.
  enum class JobPoint {
    kStarts,       // before it waits for anything
    kWaitsForKey,  // an earlier FILE of the same file or output name is in work
    kCopied,       // into a folder: the copy is made, not yet renamed
    kDone,
  };
  std::function<void(JobPoint point, const std::string& name)> at;
};

int RunBatch(const std::vector<std::string>& args, BatchOutput& output,
             const BatchSettings& settings = {});

#endif  // VANDRUSK_BATCH_BATCH_H_
