// Header blocks, member metadata, the member walk, and listing.
#include "list.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "buffer.h"
#include "incremen.h"
#include "multivol.h"
#include "names.h"
#include "paxnames.h"
#include "paxerror.h"
#include "progress.h"
#include "quotearg.h"
#include "sparse.h"
#include "transform.h"
#include "xattrs.h"
#include "xheader.h"

char *recent_long_name;
size_t recent_long_name_blocks;
char *recent_long_link;
size_t recent_long_link_blocks;
static union block *recent_global_header;

static std::vector<char> recent_long_name_buf;
static std::vector<char> recent_long_link_buf;

// Column widths of the long listing; they only ever grow.
static int ugswidth = 19;
static int datewidth = sizeof "YYYY-MM-DD HH:MM" - 1;
static bool volume_label_printed;

static char const base_64_digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static unsigned char base64_map[UCHAR_MAX + 1];

void base64_init() {
  memset(base64_map, 64, sizeof base64_map);
  for (int i = 0; i < 64; i++) base64_map[(unsigned char)base_64_digits[i]] = i;
}

// ------------------------------------------------------------------
// Numeric fields

static bool is_odigit(char c) {
  return '0' <= c && c <= '7';
}
static bool is_space(char c) {
  return isspace((unsigned char)c);
}

// Octal digits from P up to LIM; *OVERFLOW set when 64 bits do not hold them.
// With COMPLEMENT each digit d counts as 7 - d and the first one as if
// its top bit were set: the magnitude of a two's-complement negative less 1.
static uintmax_t octal_value(const char *p, const char *lim, bool complement, const char **end,
                             bool *overflow) {
  uintmax_t value = 0;
  *overflow = false;
  bool first = true;
  for (; p < lim && is_odigit(*p); p++) {
    int digit = *p - '0';
    if (complement) digit = 7 - (first ? digit | 4 : digit);
    first = false;
    if (value >> 61) *overflow = true;
    value = (value << 3) | digit;
  }
  *end = p;
  return value;
}

// A numeric field read so far: where its digits stopped, the magnitude,
// and its sign.
struct field_value {
  const char *where;
  uintmax_t value = 0;
  bool negative = false;
};

// Octal digits, or the two's-complement octal that old writers used for
// negative numbers. False: out of range (reported unless SILENT).
static bool octal_field(field_value &v, const char *lim, const char *type, uintmax_t minus_minval,
                        uintmax_t maxval, bool silent) {
  const char *digits = v.where;
  bool overflow;
  v.value = octal_value(digits, lim, false, &v.where, &overflow);
  if ((overflow || v.value > maxval) && *digits >= '2' && type) {
    bool c_overflow;
    const char *c_end;
    uintmax_t magnitude = octal_value(digits, lim, true, &c_end, &c_overflow) + 1;
    if (magnitude == 0) c_overflow = true;
    if (!c_overflow && magnitude <= minus_minval) {
      if (!silent)
        WARN((0, 0, "Archive octal value %.*s is out of %s range; assuming two's complement",
              (int)(v.where - digits), digits, type));
      v.value = magnitude;
      v.negative = true;
      overflow = false;
    }
  }
  if (overflow && type && !silent)
    ERROR((0, 0, "Archive octal value %.*s is out of %s range", (int)(v.where - digits), digits,
           type));
  return !overflow;
}

// The signed base-64 of old writers, in the field WHERE0 of DIGS bytes.
static bool base64_field(field_value &v, const char *where0, size_t digs, const char *type,
                         bool silent) {
  const char *lim = where0 + digs;
  static bool warned_once;
  if (!silent && !warned_once) {
    warned_once = true;
    WARN((0, 0, "Archive contains obsolescent base-64 headers"));
  }
  v.negative = *v.where++ == '-';
  for (; v.where < lim && base64_map[(unsigned char)*v.where] < 64; v.where++) {
    if (v.value >> 58) {
      if (type && !silent) {
        std::string field(where0, digs);
        ERROR((0, 0, "Archive signed base-64 string %s is out of %s range", quote(field.c_str()),
               type));
      }
      return false;
    }
    v.value = (v.value << 6) | base64_map[(unsigned char)*v.where];
  }
  return true;
}

// Base-256: big-endian two's complement over the rest of the field; bit 6
// of the first byte is the sign.
static bool base256_field(field_value &v, const char *lim, const char *type, bool silent) {
  v.negative = (*v.where & 0x40) != 0;
  uintmax_t sign_byte = v.negative ? 0xff : 0;
  v.value = (unsigned char)*v.where++ & 0x3f;
  if (v.negative) v.value |= ~(uintmax_t)0x3f;
  for (; v.where < lim; v.where++) {
    if ((v.value >> 56) != sign_byte) {
      if (type && !silent) ERROR((0, 0, "Archive base-256 value is out of %s range", type));
      return false;
    }
    v.value = (v.value << 8) | (unsigned char)*v.where;
  }
  if (v.negative) {
    if (!(v.value >> 63)) {  // sign lost: the magnitude does not fit
      if (type && !silent) ERROR((0, 0, "Archive base-256 value is out of %s range", type));
      return false;
    }
    v.value = -v.value;
  }
  return true;
}

// Whether the digits end the field WHERE0..LIM: at its end, a NUL or a
// space.
static bool field_ends_clean(const char *where, const char *where0, const char *lim,
                             const char *type, bool silent) {
  if (where == lim || !*where || is_space(*where)) return true;
  if (type) {
    while (where0 != lim && !lim[-1]) lim--;
    char const *q = quotearg_n_style_mem(0, locale_quoting_style, where0, lim - where0);
    if (!silent)
      ERROR((0, 0, "Archive contains %.*s where numeric %s value expected", 1000, q, type));
  }
  return false;
}

uintmax_t from_header(char const *where0, size_t digs, char const *type, uintmax_t minus_minval,
                      uintmax_t maxval, bool octal_only, bool silent) {
  const char *lim = where0 + digs;
  field_value v{where0};

  // Some writers put a NUL first after an overflowing previous field.
  if (v.where < lim && *v.where == '\0') v.where++;
  while (v.where < lim && is_space(*v.where)) v.where++;
  if (v.where == lim) {
    if (type && !silent) ERROR((0, 0, "Blanks in header where numeric %s value expected", type));
    return UINTMAX_MAX;
  }

  bool ok = true;
  if (is_odigit(*v.where))
    ok = octal_field(v, lim, type, minus_minval, maxval, silent);
  else if (octal_only) {
    // no other forms in this field
  } else if (*v.where == '-' || *v.where == '+')
    ok = base64_field(v, where0, digs, type, silent);
  else if (*v.where == '\200' || *v.where == '\377')
    ok = base256_field(v, lim, type, silent);
  if (!ok || !field_ends_clean(v.where, where0, lim, type, silent)) return UINTMAX_MAX;

  if (v.value <= (v.negative ? minus_minval : maxval)) return v.negative ? -v.value : v.value;
  if (type && !silent)
    ERROR((0, 0, "Archive value %s%ju is out of %s range %s%ju..%ju", v.negative ? "-" : "",
           v.value, type, minus_minval ? "-" : "", minus_minval, maxval));
  return UINTMAX_MAX;
}

gid_t gid_from_header(const char *p, size_t s) {
  return from_header(p, s, "gid_t", 0, (gid_t)-1, false, false);
}

uid_t uid_from_header(const char *p, size_t s) {
  return from_header(p, s, "uid_t", 0, (uid_t)-1, false, false);
}

time_t time_from_header(const char *p, size_t s) {
  return from_header(p, s, "time_t", (uintmax_t)INT64_MAX + 1, INT64_MAX, false, false);
}

unsigned major_from_header(const char *p, size_t s) {
  return from_header(p, s, "major_t", 0, UINT_MAX, false, false);
}

unsigned minor_from_header(const char *p, size_t s) {
  return from_header(p, s, "minor_t", 0, UINT_MAX, false, false);
}

off_t off_from_header(const char *p, size_t s) {
  return from_header(p, s, "off_t", 0, INT64_MAX, false, false);
}

size_t size_from_header(const char *p, size_t s) {
  return from_header(p, s, "size_t", 0, SIZE_MAX, false, false);
}

uintmax_t uintmax_from_header(const char *p, size_t s) {
  return from_header(p, s, "uintmax_t", 0, UINTMAX_MAX, false, false);
}

mode_t mode_from_header(const char *p, size_t s, bool *hbits) {
  uintmax_t u = from_header(p, s, "mode_t", 0, UINTMAX_MAX, false, false);
  *hbits = (u & ~(uintmax_t)07777) != 0;
  return u & 07777;
}

// ------------------------------------------------------------------
// Reading a member header

static size_t field_len(const char *field, size_t width) {
  return strnlen(field, width);
}

// Copy the data of a long-name or long-link record (header HEADER with SIZE
// data bytes) into BUF: the header block, the data, a NUL. The buffer grows
// only with data actually read, so a size field that lies costs nothing.
// False when the archive ended first (reported).
static bool read_long_record(union block *header, off_t size, std::vector<char> &buf) {
  buf.assign(header->buffer, header->buffer + BLOCKSIZE);
  set_next_block_after(header);
  uintmax_t want = size < 0 ? 0 : (uintmax_t)size;
  want = (want + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE;  // whole blocks
  while (want > 0) {
    union block *data = find_next_block();
    if (!data) {
      ERROR((0, 0, "Unexpected EOF in archive"));
      buf.push_back('\0');
      return false;
    }
    size_t n = available_space_after(data);
    if (n > want) n = want;
    buf.insert(buf.end(), data->buffer, reinterpret_cast<char *>(data) + n);
    want -= n;
    set_next_block_after(data + (n - 1) / BLOCKSIZE);
  }
  buf.push_back('\0');
  return true;
}

bool special_header_limits = true;

static bool special_header_too_large(char typeflag, off_t size) {
  if (!special_header_limits) return false;
  switch (typeflag) {
    case KVT_LONGNAME:
    case KVT_LONGLINK:
      return size > LONG_RECORD_MAX;
    case XHDTYPE:
    case SOLARIS_XHDTYPE:
    case XGLTYPE:
      return size > XHEADER_MAX;
    default:
      return false;
  }
}

// The name a header block holds in its own fields.
static std::string header_field_name(const posix_header *h) {
  std::string name;
  if (h->prefix[0] && memcmp(h->magic, TMAGIC, TMAGLEN) == 0) {
    name.assign(h->prefix, field_len(h->prefix, sizeof h->prefix));
    name += '/';
  }
  name.append(h->name, field_len(h->name, sizeof h->name));
  return name;
}

// Skip HEADER and its data, with the extension blocks of an old sparse one.
static void skip_header_and_data(union block *header, off_t size) {
  bool extended = header->header.typeflag == KVT_SPARSE && header->oldkvt_header.isextended;
  set_next_block_after(header);
  while (extended) {
    union block *ext = find_next_block();
    if (!ext) return;
    extended = ext->sparse_header.isextended;
    set_next_block_after(ext);
  }
  if (size > 0) skip_file(size);
}

static size_t long_record_blocks(off_t size) {
  uintmax_t n = size < 0 ? 0 : (uintmax_t)size;
  return 1 + (n + BLOCKSIZE - 1) / BLOCKSIZE;
}

static void strip_trailing_slashes(std::string &name, bool *had) {
  size_t n = name.size();
  while (n > 1 && name[n - 1] == '/') n--;
  *had = n < name.size();
  name.resize(n);
}

// The headers that only describe the member that follows them.
static bool is_special_type(char typeflag) {
  return typeflag == KVT_LONGNAME || typeflag == KVT_LONGLINK || typeflag == XHDTYPE ||
         typeflag == SOLARIS_XHDTYPE || typeflag == XGLTYPE;
}

// What the special headers before a member have given so far.
struct special_headers {
  std::vector<char> long_name, long_link;
  bool have_long_name = false, have_long_link = false;
  size_t long_name_blocks = 0, long_link_blocks = 0;
  bool pending = false;        // some header of the member has been read
  bool too_large = false;      // the member's special header was skipped
  std::string too_large_name;  // the name held by that header's own block
};

// A special header over its size limit is skipped whole; a global one is
// reported now, one of a member's when the member comes.
static void skip_too_large(union block *header, off_t size, special_headers &sh) {
  if (header->header.typeflag == XGLTYPE)
    ERROR((0, 0, "%s: special header too large",
           quotearg_colon(header_field_name(&header->header).c_str())));
  else {
    sh.pending = sh.too_large = true;
    sh.too_large_name = header_field_name(&header->header);
  }
  skip_header_and_data(header, size);
}

// Without its special header the member's name or attributes are unknown:
// report it by the name its own block holds, skip it, and start afresh.
static void skip_orphan_member(union block *header, off_t size, tar_stat *info,
                               special_headers &sh) {
  ERROR((0, 0, "%s: special header too large",
         quotearg_colon(header_field_name(&header->header).c_str())));
  skip_header_and_data(header, header->header.typeflag == DIRTYPE ? 0 : size);
  xheader_destroy(&info->xhdr);
  sh = special_headers();
}

// Read the special header HEADER of SIZE data bytes into SH or INFO.
static void read_special_header(union block *header, off_t size, tar_stat *info,
                                special_headers &sh) {
  char typeflag = header->header.typeflag;
  if (typeflag != XGLTYPE) sh.pending = true;
  if (typeflag == KVT_LONGNAME) {
    if (!read_long_record(header, size, sh.long_name)) sh.pending = false;
    sh.have_long_name = true;
    sh.long_name_blocks = long_record_blocks(size);
  } else if (typeflag == KVT_LONGLINK) {
    if (!read_long_record(header, size, sh.long_link)) sh.pending = false;
    sh.have_long_link = true;
    sh.long_link_blocks = long_record_blocks(size);
  } else if (typeflag == XHDTYPE || typeflag == SOLARIS_XHDTYPE) {
    xheader_read(&info->xhdr, header, size);
  } else {  // XGLTYPE
    if (!recent_global_header) recent_global_header = new block;
    memcpy(recent_global_header, header, BLOCKSIZE);
    xheader tmp;
    xheader_read(&tmp, header, size);
    xheader_decode_global(&tmp);
    xheader_destroy(&tmp);
  }
}

// The member's name and link target, from its long records when it has
// them; the recent_long_* globals keep those records for the operations.
static void set_member_names(union block *header, tar_stat *info, special_headers &sh) {
  std::string name;
  recent_long_name_buf.clear();
  if (sh.have_long_name) {
    recent_long_name_buf.swap(sh.long_name);
    recent_long_name = recent_long_name_buf.data() + BLOCKSIZE;
    recent_long_name_blocks = sh.long_name_blocks;
    name = recent_long_name;
  } else {
    name = header_field_name(&header->header);
    recent_long_name = nullptr;
    recent_long_name_blocks = 0;
  }
  info->orig_file_name = name;
  strip_trailing_slashes(name, &info->had_trailing_slash);
  info->file_name = std::move(name);

  recent_long_link_buf.clear();
  if (sh.have_long_link) {
    recent_long_link_buf.swap(sh.long_link);
    recent_long_link = recent_long_link_buf.data() + BLOCKSIZE;
    recent_long_link_blocks = sh.long_link_blocks;
    info->link_name = recent_long_link;
  } else {
    info->link_name.assign(header->header.linkname,
                           field_len(header->header.linkname, sizeof header->header.linkname));
    recent_long_link = nullptr;
    recent_long_link_blocks = 0;
  }
}

// The value of the last record for KEYWORD (or any keyword ending in
// SUFFIX) in XHDR, a member's own extended header, read quietly:
// decode_header reports malformed records when it applies them.
static std::optional<std::string> pax_record(const xheader &xhdr, std::string_view keyword,
                                             std::string_view suffix = {}) {
  std::optional<std::string> found;
  if (!xhdr.buffer || xhdr.buffer->size() <= BLOCKSIZE) return found;
  const char *p = xhdr.buffer->data() + BLOCKSIZE;
  const char *end = xhdr.buffer->data() + xhdr.buffer->size();
  while (p < end && *p) {
    size_t len = 0;
    const char *q = p;
    for (; q < end && '0' <= *q && *q <= '9'; q++) {
      if (len > (size_t)(end - p)) return found;
      len = len * 10 + (*q - '0');
    }
    if (q == p || q >= end || *q != ' ' || len > (size_t)(end - p) || len <= (size_t)(q - p) + 1)
      return found;
    const char *rec_end = p + len;  // one past the newline
    if (rec_end[-1] != '\n') return found;
    const char *kw = q + 1;
    const char *eq = static_cast<const char *>(memchr(kw, '=', rec_end - 1 - kw));
    if (!eq) return found;
    std::string_view k(kw, eq - kw);
    if (k == keyword || (!suffix.empty() && k.size() > suffix.size() && k.ends_with(suffix)))
      found = std::string(eq + 1, rec_end - 1);
    p = rec_end;
  }
  return found;
}

// Header types whose size field never counts data, whatever it holds.
static bool dataless_type(char typeflag) {
  return typeflag == LNKTYPE || typeflag == SYMTYPE || typeflag == CHRTYPE || typeflag == BLKTYPE ||
         typeflag == FIFOTYPE;
}

// A member that cannot be read as it was meant is refused whole, before
// any operation sees it: a size that did not decode (where the next
// header lies is then unknown: the walk goes on with the next block), or
// a name record holding a NUL (its data is passed over). True when
// HEADER was refused and consumed.
static bool refuse_member(union block *header, off_t size, tar_stat *info) {
  char typeflag = header->header.typeflag;
  std::optional<std::string> size_rec = pax_record(info->xhdr, "size");
  bool size_rec_ok = size_rec && !size_rec->empty() && size_rec->size() < 19 &&
                     size_rec->find_first_not_of("0123456789") == std::string::npos;
  if (size < 0 && !size_rec_ok && typeflag != DIRTYPE) {
    ERROR((0, 0, "%s: invalid member size; skipped", quotearg_colon(info->orig_file_name.c_str())));
    set_next_block_after(header);
    return true;
  }
  for (char const *keyword : {"path", "linkpath", "KVT.sparse.name"}) {
    std::optional<std::string> v = keyword[0] == 'K' ? pax_record(info->xhdr, "", ".sparse.name")
                                                     : pax_record(info->xhdr, keyword);
    if (!v || v->find('\0') == std::string::npos) continue;
    ERROR((0, 0, "%s: %s record holds a NUL byte; skipped",
           quotearg_colon(info->orig_file_name.c_str()), keyword));
    if (size_rec_ok) size = std::stoll(*size_rec);
    skip_header_and_data(header, typeflag == DIRTYPE || size < 0 ? 0 : size);
    return true;
  }
  return false;
}

enum read_header read_header(union block **return_block, tar_stat *info,
                             enum read_header_mode mode) {
  special_headers sh;
  for (;;) {
    union block *header = find_next_block();
    *return_block = header;
    enum read_header status = header ? tar_checksum(header, false) : HEADER_END_OF_FILE;
    if (status != HEADER_SUCCESS) {
      // No member follows the skipped header: report it by its own name.
      if (sh.too_large)
        ERROR((0, 0, "%s: special header too large", quotearg_colon(sh.too_large_name.c_str())));
      // Records that describe a member, and then no member: the archive
      // was cut inside that member's headers.
      if (sh.pending && status != HEADER_FAILURE) ERROR((0, 0, "Unexpected EOF in archive"));
      return status;
    }

    char typeflag = header->header.typeflag;
    off_t size = 0;
    if (!dataless_type(typeflag))
      size = off_from_header(header->header.size, sizeof header->header.size);
    info->stat.st_size = size < 0 && typeflag == DIRTYPE ? 0 : size;
    bool special = is_special_type(typeflag);

    if (mode == read_header_x_raw && special) return HEADER_SUCCESS_EXTENDED;
    if (special_header_too_large(typeflag, size))
      skip_too_large(header, size, sh);
    else if (sh.too_large && !special)
      skip_orphan_member(header, size, info, sh);
    else if (!special) {
      set_member_names(header, info, sh);
      // (An operation that copies members as they stand keeps them all.)
      if (mode == read_header_x_raw || !special_header_limits || !refuse_member(header, size, info))
        return HEADER_SUCCESS;
      xheader_destroy(&info->xhdr);
      sh = special_headers();
    } else {
      read_special_header(header, size, info, sh);
      if (typeflag == XGLTYPE && mode == read_header_x_global) return HEADER_SUCCESS_EXTENDED;
    }
  }
}

// ------------------------------------------------------------------
// Decoding a header

// After the --transform expressions: make the name safe and strip
// --strip-components leading components (symbolic link targets stay as
// they are).
static const char *decode_xform(const char *name, void *data) {
  int type = *static_cast<int *>(data);
  if (type == XFORM_SYMLINK) return name;
  name = safer_name_suffix(name, type == XFORM_LINK, absolute_names_option);
  if (strip_name_components) {
    ptrdiff_t prefix = stripped_prefix_len(name, strip_name_components);
    return prefix < 0 ? name + strlen(name) : name + prefix;
  }
  return name;
}

bool transform_member_name(std::string *name, int type) {
  return transform_name_fp(*name, type, decode_xform, &type);
}

static_assert(offsetof(star_header, atime) == 476 && offsetof(star_header, ctime) == 488);

// Star's layout: a prefix cut short by a NUL before two times, each
// ending in a space.
static bool is_star_layout(const star_header &s) {
  return s.prefix[sizeof s.prefix - 1] == '\0' && is_odigit(s.atime[0]) && is_odigit(s.ctime[0]) &&
         s.atime[sizeof s.atime - 1] == ' ' && s.ctime[sizeof s.ctime - 1] == ' ';
}

// The format HEADER is written in; HBITS: its mode field has bits above
// 07777, as only the old format writes.
static enum archive_format_t header_format(const union block *header, const tar_stat *stat_info,
                                           bool hbits) {
  if (memcmp(header->header.magic, TMAGIC, TMAGLEN) == 0) {
    if (is_star_layout(header->star_header)) return STAR_FORMAT;
    if (stat_info->xhdr.size || stat_info->xhdr.buffer) return POSIX_FORMAT;
    return USTAR_FORMAT;
  }
  if (memcmp(header->oldkvt_header.magic, OLDKVT_MAGIC, sizeof header->oldkvt_header.magic) == 0)
    return hbits ? OLDKVT_FORMAT : KVT_FORMAT;
  return V7_FORMAT;
}

// The owner names and the three times; formats without access and change
// times get the start time.
static void decode_names_and_times(const union block *header, tar_stat *stat_info,
                                   enum archive_format_t format) {
  posix_header const *h = &header->header;
  stat_info->mtime.tv_sec = time_from_header(h->mtime, sizeof h->mtime);
  stat_info->mtime.tv_nsec = 0;
  if (h->uname[0])
    stat_info->uname = std::string(h->uname, field_len(h->uname, sizeof h->uname));
  else
    stat_info->uname.reset();
  if (h->gname[0])
    stat_info->gname = std::string(h->gname, field_len(h->gname, sizeof h->gname));
  else
    stat_info->gname.reset();

  if (format == OLDKVT_FORMAT && incremental_option) {
    stat_info->atime.tv_sec =
        time_from_header(header->oldkvt_header.atime, sizeof header->oldkvt_header.atime);
    stat_info->ctime.tv_sec =
        time_from_header(header->oldkvt_header.ctime, sizeof header->oldkvt_header.ctime);
  } else if (format == STAR_FORMAT) {
    stat_info->atime.tv_sec =
        time_from_header(header->star_header.atime, sizeof header->star_header.atime);
    stat_info->ctime.tv_sec =
        time_from_header(header->star_header.ctime, sizeof header->star_header.ctime);
  } else
    stat_info->atime = stat_info->ctime = start_time;
  stat_info->atime.tv_nsec = stat_info->ctime.tv_nsec = 0;
}

// The owner ids, by name unless told to use numbers (DO_USER_GROUP: look
// them up at all), and the device number.
static void decode_owner_and_device(posix_header const *h, tar_stat *stat_info,
                                    enum archive_format_t format, int do_user_group) {
  if (format == V7_FORMAT) {
    stat_info->stat.st_uid = uid_from_header(h->uid, sizeof h->uid);
    stat_info->stat.st_gid = gid_from_header(h->gid, sizeof h->gid);
    stat_info->stat.st_rdev = 0;
    return;
  }
  if (do_user_group) {
    if (numeric_owner_option || !h->uname[0] ||
        !uname_to_uid(stat_info->uname->c_str(), &stat_info->stat.st_uid))
      stat_info->stat.st_uid = uid_from_header(h->uid, sizeof h->uid);
    if (numeric_owner_option || !h->gname[0] ||
        !gname_to_gid(stat_info->gname->c_str(), &stat_info->stat.st_gid))
      stat_info->stat.st_gid = gid_from_header(h->gid, sizeof h->gid);
  }
  if (h->typeflag == CHRTYPE || h->typeflag == BLKTYPE)
    stat_info->stat.st_rdev = makedev(major_from_header(h->devmajor, sizeof h->devmajor),
                                      minor_from_header(h->devminor, sizeof h->devminor));
  else
    stat_info->stat.st_rdev = 0;
}

// After the extended records: whether the member is sparse or a dump
// directory, and its real size.
static void decode_member_kind(posix_header const *h, tar_stat *stat_info,
                               enum archive_format_t format) {
  if (sparse_member_p(stat_info)) {
    if (stat_info->sparse_real_size >= 0) stat_info->stat.st_size = stat_info->sparse_real_size;
    sparse_fixup_header(stat_info);
    stat_info->is_sparse = true;
    return;
  }
  stat_info->is_sparse = false;
  // A real size from sparse records whose map was refused would make the
  // walk skip past the member's stored data into the next member.
  stat_info->stat.st_size = stat_info->archive_file_size;
  if (((format == KVT_FORMAT || format == OLDKVT_FORMAT) && h->typeflag == KVT_DUMPDIR) ||
      stat_info->dumpdir)
    stat_info->is_dumpdir = true;
}

void decode_header(union block *header, tar_stat *stat_info, enum archive_format_t *format_pointer,
                   int do_user_group) {
  posix_header const *h = &header->header;
  bool hbits;
  mode_t mode = mode_from_header(h->mode, sizeof h->mode, &hbits);
  enum archive_format_t format = header_format(header, stat_info, hbits);
  *format_pointer = format;

  stat_info->stat.st_mode = mode;
  decode_names_and_times(header, stat_info, format);
  decode_owner_and_device(h, stat_info, format, do_user_group);

  stat_info->archive_file_size = stat_info->stat.st_size;
  stat_info->uid_from_xhdr = stat_info->gid_from_xhdr = false;
  xheader_decode(stat_info);
  if (stat_info->xattrs.records_dropped)
    ERROR((0, 0, "%s: too many attribute records; only %zu applied",
           quotearg_colon(stat_info->orig_file_name.c_str()), XATTR_RECORDS_MAX));
  if (dataless_type(h->typeflag)) stat_info->stat.st_size = stat_info->archive_file_size = 0;
  decode_member_kind(h, stat_info, format);

  transform_member_name(&stat_info->file_name, XFORM_REGFILE);
  if (h->typeflag == LNKTYPE)
    transform_member_name(&stat_info->link_name, XFORM_LINK);
  else if (h->typeflag == SYMTYPE)
    transform_member_name(&stat_info->link_name, XFORM_SYMLINK);
}

// ------------------------------------------------------------------
// Skipping member data

void skip_file(off_t size) {
  if (seekable_archive) {
    off_t nblk = seek_archive(size);
    if (nblk >= 0) {
      size -= nblk * BLOCKSIZE;
      // Seeking past the end of a regular file succeeds; a member cut
      // short there must still be reported.
      if (nblk > 0 && S_ISREG(archive_stat.st_mode) && archive < TPX_BIAS) {
        off_t next = (record_start_block + blocking_factor) * (off_t)BLOCKSIZE;
        struct stat st;
        if (next > archive_stat.st_size && fstat(archive, &st) == 0 && next > st.st_size)
          FATAL_ERROR((0, 0, "Unexpected EOF in archive"));
      }
    } else
      seekable_archive = false;
  }

  mv_size_left(size);
  while (size > 0) {
    union block *x = find_next_block();
    if (!x) FATAL_ERROR((0, 0, "Unexpected EOF in archive"));
    set_next_block_after(x);
    size -= BLOCKSIZE;
    mv_size_left(size);
  }
}

void skip_member() {
  if (current_stat_info.skipped) return;
  // After a sparse map read ahead, current_header may lie in a record
  // read since: it is not to be used.
  bool map_read = current_stat_info.sparse_data_blocks >= 0;
  if (!map_read) set_next_block_after(current_header);
  mv_begin(&current_stat_info);
  if (current_stat_info.is_sparse)
    sparse_skip_file(&current_stat_info);
  else if (current_header->header.typeflag != DIRTYPE)
    skip_file(current_stat_info.stat.st_size);
  mv_end();
}

// ------------------------------------------------------------------
// The member walk

// The last "path" record of the member's own extended header (or
// "KVT.sparse.name", under any vendor's prefix, which carries a sparse
// member's own name).
static std::optional<std::string> pax_path_record(const xheader &xhdr) {
  return pax_record(xhdr, "path", ".sparse.name");
}

// Members are selected by the name they were stored under: a pax "path"
// record when there is one, else the name in the header.
static bool member_wanted() {
  std::optional<std::string> pax_path = pax_path_record(current_stat_info.xhdr);
  std::string match_name = current_stat_info.file_name;
  if (pax_path) {
    bool had_slash;
    match_name = *pax_path;
    strip_trailing_slashes(match_name, &had_slash);
  }
  if (!name_match(match_name.c_str())) return false;
  if (newer_mtime_option.tv_nsec >= 0) {
    struct timespec mtime;
    mtime.tv_sec =
        time_from_header(current_header->header.mtime, sizeof current_header->header.mtime);
    mtime.tv_nsec = 0;
    current_stat_info.mtime = mtime;
    if (tar_timespec_cmp(mtime, newer_mtime_option) < 0) return false;
  }
  return !excluded_name(match_name.c_str());
}

// A listing is flushed line by line only on a terminal; elsewhere stdio
// buffers it, and diagnostics flush it before they are written.
void flush_listing() {
  static FILE *checked;
  static bool tty;
  if (checked != stdlis) {
    checked = stdlis;
    tty = isatty(fileno(stdlis));
  }
  if (tty) fflush(stdlis);
}

static void print_block_prefix(off_t ordinal) {
  fprintf(stdlis, "block %jd: ", (intmax_t)ordinal);
}

void skip_bad_header(enum read_header previous_status, bool block_prefix) {
  set_next_block_after(current_header);
  switch (previous_status) {
    case HEADER_STILL_UNREAD:
      ERROR((0, 0, "This does not look like a tar archive"));
      [[fallthrough]];
    case HEADER_ZERO_BLOCK:
    case HEADER_SUCCESS:
      if (block_prefix)
        print_block_prefix(current_block_ordinal() - recent_long_name_blocks -
                           recent_long_link_blocks);
      ERROR((0, 0, "Skipping to next header"));
      break;
    default:
      break;
  }
}

void read_and(void (*do_something)()) {
  enum read_header status = HEADER_STILL_UNREAD;
  enum read_header prev_status;

  base64_init();
  name_gather();
  open_archive(ACCESS_READ);

  for (;;) {
    prev_status = status;
    tar_stat_destroy(&current_stat_info);
    status = read_header(&current_header, &current_stat_info, read_header_auto);

    switch (status) {
      case HEADER_STILL_UNREAD:
      case HEADER_SUCCESS_EXTENDED:
        abort();

      case HEADER_SUCCESS:
        if (member_wanted()) {
          do_something();
          break;
        }
        switch (current_header->header.typeflag) {
          case KVT_VOLHDR:
          case KVT_MULTIVOL:
            do_something();
            break;
          case DIRTYPE:
            if (show_omitted_dirs_option)
              WARN((0, 0, "%s: Omitting", quotearg_colon(current_stat_info.file_name.c_str())));
            [[fallthrough]];
          default:
            decode_header(current_header, &current_stat_info, &current_format, 0);
            // Directories moved into the named members are moved by the
            // renames of a dumpdir outside them.
            if (incremental_option && subcommand_option == EXTRACT_SUBCOMMAND)
              replay_member_renames(true);
            skip_member();
            break;
        }
        break;

      case HEADER_ZERO_BLOCK:
        if (block_number_option) {
          print_block_prefix(current_block_ordinal());
          fputs("** Block of NULs **\n", stdlis);
        }
        set_next_block_after(current_header);
        if (ignore_zeros_option) {
          status = prev_status;
          break;
        }
        status = read_header(&current_header, &current_stat_info, read_header_auto);
        if (status != HEADER_ZERO_BLOCK)
          WARNOPT(WARN_ALONE_ZERO_BLOCK,
                  (0, 0, "A lone zero block at %jd", (intmax_t)current_block_ordinal()));
        goto done;

      case HEADER_END_OF_FILE:
        if (block_number_option) {
          print_block_prefix(current_block_ordinal());
          fputs("** End of File **\n", stdlis);
        }
        goto done;

      case HEADER_FAILURE:
        skip_bad_header(prev_status, block_number_option);
        break;
    }
    if (all_names_found(&current_stat_info)) break;
  }
done:
  close_archive();
  names_notfound();
}

// ------------------------------------------------------------------
// Listing

void list_archive() {
  off_t block_ordinal = current_block_ordinal();
  decode_header(current_header, &current_stat_info, &current_format, 0);
  if (verbose_option) print_header(&current_stat_info, current_header, block_ordinal);
  if (incremental_option && verbose_option > 2 && is_dumpdir(&current_stat_info) &&
      current_stat_info.dumpdir)
    list_dumpdir(current_stat_info.dumpdir->data(), current_stat_info.dumpdir->size());
  skip_member();
}

// Nanosecond digits without trailing zeros, after a dot; empty for 0.
static std::string ns_fraction(long ns) {
  if (ns <= 0 || ns >= 1000000000) return "";
  char buf[16];
  snprintf(buf, sizeof buf, ".%09ld", ns);
  size_t n = strlen(buf);
  while (buf[n - 1] == '0') n--;
  return std::string(buf, n);
}

char const *tartime(struct timespec t, bool full_time) {
  static char buffer[64];
  time_t s = t.tv_sec;
  long ns = t.tv_nsec;
  struct tm tm;
  struct tm *tp = utc_option ? gmtime_r(&s, &tm) : localtime_r(&s, &tm);
  // The calendar counts forward from the seconds below the time; only the
  // plain number shows the magnitude, -1.25 for -2 s and 750000000 ns.
  if (!tp && s < 0 && ns) {
    s++;
    ns = 1000000000 - ns;
  }
  if (tp) {
    if (full_time)
      snprintf(buffer, sizeof buffer, "%04ld-%02d-%02d %02d:%02d:%02d%s", tp->tm_year + 1900L,
               tp->tm_mon + 1, tp->tm_mday, tp->tm_hour, tp->tm_min, tp->tm_sec,
               ns_fraction(ns).c_str());
    else
      snprintf(buffer, sizeof buffer, "%04ld-%02d-%02d %02d:%02d", tp->tm_year + 1900L,
               tp->tm_mon + 1, tp->tm_mday, tp->tm_hour, tp->tm_min);
    return buffer;
  }
  // Out of range for the calendar: the plain number of seconds.
  char num[32];
  snprintf(num, sizeof num, "%s%ju", s < 0 ? "-" : "", s < 0 ? -(uintmax_t)s : (uintmax_t)s);
  if (full_time)
    snprintf(buffer, sizeof buffer, "%s%s", num, ns_fraction(ns).c_str());
  else
    snprintf(buffer, sizeof buffer, "%6s", num);
  return buffer;
}

static char type_char(char typeflag, const std::string &name) {
  switch (typeflag) {
    case AREGTYPE:
    case REGTYPE:
    case KVT_SPARSE:
      return !name.empty() && name.back() == '/' ? 'd' : '-';
    case LNKTYPE:
      return 'h';
    case SYMTYPE:
      return 'l';
    case CHRTYPE:
      return 'c';
    case BLKTYPE:
      return 'b';
    case DIRTYPE:
    case KVT_DUMPDIR:
      return 'd';
    case FIFOTYPE:
      return 'p';
    case CONTTYPE:
      return 'C';
    case KVT_LONGNAME:
    case KVT_LONGLINK:
      ERROR((0, 0, "Unexpected long name header"));
      return 'L';
    case KVT_MULTIVOL:
      return 'M';
    case KVT_VOLHDR:
      volume_label_printed = true;
      return 'V';
    default:
      return '?';
  }
}

// The owner shown in a long line: the name, or the number, from a pax
// record when there is one (as extraction uses), else from the header.
static std::string owner_text(const std::optional<std::string> &name, const char *field,
                              size_t width, bool is_uid, bool from_xhdr, uintmax_t xhdr_id) {
  // A name comes from the archive and is quoted so none can forge a line; a number is ours.
  if (name && !name->empty() && current_format != V7_FORMAT && !numeric_owner_option)
    return quotearg_n(1, name->c_str());
  char buf[32];
  if (from_xhdr) {
    snprintf(buf, sizeof buf, "%ju", xhdr_id);
    return buf;
  }
  uintmax_t u = from_header(field, width, nullptr, 0, UINTMAX_MAX, false, false);
  if (u != UINTMAX_MAX)
    snprintf(buf, sizeof buf, "%ju", u);
  else
    snprintf(buf, sizeof buf, "%ld",
             is_uid ? (long)uid_from_header(field, width) : (long)gid_from_header(field, width));
  return buf;
}

// The size column: the device numbers of a device, else the size.
static std::string size_text(char typeflag, const tar_stat *st) {
  char size[64];
  if (typeflag == CHRTYPE || typeflag == BLKTYPE)
    snprintf(size, sizeof size, "%lu,%lu", (unsigned long)major(st->stat.st_rdev),
             (unsigned long)minor(st->stat.st_rdev));
  else
    snprintf(size, sizeof size, "%jd", (intmax_t)st->stat.st_size);
  return size;
}

// What a long line says after the name, by type, with its newline.
static void print_type_suffix(char typeflag, const tar_stat *st, const union block *blk) {
  switch (typeflag) {
    case AREGTYPE:
    case REGTYPE:
    case CHRTYPE:
    case BLKTYPE:
    case DIRTYPE:
    case FIFOTYPE:
    case CONTTYPE:
    case KVT_DUMPDIR:
    case KVT_SPARSE:
      putc('\n', stdlis);
      break;
    case LNKTYPE:
      fprintf(stdlis, " link to %s\n", quotearg(st->link_name.c_str()));
      break;
    case SYMTYPE:
      fprintf(stdlis, " -> %s\n", quotearg(st->link_name.c_str()));
      break;
    case KVT_LONGLINK:
      fputs("--Long Link--\n", stdlis);
      break;
    case KVT_LONGNAME:
      fputs("--Long Name--\n", stdlis);
      break;
    case KVT_VOLHDR:
      fputs("--Volume Header--\n", stdlis);
      break;
    case KVT_MULTIVOL:
      fprintf(stdlis, "--Continued at byte %ju--\n",
              uintmax_from_header(blk->oldkvt_header.offset, sizeof blk->oldkvt_header.offset));
      break;
    default: {
      char type_string[2] = {typeflag, '\0'};
      fprintf(stdlis, " unknown file type %s\n", quote(type_string));
      break;
    }
  }
}

// A long line: type and mode, owner, size and time in columns that widen
// as the listing goes, then the name and what its type adds.
static void print_long_line(const tar_stat *st, const union block *blk, const std::string &name) {
  char typeflag = blk->header.typeflag;
  char modes[12];
  modes[0] = type_char(typeflag, name);
  pax_decode_mode(st->stat.st_mode, modes + 1);
  modes[10] = '\0';

  const char *time_text = tartime(st->mtime, full_time_option);
  int time_len = strlen(time_text);
  if (time_len > datewidth) datewidth = time_len;

  std::string user = owner_text(st->uname, blk->header.uid, sizeof blk->header.uid, true,
                                st->uid_from_xhdr, st->stat.st_uid);
  std::string group = owner_text(st->gname, blk->header.gid, sizeof blk->header.gid, false,
                                 st->gid_from_xhdr, st->stat.st_gid);
  std::string size = size_text(typeflag, st);
  int sizelen = size.size();
  int pad = user.size() + group.size() + sizelen + 2;
  if (pad > ugswidth) ugswidth = pad;

  fprintf(stdlis, "%s %s/%s %*s %-*s", modes, user.c_str(), group.c_str(), ugswidth - pad + sizelen,
          size.c_str(), datewidth, time_text);
  fprintf(stdlis, " %s", quotearg(name.c_str()));
  print_type_suffix(typeflag, st, blk);
}

void simple_print_header(tar_stat *st, union block *blk, off_t block_ordinal) {
  const std::string &name = show_transformed_names_option
                                ? (st->file_name.empty() ? st->orig_file_name : st->file_name)
                                : (st->orig_file_name.empty() ? st->file_name : st->orig_file_name);

  if (block_number_option) {
    off_t pos = block_ordinal < 0 ? current_block_ordinal() : block_ordinal;
    pos -= recent_long_name_blocks + recent_long_link_blocks;
    print_block_prefix(pos);
  }

  if (verbose_option <= 1)
    fprintf(stdlis, "%s\n", quotearg(name.c_str()));
  else
    print_long_line(st, blk, name);
  flush_listing();
}

void print_header(tar_stat *st, union block *blk, off_t block_ordinal) {
  progress_before_listing(stdlis);
  if (current_format == POSIX_FORMAT && !volume_label_printed && volume_label) {
    print_volume_label();
    volume_label_printed = true;
  }
  simple_print_header(st, blk, block_ordinal);
}

void print_volume_label() {
  union block vblk;
  memset(&vblk, 0, sizeof vblk);
  vblk.header.typeflag = KVT_VOLHDR;
  if (recent_global_header)
    memcpy(vblk.header.mtime, recent_global_header->header.mtime, sizeof vblk.header.mtime);

  tar_stat vstat;
  tar_stat_init(&vstat);
  vstat.file_name.assign(1, '.');
  enum archive_format_t dummy;
  decode_header(&vblk, &vstat, &dummy, 0);
  if (volume_label)
    vstat.file_name = *volume_label;
  else
    vstat.file_name.clear();
  simple_print_header(&vstat, &vblk, 0);
  tar_stat_destroy(&vstat);
}

void print_for_mkdir(char *dirname, int length, mode_t mode) {
  if (verbose_option <= 1) return;
  char modes[12];
  modes[0] = 'd';
  pax_decode_mode(mode, modes + 1);
  modes[10] = '\0';
  if (block_number_option) print_block_prefix(current_block_ordinal());
  fprintf(stdlis, "%s %*s %.*s\n", modes, ugswidth + datewidth + 1, "Creating directory:", length,
          quotearg(dirname));
}

void test_archive_label() {
  base64_init();
  name_gather();
  open_archive(ACCESS_READ);
  if (read_header(&current_header, &current_stat_info, read_header_auto) == HEADER_SUCCESS) {
    decode_header(current_header, &current_stat_info, &current_format, 0);
    if (current_header->header.typeflag == KVT_VOLHDR)
      volume_label =
          std::string(current_header->header.name,
                      field_len(current_header->header.name, sizeof current_header->header.name));
    if (volume_label) {
      bool accepted = name_match(volume_label->c_str());
      if (!accepted && multi_volume_option) {
        std::optional<std::string> base = drop_volume_label_suffix(volume_label->c_str());
        accepted = base && name_match(base->c_str());
      }
      if (accepted && verbose_option) print_volume_label();
    }
  }
  close_archive();
  names_notfound();
}
