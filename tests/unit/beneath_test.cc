/*
 * Builds scratch trees under /tmp, makes the directory r the working directory, and checks that
 * the beneath_ calls resolve and remove names without leaving it. The first test runs one table of
 * names with kernel resolution on and then off, then checks what happens to kept descriptors after
 * a rename. The second covers trailing slashes and removals. Both change process-wide state, so
 * each ends with beneath_forget_roots, a return to the old directory and the deletion of its tree,
 * in that order.
 */
#include "beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common.h"

namespace {

// A failed ASSERT returns from this helper only; the calling test goes on without the link.
void make_link(const std::string &target, const std::string &name) {
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
}

// Follows links and takes relative names from the working directory, so call it after the chdir. A
// failed stat gives 0.
ino_t inode_of(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// The kernel's resolution and the walk must agree on every name: the same
// directory, or the same refusal.
TEST(BeneathTest, KernelAndWalkAgree) {
  char tmpl[] = "/tmp/beneath.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string top = tmpl, r = top + "/r";
  ASSERT_EQ(mkdir(r.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((r + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((r + "/a/b").c_str(), 0755), 0);
  // The path of rx begins with the path of r, so comparing bare string prefixes would wrongly take
  // it as inside.
  ASSERT_EQ(mkdir((top + "/rx").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/o").c_str(), 0755), 0);
  close(open((r + "/file").c_str(), O_WRONLY | O_CREAT, 0644));
  make_link("a", r + "/in");
  make_link(r + "/a", r + "/abs_in");
  make_link("..", r + "/up");
  make_link("..", r + "/a/upin");
  make_link("../..", r + "/a/up2");
  make_link(top + "/o", r + "/abs_out");
  make_link(top + "/rx", r + "/prefix");
  // Resolves step by step inside r: in gives a, a/upin gives r again, and the last in gives a.
  make_link("in/upin/in", r + "/chain");
  make_link("loop2", r + "/loop1");
  make_link("loop1", r + "/loop2");
  make_link("missing", r + "/dang_in");
  // The target leaves r before its missing part is reached, so EXDEV is expected, not ENOENT.
  make_link("../o/missing", r + "/dang_out");
  make_link(r + "/", r + "/abs_root");

  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(r.c_str()), 0);

  struct {
    const char *name;
    const char *dir;  // the directory it resolves to, or null
    int error;        // otherwise the errno
  } cases[] = {
      {"x", ".", 0},
      {"a/b/x", "a/b", 0},
      {"a/b/", "a", 0},
      {"in/b/x", "a/b", 0},
      {"abs_in/b/x", "a/b", 0},
      {"abs_root/a/x", "a", 0},
      {"a/upin/a/x", "a", 0},
      {"chain/x", "a", 0},
      {"a/../a/b/x", "a/b", 0},
      {"./a//b/x", "a/b", 0},
      {"up/x", nullptr, EXDEV},
      {"../x", nullptr, EXDEV},
      {"a/up2/x", nullptr, EXDEV},
      {"abs_out/x", nullptr, EXDEV},
      {"prefix/x", nullptr, EXDEV},
      {"dang_out/x", nullptr, EXDEV},
      {"loop1/x", nullptr, ELOOP},
      {"dang_in/x", nullptr, ENOENT},
      {"file/x", nullptr, ENOTDIR},
  };
  for (bool kernel : {true, false}) {
    beneath_kernel_resolution(kernel);
    for (auto const &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kernel ? " (kernel)" : " (walk)"));
      const char *base;
      // Keeps an errno from an earlier case from satisfying the check below.
      errno = 0;
      int fd = beneath_parent(c.name, &base);
      if (c.dir) {
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_ino, inode_of(c.dir));
        // The same descriptor number must come back, so the test must not close it.
        EXPECT_EQ(beneath_parent(c.name, &base), fd) << "kept for the next member";
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error);
      }
      // Only an escape makes a name not ok: loop1/x fails with ELOOP above, yet beneath_ok is true
      // for it.
      EXPECT_EQ(beneath_ok(c.name), c.error != EXDEV);
    }
  }
  beneath_kernel_resolution(true);

  // Removals make the kept descriptors stale.
  const char *base;
  int fd = beneath_parent("a/b/x", &base);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(base, "x");
  // An open descriptor follows its directory through a rename, so without this a/b/x could still
  // resolve to what is now a/c.
  beneath_forget();
  ASSERT_EQ(rename("a/b", "a/c"), 0);
  EXPECT_EQ(beneath_parent("a/b/x", &base), -1);
  EXPECT_EQ(errno, ENOENT);

  // Names that are not checked.
  EXPECT_EQ(beneath_parent("/abs/x", &base), AT_FDCWD);
  // The whole name comes back as the base, so it can be used together with AT_FDCWD.
  EXPECT_STREQ(base, "/abs/x");
  absolute_names_option = true;
  EXPECT_EQ(beneath_parent("up/x", &base), AT_FDCWD);
  absolute_names_option = false;

  beneath_forget_roots();
  ASSERT_EQ(chdir(old_cwd), 0);
  std::string rm = "rm -rf '" + top + "'";
  ASSERT_EQ(system(rm.c_str()), 0);
}

// A last component never keeps its trailing slashes (a call on "l/" would
// follow the link l), and removals go through descriptors: a tree holding
// links to outside loses the links, never what they lead to.
TEST(BeneathTest, TrailingSlashesAndRemovals) {
  char tmpl[] = "/tmp/beneath.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string top = tmpl, r = top + "/r", o = top + "/o";
  for (const std::string &d : {r, o, o + "/keep", r + "/t", r + "/t/sub"})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  close(open((o + "/keep/f").c_str(), O_WRONLY | O_CREAT, 0644));
  close(open((r + "/t/sub/f").c_str(), O_WRONLY | O_CREAT, 0644));
  make_link(o, r + "/l");
  make_link(o + "/keep", r + "/t/sub/abs");
  make_link("../../../o/keep", r + "/t/rel");

  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(r.c_str()), 0);
  beneath_forget_roots();

  const char *b1, *b2, *b3;
  // "l" is not a tail of "l/", so this base cannot simply point into the argument.
  ASSERT_GE(beneath_parent("l/", &b1), 0);
  ASSERT_GE(beneath_parent("t/sub//", &b2), 0);
  ASSERT_GE(beneath_parent("t/x", &b3), 0);
  // Each answer stays valid while the next two are asked for.
  EXPECT_STREQ(b1, "l");
  EXPECT_STREQ(b2, "sub");
  EXPECT_STREQ(b3, "x");
  struct stat st;
  ASSERT_EQ(beneath_lstat("l/", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(beneath_open_dir("l/"), -1);
  EXPECT_EQ(errno, ENOTDIR);

  // Through the link: refused, nothing removed.
  EXPECT_EQ(beneath_remove("l/keep", RECURSIVE_REMOVE_OPTION), 0);
  EXPECT_EQ(errno, EXDEV);
  // A non-empty directory: kept, or reported, or emptied and removed.
  EXPECT_EQ(beneath_remove("t", ORDINARY_REMOVE_OPTION), 0);
  EXPECT_EQ(beneath_remove("t/", WANT_DIRECTORY_REMOVE_OPTION), -1);
  // The two calls before this one must leave t in place; here 1 means it was removed.
  EXPECT_EQ(beneath_remove("t/", RECURSIVE_REMOVE_OPTION), 1);
  EXPECT_NE(lstat("t", &st), 0);
  EXPECT_EQ(beneath_remove("l/", RECURSIVE_REMOVE_OPTION), 1);
  EXPECT_NE(lstat("l", &st), 0);
  EXPECT_EQ(lstat((o + "/keep/f").c_str(), &st), 0) << "outside untouched";
  // "." is emptied, never removed.
  ASSERT_EQ(mkdir("e", 0755), 0);
  EXPECT_EQ(beneath_remove(".", RECURSIVE_REMOVE_OPTION), 0);
  // The failed lstat of l above left errno set, so the zero has to come from beneath_remove; it
  // tells this 0 from the EXDEV refusal.
  EXPECT_EQ(errno, 0);
  EXPECT_NE(lstat("e", &st), 0);
  EXPECT_EQ(lstat(".", &st), 0);

  beneath_forget_roots();
  ASSERT_EQ(chdir(old_cwd), 0);
  std::string rm = "rm -rf '" + top + "'";
  ASSERT_EQ(system(rm.c_str()), 0);
}
