#include "batch/options.h"

#include <CLI/CLI.hpp>
#include <array>

#include "batch/interrupt.h"

// Each job watches at most one temporary file at a time.
static_assert(kMaxJobs <= static_cast<unsigned>(kMaxWatchedTemps), "-j may not exceed the watches");

namespace {

constexpr const char* kUsage =
    "Usage: vandrusk-batch (--rate HZ | --speed FACTOR) (--in-place | --output-dir DIR)\n"
    "                      [--from HZ] [--dry-run] [--force] [--quiet | --json] FILE...\n"
    "       vandrusk-batch --info [--json] FILE...\n"
    "Both take [-R] [-j N] [--files-from LIST [-0]]; with a LIST, FILE... may be empty.\n";

constexpr const char* kDescription =
    "Declares a new sample rate in audio files (WAVE in RIFF, RF64, BW64 and Wave64;\n"
    "AIFF, AIFF-C, CAF; FLAC; Ogg Vorbis) without resampling or re-encoding: only the\n"
    "bytes that state the rate change, every other byte stays.\n";

constexpr const char* kFooter =
    "FILE arguments come first, then the names of each LIST; every one gets its line\n"
    "in that order, whatever -j. Without -j: twice the processors (4 to 32) in place\n"
    "and for --info, the processors (2 to 8) into a folder.\n"
    "--speed FACTOR gives each FILE the rate it states times FACTOR, rounded to the\n"
    "nearest whole rate, a half up (44100 Hz at 25/24 is 45937.5 Hz: 45938 Hz).\n"
    "FACTOR is a decimal (1.001), a ratio (432/440) or cents (-31.77c, +50c). Decimals\n"
    "and ratios are worked exactly; cents are 2^(cents/1200) in 80-bit arithmetic\n"
    "that gives the same rate on every computer. A new rate that rounds to 0 or\n"
    "that the file's header cannot state fails that FILE alone.\n"
    "Exit status: 0 when every FILE went well, 1 when any FILE failed, 2 for a usage\n"
    "error. Examples:\n"
    "  vandrusk-batch --rate 44100 --from 48000 --in-place *.wav\n"
    "  vandrusk-batch --rate 44100 -R --output-dir fixed/ recordings/\n"
    "  vandrusk-batch --speed 432/440 --output-dir a432/ music/*.wav    (A 440 -> 432 Hz)\n"
    "  vandrusk-batch --speed 1000/1001 --in-place takes/*.wav          (pull-down)\n"
    "  vandrusk-batch --speed 24/25 --in-place --dry-run reels/*.wav    (PAL 25 fps -> 24)\n"
    "  find . -name '*.wav' -print0 | vandrusk-batch --info --files-from - -0\n";

// The help's first lines are the two forms of the command, not CLI11's
// generated "[OPTIONS] FILE..." line.
// The help reads usage, description, options, footer; an option shows its
// value's name and its text, not CLI11's notes on which options need or
// exclude which.
class BatchFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return std::string(kUsage) + "\n" + kDescription;
  }
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_positional() || option->get_type_size() == 0) return "";
    return " " + option->get_type_name();
  }
};

CLI::Validator RateValidator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        if (ParseRate(text)) return "";
        return "'" + text + "' is not a rate: a whole number 1..4294967295 in decimal digits";
      },
      "");
}

CLI::Validator SpeedValidator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        Speed speed;
        return ParseSpeed(text, &speed).Message();
      },
      "");
}

CLI::Validator JobsValidator() {
  return CLI::Validator(
      [](const std::string& value) -> std::string {
        const std::optional<uint32_t> n = ParseRate(value);
        if (n && *n <= kMaxJobs) return "";
        return "'" + value + "' is not a number of jobs: 1.." + std::to_string(kMaxJobs);
      },
      "");
}

// The command line's options, bound to the options they fill, and the
// values that are checked once parsing is done.
struct CommandLine {
  CLI::App app{"", "vandrusk-batch"};
  std::string rateText;
  std::string speedText;
  std::string fromText;
  bool info = false;
  // What selects the work and what only one kind of work takes.
  CLI::Option* rate = nullptr;
  CLI::Option* speed = nullptr;
  CLI::Option* inPlace = nullptr;
  CLI::Option* outputDir = nullptr;
  CLI::Option* from = nullptr;
  CLI::Option* dryRun = nullptr;
  CLI::Option* force = nullptr;
  CLI::Option* quiet = nullptr;
  CLI::Option* infoFlag = nullptr;
  CLI::Option* json = nullptr;
  CLI::Option* null = nullptr;

  // The options of a change of the rate, which --info excludes.
  std::array<CLI::Option*, 6> ChangeOptions() const {
    return {inPlace, outputDir, from, dryRun, force, quiet};
  }
  bool Changes() const { return rate->count() > 0 || speed->count() > 0; }
};

void AddChangeOptions(CommandLine& line, BatchOptions* options) {
  CLI::App& app = line.app;
  line.rate = app.add_option("-r,--rate", line.rateText, "The rate to declare, in Hz")
                  ->check(RateValidator())
                  ->type_name("HZ");
  line.speed = app.add_option("--speed", line.speedText,
                              "Declare each FILE's rate times FACTOR instead (432/440, 1.001, "
                              "-31.77c)")
                   ->check(SpeedValidator())
                   ->type_name("FACTOR");
  line.inPlace = app.add_flag("-i,--in-place", options->inPlace,
                              "Change each FILE itself (its statements of the rate alone)");
  line.outputDir = app.add_option("-o,--output-dir", options->outputDir,
                                  "Write each FILE's changed copy into DIR, under its base name")
                       ->type_name("DIR");
  line.from = app.add_option("--from", line.fromText,
                             "Change only the files that now declare HZ; skip the others")
                  ->check(RateValidator())
                  ->type_name("HZ");
  line.dryRun =
      app.add_flag("-n,--dry-run", options->dryRun, "Say what would happen; write nothing");
  line.force = app.add_flag("--force", options->force, "Replace existing files in DIR");
  line.quiet =
      app.add_flag("-q,--quiet", options->quiet, "No line per FILE: only errors and the summary");
}

void AddInfoAndInputOptions(CommandLine& line, BatchOptions* options) {
  CLI::App& app = line.app;
  line.infoFlag = app.add_flag("--info", line.info,
                               "Show each FILE's container, format, rate, frames and duration");
  line.json = app.add_flag("--json", options->json,
                           "One JSON object a line: --info's facts, or what a change did");
  app.add_flag(
      "-R,--recursive", options->recursive,
      "Walk each FILE that is a folder: its audio files, sub-folders too (not links to folders)");
  app.add_option("--files-from", options->lists,
                 "Take the FILEs from LIST too, one a line; - is standard input")
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->take_all();
  line.null =
      app.add_flag("-0,--null", options->nullSeparated, "With --files-from: names end with NUL");
  app.add_option("-j,--jobs", options->jobs, "Work on N files at once")
      ->type_name("N")
      ->check(JobsValidator());
  app.add_option("FILE", options->files, "audio files");
}

// The command line of vandrusk-batch, every option bound to `options` and
// the rules between them that CLI11 words well.
void DefineCommandLine(CommandLine& line, BatchOptions* options) {
  CLI::App& app = line.app;
  app.formatter(std::make_shared<BatchFormatter>());
  app.footer(kFooter);
  app.set_version_flag("--version", "vandrusk-batch 1.0", "Print the version and exit");
  app.set_help_flag("-h,--help", "Print this help and exit");
  AddChangeOptions(line, options);
  AddInfoAndInputOptions(line, options);
  // A name that starts with / is a file on every platform, not an option.
  app.allow_windows_style_options(false);

  line.inPlace->excludes(line.outputDir);
  line.json->excludes(line.quiet);
  line.infoFlag->excludes(line.rate);
  line.infoFlag->excludes(line.speed);
  for (CLI::Option* option : line.ChangeOptions()) line.infoFlag->excludes(option);
}

// CLI11's parse: help, the version, a usage error, or kRun to go on.
ParseOutcome Parse(CLI::App& app, const std::vector<std::string>& args, std::string* text) {
#ifdef _WIN32
  // "/?" is help, as in the commands of Windows.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "/?") {
      *text = app.help();
      return ParseOutcome::kHelp;
    }
  }
#endif
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    *text = app.help();
    return ParseOutcome::kHelp;
  } catch (const CLI::CallForVersion& version) {
    *text = std::string(version.what()) + "\n";
    return ParseOutcome::kVersion;
  } catch (const CLI::ParseError& error) {
    *text = error.what();
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

// Why the options parsed do not make one job, or "" when they do. Checked
// here rather than by CLI11, so that "--info --in-place" is told that the
// two exclude each other, not that --in-place needs --rate.
std::string Combination(const CommandLine& line, const BatchOptions& options) {
  if (options.files.empty() && options.lists.empty())
    return "FILE is required (or --files-from LIST)";
  if (line.null->count() > 0 && options.lists.empty()) return "--null requires --files-from";
  if (line.info) return "";
  for (const CLI::Option* option : line.ChangeOptions())
    if (option->count() > 0 && !line.Changes())
      return option->get_name() + " requires --rate or --speed";
  if (line.rate->count() > 0 && line.speed->count() > 0)
    return "--rate and --speed exclude each other: give one of them";
  if (line.json->count() > 0 && !line.Changes()) return "--json requires --info, --rate or --speed";
  if (!line.Changes()) return "one of --rate, --speed and --info is required";
  if (line.inPlace->count() == 0 && line.outputDir->count() == 0)
    return (line.rate->count() > 0 ? "--rate" : "--speed") +
           std::string(" needs one of --in-place and --output-dir");
  return "";
}

// The values CLI11 checked, taken into `options`.
void TakeValues(const CommandLine& line, BatchOptions* options) {
  if (line.info) {
    options->mode = BatchOptions::Mode::kInfo;
    return;
  }
  options->mode = BatchOptions::Mode::kRate;
  if (line.rate->count() > 0) options->rate = *ParseRate(line.rateText);
  if (line.speed->count() > 0) {
    Speed speed;
    ParseSpeed(line.speedText, &speed);
    options->speed = speed;
  }
  if (line.from->count() > 0) options->from = *ParseRate(line.fromText);
}

}  // namespace

std::optional<uint32_t> ParseRate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Leading zeros are digits like any other; only the value is bounded.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

ParseOutcome ParseBatchOptions(const std::vector<std::string>& args, BatchOptions* options,
                               std::string* text) {
  *options = BatchOptions{};
  CommandLine line;
  DefineCommandLine(line, options);
  const ParseOutcome parsed = Parse(line.app, args, text);
  if (parsed != ParseOutcome::kRun) return parsed;
  *text = Combination(line, *options);
  if (!text->empty()) return ParseOutcome::kUsageError;
  TakeValues(line, options);
  return ParseOutcome::kRun;
}
