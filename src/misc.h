// File-system support shared by the archive operations.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common.h"

// ---- working directory stack (-C)
// Record -C DIR (relative to the one before it); its index. A DIR that
// means "." gives the index of the last one recorded.
int chdir_arg(const char *dir);
// Make directory I the working directory, saving the one left so it can
// be re-entered; fatal when that cannot be done.
void chdir_do(int i);
// The number of -C directories recorded.
int chdir_count();
int chdir_current();  // index of the directory in effect

// ---- status, times, removal, backups
// stat (DEREF) or lstat: its result.
int deref_stat(bool deref, const char *name, struct stat *buf);
// Put back FILE's access time ATIME[0] (through FD when >= 0, leaving the
// modification time alone where it can): 0, or -1 with errno.
int set_file_atime(int fd, const char *file, struct timespec const atime[2]);

enum remove_option { ORDINARY_REMOVE_OPTION, RECURSIVE_REMOVE_OPTION, WANT_DIRECTORY_REMOVE_OPTION };
// The entry names of directory NAME, "." and ".." left out, in reading
// order; false (errno set) when it cannot be read.
bool list_directory(const char *name, std::vector<std::string> &entries);
// Remove FILE_NAME, whatever it is: 1 when removed; 0 when not (errno
// set); -1 for a non-empty directory under WANT_DIRECTORY_REMOVE_OPTION.
// RECURSIVE_REMOVE_OPTION empties a directory first.
int remove_any_file(const char *file_name, enum remove_option option);
// rmdir, refusing (errno 0) any name that can only mean "." or "/".
int safer_rmdir(const char *file_name);
// --backup: rename FILE_NAME out of the way (not directories; for the
// archive, not devices or remote names), remembered for undo_last_backup,
// which renames it back. False when the rename failed (reported).
bool maybe_backup_file(const char *file_name, bool this_is_the_archive);
void undo_last_backup();

// Directory entry names: the directory and "/" once, then a name after it;
// namebuf_name's result lives until the next call on the same buffer.
struct namebuf;
typedef struct namebuf *namebuf_t;
namebuf_t namebuf_create(const char *dir);
void namebuf_free(namebuf_t buf);
const char *namebuf_name(namebuf_t buf, const char *name);

// ---- string and time-text utilities
// Bytes enough for any code_timespec text, its sign and its NUL.
enum { TIMESPEC_STRSIZE_BOUND = 32 };
// "." and the fraction without trailing zeros, or nothing when NS is 0.
void code_ns_fraction(int ns, char *p);
// Seconds and fraction in decimal; SBUF holds TIMESPEC_STRSIZE_BOUND bytes.
char const *code_timespec(struct timespec t, char *sbuf);
// Remove trailing slashes, never the first character.
char *zap_slashes(char *name);
void zap_slashes(std::string &name);
// When NAME starts with OLD followed by "/", put NEW in place of OLD.
void replace_prefix(std::string &name, const char *old_prefix, size_t old_len,
                    const char *new_prefix, size_t new_len);
