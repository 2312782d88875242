#ifndef VANDRUSK_BATCH_OPTIONS_H_
#define VANDRUSK_BATCH_OPTIONS_H_

/// The command line of vandrusk-batch: what to do with which files. Parsing
/// touches no file; whether DIR is a folder is the run's first check.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wave/speed.h"

struct BatchOptions {
  enum class Mode { kRate, kInfo };
  Mode mode = Mode::kRate;

  // --rate or --speed, exactly one of them
  uint32_t rate = 0;           // --rate
  std::optional<Speed> speed;  // --speed: each file's rate times the factor
  bool inPlace = false;
  std::string outputDir;  // set when --output-dir was given
  std::optional<uint32_t> from;
  bool dryRun = false;
  bool force = false;
  bool quiet = false;

  // --info, or a change: one JSON object a line
  bool json = false;

  // Which files, and how many at once.
  std::vector<std::string> files;  // exactly as given
  bool recursive = false;          // -R: a FILE that is a folder is walked
  std::vector<std::string> lists;  // --files-from, in the order given; "-" is standard input
  bool nullSeparated = false;      // -0: the lists' names end with NUL, not a newline
  unsigned jobs = 0;               // -j; 0 when not given (DefaultJobs decides)
};

/// The most jobs -j takes.
inline constexpr unsigned kMaxJobs = 256;

enum class ParseOutcome {
  kRun,         // *options holds the work
  kHelp,        // *text is the help, for stdout
  kVersion,     // *text is the version line, for stdout
  kUsageError,  // *text says what is wrong, in one line
};

/// Parses the arguments after the program name.
ParseOutcome ParseBatchOptions(const std::vector<std::string>& args, BatchOptions* options,
                               std::string* text);

/// A rate as the command line takes it: decimal digits only, 1..4294967295.
std::optional<uint32_t> ParseRate(const std::string& text);

#endif  // VANDRUSK_BATCH_OPTIONS_H_
