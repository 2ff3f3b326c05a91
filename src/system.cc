// Child processes of the archiver: the compression filter (with the
// re-blocking intermediate process for devices, pipes and remote archives),
// the --to-command process, the info and checkpoint scripts, and the shell
// of the volume prompt.
#include "system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "medium.h"
#include "misc.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sysio.h"

enum { PREAD = 0, PWRITE = 1 };
static constexpr mode_t MODE_RW = 0666;

// The running --to-command process (-1: none) and the SIGPIPE disposition
// to restore once it has been waited for.
static pid_t global_pid = -1;
static void (*pipe_handler)(int);

// Fork with stdio flushed, so buffered output is not written once by each
// process. In the child the parent's fatal clean-up (such as the delayed
// directory attributes of extraction) is dropped: it must not run in a copy.
static pid_t flushed_fork() {
  std::fflush(nullptr);
  pid_t pid = xfork();
  if (pid == 0) fatal_exit_hook = nullptr;
  return pid;
}

// A pipe to or from a compressor holds 1 MiB where the system allows it,
// so each side moves large pieces between switches; the default stays
// where it does not.
static void xpipe_large(int fd[2]) {
  xpipe(fd);
  // The progress line reads how far the compressor is in its input: a
  // large pipe would let it run ahead of what was archived.
  if (progress_option == PROGRESS_OFF) fcntl(fd[PWRITE], F_SETPIPE_SZ, 1 << 20);
}

// Whether the compressor is one of the programs the options name. Those
// read the descriptor they are given; another program might open
// /dev/stdin by name, which a socket refuses.
static bool compressor_is_known() {
  std::vector<std::string> words;
  if (!split_command_words(use_compress_program_option, words)) return false;
  for (size_t i = ct_compress; i < n_magic; i++)
    if (words[0] == magic[i].program) return true;
  return false;
}

// The compressor reads the archive from a socket pair rather than a pipe
// where one can be made: a pipe takes a page for every 4 KiB written and
// frees it as the compressor reads, and wakes the writer as soon as one
// page is free, each time on the compressor's account; a socket moves
// larger pieces and wakes the writer only once most of its buffer is read.
// The compressor spends measurably less time reading. With the progress
// line the default pipe stays, as above.
static void xchannel_to_compressor(int fd[2]) {
  if (progress_option == PROGRESS_OFF && compressor_is_known() &&
      socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0) {
    int size = 1 << 20;
    setsockopt(fd[PWRITE], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // One way only, as a pipe.
    shutdown(fd[PWRITE], SHUT_RD);
    return;
  }
  xpipe_large(fd);
}

// Messages from a filter child carry its role in the program name.
static void set_child_name(const char *name) {
  program_name = name;
  program_invocation_name = const_cast<char *>(name);
}

static const char *archive_file_name() {
  return archive_name_array[0];
}

void xdup2(int from, int to) {
  if (from == to) return;
  if (close(to) != 0 && errno != EBADF) FATAL_ERROR((0, errno, "Cannot close"));
  int fd = dup(from);
  if (fd < 0) FATAL_ERROR((0, errno, "Cannot dup"));
  if (fd != to) abort();
  xclose(from);
}

// Inside the intermediate process: wait for the compressor and end the same
// way it ended, so that the archiver sees the compressor's own result.
[[noreturn]] static void wait_for_grandchild(pid_t pid) {
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) == -1)
    if (errno != EINTR) {
      waitpid_error(use_compress_program_option);
      break;
    }
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    signal(sig, SIG_DFL);
    raise(sig);
  }
  _exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0);
}

// The program may carry arguments ("zstd -19 -T0"); "-d" goes after them.
// Never through a shell.
[[noreturn]] static void exec_compressor(bool decompress) {
  std::vector<std::string> words;
  if (!split_command_words(use_compress_program_option, words))
    words.assign(1, use_compress_program_option);
  if (decompress)
    words.emplace_back("-d");
  else if (compress_level_option >= 0 && !compress_program_is_command) {
    // Formatted, not "-" + to_string: g++ 12 -O3 warns falsely of overlap there.
    char level[16];
    snprintf(level, sizeof level, "-%d", compress_level_option);
    words.emplace_back(level);
  }
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  exec_fatal(argv[0]);
}

// The re-blocking process's own record, page aligned as the record
// buffer's; it lives until the process ends.
static char *child_record() {
  static void *record;
  if (posix_memalign(&record, (size_t)sysconf(_SC_PAGESIZE), record_size) != 0) xalloc_die();
  return static_cast<char *>(record);
}

// Re-blocking for writing: cut the compressor's output into whole records,
// padding the last one with zeros.
[[noreturn]] static void reblock_compressed_output(pid_t grandchild_pid) {
  char *buffer = child_record();
  for (;;) {
    size_t length = 0;
    while (length < record_size) {
      ssize_t status = safe_read(STDIN_FILENO, buffer + length, record_size - length);
      if (status < 0) read_fatal(use_compress_program_option);
      if (status == 0) break;
      length += status;
    }
    if (length == 0) break;
    if (length < record_size) std::memset(buffer + length, 0, record_size - length);
    size_t status = write_medium(buffer, record_size);
    if (status != record_size) stream_report.write_error(status);
    if (length < record_size) break;
  }
  wait_for_grandchild(grandchild_pid);
}

pid_t sys_child_open_for_compress() {
  int parent_pipe[2];
  xchannel_to_compressor(parent_pipe);
  pid_t pid = flushed_fork();
  if (pid > 0) {
    archive = parent_pipe[PWRITE];
    xclose(parent_pipe[PREAD]);
    return pid;
  }

  set_child_name("tar (child)");
  signal(SIGPIPE, SIG_DFL);
  xdup2(parent_pipe[PREAD], STDIN_FILENO);
  xclose(parent_pipe[PWRITE]);

  const char *name = archive_file_name();
  bool remote = tpx_name_is_remote(name);
  if (!remote && is_regular_file(name)) {
    // The compressor writes the file itself.
    if (std::strcmp(name, "-") != 0) {
      bool backed_up;
      archive = open_archive_truncating(name, O_WRONLY, &backed_up);
      if (archive < 0) {
        int saved_errno = errno;
        if (backed_up) undo_last_backup();
        errno = saved_errno;
        open_fatal(name);
      }
      // The backup's "Renaming" line must leave before the compressor
      // takes over the standard output.
      std::fflush(stdlis);
      xdup2(archive, STDOUT_FILENO);
    }
    exec_compressor(false);
  }

  int child_pipe[2];
  xpipe_large(child_pipe);
  pid_t grandchild_pid = flushed_fork();
  if (grandchild_pid == 0) {
    set_child_name("tar (grandchild)");
    xdup2(child_pipe[PWRITE], STDOUT_FILENO);
    xclose(child_pipe[PREAD]);
    exec_compressor(false);
  }

  xdup2(child_pipe[PREAD], STDIN_FILENO);
  xclose(child_pipe[PWRITE]);
  if (std::strcmp(name, "-") == 0)
    archive = STDOUT_FILENO;
  else
    archive = tpxopen(name, O_WRONLY | O_CREAT | O_TRUNC, MODE_RW, rsh_command_option);
  if (archive < 0) open_fatal(name);
  reblock_compressed_output(grandchild_pid);
}

// Re-blocking for reading: read the archive a record at a time and feed it
// to the decompressor.
[[noreturn]] static void reblock_compressed_input(pid_t grandchild_pid) {
  char *buffer = child_record();
  for (;;) {
    stream_report.clear_read_errors();
    ssize_t status;
    while ((status = tpxread(archive, buffer, record_size)) < 0) stream_report.read_error();
    if (status == 0) break;
    if (full_write(STDOUT_FILENO, buffer, status) != static_cast<size_t>(status))
      write_error(use_compress_program_option);
  }
  xclose(STDOUT_FILENO);
  wait_for_grandchild(grandchild_pid);
}

pid_t sys_child_open_for_uncompress() {
  int parent_pipe[2];
  xpipe_large(parent_pipe);
  pid_t pid = flushed_fork();
  if (pid > 0) {
    archive = parent_pipe[PREAD];
    xclose(parent_pipe[PWRITE]);
    return pid;
  }

  set_child_name("tar (child)");
  signal(SIGPIPE, SIG_DFL);
  xdup2(parent_pipe[PWRITE], STDOUT_FILENO);
  xclose(parent_pipe[PREAD]);

  const char *name = archive_file_name();
  bool remote = tpx_name_is_remote(name);
  if (std::strcmp(name, "-") != 0 && !remote && is_regular_file(name)) {
    archive = open(name, O_RDONLY);
    if (archive < 0) open_fatal(name);
    xdup2(archive, STDIN_FILENO);
    exec_compressor(true);
  }

  int child_pipe[2];
  xpipe_large(child_pipe);
  pid_t grandchild_pid = flushed_fork();
  if (grandchild_pid == 0) {
    set_child_name("tar (grandchild)");
    xdup2(child_pipe[PREAD], STDIN_FILENO);
    xclose(child_pipe[PWRITE]);
    exec_compressor(true);
  }

  xdup2(child_pipe[PWRITE], STDOUT_FILENO);
  xclose(child_pipe[PREAD]);
  if (std::strcmp(name, "-") == 0)
    archive = STDIN_FILENO;
  else
    archive = tpxopen(name, O_RDONLY, MODE_RW, rsh_command_option);
  if (archive < 0) open_fatal(name);
  reblock_compressed_input(grandchild_pid);
}

void sys_wait_for_child(pid_t pid, bool eof) {
  if (pid == 0) return;
  int wait_status;
  while (waitpid(pid, &wait_status, 0) == -1)
    if (errno != EINTR) {
      waitpid_error(use_compress_program_option);
      return;
    }
  if (WIFSIGNALED(wait_status)) {
    // A decompressor still writing when the reader stopped at the end of
    // the archive, before the end of its data, dies of SIGPIPE; that is no
    // failure. Once all data was read no SIGPIPE can come from us, and when
    // writing it means the compressed output was cut short.
    int sig = WTERMSIG(wait_status);
    bool reader_stopped_early = access_mode == ACCESS_READ && !eof;
    if (!(reader_stopped_early && sig == SIGPIPE))
      FATAL_ERROR((0, 0, "%s: Child died with signal %d",
                   quotearg_colon(use_compress_program_option), sig));
  } else if (WEXITSTATUS(wait_status) != 0)
    FATAL_ERROR((0, 0, "Child returned status %d", WEXITSTATUS(wait_status)));
}

// ---------------------------------------------------------------- environment

static void str_to_env(const char *name, const char *value) {
  if (value) {
    if (setenv(name, value, 1) != 0) xalloc_die();
  } else
    unsetenv(name);
}

static void dec_to_env(const char *name, uintmax_t num) {
  str_to_env(name, std::to_string(num).c_str());
}

static void oct_to_env(const char *name, unsigned long num) {
  char buf[3 + sizeof num * 3];
  std::snprintf(buf, sizeof buf, "0%lo", num);
  str_to_env(name, buf);
}

static void chr_to_env(const char *name, char c) {
  char buf[2] = {c, 0};
  str_to_env(name, buf);
}

static void time_to_env(const char *name, struct timespec t) {
  char buf[TIMESPEC_STRSIZE_BOUND];
  str_to_env(name, code_timespec(t, buf));
}

static const char *format_text() {
  return archive_format_string(current_format == DEFAULT_FORMAT ? archive_format : current_format);
}

static const char *current_archive_name() {
  return archive_name_cursor ? *archive_name_cursor : archive_name_array[0];
}

void stat_to_env(const char *file_name, int typechar, tar_stat *st) {
  str_to_env("TAR_VERSION", "1.23");
  str_to_env("TAR_ARCHIVE", current_archive_name());
  dec_to_env("TAR_VOLUME",
             archive_name_cursor ? archive_name_cursor - archive_name_array.data() + 1 : 1);
  dec_to_env("TAR_BLOCKING_FACTOR", blocking_factor);
  str_to_env("TAR_FORMAT", format_text());
  chr_to_env("TAR_FILETYPE", typechar);
  oct_to_env("TAR_MODE", st->stat.st_mode & ~S_IFMT);
  str_to_env("TAR_FILENAME", file_name);
  str_to_env("TAR_REALNAME", st->file_name.c_str());
  str_to_env("TAR_UNAME", st->uname ? st->uname->c_str() : nullptr);
  str_to_env("TAR_GNAME", st->gname ? st->gname->c_str() : nullptr);
  time_to_env("TAR_ATIME", st->atime);
  time_to_env("TAR_MTIME", st->mtime);
  time_to_env("TAR_CTIME", st->ctime);
  dec_to_env("TAR_SIZE", st->stat.st_size);
  dec_to_env("TAR_UID", st->stat.st_uid);
  dec_to_env("TAR_GID", st->stat.st_gid);

  switch (typechar) {
    case 'b':
    case 'c':
      dec_to_env("TAR_MINOR", minor(st->stat.st_rdev));
      dec_to_env("TAR_MAJOR", major(st->stat.st_rdev));
      str_to_env("TAR_LINKNAME", nullptr);
      break;
    case 'h':
    case 'l':
      str_to_env("TAR_MINOR", nullptr);
      str_to_env("TAR_MAJOR", nullptr);
      str_to_env("TAR_LINKNAME", st->link_name.c_str());
      break;
    default:
      str_to_env("TAR_MINOR", nullptr);
      str_to_env("TAR_MAJOR", nullptr);
      str_to_env("TAR_LINKNAME", nullptr);
      break;
  }
}

// The variables every script gets.
static void script_env(const char *archive_name) {
  str_to_env("TAR_VERSION", "1.23");
  str_to_env("TAR_ARCHIVE", archive_name);
}

static void script_env_tail() {
  dec_to_env("TAR_BLOCKING_FACTOR", blocking_factor);
  str_to_env("TAR_SUBCOMMAND", subcommand_string(subcommand_option));
  str_to_env("TAR_FORMAT", format_text());
}

// Wait for PID, retrying interrupted waits; false after another failure,
// which is reported for NAME.
static bool wait_reporting(pid_t pid, int *status, const char *name) {
  while (waitpid(pid, status, 0) == -1)
    if (errno != EINTR) {
      waitpid_error(name);
      return false;
    }
  return true;
}

// ---------------------------------------------------------------- --to-command

int sys_exec_command(const char *file_name, int typechar, tar_stat *st) {
  int p[2];
  xpipe(p);
  pipe_handler = signal(SIGPIPE, SIG_IGN);
  global_pid = flushed_fork();
  if (global_pid != 0) {
    xclose(p[PREAD]);
    return p[PWRITE];
  }

  xdup2(p[PREAD], STDIN_FILENO);
  xclose(p[PWRITE]);
  stat_to_env(file_name, typechar, st);
  execl("/bin/sh", "sh", "-c", to_command_option, static_cast<char *>(nullptr));
  exec_fatal(file_name);
}

void sys_wait_command(const char *file_name) {
  if (global_pid < 0) return;
  signal(SIGPIPE, pipe_handler);
  int status;
  while (waitpid(global_pid, &status, 0) == -1)
    if (errno != EINTR) {
      global_pid = -1;
      waitpid_error(to_command_option);
      return;
    }
  unsigned long pid = global_pid;
  if (WIFEXITED(status)) {
    if (!ignore_command_error_option && WEXITSTATUS(status))
      ERROR((0, 0, "%lu: Child returned status %d", pid, WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    // The member did not reach its destination: a failure, unless
    // command failures are to be ignored.
    if (ignore_command_error_option)
      WARN((0, 0, "%s: Child %s terminated on signal %d", quotearg_colon(file_name),
            quote_n(1, to_command_option), WTERMSIG(status)));
    else
      ERROR((0, 0, "%s: Child %s terminated on signal %d", quotearg_colon(file_name),
             quote_n(1, to_command_option), WTERMSIG(status)));
  } else
    ERROR((0, 0, "%lu: Child terminated on unknown reason", pid));
  global_pid = -1;
}

// ---------------------------------------------------------------- scripts

int sys_exec_info_script(const char **archive_name, int volume_number) {
  int p[2];
  xpipe(p);
  void (*saved_handler)(int) = signal(SIGPIPE, SIG_IGN);
  pid_t pid = flushed_fork();
  if (pid == 0) {
    script_env(*archive_name);
    dec_to_env("TAR_VOLUME", volume_number);
    script_env_tail();
    dec_to_env("TAR_FD", p[PWRITE]);
    xclose(p[PREAD]);
    execl("/bin/sh", "sh", "-c", info_script_option, static_cast<char *>(nullptr));
    exec_fatal(info_script_option);
  }

  xclose(p[PWRITE]);
  std::string line;
  char c;
  while (safe_read(p[PREAD], &c, 1) == 1 && c != '\n') line += c;
  // Closed before waiting, so a script that writes on cannot block.
  xclose(p[PREAD]);

  int status;
  if (!wait_reporting(pid, &status, info_script_option)) {
    signal(SIGPIPE, saved_handler);
    return -1;
  }
  signal(SIGPIPE, saved_handler);
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == 0 && !line.empty()) {
    char *name = strdup(line.c_str());
    if (!name) xalloc_die();
    *archive_name = name;
  }
  return WEXITSTATUS(status);
}

void sys_exec_checkpoint_script(const char *script_name, const char *archive_name,
                                int checkpoint_number) {
  pid_t pid = flushed_fork();
  if (pid == 0) {
    script_env(archive_name);
    dec_to_env("TAR_CHECKPOINT", checkpoint_number);
    script_env_tail();
    execl("/bin/sh", "sh", "-c", script_name, static_cast<char *>(nullptr));
    exec_fatal(script_name);
  }
  int status;
  wait_reporting(pid, &status, script_name);
}

void sys_spawn_shell() {
  const char *shell = getenv("SHELL");
  if (!shell) shell = "/bin/sh";
  pid_t pid = flushed_fork();
  if (pid == 0) {
    execlp(shell, "-sh", "-i", static_cast<char *>(nullptr));
    exec_fatal(shell);
  }
  int status;
  wait_reporting(pid, &status, shell);
}

bool split_command_words(const char *text, std::vector<std::string> &words) {
  words.clear();
  std::string word;
  bool in_word = false;
  for (const char *p = text; *p; p++) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '\\' && p[1] == '\n') {  // backslash-newline joins lines
      p++;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (!*++p) return false;
      word += *p;
    } else if (c == '\'') {
      const char *end = strchr(p + 1, '\'');
      if (!end) return false;
      word.append(p + 1, end - p - 1);
      p = end;
    } else if (c == '"') {
      for (p++; *p != '"'; p++) {
        if (!*p) return false;
        if (*p == '\\' && p[1] && strchr("$`\"\\\n", p[1])) {
          p++;
          if (*p == '\n') continue;
        }
        word += *p;
      }
    } else
      word += c;
  }
  if (in_word) words.push_back(std::move(word));
  return !words.empty();
}
