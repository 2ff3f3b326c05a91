// Descriptor reads and writes that survive signals.
#pragma once

#include <sys/types.h>

#include <cstddef>

// read(2) retried on EINTR: the byte count, 0 at the end, -1 with errno.
ssize_t safe_read(int fd, void *buf, size_t count);
// write(2) retried on EINTR and looped over short writes: the bytes
// written, COUNT unless an error (errno set; ENOSPC when the descriptor
// took nothing) stopped it early.
size_t full_write(int fd, void const *buf, size_t count);
