// Stand-ins until the sparse module lands.
#include "common.h"
#include "create.h"

enum dump_status sparse_extract_file(int fd, tar_stat *st, off_t *size);

// Leaves the stored data to the caller to skip, so the walk stays aligned.
[[gnu::weak]] enum dump_status sparse_extract_file(int, tar_stat *st, off_t *size) {
  *size = st->archive_file_size;
  return dump_failed;
}
