// Keep 0, 1 and 2 taken, so a later open never lands on them.
#include "stdopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int stdopen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int new_fd = -1;
    if (fd == STDIN_FILENO) {
      // Write-only, so reading the "input" fails; /dev/full refuses writes.
      new_fd = open("/dev/full", O_WRONLY);
      if (new_fd != fd) {
        if (new_fd >= 0) close(new_fd);
        new_fd = open("/dev/null", O_WRONLY);
      }
    } else
      new_fd = open("/dev/null", O_RDONLY);
    if (new_fd < 0) return errno;
    if (new_fd != fd) {
      // A lower descriptor was free after all; keep the numbers in order.
      close(new_fd);
      return EBADF;
    }
  }
  return 0;
}
