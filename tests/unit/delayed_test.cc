/*
 * Fills the string arena, the directory list and the link list, then reads everything back after
 * they have grown. Entries are addressed by position: directories are looked up by change
 * directory and name, links by device and inode. Filtering the directory list renumbers the
 * entries that remain, so positions taken before it no longer apply.
 */
#include "delayed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using delayed::npos;

TEST(DelayedTest, ArenaKeepsStringsOfEveryLength) {
  // Around and beyond a chunk's size, mixed with short ones.
  std::vector<size_t> lengths = {0, 1, 5000, 16383, 16384, 16385, 3, 50000, 7, 2047, 2048};
  // Adds 3000 short strings with lengths from 0 to 96.
  for (int i = 0; i < 3000; i++) lengths.push_back(i % 97);
  delayed::string_arena arena;
  std::vector<std::pair<uint32_t, std::string>> kept;
  for (size_t k = 0; k < lengths.size(); k++) {
    // The letter changes with each string, so bytes taken from a neighbour would not compare
    // equal.
    std::string s(lengths[k], (char)('a' + k % 26));
    kept.emplace_back(arena.add(s), s);
  }
  // Checked only after the last add, since a reference must stay valid while the arena grows.
  for (auto const &[ref, s] : kept) ASSERT_EQ(arena.at(ref), s);
}

// Only the modification time varies, which makes it a mark for recognising an entry later. The
// value initialization leaves atime at zero.
static delayed::dir_status status_at(time_t t) {
  delayed::dir_status st{};
  st.mode = 040750;
  st.uid = 1234;
  st.gid = 5678;
  st.mtime = {t, 123456789};
  st.invert_permissions = 0300;
  st.permstatus = 1;
  return st;
}

TEST(DelayedTest, DirectoriesAreFoundUnderAnySpellingAndKeepTheirOwn) {
  delayed::dir_list dirs;
  bool added;
  struct {
    int change_dir;
    const char *name;
  } entries[] = {{0, "a"}, {0, "a/b"}, {0, "a/bc"}, {0, "a//b/c/"}, {1, "a"}, {0, "/a"}, {0, "."}};
  // New entries get positions in the order they are added, so entry k lands at k.
  for (size_t k = 0; k < std::size(entries); k++) {
    EXPECT_EQ(dirs.find_or_add(entries[k].change_dir, entries[k].name, &added), k);
    EXPECT_TRUE(added);
    dirs.set_status(k, status_at(1000000000 + k));
  }
  // Lookups ignore "." components, repeated slashes and trailing slashes, and the empty name
  // equals ".". The change directory is part of the key: "a" is entry 0 under 0, entry 4 under 1,
  // and absent under 2. "/a" stays distinct from "a".
  struct {
    int change_dir;
    const char *name;
    size_t want;
  } finds[] = {
      {0, "./a/", 0}, {0, "a/./b", 1}, {0, "a/b//", 1},  {0, "a/bc/.", 2}, {0, "./a/b/c", 3},
      {1, "a/", 4},   {0, "//a", 5},   {0, "", 6},       {0, "./", 6},     {0, "a/b/c/d", npos},
      {2, "a", npos}, {0, "ab", npos}, {1, "a/b", npos}, {0, "/", npos},
  };
  for (auto const &f : finds) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(dirs.find(f.change_dir, f.name), f.want);
  }
  // Another spelling of "a/b" returns the existing position 1 and adds nothing; the name check
  // below shows that the first spelling is kept.
  EXPECT_EQ(dirs.find_or_add(0, "a/b/./", &added), 1u);
  EXPECT_FALSE(added);
  for (size_t k = 0; k < std::size(entries); k++) {
    EXPECT_STREQ(dirs.name(k), entries[k].name);
    EXPECT_EQ(dirs.change_dir(k), entries[k].change_dir);
    delayed::dir_status st = dirs.status(k);
    EXPECT_EQ(st.mtime.tv_sec, (time_t)(1000000000 + k));
    EXPECT_EQ(st.mtime.tv_nsec, 123456789);
    EXPECT_EQ(st.atime.tv_sec, 0);
    EXPECT_EQ(st.mode, 040750u);
    EXPECT_EQ(st.invert_permissions, 0300u);
  }
}

TEST(DelayedTest, ManyDirectoriesAndWhatOnlySomeHave) {
  delayed::dir_list dirs;
  bool added;
  std::vector<std::string> names;
  // Makes 40 * (1 + 50 * 11) = 22040 names. "top" itself is never added, so the list must cope
  // with children whose parent has no entry.
  for (int p = 0; p < 40; p++) {
    std::string pn = "top/p" + std::to_string(p);
    names.push_back(pn);
    for (int q = 0; q < 50; q++) {
      std::string qn = pn + "/q" + std::to_string(q);
      names.push_back(qn);
      for (int r = 0; r < 10; r++) names.push_back(qn + "/r" + std::to_string(r));
    }
  }
  xattr_info x;
  x.attrs.emplace_back("user.k", "v");
  for (size_t k = 0; k < names.size(); k++) {
    ASSERT_EQ(dirs.find_or_add(7, names[k], &added), k);
    delayed::dir_status st = status_at(k);
    // Only this entry has an access time. Its neighbours 4999 and 5001 are checked below to catch
    // a value stored at the wrong position.
    if (k == 5000) st.atime = {42, 1};
    st.after_links = k % 1000 == 3;
    dirs.set_status(k, st);
    if (k % 1000 == 3) dirs.set_identity(k, 9, k);
    if (k % 3000 == 3) dirs.set_xattrs(k, x);
  }
  for (size_t k = 0; k < names.size(); k += 37) {
    std::string spelled = "./";
    spelled += names[k];
    spelled += '/';
    ASSERT_EQ(dirs.find(7, spelled), k);
    ASSERT_STREQ(dirs.name(k), names[k].c_str());
  }
  EXPECT_EQ(dirs.status(5000).atime.tv_sec, 42);
  EXPECT_EQ(dirs.status(5001).atime.tv_sec, 0);
  EXPECT_EQ(dirs.status(4999).atime.tv_sec, 0);

  // Only the entries waiting for links stay, in order, with all they had.
  dirs.filter([&](size_t k) { return dirs.status(k).after_links; });
  // The entries kept are 3, 1003, up to 22003, which is 23 of them; (22040 + 996) / 1000 gives the
  // same number.
  ASSERT_EQ(dirs.size(), (names.size() + 996) / 1000);
  for (size_t k = 0; k < dirs.size(); k++) {
    // Filtering keeps the order, so new position 2 was 2003 before. Identity and attributes must
    // have moved along with the name.
    size_t was = k * 1000 + 3;
    EXPECT_STREQ(dirs.name(k), names[was].c_str());
    EXPECT_EQ(dirs.find(7, names[was]), k);
    EXPECT_EQ(dirs.status(k).mtime.tv_sec, (time_t)was);
    dev_t dev;
    ino_t ino;
    dirs.identity(k, &dev, &ino);
    EXPECT_EQ(dev, 9u);
    EXPECT_EQ(ino, was);
    xattr_info *got = dirs.xattrs(k);
    // Attributes were set on entries 3, 3003, 6003 and so on, a subset of those kept, so the
    // others must answer null.
    ASSERT_EQ(got != nullptr, was % 3000 == 3);
    if (got) {
      EXPECT_EQ(got->attrs, x.attrs);
    }
  }
  EXPECT_EQ(dirs.find(7, names[0]), npos);
}

TEST(DelayedTest, LinksFindTheNewestOfAnInodeAndKeepSourcesInOrder) {
  delayed::link_list links;
  delayed::link_info info{};
  info.mtime = {5, 6};
  for (int k = 0; k < 3000; k++) {
    info.dev = 1;
    // Inode 5 is added at positions 5, 1005 and 2005, and the lookup below must give 2005.
    info.ino = k % 1000;  // each inode three times
    info.change_dir = k;
    std::string n = std::to_string(k);
    links.add(info, 's' + n, 't' + n, nullptr);
  }
  for (int ino = 0; ino < 1000; ino += 7) EXPECT_EQ(links.find(1, ino), (size_t)(2000 + ino));
  EXPECT_EQ(links.find(2, 0), npos);
  // Each added source goes to the front, so h2 comes before h1 and the original source is last.
  links.add_first_source(2000, "h1");
  links.add_first_source(2000, "h2");
  std::vector<std::string> got;
  for (const char *s : links.sources(2000)) got.push_back(s);
  EXPECT_EQ(got, (std::vector<std::string>{"h2", "h1", "s2000"}));
  EXPECT_STREQ(links.target(2000), "t2000");
  EXPECT_EQ(links.info(2000).change_dir, 2000);
  EXPECT_EQ(links.info(2000).mtime.tv_nsec, 6);
  EXPECT_EQ(links.xattrs(2000), nullptr);
}
