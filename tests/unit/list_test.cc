// Numeric fields, checksums, timestamps and the header walk over small
// archives built here block by block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"
#include "human.h"
#include "list.h"
#include "paxerror.h"

namespace {

// Takes the length explicitly, because a header field may hold NULs anywhere and may lack a
// terminator. A std::string built from the bare literal would end at the first NUL: "0000644\0"
// with 8 keeps seven digits and the NUL.
std::string field(const char *bytes, size_t n) {
  return std::string(bytes, n);
}

// One call of from_header with its expected result. An accepted type range runs from -minus_minval
// to maxval, and the expected message also separates outcomes that return the same number.
struct from_header_case {
  std::string bytes;
  const char *type;
  // Negated lower bound, so that it fits an unsigned type: 0 admits no negative value, and
  // (uintmax_t)INT64_MAX + 1 stands for INT64_MIN.
  uintmax_t minus_minval;
  uintmax_t maxval;
  // Negative results are wrapped into uintmax_t, so -2 is written (uintmax_t)-2. UINTMAX_MAX is
  // the failure value as well as -1, and in that case only the message tells them apart.
  uintmax_t want;
  std::string message;  // expected diagnostic text, "" for none
};

// The range of a signed 32-bit type. Octal 37777777777 is 4294967295, which exceeds T32_MAX and is
// read as -1 with a warning; under the 64-bit range the same digits are simply a positive number.
const uintmax_t T32_MINUS = (uintmax_t)1 << 31, T32_MAX = INT32_MAX;

TEST(FromHeader, Forms) {
  // Must come before the rows whose fields start with + or -, since those are decoded as base-64
  // digits, where A is 0 and B is 1.
  base64_init();
  const from_header_case cases[] = {
      // octal, with NUL, with space, without terminator, leading blanks
      {field("0000644\0", 8), "mode_t", 0, UINTMAX_MAX, 0644, ""},
      {field("00000001234\0", 12), "off_t", 0, INT64_MAX, 01234, ""},
      {field("777777777777", 12), "off_t", 0, INT64_MAX, 0777777777777, ""},
      {field("   1234 \0", 8), "off_t", 0, INT64_MAX, 01234, ""},
      {field("\0"
             "0001234",
             8),
       "off_t", 0, INT64_MAX, 01234, ""},
      {std::string(8, '\0'), "uid_t", 0, UINT32_MAX, 0, ""},
      // base-256, positive and negative
      {field("\x80\0\0\0\0\0\0\0\0\0\x01\x02", 12), "off_t", 0, INT64_MAX, 0x102, ""},
      {field("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12), "time_t",
       (uintmax_t)INT64_MAX + 1, INT64_MAX, (uintmax_t)-2, ""},
      {field("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12), "off_t", 0, INT64_MAX,
       UINTMAX_MAX, "Archive value -2 is out of off_t range 0..9223372036854775807"},
      {field("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12), "off_t", 0, INT64_MAX, UINTMAX_MAX,
       "Archive base-256 value is out of off_t range"},
      // two's-complement octal only where the type is narrow enough
      {field("37777777777\0", 12), "time_t", T32_MINUS, T32_MAX, (uintmax_t)-1,
       "Archive octal value 37777777777 is out of time_t range; assuming two's complement"},
      {field("37777777777\0", 12), "time_t", (uintmax_t)INT64_MAX + 1, INT64_MAX, 037777777777, ""},
      {field("0000777\0", 8), "test_t", 0, 0776, UINTMAX_MAX,
       "Archive value 511 is out of test_t range 0..510"},
      {field("7777777777777777777777777", 25), "uintmax_t", 0, UINTMAX_MAX, UINTMAX_MAX,
       "Archive octal value 7777777777777777777777777 is out of uintmax_t range"},
      // garbage and blanks
      {field("12x45\0\0\0", 8), "uid_t", 0, UINT32_MAX, UINTMAX_MAX,
       "Archive contains `12x45' where numeric uid_t value expected"},
      {field("        ", 8), "uid_t", 0, UINT32_MAX, UINTMAX_MAX,
       "Blanks in header where numeric uid_t value expected"},
      // obsolete base-64
      {field("+AAAAAB\0", 8), "off_t", 0, INT64_MAX, 1,
       "Archive contains obsolescent base-64 headers"},
      {field("-AAAAAC\0", 8), "time_t", (uintmax_t)INT64_MAX + 1, INT64_MAX, (uintmax_t)-2, ""},
  };
  for (const auto &c : cases) {
    exit_status = 0;
    testing::internal::CaptureStderr();
    uintmax_t got =
        from_header(c.bytes.data(), c.bytes.size(), c.type, c.minus_minval, c.maxval, false, false);
    std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(got, c.want);
    // Silence is checked exactly, so an unexpected warning fails the row too. An expected message
    // is only searched for, with the ": " before it and the newline after it, because the program
    // name precedes it.
    if (c.message.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(": " + c.message + "\n"), std::string::npos) << err;
  }
}

// Each call turns on one of the last two flags. The first refuses garbage but keeps quiet about
// it. The second admits octal only, so a base-256 field that would otherwise read as 5 is refused,
// and with a null type no message appears either.
TEST(FromHeader, SilentAndOctalOnly) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(from_header("12x45\0\0\0", 8, "uid_t", 0, UINT32_MAX, false, true), UINTMAX_MAX);
  EXPECT_EQ(from_header("\x80\0\0\0\0\0\0\x05", 8, nullptr, 0, UINTMAX_MAX, true, false),
            UINTMAX_MAX);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Bits above 07777 are dropped from the result and reported through the flag: 0100644 yields 0644
// and true. The set-user-ID bit in 04755 lies within the mask, so it stays, and the second call
// must also write false over the earlier true.
TEST(FromHeader, ModeKeepsPermissionBits) {
  bool high;
  EXPECT_EQ(mode_from_header("0100644\0", 8, &high), 0644u);
  EXPECT_TRUE(high);
  EXPECT_EQ(mode_from_header("0004755\0", 8, &high), 04755u);
  EXPECT_FALSE(high);
}

// A ustar header with a correct checksum.
block make_header(const char *name, char type, off_t size, const char *uname = "",
                  const char *magic = "ustar") {
  block b;
  // Everything not set below must be zero, as the checksum covers the whole block, including the
  // tails behind short strings.
  memset(&b, 0, sizeof b);
  snprintf(b.header.name, sizeof b.header.name, "%s", name);
  memcpy(b.header.mode, "0000644", 8);
  memcpy(b.header.uid, "0000000", 8);
  memcpy(b.header.gid, "0000000", 8);
  // Eleven octal digits and the NUL fill the 12-byte field exactly; a size of 512 becomes
  // 00000001000.
  snprintf(b.header.size, sizeof b.header.size, "%011lo", (unsigned long)size);
  memcpy(b.header.mtime, "00000000000", 12);
  b.header.typeflag = type;
  memcpy(b.header.magic, magic, strlen(magic) + 1);
  snprintf(b.header.uname, sizeof b.header.uname, "%s", uname);
  // The checksum is defined over the block with its own field taken as eight blanks, which add
  // 256. This has to follow the other fields, since a later change to them would make the sum
  // stale.
  memset(b.header.chksum, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : b.buffer) sum += c;
  // Six digits and a NUL take seven bytes, leaving the last blank in place. The largest possible
  // sum, 512 * 255 = 130560, still fits in six octal digits.
  snprintf(b.header.chksum, 8, "%06o", sum);
  return b;
}

// Covers an all-zero block, a correct sum, a missing sum and a sum over signed bytes.
TEST(Checksum, Kinds) {
  block zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(tar_checksum(&zero, true), HEADER_ZERO_BLOCK);

  block good = make_header("a", REGTYPE, 0);
  EXPECT_EQ(tar_checksum(&good, true), HEADER_SUCCESS);

  block blank = good;
  // The block still adds up to the same sum, but a field of blanks holds no number to compare it
  // with, so the header is refused.
  memset(blank.header.chksum, ' ', 8);
  EXPECT_EQ(tar_checksum(&blank, true), HEADER_FAILURE);

  // Old writers summed signed bytes: accepted too.
  block high = make_header("\xe9t\xe9", REGTYPE, 0);
  // Byte 0xe9 counts as 233 unsigned but as -23 signed. With two of them in the name the signed
  // sum is 512 lower than the one make_header stored, so the two readings really differ.
  long sum = 0;
  memset(high.header.chksum, ' ', 8);
  for (signed char c : high.buffer) sum += c;
  snprintf(high.header.chksum, 8, "%06lo", (unsigned long)sum);
  EXPECT_EQ(tar_checksum(&high, true), HEADER_SUCCESS);
}

// The checksum field is read as from_header reads an octal-only number;
// every field shape must be accepted or refused as that reading says.
TEST(Checksum, FieldShapes) {
  block base = make_header("a", REGTYPE, 0);
  // The blanks stay in base for the whole test, so both sums can be taken from it directly; the
  // loop below puts each field into a copy.
  memset(base.header.chksum, ' ', 8);
  unsigned long sum = 0;
  for (unsigned char c : base.buffer) sum += c;
  char digits[16];
  snprintf(digits, sizeof digits, "%lo", sum);
  // For this header the sum is 3038, so the digits are "5736". The paddings below subtract the
  // digit count from as little as 6, so a longer digit string would make the size wrap around.
  std::string d = digits;
  std::vector<std::string> fields = {d + std::string(8 - d.size(), '\0'),
                                     "0" + d + std::string(7 - d.size(), ' '),
                                     " " + d + "\t" + std::string(6 - d.size(), 'x'),
                                     std::string(1, '\0') + d + " ",
                                     std::string(1, '\0') + std::string(1, '\0') + d,
                                     d + "8",
                                     d + "x",
                                     "  " + d + "  ",
                                     std::string(8, '\0'),
                                     std::string(8, ' '),
                                     "77777777",
                                     "17777777777",
                                     "+" + d,
                                     std::string(1, '\200') + d,
                                     std::string(8 - d.size(), '0') + d};
  // And a fixed pseudo-random spread over the bytes that matter.
  const char alphabet[] = {'0', '1', '6', '7', '8', ' ', '\t', '\0', 'x', '\200'};
  // The fixed seed gives the same 5000 fields on each run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition, and the shift uses higher bits because the low bits of such a
  // generator repeat quickly.
  unsigned seed = 12345;
  for (int n = 0; n < 5000; n++) {
    std::string f;
    for (int i = 0; i < 8; i++) {
      seed = seed * 1103515245 + 12345;
      f += alphabet[(seed >> 16) % sizeof alphabet];
    }
    fields.push_back(f);
  }
  for (std::string f : fields) {
    // Brings each shape to the field width: short ones gain NULs, and long ones lose their tail,
    // so "17777777777" is tested as "17777777".
    f.resize(8, '\0');
    block b = base;
    memcpy(b.header.chksum, f.data(), 8);
    // The same bytes with the checksum counted as blanks give SUM; a field
    // matches when its reading equals SUM (unsigned) or the signed sum.
    long signed_sum = 0;
    for (size_t i = 0; i < BLOCKSIZE; i++) signed_sum += (signed char)base.buffer[i];
    // The oracle: octal only, silent, and limited to INT32_MAX. Failure has to be ruled out before
    // comparing, as UINTMAX_MAX would otherwise equal a signed sum of -1.
    uintmax_t v = from_header(f.data(), 8, nullptr, 0, INT32_MAX, true, true);
    bool match = v != UINTMAX_MAX && (v == sum || v == (uintmax_t)(intmax_t)signed_sum);
    EXPECT_EQ(tar_checksum(&b, false), match ? HEADER_SUCCESS : HEADER_FAILURE)
        << testing::PrintToString(f);
  }
}

TEST(Tartime, Forms) {
  // Makes the expected texts independent of the time zone of the machine. The option is global, so
  // it is cleared again at the end.
  utc_option = true;
  EXPECT_STREQ(tartime({0, 0}, false), "1970-01-01 00:00");
  EXPECT_STREQ(tartime({1268224440, 0}, false), "2010-03-10 12:34");
  EXPECT_STREQ(tartime({1268224440, 0}, true), "2010-03-10 12:34:00");
  // The fraction appears only in the full form and without trailing zeros: 500000000 ns is .5,
  // while 123 ns needs all nine places.
  EXPECT_STREQ(tartime({1, 500000000}, true), "1970-01-01 00:00:01.5");
  EXPECT_STREQ(tartime({0, 123}, true), "1970-01-01 00:00:00.000000123");
  // Before the epoch the calendar shows the clock at that instant (-1.75 s
  // is held as -2 s and 250000000 ns); the plain number shows the magnitude.
  EXPECT_STREQ(tartime({-2, 250000000}, true), "1969-12-31 23:59:58.25");
  EXPECT_STREQ(tartime({-1, 500000000}, false), "1969-12-31 23:59");
  // This many seconds lead to a year that does not fit the int of struct tm, so a plain number is
  // printed. -4611686018427387904 s plus 0.25 s is -4611686018427387903.75.
  EXPECT_STREQ(tartime({-(INT64_C(1) << 62), 250000000}, true), "-4611686018427387903.75");
  EXPECT_STREQ(tartime({INT64_MAX, 0}, true), "9223372036854775807");
  EXPECT_STREQ(tartime({INT64_MIN, 0}, false), "-9223372036854775808");
  utc_option = false;
}

// Sizes round up, never to nearest: 1025 bytes are 1.001 KiB and show as 1.1KiB, and 10300 show as
// 11KiB. One decimal is kept below 10. 1048575 rounds up to 1024 KiB and therefore moves on to
// 1.0MiB.
TEST(HumanSize, Rounding) {
  const std::pair<double, const char *> cases[] = {
      {0, "0B"},        {500, "500B"},       {1023, "1023B"},     {1024, "1.0KiB"},
      {1025, "1.1KiB"}, {1536, "1.5KiB"},    {10240, "10KiB"},    {20480, "20KiB"},
      {10300, "11KiB"}, {1048576, "1.0MiB"}, {1048575, "1.0MiB"}, {5e9, "4.7GiB"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(human_readable_size(v), want) << v;
}

// The number may have several digits. A label without the suffix gives a false result, and so does
// one with nothing in front of the suffix.
TEST(VolumeLabel, DropSuffix) {
  EXPECT_EQ(drop_volume_label_suffix("Backup Volume 2"), "Backup");
  EXPECT_EQ(drop_volume_label_suffix("Backup Volume 12"), "Backup");
  EXPECT_FALSE(drop_volume_label_suffix("Backup"));
  EXPECT_FALSE(drop_volume_label_suffix(" Volume 3"));
}

// ------------------------------------------------------------------
// The walk over archives written to a temporary file.

// "-rw-r--r-- OWNER   SIZE 1970-01-01 00:00 " with the owner and size
// column WIDTH characters wide.
std::string row(char type, const std::string &owner, const std::string &size, size_t width = 19) {
  // WIDTH must be at least the two lengths together, or the unsigned subtraction wraps and the
  // string constructor throws. With "0/0" and "0" the default leaves 15 blanks between them.
  return std::string(1, type) + "rw-r--r-- " + owner +
         std::string(width - owner.size() - size.size(), ' ') + size + " 1970-01-01 00:00 ";
}

// Fixture for listing real archives. A test appends blocks, then list writes them to the temporary
// file, runs the walk and returns what was printed. The options are globals of the program, so
// SetUp sets a known state and TearDown clears the ones that tests switch on.
class Walk : public testing::Test {
 protected:
  std::string path;
  std::vector<block> blocks;

  void SetUp() override {
    char tmpl[] = "/tmp/list_test.XXXXXX";
    // Only the unique name is wanted here. The file stays behind for write_archive to reopen and
    // is unlinked in TearDown.
    int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    set_start_time();
    utc_option = true;
    verbose_option = 2;
    warning_option = WARN_ALL;
    exit_status = 0;
  }
  void TearDown() override {
    unlink(path.c_str());
    verbose_option = 0;
    block_number_option = false;
    ignore_zeros_option = false;
    utc_option = false;
  }
  void add(const block &b) { blocks.push_back(b); }
  void add_data(const std::string &data) {
    // Each block is zeroed first, so the last one is padded with NULs as the format requires: 600
    // bytes become two blocks. Empty data adds no block at all.
    for (size_t i = 0; i < data.size(); i += BLOCKSIZE) {
      block b;
      memset(&b, 0, sizeof b);
      memcpy(b.buffer, data.data() + i, std::min<size_t>(BLOCKSIZE, data.size() - i));
      blocks.push_back(b);
    }
  }
  void add_zeros(int n) { add_data(std::string(n * BLOCKSIZE, '\0')); }
  void write_archive() {
    // Opening with "wb" truncates, so a second call in one test replaces the archive. The block
    // vector is kept, and a test that wants a new archive clears it itself.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(blocks.data(), BLOCKSIZE, blocks.size(), f);
    fclose(f);
    archive_name_array.assign(1, path.c_str());
    archive_names = 1;
    // Taken after assign, which may move the storage of the array.
    archive_name_cursor = archive_name_array.data();
  }
  // The listing and the diagnostics of read_and(list_archive).
  std::pair<std::string, std::string> list(bool capture = true) {
    write_archive();
    FILE *out = tmpfile();
    stdlis = out;
    // Without capturing, diagnostics reach the real stderr, which a child of EXPECT_EXIT needs so
    // that its parent can inspect them.
    if (capture) testing::internal::CaptureStderr();
    read_and(list_archive);
    std::string err = capture ? testing::internal::GetCapturedStderr() : "";
    std::string text;
    // A stream that was just written has to be repositioned before it may be read; this also
    // flushes the listing.
    rewind(out);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    fclose(out);
    // The temporary stream is closed, so the global must not keep pointing to it.
    stdlis = stdout;
    return {text, err};
  }
};

TEST_F(Walk, LongNameBlockCounts) {
  // 512 bytes of name take one data block, 513 take two.
  for (size_t len : {512u, 513u}) {
    blocks.clear();
    std::string name(len - 1, 'n');
    // The size includes the terminating NUL, so the name itself is one character shorter than len.
    add(make_header("././@LongLink", KVT_LONGNAME, len));
    add_data(name + '\0');
    add(make_header("short", REGTYPE, 0));
    add_zeros(2);
    write_archive();
    open_archive(ACCESS_READ);
    union block *h;
    ASSERT_EQ(read_header(&h, &current_stat_info, read_header_auto), HEADER_SUCCESS);
    EXPECT_EQ(current_stat_info.file_name, name);
    EXPECT_EQ(recent_long_name_blocks, len == 512 ? 2u : 3u);
    // The walk stands on the real header, behind the long-name header and its data: with 512 bytes
    // those are blocks 0 and 1, and the position is 2.
    EXPECT_EQ(current_block_ordinal(), (off_t)recent_long_name_blocks);
    close_archive();
  }
}

// Column widths only ever grow within a run, so this case runs in a child.
TEST_F(Walk, ColumnsGrowAndBlockNumbersPointAtLongNames) {
  block_number_option = true;
  add(make_header("a", REGTYPE, 3, "root"));
  add_data("abc");
  // This header is block 2 and its 600 bytes fill blocks 3 and 4, so "b" has its own header at 5.
  // The listing must still say 2, where the member begins; "c" follows at 6 and the NULs at 7.
  add(make_header("././@LongLink", KVT_LONGNAME, 600));
  add_data(std::string(599, 'L') + '\0');
  add(make_header("b", REGTYPE, 0, "a_user_name_of_20_ch"));
  add(make_header("c", REGTYPE, 0, "root"));
  add_zeros(2);
  // The 20-character user name widens the column from then on.
  std::string want = "block 0: " + row('-', "root/0", "3") + "a\n" +
                     "block 2: " + row('-', "a_user_name_of_20_ch/0", "0", 24) +
                     std::string(599, 'L') + "\n" + "block 6: " + row('-', "root/0", "0", 24) +
                     "c\n" + "block 7: ** Block of NULs **\n";
  auto run = [&] {
    std::string out = list(false).first;
    if (out != want) fprintf(stderr, "got:\n%s", out.c_str());
    exit(out == want ? 0 : 1);
  };
  // The child exits with 0 only if the listing is as wanted, and the empty pattern also demands
  // that it wrote no diagnostics.
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^$");
}

TEST_F(Walk, DirectorySizeIsNotSkipped) {
  // Claims 512 bytes although no data follows. If the size were skipped like that of a regular
  // file, the header of "inside" would be swallowed.
  add(make_header("d/", DIRTYPE, 512));
  add(make_header("inside", REGTYPE, 0));
  add_zeros(2);
  auto [out, err] = list();
  EXPECT_EQ(out, row('d', "0/0", "512") + "d/\n" + row('-', "0/0", "0") + "inside\n");
}

TEST_F(Walk, ZeroBlocks) {
  // A lone zero block before the end names the block after it.
  add(make_header("a", REGTYPE, 0));
  add_zeros(1);
  auto [out, err] = list();
  EXPECT_EQ(out, row('-', "0/0", "0") + "a\n");
  EXPECT_NE(err.find(": A lone zero block at 2\n"), std::string::npos) << err;
  EXPECT_EQ(exit_status, 0);

  // --ignore-zeros reads on behind zeros in the middle.
  blocks.clear();
  ignore_zeros_option = true;
  add(make_header("a", REGTYPE, 0));
  add_zeros(3);
  add(make_header("b", REGTYPE, 0));
  add_zeros(2);
  std::tie(out, err) = list();
  EXPECT_EQ(out, row('-', "0/0", "0") + "a\n" + row('-', "0/0", "0") + "b\n");
  EXPECT_EQ(err, "");
}

TEST_F(Walk, BadHeadersReportOncePerRun) {
  add(make_header("a", REGTYPE, 0));
  block bad = make_header("b", REGTYPE, 0);
  // Turns the leading '0' into '1', which is still valid octal but raises the stored sum by 32768.
  bad.header.chksum[0] ^= 1;
  add(bad);
  add(bad);
  add(make_header("c", REGTYPE, 0));
  add_zeros(2);
  auto [out, err] = list();
  EXPECT_EQ(out, row('-', "0/0", "0") + "a\n" + row('-', "0/0", "0") + "c\n");
  // Equal positions mean at most one occurrence. They are also equal when there is none, which the
  // next check excludes.
  EXPECT_EQ(err.find("Skipping to next header"), err.rfind("Skipping to next header"));
  EXPECT_NE(err.find("Skipping to next header"), std::string::npos);
  EXPECT_EQ(exit_status, 2);
}

TEST_F(Walk, TypeCharactersAndSuffixes) {
  add(make_header("z", 'Z', 0));
  add(make_header("label", KVT_VOLHDR, 0));
  add(make_header("c7", CONTTYPE, 0));
  // The old type code says regular file, and only the trailing slash makes this a directory.
  add(make_header("old/", AREGTYPE, 0));
  add_zeros(2);
  auto [out, err] = list();
  EXPECT_EQ(out, row('?', "0/0", "0") + "z unknown file type `Z'\n" + row('V', "0/0", "0") +
                     "label--Volume Header--\n" + row('C', "0/0", "0") + "c7\n" +
                     row('d', "0/0", "0") + "old/\n");
}

}  // namespace

namespace {

TEST_F(Walk, SeekArchiveSkipsWholeRecordsOnly) {
  // Three records; the first block is a header, the rest data.
  add(make_header("big", REGTYPE, 3 * 10240 - 512));
  add_data(std::string(3 * 10240 - 512, 'x'));
  write_archive();
  open_archive(ACCESS_READ);
  // Leaves 19 of the 20 blocks of the first 10240-byte record unread, which is where the 19 in the
  // sizes below comes from.
  set_next_block_after(current_block);  // the header
  // What is left of the buffered record, or less than one more record:
  // nothing to seek.
  EXPECT_EQ(seek_archive(off_t{19} * 512), 0);
  EXPECT_EQ(seek_archive(19 * 512 + 10239), 0);
  EXPECT_EQ(current_block_ordinal(), 1);
  // One more whole record: the rest of this one plus the next are passed.
  EXPECT_EQ(seek_archive(19 * 512 + 10240), 39);
  // 19 blocks remaining plus 20 skipped make 39, and 1 + 39 is 40, the start of the third record.
  // The skipped record counts as read, and the third is read only when its first block is asked
  // for.
  EXPECT_EQ(current_block_ordinal(), 40);
  EXPECT_EQ(records_read, 2);
  union block *b = find_next_block();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->buffer[0], 'x');
  EXPECT_EQ(records_read, 3);
  close_archive();
}

}  // namespace
