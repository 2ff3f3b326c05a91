// The record buffer: whole records to and from the medium, single blocks
// handed out by pointer to the rest of the program.
#include "buffer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "human.h"
#include "misc.h"
#include "paxerror.h"
#include "quotearg.h"
#include "suffix.h"
#include "sysio.h"

union block *record_start;
union block *record_end;
union block *current_block;
off_t record_start_block;
off_t records_read;
off_t records_written;
off_t records_skipped;
// Bytes the last read took from the medium: a short last record is what a
// backspace has to step over, not a whole record.
size_t last_read_bytes;
bool hit_eof;
bool read_full_records;
bool write_archive_to_stdout;
bool time_to_start_writing;
bool dev_null_output;
struct stat archive_stat;
bool seekable_archive;
double bytes_written;
double prev_written;
struct timespec start_time;
union block *output_start;
std::optional<std::string> volume_label;

void (*flush_read_ptr)();
void (*flush_write_ptr)(size_t level);

static char *record_buffer[2];
static union block *record_buffer_aligned[2];
int record_index;
volume_hooks volume_switch;
record_watchers record_watch;

// The stream layer reports failed transfers of the archive through these.
[[maybe_unused]] static const bool stream_reporters_registered = [] {
  stream_report = {archive_read_error, clear_read_error_count, archive_write_error};
  return true;
}();

// Batching: on regular files and pipes the records move through a buffer
// of about 1 MiB, many per system call, while the rest of the program still
// sees one record at a time between record_start and record_end. On tapes,
// remote archives, and where the medium's position must follow each record
// (volumes, verification, updates), a batch is one record.
enum : size_t { BATCH_BYTES = 1 << 20 };
static size_t batch_records = 1;  // records the buffer holds
static bool batching;             // batch_records > 1 is in effect
// Writing: records from the buffer start up to record_start wait to go out.
// Reading: bytes read past the end of the current record.
static size_t read_ahead;
// Remote writing without volumes: records are sent ahead of their replies,
// each still one write on the server; a failure ends the run anyway.
static bool remote_write_ahead;
// Bytes the next fill asks for: one record after a seek over member data
// (the next header is all that may be needed), doubling while reads run on.
static size_t fill_bytes;
// Writing: the batch goes out once this many records wait. Into a
// compressor it starts small and doubles up to batch_records, so the
// compressor has its first input before the first files are all read.
static size_t drain_records = 1;

static union block *batch_base() {
  return record_buffer_aligned[record_index];
}
static int read_error_count;
static bool backup_made;
static dev_t ar_dev;
static ino_t ar_ino;
static double duration;
static struct timespec volume_start_time;
static struct timespec last_stat_time;

enum { READ_ERROR_MAX = 10 };
static const mode_t MODE_RW = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// ------------------------------------------------------------------
// Small helpers

bool sys_file_is_archive(struct stat const *st) {
  return ar_dev && st->st_dev == ar_dev && st->st_ino == ar_ino;
}

static const char *archive_name() {
  return archive_name_cursor && *archive_name_cursor
             ? *archive_name_cursor
             : (archive_names ? archive_name_array[0] : "-");
}

// ------------------------------------------------------------------
// Timing and totals

static struct timespec now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

void set_start_time() {
  start_time = volume_start_time = last_stat_time = now();
}

void set_volume_start_time() {
  volume_start_time = last_stat_time = now();
}

void compute_duration() {
  struct timespec t = now();
  duration += (t.tv_sec - last_stat_time.tv_sec) + (t.tv_nsec - last_stat_time.tv_nsec) / 1e9;
  last_stat_time = t;
}

static void print_stats(FILE *fp, const char *text, double bytes) {
  std::string rate = "?";
  if (duration > 0) {
    double r = bytes / duration;
    if (r < 18446744073709551616.0) rate = human_readable_size(r);
  }
  fprintf(fp, "%s: %.0f (%s, %s/s)\n", text, bytes, human_readable_size(bytes).c_str(),
          rate.c_str());
}

void print_total_stats() {
  fflush(stdlis);  // the listing comes before the totals
  double read_bytes = (double)records_read * record_size;
  double written = prev_written + bytes_written;
  switch (subcommand_option) {
    case CREATE_SUBCOMMAND:
    case CAT_SUBCOMMAND:
    case UPDATE_SUBCOMMAND:
    case APPEND_SUBCOMMAND:
      print_stats(stderr, "Total bytes written", written);
      break;
    case DELETE_SUBCOMMAND: {
      print_stats(stderr, "Total bytes read", read_bytes);
      print_stats(stderr, "Total bytes written", written);
      double deleted = (double)(records_read - records_skipped) * record_size - written;
      fprintf(stderr, "Total bytes deleted: %ju\n", (uintmax_t)(deleted < 0 ? 0 : deleted));
      break;
    }
    case EXTRACT_SUBCOMMAND:
    case LIST_SUBCOMMAND:
    case DIFF_SUBCOMMAND:
      print_stats(stderr, "Total bytes read", read_bytes);
      break;
    default:
      abort();
  }
}

// ------------------------------------------------------------------
// Buffer allocation and block access

// Allocate SIZE bytes aligned to the page size; *RAW receives what free takes.
static union block *page_aligned_alloc(char **raw, size_t size) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  size_t total;
  if (__builtin_add_overflow(size, page, &total)) xalloc_die();
  char *p = static_cast<char *>(malloc(total));
  if (!p) xalloc_die();
  *raw = p;
  uintptr_t a = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  return reinterpret_cast<union block *>(a);
}

void init_buffer() {
  if (!record_buffer_aligned[record_index])
    record_buffer_aligned[record_index] =
        page_aligned_alloc(&record_buffer[record_index], record_size * batch_records);
  read_ahead = 0;
  record_start = record_buffer_aligned[record_index];
  current_block = record_start;
  record_end = record_start + blocking_factor;
}

union block *find_next_block() {
  if (current_block == record_end) {
    if (hit_eof) return nullptr;
    flush_archive();
    if (current_block == record_end) {
      hit_eof = true;
      return nullptr;
    }
  }
  return current_block;
}

void set_next_block_after(union block *block) {
  while (block >= current_block) current_block++;
  if (current_block > record_end) abort();
}

size_t available_space_after(union block *block) {
  return record_end->buffer - block->buffer;
}

off_t current_block_ordinal() {
  return record_start_block + (current_block - record_start);
}

void reset_eof() {
  if (hit_eof) {
    hit_eof = false;
    current_block = record_start;
    record_end = record_start + blocking_factor;
    access_mode = ACCESS_WRITE;
    // A trailing partial block was read but never used: write over it, so
    // what is appended starts on a block boundary.
    off_t end = record_start_block * (off_t)BLOCKSIZE;
    off_t position = tpxlseek(archive, 0, SEEK_CUR);
    if (position > end && tpxlseek(archive, end, SEEK_SET) != end) seek_warn(archive_name());
  }
}

// ------------------------------------------------------------------
// Undoing a failed append

// Where the members being appended began, or -1 when no append is guarded.
static off_t append_start = -1;
static void (*append_previous_hook)();

// A fatal error while appending to a regular file: cut the archive back to
// where the new members began and end it again, so it holds what it held.
static void undo_append() {
  off_t start = append_start;
  append_start = -1;
  if (start >= 0 && archive >= 0) {
    // Two zero blocks, padded to the end of their record.
    off_t end = start + 2 * BLOCKSIZE;
    end = (end + record_size - 1) / record_size * record_size;
    size_t length = end - start;
    std::string zeros(length, '\0');
    int e = errno;
    if (ftruncate(archive, start) != 0)
      truncate_error(archive_name());
    else if (pwrite(archive, zeros.data(), length, start) != (ssize_t)length)
      write_error(archive_name());
    errno = e;
  }
  if (append_previous_hook) append_previous_hook();
}

void guard_append() {
  if (ar_dev == 0 || write_archive_to_stdout || multi_volume_option || is_remote(archive)) return;
  append_start = current_block_ordinal() * (off_t)BLOCKSIZE;
  append_previous_hook = fatal_exit_hook;
  fatal_exit_hook = undo_append;
}

bool append_guarded() {
  return append_start >= 0;
}

void unguard_append() {
  if (fatal_exit_hook == undo_append) fatal_exit_hook = append_previous_hook;
  append_start = -1;
}

// ------------------------------------------------------------------
// Reading records

void clear_read_error_count() {
  read_error_count = 0;
}

void archive_read_error() {
  read_error(archive_name());
  if (record_start_block == 0) FATAL_ERROR((0, 0, "At beginning of tape, quitting now"));
  if (read_error_count++ > READ_ERROR_MAX) FATAL_ERROR((0, 0, "Too many errors, quitting"));
}

static bool archive_is_dev() {
  if (is_remote(archive)) return false;
  struct stat st;
  if (fstat(archive, &st) != 0) {
    stat_diag(archive_name());
    return false;
  }
  return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
}

// Accept a short record, complete it, or stop on an unaligned one.
void short_read(size_t status) {
  size_t left = record_size - status;
  char *more = reinterpret_cast<char *>(record_start) + status;

  if (left && left % BLOCKSIZE == 0 && verbose_option > 0 && record_start_block == 0 &&
      status != 0 && archive_is_dev()) {
    unsigned long rsize = status / BLOCKSIZE;
    WARN((0, 0, rsize == 1 ? "Record size = %lu block" : "Record size = %lu blocks", rsize));
  }

  while (left % BLOCKSIZE != 0 || (left && status && read_full_records)) {
    if (status) {
      ssize_t r;
      while ((r = read_medium(more, left)) < 0) archive_read_error();
      status = r;
    }
    if (status == 0) break;
    if (!read_full_records) {
      unsigned long rest = record_size - left;
      FATAL_ERROR((0, 0,
                   rest == 1 ? "Unaligned block (%lu byte) in archive"
                             : "Unaligned block (%lu bytes) in archive",
                   rest));
    }
    left -= status;
    more += status;
  }
  record_end = record_start + (record_size - left) / BLOCKSIZE;
  last_read_bytes = record_size - left;
  records_read++;
}

void pass_record_to_stdout() {
  if (write_archive_to_stdout && record_start_block != 0) {
    // Only what was read goes through: a short last record stays short.
    archive = STDOUT_FILENO;
    size_t status = tpxwrite(archive, record_start->buffer, last_read_bytes);
    archive = STDIN_FILENO;
    if (status != last_read_bytes) archive_write_error(status);
  }
}

// Batched reading: the next record from what was read ahead, or one read of
// as much as the buffer holds. True when the record was dealt with.
static bool batch_read() {
  if (read_ahead >= record_size) {
    record_start += blocking_factor;
    record_end = record_start + blocking_factor;
    current_block = record_start;
    read_ahead -= record_size;
    last_read_bytes = record_size;
    records_read++;
    return true;
  }
  // Less than a record left: it starts the new fill.
  union block *base = batch_base();
  char *have = reinterpret_cast<char *>(record_start) + record_size;
  if (read_ahead) memmove(base->buffer, have, read_ahead);
  record_start = current_block = base;
  record_end = base + blocking_factor;
  size_t total = read_ahead;
  size_t room = record_size * batch_records;
  if (fill_bytes < room) {
    room = std::max(fill_bytes, total + record_size);
    fill_bytes *= 2;
  }
  read_ahead = 0;
  for (;;) {
    ssize_t status = read_medium(reinterpret_cast<char *>(base) + total, room - total);
    if (status < 0) {
      if (total) break;  // the error shows again on the next read
      archive_read_error();
      continue;
    }
    total += status;
    // A pipe gives what it has: complete at least one record.
    if (status == 0 || total >= record_size || !read_full_records) break;
  }
  if (total >= record_size) {
    read_ahead = total - record_size;
    last_read_bytes = record_size;
    records_read++;
    return true;
  }
  short_read(total);
  return true;
}

void simple_flush_read() {
  if (record_watch.transfer) record_watch.transfer(false);
  read_error_count = 0;
  pass_record_to_stdout();
  if (batching && batch_read()) return;
  read_record(read_medium, false);
}

bool read_record(ssize_t (*reader)(void *buf, size_t size), bool stop_at_end) {
  for (;;) {
    ssize_t status = reader(record_start->buffer, record_size);
    if (status == (ssize_t)record_size) {
      last_read_bytes = record_size;
      records_read++;
      return true;
    }
    if (stop_at_end && (status == 0 || (status < 0 && errno == ENOSPC))) return false;
    if (status < 0) {
      archive_read_error();
      continue;
    }
    short_read(status);
    return true;
  }
}

void flush_read() {
  flush_read_ptr();
}

// ------------------------------------------------------------------
// Writing records

size_t sys_write_archive_buffer() {
  return write_medium(record_start->buffer, record_size);
}

// Write the records waiting in the buffer; false on failure, with *STATUS
// the bytes of the failing record that went out, as one record per call
// would have reported.
static bool batch_drain(ssize_t *status) {
  union block *base = batch_base();
  size_t n = (record_start - base) * BLOCKSIZE;
  if (n == 0) return true;
  size_t w = write_medium(base->buffer, n);
  if (w == n) {
    record_start = base;
    drain_records = std::min(drain_records * 2, batch_records);
    return true;
  }
  size_t lost = (n - w) / record_size + ((n - w) % record_size != 0);
  records_written -= lost;
  bytes_written -= (double)lost * record_size;
  *status = (ssize_t)(w % record_size);
  return false;
}

// Batched writing: the record at record_start is complete; keep it and
// move to the next slot, writing them all once drain_records wait.
static ssize_t batch_write() {
  record_start += blocking_factor;
  if (record_start != batch_base() + blocking_factor * drain_records) return record_size;
  ssize_t status;
  // Counted here for the drain, which takes back what did not go out; on
  // success the caller counts it.
  records_written++;
  bytes_written += record_size;
  if (!batch_drain(&status)) return status;  // what went out stays counted
  records_written--;
  bytes_written -= record_size;
  return record_size;
}

// ------------------------------------------------------------------
// Member data straight from a file to the archive

// The pipe member data passes through when it goes from a file to a
// regular-file archive: the file's pages go in by reference and are copied
// once, into the archive, in pieces as large as the pipe.
static int direct_pipe[2] = {-1, -1};
static size_t direct_pipe_size;

static bool direct_pipe_open() {
  if (direct_pipe[0] >= 0) return true;
  if (pipe2(direct_pipe, O_CLOEXEC) != 0) return false;
  fcntl(direct_pipe[1], F_SETPIPE_SZ, (int)BATCH_BYTES);
  int size = fcntl(direct_pipe[1], F_GETPIPE_SZ);
  direct_pipe_size = size > 0 ? (size_t)size / record_size * record_size : 0;
  return true;
}

static void direct_pipe_close() {
  for (int &fd : direct_pipe)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
}

off_t write_archive_from(int fd, off_t size, size_t *tail) {
  *tail = 0;
  // The archive's position must stay that of the batch's start: the batch
  // goes out first, and only whole records go past it.
  if (!batching || access_mode != ACCESS_WRITE || dev_null_output || archive_write_sink ||
      is_remote(archive) ||
      !S_ISREG(archive_stat.st_mode) || current_block != record_start ||
      size < (off_t)record_size || !direct_pipe_open() || direct_pipe_size == 0)
    return 0;
  ssize_t status;
  if (!batch_drain(&status)) archive_write_error(status);
  current_block = record_start;
  record_end = record_start + blocking_factor;
  off_t moved = 0;
  off_t whole = size / (off_t)record_size * (off_t)record_size;
  // Bytes in the pipe short of a record: a piece of a file need not end on
  // a record, nor on a page.
  size_t in_pipe = 0;
  while (moved + (off_t)in_pipe < whole) {
    size_t want = (size_t)std::min<off_t>(whole - moved - (off_t)in_pipe,
                                          (off_t)(direct_pipe_size - in_pipe));
    ssize_t got = splice(fd, nullptr, direct_pipe[1], nullptr, want, SPLICE_F_MOVE);
    if (got <= 0) break;  // the end, a failure or no support: reading shows which
    in_pipe += (size_t)got;
    size_t out = in_pipe / record_size * record_size;
    for (size_t done = 0; done < out;) {
      ssize_t w = splice(direct_pipe[0], nullptr, archive, nullptr, out - done, SPLICE_F_MOVE);
      if (w < 0 && errno == EINVAL && done == 0) {
        // An archive that takes no splice (opened to append, say): what
        // the pipe holds goes to the buffer, and this way stays closed.
        direct_pipe_size = 0;
        break;
      }
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        // As one record per call would have had it: the records before
        // the failing one went out.
        off_t records = (off_t)(done / record_size);
        records_written += records;
        bytes_written += (double)records * record_size;
        record_start_block += records * blocking_factor;
        archive_write_error((ssize_t)(done % record_size));
      }
      done += (size_t)w;
    }
    if (direct_pipe_size == 0) break;
    off_t records = (off_t)(out / record_size);
    records_written += records;
    bytes_written += (double)records * record_size;
    record_start_block += records * blocking_factor;
    moved += (off_t)out;
    in_pipe -= out;
    if (record_watch.moving) record_watch.moving();
  }
  // The file gave less than asked: what is left of a record (or all the
  // pipe holds, above) waits in the buffer, and ordinary reading goes on
  // from there.
  for (size_t done = 0; done < in_pipe;) {
    ssize_t r = safe_read(direct_pipe[0], record_start->buffer + done, in_pipe - done);
    if (r <= 0) abort();  // the pipe holds what was spliced in
    done += (size_t)r;
  }
  *tail = in_pipe;
  return moved;
}

void archive_write_error(ssize_t status) {
  int e = errno;
  // The compressor stopped taking the archive: its own failure (its
  // messages and its status) is the one to report, not the channel's.
  if (child_pid > 0 && access_mode == ACCESS_WRITE) stream_compressor_failed();
  if (totals_option) print_total_stats();
  // A part of the record went out: the reason is that of the write after it.
  if (status > 0 && e)
    FATAL_ERROR(
        (0, e,
         record_size == 1 ? "%s: Wrote only %lu of %lu byte" : "%s: Wrote only %lu of %lu bytes",
         quotearg_colon(archive_name()), (unsigned long)status, (unsigned long)record_size));
  errno = e;
  write_fatal_details(archive_name(), status, record_size);
}

static void uncount_records(off_t n) {
  if (n > records_written) n = records_written;
  records_written -= n;
  bytes_written -= (double)n * record_size;
}

ssize_t _flush_write() {
  if (record_watch.transfer) record_watch.transfer(true);
  // The length is a limit: a record that would cross it goes to the next
  // volume.
  if (tape_length_option && bytes_written + record_size > tape_length_option) {
    errno = ENOSPC;
    return 0;
  }
  if (dev_null_output) return record_size;
  if (batching) return batch_write();
  if (remote_write_ahead) {
    size_t w = tpxwrite_ahead(archive, record_start->buffer, record_size);
    // A failure may be an earlier record's: those counted from it on were
    // not written (the current one is not counted yet).
    if (w != record_size) uncount_records(tpxwrites_after_failure());
    return w;
  }
  return sys_write_archive_buffer();
}

void simple_flush_write(size_t) {
  ssize_t status = _flush_write();
  if (status != (ssize_t)record_size)
    archive_write_error(status);
  else {
    records_written++;
    bytes_written += status;
  }
}

void flush_write() {
  flush_write_ptr(record_size);
}

void backspace_output() {
#ifdef MTIOCTOP
  {
    struct mtop op;
    op.mt_op = MTBSR;
    op.mt_count = 1;
    if (tpxioctl(archive, MTIOCTOP, &op) >= 0) return;
    if (errno == EIO && tpxioctl(archive, MTIOCTOP, &op) >= 0) return;
  }
#endif
  {
    off_t position = tpxlseek(archive, 0, SEEK_CUR);
    if (position >= 0) {
      position -= last_read_bytes;
      if (position < 0) position = 0;
      if (tpxlseek(archive, position, SEEK_SET) == position) return;
    }
  }
  WARN((0, 0, "Cannot backspace archive file; it may be unreadable without -i"));
  if (output_start && output_start != record_start)
    memset(record_start->buffer, 0, output_start->buffer - record_start->buffer);
}

// ------------------------------------------------------------------
// Moving through the archive

void flush_archive() {
  if (record_watch.moving) record_watch.moving();
  size_t level = current_block->buffer - record_start->buffer;
  record_start_block += record_end - record_start;
  current_block = record_start;
  record_end = record_start + blocking_factor;

  if (access_mode == ACCESS_READ && time_to_start_writing) {
    access_mode = ACCESS_WRITE;
    time_to_start_writing = false;
    backspace_output();
  }

  switch (access_mode) {
    case ACCESS_READ:
      flush_read();
      break;
    case ACCESS_WRITE:
      flush_write_ptr(level);
      if (batching) {
        current_block = record_start;
        record_end = record_start + blocking_factor;
      }
      break;
    case ACCESS_UPDATE:
      abort();
  }
}

size_t contiguous_space_after(union block *block) {
  if (!batching) return available_space_after(block);
  if (access_mode == ACCESS_WRITE)
    return (batch_base() + blocking_factor * drain_records)->buffer - block->buffer;
  // Only whole records read ahead: a short one is reached record by record.
  return record_end->buffer - block->buffer + read_ahead / record_size * record_size;
}

void set_next_block_after_span(union block *block) {
  while (block >= record_end) {
    current_block = record_end;
    flush_archive();
  }
  set_next_block_after(block);
}

off_t seek_archive(off_t size) {
  // A short record is the end of the data: the position after it is not
  // on a record boundary, and reading on reports the truncation.
  if (record_end - record_start < blocking_factor) return 0;
  off_t start = current_block_ordinal();
  off_t skipped = (blocking_factor - (current_block - record_start)) * (off_t)BLOCKSIZE;
  if (size <= skipped) return 0;
  off_t nrec = (size - skipped) / (off_t)record_size;
  if (nrec == 0) return 0;
  off_t offset;
  if (batching && (size_t)nrec * record_size <= read_ahead) {
    // Within what was read ahead: the last record skipped becomes the
    // current one, used up.
    offset = (record_start_block + blocking_factor + nrec * blocking_factor) * (off_t)BLOCKSIZE;
    record_start += nrec * blocking_factor;
    read_ahead -= nrec * record_size;
  } else if (archive_read_source)
    return -1;  // the descriptor holds the compressed bytes
  else if (batching) {
    offset = tpxlseek(archive, nrec * (off_t)record_size - (off_t)read_ahead, SEEK_CUR);
    if (offset < 0) return offset;
    read_ahead = 0;
    fill_bytes = record_size;
    record_start = batch_base();
  } else
    offset = tpxlseek(archive, nrec * (off_t)record_size, SEEK_CUR);
  if (offset < 0) return offset;
  if (offset % (off_t)record_size) FATAL_ERROR((0, 0, "tpxlseek not stopped at a record boundary"));
  record_end = record_start + blocking_factor;
  offset /= BLOCKSIZE;
  off_t nblk = offset - start;
  records_read += nblk / blocking_factor;
  record_start_block = offset - blocking_factor;
  current_block = record_end;
  return nblk;
}

// ------------------------------------------------------------------
// Archive start classification

// The offset past the zstd skippable frames (magic 50..5F 2A 4D 18, a
// little-endian 32-bit length, that many bytes) at the start of BUF.
static size_t skip_zstd_skippable_frames(const unsigned char *buf, size_t len) {
  size_t off = 0;
  while (len - off >= 8 && (buf[off] & 0xF0) == 0x50 && buf[off + 1] == 0x2A &&
         buf[off + 2] == 0x4D && buf[off + 3] == 0x18) {
    uint32_t frame = buf[off + 4] | (uint32_t)buf[off + 5] << 8 | (uint32_t)buf[off + 6] << 16 |
                     (uint32_t)buf[off + 7] << 24;
    if (frame > len - off - 8) break;
    off += 8 + frame;
  }
  return off;
}

enum compress_type check_compressed_archive(bool *short_read_flag) {
  bool saved = read_full_records;
  // A stream shorter than a block still shows its magic; the rest of the
  // buffer must not be stale memory.
  memset(record_start->buffer, 0, record_size);
  record_end = record_start;  // force a fresh read
  read_full_records = true;
  bool got = find_next_block() != nullptr;
  read_full_records = saved;
  if (short_read_flag) *short_read_flag = !got;

  if (tar_checksum(record_start, true) == HEADER_SUCCESS) return ct_tar;
  for (size_t i = ct_compress; i < n_magic; i++)
    if (memcmp(record_start->buffer, magic[i].magic, magic[i].length) == 0) return magic[i].type;
  // A zstd stream may open with skippable frames; those that fit in the
  // first record are looked past.
  const unsigned char *buf = reinterpret_cast<const unsigned char *>(record_start->buffer);
  size_t off = skip_zstd_skippable_frames(buf, record_size);
  if (off > 0 && record_size - off >= magic[ct_zstd].length &&
      memcmp(buf + off, magic[ct_zstd].magic, magic[ct_zstd].length) == 0)
    return ct_zstd;
  if (looks_like_lzma_alone(buf)) return ct_lzma;
  return ct_none;
}

// The option that names PROGRAM's format, for messages.
static const char *compression_option(const char *program) {
  for (size_t i = ct_compress; i < n_magic; i++)
    if (strcmp(magic[i].program, program) == 0) return magic[i].option;
  return "-I";
}

// Start the compression program between us and the archive: the one place
// where the child processes are created.
static void start_compressor(enum access_mode mode) {
  if (mode == ACCESS_READ) {
    hit_eof = false;
    stream_start_decompressor();
    read_full_records = true;
    record_end = record_start;
  } else {
    bool backed_up;
    stream_start_compressor(archive_name_array[0], &backed_up);
    backup_made = backed_up;
  }
}

// Whether the open archive NAME can be opened and read again from its
// start, as a decompressor child does: not standard input, a pipe or a
// socket.
static bool readable_again(const char *name) {
  struct stat st;
  return strcmp(name, "-") != 0 &&
         (is_remote(archive) ||
          (fstat(archive, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)));
}

// The archive NAME is open with its first record read into the buffer, and
// use_compress_program_option names its compression: decode it in process
// from the bytes already read on, or else have the program read it afresh.
// An archive that cannot be read again must be decoded here.
static void decompress_from_first_record(const char *name) {
  hit_eof = false;
  bool again = readable_again(name);
  if (!stream_start_decoder(name, record_start->buffer, last_read_bytes, !again)) {
    if (!again)
      FATAL_ERROR((0, 0, "Archive is compressed. Use %s option",
                   compression_option(use_compress_program_option)));
    tpxclose(archive);
    stream_start_decompressor();
  }
  read_full_records = true;
  records_read = 0;
  record_end = record_start;
}

// Reading with a compression option. Where the archive is decoded in
// process, or is a local regular file, its first record is looked at
// first: the magic of another format (or of a plain archive) overrules the
// option, with a warning. A program given with -I is always obeyed, and
// other archives go to the program unread.
static void open_decompressing(const char *name) {
  const char *program = use_compress_program_option;
  bool is_stdin = strcmp(name, "-") == 0;
  bool remote = !is_stdin && tpx_name_is_remote(name);
  struct stat st;
  bool regular = !is_stdin && !remote && stat(name, &st) == 0 && S_ISREG(st.st_mode);
  if (compress_program_is_command || !(regular || stream_decodable(program))) {
    start_compressor(ACCESS_READ);
    return;
  }
  archive = is_stdin ? STDIN_FILENO : tpxopen(name, O_RDONLY, MODE_RW, rsh_command_option);
  if (archive < 0) {
    // A local failure is the child's to report, as it always was; a remote
    // one is not tried twice.
    if (!remote) start_compressor(ACCESS_READ);
    return;
  }
  read_full_records = true;
  enum compress_type type = check_compressed_archive(nullptr);
  if (type == ct_tar) {
    WARN((0, 0, "%s: Archive is not compressed with %s; reading it as it is", quotearg_colon(name),
          program));
    use_compress_program_option = nullptr;
    guess_seekable_archive();
    return;
  }
  if (type != ct_none && strcmp(magic[type].program, program) != 0) {
    if (!stream_decodable(magic[type].program) && !readable_again(name))
      FATAL_ERROR((0, 0, "Archive is compressed. Use %s option", magic[type].option));
    WARN((0, 0, "%s: Archive is compressed with %s, not %s; using %s", quotearg_colon(name),
          magic[type].program, program, magic[type].program));
    use_compress_program_option = magic[type].program;
  }
  decompress_from_first_record(name);
}

int open_compressed_archive() {
  const char *name = archive_name_array[0];
  archive = tpxopen(name, O_RDONLY, MODE_RW, rsh_command_option);
  if (archive == -1) return archive;

  if (!multi_volume_option) {
    bool shortfile;
    enum compress_type type = check_compressed_archive(&shortfile);
    switch (type) {
      case ct_tar:
        if (shortfile) ERROR((0, 0, "This does not look like a tar archive"));
        return archive;
      case ct_none:
        if (shortfile) ERROR((0, 0, "This does not look like a tar archive"));
        set_comression_program_by_suffix(name, nullptr);
        if (!use_compress_program_option) return archive;
        break;
      default:
        use_compress_program_option = magic[type].program;
        break;
    }
    decompress_from_first_record(name);
    return archive;
  }
  records_read = 0;
  record_end = record_start;
  return archive;
}

void guess_seekable_archive() {
  if (subcommand_option == DELETE_SUBCOMMAND) {
    seekable_archive = false;
    return;
  }
  if (seek_option != -1) {
    seekable_archive = seek_option != 0;
    return;
  }
  struct stat st;
  seekable_archive = !multi_volume_option && !use_compress_program_option && !is_remote(archive) &&
                     fstat(archive, &st) == 0 && S_ISREG(st.st_mode);
}

// ------------------------------------------------------------------
// Opening and closing

// Whether records may move many per call on this archive. The buffer is
// still one record when this is decided; it grows here.
static void choose_batching(enum access_mode wanted_access) {
  batching = false;
  batch_records = 1;
  drain_records = 1;
  remote_write_ahead = is_remote(archive) && wanted_access == ACCESS_WRITE && !archive_write_sink &&
                       !multi_volume_option && !verify_option && !tape_length_option;
  // Deleting from a regular file writes behind the reading position with
  // pwrite, so its reading may run ahead too.
  bool deleting_in_place = subcommand_option == DELETE_SUBCOMMAND &&
                           strcmp(archive_name(), "-") != 0 && S_ISREG(archive_stat.st_mode);
  if ((wanted_access == ACCESS_UPDATE && !deleting_in_place) || multi_volume_option ||
      verify_option || tape_length_option || checkpoint_option > 0 || remove_files_option ||
      is_remote(archive) || record_size >= BATCH_BYTES)
    return;
  if (!S_ISREG(archive_stat.st_mode) && !S_ISFIFO(archive_stat.st_mode) &&
      !S_ISSOCK(archive_stat.st_mode))
    return;
  // The first record may already be in: it moves into the larger buffer.
  size_t n = BATCH_BYTES / record_size;
  char *raw;
  union block *big = page_aligned_alloc(&raw, n * record_size);
  union block *old = record_buffer_aligned[record_index];
  size_t used = (record_end - old) * BLOCKSIZE;
  memcpy(big->buffer, old->buffer, wanted_access == ACCESS_READ ? used : record_size);
  free(record_buffer[record_index]);
  record_buffer[record_index] = raw;
  record_buffer_aligned[record_index] = big;
  current_block = big + (current_block - old);
  record_end = big + (record_end - old);
  record_start = big;
  batch_records = n;
  batching = true;
  fill_bytes = n * record_size;
  drain_records = n;
  if (wanted_access == ACCESS_WRITE && child_pid > 0)
    drain_records = std::min(n, std::max<size_t>(1, BATCH_BYTES / 16 / record_size));
}

// Through a compression program: the child process is the archive.
static void open_through_compressor(enum access_mode wanted_access, const char *name) {
  switch (wanted_access) {
    case ACCESS_READ:
      open_decompressing(name);
      break;
    case ACCESS_WRITE:
      start_compressor(ACCESS_WRITE);
      if (strcmp(name, "-") == 0 && !index_file_name) stdlis = stderr;
      break;
    case ACCESS_UPDATE:
      abort();  // refused by the front end
  }
}

// The archive "-": standard input or output, the listing moved to
// standard error where the archive takes standard output.
static void open_standard_archive(enum access_mode wanted_access) {
  read_full_records = true;
  if (verify_option) FATAL_ERROR((0, 0, "Cannot verify stdin/stdout archive"));
  switch (wanted_access) {
    case ACCESS_READ: {
      archive = STDIN_FILENO;
      bool shortfile;
      enum compress_type type = check_compressed_archive(&shortfile);
      if (type != ct_tar && type != ct_none) {
        // Decoded here where this build can; otherwise the option is needed.
        if (multi_volume_option)
          FATAL_ERROR((0, 0, "Archive is compressed. Use %s option", magic[type].option));
        use_compress_program_option = magic[type].program;
        decompress_from_first_record("-");
        break;
      }
      if (shortfile) ERROR((0, 0, "This does not look like a tar archive"));
      break;
    }
    case ACCESS_WRITE:
      archive = STDOUT_FILENO;
      if (!index_file_name) stdlis = stderr;
      break;
    case ACCESS_UPDATE:
      archive = STDIN_FILENO;
      write_archive_to_stdout = true;
      record_end = record_start;
      if (!index_file_name) stdlis = stderr;
      break;
  }
}

// A named archive, local or remote. Verifying rereads through the same
// descriptor; otherwise a new or updated archive is opened like any other
// (kept aside with --backup, replaced when created, probed and positioned
// when updated).
static void open_named_archive(enum access_mode wanted_access, const char *name) {
  if (verify_option && wanted_access == ACCESS_READ) {
    archive = tpxopen(name, O_RDWR | O_CREAT, MODE_RW, rsh_command_option);
    return;
  }
  int write_flags = verify_option ? O_RDWR : O_WRONLY;
  switch (wanted_access) {
    case ACCESS_READ:
      archive = open_compressed_archive();
      if (archive >= 0) guess_seekable_archive();
      break;
    case ACCESS_WRITE:
      archive = open_archive_truncating(name, write_flags, &backup_made);
      break;
    case ACCESS_UPDATE:
      archive = tpxopen(name, O_RDWR | O_CREAT, MODE_RW, rsh_command_option);
      if (archive >= 0) {
        enum compress_type type = check_compressed_archive(nullptr);
        if (type != ct_tar && type != ct_none)
          FATAL_ERROR((0, 0, "Cannot update compressed archives"));
        // Appending and updating seek over the members already there.
        guess_seekable_archive();
      }
      break;
  }
}

// What was written is safe only once the archive is closed: decided from
// the medium at open, or asked for by a layer above the descriptor.
static bool output_held_by_medium;
static bool output_held_by_layer;

bool output_safe_only_at_close() {
  return output_held_by_medium || output_held_by_layer;
}

void hold_output_until_close() {
  output_held_by_layer = true;
}

// Only a local regular file or device written directly holds each record
// once its write returns; standard output counts as a pipe whatever it is.
static bool medium_holds_output(const char *name) {
  if (stream_compressing() || is_remote(archive) || strcmp(name, "-") == 0) return true;
  mode_t m = archive_stat.st_mode;
  return !S_ISREG(m) && !S_ISCHR(m) && !S_ISBLK(m);
}

// Whether the archive NAME, now open, is the null device open for writing:
// a closed standard output that was given a read-only placeholder must
// fail as any unwritable one.
static bool archive_is_null_output(const char *name) {
  // A compressor stands between: it must get every byte and end.
  if (stream_compressing()) return false;
  bool null = strcmp(name, "/dev/null") == 0;
  if (!null && !is_remote(archive) && S_ISCHR(archive_stat.st_mode)) {
    struct stat dev_null_stat;
    null = stat("/dev/null", &dev_null_stat) == 0 && archive_stat.st_dev == dev_null_stat.st_dev &&
           archive_stat.st_ino == dev_null_stat.st_ino;
  }
  if (null && !is_remote(archive) && (fcntl(archive, F_GETFL) & O_ACCMODE) == O_RDONLY)
    null = false;
  return null;
}

static void _open_archive(enum access_mode wanted_access) {
  if (record_size == 0) FATAL_ERROR((0, 0, "Invalid value for record_size"));
  if (archive_names == 0) FATAL_ERROR((0, 0, "No archive name given"));

  archive_name_cursor = archive_name_array.data();
  tar_stat_destroy(&current_stat_info);
  volume_switch.forget_member();
  record_index = 0;
  init_buffer();

  access_mode = wanted_access == ACCESS_UPDATE ? ACCESS_READ : wanted_access;
  read_full_records = read_full_records_option;
  records_read = 0;
  record_start_block = 0;
  hit_eof = false;
  backup_made = false;
  seekable_archive = false;
  const char *name = archive_name();

  if (use_compress_program_option)
    open_through_compressor(wanted_access, name);
  else if (strcmp(name, "-") == 0)
    open_standard_archive(wanted_access);
  else
    open_named_archive(wanted_access, name);

  if (archive < 0 || (!is_remote(archive) && fstat(archive, &archive_stat) < 0)) {
    int saved_errno = errno;
    if (backup_made) undo_last_backup();
    errno = saved_errno;
    open_fatal(name);
  }

  dev_null_output = archive_is_null_output(name);
  output_held_by_medium = wanted_access != ACCESS_READ && medium_holds_output(name);
  if (!is_remote(archive) && S_ISREG(archive_stat.st_mode)) {
    ar_dev = archive_stat.st_dev;
    ar_ino = archive_stat.st_ino;
  } else
    ar_dev = 0;

  choose_batching(wanted_access);
  if (record_watch.opened) record_watch.opened();
  if (wanted_access == ACCESS_READ)
    find_next_block();
  else
    records_written = 0;
}

void open_archive(enum access_mode wanted_access) {
  flush_read_ptr = volume_switch.flush_read;
  flush_write_ptr = volume_switch.flush_write;
  _open_archive(wanted_access);
  switch (wanted_access) {
    case ACCESS_READ:
      if (volume_label_option) volume_switch.match_label();
      break;
    case ACCESS_WRITE:
      records_written = 0;
      if (volume_label_option) volume_switch.write_label();
      break;
    case ACCESS_UPDATE:
      break;
  }
  set_volume_start_time();
}

bool close_archive() {
  if (time_to_start_writing || access_mode == ACCESS_WRITE) {
    flush_archive();
    // A volume switch leaves the moved blocks behind, possibly more than once.
    while (current_block > record_start) flush_archive();
    ssize_t status;
    if (batching && !batch_drain(&status)) archive_write_error(status);
    if (remote_write_ahead) {
      size_t written = tpxflush_writes(archive);
      if (written != SIZE_MAX) {
        uncount_records(1 + tpxwrites_after_failure());
        archive_write_error((ssize_t)written);
      }
    }
  }
  compute_duration();
  if (verify_option) volume_switch.verify();
  bool closed = stream_close(archive_name(), hit_eof);

  tar_stat_destroy(&current_stat_info);
  volume_switch.forget_member();
  for (int i = 0; i < 2; i++) {
    free(record_buffer[i]);
    record_buffer[i] = nullptr;
    record_buffer_aligned[i] = nullptr;
  }
  record_start = record_end = current_block = nullptr;
  direct_pipe_close();
  batching = false;
  batch_records = 1;
  drain_records = 1;
  read_ahead = 0;
  remote_write_ahead = false;
  output_held_by_medium = output_held_by_layer = false;
  return closed;
}

// ------------------------------------------------------------------
// Volume labels

// LABEL without a trailing " Volume N", or nothing when it has none.
std::optional<std::string> drop_volume_label_suffix(const char *label) {
  static const char suffix[] = " Volume ";
  const size_t slen = sizeof suffix - 1;
  size_t len = strlen(label);
  size_t p = len;
  while (p > 0 && label[p - 1] >= '0' && label[p - 1] <= '9') p--;
  if (p > slen && memcmp(label + p - slen, suffix, slen) == 0) return std::string(label, p - slen);
  return std::nullopt;
}
