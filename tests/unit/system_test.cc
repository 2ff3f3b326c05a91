#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common.h"
#include "paxerror.h"
#include "system.h"

namespace {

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
    _exit(127);
  }
  return pid;
}

struct ArchiveNames {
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
  st.ctime = {-2, 750000000};
  st.link_name = "target";
  setenv("TAR_GNAME", "stale", 1);
  setenv("TAR_MAJOR", "stale", 1);

  stat_to_env("dir/given", 'f', &st);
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

  stat_to_env("dev", 'b', &st);
  EXPECT_EQ(env("TAR_MAJOR"), "8");
  EXPECT_EQ(env("TAR_MINOR"), "3");
  EXPECT_EQ(env("TAR_LINKNAME"), "<unset>");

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
  sys_wait_for_child(child_doing("kill -PIPE $$"), false);
  EXPECT_EXIT(sys_wait_for_child(child_doing("exit 1"), true), testing::ExitedWithCode(2),
              "Child returned status 1");
  EXPECT_EXIT(sys_wait_for_child(child_doing("kill -TERM $$"), false), testing::ExitedWithCode(2),
              "Child died with signal 15");
  EXPECT_EXIT(sys_wait_for_child(child_doing("kill -PIPE $$"), true), testing::ExitedWithCode(2),
              "Child died with signal 13");
  use_compress_program_option = saved;
}

TEST(SystemTest, ToCommandGetsDataAndStatusIsJudged) {
  ArchiveNames names{"a.tar"};
  char dir[] = "/tmp/systest.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string out = std::string(dir) + "/out";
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
    exit_status = 0;
    int fd = sys_exec_command("m/file", 'f', &st);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    close(fd);
    testing::internal::CaptureStderr();
    sys_wait_command();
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
  // Killed by a signal: a plain message, the status stays.
  exit_status = 0;
  to_command_option = "kill -USR1 $$";
  close(sys_exec_command("x", 'f', &st));
  testing::internal::CaptureStderr();
  sys_wait_command();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": Child terminated on signal 10\n"), std::string::npos) << err;
  EXPECT_EQ(exit_status, 0);
  sys_wait_command();  // already waited for: nothing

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
    const char *name = "vol1.tar";
    EXPECT_EQ(sys_exec_info_script(&name, 7), c.result);
    EXPECT_STREQ(name, c.name);
  }
  info_script_option = saved;
}

TEST(SystemTest, CheckpointScriptSeesItsVariables) {
  char dir[] = "/tmp/systest.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string out = std::string(dir) + "/out";
  std::string script =
      "echo $TAR_VERSION $TAR_ARCHIVE $TAR_CHECKPOINT $TAR_BLOCKING_FACTOR >" + out + "; exit 4";
  sys_exec_checkpoint_script(script.c_str(), "arch.tar", 20);
  EXPECT_EQ(slurp(out), "1.23 arch.tar 20 " + std::to_string(blocking_factor) + "\n");
  system((std::string("rm -rf ") + dir).c_str());
}
