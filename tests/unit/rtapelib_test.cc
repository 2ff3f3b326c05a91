// The remote tape client against a scripted server: what it sends, and how
// it takes good, failed and malformed replies.
#include "rtapelib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const std::string &text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

// A folder with a stand-in remote shell that records its arguments and a
// server that records each request and answers with the next line of
// "replies" (printf %b escapes), each before it answers.
class RemoteTest : public ::testing::Test {
 protected:
  std::string dir, rsh, server;
  enum { BIAS = 100 };

  void SetUp() override {
    char tmpl[] = "/tmp/rtapelib.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    rsh = dir + "/rsh";
    server = dir + "/server";
    spit(rsh,
         "#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + dir +
             "/rsh.args'\nshift\nif [ \"$1\" = -l ]; then shift 2; fi\nexec \"$@\"\n",
         true);
    spit(server,
         "#!/bin/sh\ncd '" + dir +
             "' || exit 1\n"
             "exec 3<replies\n"
             "while IFS= read -r line; do\n"
             "  printf '%s\\n' \"$line\" >>requests\n"
             "  case $line in\n"
             "    O*|L*|I*) IFS= read -r second; printf '%s\\n' \"$second\" >>requests ;;\n"
             "    W*) dd bs=\"${line#W}\" count=1 iflag=fullblock 2>/dev/null >>requests\n"
             "        printf '\\n' >>requests ;;\n"
             "  esac\n"
             "  IFS= read -r reply <&3 || exit 0\n"
             "  printf '%b' \"$reply\"\n"
             "done\n",
         true);
    tpx_command = server.c_str();
  }

  void TearDown() override {
    tpx_command = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  void replies(const std::string &text) { spit(dir + "/replies", text); }
  std::string requests() { return slurp(dir + "/requests"); }
  std::string rsh_args() { return slurp(dir + "/rsh.args"); }
  int open(const char *name, int flags = O_RDONLY) {
    return tpx_open__(name, flags, BIAS, rsh.c_str());
  }
};

TEST(EncodeOflag, NumberThenNames) {
  const struct {
    int flags;
    const char *text;
  } cases[] = {
      {O_RDONLY, "0 O_RDONLY"},
      {O_WRONLY | O_CREAT, "65 O_WRONLY|O_CREAT"},
      {O_RDWR | O_CREAT, "66 O_RDWR|O_CREAT"},
      {O_WRONLY | O_TRUNC | O_CREAT | O_APPEND, "1601 O_WRONLY|O_APPEND|O_CREAT|O_TRUNC"},
      {O_RDWR | O_EXCL | O_NOCTTY | O_NONBLOCK, "2434 O_RDWR|O_EXCL|O_NOCTTY|O_NONBLOCK"},
  };
  for (const auto &c : cases) EXPECT_EQ(encode_oflag(c.flags), c.text) << c.flags;
}

TEST_F(RemoteTest, ConversationAndRequestTexts) {
  replies(
      "A0\\n\n"
      "A1024\\n\n"
      "E5\\nInput/output error\\n\n"
      "A0\\n\n"
      "A5\\nhello\n"
      "A4\\n\n"
      "A3\\n\n");
  int h = open("operator@localhost:/dev/nst0", O_RDWR | O_CREAT);
  ASSERT_EQ(h, BIAS) << strerror(errno);
  h -= BIAS;
  EXPECT_EQ(tpx_lseek__(h, -512, SEEK_CUR), 1024);

  // An error reply fails the call and keeps the connection.
  char buf[10];
  errno = 0;
  EXPECT_EQ(tpx_read__(h, buf, sizeof buf), -1);
  EXPECT_EQ(errno, 5);

  struct mtop op = {MTFSF, -3};
  EXPECT_EQ(tpx_ioctl__(h, MTIOCTOP, reinterpret_cast<char *>(&op)), 0);
  ASSERT_EQ(tpx_read__(h, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  char data[] = "abcd";
  EXPECT_EQ(tpx_write__(h, data, 4), 4u);
  EXPECT_EQ(tpx_close__(h), 3);

  EXPECT_EQ(requests(),
            "O/dev/nst0\n66 O_RDWR|O_CREAT\n"
            "L-512\n1\n"
            "R10\n"
            "I" +
                std::to_string(MTFSF) +
                "\n-3\n"
                "R10\n"
                "W4\nabcd\n"
                "C\n");
  EXPECT_EQ(rsh_args(), "localhost\n-l\noperator\n" + server + "\n");
  // The slot is free again and the old handle is dead.
  EXPECT_EQ(tpx_read__(h, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(RemoteTest, NamesAndUsers) {
  replies("A0\\n\nA0\\n\n");
  int h = open("@localhost:a@b:c");
  ASSERT_GE(h, BIAS) << strerror(errno);
  EXPECT_EQ(tpx_close__(h - BIAS), 0);
  // No user: the host then the command. The file name keeps its '@' and ':'.
  EXPECT_EQ(rsh_args(), "localhost\n" + server + "\n");
  EXPECT_EQ(requests(), "Oa@b:c\n0 O_RDONLY\nC\n");

  // A newline would end the request early: refused before any shell runs.
  unlink((dir + "/rsh.args").c_str());
  errno = 0;
  EXPECT_EQ(open("localhost:a\nb"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(access((dir + "/rsh.args").c_str(), F_OK), 0);
}

TEST_F(RemoteTest, AtMostFourConnections) {
  replies("A0\\n\nA0\\n\n");
  int h[4];
  for (int &x : h) ASSERT_GE(x = open("localhost:f"), BIAS) << strerror(errno);
  errno = 0;
  EXPECT_EQ(open("localhost:f"), -1);
  EXPECT_EQ(errno, EMFILE);
  for (int x : h) EXPECT_EQ(tpx_close__(x - BIAS), 0);
  // Closing freed the slots.
  int again = open("localhost:f");
  EXPECT_EQ(again, BIAS);
  EXPECT_EQ(tpx_close__(again - BIAS), 0);
}

TEST_F(RemoteTest, OpenFailures) {
  replies("E13\\nPermission denied\\n\n");
  errno = 0;
  EXPECT_EQ(open("localhost:f"), -1);
  EXPECT_EQ(errno, 13);
  // The slot was given back.
  replies("A0\\n\nA0\\n\n");
  int h = open("localhost:f");
  EXPECT_EQ(h, BIAS);
  EXPECT_EQ(tpx_close__(h - BIAS), 0);

  // A remote shell that cannot run: its reply pipe ends at once.
  errno = 0;
  EXPECT_EQ(tpx_open__("localhost:f", O_RDONLY, BIAS, (dir + "/nothere").c_str()), -1);
  EXPECT_EQ(errno, EIO);
}

// Replies that fail a call after a good open: the result, errno, and
// whether the connection survived.
TEST_F(RemoteTest, BadReplies) {
  const std::string line64(64, 'x');
  const std::string padded63 = std::string(60, ' ') + "A 7";  // 63 bytes
  char buf[10];
  char data[] = "abcd";
  const struct {
    const char *what;
    std::string reply;
    std::function<long(int)> call;
    long result;
    int error;
    bool dropped;
  } cases[] = {
      {"64 bytes without a newline", line64 + "\\n",
       [](int h) { return (long)tpx_lseek__(h, 0, SEEK_SET); }, -1, EIO, true},
      {"63 bytes and a newline", padded63 + "\\n",
       [](int h) { return (long)tpx_lseek__(h, 0, SEEK_SET); }, 7, 0, false},
      {"more data than asked for", "A20\\n01234567890123456789",
       [&](int h) { return (long)tpx_read__(h, buf, sizeof buf); }, -1, EIO, true},
      {"F drops the connection", "F28\\nNo space left on device\\n",
       [&](int h) { return (long)tpx_read__(h, buf, sizeof buf); }, -1, 28, true},
      {"E keeps it", "E28\\nNo space left on device\\n",
       [&](int h) { return (long)tpx_write__(h, data, 4); }, 0, 28, false},
      {"unknown reply letter", "Z0\\n", [&](int h) { return (long)tpx_read__(h, buf, sizeof buf); },
       -1, EIO, true},
      {"a count that is no number", "Aten\\n",
       [&](int h) { return (long)tpx_read__(h, buf, sizeof buf); }, -1, EIO, true},
      {"a written count that differs", "A2\\n",
       [&](int h) { return (long)tpx_write__(h, data, 4); }, 2, EIO, true},
      {"no error number", "E\\nodd\\n", [&](int h) { return (long)tpx_read__(h, buf, 1); }, -1, EIO,
       false},
      {"the server goes away", "", [&](int h) { return (long)tpx_read__(h, buf, 1); }, -1, EIO,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An empty reply: the server has no more answers and ends.
    replies(c.reply.empty() ? "A0\\n\n" : "A0\\n\n" + c.reply + "\nA0\\n\n");
    int h = open("localhost:f");
    ASSERT_EQ(h, BIAS) << strerror(errno);
    h -= BIAS;
    errno = 0;
    EXPECT_EQ(c.call(h), c.result);
    EXPECT_EQ(errno, c.error);
    if (c.dropped) {
      EXPECT_EQ(tpx_close__(h), -1);
      EXPECT_EQ(errno, EBADF);
    } else
      EXPECT_EQ(tpx_close__(h), 0);
  }
}

}  // namespace
