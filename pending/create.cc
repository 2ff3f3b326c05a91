// Stand-ins for the routines the header writer and creation call, until
// their modules land.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Weak definitions yield to a strong definition of the same name at link time. The record buffer
// ones work together: find_next_block allocates one record on first use, callers fill blocks and
// move current_block on with set_next_block_after, and a full record is flushed to `archive` and
// its memory reused. close_archive flushes a last, partly filled record. Further down are fixed or
// simplified answers for names, headers and modes, and diagnostics that print and record an exit
// status.
#define W [[gnu::weak]]

// ---- record buffer: one record in memory, written to `archive` when full.
W union block *record_start;
W union block *record_end;
W union block *current_block;
W off_t record_start_block;
W off_t records_written;
W int archive = -1;
W bool dev_null_output;
W struct timespec start_time;
W void xheader_write_global(xheader *) {}
static union block *standin_record;

static void standin_flush() {
  // The fill level only decides whether to write: with 3 of 20 blocks used, the whole record still
  // goes out.
  size_t n = (char *)current_block - (char *)record_start;
  if (n && archive >= 0 && write(archive, record_start, record_size) < 0) {
  }
  (void)n;
  records_written++;
  // Keeps current_block_ordinal continuous: with a blocking factor of 20, the first block after
  // one flush is 20 + 0.
  record_start_block += blocking_factor;
  current_block = record_start;
}
W union block *find_next_block() {
  if (!standin_record) {
    standin_record = (union block *)calloc(blocking_factor, BLOCKSIZE);
    record_start = current_block = standin_record;
    record_end = standin_record + blocking_factor;
  }
  if (current_block == record_end) standin_flush();
  return current_block;
}
// BLOCK itself counts as used, so current_block ends one past it; a block already passed changes
// nothing. Landing on record_end is allowed, and the next find_next_block flushes.
W void set_next_block_after(union block *block) {
  while (block >= current_block) current_block++;
  if (current_block > record_end) abort();
}
W size_t available_space_after(union block *block) {
  return (char *)record_end - (char *)block;
}
W off_t current_block_ordinal() {
  return record_start_block + (current_block - record_start);
}
W void open_archive(enum access_mode) {}
W void close_archive() {
  // Without a record, or with current_block back at its start, nothing is waiting.
  if (standin_record && current_block != record_start) standin_flush();
}
W bool sys_file_is_archive(struct stat const *) {
  return false;
}
// A read interrupted by a signal is restarted; end of file (0) and other errors go to the caller.
W ssize_t safe_read(int fd, void *buf, size_t count) {
  for (;;) {
    ssize_t r = read(fd, buf, count);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void mv_begin(tar_stat *st);
void mv_end();
void mv_size_left(off_t size);
W void mv_begin(tar_stat *) {}
W void mv_end() {}
W void mv_size_left(off_t) {}

// ---- listing, names, pax headers
W void print_header(tar_stat *st, union block *, off_t) {
  fprintf(stdlis ? stdlis : stdout, "%s\n", st->file_name.c_str());
}
W const char *name_next(int) {
  return nullptr;
}
W bool excluded_name(const char *) {
  return false;
}
W std::string uid_to_uname(uid_t uid) {
  return uid == 0 ? "root" : "";
}
W std::string gid_to_gname(gid_t gid) {
  return gid == 0 ? "root" : "";
}
W std::string normalize_filename(const char *name) {
  // Nothing is folded: "a/../b" in /tmp gives "/tmp/a/../b", or "./a/../b" when getcwd fails.
  if (name[0] == '/') return name;
  char cwd[PATH_MAX];
  return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + name;
}
W void xheader_store(const char *, tar_stat *, void const *) {}
W void xheader_finish(xheader *xhdr) {
  xhdr->buffer = xhdr->stk ? *xhdr->stk : "";
}
W void xheader_write(char, const char *, time_t, xheader *) {}
W std::string xheader_xhdr_name(tar_stat *) {
  return "PaxHeader";
}
W std::string xheader_ghdr_name() {
  return "GlobalHead";
}
// The cast matters where char is signed: bytes from 128 up would compare as negative and pass.
W bool string_ascii_p(char const *str) {
  for (; *str; str++)
    if ((unsigned char)*str >= 128) return false;
  return true;
}

// ---- name rewriting, modes, confirmation
W char const *safer_name_suffix(char const *file_name, bool, bool) {
  while (*file_name == '/') file_name++;
  // A name of slashes alone has nothing left, so it becomes ".".
  return *file_name ? file_name : ".";
}
W bool transform_name(std::string *, int) {
  return true;
}
W mode_t mode_adjust(mode_t oldmode, bool, mode_t, struct mode_change const *, mode_t *) {
  // Drops the file type bits: 0100644 becomes 0644.
  return oldmode & 07777;
}
W bool confirm(const char *, const char *) {
  return true;
}

// ---- diagnostics and quoting
W int exit_status;
W void set_exit_status(int value) {
  // The status only rises here: a warning's 1 cannot hide an earlier 2.
  if (value > exit_status) exit_status = value;
}
static void standin_diag(const char *name, const char *what) {
  // Callers must reach this with errno still set by the call that failed.
  int e = errno;
  error(0, e, "%s: %s", name, what);
  exit_status = 2;
}
W void stat_diag(const char *name) {
  standin_diag(name, "Cannot stat");
}
W void stat_error(const char *name) {
  standin_diag(name, "Cannot stat");
}
W void open_diag(const char *name) {
  standin_diag(name, "Cannot open");
}
W void readlink_diag(const char *name) {
  standin_diag(name, "Cannot readlink");
}
W void savedir_diag(const char *name) {
  standin_diag(name, "Cannot savedir");
}
W void close_diag(const char *name) {
  standin_diag(name, "Cannot close");
}
W void utime_error(const char *name) {
  standin_diag(name, "Cannot utime");
}
W void rmdir_error(const char *name) {
  standin_diag(name, "Cannot rmdir");
}
W void unlink_error(const char *name) {
  standin_diag(name, "Cannot unlink");
}
W void read_diag_details(const char *name, uintmax_t, size_t) {
  standin_diag(name, "Read error");
}
W void file_removed_diag(const char *name, bool top_level, void (*diagnostic)(const char *)) {
  // A file that vanished below the top level is only a warning with status 1; a top-level name, or
  // another errno, goes to DIAGNOSTIC.
  if (!top_level && errno == ENOENT) {
    WARN((0, 0, "%s: File removed before we read it", name));
    set_exit_status(1);
  } else
    diagnostic(name);
}
W char *quotearg_colon(char const *arg) {
  // The caller's own pointer comes back, so it must be neither freed nor written through.
  return const_cast<char *>(arg);
}
W char *quote(char const *arg) {
  return const_cast<char *>(arg);
}
W char *quote_n(int, char const *arg) {
  return const_cast<char *>(arg);
}
