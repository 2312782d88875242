// FILE arguments with wildcards, expanded over a folder matcher that answers
// from a table: which arguments are patterns, the order and naming of the
// matches, and the arguments that name no file; then a whole run with one.

#include <gtest/gtest.h>

#include <map>
#include <optional>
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
  std::map<std::string, Status> failures;
  mutable std::vector<std::string> asked;

  Status Match(const std::string& pattern, std::vector<PatternMatch>* matches) const override {
    asked.push_back(pattern);
    if (const auto failure = failures.find(pattern); failure != failures.end()) {
      return failure->second;
    }
    if (const auto listing = listings.find(pattern); listing != listings.end()) {
      *matches = listing->second;
    }
    return Status::Ok();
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
  const Status expanded = ExpandFileArgument("rec//*.wav", &matcher, &names);
  ASSERT_TRUE(expanded.ok()) << expanded.Message();
  EXPECT_EQ(names, (std::vector<std::string>{"first.wav", "rec//A.wav", "rec//a2.wav", "rec//b.wav",
                                             "rec//C.wav"}));
}

TEST(Patterns, ArgumentsThatNameNoFile) {
  const Status missing = {FailureKind::kNotFound, 3, "list", "The system cannot find the path"};
  const Status denied = {FailureKind::kAccessDenied, 5, "list", "Access is denied"};
  struct Case {
    const char* argument;
    std::vector<PatternMatch> listing;
    std::optional<Status> failure;  // what the matcher reports
    FailureKind kind;
    const char* reason;
  } const cases[] = {
      // Refused: the listing itself went well.
      {"*.xyz", {}, std::nullopt, FailureKind::kRefused, "no file matches"},
      {"*",
       {{".", true}, {"..", true}, {"sub", true}},
       std::nullopt,
       FailureKind::kRefused,
       "no file matches"},
      // A missing folder says so plainly; any other failure as it is.
      {"nowhere/*.wav", {}, missing, FailureKind::kNotFound, "no such folder"},
      {"locked/*.wav", {}, denied, FailureKind::kAccessDenied, "Access is denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TableMatcher matcher;
    matcher.listings[c.argument] = c.listing;
    if (c.failure) matcher.failures[c.argument] = *c.failure;
    std::vector<std::string> names;
    const Status expanded = ExpandFileArgument(c.argument, &matcher, &names);
    EXPECT_EQ(expanded.kind, c.kind);
    EXPECT_EQ(expanded.Message(), c.reason);
    EXPECT_TRUE(names.empty());
  }
}

TEST(Patterns, LiteralNamesAreNeverListed) {
  TableMatcher matcher;
  for (const char* argument : {"take?.wav", "rec*/a.wav"}) {
    std::vector<std::string> names;
    // Without a matcher (POSIX) even a wildcard is part of the name.
    ASSERT_TRUE(ExpandFileArgument(argument, nullptr, &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{argument});
  }
  std::vector<std::string> names;
  ASSERT_TRUE(ExpandFileArgument("rec*/a.wav", &matcher, &names).ok());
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
