// The remote tape client: archives named [user@]host:file are reached
// through a remote shell running tpx on that host.
#pragma once

#include <sys/types.h>

#include <string>

// Position of the ':' in the archive name last found remote by the caller.
extern char *tpx_dev_name__;

// Each returns -1 (tpx_write__: fewer bytes than asked) with errno set on
// failure, like the system call it stands for. Handles given to all but
// tpx_open__ have the caller's bias removed.
int tpx_open__(const char *name, int flags, int bias, const char *remote_shell);
int tpx_close__(int handle);
ssize_t tpx_read__(int handle, char *buffer, size_t length);
size_t tpx_write__(int handle, char *buffer, size_t length);
// A write whose reply is read later (a window of them in flight); LENGTH,
// or what was written of an earlier write that failed.
size_t tpx_write_ahead__(int handle, char *buffer, size_t length);
// Read the replies to the writes in flight: SIZE_MAX when all were whole,
// else what was written of the one that failed.
size_t tpx_flush_writes__(int handle);
// After such a failure: the writes sent after the one that failed.
extern int tpx_writes_after_failure__;
off_t tpx_lseek__(int handle, off_t offset, int whence);
// Only the tape-operation request (MTIOCTOP) is carried.
int tpx_ioctl__(int handle, unsigned long request, char *argument);

// The open-flags line of the open request: the decimal value, a space,
// then the flags by name ("577 O_WRONLY|O_CREAT|O_TRUNC").
std::string encode_oflag(int flags);
