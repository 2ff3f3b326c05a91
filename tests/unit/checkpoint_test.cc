/*
 * Runs checkpoint text expansion, unquoting and action compilation over small tables of input and
 * expected result. The fatal cases run in death-test child processes, so an exit with status 2
 * ends the child and not the test runner.
 */
#include <gtest/gtest.h>

#include "checkpoint.h"

// "%u" turns into the number 30 and "%s" into "write" or "read" according to do_write. Other
// percent sequences stay as written, so "100%%" keeps both signs.
TEST(CheckpointTest, ExpandText) {
  struct {
    const char *text;
    bool do_write;
    const char *want;
  } cases[] = {
      {"Write checkpoint %u", true, "Write checkpoint 30"},
      {"%s %u", false, "read 30"},
      {"%s", true, "write"},
      {"100%%", false, "100%%"},
      {"%x%u", false, "%x30"},
      {"end %", false, "end %"},
      {"%", true, "%"},
      {"", true, ""},
      {"plain", true, "plain"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_checkpoint_string(c.text, c.do_write, 30), c.want);
  }
}

// "'a' 'b'" loses only its outer characters, because just the first and last are compared. A lone
// quote is no pair and stays.
TEST(CheckpointTest, UnquoteStripsOneMatchingPair) {
  struct {
    const char *text;
    const char *want;
  } cases[] = {
      {"\"quoted text\"", "quoted text"},
      {"'single'", "single"},
      {"\"\"", ""},
      {"\"", "\""},
      {"\"mixed'", "\"mixed'"},
      {"'a' 'b'", "a' 'b"},
      {"plain", "plain"},
      // Backslash escapes are undone after the quotes go.
      {"%u\\r", "%u\r"},
      {"'a\\tb'", "a\tb"},
      {"\"\\101\\\\\"", "A\\"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(copy_string_unquote(c.text), c.want);
  }
}

TEST(CheckpointTest, BadActionsAreFatal) {
  EXPECT_EXIT(checkpoint_compile_action("beep"), testing::ExitedWithCode(2),
              "beep: unknown checkpoint action");
  EXPECT_EXIT(checkpoint_compile_action("sleep=1x"), testing::ExitedWithCode(2),
              "sleep=1x: not a valid timeout");
  EXPECT_EXIT(checkpoint_compile_action("sleep=-1"), testing::ExitedWithCode(2),
              "sleep=-1: not a valid timeout");
  // Both calls share one child: if "echo=x" were refused, the message would not name "dots" and
  // the match would fail.
  EXPECT_EXIT(
      {
        checkpoint_compile_action("echo=x");
        checkpoint_compile_action("dots");
      },
      testing::ExitedWithCode(2), "dots: unknown checkpoint action");
}
