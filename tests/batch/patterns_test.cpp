// FILE arguments with wildcards, expanded over a folder matcher that answers
// from a table: which arguments are patterns, the order and naming of the
// matches, and the arguments that name no file; then a whole run with one.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "batch/patterns.h"
#include "batch_fixture.h"

namespace {

using namespace wavebytes;

// Answers each pattern from a table, as the file system would list it;
// orders names ignoring ASCII case, as Windows does.
class TableMatcher : public FolderMatcher {
 public:
  std::map<std::string, std::vector<PatternMatch>> listings;
  std::map<std::string, std::string> failures;
  mutable std::vector<std::string> asked;

  bool Match(const std::string& pattern, std::vector<PatternMatch>* matches,
             std::string* reason) const override {
    asked.push_back(pattern);
    if (const auto failure = failures.find(pattern); failure != failures.end()) {
      *reason = failure->second;
      return false;
    }
    if (const auto listing = listings.find(pattern); listing != listings.end()) {
      *matches = listing->second;
    }
    return true;
  }

  bool Before(const std::string& a, const std::string& b) const override {
    return Lower(a) < Lower(b);
  }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
};

TEST(Patterns, OnlyTheLastComponentMakesAPattern) {
  struct Case {
    const char* argument;
    bool pattern;
  } const cases[] = {
      {"*.wav", true},  {"take?.wav", true},   {"rec/*.wav", true},     {"/rec/a*", true},
      {"a.wav", false}, {"rec*/a.wav", false}, {"r?c/take.wav", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPattern(c.argument), c.pattern) << c.argument;
}

TEST(Patterns, MatchedFilesInNameOrderUnderTheFolderAsWritten) {
  TableMatcher matcher;
  matcher.listings["rec//*.wav"] = {
      {"b.wav", false}, {"C.wav", false}, {"sub.wav", true}, {"A.wav", false}, {"a2.wav", false}};
  std::vector<std::string> names = {"first.wav"};
  std::string reason;
  ASSERT_TRUE(ExpandFileArgument("rec//*.wav", &matcher, &names, &reason)) << reason;
  EXPECT_EQ(names, (std::vector<std::string>{"first.wav", "rec//A.wav", "rec//a2.wav", "rec//b.wav",
                                             "rec//C.wav"}));
}

TEST(Patterns, ArgumentsThatNameNoFile) {
  struct Case {
    const char* argument;
    std::vector<PatternMatch> listing;
    const char* failure;  // what the matcher reports, or null
    const char* reason;
  } const cases[] = {
      {"*.xyz", {}, nullptr, "no file matches"},
      {"*", {{".", true}, {"..", true}, {"sub", true}}, nullptr, "no file matches"},
      {"nowhere/*.wav", {}, "no such folder", "no such folder"},
  };
  for (const Case& c : cases) {
    TableMatcher matcher;
    matcher.listings[c.argument] = c.listing;
    if (c.failure != nullptr) matcher.failures[c.argument] = c.failure;
    std::vector<std::string> names;
    std::string reason;
    EXPECT_FALSE(ExpandFileArgument(c.argument, &matcher, &names, &reason)) << c.argument;
    EXPECT_EQ(reason, c.reason) << c.argument;
    EXPECT_TRUE(names.empty()) << c.argument;
  }
}

TEST(Patterns, LiteralNamesAreNeverListed) {
  TableMatcher matcher;
  for (const char* argument : {"take?.wav", "rec*/a.wav"}) {
    std::vector<std::string> names;
    std::string reason;
    // Without a matcher (POSIX) even a wildcard is part of the name.
    ASSERT_TRUE(ExpandFileArgument(argument, nullptr, &names, &reason));
    EXPECT_EQ(names, std::vector<std::string>{argument});
  }
  std::vector<std::string> names;
  std::string reason;
  ASSERT_TRUE(ExpandFileArgument("rec*/a.wav", &matcher, &names, &reason));
  EXPECT_EQ(names, std::vector<std::string>{"rec*/a.wav"});
  EXPECT_TRUE(matcher.asked.empty());
}

class PatternRunTest : public BatchRun {};

// A pattern that matches nothing fails for itself alone: the other FILEs
// are changed, the summary counts it, the exit status says so.
TEST_F(PatternRunTest, APatternWithoutMatchFailsAloneAndMatchesAreChanged) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::string a = Put("a.wav", input);
  const std::string b = Put("b.wav", input);
  const std::string c = Put("c.wav", input);
  const std::string folder = a.substr(0, a.size() - 5);
  TableMatcher matcher;
  matcher.listings[folder + "?.wav"] = {{"b.wav", false}, {"a.wav", false}};
  BatchSettings settings;
  settings.matcher = &matcher;
  CapturedOutput output;
  const int status = RunBatch(
      {"--rate", "44100", "--in-place", folder + "*.xyz", folder + "?.wav", c}, output, settings);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.out, "changed  " + a + "  48000 -> 44100 Hz\nchanged  " + b +
                            "  48000 -> 44100 Hz\nchanged  " + c + "  48000 -> 44100 Hz\n" +
                            Summary(3, 0, 0, 1));
  EXPECT_EQ(output.err, "vandrusk-batch: " + folder + "*.xyz: no file matches\n");
  const Bytes changed = WithRate(input, 20, 44100);
  for (const std::string& name : {a, b, c}) EXPECT_EQ(ReadWholeFile(name), changed) << name;

  CapturedOutput info;
  EXPECT_EQ(RunBatch({"--info", "--json", folder + "*.xyz"}, info, settings), 1);
  EXPECT_NE(info.out.find("\"ok\":false"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("no file matches"), std::string::npos) << info.out;
}

}  // namespace
