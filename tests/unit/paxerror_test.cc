/*
 * Pins down the helpers behind the program's diagnostics and option handling: mode strings, exit
 * status, message texts, keyword matching, warning switches and the splitting of default options.
 * Most checks are tables or short call sequences that compare exact results. Where a helper works
 * on process-wide state (exit_status, warning_option, the default quoting style), the test saves
 * the old value first and restores it last, so the order of tests does not matter. Message texts
 * pass through run_diag, which captures stderr around one call and returns the text with the
 * status it left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "argmatch.h"
#include "common.h"
#include "paxerror.h"
#include "prepargs.h"
#include "quotearg.h"
#include "warning.h"

namespace {

TEST(PaxDecodeModeTest, NinePermissionCharacters) {
  const struct {
    mode_t mode;
    const char *want;
  } cases[] = {
      {0, "---------"},     {0777, "rwxrwxrwx"},           {0644, "rw-r--r--"},
      {04755, "rwsr-xr-x"}, {04644, "rwSr--r--"},          {02755, "rwxr-sr-x"},
      {02745, "rwxr-Sr-x"}, {01777, "rwxrwxrwt"},          {01776, "rwxrwxrwT"},
      {07000, "--S--S--T"}, {S_IFDIR | 0750, "rwxr-x---"},
  };
  // A special bit shares the place of an execute bit: 04755 shows s because the owner may execute,
  // 04644 shows S because he may not. File type bits are ignored, so S_IFDIR | 0750 gives the
  // plain permissions.
  for (auto &c : cases) {
    // Nine characters and the terminating NUL fill this exactly.
    char buf[10];
    pax_decode_mode(c.mode, buf);
    EXPECT_STREQ(buf, c.want) << std::oct << c.mode;
  }
}

TEST(ExitStatusTest, OnlyRises) {
  int saved = exit_status;
  exit_status = 0;
  set_exit_status(1);
  EXPECT_EQ(exit_status, 1);
  set_exit_status(2);
  // The lower values 1 and 0 must leave the 2 in place, so a later mild problem cannot hide an
  // earlier serious one.
  set_exit_status(1);
  set_exit_status(0);
  EXPECT_EQ(exit_status, 2);
  exit_status = saved;
}

// The text of one diagnostic without the program name, and the status it
// leaves, starting from 0.
struct diag_result {
  std::string text;
  int status;
};

template <typename F>
diag_result run_diag(int err, F f) {
  int saved = exit_status;
  exit_status = 0;
  testing::internal::CaptureStderr();
  // Set after the capture starts, because starting it makes system calls that may change errno,
  // and f reads errno for its message.
  errno = err;
  f();
  std::string out = testing::internal::GetCapturedStderr();
  // Cuts through the first ": ", so a message must begin with a name and that separator.
  // exit_status has to be read here, before the next statement restores it.
  diag_result r = {out.substr(out.find(": ") + 2), exit_status};
  exit_status = saved;
  return r;
}

TEST(DiagnosticTextsTest, FamiliesAndDetails) {
  // As the program runs: names in the escape style.
  quoting_style saved_style = get_quoting_style(nullptr);
  // Must come before the table, whose initializers already run the diagnostics; the "a\\:b" texts
  // depend on this style.
  set_quoting_style(nullptr, escape_quoting_style);
  const std::string enoent = strerror(ENOENT);
  // Each got is produced while the array is built, in order. The inputs cover a partial write
  // against one of 0 bytes, "1 byte" against "512 bytes", and the largest 64-bit offset, which
  // must not print as a negative number.
  const struct {
    diag_result got;
    std::string want;
    int status;
  } cases[] = {
      {run_diag(ENOENT, [] { open_error("d/f"); }), "d/f: Cannot open: " + enoent + "\n", 2},
      {run_diag(ENOENT, [] { stat_warn("a:b"); }), "a\\:b: Warning: Cannot stat: " + enoent + "\n",
       0},
      {run_diag(0, [] { write_error_details("f", 300, 512); }), "f: Wrote only 300 of 512 bytes\n",
       2},
      {run_diag(0, [] { write_error_details("f", 0, 1); }), "f: Cannot write\n", 2},
      {run_diag(EIO, [] { read_error_details("f", 1024, 1); }),
       "f: Read error at byte 1024, while reading 1 byte: " + std::string(strerror(EIO)) + "\n", 2},
      {run_diag(EIO, [] { read_warn_details("f", 18446744073709551615u, 512); }),
       "f: Warning: Read error at byte 18446744073709551615, while reading 512 bytes: " +
           std::string(strerror(EIO)) + "\n",
       0},
      {run_diag(EINVAL, [] { seek_warn_details("f", 7); }),
       "f: Warning: Cannot seek to 7: " + std::string(strerror(EINVAL)) + "\n", 0},
      {run_diag(EPERM, [] { chmod_error_details("f", 04751); }),
       "f: Cannot change mode to rwsr-x--x: " + std::string(strerror(EPERM)) + "\n", 2},
      {run_diag(EPERM, [] { chown_error_details("f", 7, 8); }),
       "f: Cannot change ownership to uid 7, gid 8: " + std::string(strerror(EPERM)) + "\n", 2},
      {run_diag(ENOENT, [] { link_error("it's", "n:x"); }),
       "n\\:x: Cannot hard link to `it\\'s': " + enoent + "\n", 2},
      {run_diag(EEXIST, [] { symlink_error("t", "n"); }),
       "n: Cannot create symlink to `t': " + std::string(strerror(EEXIST)) + "\n", 2},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.got.text, c.want);
    EXPECT_EQ(c.got.status, c.status) << c.want;
  }
  set_quoting_style(nullptr, saved_style);
}

TEST(ArgmatchTest, ExactPrefixAndAmbiguous) {
  static const char *const args[] = {"none", "off",      "simple", "never", "existing",
                                     "nil",  "numbered", "t",      nullptr};
  // Parallel to args: equal numbers mark synonyms, such as none and off with 0. The results below
  // are indexes into args, not these values.
  static const int vals[] = {0, 0, 1, 1, 2, 2, 3, 3};
  EXPECT_EQ(argmatch("t", args, vals, sizeof *vals), 7);
  EXPECT_EQ(argmatch("nil", args, vals, sizeof *vals), 5);
  EXPECT_EQ(argmatch("si", args, vals, sizeof *vals), 2);
  // "n" matches none, never, nil and numbered: different values.
  EXPECT_EQ(argmatch("n", args, vals, sizeof *vals), -2);
  // "nu" only numbered; "o" only off.
  EXPECT_EQ(argmatch("nu", args, vals, sizeof *vals), 6);
  // -1 means no match at all, as distinct from -2 for an ambiguous one.
  EXPECT_EQ(argmatch("x", args, vals, sizeof *vals), -1);
  static const char *const same[] = {"replace", "restore", nullptr};
  static const int same_vals[] = {4, 4};
  // Several matches of one meaning are no ambiguity.
  EXPECT_EQ(argmatch("re", same, same_vals, sizeof *same_vals), 0);
  // Without a value list the two matches cannot be shown to mean the same, so the prefix is
  // ambiguous.
  EXPECT_EQ(argmatch("re", same, nullptr, 0), -2);
}

TEST(WarningOptionTest, KeywordsSetAndClearClasses) {
  unsigned saved = warning_option;
  set_warning_option("none");
  EXPECT_EQ(warning_option, 0u);
  set_warning_option("xdev");
  set_warning_option("unknown-k");
  // Keywords add bits to those already set, so both classes are on.
  EXPECT_EQ(warning_option, (unsigned)(WARN_XDEV | WARN_UNKNOWN_KEYWORD));
  set_warning_option("no-xdev");
  EXPECT_EQ(warning_option, (unsigned)WARN_UNKNOWN_KEYWORD);
  set_warning_option("all");
  EXPECT_EQ(warning_option, (unsigned)WARN_ALL);
  EXPECT_FALSE(warning_option & WARN_NEW_DIRECTORY);
  set_warning_option("new-directory");
  // Clears just the WARN_ALL bits. new-directory lies outside that set, so it survives.
  set_warning_option("no-all");
  EXPECT_EQ(warning_option, (unsigned)WARN_NEW_DIRECTORY);
  warning_option = saved;
}

std::vector<std::string> split(const char *text) {
  std::string buf(strlen(text) + 1, '\0');
  // A text of n characters holds at most n words, so n + 1 pointers are enough.
  std::vector<char *> argv(strlen(text) + 1);
  int n = prepend_args(text, buf.data(), argv.data());
  // The pointers lead into buf, which ends with this function, so the words are copied out as
  // strings.
  return std::vector<std::string>(argv.begin(), argv.begin() + n);
}

TEST(PrependArgsTest, SplitsOnWhiteSpaceWithBackslashes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split(""), V{});
  EXPECT_EQ(split(" \t\n\v\f\r "), V{});
  EXPECT_EQ(split("-v --exclude=a\\ b"), (V{"-v", "--exclude=a b"}));
  EXPECT_EQ(split("  a\t\tb\n"), (V{"a", "b"}));
  EXPECT_EQ(split("a\\\\b"), V{"a\\b"});
  // A trailing backslash has nothing to escape and stays as it is.
  EXPECT_EQ(split("a\\"), V{"a\\"});
  EXPECT_EQ(split("\\ x"), V{" x"});
  // Quote characters do not group words; a backslash is the way to keep a blank.
  EXPECT_EQ(split("'a b'"), (V{"'a", "b'"}));
}

TEST(PrependArgsTest, WordsGoRightAfterTheProgramName) {
  char a0[] = "tar", a1[] = "-t";
  char *argv0[] = {a0, a1, nullptr};
  int argc = 2;
  char **argv = argv0;
  // Takes the address of argv because argv0 has room for three pointers while the result needs
  // five: four words and the null. The call makes argv point to a larger array.
  prepend_default_options("-v  -f\\ x", &argc, &argv);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[0], "tar");
  EXPECT_STREQ(argv[1], "-v");
  EXPECT_STREQ(argv[2], "-f x");
  EXPECT_STREQ(argv[3], "-t");
  EXPECT_EQ(argv[4], nullptr);
}

}  // namespace
