// Deleting members: kept members are moved towards the start over the
// deleted ones, record by record behind the reading position, and the file
// is cut at the new end.
#include "delete.h"

#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"
#include "checkpoint.h"
#include "list.h"
#include "names.h"
#include "paxerror.h"
#include "sysio.h"
#include "xheader.h"

static union block *new_record;
static int new_blocks;
static bool acting_as_filter;

// On a regular file the kept blocks are written with pwritev at their own
// offsets, many per call, and the reading position never moves. Blocks
// still in the record buffer are written from there; others (long names,
// extended headers as read, the new end) are copied to out_staging first.
// Everything pending lands contiguously from out_offset; it is written out
// before the record buffer is refilled over it.
static bool positional;
// A local regular file: tape requests cannot move it.
static bool archive_is_regular;
struct out_piece {
  const char *data;  // in the record buffer, or null: at staged in out_staging
  size_t staged;
  size_t size;
};
static std::vector<out_piece> out_pieces;
static std::string out_staging;
static off_t out_offset;        // file offset of the first pending byte
static off_t out_pending;       // bytes pending from out_offset
static void (*read_records)();  // the record routine delete wraps
// Whether anything was dropped: until then every record written back holds
// what it held before.
static bool archive_changed;

enum { OUT_PIECES_MAX = 1024, OUT_STAGING_MAX = 1 << 20 };

// Write the pending pieces at out_offset.
static void drain_pieces() {
  std::vector<struct iovec> iov;
  iov.reserve(out_pieces.size());
  for (auto const &p : out_pieces)
    iov.push_back({const_cast<char *>(p.data ? p.data : out_staging.data() + p.staged), p.size});
  size_t first = 0;
  off_t done = 0;
  while (first < iov.size()) {
    int n = (int)std::min<size_t>(iov.size() - first, IOV_MAX);
    ssize_t w = pwritev(archive, &iov[first], n, out_offset + done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      // Only the records wholly on the file count as written.
      off_t good = (out_offset + done) / (off_t)record_size - records_skipped;
      if (good < records_written) {
        bytes_written -= (double)(records_written - good) * record_size;
        records_written = good;
      }
      archive_write_error((ssize_t)((out_offset + done) % (off_t)record_size));
    }
    done += w;
    while (w > 0) {
      size_t step = std::min<size_t>(iov[first].iov_len, (size_t)w);
      iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + step;
      iov[first].iov_len -= step;
      w -= (ssize_t)step;
      if (iov[first].iov_len == 0) first++;
    }
    while (first < iov.size() && iov[first].iov_len == 0) first++;
  }
  out_offset += out_pending;
  out_pending = 0;
  out_pieces.clear();
  out_staging.clear();
}

// SIZE more bytes are pending: count the records they complete.
static void place_bytes(size_t size) {
  out_pending += (off_t)size;
  off_t complete = (out_offset + out_pending) / (off_t)record_size - records_skipped;
  while (records_written < complete) {
    records_written++;
    bytes_written += record_size;
  }
  if (out_pieces.size() >= OUT_PIECES_MAX || out_staging.size() >= OUT_STAGING_MAX) drain_pieces();
}

// Keep N blocks that stand in the record buffer from B on.
static void place_buffered(const union block *b, size_t n) {
  const char *data = b->buffer;
  size_t size = n * BLOCKSIZE;
  if (!out_pieces.empty() && out_pieces.back().data &&
      out_pieces.back().data + out_pieces.back().size == data)
    out_pieces.back().size += size;
  else
    out_pieces.push_back({data, 0, size});
  place_bytes(size);
}

// Keep a copy of SIZE bytes, zero-padded to whole blocks.
static void place_copy(const char *data, size_t size) {
  size_t padded = (size + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE;
  size_t at = out_staging.size();
  out_staging.append(data, size);
  out_staging.append(padded - size, '\0');
  if (!out_pieces.empty() && !out_pieces.back().data &&
      out_pieces.back().staged + out_pieces.back().size == at)
    out_pieces.back().size += padded;
  else
    out_pieces.push_back({nullptr, at, padded});
  place_bytes(padded);
}

// The record routine while deleting in place: a refill of the record
// buffer would overwrite pending pieces unless the next record was
// already read ahead.
static void read_records_keeping_pieces() {
  if (contiguous_space_after(record_start) < 2 * record_size && !out_pieces.empty()) drain_pieces();
  read_records();
}

// Move the archive by COUNT records (negative: backwards), to the record
// numbered TARGET. A file is positioned at TARGET's offset rather than
// relative to where it stands: after a short last record the descriptor's
// offset is not a whole number of records.
static void move_archive(off_t count, off_t target) {
  if (count == 0) return;
  struct mtop op;
  op.mt_op = count > 0 ? MTFSR : MTBSR;
  off_t n = count > 0 ? count : -count;
  if (!archive_is_regular && n <= INT_MAX) {
    op.mt_count = static_cast<int>(n);
    if (tpxioctl(archive, MTIOCTOP, &op) == 0) return;
    if (errno == EIO && tpxioctl(archive, MTIOCTOP, &op) == 0) return;
  }
  off_t position;
  if (__builtin_mul_overflow(static_cast<off_t>(record_size), target, &position)) {
    off_t position0 = tpxlseek(archive, 0, SEEK_CUR);
    seek_error_details(*archive_name_cursor, position0 < 0 ? 0 : position0);
    return;
  }
  if (position < 0) position = 0;
  if (tpxlseek(archive, position, SEEK_SET) != position)
    seek_error_details(*archive_name_cursor, position);
}

// Write new_record at the writing position; with MOVE_BACK return to the
// reading position afterwards.
static void write_record(bool move_back) {
  union block *save_record = record_start;
  record_start = new_record;

  if (acting_as_filter) {
    archive = STDOUT_FILENO;
    flush_write();
    archive = STDIN_FILENO;
  } else {
    move_archive((records_written + records_skipped) - records_read,
                 records_written + records_skipped);
    flush_write();
  }

  record_start = save_record;

  if (move_back && !acting_as_filter)
    move_archive(records_read - (records_written + records_skipped), records_read);
  new_blocks = 0;
}

// Keep the N blocks from H, which need not be in the record buffer.
static void write_recent_blocks(union block *h, size_t blocks) {
  if (positional) {
    place_copy(h->buffer, blocks * BLOCKSIZE);
    return;
  }
  for (size_t i = 0; i < blocks; i++) {
    new_record[new_blocks++] = h[i];
    if (new_blocks == blocking_factor) write_record(true);
  }
}

static void write_recent_bytes(const char *data, size_t bytes) {
  if (positional) {
    place_copy(data, bytes);
    return;
  }
  size_t blocks = bytes / BLOCKSIZE;
  size_t rest = bytes % BLOCKSIZE;
  write_recent_blocks(reinterpret_cast<union block *>(const_cast<char *>(data)), blocks);
  if (rest) {
    memcpy(new_record[new_blocks].buffer, data + blocks * BLOCKSIZE, rest);
    memset(new_record[new_blocks].buffer + rest, 0, BLOCKSIZE - rest);
    new_blocks++;
    if (new_blocks == blocking_factor) write_record(true);
  }
}

// Keep the N blocks from B, all in the current record.
static void keep_blocks(union block *b, size_t n) {
  if (positional)
    place_buffered(b, n);
  else {
    memcpy(new_record + new_blocks, b, n * BLOCKSIZE);
    new_blocks += (int)n;
    if (new_blocks == blocking_factor) write_record(true);
  }
}

// Data blocks after the header (and after any sparse extension blocks)
// that belong to the current member.
static off_t member_blocks() {
  if (current_header->header.typeflag == LNKTYPE) return 0;
  off_t size = current_stat_info.archive_file_size;
  return size / BLOCKSIZE + (size % BLOCKSIZE != 0);
}

// Does the old-format sparse header HDR announce extension blocks?
static bool has_sparse_extension(union block *hdr) {
  if (hdr->header.typeflag != KVT_SPARSE) return false;
  return current_format == STAR_FORMAT ? hdr->star_in_header.isextended
                                       : hdr->oldkvt_header.isextended;
}

static bool member_to_delete(const char *name) {
  struct name_entry *p = name_scan(name);
  if (!p) return false;
  p->match_count++;
  return occurrence_option == 0 || p->match_count == occurrence_option;
}

static void copy_kept(off_t blocks);

// Pass the sparse extension blocks that follow HDR: copied when KEEP.
static void pass_sparse_extensions(union block *hdr, bool keep) {
  bool extended = has_sparse_extension(hdr);
  while (extended) {
    if (current_block == record_end) flush_archive();
    union block *b = find_next_block();
    if (!b) {
      ERROR((0, 0, "Unexpected EOF in archive"));
      return;
    }
    extended = b->sparse_header.isextended;
    if (keep)
      copy_kept(1);
    else
      set_next_block_after(b);
  }
}

// Skip the data blocks of a deleted member.
static void skip_deleted(off_t blocks) {
  while (blocks > 0) {
    if (current_block == record_end) flush_archive();
    union block *b = find_next_block();
    if (!b) {
      ERROR((0, 0, "Unexpected EOF in archive"));
      return;
    }
    off_t avail = available_space_after(b) / BLOCKSIZE;
    off_t n = avail < blocks ? avail : blocks;
    set_next_block_after(b + n - 1);
    blocks -= n;
  }
}

// Copy the data blocks of a kept member into new_record.
static void copy_kept(off_t blocks) {
  while (blocks > 0) {
    union block *b = find_next_block();
    if (!b) {
      ERROR((0, 0, "Unexpected EOF in archive"));
      return;
    }
    off_t avail = available_space_after(b) / BLOCKSIZE;
    off_t n = avail < blocks ? avail : blocks;
    if (!positional) n = std::min<off_t>(n, blocking_factor - new_blocks);
    keep_blocks(b, n);
    set_next_block_after(b + n - 1);
    blocks -= n;
  }
}

// End of archive: zero the rest of the record, and add a record of zeros
// when that left fewer than two zero blocks; cut the file there.
static void write_new_end() {
  if (positional) {
    off_t used = (out_offset + out_pending) % (off_t)record_size / BLOCKSIZE;
    off_t zero_blocks = blocking_factor - used;
    if (zero_blocks < 2) zero_blocks += blocking_factor;
    place_copy(std::string(zero_blocks * BLOCKSIZE, '\0').data(), zero_blocks * BLOCKSIZE);
    drain_pieces();
    if (ftruncate(archive, (records_written + records_skipped) * (off_t)record_size) != 0)
      truncate_warn(*archive_name_cursor);
    return;
  }
  memset(new_record + new_blocks, 0, (blocking_factor - new_blocks) * BLOCKSIZE);
  int zero_blocks = blocking_factor - new_blocks;
  new_blocks = blocking_factor;
  write_record(false);
  if (zero_blocks < 2) {
    // The archive already stands at the writing position.
    memset(new_record, 0, record_size);
    union block *save_record = record_start;
    record_start = new_record;
    if (acting_as_filter) archive = STDOUT_FILENO;
    flush_write();
    if (acting_as_filter) archive = STDIN_FILENO;
    record_start = save_record;
  }

  if (!acting_as_filter && archive < TPX_BIAS && sys_truncate(archive) != 0)
    truncate_warn(*archive_name_cursor);
}

// Filter mode, nothing deleted: the record holding the end and whatever
// follows it go through unchanged, as the records before them did.
static void pass_rest_through() {
  while (!hit_eof) {
    current_block = record_end;
    find_next_block();
  }
}

// Quick scan: pass untouched members until the first one to delete, or a
// header whose member must be handled one by one. Returns HEADER_SUCCESS
// (stopped at a member to delete), HEADER_SUCCESS_EXTENDED (at a special
// header) or HEADER_END_OF_FILE (nothing to change).
static enum read_header scan_to_first_change() {
  enum read_header logical_status = HEADER_STILL_UNREAD;
  enum read_header previous_status = HEADER_STILL_UNREAD;
  do {
    union block *hdr = nullptr;
    enum read_header status = read_header(&hdr, &current_stat_info, read_header_x_raw);
    current_header = hdr;
    switch (status) {
      case HEADER_STILL_UNREAD:
        abort();
      case HEADER_SUCCESS:
        if (member_to_delete(current_stat_info.file_name.c_str())) {
          logical_status = HEADER_SUCCESS;
          break;
        }
        decode_header(current_header, &current_stat_info, &current_format, 0);
        skip_member();
        break;
      case HEADER_SUCCESS_EXTENDED:
        logical_status = status;
        break;
      case HEADER_ZERO_BLOCK:
        if (ignore_zeros_option) {
          set_next_block_after(current_header);
          break;
        }
        [[fallthrough]];
      case HEADER_END_OF_FILE:
        logical_status = HEADER_END_OF_FILE;
        break;
      case HEADER_FAILURE:
        skip_bad_header(previous_status, false);
        break;
    }
    if (logical_status == HEADER_STILL_UNREAD) tar_stat_destroy(&current_stat_info);
    previous_status = status;
  } while (logical_status == HEADER_STILL_UNREAD);
  return logical_status;
}

// Get ready to write the kept blocks behind the reading position, from the
// current header on; the blocks of this record before it stay.
static void start_rewriting() {
  struct stat st;
  archive_is_regular = archive < TPX_BIAS && fstat(archive, &st) == 0 && S_ISREG(st.st_mode);
  positional =
      !acting_as_filter && archive_is_regular && !tape_length_option && checkpoint_option <= 0;
  write_archive_to_stdout = false;

  new_blocks = current_header - record_start;
  if (positional) {
    // They are in place already.
    out_offset = records_skipped * (off_t)record_size + new_blocks * BLOCKSIZE;
    out_pending = 0;
    read_records = flush_read_ptr;
    flush_read_ptr = read_records_keeping_pieces;
  } else {
    void *p = nullptr;
    if (posix_memalign(&p, 4096, record_size) != 0) xalloc_die();
    new_record = static_cast<union block *>(p);
    if (new_blocks) memcpy(new_record, record_start, new_blocks * BLOCKSIZE);
  }
}

// Drop the member whose header is current, with its data.
static void drop_member() {
  decode_header(current_header, &current_stat_info, &current_format, 0);
  set_next_block_after(current_header);
  pass_sparse_extensions(current_header, false);
  skip_deleted(member_blocks());
  tar_stat_destroy(&current_stat_info);
  archive_changed = true;
}

// Keep the member whose header is current, with the blocks that carried
// its long name or pax records (the long-name texts follow a copy of their
// own header block).
static void keep_member() {
  if (current_stat_info.xhdr.buffer && current_stat_info.xhdr.size) {
    write_recent_bytes(current_stat_info.xhdr.buffer->data(), current_stat_info.xhdr.size);
  } else {
    if (recent_long_name)
      write_recent_blocks(reinterpret_cast<union block *>(recent_long_name - BLOCKSIZE),
                          recent_long_name_blocks);
    if (recent_long_link)
      write_recent_blocks(reinterpret_cast<union block *>(recent_long_link - BLOCKSIZE),
                          recent_long_link_blocks);
  }
  decode_header(current_header, &current_stat_info, &current_format, 0);
  union block *kept_header = current_header;
  keep_blocks(kept_header, 1);
  set_next_block_after(kept_header);
  pass_sparse_extensions(kept_header, true);
  copy_kept(member_blocks());
  tar_stat_destroy(&current_stat_info);
}

// A global extended header applies to the members after it, kept or not:
// if the next block is one, it stays, copied as it stands. True when it was.
static bool keep_global_header() {
  union block *peek = find_next_block();
  if (!peek || peek->header.typeflag != XGLTYPE || tar_checksum(peek, true) != HEADER_SUCCESS)
    return false;
  off_t size = off_from_header(peek->header.size, sizeof peek->header.size);
  keep_blocks(peek, 1);
  set_next_block_after(peek);
  copy_kept(size < 0 ? 0 : size / BLOCKSIZE + (size % BLOCKSIZE != 0));
  return true;
}

// Drop or keep the next member. False at the end of the archive.
static bool rewrite_next_member() {
  if (current_block == record_end) flush_archive();
  if (keep_global_header()) return true;
  union block *hdr = nullptr;
  // Members are copied as they stand: none may be dropped for its size.
  special_header_limits = false;
  enum read_header status = read_header(&hdr, &current_stat_info, read_header_auto);
  special_header_limits = true;
  current_header = hdr;
  if (status == HEADER_ZERO_BLOCK && ignore_zeros_option) {
    set_next_block_after(current_header);
    tar_stat_destroy(&current_stat_info);
    return true;
  }
  if (status == HEADER_END_OF_FILE || status == HEADER_ZERO_BLOCK) {
    tar_stat_destroy(&current_stat_info);
    return false;
  }
  if (status == HEADER_FAILURE) {
    ERROR((0, 0, "Deleting non-header from archive"));
    archive_changed = true;
    set_next_block_after(current_header);
    tar_stat_destroy(&current_stat_info);
    return true;
  }

  // Only the name is wanted here; decode_header applies the records again
  // and must start from the header's own size (a sparse real size record
  // would otherwise pass for the stored size).
  off_t header_size = current_stat_info.stat.st_size;
  xheader_decode(&current_stat_info);
  current_stat_info.stat.st_size = header_size;
  if (member_to_delete(current_stat_info.file_name.c_str()))
    drop_member();
  else
    keep_member();
  return true;
}

// After the last member: a new end when anything was dropped; otherwise
// the end stays as it is, and a filter still owes the rest of its input
// (or, at its end, the blocks held back).
static void finish_rewriting() {
  if (!archive_changed) {
    if (acting_as_filter && !hit_eof) {
      write_archive_to_stdout = true;
      pass_rest_through();
    } else if (acting_as_filter && new_blocks) {
      size_t n = new_blocks * BLOCKSIZE;
      if (full_write(STDOUT_FILENO, new_record, n) != n) archive_write_error(0);
    }
  } else
    write_new_end();

  if (positional) {
    // Anything still pending holds what it held before.
    out_pieces.clear();
    out_staging.clear();
    flush_read_ptr = read_records;
  }
  free(new_record);
  new_record = nullptr;
}

void delete_archive_members() {
  name_gather();
  open_archive(ACCESS_UPDATE);
  acting_as_filter = strcmp(*archive_name_cursor, "-") == 0;

  enum read_header logical_status = scan_to_first_change();
  records_skipped = records_read - 1;

  if (logical_status != HEADER_END_OF_FILE) {
    start_rewriting();
    if (logical_status == HEADER_SUCCESS) drop_member();
    while (rewrite_next_member()) continue;
    finish_rewriting();
  } else if (acting_as_filter)
    pass_rest_through();
  // Every record read stayed what it was: none counts as deleted.
  if (!archive_changed) records_skipped = records_read - records_written;

  close_archive();
  names_notfound();
}
