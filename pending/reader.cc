// Stand-ins for the reader until the modules it calls land.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "common.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "xheader.h"

// ---- diagnostics
[[gnu::weak]] int exit_status;
[[gnu::weak]] void fatal_exit() {
  error(0, 0, "Error is not recoverable: exiting now");
  exit(2);
}
[[gnu::weak]] void xalloc_die() {
  error(0, 0, "memory exhausted");
  fatal_exit();
}
[[gnu::weak]] void read_error(const char *name) {
  error(0, errno, "%s: Cannot read", name);
  exit_status = 2;
}
[[gnu::weak]] void stat_diag(const char *name) {
  error(0, errno, "%s: Cannot stat", name);
  exit_status = 2;
}
[[gnu::weak]] void close_error(const char *name) {
  error(0, errno, "%s: Cannot close", name);
  exit_status = 2;
}
[[gnu::weak]] void open_fatal(const char *name) {
  error(0, errno, "%s: Cannot open", name);
  fatal_exit();
}
[[gnu::weak]] void write_fatal_details(const char *name, size_t, size_t) {
  error(0, errno, "%s: Cannot write", name);
  fatal_exit();
}
[[gnu::weak]] void pax_decode_mode(mode_t mode, char *s) {
  const char *rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) s[i] = mode & (0400 >> i) ? rwx[i] : '-';
  if (mode & 04000) s[2] = mode & 0100 ? 's' : 'S';
  if (mode & 02000) s[5] = mode & 0010 ? 's' : 'S';
  if (mode & 01000) s[8] = mode & 0001 ? 't' : 'T';
  s[9] = '\0';
}

// ---- names and transformation
[[gnu::weak]] void name_gather() {}
[[gnu::weak]] bool name_match(const char *) {
  return true;
}
[[gnu::weak]] bool all_names_found(tar_stat *) {
  return false;
}
[[gnu::weak]] void names_notfound() {}
[[gnu::weak]] bool excluded_name(const char *) {
  return false;
}
[[gnu::weak]] bool uname_to_uid(const char *, uid_t *) {
  return false;
}
[[gnu::weak]] bool gname_to_gid(const char *, gid_t *) {
  return false;
}
bool transform_name(std::string &name, int type);
[[gnu::weak]] bool transform_name(std::string &, int) {
  return false;
}
const char *safer_name_suffix(const char *file_name, bool link_target, bool absolute_names);
[[gnu::weak]] const char *safer_name_suffix(const char *name, bool, bool) {
  return name;
}

// ---- pax headers: consume the records so the walk stays aligned
[[gnu::weak]] void xheader_read(xheader *xhdr, union block *header, off_t size) {
  std::string text;
  set_next_block_after(header);
  off_t left = size < 0 ? 0 : size;
  while (left > 0) {
    union block *b = find_next_block();
    if (!b) FATAL_ERROR((0, 0, "Unexpected EOF in archive"));
    size_t n = left < (off_t)BLOCKSIZE ? (size_t)left : (size_t)BLOCKSIZE;
    text.append(b->buffer, n);
    left -= n;
    set_next_block_after(b);
  }
  xhdr->size = text.size();
  xhdr->buffer = text;
}
[[gnu::weak]] void xheader_decode(tar_stat *) {}
[[gnu::weak]] void xheader_decode_global(xheader *) {}
[[gnu::weak]] void xheader_destroy(xheader *xhdr) {
  *xhdr = xheader{};
}

// ---- sparse members and dumpdirs
bool sparse_member_p(tar_stat *st);
void sparse_fixup_header(tar_stat *st);
void sparse_skip_file(tar_stat *st);
bool is_dumpdir(tar_stat *st);
void list_dumpdir(const char *buffer, size_t size);
[[gnu::weak]] bool sparse_member_p(tar_stat *) {
  return false;
}
[[gnu::weak]] void sparse_fixup_header(tar_stat *) {}
[[gnu::weak]] void sparse_skip_file(tar_stat *st) {
  skip_file(st->archive_file_size);
}
[[gnu::weak]] bool is_dumpdir(tar_stat *st) {
  return st->is_dumpdir;
}
[[gnu::weak]] void list_dumpdir(const char *, size_t) {}

// ---- verification, volumes, backups
[[gnu::weak]] void verify_volume() {}
[[gnu::weak]] void match_volume_label() {}
[[gnu::weak]] void write_volume_label() {}
[[gnu::weak]] bool maybe_backup_file(const char *, bool) {
  return true;
}
[[gnu::weak]] void undo_last_backup() {}

// ---- remote tape client
[[gnu::weak]] char *tpx_dev_name__;
[[gnu::weak]] int tpx_open__(const char *, int, int, const char *) {
  errno = ENOSYS;
  return -1;
}
[[gnu::weak]] int tpx_close__(int) {
  return -1;
}
[[gnu::weak]] ssize_t tpx_read__(int, char *, size_t) {
  errno = EIO;
  return -1;
}
[[gnu::weak]] size_t tpx_write__(int, char *, size_t) {
  errno = EIO;
  return 0;
}
[[gnu::weak]] off_t tpx_lseek__(int, off_t, int) {
  errno = EIO;
  return -1;
}
[[gnu::weak]] int tpx_ioctl__(int, unsigned long, char *) {
  errno = EIO;
  return -1;
}
