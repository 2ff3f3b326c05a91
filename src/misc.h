// File-system support shared by the archive operations.
#pragma once

#include <sys/stat.h>

#include <string>

#include "common.h"

// ---- working directory stack (-C)
int chdir_arg(const char *dir);
void chdir_do(int i);
int chdir_count();

// ---- status, times, removal, backups
int deref_stat(bool deref, const char *name, struct stat *buf);
int set_file_atime(int fd, const char *file, struct timespec const atime[2]);

enum remove_option { ORDINARY_REMOVE_OPTION, RECURSIVE_REMOVE_OPTION, WANT_DIRECTORY_REMOVE_OPTION };
int remove_any_file(const char *file_name, enum remove_option option);
int safer_rmdir(const char *file_name);
void queue_deferred_unlink(const char *name, bool is_dir);
void flush_deferred_unlinks(bool force);
void finish_deferred_unlinks();
bool maybe_backup_file(const char *file_name, bool this_is_the_archive);
void undo_last_backup();
