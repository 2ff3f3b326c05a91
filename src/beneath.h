// Keeping extraction beneath its directory: the directory of a member's
// name is resolved without leaving the extraction directory (the working
// directory in effect), following a symbolic link already on disk only
// while it leads to a place still beneath it.
#pragma once

#include <sys/stat.h>

#include "misc.h"

// Resolve the directory holding NAME and point *BASE at NAME's last
// component, without trailing slashes. Answers a descriptor of that directory, owned here and valid
// until beneath_forget or the second call after this one (the caller must
// not close it), or AT_FDCWD with
// *BASE = NAME when nothing needs checking (--absolute-names, an absolute
// NAME, or extraction into "/"). Answers -1 with errno EXDEV when a link
// on the way leads outside, ENOENT when a directory on the way is missing
// (what exists of it is beneath), or the system's error.
int beneath_parent(const char *name, const char **base);

// False, with errno EXDEV, only when NAME's directories lead outside.
bool beneath_ok(const char *name);

// False, with errno EXDEV, when NAME itself, followed as a directory,
// leads outside; true otherwise (also when it cannot be resolved).
bool beneath_dir_ok(const char *name);

// Something on disk was removed, renamed or replaced: drop the cached
// directory descriptor.
void beneath_forget();

// Whether the kernel's resolution (openat2) may be used; off, every name
// is walked component by component. For tests of the walk.
void beneath_kernel_resolution(bool on);
// For tests that move to another working directory: forget the
// extraction directories too.
void beneath_forget_roots();

// Calls on NAME's last component in its directory resolved beneath, never
// following a link there: -1 with errno (EXDEV when outside) as above.
int beneath_lstat(const char *name, struct stat *st);
int beneath_mkdir(const char *name, mode_t mode);
int beneath_rename(const char *from, const char *to);
// A new descriptor of directory NAME (the caller closes it).
int beneath_open_dir(const char *name);

// Remove NAME as remove_any_file does (1 removed, 0 not with errno, -1 a
// non-empty directory under WANT_DIRECTORY_REMOVE_OPTION), its directories
// resolved beneath; a directory is emptied through descriptors, entries
// removed relative to them. beneath_remove_at removes BASE in DIR_FD.
int beneath_remove(const char *name, enum remove_option option);
int beneath_remove_at(int dir_fd, const char *base, enum remove_option option);
