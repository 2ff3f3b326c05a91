// Stand-ins until the record buffer, front end and names modules land.
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "common.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"

// Weak fallbacks for archive input and output, fatal errors and child processes, with a working
// time formatter among them. No name counts as remote, so opening and reading go straight to the
// system calls on plain descriptors. The write helpers turn a failure into a count of 0, which
// leaves errno as the only sign of the cause. The fatal routines that take a name print it and
// then exit with status 2 through fatal_exit.
bool tpx_name_is_remote(const char *name);
int tpxopen(const char *name, int flags, mode_t mode, const char *command);
ssize_t tpxread(int fd, void *buf, size_t n);
size_t sys_write_archive_buffer();
const char *archive_format_string(enum archive_format_t format);
const char *subcommand_string(enum subcommand sub);

[[gnu::weak]] bool tpx_name_is_remote(const char *) {
  return false;
}
[[gnu::weak]] int tpxopen(const char *name, int flags, mode_t mode, const char *) {
  return open(name, flags, mode);
}
[[gnu::weak]] ssize_t tpxread(int fd, void *buf, size_t n) {
  return read(fd, buf, n);
}
[[gnu::weak]] size_t sys_write_archive_buffer() {
  ssize_t n = write(archive, record_start, record_size);
  return n < 0 ? 0 : n;
}
[[gnu::weak]] const char *archive_format_string(enum archive_format_t) {
  return "gnu";
}
[[gnu::weak]] const char *subcommand_string(enum subcommand) {
  return "-x";
}
[[gnu::weak]] bool unquote_string(std::string &) {
  return true;
}

// Header writer utilities.
// Seconds, then '.' and the fraction without trailing zeros; negative times
// as '-' and the magnitude.
[[gnu::weak]] char const *code_timespec(struct timespec t, char *sbuf) {
  intmax_t s = t.tv_sec;
  long ns = t.tv_nsec;
  if (ns < 0 || ns > 999999999) ns = 0;
  bool negative = s < 0;
  uintmax_t magnitude;
  if (negative) {
    // A negative time holds its seconds rounded down plus a positive fraction: -1.5 comes in as -2
    // and 500000000, and becomes -1 and 500000000 here.
    if (ns != 0) {
      s++;
      ns = 1000000000 - ns;
    }
    // Negating as unsigned also covers the lowest intmax_t, which has no positive counterpart.
    magnitude = -static_cast<uintmax_t>(s);
  } else
    magnitude = s;
  // The sign comes from the original seconds, since s may now be 0: -1 and 750000000 give "-0.25".
  std::string text = negative && (magnitude || ns) ? "-" : "";
  text += std::to_string(magnitude);
  if (ns) {
    // A dot, nine digits and the terminating null.
    char frac[11];
    std::snprintf(frac, sizeof frac, ".%09ld", ns);
    // ns is not 0 here, so a nonzero digit stops the trimming before the dot.
    size_t len = std::strlen(frac);
    while (frac[len - 1] == '0') len--;
    text.append(frac, len);
  }
  return strcpy(sbuf, text.c_str());
}

// Record buffer.
[[gnu::weak]] int archive = -1;
[[gnu::weak]] union block *record_start;
[[gnu::weak]] void archive_read_error() {}
[[gnu::weak]] void archive_write_error(ssize_t) {
  // Leaves at once, without exit handlers or flushing stdio.
  _exit(2);
}
[[gnu::weak]] void clear_read_error_count() {}
[[gnu::weak]] ssize_t safe_read(int fd, void *buf, size_t count) {
  return read(fd, buf, count);
}
[[gnu::weak]] size_t full_write(int fd, void const *buf, size_t count) {
  ssize_t n = write(fd, buf, count);
  return n < 0 ? 0 : n;
}
[[gnu::weak]] bool is_regular_file(const char *name) {
  struct stat st;
  // A missing file counts as regular; any other stat failure does not.
  return stat(name, &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
}
[[gnu::weak]] void xclose(int fd) {
  close(fd);
}

// Backups.
[[gnu::weak]] bool maybe_backup_file(const char *, bool) {
  // open_archive_truncating takes false as a reason to stop.
  return false;
}
[[gnu::weak]] void undo_last_backup() {}

// Diagnostics.
[[gnu::weak]] int exit_status;
[[gnu::weak]] void (*fatal_exit_hook)();
[[gnu::weak]] void fatal_exit() {
  exit(2);
}
[[gnu::weak]] void xalloc_die() {
  abort();
}
[[gnu::weak]] void exec_fatal(const char *name) {
  error(0, errno, "%s: Cannot exec", name);
  fatal_exit();
}
[[gnu::weak]] void open_fatal(const char *name) {
  error(0, errno, "%s: Cannot open", name);
  fatal_exit();
}
[[gnu::weak]] void read_fatal(const char *name) {
  error(0, errno, "%s: Cannot read", name);
  fatal_exit();
}
[[gnu::weak]] void waitpid_error(const char *name) {
  // Unlike the fatal routines, this one returns to its caller.
  error(0, errno, "%s: Cannot waitpid", name);
}
[[gnu::weak]] void write_error(const char *name) {
  error(0, errno, "%s: Cannot write", name);
}
[[gnu::weak]] pid_t xfork() {
  return fork();
}
[[gnu::weak]] void xpipe(int fd[2]) {
  if (pipe(fd) < 0) abort();
}
