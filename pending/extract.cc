// Stand-ins until the record buffer, header walk, names, file-system
// support, diagnostics, quoting, child processes and sparse modules land.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "common.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "system.h"

bool confirm(const char *message_action, const char *name);
void purge_directory(const char *directory_name);
int sparse_extract_file(int fd, tar_stat *st, off_t *size);
void mv_begin(tar_stat *st);
void mv_end();
void mv_size_left(off_t size);

[[gnu::weak]] struct timespec start_time;
[[gnu::weak]] struct timespec volume_start_time;
[[gnu::weak]] bool confirm(const char *, const char *) {
  return false;
}
[[gnu::weak]] void purge_directory(const char *) {}
[[gnu::weak]] int sparse_extract_file(int, tar_stat *, off_t *size) {
  *size = 0;
  return 0;
}
[[gnu::weak]] void mv_begin(tar_stat *) {}
[[gnu::weak]] void mv_end() {}
[[gnu::weak]] void mv_size_left(off_t) {}

[[gnu::weak]] union block *find_next_block() {
  return nullptr;
}
[[gnu::weak]] void set_next_block_after(union block *) {}
[[gnu::weak]] size_t available_space_after(union block *) {
  return 0;
}
[[gnu::weak]] size_t full_write(int, void const *, size_t) {
  return 0;
}

[[gnu::weak]] void decode_header(union block *, tar_stat *, enum archive_format_t *, int) {}
[[gnu::weak]] void skip_member() {}
[[gnu::weak]] void skip_file(off_t) {}
[[gnu::weak]] void print_header(tar_stat *, union block *, off_t) {}
[[gnu::weak]] void print_for_mkdir(char *, int, mode_t) {}
[[gnu::weak]] char const *tartime(struct timespec, bool) {
  return "";
}

[[gnu::weak]] int remove_any_file(const char *, enum remove_option) {
  return 0;
}
[[gnu::weak]] bool maybe_backup_file(const char *, bool) {
  return true;
}
[[gnu::weak]] void undo_last_backup() {}
[[gnu::weak]] bool contains_dot_dot(const char *name) {
  return strstr(name, "..") != nullptr;
}

[[gnu::weak]] int exit_status;
[[gnu::weak]] void (*fatal_exit_hook)();
[[gnu::weak]] void chmod_error_details(const char *, mode_t) {}
[[gnu::weak]] void chown_error_details(const char *, uid_t, gid_t) {}
[[gnu::weak]] void utime_error(const char *) {}
[[gnu::weak]] void stat_error(const char *) {}
[[gnu::weak]] void stat_warn(const char *) {}
[[gnu::weak]] void stat_diag(const char *) {}
[[gnu::weak]] void open_error(const char *) {}
[[gnu::weak]] void close_error(const char *) {}
[[gnu::weak]] void mkdir_error(const char *) {}
[[gnu::weak]] void mknod_error(const char *) {}
[[gnu::weak]] void mkfifo_error(const char *) {}
[[gnu::weak]] void link_error(const char *, const char *) {}
[[gnu::weak]] void symlink_error(const char *, const char *) {}
[[gnu::weak]] void unlink_error(const char *) {}
[[gnu::weak]] void write_error_details(const char *, size_t, size_t) {}

[[gnu::weak]] char *quotearg_colon(char const *arg) {
  return const_cast<char *>(arg);
}
[[gnu::weak]] char *quote(char const *arg) {
  return const_cast<char *>(arg);
}
[[gnu::weak]] char *quote_n(int, char const *arg) {
  return const_cast<char *>(arg);
}
