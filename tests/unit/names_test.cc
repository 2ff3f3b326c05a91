/*
 * Checks pattern matching, exclusion lists, name helpers, file lists and the selection of archive
 * members, largely by tables of inputs and expected results. Selection follows a fixed path:
 * name_term and name_init reset the name array, names and directories are added, name_gather
 * builds namelist from them, name_match is asked about members, and names_notfound reports what is
 * left and empties the list. That list, the exit status and the options are global, so cases drain
 * the list and put back options that would disturb later ones.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exclude.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"

namespace {

// Flag words as option parsing composes them.
constexpr int NAME_DEFAULT = PATTERN_ANCHORED | FNM_LEADING_DIR;   // member names
// Lacks PATTERN_ANCHORED, so a pattern may start matching behind a slash: "*.o" excludes "dir/b.o"
// as well as "a.o".
constexpr int EXCL_DEFAULT = PATTERN_WILDCARDS | FNM_LEADING_DIR;  // exclusion patterns

// Each row isolates the effect of one flag. A leading-directory match must end at a slash or at
// the end of the name, so "dir" takes "dir/a/b" but not "dirx/a". Without anchoring the match may
// begin after a slash, even a doubled one.
TEST(MatchTest, ExcludeFnmatch) {
  struct {
    const char *pattern, *name;
    int flags;
    bool want;
  } cases[] = {
      // literal, anchored, leading directory: the default for names
      {"dir", "dir", NAME_DEFAULT, true},
      {"dir", "dir/a/b", NAME_DEFAULT, true},
      {"dir", "xdir", NAME_DEFAULT, false},
      {"dir", "dirx/a", NAME_DEFAULT, false},
      {"dir", "adir/dir", NAME_DEFAULT, false},
      {"dir", "x/dir", FNM_LEADING_DIR, true},  // --no-anchored
      {"dir", "x/dir/y", FNM_LEADING_DIR, true},
      {"dir", "x//dir", FNM_LEADING_DIR, true},
      {"dir", "dir/a", PATTERN_ANCHORED, false},  // --no-recursion
      {"dir", "dir", PATTERN_ANCHORED, true},
      {"*.c", "a.c", NAME_DEFAULT, false},  // no wildcards unless asked
      {"*.c", "*.c", NAME_DEFAULT, true},
      {"*.c", "a.c", NAME_DEFAULT | PATTERN_WILDCARDS, true},
      {"*.c", "d/a.c", NAME_DEFAULT | PATTERN_WILDCARDS, true},  // * matches /
      {"*.c", "d/a.c", NAME_DEFAULT | PATTERN_WILDCARDS | FNM_PATHNAME, false},
      {"DIR", "dir/x", NAME_DEFAULT | FNM_CASEFOLD, true},
      {"DIR", "dir", PATTERN_ANCHORED | FNM_CASEFOLD, true},
      {"DIR", "dirx", NAME_DEFAULT | FNM_CASEFOLD, false},
      {"a/B", "A/b/c", NAME_DEFAULT | FNM_CASEFOLD, true},
      {"b", "A/B/c", FNM_LEADING_DIR | FNM_CASEFOLD, true},
      // exclusion defaults: wildcards, unanchored
      {"*.o", "a.o", EXCL_DEFAULT, true},
      {"*.o", "dir/b.o", EXCL_DEFAULT, true},
      {"*.o", "x.o/y", EXCL_DEFAULT, true},
      {"*.o", "dir/b.o", EXCL_DEFAULT | PATTERN_ANCHORED, true},
      {"*.o", "dir/b.o", EXCL_DEFAULT | PATTERN_ANCHORED | FNM_PATHNAME, false},
      {"*.o", "a.c", EXCL_DEFAULT, false},
  };
  for (auto const &c : cases)
    EXPECT_EQ(exclude_fnmatch(c.pattern, c.name, c.flags), c.want)
        << c.pattern << " vs " << c.name << " flags " << std::hex << c.flags;
}

// A backslash hides the character after it unless FNM_NOESCAPE is set. In the last row the first
// backslash hides the second, so the star is live again. A lone closing bracket counts as a
// wildcard, a backslash at the end does not.
TEST(MatchTest, PatternHasWildcards) {
  struct {
    const char *s;
    int flags;
    bool want;
  } cases[] = {
      {"abc", 0, false},   {"a*c", 0, true},    {"a?", 0, true},   {"[x", 0, true},
      {"x]", 0, true},     {"a\\*c", 0, false}, {"a\\", 0, false}, {"a\\*c", FNM_NOESCAPE, true},
      {"a\\\\*", 0, true},
  };
  for (auto const &c : cases) EXPECT_EQ(fnmatch_pattern_has_wildcards(c.s, c.flags), c.want) << c.s;
}

// ---------------------------------------------------------------- exclusion lists

std::vector<std::string> excluded_of(struct exclude *ex, std::vector<std::string> const &names) {
  // Keeps the order of NAMES, so results can be compared as whole vectors.
  std::vector<std::string> out;
  for (auto const &n : names)
    if (excluded_file_name(ex, n.c_str())) out.push_back(n);
  return out;
}

using V = std::vector<std::string>;

TEST(ExcludeTest, LiteralAndWildcardPatterns) {
  const V names = {"CVS",     "src/CVS", "src/CVS/Entries", "CVS/Entries", "CVSx", "a.o",
                   "dir/b.o", "x.o/y",   "README",          "*.o",         "d/*.o"};
  struct {
    const char *pattern;
    int flags;
    V want;
  } cases[] = {
      {"CVS", EXCL_DEFAULT, {"CVS", "src/CVS", "src/CVS/Entries", "CVS/Entries"}},
      {"CVS", EXCL_DEFAULT | PATTERN_ANCHORED, {"CVS", "CVS/Entries"}},
      {"CVS", PATTERN_WILDCARDS, {"CVS", "src/CVS"}},  // --no-recursion before it
      {"*.o", EXCL_DEFAULT, {"a.o", "dir/b.o", "x.o/y", "*.o", "d/*.o"}},
      {"*.o", FNM_LEADING_DIR, {"*.o", "d/*.o"}},  // --no-wildcards
      {"readme", EXCL_DEFAULT | FNM_CASEFOLD, {"README"}},
      {"readme", EXCL_DEFAULT, {}},
  };
  for (auto const &c : cases) {
    // A fresh list for each row, since patterns add up within one list and an earlier row would
    // hide a later failure.
    struct exclude *ex = new_exclude();
    add_exclude(ex, c.pattern, c.flags);
    EXPECT_EQ(excluded_of(ex, names), c.want) << c.pattern << " flags " << std::hex << c.flags;
    free_exclude(ex);
  }
  // A null list is allowed and excludes nothing, just like an empty one.
  EXPECT_FALSE(excluded_file_name(nullptr, "x"));
  struct exclude *empty = new_exclude();
  EXPECT_FALSE(excluded_file_name(empty, "x"));
  free_exclude(empty);
}

// Patterns with different flags share one list, and none may take over the flags of its neighbour.
// "a" is anchored, so "x/a" stays; "b" is not, so "x/b" goes; "c" has no leading-directory flag,
// so "x/c" goes but "c/y" stays.
TEST(ExcludeTest, SegmentsKeepTheirOwnFlags) {
  struct exclude *ex = new_exclude();
  add_exclude(ex, "a", EXCL_DEFAULT | PATTERN_ANCHORED);
  add_exclude(ex, "b", EXCL_DEFAULT);  // a new literal set: anchoring differs
  add_exclude(ex, "*.tmp", EXCL_DEFAULT);
  add_exclude(ex, "c", PATTERN_WILDCARDS);  // after a wildcard segment
  add_exclude(ex, "c", PATTERN_WILDCARDS);  // stored once, still matches
  EXPECT_EQ(excluded_of(ex, {"a", "x/a", "a/y", "x/b", "b/y", "q/z.tmp", "x/c", "c/y", "d"}),
            (V{"a", "a/y", "x/b", "b/y", "q/z.tmp", "x/c"}));
  free_exclude(ex);
}

// Returns the path of a new file holding CONTENT, NULs included; the caller unlinks it. The checks
// are EXPECT because the ASSERT macros work only in functions that return void.
std::string temp_file(const std::string &content) {
  char path[] = "/tmp/names_test.XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
  close(fd);
  return path;
}

std::vector<std::string> added;
// Has the signature of add_exclude, so it can be passed to add_exclude_file in its place to see
// the patterns as they arrive. A plain function pointer carries no state, hence the vector at
// namespace scope, which is cleared before each use.
void record(struct exclude *, const char *pattern, int) {
  added.push_back(pattern);
}

TEST(ExcludeTest, PatternFiles) {
  // With newline as line end, the empty line is dropped and the blanks and tab after "b.o" are
  // trimmed, but the blanks before "c d" are part of the pattern. The last line counts without a
  // newline.
  std::string f = temp_file("a.o\n\nb.o  \t\n  c d\nlast");
  added.clear();
  EXPECT_EQ(add_exclude_file(record, nullptr, f.c_str(), 0, '\n'), 0);
  EXPECT_EQ(added, (V{"a.o", "b.o", "  c d", "last"}));

  // With a line end that is not white space, every line counts, even empty.
  std::string g = temp_file(std::string("x \0\0y", 5));
  added.clear();
  EXPECT_EQ(add_exclude_file(record, nullptr, g.c_str(), 0, '\0'), 0);
  EXPECT_EQ(added, (V{"x ", "", "y"}));

  added.clear();
  // A file that can't be opened is left to the caller to report: the result is -1 and errno tells
  // why.
  EXPECT_EQ(add_exclude_file(record, nullptr, "/nonexistent/patterns", 0, '\n'), -1);
  EXPECT_EQ(errno, ENOENT);
  unlink(f.c_str());
  unlink(g.c_str());

  // Wildcard patterns point into the file's text, which must stay valid.
  std::string h = temp_file("*.bak\nkeep\n");
  struct exclude *ex = new_exclude();
  EXPECT_EQ(add_exclude_file(add_exclude, ex, h.c_str(), EXCL_DEFAULT, '\n'), 0);
  // Matching comes after the file is gone, so the patterns have to live in memory that the list
  // keeps until it is freed.
  unlink(h.c_str());
  EXPECT_EQ(excluded_of(ex, {"a.bak", "d/keep", "other"}), (V{"a.bak", "d/keep"}));
  free_exclude(ex);
}

TEST(ExcludeTest, BuiltinTables) {
  // The functions tested here add to this global list, so it is set aside and put back at the end.
  // Starting from null makes them build a list of their own.
  struct exclude *saved = excluded;
  excluded = nullptr;
  exclude_vcs_files();
  // Literal and unanchored, but without leading-directory matching: the
  // directory itself is excluded, and creation never descends into it.
  EXPECT_EQ(excluded_of(excluded, {".git", "src/.git", "src/.git/config", ".gitx", "{arch}",
                                   "_darcs", "a/.hgtags", "notes~"}),
            (V{".git", "src/.git", "{arch}", "_darcs", "a/.hgtags"}));
  free_exclude(excluded);
  // The old list has been freed, so the pointer must be cleared before the next function adds to
  // it.
  excluded = nullptr;
  exclude_backup_files();
  // "#a" is kept because the autosave form needs a # at both ends.
  EXPECT_EQ(excluded_of(excluded, {"notes~", ".#lock", "#autosave#", "d/x~", "notes", "#a"}),
            (V{"notes~", ".#lock", "#autosave#", "d/x~"}));
  free_exclude(excluded);
  excluded = saved;
}

// ---------------------------------------------------------------- utilities

TEST(NamesTest, UnquoteString) {
  // An octal escape takes at most three digits: \0612 is \061, the digit 1, followed by a plain 2.
  // Octal 477 is 319 and is cut to a byte, 319 - 256 = 63, a question mark. An unknown escape
  // stays as written and makes the result false, while a backslash at the end is accepted.
  struct {
    const char *in, *out;
    bool ok;
  } cases[] = {
      {"plain", "plain", true},     {"a\\tb", "a\tb", true},
      {"a\\\\b", "a\\b", true},     {"a\\qb", "a\\qb", false},
      {"\\101\\0612", "A12", true}, {"\\477", "?", true},
      {"end\\", "end\\", true},     {"\\a\\b\\f\\n\\r\\v\\?", "\a\b\f\n\r\v\177", true},
  };
  for (auto const &c : cases) {
    // The string is changed in place, so each row works on a copy.
    std::string s = c.in;
    EXPECT_EQ(unquote_string(s), c.ok) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(NamesTest, SmallHelpers) {
  // A slash is inserted only where the directory is neither empty nor already ends in one.
  EXPECT_EQ(new_name("d", "n"), "d/n");
  EXPECT_EQ(new_name("d/", "n"), "d/n");
  EXPECT_EQ(new_name("", "n"), "n");
  EXPECT_TRUE(contains_dot_dot(".."));
  EXPECT_TRUE(contains_dot_dot("a/../b"));
  EXPECT_TRUE(contains_dot_dot("a/.."));
  // Only a whole component of two dots counts, not dots at the start or end of a longer name.
  EXPECT_FALSE(contains_dot_dot("a/..b/c.."));
  EXPECT_FALSE(contains_dot_dot("..."));
  // "." and the doubled slash vanish, ".." removes the "c" before it, and the final slash goes. At
  // the root there is nothing to remove, so "/.." is "/".
  EXPECT_EQ(normalize_filename("/a/./b//c/../d/"), "/a/b/d");
  EXPECT_EQ(normalize_filename("/.."), "/");
}

TEST(NamesTest, IdentityCaches) {
  // Relies on a system where user 0 and group 0 are both called root, and where ID 3999999 is
  // unassigned.
  EXPECT_EQ(uid_to_uname(0), "root");
  EXPECT_EQ(gid_to_gname(0), "root");
  // Starts at a wrong value so that the 0 stored by the lookup is noticeable.
  uid_t uid = 1;
  EXPECT_TRUE(uname_to_uid("root", &uid));
  EXPECT_EQ(uid, 0u);
  gid_t gid = 1;
  EXPECT_TRUE(gname_to_gid("root", &gid));
  EXPECT_EQ(gid, 0u);
  EXPECT_EQ(uid_to_uname(3999999), "");
  // The same question again, so that a remembered failure gives the same answer as the first one.
  // The known ID after it shows that a miss does not spoil later hits.
  EXPECT_EQ(uid_to_uname(3999999), "");
  EXPECT_EQ(uid_to_uname(0), "root");
  EXPECT_FALSE(uname_to_uid("no-such-user-here", &uid));
  EXPECT_FALSE(uname_to_uid("no-such-user-here", &uid));
  EXPECT_FALSE(gname_to_gid("no-such-group-here", &gid));
  EXPECT_EQ(gid_to_gname(3999999), "");
}

// ---------------------------------------------------------------- file lists

std::vector<std::string> list_words(const std::string &content, char terminator,
                                    std::string *err = nullptr) {
  // Passes CONTENT through a real descriptor, as the reader takes one, and removes the file
  // afterwards. The diagnostics are captured in any case and handed over only if ERR is given.
  std::string f = temp_file(content);
  int fd = open(f.c_str(), O_RDONLY);
  unsigned saved = warning_option;
  // Enables the warning about NUL characters whatever the current setting is; the old setting
  // returns right after the call.
  warning_option = WARN_ALL;
  testing::internal::CaptureStderr();
  auto words = read_file_list_names(fd, "list", terminator);
  std::string e = testing::internal::GetCapturedStderr();
  warning_option = saved;
  if (err) *err = e;
  close(fd);
  unlink(f.c_str());
  return words;
}

TEST(FileListTest, Reading) {
  // Empty lines are dropped, and "-C" passes through unmarked in a newline list.
  EXPECT_EQ(list_words("a\n\n-C\nsub\nb\n", '\n'), (V{"a", "-C", "sub", "b"}));
  EXPECT_EQ(list_words("a\n\nlast", '\n'), (V{"a", "last"}));
  // In a NUL-terminated list a name that begins with a dash gets "--add-file" in front, which
  // marks it as a file name and not an option.
  EXPECT_EQ(list_words(std::string("a\0-C\0sub\0b\0", 11), '\0'),
            (V{"a", "--add-file", "-C", "sub", "b"}));
  EXPECT_EQ(list_words("", '\n'), V{});
  EXPECT_EQ(list_words("\n\n", '\n'), V{});

  // A NUL in a newline list: what was read so far becomes one name, and
  // NUL is the terminator from there on.
  std::string err;
  // The 13 bytes are given by length because of the NULs. The first name is complete only at the
  // NUL, so "a", "b" and "c" are joined with their newlines, and from there on the dash rule of
  // NUL lists applies too.
  EXPECT_EQ(list_words(std::string("a\nb\nc\0-d\0e\nf\0", 13), '\n', &err),
            (V{"a\nb\nc", "--add-file", "-d", "e\nf"}));
  EXPECT_NE(err.find("list: file name read contains nul character"), std::string::npos) << err;
}

// ---------------------------------------------------------------- selection

// Record NAMES with FLAGS, gather them and return which MEMBERS match.
V select(std::vector<std::pair<const char *, int>> const &names, V const &members) {
  testing::internal::CaptureStderr();
  names_notfound();  // empties a list left by an earlier case
  testing::internal::GetCapturedStderr();
  exit_status = 0;
  name_term();
  name_init();
  for (auto const &[n, f] : names) name_add_name(n, f);
  name_gather();
  // MEMBERS are asked in order and repeats count, as name_match keeps track of what it has found.
  // The list is left in place for notfound to examine.
  V out;
  for (auto const &m : members)
    if (name_match(m.c_str())) out.push_back(m);
  return out;
}

// names_notfound's messages and the exit status it leaves.
std::string notfound(int *status) {
  exit_status = 0;
  testing::internal::CaptureStderr();
  names_notfound();
  *status = exit_status;
  // The status was copied out first; clearing it keeps an expected error from leaking into the
  // next case.
  exit_status = 0;
  return testing::internal::GetCapturedStderr();
}

TEST(SelectTest, DirectoriesAndFlags) {
  const V members = {"dir", "dir/a", "dir/a/b", "xdir", "adir/dir", "x/dir/y", "f.c", "*.c"};
  EXPECT_EQ(select({}, members), members);  // no names: everything
  EXPECT_EQ(select({{"dir", NAME_DEFAULT}}, members), (V{"dir", "dir/a", "dir/a/b"}));
  // The trailing slash is removed from a given name, so this selects the same members as "dir".
  EXPECT_EQ(select({{"dir/", NAME_DEFAULT}}, members), (V{"dir", "dir/a", "dir/a/b"}));
  EXPECT_EQ(select({{"dir", FNM_LEADING_DIR}}, members),
            (V{"dir", "dir/a", "dir/a/b", "adir/dir", "x/dir/y"}));
  EXPECT_EQ(select({{"dir", PATTERN_ANCHORED}}, members), (V{"dir"}));
  EXPECT_EQ(select({{"*.c", NAME_DEFAULT}}, members), (V{"*.c"}));
  EXPECT_EQ(select({{"*.c", NAME_DEFAULT | PATTERN_WILDCARDS}}, members), (V{"f.c", "*.c"}));
  int status;
  // Drains the list of the last selection; the status does not matter here.
  notfound(&status);
}

TEST(SelectTest, NotFoundReports) {
  // Turns on the hint about wildcards, which is given when an unmatched name contains pattern
  // characters.
  warn_regex_usage = true;
  select({{"dir", NAME_DEFAULT}, {"gone/", NAME_DEFAULT}, {"*.x", NAME_DEFAULT}}, {"dir/a"});
  int status;
  std::string err = notfound(&status);
  EXPECT_EQ(status, 2);
  // The matched name is not reported (the program name may contain it).
  EXPECT_EQ(err.find("dir: Not found"), std::string::npos) << err;
  // Given as "gone/" but reported without the slash.
  EXPECT_NE(err.find("gone: Not found in archive"), std::string::npos) << err;
  size_t hint = err.find("Pattern matching characters used in file names");
  size_t use = err.find("Use --wildcards to enable pattern matching, or --no-wildcards");
  size_t nf = err.find("*.x: Not found in archive");
  // npos is the largest size_t, so the ascending order together with nf being found proves that
  // all three texts are present, with the hint ahead of the name it concerns.
  EXPECT_TRUE(hint < use && use < nf && nf != std::string::npos) << err;
  EXPECT_EQ(namelist, nullptr);

  warn_regex_usage = false;
  select({{"*.x", NAME_DEFAULT}}, {});
  err = notfound(&status);
  EXPECT_EQ(err.find("Pattern matching"), std::string::npos) << err;
}

TEST(SelectTest, OccurrenceCountsAndStops) {
  // Asks for the second occurrence of each name: the first "a" is refused, the second matches and
  // completes the search, and a third is refused again.
  occurrence_option = 2;
  name_term();
  name_init();
  name_add_name("a", NAME_DEFAULT);
  name_gather();
  tar_stat st;
  st.file_name = "a";
  EXPECT_FALSE(name_match("a"));
  EXPECT_FALSE(all_names_found(&st));
  EXPECT_TRUE(name_match("a"));
  EXPECT_TRUE(all_names_found(&st));
  EXPECT_FALSE(name_match("a"));
  int status;
  notfound(&status);
  EXPECT_EQ(status, 0);

  // The member comes only once here, so the name was seen but its second occurrence was not. That
  // has its own message and is an error.
  select({{"a", NAME_DEFAULT}}, {"a"});
  std::string err = notfound(&status);
  EXPECT_NE(err.find("a: Required occurrence not found in archive"), std::string::npos) << err;
  EXPECT_EQ(status, 2);
  occurrence_option = 0;
}

TEST(SelectTest, DirectoryAndContentsCountOnce) {
  occurrence_option = 2;
  // A directory and what lies under it are one occurrence.
  EXPECT_EQ(select({{"dir", NAME_DEFAULT}}, {"dir", "dir/x", "dir", "dir/y"}), (V{"dir", "dir/y"}));
  int status;
  notfound(&status);
  // Has to be back at 0 before the next selection, whose member appears only once.
  occurrence_option = 0;
  // A pattern longer than the member it matches reads nothing past it.
  EXPECT_EQ(select({{"a*bbbbbbbbbbbbb", NAME_DEFAULT | PATTERN_WILDCARDS}}, {"abbbbbbbbbbbbb"}),
            (V{"abbbbbbbbbbbbb"}));
  notfound(&status);
}

TEST(SelectTest, StartingFile) {
  name_term();
  name_init();
  starting_file_option = true;
  matching_flags = 0;
  addname("m", 0, true, nullptr);  // as -K does, with flag word 0
  name_gather();
  V out;
  // Nothing matches until the starting name is met, and everything does from then on. Flag word 0
  // is not anchored, so "x/m" already counts as "m".
  for (const char *m : {"a", "b", "x/m", "c", "d"})
    if (name_match(m)) out.push_back(m);
  EXPECT_EQ(out, (V{"x/m", "c", "d"}));
  starting_file_option = false;
  int status;
  notfound(&status);
  EXPECT_EQ(status, 0);
}

TEST(SelectTest, SameOrder) {
  same_order_option = true;
  name_term();
  name_init();
  // With this option the names must be listed in the order of the archive. "a" stays current while
  // its members come, and "b" takes over at the first member that fits it.
  for (const char *n : {"a", "b", "c"}) name_add_name(n, NAME_DEFAULT);
  name_gather();
  V out;
  for (const char *m : {"a", "a/1", "b", "b/2", "z"})
    if (name_match(m)) out.push_back(m);
  EXPECT_EQ(out, (V{"a", "a/1", "b", "b/2"}));
  int status;
  std::string err = notfound(&status);
  // "z" fits none of the names and the archive ends there, so "c" is still open and is reported.
  EXPECT_NE(err.find("c: Not found in archive"), std::string::npos) << err;
  EXPECT_EQ(status, 2);
  same_order_option = false;
}

TEST(SelectTest, DirectoryChangesInTheNameArray) {
  name_term();
  name_init();
  name_add_name("a", NAME_DEFAULT);
  // A directory applies to the names added after it: "a" keeps index 0, the starting directory,
  // and "b" gets the new index.
  name_add_dir("sub/");
  name_add_name("b", NAME_DEFAULT);
  name_add_dir(".");
  name_add_dir("./");
  name_gather();
  ASSERT_NE(namelist, nullptr);
  EXPECT_EQ(namelist->name, "a");
  EXPECT_EQ(namelist->dir_index, 0);
  ASSERT_NE(namelist->next, nullptr);
  EXPECT_EQ(namelist->next->name, "b");
  int sub = namelist->next->dir_index;
  EXPECT_GT(sub, 0);
  EXPECT_EQ(namelist->next->next, nullptr);  // "." and "./" add nothing
  // The newest directory is still "sub", which confirms that the two spellings of the current
  // directory took no index.
  EXPECT_EQ(chdir_count(), sub);
  int status;
  notfound(&status);

  // A trailing -C leaves an entry with the empty name.
  name_term();
  name_init();
  name_add_dir("other");
  name_gather();
  ASSERT_NE(namelist, nullptr);
  EXPECT_EQ(namelist->name, "");
  EXPECT_FALSE(namelist->from_user);
  // Directory indexes run on across name_init, so this one follows directly after "sub".
  EXPECT_EQ(namelist->dir_index, sub + 1);
  notfound(&status);
  // The entry did not come from the user, and it is not reported as missing.
  EXPECT_EQ(status, 0);
}

TEST(SelectTest, UnquotingAndFlagElements) {
  name_term();
  name_init();
  unquote_option = true;
  name_add_name("a\\tb", NAME_DEFAULT);
  name_add_name("a\\qb", NAME_DEFAULT | FNM_CASEFOLD);
  // Elements come out one at a time in the order they were added. Fetching one also sets the
  // global matching_flags to the flags stored for it, so these have to be checked before the next
  // fetch.
  const name_elt *e = name_next_elt(false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->v, "a\tb");
  EXPECT_EQ(matching_flags, NAME_DEFAULT);
  e = name_next_elt(false);
  ASSERT_NE(e, nullptr);
  // The unknown escape is left as it was, and the name is still delivered.
  EXPECT_STREQ(e->v, "a\\qb");
  EXPECT_EQ(matching_flags, NAME_DEFAULT | FNM_CASEFOLD);
  EXPECT_EQ(name_next_elt(false), nullptr);

  name_term();
  name_init();
  // With unquoting off the backslash and the t remain two characters.
  unquote_option = false;
  name_add_name("a\\tb", NAME_DEFAULT);
  EXPECT_STREQ(name_next(false), "a\\tb");
  // Puts unquoting back on, and the reset after it empties the name array.
  unquote_option = true;
  name_term();
}

}  // namespace
