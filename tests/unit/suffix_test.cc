/*
 * Checks how an archive's name picks its compression program. One test looks names up with and
 * without a default, one follows the choice into the global use_compress_program_option, and one
 * looks for an unrecognised suffix right after ".tar". The setter test clears that global before
 * it starts and again at its end, so its choice does not leak into other tests.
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
      {"a.txz", "xz"},           {"a.tZ", "compress"},   {"a.tzo", "lzop"},
      {"a.tar.zst", "zstd"},     {"a.tzst", "zstd"},     {"a.tz", nullptr},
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
    // The second lookup tells a match from the fallback: "a.tgz" still gives "gzip", while "a.TGZ"
    // gives "dflt" because case counts.
    EXPECT_STREQ(find_compression_program(c.name, "dflt"), c.program ? c.program : "dflt");
  }
}

TEST(SuffixTest, SetKeepsProgramWhenSuffixUnknown) {
  use_compress_program_option = nullptr;
  set_comression_program_by_suffix("a.tar", nullptr);
  EXPECT_EQ(use_compress_program_option, nullptr);
  set_comression_program_by_suffix("a.tar", "gzip");
  EXPECT_STREQ(use_compress_program_option, "gzip");
  // The suffix "gzip" is not a known one, so the result here comes from the default, unlike "a.xz"
  // below, whose suffix overrides it.
  set_comression_program_by_suffix("a.tar.gzip", "gzip");
  EXPECT_STREQ(use_compress_program_option, "gzip");
  set_comression_program_by_suffix("a.xz", "gzip");
  EXPECT_STREQ(use_compress_program_option, "xz");
  use_compress_program_option = nullptr;
}

TEST(SuffixTest, UnknownSuffixAfterTar) {
  struct {
    const char *name;
    const char *suffix;  // null: nothing to warn about
  } cases[] = {
      {"a.tar.gzip", "gzip"}, {"dir/a.tar.bz", "bz"},     {"a.tar.tar.zstd", "zstd"},
      {"a.tar.gz", nullptr},  {"a.tar.Z", nullptr},       {"a.tar", nullptr},
      {"a.tar.", nullptr},    {"a.tar.gz.bak", nullptr},  {"a.tgz", nullptr},
      {"a.gzip", nullptr},    {"x.tar.d/a.foo", nullptr}, {"backup.tar.2027", "2027"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // The last suffix must directly follow ".tar" in the final path component: "a.tar.gz.bak" and
    // "x.tar.d/a.foo" give null, "a.tar.tar.zstd" gives "zstd".
    const char *got = unknown_tar_suffix(c.name);
    if (c.suffix)
      EXPECT_STREQ(got, c.suffix);
    else
      EXPECT_EQ(got, nullptr);
  }
}
