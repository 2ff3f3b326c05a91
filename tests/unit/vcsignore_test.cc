/*
 * Runs vcs_glob_match over a table of patterns and names, each row giving whether the whole name
 * must match.
 */
#include <gtest/gtest.h>

#include "vcsignore.h"

namespace {

struct glob_case {
  const char *pattern;
  const char *name;
  bool match;
};

TEST(VcsGlobMatch, Table) {
  const glob_case cases[] = {
      {"*.o", "a.o", true},
      {"*.o", "dir/a.o", false},  // "*" stops at "/"
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "cx", true},
      {"[^ab]x", "ax", false},
      {"[]]", "]", true},
      {"[x", "[x", true},  // an unclosed bracket is literal
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"**/deep", "deep", true},
      {"**/deep", "a/b/deep", true},
      {"**/deep", "adeep", false},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"src/*.c", "src/x.c", true},
      {"src/*.c", "src/sub/x.c", false},
      {"", "", true},
      {"abc", "ab", false},
  };
  for (auto const &c : cases)
    EXPECT_EQ(vcs_glob_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

}  // namespace
