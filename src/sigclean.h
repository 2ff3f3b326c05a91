// Temporary files that must not outlive the run: when SIGHUP, SIGINT or
// SIGTERM ends it, they are removed before the signal takes its course.
// Signals whose disposition is not the default (ignored, or taken by
// --totals) are left alone.
#pragma once

// Remove NAME, in the directory open on DIRFD (AT_FDCWD: the working
// directory), should one of those signals arrive. NAME is copied; the
// handle is for sigclean_forget.
int sigclean_add(int dirfd, const char *name);
// The file is no longer a temporary (renamed, removed or kept on purpose).
void sigclean_forget(int handle);
