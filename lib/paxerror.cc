// File diagnostic families: fixed texts, strengths and exit status.
#include "paxerror.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "common.h"
#include "quotearg.h"

// Null means that no hook is set, so it has to be tested before a call through it.
void (*before_diagnostic_hook)() = nullptr;

// Builds the message from the name of the failed call: "open" and "a" give "a: Cannot open". errno
// is copied first because quoting the name may change it before the message is made. The caller
// must likewise run nothing that could alter errno between the failure and this call.
void call_arg_error(const char *call, const char *name) {
  int e = errno;
  ERROR((0, e, "%s: Cannot %s", quotearg_colon(name), call));
}

// Same errno rule as call_arg_error, but the text is marked as a warning and goes through WARN.
void call_arg_warn(const char *call, const char *name) {
  int e = errno;
  WARN((0, e, "%s: Warning: Cannot %s", quotearg_colon(name), call));
}

// For failures the run cannot go on from: xfork and xpipe have no failure path after this call.
void call_arg_fatal(const char *call, const char *name) {
  int e = errno;
  FATAL_ERROR((0, e, "%s: Cannot %s", quotearg_colon(name), call));
}

// The wrappers from here to chdir_fatal fix the call's name and, by their suffix, the strength.
// They do nothing before passing on, so errno reaches the helper intact. Their common signature
// lets them serve as the diagnostic argument of file_removed_diag and dir_removed_diag.
void close_error(const char *name) {
  call_arg_error("close", name);
}
void close_warn(const char *name) {
  call_arg_warn("close", name);
}
void exec_fatal(const char *name) {
  call_arg_fatal("exec", name);
}
void mkdir_error(const char *name) {
  call_arg_error("mkdir", name);
}
void mkfifo_error(const char *name) {
  call_arg_error("mkfifo", name);
}
void mknod_error(const char *name) {
  call_arg_error("mknod", name);
}
void open_error(const char *name) {
  call_arg_error("open", name);
}
void open_warn(const char *name) {
  call_arg_warn("open", name);
}
void open_fatal(const char *name) {
  call_arg_fatal("open", name);
}
void read_error(const char *name) {
  call_arg_error("read", name);
}
void read_fatal(const char *name) {
  call_arg_fatal("read", name);
}
void readlink_error(const char *name) {
  call_arg_error("readlink", name);
}
void readlink_warn(const char *name) {
  call_arg_warn("readlink", name);
}
void rmdir_error(const char *name) {
  call_arg_error("rmdir", name);
}
void savedir_error(const char *name) {
  call_arg_error("savedir", name);
}
void savedir_warn(const char *name) {
  call_arg_warn("savedir", name);
}
void seek_error(const char *name) {
  call_arg_error("seek", name);
}
void seek_warn(const char *name) {
  call_arg_warn("seek", name);
}
void stat_error(const char *name) {
  call_arg_error("stat", name);
}
void stat_warn(const char *name) {
  call_arg_warn("stat", name);
}
void stat_fatal(const char *name) {
  call_arg_fatal("stat", name);
}
void truncate_error(const char *name) {
  call_arg_error("truncate", name);
}
void truncate_warn(const char *name) {
  call_arg_warn("truncate", name);
}
void unlink_error(const char *name) {
  call_arg_error("unlink", name);
}
void utime_error(const char *name) {
  call_arg_error("utime", name);
}
void waitpid_error(const char *name) {
  call_arg_error("waitpid", name);
}
void write_error(const char *name) {
  call_arg_error("write", name);
}
void write_fatal(const char *name) {
  call_arg_fatal("write", name);
}
void chdir_fatal(const char *name) {
  call_arg_fatal("chdir", name);
}

void chmod_error_details(const char *name, mode_t mode) {
  int e = errno;
  // Nine permission characters and the terminating NUL, exactly what pax_decode_mode writes.
  char buf[10];
  pax_decode_mode(mode, buf);
  ERROR((0, e, "%s: Cannot change mode to %s", quotearg_colon(name), buf));
}

void chown_error_details(const char *name, uid_t uid, gid_t gid) {
  int e = errno;
  // The casts make the ids match %lu whatever the width of uid_t and gid_t.
  ERROR((0, e, "%s: Cannot change ownership to uid %lu, gid %lu", quotearg_colon(name),
         (unsigned long)uid, (unsigned long)gid));
}

// The existing file comes first and the link to be made second, but the message opens with the
// link. The target is quoted in slot 1 because quotearg_colon uses slot 0, and sharing a slot
// would let one quoted string overwrite the other.
void link_error(const char *target, const char *name) {
  int e = errno;
  ERROR((0, e, "%s: Cannot hard link to %s", quotearg_colon(name), quote_n(1, target)));
}

// Takes the text stored in the link, then the link's own name; the two quoting slots are kept
// apart as in link_error.
void symlink_error(const char *contents, const char *name) {
  int e = errno;
  ERROR((0, e, "%s: Cannot create symlink to %s", quotearg_colon(name), quote_n(1, contents)));
}

void read_error_details(const char *name, uintmax_t offset, size_t size) {
  int e = errno;
  // Ample for the offset: a 64-bit value has at most 20 digits.
  char buf[32];
  snprintf(buf, sizeof buf, "%ju", offset);
  // A size of 1 picks the format with the singular "byte"; 0 and larger sizes take the plural.
  ERROR((0, e,
         size == 1 ? "%s: Read error at byte %s, while reading %lu byte"
                   : "%s: Read error at byte %s, while reading %lu bytes",
         quotearg_colon(name), buf, (unsigned long)size));
}

// The counterpart of read_error_details for a failure the run tolerates; read_diag_details chooses
// between them.
void read_warn_details(const char *name, uintmax_t offset, size_t size) {
  int e = errno;
  char buf[32];
  snprintf(buf, sizeof buf, "%ju", offset);
  WARN((0, e,
        size == 1 ? "%s: Warning: Read error at byte %s, while reading %lu byte"
                  : "%s: Warning: Read error at byte %s, while reading %lu bytes",
        quotearg_colon(name), buf, (unsigned long)size));
}

// Reports with the text of an ordinary read error, offset and size included, and then ends the
// run.
void read_fatal_details(const char *name, uintmax_t offset, size_t size) {
  read_error_details(name, offset, size);
  fatal_exit();
}

void seek_error_details(const char *name, uintmax_t offset) {
  int e = errno;
  char buf[32];
  snprintf(buf, sizeof buf, "%ju", offset);
  ERROR((0, e, "%s: Cannot seek to %s", quotearg_colon(name), buf));
}

void seek_warn_details(const char *name, uintmax_t offset) {
  int e = errno;
  char buf[32];
  snprintf(buf, sizeof buf, "%ju", offset);
  WARN((0, e, "%s: Warning: Cannot seek to %s", quotearg_colon(name), buf));
}

void write_error_details(const char *name, size_t written, size_t size) {
  // With nothing written, errno must hold the reason and write_error reports it. A short write
  // does not set errno, so the other branch passes 0 and gives the counts instead: 512 of 10240
  // prints "Wrote only 512 of 10240 bytes".
  if (written == 0)
    write_error(name);
  else
    ERROR((0, 0, size == 1 ? "%s: Wrote only %lu of %lu byte" : "%s: Wrote only %lu of %lu bytes",
           name, (unsigned long)written, (unsigned long)size));
}

void write_fatal_details(const char *name, size_t written, size_t size) {
  write_error_details(name, written, size);
  fatal_exit();
}

// Writes the nine letters of ls without the file type, so text needs room for 10 bytes. The set-id
// and sticky bits share the execute positions, in lower case if execute is set too and in upper
// case if not: 04755 gives rwsr-xr-x, 04644 gives rwSr--r--, 01777 gives rwxrwxrwt.
void pax_decode_mode(mode_t mode, char *text) {
  char *s = text;
  *s++ = mode & S_IRUSR ? 'r' : '-';
  *s++ = mode & S_IWUSR ? 'w' : '-';
  *s++ = mode & S_ISUID ? (mode & S_IXUSR ? 's' : 'S') : (mode & S_IXUSR ? 'x' : '-');
  *s++ = mode & S_IRGRP ? 'r' : '-';
  *s++ = mode & S_IWGRP ? 'w' : '-';
  *s++ = mode & S_ISGID ? (mode & S_IXGRP ? 's' : 'S') : (mode & S_IXGRP ? 'x' : '-');
  *s++ = mode & S_IROTH ? 'r' : '-';
  *s++ = mode & S_IWOTH ? 'w' : '-';
  *s++ = mode & S_ISVTX ? (mode & S_IXOTH ? 't' : 'T') : (mode & S_IXOTH ? 'x' : '-');
  *s = '\0';
}

// ---- warning or error, by --ignore-failed-read

void open_diag(const char *name) {
  // The option turns a failed read into a warning. The same test is repeated in the functions
  // below, so callers need not know about the option; errno must still be that of the failed call.
  if (ignore_failed_read_option)
    open_warn(name);
  else
    open_error(name);
}

void close_diag(const char *name) {
  if (ignore_failed_read_option)
    close_warn(name);
  else
    close_error(name);
}

void readlink_diag(const char *name) {
  if (ignore_failed_read_option)
    readlink_warn(name);
  else
    readlink_error(name);
}

void savedir_diag(const char *name) {
  if (ignore_failed_read_option)
    savedir_warn(name);
  else
    savedir_error(name);
}

void stat_diag(const char *name) {
  if (ignore_failed_read_option)
    stat_warn(name);
  else
    stat_error(name);
}

void read_diag_details(const char *name, uintmax_t offset, size_t size) {
  if (ignore_failed_read_option)
    read_warn_details(name, offset, size);
  else
    read_error_details(name, offset, size);
}

void seek_diag_details(const char *name, uintmax_t offset) {
  if (ignore_failed_read_option)
    seek_warn_details(name, offset);
  else
    seek_error_details(name, offset);
}

// For a name found while walking a directory, ENOENT means that it vanished before it was read,
// which gets a milder message. A top-level name that is missing, or any other errno, goes to the
// diagnostic passed in.
void file_removed_diag(const char *name, bool top_level, void (*diagnostic)(const char *)) {
  // errno is read before anything else runs, and the diagnostic in the other branch still finds it
  // unchanged.
  if (!top_level && errno == ENOENT) {
    WARNOPT(WARN_FILE_REMOVED, (0, 0, "%s: File removed before we read it", quotearg_colon(name)));
    // Set apart from the warning, so the exit status records the vanished file even if that
    // warning is turned off.
    set_exit_status(1);
  } else
    diagnostic(name);
}

// The same rule as file_removed_diag, worded for directories and under the same warning keyword.
void dir_removed_diag(const char *name, bool top_level, void (*diagnostic)(const char *)) {
  if (!top_level && errno == ENOENT) {
    WARNOPT(WARN_FILE_REMOVED,
            (0, 0, "%s: Directory removed before we read it", quotearg_colon(name)));
    set_exit_status(1);
  } else
    diagnostic(name);
}

// ---- processes

pid_t xfork() {
  // Returns 0 in the child and the child's process id in the parent. Callers need no test for -1,
  // since a failure is fatal here; "child process" takes the place of the file name in that
  // message.
  pid_t p = fork();
  if (p == (pid_t)-1) call_arg_fatal("fork", "child process");
  return p;
}

// On success fd[0] is the read end and fd[1] the write end, and the caller has to close both.
void xpipe(int fd[2]) {
  if (pipe(fd) < 0) call_arg_fatal("pipe", "interprocess channel");
}
