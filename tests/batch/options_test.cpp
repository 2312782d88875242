/*
 * Checks how an argument list becomes BatchOptions, and how ParseRate reads one rate. Apart from
 * the ParseRate table, the tests go through Parse, which hands back the outcome, the options and
 * the text together. Accepted command lines are compared field by field once the outcome is known
 * to be kRun; refused ones are tabulated with a part of their message. The file names are plain
 * text here: no test creates the files it names.
 */
#include "batch/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The text is the help, the version or the error message, depending on the outcome. The outcome
// has no initial value, so a Parsed is meaningful only once Parse has filled it.
struct Parsed {
  ParseOutcome outcome;
  BatchOptions options;
  std::string text;
};

// Starts from fresh default options on each call, so nothing set by one command line shows up in
// the next.
Parsed Parse(const Args& args) {
  Parsed parsed;
  parsed.outcome = ParseBatchOptions(args, &parsed.options, &parsed.text);
  return parsed;
}

// The bounds are tested from both sides: 4294967295 is 2^32 - 1 and passes, one more is refused.
// The twenty nines exceed 64 bits as well, so a sum that wraps around cannot slip through. Leading
// zeros do not mean octal: 0044100 is 44100. Signs, blanks, units and other notations give no
// value.
TEST(ParseRate, TakesDecimalDigitsFromOneTo32BitMaximum) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  } const cases[] = {
      {"44100", 44100u},
      {"1", 1u},
      {"4294967295", 4294967295u},
      {"0044100", 44100u},
      {"0", {}},
      {"4294967296", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"-1", {}},
      {"+44100", {}},
      {"44100.0", {}},
      {"4.41e4", {}},
      {"0x10", {}},
      {" 44100", {}},
      {"44100 ", {}},
      {"44100Hz", {}},
  };
  // The quotes make an empty text or a stray blank visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(ParseRate(c.text), c.value) << "'" << c.text << "'";
}

TEST(ParseBatchOptions, RateInPlace) {
  const Parsed p = Parse({"--rate", "44100", "--in-place", "a.wav", "b.wav"});
  // ASSERT ends the test on a refused command line, whose options would tell nothing, and prints
  // the parser's reason.
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
  EXPECT_EQ(p.options.mode, BatchOptions::Mode::kRate);
  EXPECT_EQ(p.options.rate, 44100u);
  EXPECT_TRUE(p.options.inPlace);
  EXPECT_EQ(p.options.outputDir, "");
  EXPECT_FALSE(p.options.from.has_value());
  EXPECT_EQ(p.options.files, (Args{"a.wav", "b.wav"}));
}

TEST(ParseBatchOptions, ShortFormsAndEverythingElse) {
  const Parsed p =
      Parse({"-r", "48000", "-o", "out", "--from", "44100", "-n", "--force", "-q", "x.wav"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
  EXPECT_EQ(p.options.rate, 48000u);
  EXPECT_FALSE(p.options.inPlace);
  EXPECT_EQ(p.options.outputDir, "out");
  // The field is optional: comparing it with a plain number fails for an unset one too.
  EXPECT_EQ(p.options.from, 44100u);
  EXPECT_TRUE(p.options.dryRun);
  EXPECT_TRUE(p.options.force);
  EXPECT_TRUE(p.options.quiet);
  EXPECT_EQ(p.options.files, (Args{"x.wav"}));
}

TEST(ParseBatchOptions, NamesAfterDoubleDashAreFilesEvenWithADash) {
  // Without the double dash these names would be read as options: --info excludes --rate, and -r
  // would be a second rate. The double dash itself is not kept as a file.
  const Parsed p = Parse({"--rate=22050", "--in-place", "--", "--info", "-r", "-"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
  EXPECT_EQ(p.options.rate, 22050u);
  EXPECT_EQ(p.options.files, (Args{"--info", "-r", "-"}));
}

TEST(ParseBatchOptions, OptionsMayFollowTheFiles) {
  // The files keep their order although options stand between them.
  const Parsed p = Parse({"a.wav", "--in-place", "b.wav", "-r", "8000"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
  EXPECT_EQ(p.options.files, (Args{"a.wav", "b.wav"}));
}

TEST(ParseBatchOptions, Info) {
  for (const Args& args : {Args{"--info", "a.wav"}, Args{"--info", "--json", "a.wav"}}) {
    const Parsed p = Parse(args);
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
    EXPECT_EQ(p.options.mode, BatchOptions::Mode::kInfo);
    // Only the second command line has three arguments, the one with --json.
    EXPECT_EQ(p.options.json, args.size() == 3);
    EXPECT_EQ(p.options.files, (Args{"a.wav"}));
  }
}

TEST(ParseBatchOptions, WalksListsAndJobs) {
  // The two lists are given in both forms, with a space and with "=". The files and lists land in
  // separate fields, each in its own order.
  const Parsed p = Parse({"-r", "8000", "-i", "-R", "--files-from", "a.txt", "x.wav", "-0",
                          "--files-from=-", "-j", "12"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
  EXPECT_TRUE(p.options.recursive);
  // One list per option: the name after it is a FILE again.
  EXPECT_EQ(p.options.lists, (Args{"a.txt", "-"}));
  EXPECT_EQ(p.options.files, (Args{"x.wav"}));
  EXPECT_TRUE(p.options.nullSeparated);
  EXPECT_EQ(p.options.jobs, 12u);
  // A list alone is enough; without -j the run picks the number of jobs.
  const Parsed listOnly = Parse({"--info", "--files-from", "-"});
  ASSERT_EQ(listOnly.outcome, ParseOutcome::kRun) << listOnly.text;
  EXPECT_TRUE(listOnly.options.files.empty());
  // 0 can stand for "not given" because -j accepts only 1 to 256; UsageErrors checks that an
  // explicit 0 is refused.
  EXPECT_EQ(listOnly.options.jobs, 0u);
}

TEST(ParseBatchOptions, ANameThatBeginsWithASlashIsAFile) {
  const Parsed p = Parse({"--info", "/recordings/a.wav", "/x"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
  EXPECT_EQ(p.options.files, (Args{"/recordings/a.wav", "/x"}));
#ifdef _WIN32
  // On Windows "/?" asks for help, yet the names above that begin with a slash stay files there
  // too.
  EXPECT_EQ(Parse({"/?"}).outcome, ParseOutcome::kHelp);
#endif
}

TEST(ParseBatchOptions, SpeedInsteadOfRate) {
  struct Case {
    Args args;
    Speed::Kind kind;
    // A ratio is held in lowest terms: 432/440 divided by 8 is 54/55, and 1.001 becomes 1001/1000.
    // For cents both numbers stay 1, so the kind must be looked at before they are used.
    uint64_t numerator;
    uint64_t denominator;
  } const cases[] = {
      {{"--speed", "432/440", "--in-place", "a.wav"}, Speed::Kind::kRatio, 54, 55},
      {{"--speed=1.001", "-o", "out", "a.wav"}, Speed::Kind::kRatio, 1001, 1000},
      {{"--speed", "+50c", "-i", "a.wav"}, Speed::Kind::kCents, 1, 1},
      // Negative cents as the value of their option, with or without "=".
      {{"--speed=-31.77c", "-i", "a.wav"}, Speed::Kind::kCents, 1, 1},
      {{"--speed", "-31.77c", "-i", "a.wav"}, Speed::Kind::kCents, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Parsed p = Parse(c.args);
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.text;
    EXPECT_EQ(p.options.mode, BatchOptions::Mode::kRate);
    // The mode is kRate for --speed as well, so it does not tell the two apart. A rate of 0 does,
    // since --rate refuses 0, and so does the speed being set.
    EXPECT_EQ(p.options.rate, 0u);
    // ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(p.options.speed.has_value());
    EXPECT_EQ(p.options.speed->kind, c.kind);
    EXPECT_EQ(p.options.speed->numerator, c.numerator);
    EXPECT_EQ(p.options.speed->denominator, c.denominator);
    EXPECT_EQ(p.options.files, (Args{"a.wav"}));
  }
  // --rate leaves the speed unset; --json takes a change as well as --info.
  const Parsed rate = Parse({"--rate", "44100", "-i", "--json", "a.wav"});
  ASSERT_EQ(rate.outcome, ParseOutcome::kRun) << rate.text;
  EXPECT_FALSE(rate.options.speed.has_value());
  EXPECT_TRUE(rate.options.json);
}

TEST(ParseBatchOptions, HelpAndVersion) {
  const Parsed help = Parse({"--help"});
  EXPECT_EQ(help.outcome, ParseOutcome::kHelp);
  // Both forms of the command, and the options by their names.
  EXPECT_NE(
      help.text.find("vandrusk-batch (--rate HZ | --speed FACTOR) (--in-place | --output-dir DIR)"),
      std::string::npos)
      << help.text;
  // Searching for parts leaves the rest of the help free to be reworded.
  EXPECT_NE(help.text.find("vandrusk-batch --info [--json] FILE..."), std::string::npos);
  for (const char* name : {"--rate", "--speed", "--in-place", "--output-dir", "--from", "--dry-run",
                           "--force", "--quiet", "--info", "--json", "--version", "--recursive",
                           "--files-from", "--null", "--jobs"})
    EXPECT_NE(help.text.find(name), std::string::npos) << name;
  // The tie rule and the three common speeds.
  for (const char* text : {"a half up (44100 Hz at 25/24 is 45937.5 Hz: 45938 Hz)",
                           "--speed 432/440", "--speed 1000/1001", "--speed 24/25"})
    EXPECT_NE(help.text.find(text), std::string::npos) << text;
  // Help needs no FILE; neither does the version.
  EXPECT_EQ(Parse({"-h"}).outcome, ParseOutcome::kHelp);
  const Parsed version = Parse({"--version"});
  EXPECT_EQ(version.outcome, ParseOutcome::kVersion);
  // The version text brings its own newline, unlike the error messages, which must hold none.
  EXPECT_EQ(version.text, "vandrusk-batch 1.0\n");
}

// Each row breaks one rule, and its part of the message shows that the intended check answered. An
// option is not swallowed as the value of the one before it: "--speed -i" is refused, while
// "--speed -31.77c" is accepted above. In the last row the conflict is between --json and -q, as
// --json goes with a change.
TEST(ParseBatchOptions, UsageErrors) {
  struct Case {
    Args args;
    const char* says;  // a part of the message
  } const cases[] = {
      {{}, "FILE"},
      {{"a.wav"}, "--rate"},
      {{"--rate", "44100", "a.wav"}, "--in-place"},
      {{"--rate", "44100", "--in-place"}, "FILE"},
      {{"--rate", "44100", "--in-place", "--output-dir", "d", "a.wav"}, "excludes"},
      {{"--rate", "0", "--in-place", "a.wav"}, "'0' is not a rate"},
      {{"--rate", "4294967296", "--in-place", "a.wav"}, "is not a rate"},
      {{"--rate", "44.1k", "--in-place", "a.wav"}, "is not a rate"},
      {{"--rate", "-5", "--in-place", "a.wav"}, "--rate"},
      {{"--rate", "44100", "--from", "x", "--in-place", "a.wav"}, "'x' is not a rate"},
      {{"--rate", "--in-place", "a.wav"}, "--in-place"},
      {{"--rate", "44100", "--rate", "48000", "--in-place", "a.wav"}, "--rate"},
      {{"--info", "--rate", "44100", "a.wav"}, "excludes"},
      {{"--info", "--in-place", "a.wav"}, "excludes"},
      {{"--info", "--dry-run", "a.wav"}, "excludes"},
      {{"--json", "a.wav"}, "--json requires --info, --rate or --speed"},
      {{"--in-place", "a.wav"}, "--in-place requires --rate or --speed"},
      {{"--from", "44100", "--info", "a.wav"}, "excludes"},
      {{"--rate", "44100", "--in-place", "--bogus", "a.wav"}, "--bogus"},
      {{"--output-dir", "d", "a.wav"}, "requires --rate"},
      {{"--info", "-0", "a.wav"}, "--null requires --files-from"},
      {{"--info", "--files-from"}, "--files-from"},
      {{"--info", "-j", "0", "a.wav"}, "'0' is not a number of jobs: 1..256"},
      {{"--info", "-j", "257", "a.wav"}, "is not a number of jobs"},
      {{"--info", "-j", "two", "a.wav"}, "is not a number of jobs"},
      // Exactly one of --rate and --speed, and a factor that is one.
      {{"--rate", "44100", "--speed", "1/2", "-i", "a.wav"},
       "--rate and --speed exclude each other: give one of them"},
      {{"--speed", "1/2", "--rate", "44100", "-i", "a.wav"}, "--rate and --speed exclude"},
      {{"--dry-run", "a.wav"}, "--dry-run requires --rate or --speed"},
      {{"a.wav"}, "one of --rate, --speed and --info is required"},
      {{"--speed", "432/440", "a.wav"}, "--speed needs one of --in-place and --output-dir"},
      {{"--speed", "fast", "-i", "a.wav"},
       "'fast' is not a speed: a decimal (1.001), a ratio (432/440) or cents (-31.77c)"},
      {{"--speed", "0", "-i", "a.wav"}, "'0' is not a speed: it must be above 0"},
      {{"--speed=-432/440", "-i", "a.wav"}, "'-432/440' is not a speed: it must be above 0"},
      {{"--speed", "432/0", "-i", "a.wav"}, "'432/0' is not a speed: its divisor is 0"},
      {{"--speed", "99999c", "-i", "a.wav"}, "cents from -38400c to +38400c"},
      {{"--speed", "-i", "a.wav"}, "--speed"},
      {{"--info", "--speed", "2", "a.wav"}, "excludes"},
      {{"--speed", "2", "-i", "--json", "-q", "a.wav"}, "excludes"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const Parsed p = Parse(c.args);
    // EXPECT lets the remaining rows run after a failure, and the joined arguments tell which row
    // it was.
    EXPECT_EQ(p.outcome, ParseOutcome::kUsageError) << shown;
    EXPECT_NE(p.text.find(c.says), std::string::npos) << shown << "-> " << p.text;
    // One line: the caller adds the pointer to --help.
    EXPECT_EQ(p.text.find('\n'), std::string::npos) << shown << "-> " << p.text;
  }
}

}  // namespace
