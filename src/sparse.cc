// Sparse members. A sparse file is stored as a map of its data regions and
// the bytes of those regions only, one right after the other (the regions
// this archiver finds are whole blocks but for the file's last one). The map travels in the header
// slots (old KVT, star), in pax records (0.0, 0.1) or as text at the start of the data (pax 1.0).
#include "sparse.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "compare.h"
#include "list.h"
#include "multivol.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sysio.h"
#include "xheader.h"

static constexpr off_t off_max = INT64_MAX;
static constexpr size_t sparse_line_max = 19;  // digits in one pax 1.0 map line

static off_t blocks_of(off_t bytes) {
  return bytes <= 0 ? 0 : bytes / BLOCKSIZE + (bytes % BLOCKSIZE != 0);
}

// ---------------------------------------------------------------- state

enum sparse_scan_state { scan_begin, scan_block, scan_end };

struct sparse_file;

// One per archive format family; a null entry takes the default of
// tar_sparse_* below.
struct tar_sparse_optab {
  bool (*init)(sparse_file *);
  bool (*done)(sparse_file *);
  bool (*sparse_member_p)(sparse_file *);
  bool (*dump_header)(sparse_file *);
  bool (*fixup_header)(sparse_file *);
  bool (*decode_header)(sparse_file *);
  bool (*scan_block)(sparse_file *, enum sparse_scan_state, void *);
  bool (*dump_region)(sparse_file *, size_t);
  bool (*extract_region)(sparse_file *, size_t);
};

struct sparse_file {
  int fd = -1;
  bool seekable = false;
  off_t offset = 0;       // bytes written so far to a descriptor that cannot seek
  off_t dumped_size = 0;  // member bytes moved between archive and file
  off_t blocks_done = 0;  // archive blocks of the member used so far
  size_t block_used = 0;  // bytes used of the block after those, not yet passed
  bool eof = false;       // the archive ended inside the member
  bool truncate_warned = false;
  tar_stat *stat_info = nullptr;
  tar_sparse_optab const *optab = nullptr;
  char const *name = "";  // the file on disk, for diagnostics
};

// Stored bytes of the member in the blocks not yet used, for skip_file and
// pad_archive. Counted in bytes, not whole blocks: the volume bookkeeping
// of both sides counts the stored size, which need not fill its last block.
static off_t sparse_leftover(sparse_file const *file) {
  if (file->eof) return 0;
  off_t left = blocks_of(file->stat_info->archive_file_size) - file->blocks_done;
  return left > 0 ? file->stat_info->archive_file_size - file->blocks_done * (off_t)BLOCKSIZE : 0;
}

static void sparse_size_left(sparse_file const *file) {
  mv_size_left(file->stat_info->archive_file_size - file->dumped_size);
}

// The member in progress, as a volume switch sees it, is the stored size:
// the pax 1.0 map and the data, never the extension blocks of the header.
// Writer and reader start it at the same block.
static void sparse_mv_begin(sparse_file const *file) {
  mv_begin(file->stat_info);
  mv_total_size(file->stat_info->archive_file_size);
  sparse_size_left(file);
}

// Is the map text at the start of the member's stored data (pax 1.0)?
static bool map_in_data(sparse_file const *file);

static void unexpected_eof(sparse_file *file) {
  ERROR((0, 0, "Unexpected EOF in archive"));
  file->eof = true;
}

static void invalid_member(sparse_file const *file) {
  ERROR((0, 0, "%s: invalid sparse archive member",
         quotearg_colon(file->stat_info->orig_file_name.c_str())));
}

static void map_too_big(sparse_file const *file) {
  ERROR((0, 0, "%s: sparse map has too many entries",
         quotearg_colon(file->stat_info->orig_file_name.c_str())));
}

// One warning per member, however many holes end where it cannot truncate.
static void truncate_at_position(sparse_file *file) {
  if (file->seekable && sys_truncate(file->fd) != 0 && !file->truncate_warned) {
    file->truncate_warned = true;
    truncate_warn(file->name);
  }
}

static void sparse_clear_map(tar_stat *st) {
  st->sparse_map.clear();
  st->sparse_map_avail = 0;
  st->sparse_map_size = 0;
}

static void sparse_add_map(tar_stat *st, sp_array const &sp) {
  if (st->sparse_map_avail < st->sparse_map.size())
    st->sparse_map[st->sparse_map_avail] = sp;
  else
    st->sparse_map.push_back(sp);
  st->sparse_map_avail++;
  st->sparse_map_size = st->sparse_map.size();
}

// One page-aligned buffer for file data, at least a record long.
static char *io_buffer_ptr;
static size_t io_buffer_size;
static char *io_buffer() {
  size_t want = std::max<size_t>(record_size, size_t{64} * 1024);
  if (io_buffer_size < want) {
    free(io_buffer_ptr);
    void *p = nullptr;
    if (posix_memalign(&p, 4096, want) != 0) xalloc_die();
    io_buffer_ptr = static_cast<char *>(p);
    io_buffer_size = want;
  }
  return io_buffer_ptr;
}

static char const zero_buffer[16 * 1024] = {};

static bool zero_block_p(char const *p, size_t n) {
  return n <= sizeof zero_buffer && memcmp(p, zero_buffer, n) == 0;
}

// Read up to N bytes, stopping early only at end of file; -1 on error.
static ssize_t read_full(int fd, char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = safe_read(fd, buf + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

static void shrank_warning(sparse_file const *file, off_t now_ends) {
  off_t by = file->stat_info->stat.st_size - now_ends;
  WARNOPT(WARN_FILE_SHRANK, (0, 0,
                             by == 1 ? "%s: File shrank by %jd byte; padding with zeros"
                                     : "%s: File shrank by %jd bytes; padding with zeros",
                             quotearg_colon(file->name), (intmax_t)by));
  if (!ignore_failed_read_option) set_exit_status(1);
}

// Write zero bytes to a descriptor that cannot seek until OFFSET bytes
// have been written.
static bool dump_zeros(sparse_file *file, off_t offset) {
  if (offset < file->offset) {
    errno = EINVAL;
    return false;
  }
  while (file->offset < offset) {
    size_t n = std::min<off_t>(sizeof zero_buffer, offset - file->offset);
    errno = 0;
    size_t w = full_write(file->fd, zero_buffer, n);
    file->offset += w;
    if (w < n) {
      if (errno == 0) errno = EINVAL;
      return false;
    }
  }
  return true;
}

static bool lseek_or_error(sparse_file *file, off_t offset) {
  if (file->seekable ? lseek(file->fd, offset, SEEK_SET) < 0 : !dump_zeros(file, offset)) {
    seek_diag_details(file->name, offset);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- dispatch

extern tar_sparse_optab const oldkvt_optab, star_optab, pax_optab;

// The table for the archive being written (WRITING) or read.
static tar_sparse_optab const *sparse_select_optab(bool writing) {
  enum archive_format_t f =
      writing || current_format == DEFAULT_FORMAT ? archive_format : current_format;
  switch (f) {
    case OLDKVT_FORMAT:
    case KVT_FORMAT:
      return &oldkvt_optab;
    case POSIX_FORMAT:
      return &pax_optab;
    case STAR_FORMAT:
      return &star_optab;
    default:
      return nullptr;
  }
}

static bool tar_sparse_init(sparse_file *file, tar_stat *st, int fd, bool writing,
                            char const *name) {
  *file = sparse_file{};
  file->fd = fd;
  file->stat_info = st;
  file->name = name;
  file->optab = sparse_select_optab(writing);
  if (!file->optab) return false;
  return !file->optab->init || file->optab->init(file);
}

static bool tar_sparse_done(sparse_file *file) {
  return !file->optab->done || file->optab->done(file);
}

static bool tar_sparse_member_p(sparse_file *file) {
  return file->optab->sparse_member_p && file->optab->sparse_member_p(file);
}

static bool tar_sparse_scan(sparse_file *file, enum sparse_scan_state state, void *block) {
  return !file->optab->scan_block || file->optab->scan_block(file, state, block);
}

static bool tar_sparse_dump_header(sparse_file *file) {
  return file->optab->dump_header && file->optab->dump_header(file);
}

static bool tar_sparse_fixup_header(sparse_file *file) {
  return !file->optab->fixup_header || file->optab->fixup_header(file);
}

static bool tar_sparse_dump_region(sparse_file *file, size_t i) {
  return file->optab->dump_region && file->optab->dump_region(file, i);
}

static bool tar_sparse_extract_region(sparse_file *file, size_t i) {
  return file->optab->extract_region && file->optab->extract_region(file, i);
}

// Read the map, then make sure it cannot drive writes or reads outside
// the member: whatever the format, a map that fails the check is refused.
static bool tar_sparse_decode_header(sparse_file *file) {
  bool in_data = map_in_data(file);
  if (in_data)
    sparse_mv_begin(file);
  else
    mv_end();
  bool decoded = !file->optab->decode_header || file->optab->decode_header(file);
  if (!in_data) sparse_mv_begin(file);
  if (!decoded) return false;
  tar_stat *st = file->stat_info;
  if (st->sparse_map_too_big) {
    map_too_big(file);
    return false;
  }
  if (st->sparse_map_avail > st->sparse_map.size()) st->sparse_map_avail = st->sparse_map.size();
  st->sparse_map.resize(st->sparse_map_avail);
  st->sparse_map_size = st->sparse_map.size();
  off_t data_bytes = st->archive_file_size - file->blocks_done * (off_t)BLOCKSIZE;
  if (!sparse_map_check(st, data_bytes)) {
    invalid_member(file);
    return false;
  }
  sparse_map_merge_holes(st);
  return true;
}

// The map, read ahead by sparse_read_map or read now: FILE is left at the
// first byte of the data either way.
static bool tar_sparse_map(sparse_file *file) {
  off_t blocks = file->stat_info->sparse_data_blocks;
  if (blocks < 0) return tar_sparse_decode_header(file);
  file->blocks_done = blocks;
  file->dumped_size = blocks * (off_t)BLOCKSIZE;
  sparse_mv_begin(file);
  return true;
}

// ---------------------------------------------------------------- pure pieces

bool sparse_map_check(tar_stat const *st, off_t data_bytes) {
  off_t real = st->stat.st_size;
  if (real < 0 || st->sparse_map_avail > st->sparse_map.size()) return false;
  off_t end = 0, need = 0;
  for (size_t i = 0; i < st->sparse_map_avail; i++) {
    sp_array const &sp = st->sparse_map[i];
    if (sp.offset < end || sp.offset > real || sp.numbytes < 0 || sp.numbytes > real - sp.offset)
      return false;
    end = sp.offset + sp.numbytes;
    need += sp.numbytes;  // disjoint regions inside [0, real]: no overflow
    if (need > data_bytes) return false;
  }
  return true;
}

void sparse_map_merge_holes(tar_stat *st) {
  std::vector<sp_array> &map = st->sparse_map;
  size_t out = 0;
  for (size_t i = 0; i < st->sparse_map_avail; i++)
    if (map[i].numbytes != 0 || i + 1 == st->sparse_map_avail) map[out++] = map[i];
  map.resize(out);
  st->sparse_map_avail = st->sparse_map_size = out;
}

std::string sparse_map_text(tar_stat const *st) {
  std::string text = std::to_string(st->sparse_map_avail) + '\n';
  for (size_t i = 0; i < st->sparse_map_avail; i++) {
    text += std::to_string(st->sparse_map[i].offset) + '\n';
    text += std::to_string(st->sparse_map[i].numbytes) + '\n';
  }
  return text;
}

// Decimal digits only, at least one, at most MAXVAL.
static bool decode_num(uintmax_t *num, char const *p, size_t n, uintmax_t maxval) {
  if (n == 0) return false;
  uintmax_t v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    unsigned d = p[i] - '0';
    if (v > (maxval - d) / 10) return false;
    v = v * 10 + d;
  }
  *num = v;
  return true;
}

enum sparse_text_status sparse_text_feed(sparse_text_reader *r, char const *p, size_t n,
                                         size_t *used) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != '\n') {
      if (r->len == sparse_line_max) {
        *used = i;
        return sparse_text_overflow;
      }
      r->line[r->len++] = p[i];
      continue;
    }
    uintmax_t v;
    if (!decode_num(&v, r->line, r->len, r->have_count ? off_max : SIZE_MAX)) {
      *used = i + 1;
      return sparse_text_malformed;
    }
    r->len = 0;
    if (!r->have_count) {
      r->have_count = true;
      r->count = v;
    } else if (!r->want_size) {
      r->offset = v;
      r->want_size = true;
    } else {
      if (r->map.size() == SPARSE_MAP_MAX) {
        *used = i + 1;
        return sparse_text_too_big;
      }
      r->map.push_back(sp_array{r->offset, (off_t)v});
      r->want_size = false;
    }
    if (r->have_count && !r->want_size && r->map.size() == r->count) {
      *used = i + 1;
      return sparse_text_done;
    }
  }
  *used = n;
  return sparse_text_more;
}

// ---------------------------------------------------------------- scanning

// A scan in progress: the data region being gathered, and how far the
// file goes.
struct region_scan {
  sparse_file *file;
  off_t size;  // the size taken from stat
  off_t end;   // where the data ends: SIZE, or less when the file shrank
  bool use_seek;
  bool region_open = false;
  sp_array sp{0, 0};
};

// Close the open region, if any, into the map.
static bool close_region(region_scan &s) {
  if (!s.region_open) return true;
  sparse_add_map(s.file->stat_info, s.sp);
  s.region_open = false;
  return tar_sparse_scan(s.file, scan_block, nullptr);
}

// The 512-byte pieces of BUF, GOT bytes read at AT: a piece of zeros
// closes the open region, any other opens or extends it.
static bool scan_pieces(region_scan &s, char *buf, size_t got, off_t at) {
  for (size_t i = 0; i < got; i += BLOCKSIZE) {
    size_t len = std::min<size_t>(BLOCKSIZE, got - i);
    if (zero_block_p(buf + i, len)) {
      if (!close_region(s)) return false;
      continue;
    }
    if (!s.region_open) {
      s.sp = sp_array{at + (off_t)i, 0};
      s.region_open = true;
    }
    s.sp.numbytes += len;
    s.file->stat_info->archive_file_size += len;
    if (!tar_sparse_scan(s.file, scan_block, buf + i)) return false;
  }
  return true;
}

enum seek_result { seek_go_on, seek_only_hole, seek_failed };

// From POS, let the file system say where the next data lies: DATA and
// HOLE bound it, on block edges and within the size. Without SEEK_DATA
// the rest is read from POS.
static enum seek_result seek_next_data(region_scan &s, off_t pos, off_t &data, off_t &hole) {
  int fd = s.file->fd;
  data = lseek(fd, pos, SEEK_DATA);
  if (data < 0 && errno == ENXIO)
    data = s.size;
  else if (data < 0)
    s.use_seek = false, data = pos;
  else {
    hole = lseek(fd, data, SEEK_HOLE);
    data = std::max(pos, data - data % (off_t)BLOCKSIZE);
    if (hole <= data || hole > s.size) hole = s.size;
    hole = std::min(s.size, blocks_of(hole) * (off_t)BLOCKSIZE);
  }
  if (data >= s.size) {
    // Only a hole is left: it ends the open region, and the map's last
    // entry records the size.
    return close_region(s) ? seek_only_hole : seek_failed;
  }
  if (data > pos && !close_region(s)) return seek_failed;
  if (lseek(fd, data, SEEK_SET) < 0) {
    seek_diag_details(s.file->name, data);
    return seek_failed;
  }
  return seek_go_on;
}

// Read and scan [AT, HOLE); AT ends where reading stopped. A file that
// shrank sets the scan's end there. False on a read error (reported).
static bool scan_range(region_scan &s, off_t &at, off_t hole) {
  char *buf = io_buffer();
  while (at < hole) {
    size_t want = std::min<off_t>(io_buffer_size, hole - at);
    ssize_t got = read_full(s.file->fd, buf, want);
    if (got < 0) {
      read_diag_details(s.file->name, at, want);
      return false;
    }
    if (!scan_pieces(s, buf, got, at)) return false;
    at += got;
    if ((size_t)got < want) {
      s.end = at;
      shrank_warning(s.file, at);
      break;
    }
  }
  return true;
}

// Find the data regions of the file: 512-byte pieces from its start, a
// piece of zeros being a hole. SEEK_DATA/SEEK_HOLE (--hole-detection=seek,
// where the file system has them) only spare reading the holes the file
// system knows; the map is the same as by reading it all (raw).
// Reads no further than the size taken from stat, so the map always fits
// the real size in the header.
static bool sparse_scan_file(sparse_file *file) {
  tar_stat *st = file->stat_info;
  off_t size = st->stat.st_size;
  st->archive_file_size = 0;
  sparse_clear_map(st);
  if (!lseek_or_error(file, 0)) return false;
  if (!tar_sparse_scan(file, scan_begin, nullptr)) return false;

  region_scan s{file, size, size, hole_detection == HOLE_DETECTION_SEEK};
  off_t pos = 0;
  while (pos < size && s.end == size) {
    off_t data = pos, hole = size;
    if (s.use_seek) {
      enum seek_result r = seek_next_data(s, pos, data, hole);
      if (r == seek_failed) return false;
      if (r == seek_only_hole) break;
    }
    off_t at = data;
    if (!scan_range(s, at, hole)) return false;
    pos = at;
  }

  sparse_add_map(st, s.region_open ? s.sp : sp_array{s.end, 0});
  return tar_sparse_scan(file, scan_end, nullptr);
}

// ---------------------------------------------------------------- regions

static bool sparse_dump_region(sparse_file *file, size_t i) {
  sp_array const sp = file->stat_info->sparse_map[i];
  if (!lseek_or_error(file, sp.offset)) return false;
  off_t left = sp.numbytes;
  while (left > 0) {
    union block *blk = find_next_block();
    size_t want = std::min<off_t>(available_space_after(blk), left);
    ssize_t got = read_full(file->fd, blk->buffer, want);
    if (got < 0) {
      read_diag_details(file->name, sp.offset + sp.numbytes - left, want);
      return false;
    }
    off_t nblocks = blocks_of(got);
    memset(blk->buffer + got, 0, nblocks * BLOCKSIZE - got);
    if (nblocks) set_next_block_after(blk + nblocks - 1);
    file->blocks_done += nblocks;
    file->dumped_size += got;
    left -= got;
    sparse_size_left(file);
    if ((size_t)got < want) {
      shrank_warning(file, sp.offset + sp.numbytes - left);
      return false;
    }
  }
  return true;
}

// The next stored bytes of the member, up to LEFT, in place in the record
// buffer: *DATA and *N. Regions follow one another without padding, so a
// region may begin inside a block; only whole blocks are passed.
static bool take_data(sparse_file *file, off_t left, char const **data, size_t *n) {
  union block *blk = find_next_block();
  if (!blk) {
    // Named: the member's file is left incomplete.
    ERROR((0, 0, "%s: Unexpected EOF in archive",
           quotearg_colon(file->stat_info->file_name.c_str())));
    file->eof = true;
    return false;
  }
  *data = blk->buffer + file->block_used;
  *n = std::min<off_t>(available_space_after(blk) - file->block_used, left);
  size_t used = file->block_used + *n;
  off_t nblocks = used / BLOCKSIZE;
  file->block_used = used % BLOCKSIZE;
  if (nblocks) set_next_block_after(blk + nblocks - 1);
  file->blocks_done += nblocks;
  return true;
}

static bool sparse_extract_region(sparse_file *file, size_t i) {
  sp_array const sp = file->stat_info->sparse_map[i];
  if (!lseek_or_error(file, sp.offset)) return false;
  if (sp.numbytes == 0) {
    // A final hole: the position becomes the file's length.
    truncate_at_position(file);
    return true;
  }
  off_t left = sp.numbytes;
  while (left > 0) {
    char const *data;
    size_t n;
    if (!take_data(file, left, &data, &n)) return false;
    errno = 0;
    size_t w = full_write(file->fd, data, n);
    file->dumped_size += w;
    if (!file->seekable) file->offset += w;
    left -= n;
    sparse_size_left(file);
    if (w != n) {
      write_error_details(file->name, w, n);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- old KVT

enum oldkvt_add_status { add_ok, add_finish, add_fail, add_too_big };

static enum oldkvt_add_status oldkvt_add_sparse(sparse_file *file, sparse_slot const *s) {
  if (s->numbytes[0] == '\0') return add_finish;
  tar_stat *st = file->stat_info;
  if (st->sparse_map_avail >= SPARSE_MAP_MAX) return add_too_big;
  off_t offset = off_from_header(s->offset, sizeof s->offset);
  off_t numbytes = off_from_header(s->numbytes, sizeof s->numbytes);
  if (offset < 0 || numbytes < 0 || st->archive_file_size < 0 ||
      offset > st->stat.st_size - numbytes)
    return add_fail;
  sparse_add_map(st, sp_array{offset, numbytes});
  return add_ok;
}

static bool oldkvt_sparse_member_p(sparse_file *) {
  return current_header->header.typeflag == KVT_SPARSE;
}

static bool oldkvt_fixup_header(sparse_file *file) {
  file->stat_info->archive_file_size = file->stat_info->stat.st_size;
  file->stat_info->stat.st_size = off_from_header(current_header->oldkvt_header.realsize,
                                                  sizeof current_header->oldkvt_header.realsize);
  return true;
}

// Take the slots of the header (N_HEADER_SLOTS at SLOTS; EXTENDED says
// whether extension blocks follow) and of every extension block. Extension
// blocks are consumed as their flags announce even after the map ended or
// was refused, so the walk finds the data where the other operations
// (delete, update) expect it.
static bool get_slots(sparse_file *file, sparse_slot const *slots, size_t n_header_slots,
                      bool extended) {
  sparse_clear_map(file->stat_info);
  enum oldkvt_add_status rc = add_ok;
  for (size_t i = 0; i < n_header_slots && rc == add_ok; i++)
    rc = oldkvt_add_sparse(file, &slots[i]);
  while (extended) {
    union block *blk = find_next_block();
    if (!blk) {
      unexpected_eof(file);
      return false;
    }
    set_next_block_after(blk);
    extended = blk->sparse_header.isextended;
    for (size_t i = 0; i < SPARSES_IN_SPARSE_HEADER && rc == add_ok; i++)
      rc = oldkvt_add_sparse(file, &blk->sparse_header.sp[i]);
  }
  if (rc == add_fail) invalid_member(file);
  if (rc == add_too_big) map_too_big(file);
  return rc == add_ok || rc == add_finish;
}

static bool oldkvt_get_sparse_info(sparse_file *file) {
  union block *h = current_header;
  set_next_block_after(h);
  return get_slots(file, h->oldkvt_header.sp, SPARSES_IN_OLDKVT_HEADER,
                   h->oldkvt_header.isextended);
}

static size_t oldkvt_store_sparse_info(sparse_file *file, size_t i, sparse_slot *slots, size_t n) {
  tar_stat *st = file->stat_info;
  for (size_t k = 0; k < n && i < st->sparse_map_avail; k++, i++) {
    OFF_TO_CHARS(st->sparse_map[i].offset, slots[k].offset);
    OFF_TO_CHARS(st->sparse_map[i].numbytes, slots[k].numbytes);
  }
  return i;
}

static bool oldkvt_dump_header(sparse_file *file) {
  tar_stat *st = file->stat_info;
  size_t extra = st->sparse_map_avail > SPARSES_IN_OLDKVT_HEADER
                     ? st->sparse_map_avail - SPARSES_IN_OLDKVT_HEADER
                     : 0;
  // The extension blocks belong with the header on one volume.
  mv_header_set(header_name_blocks(st) + 1 +
                (off_t)((extra + SPARSES_IN_SPARSE_HEADER - 1) / SPARSES_IN_SPARSE_HEADER));
  off_t block_ordinal = current_block_ordinal();
  off_t real = st->stat.st_size;
  st->stat.st_size = st->archive_file_size;  // the size field holds the stored size
  union block *blk = start_header(st);
  st->stat.st_size = real;
  if (!blk) return false;
  blk->header.typeflag = KVT_SPARSE;
  OFF_TO_CHARS(real, blk->oldkvt_header.realsize);
  size_t i = oldkvt_store_sparse_info(file, 0, blk->oldkvt_header.sp, SPARSES_IN_OLDKVT_HEADER);
  blk->oldkvt_header.isextended = i < st->sparse_map_avail;
  finish_header(st, blk, block_ordinal);
  while (i < st->sparse_map_avail) {
    blk = find_next_block();
    memset(blk->buffer, 0, BLOCKSIZE);
    i = oldkvt_store_sparse_info(file, i, blk->sparse_header.sp, SPARSES_IN_SPARSE_HEADER);
    blk->sparse_header.isextended = i < st->sparse_map_avail;
    set_next_block_after(blk);
  }
  sparse_mv_begin(file);
  return true;
}

tar_sparse_optab const oldkvt_optab = {
    nullptr,
    nullptr,
    oldkvt_sparse_member_p,
    oldkvt_dump_header,
    oldkvt_fixup_header,
    oldkvt_get_sparse_info,
    nullptr,
    sparse_dump_region,
    sparse_extract_region,
};

// ---------------------------------------------------------------- star

static bool star_sparse_member_p(sparse_file *) {
  return current_header->header.typeflag == KVT_SPARSE;
}

static bool star_fixup_header(sparse_file *file) {
  file->stat_info->archive_file_size = file->stat_info->stat.st_size;
  file->stat_info->stat.st_size = off_from_header(current_header->star_in_header.realsize,
                                                  sizeof current_header->star_in_header.realsize);
  return true;
}

static bool star_get_sparse_info(sparse_file *file) {
  union block *h = current_header;
  set_next_block_after(h);
  if (h->star_in_header.prefix[0] == '\0' && h->star_in_header.sp[0].offset[10] != '\0')
    return get_slots(file, h->star_in_header.sp, SPARSES_IN_STAR_HEADER,
                     h->star_in_header.isextended);
  return get_slots(file, nullptr, 0, true);
}

tar_sparse_optab const star_optab = {
    nullptr, nullptr, star_sparse_member_p,  nullptr, star_fixup_header, star_get_sparse_info,
    nullptr, nullptr, sparse_extract_region,
};

// ---------------------------------------------------------------- pax

static bool pax_sparse_member_p(sparse_file *file) {
  return file->stat_info->sparse_map_avail > 0 || file->stat_info->sparse_major > 0 ||
         file->stat_info->sparse_map_too_big;
}

// Start the header with the stored size in its size field (or "size"
// record) and, when TEMPLATE_NAME, the KVTSparseFile name; the member's
// own name and real size are put back at once. The sparse records are
// added after this, so on reading they come after any "path" or "size"
// record that start_header made, and win.
static union block *pax_start_header(tar_stat *st, bool template_name) {
  std::string own_name;
  if (template_name) {
    own_name = st->file_name;
    st->file_name = xheader_format_name(st, "%d/KVTSparseFile.%p/%f", 0);
  }
  off_t real = st->stat.st_size;
  st->stat.st_size = st->archive_file_size;
  union block *blk = start_header(st);
  st->stat.st_size = real;
  if (template_name) st->file_name = std::move(own_name);
  return blk;
}

static bool pax_dump_header_0(sparse_file *file) {
  tar_stat *st = file->stat_info;
  off_t block_ordinal = current_block_ordinal();
  bool use_map = st->sparse_minor != 0 && !xheader_keyword_deleted_p("KVT.sparse.map");
  union block *blk = pax_start_header(st, use_map);
  if (!blk) return false;
  xheader_store("KVT.sparse.size", st, nullptr);
  xheader_store("KVT.sparse.numblocks", st, nullptr);
  if (!use_map) {
    for (size_t i = 0; i < st->sparse_map_avail; i++) {
      xheader_store("KVT.sparse.offset", st, &i);
      xheader_store("KVT.sparse.numbytes", st, &i);
    }
  } else {
    xheader_store("KVT.sparse.name", st, nullptr);
    xheader_string_begin(&st->xhdr);
    for (size_t i = 0; i < st->sparse_map_avail; i++) {
      if (i) xheader_string_add(&st->xhdr, ",");
      xheader_string_add(&st->xhdr, std::to_string(st->sparse_map[i].offset).c_str());
      xheader_string_add(&st->xhdr, ",");
      xheader_string_add(&st->xhdr, std::to_string(st->sparse_map[i].numbytes).c_str());
    }
    if (!xheader_string_end(&st->xhdr, "KVT.sparse.map")) return false;
  }
  finish_header(st, blk, block_ordinal);
  sparse_mv_begin(file);
  return true;
}

static bool pax_dump_header_1(sparse_file *file) {
  tar_stat *st = file->stat_info;
  off_t block_ordinal = current_block_ordinal();
  std::string text = sparse_map_text(st);
  off_t map_blocks = blocks_of(text.size());
  st->archive_file_size += map_blocks * BLOCKSIZE;
  file->dumped_size += map_blocks * BLOCKSIZE;
  union block *blk = pax_start_header(st, true);
  if (!blk) return false;
  xheader_store("KVT.sparse.major", st, nullptr);
  xheader_store("KVT.sparse.minor", st, nullptr);
  xheader_store("KVT.sparse.name", st, nullptr);
  xheader_store("KVT.sparse.realsize", st, nullptr);
  finish_header(st, blk, block_ordinal);
  // The map is the start of the member's data: a volume may end inside it.
  mv_begin(st);
  mv_total_size(st->archive_file_size);
  mv_size_left(st->archive_file_size);
  for (size_t done = 0; done < text.size(); done += BLOCKSIZE) {
    blk = find_next_block();
    size_t n = std::min<size_t>(BLOCKSIZE, text.size() - done);
    memcpy(blk->buffer, text.data() + done, n);
    memset(blk->buffer + n, 0, BLOCKSIZE - n);
    set_next_block_after(blk);
    mv_size_left(st->archive_file_size - (off_t)(done + BLOCKSIZE));
  }
  file->blocks_done += map_blocks;
  return true;
}

static bool pax_dump_header(sparse_file *file) {
  file->stat_info->sparse_major = tar_sparse_major;
  file->stat_info->sparse_minor = tar_sparse_minor;
  return file->stat_info->sparse_major == 0 ? pax_dump_header_0(file) : pax_dump_header_1(file);
}

// Version 0 maps came with the records; version 1 maps are text at the
// start of the data, and may not run past the member's stored size.
static bool pax_decode_header(sparse_file *file) {
  tar_stat *st = file->stat_info;
  if (st->sparse_major == 0) return true;
  char const *name = st->orig_file_name.c_str();
  set_next_block_after(current_header);
  off_t member_blocks = blocks_of(st->archive_file_size);
  if (member_blocks < 1) {
    ERROR((0, 0, "%s: malformed sparse archive member", quotearg_colon(name)));
    return false;
  }
  union block *blk = find_next_block();
  if (!blk) {
    unexpected_eof(file);
    return false;
  }
  sparse_text_reader reader;
  size_t pos = 0;
  enum sparse_text_status status;
  for (;;) {
    size_t used;
    status = sparse_text_feed(&reader, blk->buffer + pos, BLOCKSIZE - pos, &used);
    pos += used;
    if (status != sparse_text_more || file->blocks_done + 1 == member_blocks) break;
    set_next_block_after(blk);
    file->blocks_done++;
    file->dumped_size += BLOCKSIZE;
    sparse_size_left(file);
    blk = find_next_block();
    if (!blk) {
      unexpected_eof(file);
      return false;
    }
    pos = 0;
  }
  set_next_block_after(blk);
  file->blocks_done++;
  file->dumped_size += BLOCKSIZE;
  sparse_size_left(file);
  switch (status) {
    case sparse_text_done:
      break;
    case sparse_text_overflow:
      ERROR((0, 0, "%s: numeric overflow in sparse archive member", quotearg_colon(name)));
      return false;
    case sparse_text_too_big:
      map_too_big(file);
      return false;
    default:
      ERROR((0, 0, "%s: malformed sparse archive member", quotearg_colon(name)));
      return false;
  }
  st->sparse_map = std::move(reader.map);
  st->sparse_map_avail = st->sparse_map_size = st->sparse_map.size();
  return true;
}

tar_sparse_optab const pax_optab = {
    nullptr,           nullptr, pax_sparse_member_p, pax_dump_header,       nullptr,
    pax_decode_header, nullptr, sparse_dump_region,  sparse_extract_region,
};

static bool map_in_data(sparse_file const *file) {
  return file->optab == &pax_optab && file->stat_info->sparse_major > 0;
}

// ---------------------------------------------------------------- interfaces

bool sparse_member_p(tar_stat *st) {
  sparse_file file;
  if (!tar_sparse_init(&file, st, -1, false, st->file_name.c_str())) return false;
  return tar_sparse_member_p(&file);
}

void sparse_fixup_header(tar_stat *st) {
  sparse_file file;
  if (tar_sparse_init(&file, st, -1, false, st->file_name.c_str())) tar_sparse_fixup_header(&file);
}

enum dump_status sparse_dump_file(int fd, tar_stat *st) {
  sparse_file file;
  if (!tar_sparse_init(&file, st, fd, true, st->orig_file_name.c_str())) return dump_unsupported;
  if (!file.optab->dump_region) return dump_unsupported;
  file.seekable = true;

  // Nothing is written unless the scan and the header succeed, so a
  // failure leaves no data without a header behind.
  if (!sparse_scan_file(&file) || !tar_sparse_dump_header(&file)) {
    tar_sparse_done(&file);
    return dump_failed;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < st->sparse_map_avail; i++) ok = tar_sparse_dump_region(&file, i);
  pad_archive(sparse_leftover(&file));
  mv_end();
  return tar_sparse_done(&file) && ok ? dump_ok : dump_short;
}

// Whatever the map says, the file ends at the real size.
static bool sparse_extract_tail(sparse_file *file) {
  tar_stat *st = file->stat_info;
  off_t end = 0;
  if (st->sparse_map_avail) {
    sp_array const &last = st->sparse_map[st->sparse_map_avail - 1];
    end = last.offset + last.numbytes;
  }
  if (end >= st->stat.st_size) return true;
  if (!lseek_or_error(file, st->stat.st_size)) return false;
  truncate_at_position(file);
  return true;
}

enum dump_status sparse_extract_file(int fd, tar_stat *st, off_t *size) {
  sparse_file file;
  if (!tar_sparse_init(&file, st, fd, false, st->file_name.c_str())) {
    *size = st->archive_file_size;
    return dump_unsupported;
  }
  // Holes are made by seeking only in a file we write from its start;
  // anything else (a pipe, a terminal, output already holding other
  // members, an appending descriptor) gets zero bytes.
  int flags = fcntl(fd, F_GETFL);
  file.seekable = lseek(fd, 0, SEEK_CUR) == 0 && flags >= 0 && !(flags & O_APPEND);

  bool ok = tar_sparse_map(&file);
  for (size_t i = 0; ok && i < st->sparse_map_avail; i++) ok = tar_sparse_extract_region(&file, i);
  if (ok) ok = sparse_extract_tail(&file);
  *size = sparse_leftover(&file);
  return tar_sparse_done(&file) && ok ? dump_ok : dump_short;
}

enum dump_status sparse_skip_file(tar_stat *st) {
  sparse_file file;
  if (!tar_sparse_init(&file, st, -1, false, st->file_name.c_str())) {
    skip_file(st->archive_file_size);
    return dump_unsupported;
  }
  bool ok = tar_sparse_map(&file);
  off_t left = sparse_leftover(&file);
  if (left) skip_file(left);
  return tar_sparse_done(&file) && ok ? dump_ok : dump_short;
}

bool sparse_read_map(tar_stat *st) {
  sparse_file file;
  if (!tar_sparse_init(&file, st, -1, false, st->file_name.c_str())) return true;
  mv_begin(st);
  if (tar_sparse_decode_header(&file)) {
    st->sparse_data_blocks = file.blocks_done;
    return true;
  }
  off_t left = sparse_leftover(&file);
  if (left) skip_file(left);
  mv_end();
  tar_sparse_done(&file);
  st->skipped = true;
  return false;
}

// ---------------------------------------------------------------- comparing

static void could_only_read(sparse_file *file, size_t got, size_t asked) {
  report_difference(
      file->stat_info,
      asked == 1 ? "Could only read %lu of %lu byte" : "Could only read %lu of %lu bytes",
      (unsigned long)got, (unsigned long)asked);
}

// The file must read as zeros from BEGIN to END.
// Ranges the file system reports as holes are passed over unread; pieces
// keep their 512-byte steps from BEGIN.
static bool check_sparse_region(sparse_file *file, off_t begin, off_t end) {
  char *buf = io_buffer();
  bool use_seek = true;
  while (begin < end) {
    if (use_seek) {
      off_t data = lseek(file->fd, begin, SEEK_DATA);
      if (data < 0 && errno == ENXIO) data = end;
      if (data < 0)
        use_seek = false;
      else if (data > begin)
        begin += std::min(end - begin, (data - begin) / (off_t)BLOCKSIZE * (off_t)BLOCKSIZE);
      if (begin >= end) break;
    }
    if (!lseek_or_error(file, begin)) return false;
    size_t want = std::min<off_t>(io_buffer_size, end - begin);
    ssize_t got = read_full(file->fd, buf, want);
    if (got < 0) {
      read_diag_details(file->name, begin, want);
      return false;
    }
    for (size_t i = 0; i < (size_t)got; i += BLOCKSIZE) {
      if (!zero_block_p(buf + i, std::min<size_t>(BLOCKSIZE, got - i))) {
        report_difference(file->stat_info, "File fragment at %s is not a hole",
                          std::to_string(begin + i).c_str());
        return false;
      }
    }
    if ((size_t)got < want) {
      could_only_read(file, got, want);
      return false;
    }
    begin += got;
  }
  return true;
}

static bool check_data_region(sparse_file *file, size_t i) {
  sp_array const sp = file->stat_info->sparse_map[i];
  if (!lseek_or_error(file, sp.offset)) return false;
  sparse_size_left(file);
  char *buf = io_buffer();
  off_t left = sp.numbytes;
  while (left > 0) {
    char const *data;
    size_t n;
    if (!take_data(file, left, &data, &n)) return false;
    ssize_t got = read_full(file->fd, buf, n);
    if (got < 0) {
      read_diag_details(file->name, sp.offset + sp.numbytes - left, n);
      return false;
    }
    file->dumped_size += n;
    left -= n;
    sparse_size_left(file);
    if ((size_t)got < n) {
      could_only_read(file, got, n);
      return false;
    }
    if (memcmp(data, buf, n) != 0) {
      report_difference(file->stat_info, "Contents differ");
      return false;
    }
  }
  return true;
}

bool sparse_diff_file(int fd, tar_stat *st) {
  sparse_file file;
  if (!tar_sparse_init(&file, st, fd, false, st->file_name.c_str())) {
    skip_file(st->archive_file_size);
    return false;
  }
  file.seekable = true;
  bool ok = tar_sparse_decode_header(&file);
  struct stat sb;
  if (ok && fstat(fd, &sb) == 0 && sb.st_size != st->stat.st_size) {
    report_difference(st, "Size differs");
    ok = false;
  }
  off_t hole = 0;
  for (size_t i = 0; ok && i < st->sparse_map_avail; i++) {
    ok = check_sparse_region(&file, hole, st->sparse_map[i].offset) && check_data_region(&file, i);
    hole = st->sparse_map[i].offset + st->sparse_map[i].numbytes;
  }
  if (ok && hole < st->stat.st_size) ok = check_sparse_region(&file, hole, st->stat.st_size);
  off_t left = sparse_leftover(&file);
  if (left) skip_file(left);
  mv_end();
  return tar_sparse_done(&file) && ok;
}
