// Diagnostics: the four strengths and the file diagnostic families. Every
// message goes through glibc's error(), which prefixes the program name as
// invoked; the exit paths the strengths end in are paxexit.h's.
#pragma once

#include <error.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "paxexit.h"

// Warning classes of --warning.
#define WARN_ALONE_ZERO_BLOCK 0x00000001
#define WARN_BAD_DUMPDIR 0x00000002
#define WARN_CACHEDIR 0x00000004
#define WARN_CONTIGUOUS_CAST 0x00000008
#define WARN_FILE_CHANGED 0x00000010
#define WARN_FILE_IGNORED 0x00000020
#define WARN_FILE_REMOVED 0x00000040
#define WARN_FILE_SHRANK 0x00000080
#define WARN_FILE_UNCHANGED 0x00000100
#define WARN_FILENAME_WITH_NULS 0x00000200
#define WARN_IGNORE_ARCHIVE 0x00000400
#define WARN_IGNORE_NEWER 0x00000800
#define WARN_NEW_DIRECTORY 0x00001000
#define WARN_RENAME_DIRECTORY 0x00002000
#define WARN_SYMLINK_CAST 0x00004000
#define WARN_TIMESTAMP 0x00008000
#define WARN_UNKNOWN_CAST 0x00010000
#define WARN_UNKNOWN_KEYWORD 0x00020000
#define WARN_XDEV 0x00040000
#define WARN_VERBOSE_WARNINGS (WARN_NEW_DIRECTORY | WARN_RENAME_DIRECTORY)
#define WARN_ALL (0xffffffff & ~WARN_VERBOSE_WARNINGS)

// Called before every diagnostic, before its arguments are formatted, so
// that messages queued elsewhere (the writer threads') come out first
// without sharing the quoting slots of the message that follows; errno is
// kept for that message.
extern void (*before_diagnostic_hook)();
inline void before_diagnostic() {
  if (before_diagnostic_hook) {
    int e = errno;
    before_diagnostic_hook();
    errno = e;
  }
}

// Strengths. Use as WARN ((0, errno, "%s: text", quotearg_colon (name))).
#define WARN(args) (before_diagnostic(), error args)
#define ERROR(args) (before_diagnostic(), error args, exit_status = 2)
#define FATAL_ERROR(args) (before_diagnostic(), error args, fatal_exit())
#define USAGE_ERROR(args) (before_diagnostic(), error args, usage(2))
// A warning of class OPT, printed only when the class is enabled.
#define WARNOPT(opt, args)                  \
  do {                                      \
    if (warning_option & (opt)) WARN(args); \
  } while (0)

// The file diagnostic families: "NAME: Cannot CALL" with errno's text.
// _error reports it as an error (exit status 2), _warn as a warning
// ("NAME: Warning: Cannot CALL"), _fatal and then the fatal path. errno is
// read first, so the caller need not save it.
void call_arg_error(const char *call, const char *name);
void call_arg_warn(const char *call, const char *name);
[[noreturn]] void call_arg_fatal(const char *call, const char *name);

// The families, one a call, each named after its call and strength.
void close_error(const char *name);
void close_warn(const char *name);
[[noreturn]] void exec_fatal(const char *name);
void mkdir_error(const char *name);
void mkfifo_error(const char *name);
void mknod_error(const char *name);
void open_error(const char *name);
void open_warn(const char *name);
[[noreturn]] void open_fatal(const char *name);
void read_error(const char *name);
[[noreturn]] void read_fatal(const char *name);
void readlink_error(const char *name);
void readlink_warn(const char *name);
void rmdir_error(const char *name);
void savedir_error(const char *name);
void savedir_warn(const char *name);
void seek_error(const char *name);
void seek_warn(const char *name);
void stat_error(const char *name);
void stat_warn(const char *name);
[[noreturn]] void stat_fatal(const char *name);
void truncate_error(const char *name);
void truncate_warn(const char *name);
void unlink_error(const char *name);
void utime_error(const char *name);
void waitpid_error(const char *name);
void write_error(const char *name);
[[noreturn]] void write_fatal(const char *name);
[[noreturn]] void chdir_fatal(const char *name);

// The same with what was asked: the mode, owner, link, offset or sizes.
void chmod_error_details(const char *name, mode_t mode);
void chown_error_details(const char *name, uid_t uid, gid_t gid);
void link_error(const char *target, const char *name);
void symlink_error(const char *contents, const char *name);
void read_error_details(const char *name, uintmax_t offset, size_t size);
void read_warn_details(const char *name, uintmax_t offset, size_t size);
[[noreturn]] void read_fatal_details(const char *name, uintmax_t offset, size_t size);
void seek_error_details(const char *name, uintmax_t offset);
void seek_warn_details(const char *name, uintmax_t offset);
void write_error_details(const char *name, size_t written, size_t size);
[[noreturn]] void write_fatal_details(const char *name, size_t written, size_t size);
// MODE's nine permission letters (setuid, setgid, sticky shown in place)
// and a NUL into TEXT, which holds 10 bytes.
void pax_decode_mode(mode_t mode, char *text);

// Warning or error, by --ignore-failed-read. The _removed_ ones: a name
// met in a directory walk (not TOP_LEVEL) that is gone (ENOENT) gets the
// file-removed warning and status 1; anything else goes to DIAGNOSTIC.
void open_diag(const char *name);
void close_diag(const char *name);
void readlink_diag(const char *name);
void savedir_diag(const char *name);
void stat_diag(const char *name);
void read_diag_details(const char *name, uintmax_t offset, size_t size);
void seek_diag_details(const char *name, uintmax_t offset);
void file_removed_diag(const char *name, bool top_level, void (*diagnostic)(const char *));
void dir_removed_diag(const char *name, bool top_level, void (*diagnostic)(const char *));

// fork and pipe, fatal when they fail.
pid_t xfork();
void xpipe(int fd[2]);
