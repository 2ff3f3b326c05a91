// Temporary files that must not outlive a run ended by SIGHUP, SIGINT or
// SIGTERM: each is removed by the signal's handler, which then lets the
// signal end the program with its usual status. Signals the program was
// started with ignored, or given another handler (--totals=SIGNAL), are
// left as they are.
#pragma once

// Remove NAME (relative to the directory DIR_FD, or AT_FDCWD) should one of
// those signals arrive before sigtemp_forget. Call it before creating the
// file, so that no moment is left where the file exists unguarded. Returns
// a handle for sigtemp_forget, or -1 when too many are guarded at once.
int sigtemp_add(int dir_fd, const char *name);
// Stop guarding the file of HANDLE (-1: nothing), once it is renamed or
// removed. The file itself is left alone.
void sigtemp_forget(int handle);
