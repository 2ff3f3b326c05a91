/* The floor for extracting a plain ustar archive: a yardstick, not an
   archiver. It maps the archive and makes only the calls no extractor can
   avoid: mkdir per directory, open/write/futimens/close per regular file,
   and one utimensat per directory at the end (after its contents). No
   checks beyond what keeps it from running off the archive; links and
   special files are skipped.
     minextract ARCHIVE DIR */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long long octal(const char *p, size_t n) {
  unsigned long long v = 0;
  for (; n && (*p == ' ' || *p == '\0'); p++, n--) {
  }
  for (; n && *p >= '0' && *p <= '7'; p++, n--) v = v * 8 + (unsigned)(*p - '0');
  return v;
}

struct dir_time {
  char *name;
  struct timespec t[2];
};

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: minextract ARCHIVE DIR\n");
    return 2;
  }
  int afd = open(argv[1], O_RDONLY);
  struct stat st;
  if (afd < 0 || fstat(afd, &st) < 0) {
    perror(argv[1]);
    return 2;
  }
  size_t size = (size_t)st.st_size;
  const char *a = mmap(NULL, size ? size : 1, PROT_READ, MAP_PRIVATE, afd, 0);
  if (a == MAP_FAILED) {
    perror("mmap");
    return 2;
  }
  if (chdir(argv[2]) < 0) {
    perror(argv[2]);
    return 2;
  }
  struct dir_time *dirs = NULL;
  size_t ndirs = 0, cap = 0;
  char name[257 + 100];
  size_t off = 0;
  while (off + 512 <= size && a[off] != '\0') {
    const char *h = a + off;
    size_t len = 0;
    if (h[345]) {
      len = strnlen(h + 345, 155);
      memcpy(name, h + 345, len);
      name[len++] = '/';
    }
    size_t nl = strnlen(h, 100);
    memcpy(name + len, h, nl);
    len += nl;
    while (len > 1 && name[len - 1] == '/') len--;
    name[len] = '\0';
    mode_t mode = (mode_t)octal(h + 100, 8) & 07777;
    unsigned long long bytes = octal(h + 124, 12);
    struct timespec t[2] = {{(time_t)octal(h + 136, 12), 0}, {(time_t)octal(h + 136, 12), 0}};
    off += 512;
    char type = h[156];
    if (type == '5') {
      mkdir(name, mode | 0700);
      if (ndirs == cap) {
        cap = cap ? 2 * cap : 1024;
        dirs = realloc(dirs, cap * sizeof *dirs);
      }
      dirs[ndirs].name = strdup(name);
      dirs[ndirs].t[0] = t[0];
      dirs[ndirs].t[1] = t[1];
      ndirs++;
      bytes = 0;
    } else if (type == '0' || type == '\0') {
      if (bytes > size - off) break;
      int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
      if (fd >= 0) {
        if (bytes && write(fd, a + off, bytes) != (ssize_t)bytes) perror(name);
        futimens(fd, t);
        close(fd);
      } else {
        perror(name);
      }
    }
    off += (bytes + 511) / 512 * 512;
  }
  while (ndirs--) {
    utimensat(AT_FDCWD, dirs[ndirs].name, dirs[ndirs].t, 0);
    free(dirs[ndirs].name);
  }
  free(dirs);
  return 0;
}
