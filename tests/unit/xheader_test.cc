/*
 * Exercises the writing, parsing and decoding of extended header records, and the options that
 * alter them. Most tests build record text, place it behind one zero block in a member or global
 * header, run the decoder with stderr captured, and compare the fields, the diagnostics and
 * exit_status. Options and global headers live in module state shared by the tests, so a fixture
 * resets that state around each one. Expected records are either literals with hand-counted
 * lengths or come from a helper that computes the length independently of the code under test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"
#include "paxerror.h"
#include "utf8.h"
#include "xattrs.h"
#include "xheader.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Clean module state between tests (they may share one process).
void reset_options() {
  // Drops the options and global header records left by an earlier test. Flags such as
  // warning_option, xattrs_option and acls_option are not touched here, so a test that changes one
  // has to restore it itself.
  xheader_reset();
  exit_status = 0;
}

// Resets on both sides of a test: before, in case something else in the process left state behind,
// and after, so that a test cut short by a failed ASSERT still leaves nothing for the next one.
class XheaderTest : public testing::Test {
 protected:
  void SetUp() override { reset_options(); }
  void TearDown() override { reset_options(); }
};

// The text after "prog: " of each diagnostic line.
std::vector<std::string> messages(std::string const &err) {
  // Empty input gives an empty vector, so a caller that reads element 0 without checking the size
  // relies on at least one diagnostic having been printed.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t nl = err.find('\n', pos);
    // A last line without a newline still counts; pos then becomes size + 1 and the loop ends.
    if (nl == std::string::npos) nl = err.size();
    std::string line = err.substr(pos, nl - pos);
    size_t colon = line.find(": ");
    // Cuts at the first ": " only, so "tar: Malformed extended header: missing length" keeps its
    // second colon and becomes "Malformed extended header: missing length".
    out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    pos = nl + 1;
  }
  return out;
}

// A member whose extended header holds TEXT, as xheader_read leaves it.
void set_records(tar_stat *st, std::string const &text) {
  // The zero block takes the place of the header block in front of the records, and size counts it
  // too. Without it the decoder would take the first record for part of that block.
  st->xhdr.buffer = std::string(BLOCKSIZE, '\0') + text;
  st->xhdr.size = st->xhdr.buffer->size();
}

// One record, its length found by search rather than by the iteration
// under test.
std::string rec(std::string const &kw, std::string const &val) {
  // The 3 stands for the blank, the equal sign and the newline. For path=abc, rest is 4 + 3 + 3 =
  // 10; 10 and 11 fail because two digits make 12, and 12 fits. For a=bcdef, rest is 9, and the
  // search passes 9 and 10 before 11 fits.
  size_t rest = kw.size() + val.size() + 3;
  size_t n = rest;
  while (std::to_string(n).size() + rest != n) n++;
  return std::to_string(n) + " " + kw + "=" + val + "\n";
}

// Holds copies, so the list can still be examined independently of the buffer that was parsed.
struct seen_record {
  std::string keyword, value;
};

// Callback for xheader_parse_records; closure must point to a vector of seen_record. The value is
// built from its size and not up to a NUL, so embedded NUL bytes survive for comparison.
void collect(void *closure, char const *keyword, char const *value, size_t size) {
  static_cast<std::vector<seen_record> *>(closure)->push_back({keyword, std::string(value, size)});
}

TEST_F(XheaderTest, RecordLengthCountsItsOwnDigits) {
  struct {
    char const *keyword;
    std::string value;
    char const *want_prefix;
  } cases[] = {
      {"path", "abc", "12 path="},
      {"a", "bcdef", "11 a="},  // 9 + 1 digit would be 10, which needs two
      {"path", std::string(96, 'x'), "106 path="},
      {"a", "bcde", "9 a="},
      {"k", std::string(93, 'v'), "99 k="},   // 97 + 2
      {"k", std::string(94, 'v'), "101 k="},  // 98 + 2 = 100 needs three digits
  };
  // Each round uses a fresh xheader, so the buffer holds exactly one record and its whole size can
  // be compared with the number at its front.
  for (auto const &c : cases) {
    xheader x;
    xheader_print_n(&x, c.keyword, c.value.data(), c.value.size());
    std::string const &s = *x.stk;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind(c.want_prefix, 0), 0u) << s;
    EXPECT_EQ(std::to_string(s.size()) + " ", s.substr(0, s.find(' ') + 1)) << s;
    EXPECT_EQ(s.back(), '\n');
  }
}

TEST_F(XheaderTest, ValuesWithNewlinesAndNulsRoundTrip) {
  // The explicit lengths matter: 4 keeps both NULs of the second value, where a plain C string
  // would end after "a". The newline in the first value must not end its record, since the
  // record's length decides that.
  std::string v1("line1\nline2", 11), v2("a\0b\0", 4);
  xheader x;
  xheader_print_n(&x, "comment", v1.data(), v1.size());
  xheader_print_n(&x, "KVT.dumpdir", v2.data(), v2.size());
  xheader_print_n(&x, "empty", "", 0);
  std::vector<seen_record> seen;
  EXPECT_TRUE(xheader_parse_records(x.stk->data(), x.stk->size(), collect, &seen));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].value, v1);
  EXPECT_EQ(seen[1].value, v2);
  EXPECT_EQ(seen[2].keyword, "empty");
  EXPECT_EQ(seen[2].value, "");
}

TEST_F(XheaderTest, HostileRecordsAreReportedAndStopParsing) {
  struct {
    std::string text;
    size_t handled;  // records seen before the error
    char const *message;
  } cases[] = {
      {"x", 0, "Malformed extended header: missing length"},
      {"11 a=bcdef\nzz", 1, "Malformed extended header: missing length"},
      {"99 path=abc\n", 0, "Extended header length 99 is out of range"},
      {"99999999999999999999999 a=b\n", 0, "Extended header length is out of allowed range"},
      {"6path=\n", 0, "Malformed extended header: missing blank after length"},
      {"1 ", 0, "Malformed extended header: missing blank after length"},
      {"0 a=b\n", 0, "Malformed extended header: missing blank after length"},
      {"8 abcde\n", 0, "Malformed extended header: missing equal sign"},
      {"8 ab=cdX", 0, "Malformed extended header: missing newline"},
      {"5 ab=", 0, "Malformed extended header: missing newline"},
      // The '=' of the next record must not count for this one.
      {"5 ab\n6 c=d\n", 0, "Malformed extended header: missing equal sign"},
  };
  // A bad record must make the parser return false after one message, with the good records before
  // it already delivered. For "11 a=bcdef\nzz" the first 11 bytes form a whole record, so one is
  // seen, and then "zz" has no length.
  for (auto const &c : cases) {
    std::vector<seen_record> seen;
    // Cleared for each case, or the 2 left by the previous one would satisfy the check below.
    exit_status = 0;
    CaptureStderr();
    bool ok = xheader_parse_records(c.text.data(), c.text.size(), collect, &seen);
    auto msgs = messages(GetCapturedStderr());
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(seen.size(), c.handled) << c.text;
    ASSERT_EQ(msgs.size(), 1u) << c.text;
    EXPECT_EQ(msgs[0], c.message) << c.text;
    EXPECT_EQ(exit_status, 2);
  }
}

TEST_F(XheaderTest, BlanksAndTrailingNulsEndQuietly) {
  // Blanks before a length are skipped and do not count towards it: "6 a=b\n" is 6 bytes by
  // itself. The NULs behind the last record are like the padding of a block and must end the parse
  // without a message.
  std::string text = " \t6 a=b\n\t 6 c=d\n" + std::string(40, '\0');
  std::vector<seen_record> seen;
  CaptureStderr();
  EXPECT_TRUE(xheader_parse_records(text.data(), text.size(), collect, &seen));
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].keyword, "c");
  EXPECT_EQ(seen[1].value, "d");
}

// The nanoseconds are expected to be 0 to 999999999 even for times before the epoch, so a negative
// fraction borrows from the seconds: -1.5 is -2 s plus 500000000 ns, and -0.25 is -1 s plus
// 750000000 ns. Digits beyond the ninth still matter for a negative time, as -1.0000000001 rounds
// down to -2 s plus 999999999 ns.
TEST_F(XheaderTest, DecodeTime) {
  struct {
    char const *text;
    bool ok;
    time_t sec;
    long nsec;
  } cases[] = {
      {"1234567890.5", true, 1234567890, 500000000},
      {"1234567890", true, 1234567890, 0},
      {"-1.5", true, -2, 500000000},
      {"-1.1", true, -2, 900000000},
      {"-0.25", true, -1, 750000000},
      {"-7", true, -7, 0},
      {"1.123456789999", true, 1, 123456789},  // extra digits truncate
      {"-1.0000000001", true, -2, 999999999},  // toward minus infinity
      {"9223372036854775807", true, INT64_MAX, 0},
      {"-9223372036854775808", true, INT64_MIN, 0},
      {"12abc", false, 0, 0},
      {"", false, 0, 0},
      {"-", false, 0, 0},
      {"1.", false, 0, 0},
      {".5", false, 0, 0},
      {"+1", false, 0, 0},
      {"1 ", false, 0, 0},
  };
  for (auto const &c : cases) {
    // Preset to a value no case expects, so that a failed decode can be seen to leave the seconds
    // alone.
    struct timespec ts = {42, 42};
    CaptureStderr();
    bool ok = decode_time(&ts, c.text, "mtime");
    auto err = GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ts.tv_sec, c.sec) << c.text;
      EXPECT_EQ(ts.tv_nsec, c.nsec) << c.text;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(ts.tv_sec, 42);
      ASSERT_EQ(messages(err).size(), 1u);
      EXPECT_EQ(messages(err)[0],
                std::string("Malformed extended header: invalid mtime=") + c.text);
    }
  }
}

TEST_F(XheaderTest, DecodeTimeOutOfRange) {
  char const *range = " is out of range -9223372036854775808..9223372036854775807";
  // The text -9223372036854775808.5 fails although its whole part fits, because rounding down
  // would need one second less than the minimum.
  for (char const *text : {"9223372036854775808", "-9223372036854775809", "-9223372036854775808.5",
                           "99999999999999999999999.1"}) {
    struct timespec ts = {42, 42};
    CaptureStderr();
    EXPECT_FALSE(decode_time(&ts, text, "atime"));
    EXPECT_EQ(messages(GetCapturedStderr())[0],
              std::string("Extended header atime=") + text + range);
    EXPECT_EQ(ts.tv_sec, 42);
  }
}

TEST_F(XheaderTest, NumbersAreCheckedAgainstTheKeywordRange) {
  struct {
    char const *record;
    char const *message;  // null: accepted
  } cases[] = {
      {"uid=4294967295", nullptr},
      {"uid=4294967296", "Extended header uid=4294967296 is out of range 0..4294967295"},
      {"gid=-1", "Malformed extended header: invalid gid=-1"},
      {"gid=12a", "Malformed extended header: invalid gid=12a"},
      {"gid=", nullptr},  // an empty value removes the keyword, quietly
      {"size=9223372036854775807", nullptr},
      {"size=9223372036854775808",
       "Extended header size=9223372036854775808 is out of range 0..9223372036854775807"},
      {"size=99999999999999999999999",
       "Extended header size=99999999999999999999999 is out of range 0..9223372036854775807"},
      {"KVT.sparse.major=4294967296",
       "Extended header KVT.sparse.major=4294967296 is out of range 0..4294967295"},
      {"mtime=12abc", "Malformed extended header: invalid mtime=12abc"},
  };
  for (auto const &c : cases) {
    tar_stat st;
    // The value 7 marks the fields as untouched; after a refused record all three must still hold
    // it.
    st.stat.st_uid = st.stat.st_gid = 7;
    st.stat.st_size = 7;
    std::string r = c.record;
    // The table holds plain keyword=value text. It is split at the first equal sign so that rec
    // can add the right length, which keeps record syntax errors out of this test.
    size_t eq = r.find('=');
    set_records(&st, rec(r.substr(0, eq), r.substr(eq + 1)));
    exit_status = 0;
    CaptureStderr();
    xheader_decode(&st);
    auto err = GetCapturedStderr();
    if (!c.message) {
      EXPECT_EQ(err, "") << c.record;
      EXPECT_EQ(exit_status, 0);
    } else {
      ASSERT_EQ(messages(err).size(), 1u) << c.record << err;
      EXPECT_EQ(messages(err)[0], c.message);
      EXPECT_EQ(exit_status, 2);
      EXPECT_EQ(st.stat.st_uid, 7u);  // the field keeps its value
      EXPECT_EQ(st.stat.st_gid, 7u);
      EXPECT_EQ(st.stat.st_size, 7);
    }
  }
}

TEST_F(XheaderTest, NulInsideNumberOrTimeIsMalformed) {
  tar_stat st;
  st.stat.st_uid = 7;
  // The literal is split after \0 because "\02" would be read as one octal escape. The value is
  // the three bytes '1', NUL, '2'. Reading it as a C string would accept uid 1, but the NUL must
  // make it invalid, and the message shows just the part before the NUL.
  std::string text = rec("uid", std::string("1\0"
                                            "2",
                                            3)) +
                     rec("mtime", std::string("5\0", 2));
  set_records(&st, text);
  CaptureStderr();
  xheader_decode(&st);
  auto msgs = messages(GetCapturedStderr());
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "Malformed extended header: invalid uid=1");
  EXPECT_EQ(msgs[1], "Malformed extended header: invalid mtime=5");
  EXPECT_EQ(st.stat.st_uid, 7u);
  EXPECT_EQ(st.mtime.tv_sec, 0);
}

TEST_F(XheaderTest, MemberRecordsFillTheMember) {
  tar_stat st;
  xheader x;
  // The size 7 includes the NUL that ends the entry "Nb" and the final one that ends the list.
  // Without an explicit size the string would stop at "Ya".
  std::string dumpdir("Ya\0Nb\0\0", 7);
  // The name as recorded goes to orig_file_name, while file_name loses all three slashes and
  // had_trailing_slash remembers that there were some.
  xheader_print_n(&x, "path", "dir/sub///", 10);
  xheader_print_n(&x, "linkpath", "target", 6);
  xheader_print_n(&x, "uname", "alice", 5);
  xheader_print_n(&x, "gname", "staff", 5);
  xheader_print_n(&x, "uid", "3000000", 7);
  xheader_print_n(&x, "gid", "4000000", 7);
  // This is 2 to the power 33, so a size passed through a 32-bit type would be lost. One record
  // has to set both st_size and archive_file_size.
  xheader_print_n(&x, "size", "8589934592", 10);
  xheader_print_n(&x, "mtime", "1.25", 4);
  xheader_print_n(&x, "atime", "2", 1);
  xheader_print_n(&x, "ctime", "-3.5", 4);
  xheader_print_n(&x, "comment", "hello", 5);
  xheader_print_n(&x, "KVT.dumpdir", dumpdir.data(), dumpdir.size());
  set_records(&st, *x.stk);
  CaptureStderr();
  xheader_decode(&st);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(st.orig_file_name, "dir/sub///");
  EXPECT_EQ(st.file_name, "dir/sub");
  EXPECT_TRUE(st.had_trailing_slash);
  EXPECT_EQ(st.link_name, "target");
  EXPECT_EQ(st.uname, "alice");
  EXPECT_EQ(st.gname, "staff");
  EXPECT_EQ(st.stat.st_uid, 3000000u);
  EXPECT_EQ(st.stat.st_gid, 4000000u);
  EXPECT_EQ(st.stat.st_size, 8589934592);
  EXPECT_EQ(st.archive_file_size, 8589934592);
  EXPECT_EQ(st.mtime.tv_sec, 1);
  EXPECT_EQ(st.mtime.tv_nsec, 250000000);
  EXPECT_EQ(st.atime.tv_sec, 2);
  EXPECT_EQ(st.ctime.tv_sec, -4);
  EXPECT_EQ(st.ctime.tv_nsec, 500000000);
  EXPECT_EQ(st.dumpdir, dumpdir);
}

TEST_F(XheaderTest, UnknownKeywordWarnsWhenEnabled) {
  // The same record is decoded twice, first with all warnings on and then with none, when it must
  // be ignored silently.
  for (unsigned opt : {WARN_ALL, 0u}) {
    warning_option = opt;
    tar_stat st;
    set_records(&st, "14 SCHILY.x=y\n");
    CaptureStderr();
    xheader_decode(&st);
    auto err = GetCapturedStderr();
    if (opt)
      EXPECT_EQ(messages(err)[0], "Ignoring unknown extended header keyword `SCHILY.x'");
    else
      EXPECT_EQ(err, "");
  }
  // The fixture does not restore this flag, and the loop leaves it at 0.
  warning_option = WARN_ALL;
}

TEST_F(XheaderTest, SourcesApplyInOrder) {
  // keyword=value < global header < member record < keyword:=value
  char opt[] = "uname=set,gname=set,comment=z,mtime=5,atime:=9";
  // Each field shows a different winner: uname appears in the option, the global header and the
  // member, and the member wins; gname gets the global value over the option's; mtime is only in
  // the option; atime is 1 in the member but := forces 9.
  xheader_set_option(opt);

  xheader g;
  g.buffer = std::string(BLOCKSIZE, '\0') + "14 uname=glob\n14 gname=glob\n";
  xheader_decode_global(&g);

  tar_stat st;
  set_records(&st, "13 uname=own\n11 atime=1\n");
  xheader_decode(&st);
  EXPECT_EQ(st.uname, "own");
  EXPECT_EQ(st.gname, "glob");
  EXPECT_EQ(st.mtime.tv_sec, 5);
  EXPECT_EQ(st.atime.tv_sec, 9);

  // The global records persist for later members, until the next global header.
  tar_stat st2;
  xheader_decode(&st2);
  EXPECT_EQ(st2.uname, "glob");
  // A new global header replaces the earlier records as a whole and does not merge with them. Only
  // uname is given now, so gname falls back from "glob" to the option's "set".
  g.buffer = std::string(BLOCKSIZE, '\0') + "13 uname=new\n";
  xheader_decode_global(&g);
  tar_stat st3;
  xheader_decode(&st3);
  EXPECT_EQ(st3.uname, "new");
  EXPECT_EQ(st3.gname, "set");
}

TEST_F(XheaderTest, OlderSettingWinsOverNewerAndLastMemberRecordWins) {
  char opt[] = "uname=first,uname=second";
  xheader_set_option(opt);
  tar_stat st;
  xheader_decode(&st);
  EXPECT_EQ(st.uname, "first");
  tar_stat st2;
  // Within one member header the order is the other way round from the options: the later record
  // wins.
  set_records(&st2, "11 uname=a\n11 uname=b\n");
  xheader_decode(&st2);
  EXPECT_EQ(st2.uname, "b");
}

// Records from "keyword=value" lines.
static std::string recs(std::vector<std::string> const &lines) {
  std::string text;
  // Splits at the first equal sign, so a value may contain more of them but a keyword may not.
  // Each line needs one: without it find returns npos, npos + 1 wraps to 0, and "abc" would become
  // the record abc=abc.
  for (auto const &l : lines) text += rec(l.substr(0, l.find('=')), l.substr(l.find('=') + 1));
  return text;
}

TEST_F(XheaderTest, EmptyGlobalValueRemovesTheKeyword) {
  // The first record of a keyword wins, unless a later empty value took
  // the keyword away; keywords nothing decodes are not kept.
  struct {
    std::vector<std::string> records;
    char const *uname;  // null: no global owner name
    // Entries left in the global override list after decoding. In the last case uname and comment
    // stay, while xyz is unknown and the attribute is dropped because xattrs_option is off.
    size_t kept;
  } cases[] = {
      {{"uname=a", "uname=b"}, "a", 1},
      {{"uname=a", "uname="}, nullptr, 0},
      {{"uname=a", "uname=", "uname=c"}, "c", 1},
      {{"uname=", "uname=c"}, "c", 1},
      {{"path=", "uname=a"}, "a", 1},
      // attributes only when asked for
      {{"uname=a", "comment=x", "xyz=1", "SCHILY.xattr.a="}, "a", 2},
  };
  for (auto const &c : cases) {
    xheader g;
    g.buffer = std::string(BLOCKSIZE, '\0') + recs(c.records);
    CaptureStderr();
    xheader_decode_global(&g);
    EXPECT_EQ(xheader_options().global_header_override_list.size(), c.kept) << *g.buffer;
    tar_stat st;
    // Set beforehand so that the case with an empty path shows that it does not clear the member's
    // name.
    st.file_name = "own";
    xheader_decode(&st);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(st.file_name, "own") << *g.buffer;
    if (c.uname)
      EXPECT_EQ(st.uname, c.uname) << *g.buffer;
    else
      EXPECT_FALSE(st.uname) << *g.buffer;
  }
  // With attributes enabled, an empty attribute value is a value and not a removal, so that record
  // is kept; xyz is still dropped, which leaves one entry.
  xattrs_option = true;
  xheader g;
  g.buffer = std::string(BLOCKSIZE, '\0') + recs({"SCHILY.xattr.a=", "xyz=1"});
  xheader_decode_global(&g);
  xattrs_option = false;
  EXPECT_EQ(xheader_options().global_header_override_list.size(), 1u);
}

// Attribute records NAME00000, NAME00001, ... as a header holds them.
static std::string attr_recs(char const *name, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; i++) {
    char kw[64];
    // Five padded digits keep the names distinct and in order up to 99999. The buffer leaves room
    // for a name of 40 characters, 63 less 18 for the prefix and 5 for the digits; a longer one
    // would cut off the number and make records collide.
    snprintf(kw, sizeof kw, "SCHILY.xattr.user.%s%05zu", name, i);
    text += rec(kw, "v");
  }
  return text;
}

TEST_F(XheaderTest, AttributeRecordsPerMemberAreBounded) {
  // The counts in the table are written out for this limit and have to be worked out again if it
  // changes.
  static_assert(XATTR_RECORDS_MAX == 1024);
  // One name three times. From a global header it takes one place, so 1 + 1023 records just fit.
  // In a member's header it takes three, leaving room for 1021 of the 1022 others: user.o01020
  // gets in, user.o01021 does not, and 1021 + 1 distinct names make 1022 attributes.
  std::string const dup3 = rec("SCHILY.xattr.user.r", "1") + rec("SCHILY.xattr.user.r", "2") +
                           rec("SCHILY.xattr.user.r", "3");
  // An ACL record uses up one of the 1024 places but does not appear in attrs. Hence 1023
  // attributes when it comes first, and no ACL at all when it comes after 1024 attributes.
  std::string const acl = rec("SCHILY.acl.access", "u::rw-");
  auto G = [](size_t n) { return attr_recs("g", n); };
  auto O = [](size_t n) { return attr_recs("o", n); };
  struct {
    std::string global, own;  // records of the global header, of the member's
    size_t attrs;             // attributes the member takes
    bool acl, dropped;
    std::vector<std::string> present, absent;
  } cases[] = {
      {G(1024), "", 1024, false, false, {"user.g01023"}, {}},
      {G(1025), "", 1024, false, true, {"user.g01023"}, {"user.g01024"}},
      {G(5000), "", 1024, false, true, {"user.g00000"}, {"user.g04999"}},
      {G(1000), O(24), 1024, false, false, {"user.o00023"}, {}},
      {G(1000), O(25), 1024, false, true, {"user.o00023"}, {"user.o00024"}},
      {"", O(1025), 1024, false, true, {"user.o01023"}, {"user.o01024"}},
      // the global ones come first
      {G(1024), O(3), 1024, false, true, {}, {"user.o00000"}},
      // a name repeated is kept once from a global header, and counts each
      // time in the member's own
      {dup3 + G(1023), "", 1024, false, false, {"user.r", "user.g01022"}, {}},
      {"", dup3 + O(1022), 1022, false, true, {"user.r", "user.o01020"}, {"user.o01021"}},
      // ACL records count too
      {acl + G(1023), "", 1023, true, false, {"user.g01022"}, {}},
      {"", O(1024) + acl, 1024, false, true, {"user.o01023"}, {}},
  };
  xattrs_option = true;
  acls_option = true;
  for (auto const &c : cases) {
    // Needed inside the loop because global records persist, and a case with an empty global
    // header must not see those of the case before.
    reset_options();
    xheader g;
    g.buffer = std::string(BLOCKSIZE, '\0') + c.global;
    xheader_decode_global(&g);
    // Every member below the global header pays at most the limit.
    for (int member = 0; member < 2; member++) {
      // Names the case in a failure by the size of its records, as printing thousands of them
      // would be of no use.
      SCOPED_TRACE(c.global.size() + c.own.size());
      tar_stat st;
      set_records(&st, c.own);
      xheader_decode(&st);
      EXPECT_EQ(st.xattrs.attrs.size(), c.attrs);
      EXPECT_EQ(st.xattrs.acl_access.has_value(), c.acl);
      EXPECT_EQ(st.xattrs.records_dropped, c.dropped);
      auto has = [&](std::string const &name) {
        for (auto const &a : st.xattrs.attrs)
          if (a.first == name) return true;
        return false;
      };
      for (auto const &name : c.present) EXPECT_TRUE(has(name)) << name;
      for (auto const &name : c.absent) EXPECT_FALSE(has(name)) << name;
    }
  }
  // These flags are outside the fixture's reset and would change what later tests keep.
  xattrs_option = false;
  acls_option = false;
}

TEST_F(XheaderTest, EmptyMemberValueRemovesTheGlobalValueForThatMember) {
  xheader g;
  g.buffer = std::string(BLOCKSIZE, '\0') + recs({"uname=glob", "gname=glob"});
  xheader_decode_global(&g);
  tar_stat st;
  // Stands for the name taken from the member's own header block. The empty record cancels the
  // global "glob" for this member but must not wipe this value.
  st.uname = "hdr";
  set_records(&st, recs({"uname=", "path="}));
  st.file_name = "own";
  CaptureStderr();
  xheader_decode(&st);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(st.uname, "hdr");
  EXPECT_EQ(st.gname, "glob");
  EXPECT_EQ(st.file_name, "own");
  tar_stat next;
  xheader_decode(&next);
  EXPECT_EQ(next.uname, "glob");
  // Within the member's header an empty value removes what came before it.
  tar_stat again;
  again.uname = "hdr";
  // Read from left to right, uname=own is cancelled and nothing follows, so "hdr" stays; gname=own
  // is cancelled as well, but gname=last comes after the removal and counts.
  set_records(&again, recs({"uname=own", "gname=own", "uname=", "gname=", "gname=last"}));
  xheader_decode(&again);
  EXPECT_EQ(again.uname, "hdr");
  EXPECT_EQ(again.gname, "last");
}

TEST_F(XheaderTest, VolumeRecordsOfGlobalHeaderApplyAtOnce) {
  xheader g;
  g.buffer = std::string(BLOCKSIZE, '\0') +
             "27 KVT.volume.label=Backup\n29 KVT.volume.filename=dir/f\n"
             "23 KVT.volume.size=100\n25 KVT.volume.offset=512\n";
  // These records describe the archive volume and not its members, so their values go straight
  // into the global variables and no entry is kept for later members.
  xheader_decode_global(&g);
  EXPECT_EQ(volume_label, "Backup");
  EXPECT_EQ(continued_file_name, "dir/f");
  EXPECT_EQ(continued_file_size, 100u);
  EXPECT_EQ(continued_file_offset, 512u);
  EXPECT_TRUE(xheader_options().global_header_override_list.empty());
  // Cleared here so that the label and the file name do not carry over into another test.
  volume_label.reset();
  continued_file_name.reset();
}

TEST_F(XheaderTest, StoreAndFinishHonourDeleteAndOverride) {
  // The pattern a* removes atime from the output, and := replaces the member's uname. The comment
  // setting uses a plain =, so it is not written to this member's header.
  char opt[] = "delete=a*,uname:=operator,comment=x";
  xheader_set_option(opt);
  tar_stat st;
  st.uname = "alice";
  st.atime = {5, 0};
  st.mtime = {7, 500000000};
  xheader_store("atime", &st, nullptr);
  xheader_store("uname", &st, nullptr);
  xheader_store("mtime", &st, nullptr);
  xheader_store("comment", &st, nullptr);  // no coder output
  xheader_store("nonesuch", &st, nullptr);
  xheader_finish(&st.xhdr);
  // The uname record follows mtime although uname was stored first: storing an overridden keyword
  // writes nothing at that point, and the override's value is added later. The record appears
  // once, with "operator" and not "alice".
  EXPECT_EQ(*st.xhdr.buffer, "13 mtime=7.5\n18 uname=operator\n");
  EXPECT_EQ(st.xhdr.size, st.xhdr.buffer->size());
  xheader_store("mtime", &st, nullptr);  // finished: nothing more
  EXPECT_EQ(st.xhdr.size, st.xhdr.buffer->size());

  // On reading, deleted keywords are skipped and the override wins.
  tar_stat in;
  set_records(&in, "11 atime=3\n14 uname=root\n");
  xheader_decode(&in);
  EXPECT_EQ(in.atime.tv_sec, 0);
  EXPECT_EQ(in.uname, "operator");
}

TEST_F(XheaderTest, CodersWriteTheTableValues) {
  tar_stat st;
  st.file_name = "f";
  st.stat.st_uid = 3000000;
  st.stat.st_size = 8589934592;
  // Seconds and nanoseconds add up to -2 + 0.75, so the text must be -1.25 and not -2.75.
  st.mtime = {-2, 750000000};
  st.sparse_map = {{0, 10}, {4096, 5}};
  st.sparse_map_avail = 2;
  struct timespec t = {9, 0};
  // Index into sparse_map, so the offset and numbytes records come from the second entry, {4096,
  // 5}.
  size_t idx = 1;
  uintmax_t vol = 77;
  std::string dumpdir("Ya\0Nb\0\0", 7);
  xheader_store("uid", &st, nullptr);
  xheader_store("size", &st, nullptr);
  xheader_store("mtime", &st, nullptr);
  // The third argument replaces the value from the member, and its type depends on the keyword: a
  // timespec here, a size_t index for sparse entries, a uintmax_t for the volume size and
  // characters for the label and dumpdir. It is passed without a type, so a mismatch would not be
  // caught by the compiler.
  xheader_store("mtime", &st, &t);
  xheader_store("KVT.sparse.name", &st, nullptr);
  xheader_store("KVT.sparse.numblocks", &st, nullptr);
  xheader_store("KVT.sparse.offset", &st, &idx);
  xheader_store("KVT.sparse.numbytes", &st, &idx);
  xheader_store("KVT.sparse.map", &st, nullptr);  // no coder
  xheader_store("KVT.volume.size", &st, &vol);
  xheader_store("KVT.volume.label", &st, "Lbl");
  // No length is passed, so the coder has to find the end from the contents: each entry ends in a
  // NUL and an empty entry ends the list. The record must hold all 7 bytes.
  xheader_store("KVT.dumpdir", &st, dumpdir.data());
  xheader_finish(&st.xhdr);
  EXPECT_EQ(*st.xhdr.buffer,
            "15 uid=3000000\n19 size=8589934592\n15 mtime=-1.25\n11 mtime=9\n"
            "21 KVT.sparse.name=f\n26 KVT.sparse.numblocks=2\n"
            "26 KVT.sparse.offset=4096\n25 KVT.sparse.numbytes=5\n"
            "22 KVT.volume.size=77\n24 KVT.volume.label=Lbl\n" +
                rec("KVT.dumpdir", dumpdir));
}

TEST_F(XheaderTest, PiecewiseValue) {
  xheader x;
  xheader_print_n(&x, "a", "b", 1);
  xheader_string_begin(&x);
  // The pieces form a single value of 12 characters. With 3 for "31 ", 14 for the keyword, the
  // equal sign and the newline, that makes 31. The record already in the buffer must stay intact
  // in front of it.
  for (char const *s : {"0", ",", "512", ",", "1024", ",", "0"}) xheader_string_add(&x, s);
  EXPECT_TRUE(xheader_string_end(&x, "KVT.sparse.map"));
  EXPECT_EQ(*x.stk, "6 a=b\n31 KVT.sparse.map=0,512,1024,0\n");
}

TEST_F(XheaderTest, SparseRecords) {
  struct {
    char const *text;
    // Number of complete offset and size pairs stored. The map 0,1,10 gives one pair before the
    // odd value is noticed, while 0;1,10 fails before its first pair is complete.
    size_t avail;
    char const *message;
  } cases[] = {
      {"26 KVT.sparse.numblocks=2\n27 KVT.sparse.map=0,1,10,2\n", 2, nullptr},
      {"26 KVT.sparse.numblocks=1\n27 KVT.sparse.map=0,1,10,2\n", 1,
       "Malformed extended header: excess KVT.sparse.map=0,1,10,2"},
      {"26 KVT.sparse.numblocks=2\n25 KVT.sparse.map=0,1,10\n", 1,
       "Malformed extended header: invalid KVT.sparse.map: odd number of values"},
      {"26 KVT.sparse.numblocks=2\n25 KVT.sparse.map=0;1,10\n", 0,
       "Malformed extended header: invalid KVT.sparse.map: unexpected delimiter ;"},
      {"26 KVT.sparse.numblocks=2\n23 KVT.sparse.map=0,,1\n", 0,
       "Malformed extended header: invalid KVT.sparse.map=0,,1"},
      {"26 KVT.sparse.numblocks=2\n40 KVT.sparse.map=0,9223372036854775808\n", 0,
       "Extended header KVT.sparse.map=0,9223372036854775808 is out of range "
       "0..9223372036854775807"},
      {"26 KVT.sparse.numblocks=1\n23 KVT.sparse.offset=5\n25 KVT.sparse.numbytes=6\n"
       "23 KVT.sparse.offset=7\n",
       1, "Malformed extended header: excess KVT.sparse.offset=7"},
      // A huge count allocates nothing up front.
      {"45 KVT.sparse.numblocks=18446744073709551615\n23 KVT.sparse.offset=5\n"
       "25 KVT.sparse.numbytes=6\n",
       1, nullptr},
  };
  for (auto const &c : cases) {
    tar_stat st;
    set_records(&st, c.text);
    CaptureStderr();
    xheader_decode(&st);
    auto err = GetCapturedStderr();
    EXPECT_EQ(st.sparse_map_avail, c.avail) << c.text;
    // The vector may be longer than the count of valid entries, but it must not be shorter.
    ASSERT_GE(st.sparse_map.size(), st.sparse_map_avail);
    if (c.message)
      EXPECT_EQ(messages(err)[0], c.message) << c.text;
    else
      EXPECT_EQ(err, "") << c.text;
  }
  tar_stat st;
  set_records(&st, "26 KVT.sparse.numblocks=2\n27 KVT.sparse.map=0,1,10,2\n");
  xheader_decode(&st);
  EXPECT_EQ(st.sparse_map[1].offset, 10);
  EXPECT_EQ(st.sparse_map[1].numbytes, 2);
}

TEST_F(XheaderTest, NameTemplates) {
  // %p expands to the process id, which differs from run to run, so the expected names are built
  // with it.
  std::string pid = std::to_string(getpid());
  tar_stat st;
  struct {
    char const *name, *fmt;
    size_t n;
    std::string want;
  } cases[] = {
      {"dir/sub/file", "%d/PaxHeaders.%p/%f", 0, "dir/sub/PaxHeaders." + pid + "/file"},
      {"file", "%d/PaxHeaders.%p/%f", 0, "./PaxHeaders." + pid + "/file"},
      {"abs/dir/", "%d/PaxHeaders.%p/%f", 0, "abs/PaxHeaders." + pid + "/dir"},
      {"a/b", "100%%-%x-%n-%", 3, "100%-%x-3-%"},
      {"a/b", "%f///", 0, "b"},
      {"a/b", "/", 0, "/"},
  };
  // A name without a directory gives "." for %d, and trailing slashes of the member name are
  // ignored, so abs/dir/ splits into abs and dir. An unknown sequence such as %x and a lone % at
  // the end are copied as they are. Slashes at the end of the result are removed, except when the
  // result is just "/".
  for (auto const &c : cases) {
    st.orig_file_name = c.name;
    EXPECT_EQ(xheader_format_name(&st, c.fmt, c.n), c.want) << c.name << " " << c.fmt;
  }
  // Without a member, %d and %f expand to nothing and only the number is filled in.
  EXPECT_EQ(xheader_format_name(nullptr, "%d/x%f.%n", 2), "/x.2");
  st.orig_file_name = "dir/sub/file";
  EXPECT_EQ(xheader_xhdr_name(&st), "dir/sub/PaxHeaders." + pid + "/file");
}

TEST_F(XheaderTest, GlobalHeaderNameUsesTmpdir) {
  std::string pid = std::to_string(getpid());
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(xheader_ghdr_name(), "/var/tmp/GlobalHead." + pid + ".1");
  unsetenv("TMPDIR");
  // The name uses the count plus one: 1 after the fixture's reset and 5 after a reset to 4. Asking
  // for the name does not advance the count, as the template below yields 5 again.
  xheader_reset(4);
  EXPECT_EQ(xheader_ghdr_name(), "/tmp/GlobalHead." + pid + ".5");
  char opt[] = "globexthdr.name=G.%n,exthdr.name=%f.x";
  xheader_set_option(opt);
  EXPECT_EQ(xheader_ghdr_name(), "G.5");
  tar_stat st;
  st.orig_file_name = "d/f";
  EXPECT_EQ(xheader_xhdr_name(&st), "f.x");
}

TEST_F(XheaderTest, OptionParsing) {
  // Blanks around the keyword and in front of the value are dropped, but one behind the value is
  // kept, hence the pattern "atime ". Settings with := and = go to separate lists because they
  // rank differently when a member is decoded.
  char opt[] = "delete = atime ,uname  :=  op,gname = grp,exthdr.mtime=-5,globexthdr.mtime=12";
  xheader_set_option(opt);
  xheader_options_view o = xheader_options();
  ASSERT_EQ(o.keyword_pattern_list.size(), 1u);
  EXPECT_EQ(o.keyword_pattern_list[0], "atime ");
  ASSERT_EQ(o.keyword_override_list.size(), 1u);
  EXPECT_EQ(o.keyword_override_list[0].keyword, "uname");
  EXPECT_EQ(o.keyword_override_list[0].value, "op");
  ASSERT_EQ(o.keyword_global_override_list.size(), 1u);
  EXPECT_EQ(o.keyword_global_override_list[0].keyword, "gname");
  EXPECT_EQ(o.keyword_global_override_list[0].value, "grp");
  EXPECT_TRUE(o.exthdr_mtime_option);
  EXPECT_EQ(o.exthdr_mtime.tv_sec, -5);
  EXPECT_EQ(o.globexthdr_mtime.tv_sec, 12);
}

TEST_F(XheaderTest, BadMtimeSettingIsIgnored) {
  for (char const *v : {"exthdr.mtime=12x", "exthdr.mtime=99999999999999999999", "exthdr.mtime="}) {
    // Copied to a string of its own, so that the parser gets a writable buffer and not the
    // literal.
    std::string s = v;
    exit_status = 0;
    CaptureStderr();
    xheader_set_option(s.data());
    EXPECT_EQ(messages(GetCapturedStderr())[0], "Time stamp is out of allowed range");
    EXPECT_EQ(exit_status, 2);
    EXPECT_FALSE(xheader_options().exthdr_mtime_option);
  }
}

TEST_F(XheaderTest, ProtectedKeywordsAndBadElementsAreRefused) {
  struct {
    char const *option, *message;
  } cases[] = {
      {"delete=KVT.*", "Pattern .KVT\\.\\*. cannot be used"},
      {"delete=*", "cannot be used"},
      {"delete=KVT.sparse.?ap", nullptr},  // KVT.sparse.map is not protected
      {"KVT.dumpdir=x", "Keyword KVT.dumpdir cannot be overridden"},
      {"KVT.volume.label:=x", "Keyword KVT.volume.label cannot be overridden"},
      {"atime", "Keyword atime is unknown or not yet implemented"},
  };
  for (auto const &c : cases) {
    std::string s = c.option;
    if (c.message)
      EXPECT_EXIT(xheader_set_option(s.data()), testing::ExitedWithCode(2), c.message) << c.option;
    else
      xheader_set_option(s.data());
  }
}

TEST_F(XheaderTest, StringAscii) {
  EXPECT_TRUE(string_ascii_p("plain/name.txt"));
  EXPECT_TRUE(string_ascii_p(""));
  // The last character is two bytes, both above 127; one such byte is enough for a false result.
  EXPECT_FALSE(string_ascii_p("caf\xc3\xa9"));
}

TEST_F(XheaderTest, ExcessSparseEntriesAreReportedOncePerMember) {
  for (int member = 0; member < 2; member++) {
    tar_stat st;
    set_records(&st, recs({"GNU.sparse.numblocks=1", "GNU.sparse.offset=0", "GNU.sparse.numbytes=1",
                           "GNU.sparse.offset=5", "GNU.sparse.numbytes=1", "GNU.sparse.offset=9",
                           "GNU.sparse.numbytes=1", "GNU.sparse.map=0,1,2,3"}));
    CaptureStderr();
    xheader_decode(&st);
    auto err = messages(GetCapturedStderr());
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0], "Malformed extended header: excess GNU.sparse.offset=5");
    EXPECT_EQ(st.sparse_map_avail, 1u);
  }
}

TEST_F(XheaderTest, Utf8Validity) {
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", true},  // 3 and 4 bytes
      {"\xf4\x8f\xbf\xbf", true},               // U+10FFFF
      {"caf\xe9", false},                       // Latin-1
      {"\xc3", false},                          // cut short
      {"\xc0\xaf", false},                      // overlong
      {"\xe0\x80\xaf", false},                  // overlong
      {"\xed\xa0\x80", false},                  // a surrogate
      {"\xf4\x90\x80\x80", false},              // past U+10FFFF
      {"\xff", false},
      {"a\x80"
       "b",
       false},
  };
  // The length comes from the string object and not from a terminator, so "\xc3" is checked as a
  // sequence cut short after exactly one byte, and the empty text counts as valid.
  for (auto const &c : cases) EXPECT_EQ(utf8_valid_p(c.text.data(), c.text.size()), c.ok) << c.text;
}

}  // namespace
