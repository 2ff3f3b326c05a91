/*
 * Covers two stages of name handling: sed-style transform expressions, and the removal of leading
 * parts such as slashes and .. components. Expressions pile up in global state and are applied in
 * the order given, so tests call transform_reset before adding their own and again afterwards. The
 * prefix code also keeps state, remembering which prefixes it has warned about, which makes the
 * order of the calls in its test matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "paxnames.h"
#include "transform.h"

namespace {

// Resets on both sides, so a case sees only its own expression and leaves none behind.
std::string xform(const char *expr, const char *name, int kind = XFORM_REGFILE) {
  transform_reset();
  set_transform_expr(expr);
  std::string s = name;
  transform_name(s, kind);
  transform_reset();
  return s;
}

struct XformCase {
  const char *expr;
  const char *name;
  const char *want;
};

TEST(TransformTest, Substitutions) {
  const XformCase cases[] = {
      {"s/a/b/", "aaa", "baa"},
      {"s/a/b/g", "aaa", "bbb"},
      {"s/a/b/2", "aaa", "aba"},
      {"s/a/b/2g", "aaa", "abb"},
      {"s/a/b/0x2", "aaa", "aba"},
      {"s/a/b/03", "aaaa", "aaba"},
      {"s/a/b/5", "aaa", "aaa"},
      {"s,^,prefix/,", "dir/x", "prefix/dir/x"},
      {"s,^,prefix/,g", "dir/x", "prefix/dir/x"},
      {"s,$,.bak,g", "x", "x.bak"},
      {"s/\\(.*\\)/\\U\\1/", "abc/def", "ABC/DEF"},
      {"s/\\(.\\)\\(.*\\)/\\u\\1\\2/", "abc", "Abc"},
      {"s/.*/\\L&/", "ABC", "abc"},
      {"s/\\(a\\)\\(b\\)/\\U\\1\\Ex\\2/", "ab", "Axb"},
      {"s/\\(.*\\)/\\l\\1/", "ABC", "aBC"},
      {"s/\\(.*\\)/\\U\\lX\\1/", "ab", "xAB"},  // \l inside \U, then back to \U
      {"s/x/\\//", "axb", "a\\/b"},             // escaped delimiter keeps its backslash
      {"s/x/\\&/", "axb", "a&b"},
      {"s/x/&&/", "axb", "axxb"},
      {"s/x/\\\\/", "axb", "a\\b"},
      {"s/x/\\t\\n/", "axb", "a\t\nb"},
      {"s/x/\\q/", "axb", "a\\qb"},
      {"s|/|_|g", "a/b/c", "a_b_c"},
      {"s/\\(x\\)*y/[\\1]/", "y", "[]"},  // group not in the match gives nothing
      {"s/(a|b)+/X/x", "aabbc", "Xc"},
      {"s/A/x/i", "a", "x"},
      {"s/a/b/;s/b/c/", "a", "c"},
      {"flags=r;s/a/b/", "a", "b"},
      {"s/nomatch/x/", "abc", "abc"},
  };
  for (auto const &c : cases)
    EXPECT_EQ(xform(c.expr, c.name), c.want) << c.expr << " on " << c.name;
}

TEST(TransformTest, EmptyMatchesTerminate) {
  // An empty match still advances by one copied character, so the scan ends: - before a, b and c,
  // and none after c.
  EXPECT_EQ(xform("s/x*/-/g", "abc"), "-a-b-c");
  EXPECT_EQ(xform("s/x*/-/2", "abc"), "a-bc");
  // One - for the empty match before a, one for bb, then one for the empty match before c.
  EXPECT_EQ(xform("s/b*/-/g", "abbc"), "-a--c");
  EXPECT_EQ(xform("s/x*//g", "abc"), "abc");
  EXPECT_EQ(xform("s/x*/-/g", ""), "");
}

TEST(TransformTest, ExpressionsAccumulateInOrder) {
  transform_reset();
  set_transform_expr("s/a/b/");
  set_transform_expr("s/b/c/");
  std::string s = "a";
  EXPECT_TRUE(transform_name(s, XFORM_REGFILE));
  EXPECT_EQ(s, "c");
  transform_reset();
}

// A plain expression covers all three kinds. Lower-case flags add a kind and upper-case ones
// remove it, so RH leaves symbolic links; flags= replaces the starting set, and with nothing after
// it starts from none.
TEST(TransformTest, NameKinds) {
  struct {
    const char *expr;
    int kind;
    bool applies;
  } cases[] = {
      {"s/a/b/", XFORM_REGFILE, true},          {"s/a/b/", XFORM_LINK, true},
      {"s/a/b/", XFORM_SYMLINK, true},          {"flags=r;s/a/b/", XFORM_LINK, false},
      {"flags=r;s/a/b/", XFORM_SYMLINK, false}, {"s/a/b/S", XFORM_SYMLINK, false},
      {"s/a/b/S", XFORM_REGFILE, true},         {"flags=;s/a/b/h", XFORM_LINK, true},
      {"flags=;s/a/b/h", XFORM_REGFILE, false}, {"s/a/b/RH", XFORM_SYMLINK, true},
      {"s/a/b/RH", XFORM_LINK, false},
  };
  for (auto const &c : cases) {
    // This also has to restore the default kinds: flags= from one case would otherwise leave RH in
    // a later one with nothing to apply to.
    transform_reset();
    set_transform_expr(c.expr);
    std::string s = "a";
    EXPECT_EQ(transform_name(s, c.kind), c.applies) << c.expr << " kind " << c.kind;
    EXPECT_EQ(s, c.applies ? "b" : "a") << c.expr << " kind " << c.kind;
  }
  // flags= keeps its effect for later expressions of later options.
  transform_reset();
  set_transform_expr("flags=s");
  set_transform_expr("s/a/b/");
  std::string s = "a";
  EXPECT_FALSE(transform_name(s, XFORM_REGFILE));
  EXPECT_TRUE(transform_name(s, XFORM_SYMLINK));
  transform_reset();
}

TEST(TransformTest, PostProcessing) {
  transform_reset();
  // Returns a pointer into its argument, and stays put at the terminator so that an empty name is
  // not overrun.
  auto skip_one = [](const char *s, void *) -> const char * { return *s ? s + 1 : s; };
  std::string s = "/abc";
  // With no expression set the callback alone runs, and the name still counts as changed.
  EXPECT_TRUE(transform_name_fp(s, XFORM_REGFILE, skip_one, nullptr));
  EXPECT_EQ(s, "abc");
  s = "abc";
  EXPECT_FALSE(transform_name(s, XFORM_REGFILE));
  EXPECT_EQ(s, "abc");
  set_transform_expr("s/b/X/");
  s = "/abc";
  EXPECT_TRUE(transform_name_fp(s, XFORM_REGFILE, skip_one, nullptr));
  EXPECT_EQ(s, "aXc");
  transform_reset();
}

TEST(TransformDeathTest, BadExpressions) {
  // The threadsafe style runs the test program afresh for each case, so it starts without
  // expressions from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char *expr;
    const char *message;
  } cases[] = {
      {"x", "Invalid transform expression\n"},
      {"s", "Invalid transform expression\n"},
      {"s/a/b", "Invalid transform expression\n"},
      {"s/a", "Invalid transform expression\n"},
      {"s/a\\/b/", "Invalid transform expression\n"},
      {"s/a/b/;;", "Invalid transform expression\n"},
      {"flags=q", "Unknown transform flag: q"},
      {"s/a/b/q", "Unknown flag in transform expression: q"},
      {"s/\\(/x/", "Invalid transform expression: .+"},
      {"s/a/\\1/", "Invalid transform replacement: back reference out of range"},
      {"s/\\(a\\)/\\2/", "Invalid transform replacement: back reference out of range"},
  };
  // The message is a regular expression looked for anywhere in stderr, hence .+ for the regex
  // library's own wording.
  for (auto const &c : cases)
    EXPECT_EXIT(set_transform_expr(c.expr), testing::ExitedWithCode(2), c.message) << c.expr;
}

// ---------------------------------------------------------------- safe names

std::string safer(const char *name, bool link_target, bool absolute, std::string *err) {
  testing::internal::CaptureStderr();
  std::string r = safer_name_suffix(name, link_target, absolute);
  *err = testing::internal::GetCapturedStderr();
  return r;
}

bool mentions(const std::string &err, const char *text) {
  return err.find(text) != std::string::npos;
}

TEST(PaxnamesTest, SaferNameSuffix) {
  std::string err;
  EXPECT_EQ(safer("/usr/bin/x", false, false, &err), "usr/bin/x");
  EXPECT_TRUE(mentions(err, "Removing leading `/' from member names")) << err;
  EXPECT_TRUE(removed_prefixes_p());
  EXPECT_EQ(safer("/etc/x", false, false, &err), "etc/x");
  EXPECT_EQ(err, "");  // once per prefix
  EXPECT_EQ(safer("/", false, false, &err), ".");
  EXPECT_EQ(err, "");
  // The prefix // is one of its own, so the earlier warning for / does not silence it.
  EXPECT_EQ(safer("//x", false, false, &err), "x");
  EXPECT_TRUE(mentions(err, "Removing leading `//' from member names")) << err;

  // Everything up to the last .. component goes, not just leading slashes.
  EXPECT_EQ(safer("a/../../b", false, false, &err), "b");
  EXPECT_TRUE(mentions(err, "Removing leading `a/../../' from member names")) << err;
  EXPECT_EQ(safer("x/..", false, false, &err), ".");
  EXPECT_TRUE(mentions(err, "`x/..'")) << err;
  // Only a whole component counts as ..; dots within a longer name are kept.
  EXPECT_EQ(safer("..foo/x..", false, false, &err), "..foo/x..");
  EXPECT_EQ(err, "");

  EXPECT_EQ(safer("", false, false, &err), ".");
  EXPECT_TRUE(mentions(err, "Substituting `.' for empty member name")) << err;

  // Hard-link targets are reported on their own.
  EXPECT_EQ(safer("/t", true, false, &err), "t");
  EXPECT_TRUE(mentions(err, "Removing leading `/' from hard link targets")) << err;
  EXPECT_EQ(safer("", true, false, &err), ".");
  EXPECT_TRUE(mentions(err, "Substituting `.' for empty hard link target")) << err;

  // --absolute-names keeps everything but still replaces an empty name.
  EXPECT_EQ(safer("/abs/../x", false, true, &err), "/abs/../x");
  EXPECT_EQ(err, "");
  EXPECT_EQ(safer("", false, true, &err), ".");
  EXPECT_TRUE(mentions(err, "Substituting `.' for empty member name")) << err;
}

// The result is the offset of what remains after n components, or -1 if nothing remains. Runs of
// slashes count as one separator and a leading slash is not a component: /a//b/c with 2 gives 6,
// which leaves c.
TEST(PaxnamesTest, StrippedPrefixLen) {
  struct {
    const char *name;
    size_t n;
    ptrdiff_t want;
  } cases[] = {
      {"a/b/c", 2, 4}, {"/a//b/c", 2, 6}, {"a/b", 2, -1},
      {"a", 1, -1},    {"a/b", 1, 2},     {"a//b/c", 1, 3},  // never leaves an absolute name behind
      {"a/b/c", 0, 0},
  };
  for (auto const &c : cases)
    EXPECT_EQ(stripped_prefix_len(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST(PaxnamesTest, StringSet) {
  hash_string_set *set = nullptr;
  EXPECT_FALSE(hash_string_lookup(set, "a"));
  const char *stored = nullptr;
  // The set is created by the first insert, which takes just 2 bytes of abc; stored then points to
  // a terminated copy, ab.
  EXPECT_TRUE(hash_string_insert_prefix(&set, "abc", 2, &stored));
  EXPECT_STREQ(stored, "ab");
  EXPECT_FALSE(hash_string_insert(&set, "ab"));
  EXPECT_TRUE(hash_string_lookup(set, "ab"));
  EXPECT_FALSE(hash_string_lookup(set, "abc"));
  EXPECT_TRUE(hash_string_insert(&set, "abc"));
  // The insert allocated the set, so the caller deletes it.
  delete set;
}

}  // namespace
