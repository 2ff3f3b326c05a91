/*
 * Checks how extended attributes and ACLs travel through extended header records, from the base64,
 * percent and ACL decoders up to full decode and store passes. rec builds the records, decode puts
 * them behind a blank block in a tar_stat and runs xheader_decode, and the tests then look at
 * st.xattrs and exit_status. The option flags and exit_status are globals, so the fixture sets
 * them before each test and clears them afterwards.
 */
#include "xattrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer.h"
#include "paxerror.h"
#include "xheader.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class XattrsTest : public testing::Test {
 protected:
  void SetUp() override {
    xattrs_option = acls_option = true;
    exit_status = 0;
  }
  void TearDown() override {
    xattrs_option = acls_option = selinux_context_option = false;
    exit_status = 0;
  }
};

// The length at the front counts its own digits, so n grows from rest until both sides agree. For
// keyword user and value abc, rest is 10 and n stops at 12, since 2 + 10 == 12.
std::string rec(std::string const &kw, std::string const &val) {
  size_t rest = kw.size() + val.size() + 3;
  size_t n = rest;
  while (std::to_string(n).size() + rest != n) n++;
  return std::to_string(n) + " " + kw + "=" + val + "\n";
}

void decode(tar_stat *st, std::string const &text) {
  // The records start at offset BLOCKSIZE, and size counts the blank block too.
  st->xhdr.buffer = std::string(BLOCKSIZE, '\0') + text;
  st->xhdr.size = st->xhdr.buffer->size();
  xheader_decode(st);
}

using attr_list = std::vector<std::pair<std::string, std::string>>;

TEST_F(XattrsTest, Base64DecodesWithAndWithoutPadding) {
  struct {
    char const *in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"bG9uZw", true, "long"},
      {"bG9uZw==", true, "long"},
      {"AAEKPQr/", true, std::string("\0\1\n=\n\xff", 6)},
      {"YWI=", true, "ab"},
      {"YW*i", false, ""},
      {"YW=i", false, ""},  // data after padding
  };
  for (auto const &c : cases) {
    std::string out;
    EXPECT_EQ(xattrs_base64_decode(c.in, strlen(c.in), &out), c.ok) << c.in;
    // The output is compared only on success; what a failed decode leaves in out is not pinned
    // down.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

// Each escape is decoded once: %25c becomes %c, which is not scanned again. A cut escape (%3) and
// one without hex digits (%zz) must both fail.
TEST_F(XattrsTest, UrlDecodeTakesEscapesOnly) {
  std::string out;
  EXPECT_TRUE(xattrs_url_decode("user.a%3Db%25c%20d", &out));
  EXPECT_EQ(out, "user.a=b%c d");
  EXPECT_FALSE(xattrs_url_decode("user.%3", &out));
  EXPECT_FALSE(xattrs_url_decode("user.%zz", &out));
}

// The canonical order is owner, named users, group, named groups, mask, other. Named users sort by
// number, so 77 precedes 4321, although text order would reverse them. An unknown name with no
// archived id in a fourth field is malformed.
TEST_F(XattrsTest, AclCanonicalFormIgnoresOrderAndResolvesIds) {
  struct {
    char const *in;
    char const *want;  // null: malformed
  } cases[] = {
      {"user::rw-,user:nobody:r--:65534,group::r--,mask::r--,other::r--",
       "u::rw-,u:65534:r--,g::r--,m::r--,o::r--"},
      // Another archiver's order, short tags, a comment and newlines.
      {"o::r--\nm::r-x\ng:nogroup:r-x:65534 #effective\nu::rwx\ng::r-x",
       "u::rwx,g::r-x,g:65534:r-x,m::r-x,o::r--"},
      // A name unknown here falls back to the archived id; a bare number works.
      {"user::rw-,user:no-such-user-here:r--:4321,user:77:rw-,group::---,mask::rw-,other::---",
       "u::rw-,u:77:rw-,u:4321:r--,g::---,m::rw-,o::---"},
      {"user:no-such-user-here:r--", nullptr},
      {"bogus::rw-", nullptr},
      {"user::rwz", nullptr},
      {"mask:x:rw-", nullptr},
      {"user", nullptr},
  };
  for (auto const &c : cases) {
    std::string out;
    bool ok = xattrs_acl_canonical(c.in, &out);
    EXPECT_EQ(ok, c.want != nullptr) << c.in;
    if (ok && c.want) {
      EXPECT_EQ(out, c.want) << c.in;
    }
  }
}

// Both spellings of user.bin yield one attribute, a repeated user.z keeps the later value, and the
// result is sorted by name, not by arrival.
TEST_F(XattrsTest, RecordsOfEitherArchiverDecodeToOneAttributeEach) {
  std::string bin("\0\1\n=\n\xff", 6);
  tar_stat st;
  decode(&st, rec("LIBARCHIVE.xattr.user.bin", "AAEKPQr/") + rec("SCHILY.xattr.user.bin", bin) +
                  rec("SCHILY.xattr.user.z", "old") + rec("SCHILY.xattr.user.z", "new") +
                  rec("LIBARCHIVE.xattr.user.a%3Db", "eA") +
                  rec("RHT.security.selinux", "system_u:object_r:bin_t:s0") +
                  rec("SCHILY.acl.access", "user::rw-,group::r--,other::r--") +
                  rec("SCHILY.acl.default", "user::rwx,group::r-x,other::---"));
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(st.xattrs.attrs, (attr_list{{"security.selinux", "system_u:object_r:bin_t:s0"},
                                        {"user.a=b", "x"},
                                        {"user.bin", bin},
                                        {"user.z", "new"}}));
  EXPECT_EQ(st.xattrs.acl_access, "user::rw-,group::r--,other::r--");
  EXPECT_EQ(st.xattrs.acl_default, "user::rwx,group::r-x,other::---");
}

// The value !! is bad base64, yet with the options off it must not even be diagnosed.
TEST_F(XattrsTest, WithoutOptionsRecordsAreReadQuietly) {
  xattrs_option = acls_option = false;
  tar_stat st;
  CaptureStderr();
  decode(&st, rec("SCHILY.xattr.user.a", "1") + rec("LIBARCHIVE.xattr.user.a", "!!") +
                  rec("SCHILY.acl.access", "user::rw-"));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(exit_status, 0);
  EXPECT_TRUE(st.xattrs.attrs.empty());
  EXPECT_FALSE(st.xattrs.acl_access);
}

// A bad value costs only its own record: the status becomes 2, but user.b after it is still
// decoded.
TEST_F(XattrsTest, BadBase64IsAMalformedRecord) {
  tar_stat st;
  CaptureStderr();
  decode(&st, rec("LIBARCHIVE.xattr.user.a", "!!") + rec("SCHILY.xattr.user.b", "ok"));
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("Malformed extended header: invalid LIBARCHIVE.xattr.user.a=!!"),
            std::string::npos)
      << err;
  EXPECT_EQ(exit_status, 2);
  EXPECT_EQ(st.xattrs.attrs, (attr_list{{"user.b", "ok"}}));
}

TEST_F(XattrsTest, StoredRecordsReadBackByteForByte) {
  tar_stat out;
  std::string bin("v\0\nx=y\n", 7);
  // The names are listed in sorted order because decoding returns them that way, and the final
  // comparison is order-sensitive.
  out.xattrs.attrs = {{"user.a=b", bin}, {"user.bin", bin}};
  out.xattrs.acl_access = "user::rw-,user:nobody:r--:65534,group::r--,mask::r--,other::r--";
  xattrs_xheader_store(&out);
  ASSERT_TRUE(out.xhdr.stk);
  // A name holding "=" cannot be a keyword as it is.
  EXPECT_NE(out.xhdr.stk->find("LIBARCHIVE.xattr.user.a%3Db="), std::string::npos);
  tar_stat in;
  decode(&in, *out.xhdr.stk);
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(in.xattrs.attrs, out.xattrs.attrs);
  EXPECT_EQ(in.xattrs.acl_access, out.xattrs.acl_access);
  EXPECT_FALSE(in.xattrs.acl_default);
}

}  // namespace
