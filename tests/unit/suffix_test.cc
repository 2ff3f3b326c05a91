/*
 * Checks which compression program a file name's ending selects, and how a caller's default is
 * stored when the ending selects none. The lookup is tested as a plain table; the setter is tested
 * through the global use_compress_program_option, which is cleared before and after.
 */
#include <gtest/gtest.h>

#include "common.h"
#include "suffix.h"

TEST(SuffixTest, ProgramBySuffix) {
  struct {
    const char *name;
    const char *program;  // null: the default
  } cases[] = {
      {"a.tar.gz", "gzip"},      {"a.tgz", "gzip"},      {"a.taz", "gzip"},
      {"a.tar.Z", "compress"},   {"a.taZ", "compress"},  {"a.tar.bz2", "bzip2"},
      {"a.tbz", "bzip2"},        {"a.tbz2", "bzip2"},    {"a.tz2", "bzip2"},
      {"a.tar.lz", "lzip"},      {"a.tar.lzma", "lzma"}, {"a.tlz", "lzma"},
      {"a.tar.lzo", "lzop"},     {"a.tar.xz", "xz"},     {"dir.gz/a.tar", nullptr},
      {"a.tar", nullptr},        {"a.TGZ", nullptr},     {"a.tar.z", nullptr},
      {"a.tar.gz.bak", nullptr}, {"gz", nullptr},        {"a.", nullptr},
      {"a.gzip", nullptr},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    const char *got = find_compression_program(c.name, nullptr);
    if (c.program)
      EXPECT_STREQ(got, c.program);
    else
      EXPECT_EQ(got, nullptr);
    // The default is returned only when no ending matches: a.tar gives dflt, but a.tar.gz still
    // gives gzip.
    EXPECT_STREQ(find_compression_program(c.name, "dflt"), c.program ? c.program : "dflt");
  }
}

TEST(SuffixTest, SetKeepsProgramWhenSuffixUnknown) {
  use_compress_program_option = nullptr;
  set_comression_program_by_suffix("a.tar", nullptr);
  EXPECT_EQ(use_compress_program_option, nullptr);
  set_comression_program_by_suffix("a.tar", "gzip");
  EXPECT_STREQ(use_compress_program_option, "gzip");
  // The ending txz selects nothing here, so the default stays, while xz below overrides it.
  set_comression_program_by_suffix("a.txz", "gzip");
  EXPECT_STREQ(use_compress_program_option, "gzip");
  set_comression_program_by_suffix("a.xz", "gzip");
  EXPECT_STREQ(use_compress_program_option, "xz");
  use_compress_program_option = nullptr;
}
