/*
 * Checks that helpers turn option text, archive formats, subcommands and built-in defaults into
 * exact strings. The tests are independent and compare tables or literals with the results. The
 * date test also needs a real file, and the defaults test changes a global that it must put back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tar.h"

namespace {

TEST(ExpandPaxOptionTest, BracedDatesBecomeSeconds) {
  char path[] = "/tmp/tar_test_refXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The two times differ, access 1000 and modification 123456, so the m={path} case shows that a
  // braced file name yields the modification time.
  struct timespec times[2] = {{1000, 0}, {123456, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);

  tar_args args;
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"delete=a", "delete=a"},
      {"a=b,c", "a=b,c"},
      {"x={@77}", "x=77"},
      {"x:= \t{@-5}", "x:=-5"},
      {"x={@77},y=z", "x=77,y=z"},
      {std::string("m={") + path + "}", "m=123456"},
      {"x={@1", "x={@1"},
      {"x=@1}", "x=@1}"},
      {"a,,b", "a,,b"},
  };
  for (auto &c : cases) EXPECT_EQ(expand_pax_option(&args, c.in.c_str()), c.want) << c.in;
  report_textual_dates(&args);
  EXPECT_EQ(args.textual_date, nullptr);
  unlink(path);
}

TEST(FormatNamesTest, FirstNameOfEachFormat) {
  EXPECT_STREQ(archive_format_string(V7_FORMAT), "v7");
  EXPECT_STREQ(archive_format_string(OLDKVT_FORMAT), "oldkvt");
  EXPECT_STREQ(archive_format_string(USTAR_FORMAT), "ustar");
  EXPECT_STREQ(archive_format_string(POSIX_FORMAT), "posix");
  EXPECT_STREQ(archive_format_string(KVT_FORMAT), "kvt");
  EXPECT_STREQ(archive_format_string(DEFAULT_FORMAT), "unknown?");
  EXPECT_STREQ(archive_format_string(STAR_FORMAT), "unknown?");
}

TEST(SubcommandStringTest, Texts) {
  const char *want[] = {"unknown?", "-r", "-A", "-c", "-D", "-d", "-x", "-t", "-u", "--test-label"};
  for (int i = 0; i <= TEST_LABEL_SUBCOMMAND; i++)
    EXPECT_STREQ(subcommand_string((enum subcommand)i), want[i]);
}

TEST(DefaultSettingsTest, BuiltInNotCurrent) {
  // Set to 40 while the expected text still says -b20, so the output cannot come from the current
  // value.
  int saved = blocking_factor;
  blocking_factor = 40;
  EXPECT_EQ(format_default_settings(),
            "--format=kvt -f- -b20 --quoting-style=escape --tpx-command=" TAR_DEFAULT_TPX_COMMAND
            " --rsh-command=" TAR_DEFAULT_RSH_COMMAND " --sort=none --compress-threads=0");
  blocking_factor = saved;
}

}  // namespace
