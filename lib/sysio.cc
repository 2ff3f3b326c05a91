// Descriptor reads and writes that survive signals.
#include "sysio.h"

#include <unistd.h>

#include <cerrno>

// Wraps read and write so that a call interrupted by a signal is restarted instead of failing.
ssize_t safe_read(int fd, void *buf, size_t count) {
  for (;;) {
    ssize_t r = read(fd, buf, count);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

size_t full_write(int fd, void const *buf, size_t count) {
  size_t total = 0;
  const char *p = static_cast<const char *>(buf);
  while (count > 0) {
    ssize_t w = write(fd, p, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Zero sets no errno and retrying could spin forever, so it counts as an error.
    if (w == 0) {
      errno = ENOSPC;
      break;
    }
    total += w;
    p += w;
    count -= w;
  }
  return total;
}
