// File-system support shared by the archive operations.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common.h"

// ---- working directory stack (-C)
int chdir_arg(const char *dir);
void chdir_do(int i);
int chdir_count();
int chdir_current();  // index of the directory in effect

// ---- status, times, removal, backups
int deref_stat(bool deref, const char *name, struct stat *buf);
int set_file_atime(int fd, const char *file, struct timespec const atime[2]);

enum remove_option { ORDINARY_REMOVE_OPTION, RECURSIVE_REMOVE_OPTION, WANT_DIRECTORY_REMOVE_OPTION };
// The entry names of directory NAME, "." and ".." left out, in reading
// order; false (errno set) when it cannot be read.
bool list_directory(const char *name, std::vector<std::string> &entries);
int remove_any_file(const char *file_name, enum remove_option option);
int safer_rmdir(const char *file_name);
bool maybe_backup_file(const char *file_name, bool this_is_the_archive);
void undo_last_backup();

// Directory entry names: the directory and "/" once, then a name after it.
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
