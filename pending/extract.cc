// Stand-ins until the incremental and sparse modules land.
#include "common.h"

void purge_directory(const char *directory_name);
int sparse_extract_file(int fd, tar_stat *st, off_t *size);

[[gnu::weak]] void purge_directory(const char *) {}
[[gnu::weak]] int sparse_extract_file(int, tar_stat *, off_t *size) {
  *size = 0;
  return 0;
}
