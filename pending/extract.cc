// Stand-ins until the incremental and sparse modules land.
#include "common.h"
#include "create.h"

void purge_directory(const char *directory_name);
enum dump_status sparse_extract_file(int fd, tar_stat *st, off_t *size);

[[gnu::weak]] void purge_directory(const char *) {}
// Leaves the stored data to the caller to skip, so the walk stays aligned.
[[gnu::weak]] enum dump_status sparse_extract_file(int, tar_stat *st, off_t *size) {
  *size = st->archive_file_size;
  return dump_failed;
}
