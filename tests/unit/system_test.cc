/*
 * Runs real child processes to check how member data reaches scripts and filters and how their
 * ends are judged. Scripts get their facts through TAR_ environment variables, and the tests read
 * back either the environment or what the script wrote. Compressors and decompressors are reached
 * through the global descriptor archive, which must be closed before the child is waited for. Much
 * of the state is global (archive names, options, access mode, record buffer, exit status), so
 * tests set what they need and helpers put back values that later tests rely on. Failures that end
 * the process are checked in gtest's separate exit-test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common.h"
#include "paxerror.h"
#include "buffer.h"
#include "system.h"

namespace {

// An unset variable reads as "<unset>", which keeps it apart from one that is set but empty; the
// tests below need that difference.
std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "<unset>";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A child that ends as COMMAND says, for sys_wait_for_child.
pid_t child_doing(const char *command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }
  return pid;
}

// Replaces the global list of archive names for as long as the object lives. It stores bare
// pointers, so the strings must outlive it.
struct ArchiveNames {
  // Default member initialisers run before the constructor body, so the old list is copied before
  // the body overwrites it.
  std::vector<const char *> saved = archive_name_array;
  const char *const *saved_cursor = archive_name_cursor;
  ArchiveNames(std::initializer_list<const char *> names) {
    archive_name_array = names;
    archive_names = archive_name_array.size();
    archive_name_cursor = archive_name_array.data();
  }
  ~ArchiveNames() {
    archive_name_array = saved;
    archive_names = saved.size();
    archive_name_cursor = saved_cursor;
  }
};

}  // namespace

TEST(SystemTest, StatToEnvSetsMemberVariables) {
  ArchiveNames names{"first.tar", "second.tar"};
  // With the cursor on the second name, TAR_ARCHIVE must be "second.tar" and TAR_VOLUME 2.
  archive_name_cursor = archive_name_array.data() + 1;
  tar_stat st;
  st.file_name = "dir/real";
  st.uname = "alice";
  st.stat.st_mode = S_IFREG | 0640;
  st.stat.st_size = 1234;
  st.stat.st_uid = 1000;
  st.stat.st_gid = 100;
  st.stat.st_rdev = makedev(8, 3);
  st.atime = {1268224440, 0};
  st.mtime = {1268224440, 500000000};
  // Nanoseconds count forward from the seconds even before the epoch: -2 + 0.75 gives the "-1.25"
  // expected below.
  st.ctime = {-2, 750000000};
  st.link_name = "target";
  // Planted leftovers: the entry has no group name and a regular file has no device numbers, so
  // stat_to_env must remove these variables, not merely leave them alone.
  setenv("TAR_GNAME", "stale", 1);
  setenv("TAR_MAJOR", "stale", 1);

  current_format = USTAR_FORMAT;
  stat_to_env("dir/given", 'f', &st);
  current_format = DEFAULT_FORMAT;
  EXPECT_EQ(env("TAR_FORMAT"), "ustar");
  EXPECT_EQ(env("TAR_VERSION"), "1.23");
  EXPECT_EQ(env("TAR_ARCHIVE"), "second.tar");
  EXPECT_EQ(env("TAR_VOLUME"), "2");
  EXPECT_EQ(env("TAR_BLOCKING_FACTOR"), std::to_string(blocking_factor));
  EXPECT_EQ(env("TAR_FILETYPE"), "f");
  EXPECT_EQ(env("TAR_MODE"), "0640");
  EXPECT_EQ(env("TAR_FILENAME"), "dir/given");
  EXPECT_EQ(env("TAR_REALNAME"), "dir/real");
  EXPECT_EQ(env("TAR_UNAME"), "alice");
  EXPECT_EQ(env("TAR_GNAME"), "<unset>");
  EXPECT_EQ(env("TAR_ATIME"), "1268224440");
  EXPECT_EQ(env("TAR_MTIME"), "1268224440.5");
  EXPECT_EQ(env("TAR_CTIME"), "-1.25");
  EXPECT_EQ(env("TAR_SIZE"), "1234");
  EXPECT_EQ(env("TAR_UID"), "1000");
  EXPECT_EQ(env("TAR_GID"), "100");
  EXPECT_EQ(env("TAR_MAJOR"), "<unset>");
  EXPECT_EQ(env("TAR_MINOR"), "<unset>");
  EXPECT_EQ(env("TAR_LINKNAME"), "<unset>");

  // The same entry is passed with another type letter. Its st_mode still says regular file, so it
  // is the letter that decides whether device numbers or a link name are exported.
  stat_to_env("dev", 'b', &st);
  EXPECT_EQ(env("TAR_MAJOR"), "8");
  EXPECT_EQ(env("TAR_MINOR"), "3");
  EXPECT_EQ(env("TAR_LINKNAME"), "<unset>");

  // The device numbers set by the previous call must disappear again.
  stat_to_env("link", 'l', &st);
  EXPECT_EQ(env("TAR_LINKNAME"), "target");
  EXPECT_EQ(env("TAR_MAJOR"), "<unset>");
}

TEST(SystemTest, WaitForChildJudgesTheEnd) {
  const char *saved = use_compress_program_option;
  use_compress_program_option = "gzip";
  sys_wait_for_child(0, false);  // no child: nothing
  sys_wait_for_child(child_doing("exit 0"), true);
  // Stopped reading before the data ended: the filter's SIGPIPE is expected.
  access_mode = ACCESS_READ;
  sys_wait_for_child(child_doing("kill -PIPE $$"), false);
  // A compressor whose output was cut short failed, whatever the flag says.
  access_mode = ACCESS_WRITE;
  // EXPECT_EXIT runs the statement in a process of its own, so the fork happens there too and the
  // child can be waited for; the exit with status 2 does not end the test run. Signal 13 is
  // SIGPIPE.
  EXPECT_EXIT(sys_wait_for_child(child_doing("kill -PIPE $$"), false), testing::ExitedWithCode(2),
              "Child died with signal 13");
  access_mode = ACCESS_READ;
  EXPECT_EXIT(sys_wait_for_child(child_doing("exit 1"), true), testing::ExitedWithCode(2),
              "Child returned status 1");
  EXPECT_EXIT(sys_wait_for_child(child_doing("kill -TERM $$"), false), testing::ExitedWithCode(2),
              "Child died with signal 15");
  // Same signal and access mode as the accepted case above, but the flag is now true, so SIGPIPE
  // counts as a failure.
  EXPECT_EXIT(sys_wait_for_child(child_doing("kill -PIPE $$"), true), testing::ExitedWithCode(2),
              "Child died with signal 13");
  use_compress_program_option = saved;
}

TEST(SystemTest, ToCommandGetsDataAndStatusIsJudged) {
  ArchiveNames names{"a.tar"};
  char dir[] = "/tmp/systest.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string out = std::string(dir) + "/out";
  // cat copies the member's data until end of input, then echo appends the variables, which gives
  // "hello m/file 5". The exit status comes from CODE, inherited through the environment.
  std::string cmd = "cat >" + out + "; echo \" $TAR_FILENAME $TAR_SIZE\" >>" + out + "; exit $CODE";
  const char *saved = to_command_option;
  to_command_option = cmd.c_str();
  tar_stat st;
  st.stat.st_size = 5;

  struct {
    const char *code;
    bool ignore;
    bool error;
  } cases[] = {{"0", false, false}, {"3", false, true}, {"3", true, false}};
  for (auto const &c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.ignore ? " ignored" : ""));
    setenv("CODE", c.code, 1);
    ignore_command_error_option = c.ignore;
    // The status is global and would carry over from the failing case into the next one.
    exit_status = 0;
    int fd = sys_exec_command("m/file", 'f', &st);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    // Closing the pipe gives cat its end of input; without it the wait below would not return.
    close(fd);
    testing::internal::CaptureStderr();
    sys_wait_command("m/file");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(out), "hello m/file 5\n");
    if (c.error) {
      EXPECT_NE(err.find(": Child returned status 3\n"), std::string::npos) << err;
      EXPECT_EQ(exit_status, 2);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(exit_status, 0);
    }
  }
  // Killed by a signal: the member and the command are named; a failure
  // unless command failures are ignored.
  to_command_option = "kill -USR1 $$";
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "signal ignored" : "signal");
    ignore_command_error_option = ignore;
    exit_status = 0;
    close(sys_exec_command("m/x", 'f', &st));
    testing::internal::CaptureStderr();
    sys_wait_command("m/x");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": m/x: Child `kill -USR1 $$' terminated on signal 10\n"), std::string::npos)
        << err;
    // Ignoring command failures spares the exit status but not the message, which is expected in
    // both rounds.
    EXPECT_EQ(exit_status, ignore ? 0 : 2);
  }
  sys_wait_command("m/x");  // already waited for: nothing

  to_command_option = saved;
  ignore_command_error_option = false;
  unsetenv("CODE");
  system((std::string("rm -rf ") + dir).c_str());
}

TEST(SystemTest, InfoScriptNamesTheNextVolume) {
  ArchiveNames names{"vol1.tar"};
  const char *saved = info_script_option;
  struct {
    const char *script;
    int result;
    const char *name;
  } cases[] = {
      {"echo next.tar >&$TAR_FD", 0, "next.tar"},
      {"printf 'no-newline.tar' >&$TAR_FD", 0, "no-newline.tar"},
      {"printf 'v%s.tar\\nrest\\n' $TAR_VOLUME >&$TAR_FD", 0, "v7.tar"},
      {"true", 0, "vol1.tar"},
      {"echo other.tar >&$TAR_FD; exit 1", 1, "vol1.tar"},
      {"kill -TERM $$", -1, "vol1.tar"},
      {"test \"$TAR_ARCHIVE\" = vol1.tar || exit 5", 0, "vol1.tar"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.script);
    info_script_option = c.script;
    // A fixed pointer to compare with: after the call, a changed address means the script supplied
    // a name, whatever its text.
    const char *const first = "vol1.tar";
    const char *name = first;
    // The 7 reaches the script as TAR_VOLUME, hence "v7.tar". The result is the script's exit
    // status, or -1 if a signal killed it. The name changes only when the status is 0 and
    // something was written, and just the first line is taken.
    EXPECT_EQ(sys_exec_info_script(&name, 7), c.result);
    EXPECT_STREQ(name, c.name);
    if (name != first) free(const_cast<char *>(name));  // the script's name is the caller's
  }
  info_script_option = saved;
}

TEST(SystemTest, CheckpointScriptSeesItsVariables) {
  char dir[] = "/tmp/systest.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string out = std::string(dir) + "/out";
  std::string script =
      "echo $TAR_VERSION $TAR_ARCHIVE $TAR_CHECKPOINT $TAR_BLOCKING_FACTOR >" + out + "; exit 4";
  // The script ends with status 4, yet the call must return normally. It must also have waited for
  // the script, since the output is read straight away.
  sys_exec_checkpoint_script(script.c_str(), "arch.tar", 20);
  EXPECT_EQ(slurp(out), "1.23 arch.tar 20 " + std::to_string(blocking_factor) + "\n");
  system((std::string("rm -rf ") + dir).c_str());
}

namespace {

// A scratch folder, a record buffer of two blocks and gzip as the filter.
struct FilterFixture : testing::Test {
  char dir[32] = "/tmp/systest.XXXXXX";
  std::vector<union block> buf{2};
  const char *saved_program = use_compress_program_option;
  size_t saved_record_size = record_size;
  union block *saved_start = record_start;
  // Optional because a test knows its archive name only once the scratch folder exists; TearDown
  // resets it to put the old list back.
  std::optional<ArchiveNames> names;

  void SetUp() override {
    ASSERT_TRUE(mkdtemp(dir));
    use_compress_program_option = "gzip";
    // The size and the start must describe the same buffer, as whole records are built in it.
    record_size = sizeof(union block) * buf.size();
    record_start = buf.data();
  }
  void TearDown() override {
    use_compress_program_option = saved_program;
    record_size = saved_record_size;
    record_start = saved_start;
    names.reset();
    system((std::string("rm -rf ") + dir).c_str());
  }
  std::string path(const char *name) { return std::string(dir) + "/" + name; }
  void use_archive(const std::string &name) {
    // The string is kept in the fixture because the name list holds only a pointer to its
    // characters.
    name_text = name;
    names.emplace(std::initializer_list<const char *>{name_text.c_str()});
  }
  std::string name_text;

  // Write TEXT through the compressor into the archive.
  void compress(const std::string &text) {
    pid_t pid = sys_child_open_for_compress();
    ASSERT_EQ(write(archive, text.data(), text.size()), (ssize_t)text.size());
    // The compressor finishes only once it sees the end of its input, so this close must come
    // before the wait.
    close(archive);
    sys_wait_for_child(pid, false);
  }
  // Everything the decompressor yields.
  std::string uncompress() {
    pid_t pid = sys_child_open_for_uncompress();
    std::string got;
    char b[4096];
    ssize_t n;
    while ((n = read(archive, b, sizeof b)) > 0) got.append(b, n);
    close(archive);
    // The output was read to its end, so the decompressor has no excuse for a SIGPIPE and the flag
    // is true.
    sys_wait_for_child(pid, true);
    return got;
  }
};

std::string data_of(size_t n) {
  std::string s;
  // The step 7 shares no factor with 26, so the text runs through the whole alphabet before
  // repeating: a, h, o, v, c and so on.
  for (size_t i = 0; i < n; i++) s += char('a' + i * 7 % 26);
  return s;
}

}  // namespace

TEST_F(FilterFixture, RegularFileIsWrittenByTheCompressorItself) {
  std::string text = data_of(3000);
  use_archive(path("a.gz"));
  compress(text);
  // Not padded: the file is exactly what gzip wrote.
  EXPECT_EQ(system(("gzip -t " + name_text).c_str()), 0);
  // gzip itself unpacks the file first, so the compressing side is checked without relying on
  // uncompress.
  EXPECT_EQ(system(("gzip -dc " + name_text + " >" + path("plain")).c_str()), 0);
  EXPECT_EQ(slurp(path("plain")), text);
  EXPECT_EQ(uncompress(), text);
}

TEST_F(FilterFixture, FifoGetsWholeRecordsWithZeroPadding) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string out = path("out");
  std::string text = data_of(5000);
  use_archive(fifo);

  // The reader of the FIFO records the sizes of what reaches it.
  pid_t cat = fork();
  if (cat == 0) {
    // The reader must be started before compress, because opening a FIFO for writing normally
    // blocks until someone opens it for reading.
    execl("/bin/sh", "sh", "-c", ("cat " + fifo + " >" + out).c_str(), (char *)nullptr);
    _exit(127);
  }
  compress(text);
  int st;
  // Only after cat has ended is the copied file complete.
  waitpid(cat, &st, 0);
  std::string got = slurp(out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.size() % record_size, 0u);
  EXPECT_EQ(got.back(), '\0');

  // And back through the intermediate reader: gzip ignores the zero padding.
  std::string plain = path("plain.gz");
  {
    // The inner scope closes the stream, so the data is on file before the next cat reads it.
    std::ofstream o(plain);
    o << got;
  }
  cat = fork();
  if (cat == 0) {
    execl("/bin/sh", "sh", "-c", ("cat " + plain + " >" + fifo).c_str(), (char *)nullptr);
    _exit(127);
  }
  // This must come before the wait: cat cannot finish writing until the FIFO is opened and read
  // here.
  EXPECT_EQ(uncompress(), text);
  waitpid(cat, &st, 0);
}

TEST_F(FilterFixture, MissingProgramIsReportedByTheChild) {
  // The exit happens in the separate process, so TearDown still runs here to restore the program
  // and remove the folder.
  use_compress_program_option = "no-such-compressor-here";
  use_archive(path("a.gz"));
  // What the parent reports (the child's status, a broken pipe, a short
  // write) and whether it comes before or after the child's own message
  // depends on timing; either way the run ends with 2.
  EXPECT_EXIT(compress("x"), testing::ExitedWithCode(2), "no-such-compressor-here: Cannot exec");
}
