// Dumpdir bytes: building, lookups over untrusted bytes, and the
// comparison compare makes with the directory on disk.
#include <gtest/gtest.h>

#include <string>

#include "incremen.h"

namespace {

std::string bytes(const char *s, size_t n) {
  return std::string(s, n);
}

TEST(Dumpdir, CreateSelectsAndLocates) {
  std::string d = bytes("Ya\0Nb\0Dc\0Rx\0Ty\0\0", 17);
  struct dumpdir *dump = dumpdir_create(d.data(), d.size());
  EXPECT_EQ(dump->total, 5u);
  EXPECT_EQ(dump->selected_count, 3u);
  EXPECT_STREQ(dumpdir_locate(dump, "b"), "Nb");
  EXPECT_STREQ(dumpdir_locate(dump, "c"), "Dc");
  EXPECT_EQ(dumpdir_locate(dump, "x"), nullptr);  // renames are not selected
  EXPECT_EQ(dumpdir_locate(nullptr, "a"), nullptr);

  struct dumpdir_iterator *itr;
  std::string all;
  for (const char *p = dumpdir_first(dump, true, &itr); p; p = dumpdir_next(itr)) all += p[0];
  delete itr;
  EXPECT_EQ(all, "YNDRT");
  dumpdir_free(dump);
}

// Bytes from an archive may be cut short, unsorted, or run on after the end.
TEST(Dumpdir, UntrustedBytes) {
  struct {
    std::string in;
    std::string contents;  // what the dumpdir holds
    const char *found;     // locate "b"
  } cases[] = {
      {bytes("Yb", 2), bytes("Yb\0\0", 4), "Yb"},
      {bytes("Yb\0", 3), bytes("Yb\0\0", 4), "Yb"},
      {bytes("Yc\0Nb\0Ya\0\0", 10), bytes("Yc\0Nb\0Ya\0\0", 10), "Nb"},
      {bytes("Ya\0\0Yb\0\0", 8), bytes("Ya\0\0", 4), nullptr},
      {bytes("", 0), bytes("\0", 1), nullptr},
  };
  for (auto const &c : cases) {
    struct dumpdir *dump = dumpdir_create(c.in.data(), c.in.size());
    EXPECT_EQ(dump->contents, c.contents);
    const char *got = dumpdir_locate(dump, "b");
    if (c.found)
      EXPECT_STREQ(got, c.found);
    else
      EXPECT_EQ(got, nullptr);
    EXPECT_EQ(dumpdir_size(dump->contents.c_str()), c.contents.size());
    dumpdir_free(dump);
  }
}

TEST(Dumpdir, Compare) {
  struct {
    std::string archived;
    std::string current;
    bool differ;
  } cases[] = {
      {bytes("Ya\0Dd\0\0", 7), bytes("Na\0Dd\0\0", 7), false},  // Y and N are alike
      {bytes("Ya\0\0", 4), bytes("Yb\0\0", 4), true},
      {bytes("Ya\0Yb\0\0", 7), bytes("Ya\0\0", 4), true},        // one file fewer now
      {bytes("Ya\0\0", 4), bytes("Ya\0Yb\0\0", 7), true},        // one more now
      {bytes("Dd\0\0", 4), bytes("Yd\0\0", 4), true},            // became a file
      {bytes("Ya\0Rx\0Ty\0\0", 10), bytes("Ya\0\0", 4), false},  // renames end it
      {bytes("Ya\0Rx\0Ty\0\0", 10), bytes("Ya\0Yb\0\0", 7), true},
      {bytes("Ya\0?z\0\0", 7), bytes("Ya\0\0", 4), false},  // unknown letter ends it
      {bytes("Ya", 2), bytes("Ya\0\0", 4), false},          // cut short
      {bytes("\0", 1), bytes("\0", 1), false},
  };
  for (auto const &c : cases)
    EXPECT_EQ(dumpdir_cmp(c.archived.data(), c.archived.size(), c.current.c_str()), c.differ)
        << testing::PrintToString(c.archived);
}

}  // namespace
