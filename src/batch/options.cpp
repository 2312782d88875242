#include "batch/options.h"

#include <CLI/CLI.hpp>

#include "batch/interrupt.h"

// Each job watches at most one temporary file at a time.
static_assert(kMaxJobs <= static_cast<unsigned>(kMaxWatchedTemps), "-j may not exceed the watches");

namespace {

constexpr const char* kUsage =
    "Usage: vandrusk-batch --rate HZ (--in-place | --output-dir DIR) [--from HZ] [--dry-run]\n"
    "                      [--force] [--quiet] FILE...\n"
    "       vandrusk-batch --info [--json] FILE...\n"
    "Both take [-R] [-j N] [--files-from LIST [-0]]; with a LIST, FILE... may be empty.\n";

constexpr const char* kDescription =
    "Declares a new sample rate in WAVE files (RIFF, RF64, BW64; PCM and IEEE float,\n"
    "plain or EXTENSIBLE) without resampling: only the two fields that state the\n"
    "rate change, every other byte and chunk stays.\n";

constexpr const char* kFooter =
    "FILE arguments come first, then the names of each LIST; every one gets its line\n"
    "in that order, whatever -j. Without -j: twice the processors (4 to 32) in place\n"
    "and for --info, the processors (2 to 8) into a folder.\n"
    "Exit status: 0 when every FILE went well, 1 when any FILE failed, 2 for a usage\n"
    "error. Examples:\n"
    "  vandrusk-batch --rate 44100 --from 48000 --in-place *.wav\n"
    "  vandrusk-batch --rate 44100 -R --output-dir fixed/ recordings/\n"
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
  CLI::App app("", "vandrusk-batch");
  app.formatter(std::make_shared<BatchFormatter>());
  app.footer(kFooter);
  app.set_version_flag("--version", "vandrusk-batch 1.0", "Print the version and exit");
  app.set_help_flag("-h,--help", "Print this help and exit");

  std::string rateText;
  std::string fromText;
  CLI::Option* rate = app.add_option("-r,--rate", rateText, "The rate to declare, in Hz")
                          ->check(RateValidator())
                          ->type_name("HZ");
  CLI::Option* inPlace = app.add_flag("-i,--in-place", options->inPlace,
                                      "Change each FILE itself (its statements of the rate alone)");
  CLI::Option* outputDir =
      app.add_option("-o,--output-dir", options->outputDir,
                     "Write each FILE's changed copy into DIR, under its base name")
          ->type_name("DIR");
  CLI::Option* from = app.add_option("--from", fromText,
                                     "Change only the files that now declare HZ; skip the others")
                          ->check(RateValidator())
                          ->type_name("HZ");
  CLI::Option* dryRun =
      app.add_flag("-n,--dry-run", options->dryRun, "Say what would happen; write nothing");
  CLI::Option* force = app.add_flag("--force", options->force, "Replace existing files in DIR");
  CLI::Option* quiet =
      app.add_flag("-q,--quiet", options->quiet, "No line per FILE: only errors and the summary");
  bool info = false;
  CLI::Option* infoFlag =
      app.add_flag("--info", info, "Show each FILE's container, format, rate, frames and duration");
  CLI::Option* json = app.add_flag("--json", options->json, "With --info: one JSON object a line");
  app.add_flag(
      "-R,--recursive", options->recursive,
      "Walk each FILE that is a folder: its audio files, sub-folders too (not links to folders)");
  app.add_option("--files-from", options->lists,
                 "Take the FILEs from LIST too, one a line; - is standard input")
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->take_all();
  CLI::Option* null =
      app.add_flag("-0,--null", options->nullSeparated, "With --files-from: names end with NUL");
  app.add_option("-j,--jobs", options->jobs, "Work on N files at once")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            const std::optional<uint32_t> n = ParseRate(value);
            if (n && *n <= kMaxJobs) return "";
            return "'" + value + "' is not a number of jobs: 1.." + std::to_string(kMaxJobs);
          },
          ""));
  app.add_option("FILE", options->files, "WAVE files");
  // A name that starts with / is a file on every platform, not an option.
  app.allow_windows_style_options(false);

  inPlace->excludes(outputDir);
  for (CLI::Option* option : {rate, inPlace, outputDir, from, dryRun, force, quiet})
    infoFlag->excludes(option);
  json->needs(infoFlag);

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

  if (options->files.empty() && options->lists.empty()) {
    *text = "FILE is required (or --files-from LIST)";
    return ParseOutcome::kUsageError;
  }
  if (null->count() > 0 && options->lists.empty()) {
    *text = "--null requires --files-from";
    return ParseOutcome::kUsageError;
  }
  if (info) {
    options->mode = BatchOptions::Mode::kInfo;
    return ParseOutcome::kRun;
  }
  // Checked here rather than by CLI11, so that "--info --in-place" is told
  // that the two exclude each other, not that --in-place needs --rate.
  for (const CLI::Option* option : {inPlace, outputDir, from, dryRun, force, quiet}) {
    if (option->count() > 0 && rate->count() == 0) {
      *text = option->get_name() + " requires --rate";
      return ParseOutcome::kUsageError;
    }
  }
  if (rate->count() == 0) {
    *text = "one of --rate and --info is required";
    return ParseOutcome::kUsageError;
  }
  if (inPlace->count() == 0 && outputDir->count() == 0) {
    *text = "--rate needs one of --in-place and --output-dir";
    return ParseOutcome::kUsageError;
  }
  options->mode = BatchOptions::Mode::kRate;
  options->rate = *ParseRate(rateText);
  if (from->count() > 0) options->from = *ParseRate(fromText);
  return ParseOutcome::kRun;
}
