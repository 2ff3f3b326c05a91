// Number encoders, the ustar prefix split and the shared text utilities.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "create.h"
#include "misc.h"
#include "paxerror.h"

namespace {

// The encoders read the global archive_format. The member initializer of saved runs before the
// constructor body, so it holds the old value, and the destructor puts that back even when an
// ASSERT leaves the test early.
struct format_guard {
  archive_format_t saved = archive_format;
  explicit format_guard(archive_format_t f) { archive_format = f; }
  ~format_guard() { archive_format = saved; }
};

// Takes the length explicitly so that embedded NULs, and bytes after them, take part in the
// comparison.
std::string field(const char *p, size_t n) {
  return std::string(p, n);
}

// A field of n bytes holds n-1 octal digits and a NUL. The limits are therefore 8^7-1 = 2097151
// for 8 bytes and 8^11-1 = 8589934591 for 12. 5000 is 11610 in octal and is padded with zeros on
// the left.
TEST(NumberEncoders, OctalFillsDigitsAndNul) {
  format_guard g(USTAR_FORMAT);
  char f8[8], f12[12];
  struct {
    uintmax_t v;
    size_t size;
    const char *want;
  } cases[] = {
      {0, 8, "0000000"},
      {0644, 8, "0000644"},
      {2097151, 8, "7777777"},
      {0, 12, "00000000000"},
      {8589934591u, 12, "77777777777"},
      {5000, 12, "00000011610"},
  };
  for (auto &c : cases) {
    char *p = c.size == 8 ? f8 : f12;
    // With the field filled beforehand, a digit or NUL that the encoder failed to write shows up
    // as 'x'.
    memset(p, 'x', c.size);
    ASSERT_TRUE(uintmax_to_chars(c.v, p, c.size)) << c.v;
    EXPECT_EQ(field(p, c.size), std::string(c.want) + '\0') << c.v;
  }
}

// Values one past the octal limit switch to base 256: a first byte of 0x80, then the number with
// its high byte first. In 12 bytes 8589934592 is 2 * 256^4, so the 2 has four bytes after it.
// Negative values are in two's complement, so -1 is 0xff throughout and -256 differs only in its
// last byte.
TEST(NumberEncoders, Base256InKvtFormats) {
  for (archive_format_t f : {KVT_FORMAT, OLDKVT_FORMAT}) {
    format_guard g(f);
    char p[12];
    ASSERT_TRUE(off_to_chars((off_t)8589934592LL, p, 12));
    const unsigned char want[12] = {0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(p, want, 12));

    ASSERT_TRUE(time_to_chars((time_t)-1, p, 12));
    for (int i = 0; i < 12; i++) EXPECT_EQ((unsigned char)p[i], 0xff) << i;

    ASSERT_TRUE(time_to_chars((time_t)-256, p, 12));
    EXPECT_EQ((unsigned char)p[0], 0xff);
    EXPECT_EQ((unsigned char)p[10], 0xff);
    EXPECT_EQ((unsigned char)p[11], 0x00);

    char u[8];
    ASSERT_TRUE(uid_to_chars((uid_t)2097152, u, 8));
    const unsigned char uwant[8] = {0x80, 0, 0, 0, 0, 0x20, 0, 0};
    EXPECT_EQ(0, memcmp(u, uwant, 8));
  }
}

// Out of range outside the kvt formats: an error naming the value, the type
// and the range, status 2, and the field left alone.
TEST(NumberEncoders, OutOfRangeIsAnError) {
  // Captureless lambdas convert to plain function pointers, which lets one table hold encoders
  // with different argument types. In the kvt format an 8-byte field has 56 bits beside the marker
  // byte, so its range runs from -2^56 to 2^56-1; the last two cases lie one step outside either
  // end.
  struct {
    archive_format_t format;
    bool (*encode)(char *);
    size_t size;
    const char *message;
  } cases[] = {
      {USTAR_FORMAT, [](char *p) { return off_to_chars((off_t)8589934592LL, p, 12); }, 12,
       "value 8589934592 out of off_t range 0..8589934591"},
      {USTAR_FORMAT, [](char *p) { return uid_to_chars((uid_t)2097152, p, 8); }, 8,
       "value 2097152 out of uid_t range 0..2097151"},
      {V7_FORMAT, [](char *p) { return time_to_chars((time_t)-1, p, 12); }, 12,
       "value -1 out of time_t range 0..8589934591"},
      {POSIX_FORMAT, [](char *p) { return gid_to_chars((gid_t)3000000, p, 8); }, 8,
       "value 3000000 out of gid_t range 0..2097151"},
      {KVT_FORMAT, [](char *p) { return major_to_chars((uintmax_t)1 << 56, p, 8); }, 8,
       "value 72057594037927936 out of major_t range -72057594037927936..72057594037927935"},
      {KVT_FORMAT, [](char *p) { return off_to_chars(-((off_t)1 << 56) - 1, p, 8); }, 8,
       "value -72057594037927937 out of off_t range -72057594037927936..72057594037927935"},
  };
  for (auto &c : cases) {
    format_guard g(c.format);
    // exit_status is global. Zeroing it proves that the 2 seen below comes from this call, and
    // restoring it keeps the expected error out of later tests.
    int saved_status = exit_status;
    exit_status = 0;
    char p[12];
    memset(p, 'x', sizeof p);
    testing::internal::CaptureStderr();
    bool ok = c.encode(p);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.message;
    // The leading ": " and the final newline pin the message to the whole tail of the line,
    // whatever program name comes before it.
    EXPECT_NE(err.find(std::string(": ") + c.message + "\n"), std::string::npos) << err;
    EXPECT_EQ(exit_status, 2);
    EXPECT_EQ(field(p, c.size), std::string(c.size, 'x'));
    exit_status = saved_status;
  }
}

// Only the old kvt format keeps the file type bits, so S_IFREG | 0644 gives 0100644. The other
// formats store just the low 07777, which drops S_IFDIR but keeps the setuid, setgid and sticky
// bits.
TEST(NumberEncoders, ModeBitsPerFormat) {
  char p[8];
  {
    format_guard g(OLDKVT_FORMAT);
    ASSERT_TRUE(mode_to_chars(S_IFREG | 0644, p, 8));
    EXPECT_STREQ(p, "0100644");
  }
  for (archive_format_t f : {USTAR_FORMAT, POSIX_FORMAT, KVT_FORMAT}) {
    format_guard g(f);
    ASSERT_TRUE(mode_to_chars(S_IFDIR | 07755, p, 8));
    EXPECT_STREQ(p, "0007755");
  }
}

TEST(TextFields, CopiesRespectWidths) {
  // The fill shows where each copy stops. tar_copy_str may use the full width without a NUL and
  // does not pad after one, while string_to_chars reserves the last byte for a NUL and so cuts
  // "abcd" to "abc".
  char f[4];
  memset(f, 'x', 4);
  tar_copy_str(f, "abcd", 4);  // full width: no NUL
  EXPECT_EQ(field(f, 4), "abcd");
  memset(f, 'x', 4);
  tar_copy_str(f, "ab", 4);  // stops after the NUL
  EXPECT_EQ(field(f, 4), std::string("ab\0x", 4));
  string_to_chars("abcd", f, 4);
  EXPECT_EQ(field(f, 4), std::string("abc\0", 4));
  {
    format_guard g(OLDKVT_FORMAT);
    tar_name_copy_str(f, "abcd", 4);
    EXPECT_EQ(field(f, 4), std::string("abc\0", 4));
  }
}

// Index of the slash separating prefix and name, 0 when none fits.
TEST(UstarSplit, SplitLongName) {
  // The sizes are the ustar field limits: 155 bytes of prefix, a slash that is not stored, and 100
  // bytes of name. In the second case the later slash is at index 157, past the first 156 bytes,
  // so the result is the slash at 1.
  std::string a155(155, 'a'), b100(100, 'b'), b101(101, 'b');
  struct {
    std::string name;
    size_t want;
  } cases[] = {
      {a155 + "/" + b100, 155},                 // both fields full
      {"x/" + a155 + "/b", 1},                  // only the first 156 bytes count
      {std::string(120, 'c'), 0},               // no slash at all
      {"/" + std::string(119, 'c'), 0},         // a slash only at index 0
      {"d/" + std::string(110, 'e') + "/", 1},  // trailing slash ignored
  };
  for (auto &c : cases) EXPECT_EQ(split_long_name(c.name.c_str(), c.name.size()), c.want) << c.name;
  // A split leaving more than 100 bytes after the slash is refused by the
  // caller; the index still points at the slash.
  std::string s = "p/" + b101;
  EXPECT_EQ(split_long_name(s.c_str(), s.size()), 1u);
}

// Nanoseconds count forward from the seconds even when those are negative: -2 s plus 0.75 s prints
// as -1.25. For -1 s plus 0.5 s the whole part is 0, yet the sign must survive.
TEST(TimeText, CodeTimespec) {
  struct {
    time_t s;
    long ns;
    const char *want;
  } cases[] = {
      {0, 0, "0"},           {1234567890, 0, "1234567890"}, {1, 500000000, "1.5"},
      {1, 1, "1.000000001"}, {-2, 750000000, "-1.25"},      {-1, 500000000, "-0.5"},
      {-5, 0, "-5"},         {7, 1000000000, "7"},  // out-of-range nanoseconds count as 0
      {7, -3, "7"},
  };
  for (auto &c : cases) {
    char buf[TIMESPEC_STRSIZE_BOUND];
    EXPECT_STREQ(code_timespec({c.s, c.ns}, buf), c.want);
  }
  // The fraction comes with its own point and without trailing zeros, so a zero fraction yields an
  // empty string.
  char buf[16];
  code_ns_fraction(0, buf);
  EXPECT_STREQ(buf, "");
  code_ns_fraction(120000000, buf);
  EXPECT_STREQ(buf, ".12");
}

// A string made only of slashes keeps one, so the root name does not become empty. The std::string
// and char buffer overloads are held to the same results.
TEST(NameText, ZapSlashesAndReplacePrefix) {
  struct {
    const char *in, *want;
  } cases[] = {{"a/b//", "a/b"}, {"/", "/"}, {"///", "/"}, {"a", "a"}, {"", ""}};
  for (auto &c : cases) {
    std::string s = c.in;
    zap_slashes(s);
    EXPECT_EQ(s, c.want);
    char buf[16];
    strcpy(buf, c.in);
    EXPECT_STREQ(zap_slashes(buf), c.want);
  }
  std::string n = "old/x";
  replace_prefix(n, "old", 3, "newer", 5);
  EXPECT_EQ(n, "newer/x");
  n = "older/x";  // "old" not followed by "/"
  replace_prefix(n, "old", 3, "new", 3);
  EXPECT_EQ(n, "older/x");
  // Equal to the prefix but with no slash after it, so it is left unchanged.
  n = "old";
  replace_prefix(n, "old", 3, "new", 3);
  EXPECT_EQ(n, "old");
}

TEST(RemoveAnyFile, RefusesDotAndRoot) {
  for (const char *n : {"/", "//", ".", "./", "./.", "/./"}) {
    // A nonzero value set beforehand shows that safer_rmdir itself clears errno when it refuses a
    // name.
    errno = EINVAL;
    EXPECT_EQ(safer_rmdir(n), -1) << n;
    EXPECT_EQ(errno, 0) << n;
  }
}

// Recursive removal empties "." but never removes it; want-directory
// answers -1 for a directory that still holds something.
TEST(RemoveAnyFile, RecursiveAndWantDirectory) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/create_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/d/e").c_str(), 0755), 0);
  FILE *f = fopen((root + "/d/e/f").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The target does not exist, so removal has to act on the link itself and not follow it.
  ASSERT_EQ(symlink("nowhere", (root + "/d/l").c_str()), 0);

  // Neither call may remove the directory, which still holds "e" and "l": one answers -1, the
  // other 0. A result of 1 means the file is gone.
  EXPECT_EQ(remove_any_file((root + "/d").c_str(), WANT_DIRECTORY_REMOVE_OPTION), -1);
  EXPECT_EQ(remove_any_file((root + "/d").c_str(), ORDINARY_REMOVE_OPTION), 0);
  EXPECT_EQ(remove_any_file((root + "/d/l").c_str(), ORDINARY_REMOVE_OPTION), 1);

  // The working directory belongs to the whole process, so it is saved here and restored before
  // "d" is removed.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((root + "/d").c_str()), 0);
  EXPECT_EQ(remove_any_file(".", RECURSIVE_REMOVE_OPTION), 0);
  ASSERT_EQ(chdir(cwd), 0);
  struct stat st;
  EXPECT_EQ(lstat((root + "/d").c_str(), &st), 0);
  EXPECT_NE(lstat((root + "/d/e").c_str(), &st), 0);
  EXPECT_EQ(remove_any_file((root + "/d").c_str(), RECURSIVE_REMOVE_OPTION), 1);
  // rmdir succeeds only on an empty directory, so this also checks that nothing was left behind.
  EXPECT_EQ(rmdir(root.c_str()), 0);
}

}  // namespace
