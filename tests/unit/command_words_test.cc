/*
 * Feeds split_command_words texts with shell quoting and compares the words it appends, then
 * checks that it returns false for texts it cannot split.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system.h"

namespace {

// An empty string in words stands for a quoted empty argument, which counts as a word.
struct words_case {
  const char *text;
  std::vector<std::string> words;
};

TEST(SplitCommandWords, SplitsAsTheShellDoes) {
  const words_case cases[] = {
      {"zstd", {"zstd"}},
      {"  zstd   -19\t-T0 ", {"zstd", "-19", "-T0"}},
      {"'my zip' -9", {"my zip", "-9"}},
      {"my\\ zip", {"my zip"}},
      {"\"a b\"c'd e' f", {"a bcd e", "f"}},
      {"'a\\b' \"a\\b\" a\\b", {"a\\b", "a\\b", "ab"}},
      {"\"\\$ \\\" \\\\ \\`\"", {"$ \" \\ `"}},
      {"x '' \"\"", {"x", "", ""}},
      {"a \\\n b", {"a", "b"}},
      {"'$HOME' *", {"$HOME", "*"}},
  };
  for (auto const &c : cases) {
    std::vector<std::string> words;
    EXPECT_TRUE(split_command_words(c.text, words)) << c.text;
    EXPECT_EQ(words, c.words) << c.text;
  }
}

TEST(SplitCommandWords, RefusesUnbalancedTextAndNoWords) {
  // In the last text the backslash escapes the second quote, so the opening quote is never closed.
  // "a\\" ends with nothing left to escape.
  for (const char *text : {"'open", "\"open", "a\\", "", "  \t", "\"a\\\""}) {
    std::vector<std::string> words;
    EXPECT_FALSE(split_command_words(text, words)) << text;
  }
}

}  // namespace
