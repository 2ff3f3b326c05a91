// Writing member headers and turning files into archive members.
#include "create.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "buffer.h"
#include "confirm.h"
#include "incremen.h"
#include "list.h"
#include "misc.h"
#include "modechange.h"
#include "multivol.h"
#include "names.h"
#include "paxerror.h"
#include "paxnames.h"
#include "progress.h"
#include "quotearg.h"
#include "sparse.h"
#include "sysio.h"
#include "transform.h"
#include "unlink.h"
#include "utf8.h"
#include "vcsignore.h"
#include "xattrs.h"
#include "xheader.h"

#define MODE_ALL 07777
#define MODE_R (S_IRUSR | S_IRGRP | S_IROTH)

static bool kvt_format_p() {
  return archive_format == KVT_FORMAT || archive_format == OLDKVT_FORMAT;
}

// ================================================================ numbers

// Largest magnitude a base-256 field of SIZE bytes holds.
static uintmax_t max_base256_val(size_t size) {
  return (size - 1) * 8 < 64 ? ((uintmax_t)1 << ((size - 1) * 8)) - 1 : UINTMAX_MAX;
}

static void to_octal(uintmax_t value, char *where, size_t size) {
  size_t i = size - 1;
  where[i] = '\0';
  while (i-- > 0) {
    where[i] = '0' + (value & 7);
    value >>= 3;
  }
}

// Two's complement, big-endian, after a 0x80 (non-negative) or 0xFF byte.
static void to_base256(bool negative, uintmax_t value, char *where, size_t size) {
  uintmax_t v = value;
  for (size_t i = size - 1; i > 0; i--) {
    where[i] = (char)(v & 0xff);
    v = negative ? (v >> 8) | ~(UINTMAX_MAX >> 8) : v >> 8;
  }
  where[0] = (char)(negative ? 0xff : 0x80);
}

static const char *umax_text(uintmax_t v, char *buf, size_t n) {
  snprintf(buf, n, "%ju", v);
  return buf;
}

static const char *signed_text(bool negative, uintmax_t v, char *buf, size_t n) {
  if (negative)
    snprintf(buf, n, "-%ju", -v);
  else
    snprintf(buf, n, "%ju", v);
  return buf;
}

// VALUE is the two's complement form of the number; NEGATIVE says whether
// it stands for a value below zero.
static bool to_chars(bool negative, uintmax_t value, uintmax_t (*substitute)(bool *), char *where,
                     size_t size, const char *type) {
  bool kvt = kvt_format_p();
  if (!negative && value <= max_octal_val(size)) {
    to_octal(value, where, size);
    return true;
  }
  uintmax_t maxval = kvt ? max_base256_val(size) : max_octal_val(size);
  if (kvt && (negative ? -1 - value : value) <= maxval) {
    to_base256(negative, value, where, size);
    return true;
  }

  char minbuf[32], maxbuf[32], valbuf[32];
  const char *minval_string;
  if (!kvt)
    minval_string = "0";
  else {
    uintmax_t m = maxval + 1 ? maxval + 1 : maxval / 2 + 1;
    snprintf(minbuf, sizeof minbuf, "-%ju", m);
    minval_string = minbuf;
  }
  const char *maxval_string = umax_text(maxval, maxbuf, sizeof maxbuf);
  const char *value_string = signed_text(negative, value, valbuf, sizeof valbuf);

  if (substitute && kvt) {
    bool negsub;
    uintmax_t sub = substitute(&negsub) & maxval;
    negsub = negsub && archive_format == KVT_FORMAT;
    uintmax_t s = negsub ? -sub : sub;
    char subbuf[32];
    WARN((0, 0, "value %s out of %s range %s..%s; substituting %s", value_string, type,
          minval_string, maxval_string, signed_text(negsub, s, subbuf, sizeof subbuf)));
    return to_chars(negsub, s, nullptr, where, size, type);
  }
  ERROR(
      (0, 0, "value %s out of %s range %s..%s", value_string, type, minval_string, maxval_string));
  return false;
}

static_assert(!std::is_signed_v<uid_t> && !std::is_signed_v<gid_t>);

static uintmax_t gid_substitute(bool *negative) {
  static bool looked_up;
  static gid_t gid_nobody;
  if (!looked_up) {
    struct group *gr = getgrnam("nobody");
    gid_nobody = gr ? gr->gr_gid : (gid_t)-2;
    looked_up = true;
  }
  *negative = false;  // ids are unsigned here
  return (uintmax_t)gid_nobody;
}

static uintmax_t uid_substitute(bool *negative) {
  static bool looked_up;
  static uid_t uid_nobody;
  if (!looked_up) {
    struct passwd *pw = getpwnam("nobody");
    uid_nobody = pw ? pw->pw_uid : (uid_t)-2;
    looked_up = true;
  }
  *negative = false;
  return (uintmax_t)uid_nobody;
}

// Negative values of the signed types travel as their two's complement.
template <class T>
static bool signed_to_chars(T v, char *p, size_t s, const char *type,
                            uintmax_t (*subst)(bool *) = nullptr) {
  bool negative = std::is_signed_v<T> && v < 0;
  return to_chars(negative, (uintmax_t)(intmax_t)v, subst, p, s, type);
}

bool gid_to_chars(gid_t v, char *p, size_t s) {
  return to_chars(false, (uintmax_t)v, gid_substitute, p, s, "gid_t");
}
bool uid_to_chars(uid_t v, char *p, size_t s) {
  return to_chars(false, (uintmax_t)v, uid_substitute, p, s, "uid_t");
}
bool major_to_chars(uintmax_t v, char *p, size_t s) {
  return to_chars(false, v, nullptr, p, s, "major_t");
}
bool minor_to_chars(uintmax_t v, char *p, size_t s) {
  return to_chars(false, v, nullptr, p, s, "minor_t");
}
bool off_to_chars(off_t v, char *p, size_t s) {
  return signed_to_chars(v, p, s, "off_t");
}
bool size_to_chars(size_t v, char *p, size_t s) {
  return to_chars(false, (uintmax_t)v, nullptr, p, s, "size_t");
}
bool time_to_chars(time_t v, char *p, size_t s) {
  return signed_to_chars(v, p, s, "time_t");
}
bool uintmax_to_chars(uintmax_t v, char *p, size_t s) {
  return to_chars(false, v, nullptr, p, s, "uintmax_t");
}

bool mode_to_chars(mode_t v, char *p, size_t s) {
  uintmax_t u;
  if (archive_format == V7_FORMAT || archive_format == OLDKVT_FORMAT)
    u = v;
  else
    u = ((v & S_ISUID ? TSUID : 0) | (v & S_ISGID ? TSGID : 0) | (v & S_ISVTX ? TSVTX : 0) |
         (v & S_IRUSR ? TUREAD : 0) | (v & S_IWUSR ? TUWRITE : 0) | (v & S_IXUSR ? TUEXEC : 0) |
         (v & S_IRGRP ? TGREAD : 0) | (v & S_IWGRP ? TGWRITE : 0) | (v & S_IXGRP ? TGEXEC : 0) |
         (v & S_IROTH ? TOREAD : 0) | (v & S_IWOTH ? TOWRITE : 0) | (v & S_IXOTH ? TOEXEC : 0));
  return to_chars(false, u, nullptr, p, s, "mode_t");
}

// ================================================================ text fields

void tar_copy_str(char *dst, const char *src, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (!(dst[i] = src[i])) break;
}

void tar_name_copy_str(char *dst, const char *src, size_t len) {
  tar_copy_str(dst, src, len);
  if (archive_format == OLDKVT_FORMAT) dst[len - 1] = 0;
}

void string_to_chars(const char *str, char *p, size_t s) {
  tar_copy_str(p, str, s);
  p[s - 1] = '\0';
}

// ================================================================ headers

static bool too_long_for_name_field(const std::string &name) {
  return name.size() > NAME_FIELD_SIZE - (archive_format == OLDKVT_FORMAT);
}

union block *start_private_header(const char *name, size_t size, time_t t) {
  union block *header = find_next_block();
  memset(header->buffer, 0, sizeof header->buffer);
  tar_name_copy_str(header->header.name, name, NAME_FIELD_SIZE);
  OFF_TO_CHARS((off_t)size, header->header.size);
  TIME_TO_CHARS(t, header->header.mtime);
  MODE_TO_CHARS(S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, header->header.mode);
  // A forced owner and group hold for these blocks too, so that who ran
  // the archiver leaves no trace in the archive; 0 where they do not fit.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (owner_option != (uid_t)-1)
    uid = (uintmax_t)owner_option <= max_octal_val(sizeof header->header.uid) ? owner_option : 0;
  if (group_option != (gid_t)-1)
    gid = (uintmax_t)group_option <= max_octal_val(sizeof header->header.gid) ? group_option : 0;
  UID_TO_CHARS(uid, header->header.uid);
  GID_TO_CHARS(gid, header->header.gid);
  MAJOR_TO_CHARS(0, header->header.devmajor);
  MINOR_TO_CHARS(0, header->header.devminor);
  memcpy(header->header.magic, TMAGIC, TMAGLEN);
  memcpy(header->header.version, TVERSION, TVERSLEN);
  return header;
}

static off_t long_link_blocks(const std::string &text) {
  return 1 + (off_t)((text.size() + BLOCKSIZE) / BLOCKSIZE);
}

off_t header_name_blocks(tar_stat const *st) {
  if ((archive_format == KVT_FORMAT || archive_format == OLDKVT_FORMAT) &&
      too_long_for_name_field(st->file_name))
    return long_link_blocks(st->file_name);
  return 0;
}

// A 'L' or 'K' record holding TEXT and its NUL, in front of the member.
static void write_kvt_long_link(tar_stat *st, const std::string &text, char type) {
  size_t size = text.size() + 1;
  union block *header = start_private_header("././@LongLink", size, time(nullptr));
  memset(header->header.mtime, '0', sizeof header->header.mtime - 1);
  header->header.mtime[sizeof header->header.mtime - 1] = 0;
  memset(header->header.mode, '0', sizeof header->header.mode - 1);
  memset(header->header.uid, '0', sizeof header->header.uid - 1);
  memset(header->header.gid, '0', sizeof header->header.gid - 1);
  memset(header->header.devmajor, 0, sizeof header->header.devmajor);
  memset(header->header.devminor, 0, sizeof header->header.devminor);
  string_to_chars(uid_to_uname(0).c_str(), header->header.uname, sizeof header->header.uname);
  string_to_chars(gid_to_gname(0).c_str(), header->header.gname, sizeof header->header.gname);
  memcpy(header->oldkvt_header.magic, OLDKVT_MAGIC, sizeof header->oldkvt_header.magic);
  header->header.typeflag = type;
  finish_header(st, header, -1);

  const char *p = text.c_str();  // c_str() supplies the stored NUL
  while (size > 0) {
    header = find_next_block();
    size_t n = size < BLOCKSIZE ? size : BLOCKSIZE;
    memcpy(header->buffer, p, n);
    if (n < BLOCKSIZE) memset(header->buffer + n, 0, BLOCKSIZE - n);
    p += n;
    size -= n;
    set_next_block_after(header);
  }
}

size_t split_long_name(const char *name, size_t length) {
  size_t i;
  if (length > PREFIX_FIELD_SIZE + 1)
    length = PREFIX_FIELD_SIZE + 1;
  else if (length > 0 && name[length - 1] == '/')
    length--;
  for (i = length - 1; i > 0; i--)
    if (name[i] == '/') break;
  return i;
}

static union block *write_ustar_long_name(const char *name) {
  size_t length = strlen(name);
  if (length > PREFIX_FIELD_SIZE + NAME_FIELD_SIZE + 1) {
    ERROR((0, 0, "%s: file name is too long (max %d); not dumped", quotearg_colon(name),
           (int)(PREFIX_FIELD_SIZE + NAME_FIELD_SIZE + 1)));
    return nullptr;
  }
  size_t i = split_long_name(name, length);
  size_t nlen;
  if (i == 0 || (nlen = length - i - 1) > NAME_FIELD_SIZE || nlen == 0) {
    ERROR((0, 0, "%s: file name is too long (cannot be split); not dumped", quotearg_colon(name)));
    return nullptr;
  }
  union block *header = find_next_block();
  memset(header->buffer, 0, sizeof header->buffer);
  memcpy(header->header.prefix, name, i);
  memcpy(header->header.name, name + i + 1, length - i - 1);
  return header;
}

static union block *write_short_name(tar_stat *st) {
  union block *header = find_next_block();
  memset(header->buffer, 0, sizeof header->buffer);
  tar_name_copy_str(header->header.name, st->file_name.c_str(), NAME_FIELD_SIZE);
  return header;
}

static union block *write_long_name(tar_stat *st) {
  switch (archive_format) {
    case POSIX_FORMAT:
      xheader_store("path", st, nullptr);
      break;
    case V7_FORMAT:
      if (st->file_name.size() > NAME_FIELD_SIZE - 1) {
        ERROR((0, 0, "%s: file name is too long (max %d); not dumped",
               quotearg_colon(st->file_name.c_str()), (int)NAME_FIELD_SIZE - 1));
        return nullptr;
      }
      break;
    case USTAR_FORMAT:
    case STAR_FORMAT:
      return write_ustar_long_name(st->file_name.c_str());
    case OLDKVT_FORMAT:
    case KVT_FORMAT:
      write_kvt_long_link(st, st->file_name, KVT_LONGNAME);
      break;
    default:
      abort();
  }
  return write_short_name(st);
}

bool write_long_link(tar_stat *st) {
  switch (archive_format) {
    case POSIX_FORMAT:
      xheader_store("linkpath", st, nullptr);
      return true;
    case V7_FORMAT:
    case USTAR_FORMAT:
    case STAR_FORMAT:
      ERROR((0, 0, "%s: link name is too long; not dumped", quotearg_colon(st->link_name.c_str())));
      return false;
    case OLDKVT_FORMAT:
    case KVT_FORMAT:
      mv_header_set(long_link_blocks(st->link_name) + header_name_blocks(st) + 1);
      write_kvt_long_link(st, st->link_name, KVT_LONGLINK);
      return true;
    default:
      abort();
  }
}

static union block *write_header_name(tar_stat *st) {
  if (archive_format == POSIX_FORMAT && !string_ascii_p(st->file_name.c_str())) {
    xheader_store("path", st, nullptr);
    return write_short_name(st);
  }
  if (too_long_for_name_field(st->file_name)) return write_long_name(st);
  return write_short_name(st);
}

// The time the member is stored with: --mtime's, or with --clamp-mtime
// only where the file's own time is later.
static struct timespec member_mtime(const tar_stat *st) {
  if (!set_mtime_option) return st->mtime;
  if (clamp_mtime_option &&
      (st->mtime.tv_sec < mtime_option.tv_sec ||
       (st->mtime.tv_sec == mtime_option.tv_sec && st->mtime.tv_nsec <= mtime_option.tv_nsec)))
    return st->mtime;
  return mtime_option;
}

// The owner, group and mode options, applied to the member's status.
static void apply_owner_and_mode_options(tar_stat *st) {
  if (owner_option != (uid_t)-1) st->stat.st_uid = owner_option;
  if (group_option != (gid_t)-1) st->stat.st_gid = group_option;
  if (mode_option)
    st->stat.st_mode =
        ((st->stat.st_mode & ~MODE_ALL) | mode_adjust(st->stat.st_mode, S_ISDIR(st->stat.st_mode),
                                                      initial_umask, mode_option, nullptr));
}

static bool uid_chars(uintmax_t v, char *p, size_t s) {
  return uid_to_chars((uid_t)v, p, s);
}
static bool gid_chars(uintmax_t v, char *p, size_t s) {
  return gid_to_chars((gid_t)v, p, s);
}
static bool off_chars(uintmax_t v, char *p, size_t s) {
  return off_to_chars((off_t)v, p, s);
}
static bool time_chars(uintmax_t v, char *p, size_t s) {
  return time_to_chars((time_t)v, p, s);
}

// A numeric field of the header: the pax record that carries a value its
// octal digits cannot hold, where it lies, and how it is written.
struct numeric_field {
  const char *keyword;
  size_t offset, size;
  bool (*to_chars)(uintmax_t v, char *p, size_t s);
};

#define HEADER_FIELD(f) offsetof(posix_header, f), sizeof(posix_header::f)
enum {
  UID_FIELD,
  GID_FIELD,
  SIZE_FIELD,
  MTIME_FIELD,
  DEVMAJOR_FIELD,
  DEVMINOR_FIELD,
  NUMERIC_FIELDS
};
static const numeric_field numeric_fields[NUMERIC_FIELDS] = {
    {"uid", HEADER_FIELD(uid), uid_chars},
    {"gid", HEADER_FIELD(gid), gid_chars},
    {"size", HEADER_FIELD(size), off_chars},
    {"mtime", HEADER_FIELD(mtime), time_chars},
    {"devmajor", HEADER_FIELD(devmajor), major_to_chars},
    {"devminor", HEADER_FIELD(devminor), minor_to_chars},
};
#undef HEADER_FIELD

// A value for a numeric field; RECORD: its pax record is wanted even when
// the field holds it, with DATA as the record's value.
struct field_value {
  uintmax_t value;
  bool record;
  const void *data;
};

// Write the value into field F of HEADER. In the posix format a value the
// octal digits cannot hold goes to the field's record and the field holds
// 0 (compared as unsigned: negative values need the record too). False: no
// form holds the value (reported).
static bool encode_numeric_field(const numeric_field &f, field_value v, union block *header,
                                 tar_stat *st) {
  bool posix = archive_format == POSIX_FORMAT;
  bool out = posix && max_octal_val(f.size) < v.value;
  if (posix && (out || v.record)) xheader_store(f.keyword, st, v.data);
  if (out) v.value = 0;
  return f.to_chars(v.value, header->buffer + f.offset, f.size);
}

// The numeric fields of ST's header. Members other than devices have no
// device numbers in the KVT formats, and zeros in the others.
static bool encode_numeric_fields(union block *header, tar_stat *st) {
  struct timespec mtime = member_mtime(st);
  bool device = S_ISCHR(st->stat.st_mode) || S_ISBLK(st->stat.st_mode);
  field_value values[NUMERIC_FIELDS] = {
      {(uintmax_t)st->stat.st_uid, false, nullptr},
      {(uintmax_t)st->stat.st_gid, false, nullptr},
      {(uintmax_t)st->stat.st_size, false, nullptr},
      {(uintmax_t)mtime.tv_sec, mtime.tv_nsec != 0, &mtime},
      {device ? (uintmax_t)major(st->stat.st_rdev) : 0, false, nullptr},
      {device ? (uintmax_t)minor(st->stat.st_rdev) : 0, false, nullptr},
  };
  int count = device || !kvt_format_p() ? NUMERIC_FIELDS : DEVMAJOR_FIELD;
  for (int i = 0; i < count; i++)
    if (!encode_numeric_field(numeric_fields[i], values[i], header, st)) return false;
  return true;
}

// Access and change times: pax records, or the old header's fields for an
// incremental archive.
static void encode_other_times(union block *header, tar_stat *st) {
  if (archive_format == POSIX_FORMAT) {
    xheader_store("atime", st, nullptr);
    xheader_store("ctime", st, nullptr);
    xattrs_xheader_store(st);
  } else if (incremental_option && kvt_format_p()) {
    TIME_TO_CHARS(st->atime.tv_sec, header->oldkvt_header.atime);
    TIME_TO_CHARS(st->ctime.tv_sec, header->oldkvt_header.ctime);
  }
}

static void encode_magic(union block *header) {
  switch (archive_format) {
    case V7_FORMAT:
      break;
    case OLDKVT_FORMAT:
    case KVT_FORMAT:
      memcpy(header->oldkvt_header.magic, OLDKVT_MAGIC, sizeof header->oldkvt_header.magic);
      break;
    case POSIX_FORMAT:
    case USTAR_FORMAT:
      memcpy(header->header.magic, TMAGIC, TMAGLEN);
      memcpy(header->header.version, TVERSION, TVERSLEN);
      break;
    default:
      abort();
  }
}

// The owner and group names, with pax records for names the fields
// cannot hold or that are not ASCII.
static void encode_owner_names(union block *header, tar_stat *st) {
  if (archive_format == V7_FORMAT || numeric_owner_option) return;
  bool posix = archive_format == POSIX_FORMAT;
  st->uname = owner_name_option ? *owner_name_option : uid_to_uname(st->stat.st_uid);
  st->gname = group_name_option ? *group_name_option : gid_to_gname(st->stat.st_gid);
  if (posix && (st->uname->size() > UNAME_FIELD_SIZE - 1 || !string_ascii_p(st->uname->c_str())))
    xheader_store("uname", st, nullptr);
  string_to_chars(st->uname->c_str(), header->header.uname, sizeof header->header.uname);
  if (posix && (st->gname->size() > GNAME_FIELD_SIZE - 1 || !string_ascii_p(st->gname->c_str())))
    xheader_store("gname", st, nullptr);
  string_to_chars(st->gname->c_str(), header->header.gname, sizeof header->header.gname);
}

union block *start_header(tar_stat *st) {
  // The pax extended header is sized in write_extended, before any of
  // the set is written.
  if (archive_format != POSIX_FORMAT) mv_header_set(header_name_blocks(st) + 1);
  mv_header_set_close();
  union block *header = write_header_name(st);
  if (!header) return nullptr;

  apply_owner_and_mode_options(st);
  if (archive_format == V7_FORMAT || archive_format == USTAR_FORMAT)
    MODE_TO_CHARS(st->stat.st_mode & MODE_ALL, header->header.mode);
  else
    MODE_TO_CHARS(st->stat.st_mode, header->header.mode);
  if (!encode_numeric_fields(header, st)) return nullptr;
  encode_other_times(header, st);

  header->header.typeflag = archive_format == V7_FORMAT ? AREGTYPE : REGTYPE;
  encode_magic(header);
  encode_owner_names(header, st);
  return header;
}

void simple_finish_header(union block *header) {
  memset(header->header.chksum, ' ', sizeof header->header.chksum);
  unsigned sum = 0;
  for (size_t i = 0; i < BLOCKSIZE; i++) sum += (unsigned char)header->buffer[i];
  uintmax_to_chars(sum, header->header.chksum, 7);
  set_next_block_after(header);
}

union block *write_extended(bool global, tar_stat *st, union block *old_header) {
  if (st->xhdr.buffer || !st->xhdr.stk) return old_header;
  xheader_finish(&st->xhdr);
  // The extended header and the header it belongs to: one volume.
  if (!global) mv_header_set(2 + (off_t)((st->xhdr.size + BLOCKSIZE - 1) / BLOCKSIZE));
  mv_header_set_close();
  union block saved;
  memcpy(saved.buffer, old_header->buffer, BLOCKSIZE);
  char type;
  std::string name;
  time_t t;
  if (global) {
    type = XGLTYPE;
    name = xheader_ghdr_name();
    t = time(nullptr);
  } else {
    type = XHDTYPE;
    name = xheader_xhdr_name(st);
    t = member_mtime(st).tv_sec;
  }
  xheader_write(type, name.c_str(), t, &st->xhdr);
  union block *header = find_next_block();
  memcpy(header->buffer, saved.buffer, BLOCKSIZE);
  return header;
}

void finish_header(tar_stat *st, union block *header, off_t block_ordinal) {
  char t = header->header.typeflag;
  if (verbose_option && t != KVT_LONGLINK && t != KVT_LONGNAME && t != XHDTYPE && t != XGLTYPE) {
    current_format = archive_format;
    // The listing shows the time stored, as it shows the owner and mode stored.
    struct timespec own = st->mtime;
    st->mtime = member_mtime(st);
    print_header(st, header, block_ordinal);
    st->mtime = own;
  }
  header = write_extended(false, st, header);
  simple_finish_header(header);
}

void pad_archive(off_t size_left) {
  while (size_left > 0) {
    mv_size_left(size_left);
    union block *blk = find_next_block();
    memset(blk->buffer, 0, BLOCKSIZE);
    set_next_block_after(blk);
    size_left -= BLOCKSIZE;
  }
}

void write_eot() {
  union block *pointer = find_next_block();
  memset(pointer->buffer, 0, BLOCKSIZE);
  set_next_block_after(pointer);
  pointer = find_next_block();
  size_t rest = available_space_after(pointer);
  memset(pointer->buffer, 0, rest);
  set_next_block_after(pointer + rest / BLOCKSIZE - 1);
}

// ================================================================ exclusion tags

namespace {
struct exclusion_tag {
  std::string name;
  enum exclusion_tag_type type;
  bool (*predicate)(const char *path);
};
}  // namespace

// Newest last; searched from the back, so the tag given last wins.
static std::vector<exclusion_tag> exclusion_tags;

void add_exclusion_tag(const char *name, enum exclusion_tag_type type,
                       bool (*predicate)(const char *path)) {
  exclusion_tags.push_back({name, type, predicate});
}

void exclusion_tag_warning(const char *dirname, const char *tagname, const char *message) {
  if (verbose_option)
    WARNOPT(WARN_CACHEDIR, (0, 0, "%s: contains a cache directory tag %s; %s",
                            quotearg_colon(dirname), quote_n(1, tagname), message));
}

enum exclusion_tag_type check_exclusion_tags(const char *dirname, const char **tag_file_name) {
  static std::string tagname;
  size_t dlen = strlen(dirname);
  for (auto it = exclusion_tags.rbegin(); it != exclusion_tags.rend(); ++it) {
    tagname.assign(dirname, dlen);
    if (dlen == 0 || dirname[dlen - 1] != '/') tagname += '/';
    tagname += it->name;
    if (access(tagname.c_str(), F_OK) == 0 && (!it->predicate || it->predicate(tagname.c_str()))) {
      if (tag_file_name) *tag_file_name = it->name.c_str();
      return it->type;
    }
  }
  return tag_none;
}

bool cachedir_file_p(const char *path) {
  static const char signature[] = "Signature: 8a477f597d28d172789f06886806bc55";
  enum { SIGLEN = sizeof signature - 1 };
  int fd = open(path, O_RDONLY | O_NOCTTY);
  if (fd < 0) return false;
  char buf[SIGLEN];
  bool tagged = safe_read(fd, buf, SIGLEN) == SIGLEN && memcmp(buf, signature, SIGLEN) == 0;
  close(fd);
  return tagged;
}

// ================================================================ hard links

namespace {
struct link_key {
  dev_t dev;
  uint64_t ino;
  bool operator==(const link_key &) const = default;
};
struct link_key_hash {
  size_t operator()(const link_key &k) const { return (size_t)(k.ino ^ (uint64_t)k.dev); }
};
struct link_entry {
  dev_t dev;
  uint64_t ino;
  nlink_t nlink;  // links not archived yet
  std::string name;
};
}  // namespace

// Directories archived by following a symbolic link (-h, or a name ending
// in a slash), named without trailing slashes. What lies beneath them
// belongs to the link's target, which --remove-files never touches.
static std::unordered_set<std::string> followed_links;

static bool beneath_followed_link(const char *p) {
  if (followed_links.empty()) return false;
  std::string prefix;
  for (const char *s = strchr(p, '/'); s; s = strchr(s + 1, '/')) {
    prefix.assign(p, s - p);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (followed_links.count(prefix)) return true;
  }
  return false;
}

// True when P, archived as a directory, is a symbolic link to one: it is
// then removed as a link and its entries are not removed at all.
static bool note_followed_link(const char *p) {
  std::string n = p;
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  struct stat st;
  if (lstat(n.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  followed_links.insert(std::move(n));
  return true;
}

static void queue_removal(const char *p, bool is_dir) {
  if (!beneath_followed_link(p)) queue_deferred_unlink(p, is_dir);
}

// Entries in the order they were made, so -l reports in a stable order.
static std::vector<link_entry> link_entries;
static std::unordered_map<link_key, size_t, link_key_hash> *link_table;

bool dump_hard_link(tar_stat *st) {
  if (!link_table || !(st->stat.st_nlink > 1 || remove_files_option)) return false;
  auto found = link_table->find({st->stat.st_dev, (uint64_t)st->stat.st_ino});
  if (found == link_table->end()) return false;
  link_entry &lp = link_entries[found->second];
  const char *link_name = safer_name_suffix(lp.name.c_str(), true, absolute_names_option);
  if (lp.nlink) lp.nlink--;
  assign_string(st->link_name, link_name);
  if (too_long_for_name_field(st->link_name) && !write_long_link(st)) return true;
  off_t block_ordinal = current_block_ordinal();
  st->stat.st_size = 0;
  union block *blk = start_header(st);
  if (!blk) return false;
  tar_copy_str(blk->header.linkname, st->link_name.c_str(), NAME_FIELD_SIZE);
  blk->header.typeflag = LNKTYPE;
  finish_header(st, blk, block_ordinal);
  if (remove_files_option) queue_removal(st->orig_file_name.c_str(), false);
  return true;
}

void file_count_links(tar_stat *st) {
  if (hard_dereference_option || st->stat.st_nlink < 2) return;
  if (!link_table) link_table = new std::unordered_map<link_key, size_t, link_key_hash>;
  link_key key{st->stat.st_dev, (uint64_t)st->stat.st_ino};
  // An inode already entered (its link member was refused) keeps its entry.
  if (link_table->count(key)) return;
  std::string name = st->orig_file_name;
  transform_name(name, NAME_KIND_HARDLINK);
  link_entries.push_back({key.dev, key.ino, st->stat.st_nlink - 1, std::move(name)});
  (*link_table)[key] = link_entries.size() - 1;
}

void check_links() {
  for (const link_entry &lp : link_entries)
    if (lp.nlink) WARN((0, 0, "Missing links to %s.", quote(lp.name.c_str())));
}

// ================================================================ regular files

bool st_is_sparse(struct stat const *st) {
  off_t blocks = st->st_size / 512 + (st->st_size % 512 != 0);
  return st->st_blocks < blocks;
}

bool file_dumpable_p(struct stat const *st) {
  if (dev_null_output) return totals_option && sparse_option && st_is_sparse(st);
  return !(st->st_size == 0 && (st->st_mode & MODE_R) == MODE_R);
}

enum dump_status dump_regular_file(int fd, tar_stat *st) {
  off_t size_left = st->stat.st_size;
  off_t block_ordinal = current_block_ordinal();
  union block *blk = start_header(st);
  if (!blk) return dump_failed;
  finish_header(st, blk, block_ordinal);
  mv_begin(st);

  while (size_left > 0) {
    mv_size_left(size_left);
    blk = find_next_block();
    size_t bufsize = contiguous_space_after(blk);
    // Bytes already at BLK: the end of what went straight to the archive.
    size_t have = 0;
    if (fd >= 0 && (uintmax_t)size_left > bufsize) {
      off_t moved = write_archive_from(fd, size_left, &have);
      size_left -= moved;
      if (size_left == 0) break;
      if (moved > 0 || have) {
        blk = find_next_block();
        bufsize = contiguous_space_after(blk);
      }
    }
    if ((uintmax_t)size_left < bufsize) {
      bufsize = size_left;
      size_t tail = bufsize % BLOCKSIZE;
      if (tail) memset(reinterpret_cast<char *>(blk) + bufsize, 0, BLOCKSIZE - tail);
    }
    ssize_t count = fd < 0 ? (ssize_t)bufsize : safe_read(fd, blk->buffer + have, bufsize - have);
    if (count >= 0) count += have;
    if (count < 0) {
      read_diag_details(st->orig_file_name.c_str(), st->stat.st_size - size_left, bufsize);
      pad_archive(size_left);
      return dump_short;
    }
    size_left -= count;
    if ((size_t)count != bufsize) memset(reinterpret_cast<char *>(blk) + count, 0, bufsize - count);
    set_next_block_after_span(blk + (bufsize - 1) / BLOCKSIZE);
    if ((size_t)count != bufsize) {
      WARNOPT(WARN_FILE_SHRANK,
              (0, 0,
               size_left == 1 ? "%s: File shrank by %jd byte; padding with zeros"
                              : "%s: File shrank by %jd bytes; padding with zeros",
               quotearg_colon(st->orig_file_name.c_str()), (intmax_t)size_left));
      if (!ignore_failed_read_option) set_exit_status(1);
      pad_archive(size_left - (bufsize - count));
      return dump_short;
    }
  }
  return dump_ok;
}

// ================================================================ directories

// The names in the directory open on FD, each NUL-terminated, "." and ".."
// left out, in the order --sort asks for; false, with errno, when reading
// failed. FD stays open: its entries may be looked up through it.
static bool fdsavedir(int fd, std::string &listing) {
  // Read in large pieces: a directory costs one call more than its size needs.
  alignas(struct dirent64) static char buf[1 << 16];
  listing.clear();
  std::vector<std::pair<ino_t, std::string>> entries;
  for (;;) {
    ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const struct dirent64 *dp = reinterpret_cast<const struct dirent64 *>(buf + off);
      off += dp->d_reclen;
      const char *name = dp->d_name;
      if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
      if (savedir_sort_order == SAVEDIR_SORT_NONE)
        listing.append(name, strlen(name) + 1);
      else
        entries.emplace_back(dp->d_ino, name);
    }
  }
  if (savedir_sort_order != SAVEDIR_SORT_NONE) {
    // Names compare as bytes whatever the locale; equal inodes (links)
    // keep a fixed order by name.
    if (savedir_sort_order == SAVEDIR_SORT_NAME)
      std::sort(entries.begin(), entries.end(),
                [](auto const &a, auto const &b) { return a.second < b.second; });
    else
      std::sort(entries.begin(), entries.end());
    for (auto const &entry : entries) listing.append(entry.second.c_str(), entry.second.size() + 1);
  }
  return true;
}

static void ensure_slash(std::string &name) {
  zap_slashes(name);
  if (name != "/") name += '/';
}

static void dump_file_at(int at, const char *base, const char *name, bool top_level,
                         dev_t parent_device);

// AT is the directory open, or -1: its entries are then found by full name.
static void dump_dir0(const std::string &listing, tar_stat *st, bool top_level, dev_t parent_device,
                      int at) {
  dev_t our_device = st->stat.st_dev;
  st->stat.st_size = 0;
  off_t block_ordinal = current_block_ordinal();
  union block *blk = start_header(st);
  if (!blk) return;
  // A directory the incremental scan has no contents for is a plain member
  // (an empty dumpdir would make extraction purge it), and its entries are
  // left to the scans of later levels.
  const struct directory_record *dir =
      incremental_option ? list_entry_directory(st->orig_file_name.c_str()) : nullptr;
  if (dir) {
    blk->header.typeflag = archive_format == POSIX_FORMAT ? DIRTYPE : KVT_DUMPDIR;
    dump_dumpdir_member(st, blk, block_ordinal, dir);
    return;  // the entries come in the second pass of create_archive
  }
  blk->header.typeflag = DIRTYPE;
  finish_header(st, blk, block_ordinal);

  if (!recursion_option || incremental_option) return;

  if (one_file_system_option && !top_level && parent_device != our_device) {
    if (verbose_option)
      WARNOPT(WARN_XDEV, (0, 0, "%s: file is on a different filesystem; not dumped",
                          quotearg_colon(st->orig_file_name.c_str())));
    return;
  }

  const char *tag_file_name = nullptr;
  std::string name_buf;
  switch (check_exclusion_tags(st->orig_file_name.c_str(), &tag_file_name)) {
    case tag_all:  // handled before the header was written
      break;
    case tag_none: {
      size_t vcs_mark = exclude_vcs_ignores_option ? vcs_ignore_enter(st->orig_file_name) : 0;
      for (size_t i = 0; i < listing.size(); i += strlen(listing.c_str() + i) + 1) {
        name_buf = st->orig_file_name;
        name_buf += listing.c_str() + i;
        if (excluded_name(name_buf.c_str())) continue;
        if (exclude_vcs_ignores_option && vcs_ignored(name_buf, [&name_buf] {
              struct stat entry;
              return deref_stat(dereference_option, name_buf.c_str(), &entry) == 0 &&
                     S_ISDIR(entry.st_mode);
            }))
          continue;
        if (at >= 0)
          dump_file_at(at, name_buf.c_str() + st->orig_file_name.size(), name_buf.c_str(), false,
                       our_device);
        else
          dump_file(name_buf.c_str(), false, our_device);
      }
      if (exclude_vcs_ignores_option) vcs_ignore_leave(vcs_mark);
      break;
    }
    case tag_contents: {
      std::string tag = tag_file_name;
      exclusion_tag_warning(st->orig_file_name.c_str(), tag.c_str(), "contents not dumped");
      name_buf = st->orig_file_name + tag;
      dump_file(name_buf.c_str(), false, our_device);
      break;
    }
    case tag_under:
      exclusion_tag_warning(st->orig_file_name.c_str(), tag_file_name, "contents not dumped");
      break;
  }
}

// Directories held open while their entries are dumped: a deep tree must
// not run out of descriptors, so below this depth entries go by full name.
enum { HELD_DIRS_MAX = 64 };
static int held_dirs;

// Dump the directory open on FD, its entries looked up through FD; FD is
// closed whatever the outcome.
static bool dump_dir(int fd, tar_stat *st, bool top_level, dev_t parent_device) {
  std::string listing;
  // Incremental dumps take the entries from the scan, not from here.
  if (!incremental_option && !fdsavedir(fd, listing)) {
    int e = errno;
    close(fd);
    errno = e;
    savedir_diag(st->orig_file_name.c_str());
    return false;
  }
  if (held_dirs >= HELD_DIRS_MAX) {
    close(fd);
    dump_dir0(listing, st, top_level, parent_device, -1);
    return true;
  }
  held_dirs++;
  dump_dir0(listing, st, top_level, parent_device, fd);
  held_dirs--;
  close(fd);
  return true;
}

// ================================================================ one file

static void unknown_file_error(const char *p) {
  WARNOPT(WARN_FILE_IGNORED, (0, 0, "%s: Unknown file type; file ignored", quotearg_colon(p)));
  if (!ignore_failed_read_option) set_exit_status(2);
}

static bool timespec_less(struct timespec a, struct timespec b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

static void dump_symlink(tar_stat *st, const char *p, int at, const char *base, bool top_level) {
  // Room for the size lstat reported and one byte more: a target that
  // fills it is longer than reported (procfs reports 0), so grow and retry.
  std::string buffer(st->stat.st_size + 1, '\0');
  ssize_t size;
  while ((size = readlinkat(at, base, buffer.data(), buffer.size())) >= 0 &&
         (size_t)size == buffer.size())
    buffer.resize(buffer.size() * 2);
  if (size < 0) {
    file_removed_diag(p, top_level, readlink_diag);
    return;
  }
  buffer.resize(size);
  st->link_name = buffer;
  transform_name(st->link_name, NAME_KIND_SYMLINK);
  if (too_long_for_name_field(st->link_name) && !write_long_link(st)) return;
  off_t block_ordinal = current_block_ordinal();
  st->stat.st_size = 0;
  union block *header = start_header(st);
  if (!header) return;
  tar_copy_str(header->header.linkname, st->link_name.c_str(), NAME_FIELD_SIZE);
  header->header.typeflag = SYMTYPE;
  finish_header(st, header, block_ordinal);
  if (remove_files_option) queue_removal(p, false);
  file_count_links(st);
}

static void dump_special(tar_stat *st, const char *p) {
  char type;
  if (S_ISCHR(st->stat.st_mode))
    type = CHRTYPE;
  else if (S_ISBLK(st->stat.st_mode))
    type = BLKTYPE;
  else if (S_ISFIFO(st->stat.st_mode))
    type = FIFOTYPE;
  else if (S_ISSOCK(st->stat.st_mode)) {
    WARNOPT(WARN_FILE_IGNORED, (0, 0, "%s: socket ignored", quotearg_colon(p)));
    return;
  } else {
    unknown_file_error(p);
    return;
  }
  if (archive_format == V7_FORMAT) {
    unknown_file_error(p);
    return;
  }
  off_t block_ordinal = current_block_ordinal();
  st->stat.st_size = 0;
  // start_header fills devmajor and devminor for devices.
  union block *header = start_header(st);
  if (!header) return;
  header->header.typeflag = type;
  finish_header(st, header, block_ordinal);
  if (remove_files_option) queue_removal(p, false);
}

// What a file's status said before it was read: its times are restored
// from it, and a change of ctime or growth shows it changed meanwhile.
namespace {
struct status_before {
  struct timespec atime, mtime, ctime;
  off_t size;
};
}  // namespace

// Name the member for P and read its status into ST; false, with the
// failure reported, when there is none.
// AT and BASE name P for the system calls: the directory it is in, open,
// and its last component, or AT_FDCWD and P.
// KNOWN, when not null, is the status the incremental scan found.
static bool stat_member(tar_stat *st, const char *p, int at, const char *base, bool top_level,
                        const struct stat *known) {
  assign_string(st->orig_file_name, p);
  assign_string(st->file_name, safer_name_suffix(p, false, absolute_names_option));
  transform_name(st->file_name, NAME_KIND_REGULAR);

  if (known)
    st->stat = *known;
  else if (fstatat(at, base, &st->stat, dereference_option ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    file_removed_diag(p, top_level, stat_diag);
    return false;
  }
  st->archive_file_size = st->stat.st_size;
  st->atime = st->stat.st_atim;
  st->mtime = st->stat.st_mtim;
  st->ctime = st->stat.st_ctim;
  return true;
}

// True when P is left out whatever its type: unchanged since the date
// given, or the archive itself.
static bool member_left_out(tar_stat *st, const char *p) {
  // In incremental mode the dumpdir letters decide for files found by
  // scanning; a file the user named is judged by the threshold.
  if ((!incremental_option || is_individual_file(p)) && !S_ISDIR(st->stat.st_mode) &&
      timespec_less(st->mtime, newer_mtime_option) &&
      (!after_date_option || timespec_less(st->ctime, newer_mtime_option))) {
    if (verbose_option)
      WARNOPT(WARN_FILE_UNCHANGED, (0, 0, "%s: file is unchanged; not dumped", quotearg_colon(p)));
    return true;
  }
  if (sys_file_is_archive(&st->stat)) {
    WARNOPT(WARN_IGNORE_ARCHIVE, (0, 0, "%s: file is the archive; not dumped", quotearg_colon(p)));
    return true;
  }
  return false;
}

// Open a directory or a regular file whose data is to be read; *FD is -1
// when none is needed. False, with the failure reported, when it cannot.
// SCANNED: the status is the scan's, and what the name holds may have
// become a FIFO since, which must not hold the run up.
static bool open_member(tar_stat *st, const char *p, int at, const char *base, bool is_dir,
                        bool top_level, bool scanned, int *fd) {
  int noatime = atime_preserve_option == system_atime_preserve ? O_NOATIME : 0;
  *fd = -1;
  if (!is_dir && !file_dumpable_p(&st->stat)) return true;
  // A directory stays open while its entries are dumped: not for children.
  int flags = (is_dir ? O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC : O_RDONLY) | O_NOCTTY;
  if (scanned) flags |= O_NONBLOCK;
  *fd = openat(at, base, flags | noatime);
  // Only the owner may ask not to update the access time: anyone else
  // still archives the file, at the cost of its access time.
  if (*fd < 0 && errno == EPERM && noatime) *fd = openat(at, base, flags);
  if (*fd < 0) {
    file_removed_diag(p, top_level, open_diag);
    return false;
  }
  return true;
}

// A directory holding the tag that excludes it whole is not dumped.
static bool directory_tagged_out(tar_stat *st) {
  const char *tag_file_name;
  if (check_exclusion_tags(st->orig_file_name.c_str(), &tag_file_name) != tag_all) return false;
  exclusion_tag_warning(st->orig_file_name.c_str(), tag_file_name, "directory not dumped");
  return true;
}

// The header and data of a regular file, sparse where asked and found
// so; true when all of it was read.
static bool dump_file_data(int fd, tar_stat *st) {
  enum dump_status status = dump_unsupported;
  if (fd >= 0 && sparse_option && st_is_sparse(&st->stat)) status = sparse_dump_file(fd, st);
  if (status == dump_unsupported) status = dump_regular_file(fd, st);
  if (status == dump_ok || status == dump_short) {
    mv_end();
    file_count_links(st);
  }
  return status == dump_ok;
}

// After a member was dumped: true when P is still what was archived, its
// access time put back where asked. *FD may be opened here (a directory
// whose access time is restored); the caller closes it. A file examined
// ONCE that was not opened is not examined again: nothing of it was read
// that could have changed. One to be removed is: its status may be the
// scan's, and what it holds now must not go unarchived.
static bool member_unchanged(const char *p, int at, const char *base, bool is_dir, bool top_level,
                             bool once, int *fd, const status_before &before) {
  if (*fd < 0 && is_dir && atime_preserve_option == replace_atime_preserve)
    *fd = open(p, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY);
  struct stat final_stat;
  if (*fd < 0 && once && !is_dir && !remove_files_option) {
    final_stat.st_ctim = before.ctime;
    final_stat.st_size = before.size;
  } else if ((*fd >= 0 ? fstat(*fd, &final_stat)
                       : fstatat(at, base, &final_stat,
                                 dereference_option ? 0 : AT_SYMLINK_NOFOLLOW)) != 0) {
    file_removed_diag(p, top_level, stat_diag);
    return false;
  }
  bool ctime_moved = final_stat.st_ctim.tv_sec != before.ctime.tv_sec ||
                     final_stat.st_ctim.tv_nsec != before.ctime.tv_nsec;
  if ((ctime_moved && !(is_dir && remove_files_option)) || final_stat.st_size > before.size) {
    WARNOPT(WARN_FILE_CHANGED, (0, 0, "%s: file changed as we read it", quotearg_colon(p)));
    set_exit_status(1);
    return false;  // what the archive holds is not what is there now: keep it
  }
  struct timespec restore_times[2] = {before.atime, before.mtime};
  if (atime_preserve_option == replace_atime_preserve && set_file_atime(*fd, p, restore_times) != 0)
    utime_error(p);
  return true;
}

// KNOWN: the status the incremental scan took, or null; ONCE: a file
// that is not opened is not examined again after it is dumped.
static void dump_file0(tar_stat *st, const char *p, int at, const char *base, bool top_level,
                       dev_t parent_device, const struct stat *known = nullptr, bool once = false) {
  if (interactive_option && !confirm("add", p)) return;
  if (!stat_member(st, p, at, base, top_level, known)) return;
  status_before before = {st->atime, st->mtime, st->ctime, st->stat.st_size};
  if (member_left_out(st, p)) return;

  bool is_dir = S_ISDIR(st->stat.st_mode);
  bool through_link = is_dir && remove_files_option && note_followed_link(p);
  if (!is_dir && dump_hard_link(st)) return;
  xattrs_get(st, p);

  if (S_ISLNK(st->stat.st_mode)) {
    dump_symlink(st, p, at, base, top_level);
    return;
  }
  if (!S_ISREG(st->stat.st_mode) && !is_dir) {
    dump_special(st, p);
    return;
  }

  int fd;
  if (!open_member(st, p, at, base, is_dir, top_level, known, &fd)) return;
  bool ok;
  if (is_dir) {
    ensure_slash(st->orig_file_name);
    ensure_slash(st->file_name);
    if (directory_tagged_out(st)) {
      close(fd);
      return;
    }
    ok = dump_dir(fd, st, top_level, parent_device);
    fd = -1;  // consumed by the directory reading
  } else
    ok = dump_file_data(fd, st);

  if (ok) ok = member_unchanged(p, at, base, is_dir, top_level, once, &fd, before);
  if (fd >= 0 && close(fd) != 0) {
    close_diag(p);
    ok = false;
  }
  if (ok && remove_files_option) queue_removal(p, is_dir && !through_link);
}

// Dump NAME, found as BASE in the directory open on AT.
static void dump_file_at(int at, const char *base, const char *name, bool top_level,
                         dev_t parent_device) {
  tar_stat st;
  dump_file0(&st, name, at, base, top_level, parent_device);
  if (listed_incremental_option) update_parent_directory(name);
}

void dump_file(const char *name, bool top_level, dev_t parent_device) {
  dump_file_at(AT_FDCWD, name, name, top_level, parent_device);
}

// A file the incremental scan marked for dumping, examined only once a
// run: with the status the scan took (ST), or now when it took none.
static void dump_scanned_file(int at, const char *base, const char *name, const struct stat *st) {
  tar_stat ts;
  dump_file0(&ts, name, at, base, false, 0, st, true);
  if (listed_incremental_option) update_parent_directory(name);
}

// ================================================================ the archive

// The posix global header of the first volume: the label and the
// --pax-option globals.
static tar_stat global_dummy;

// The --label member ('V'), or its record in the posix global header.
void write_volume_label() {
  std::string label = volume_label_option;
  if (multi_volume_option) label += " Volume 1";
  if (archive_format == POSIX_FORMAT) {
    xheader_store("KVT.volume.label", &global_dummy, label.c_str());
    return;
  }
  union block *label_block = find_next_block();
  memset(label_block->buffer, 0, BLOCKSIZE);
  tar_copy_str(label_block->header.name, label.c_str(), NAME_FIELD_SIZE);
  TIME_TO_CHARS(start_time.tv_sec, label_block->header.mtime);
  label_block->header.typeflag = KVT_VOLHDR;
  tar_stat st;
  st.file_name = st.orig_file_name = label;
  st.mtime = {start_time.tv_sec, 0};
  st.stat.st_mtime = start_time.tv_sec;
  finish_header(&st, label_block, -1);
}

// Order ENTRIES (names and their Y entry numbers) of directory DIR
// (ending in "/") by inode number, from the status the scan took of
// each (DIR_RECORD's, when it has them all); one whose status cannot be
// read goes last, to fail in its turn.
static void sort_by_inode(const std::string &dir,
                          std::vector<std::pair<const char *, uint32_t>> &entries,
                          const struct directory_record *dir_record) {
  bool have = dir_record->contents_scanned && dir_record->scanned.size() == entries.size();
  std::vector<std::pair<ino_t, std::pair<const char *, uint32_t>>> keyed;
  std::string path;
  for (auto &e : entries) {
    ino_t ino;
    if (have)
      ino = (ino_t)dir_record->scanned[e.second].ino;
    else {
      path = dir + e.first;
      struct stat st;
      ino = lstat(path.c_str(), &st) == 0 ? st.st_ino : (ino_t)-1;
    }
    keyed.emplace_back(ino, e);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t i = 0; i < entries.size(); i++) entries[i] = keyed[i].second;
}

// The files the contents of the name-list entry Q mark 'Y'. Those of this
// run's scan are dumped relative to the directory opened once, each
// examined once a run (by the scan or by the dump); contents kept from
// the snapshot name theirs in full.
static void dump_marked_entries(struct name_entry *q, std::string &path) {
  struct directory_record *dir = q->dir_record;
  const char *buffer = directory_contents(dir);
  if (!buffer) return;
  path = q->name;
  if (path.empty() || path.back() != '/') path += '/';
  size_t dir_length = path.size();
  std::vector<std::pair<const char *, uint32_t>> entries;
  for (const char *p = buffer; *p; p += strlen(p) + 1)
    if (*p == 'Y') entries.emplace_back(p + 1, (uint32_t)entries.size());
  if (entries.empty()) return;
  // The contents are in name order already.
  if (savedir_sort_order == SAVEDIR_SORT_INODE) sort_by_inode(path, entries, dir);
  bool scanned = dir->contents_scanned;
  int at = scanned ? open(q->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC) : -1;
  for (const auto &entry : entries) {
    path.resize(dir_length);
    path += entry.first;
    if (!scanned) {
      dump_file(path.c_str(), false, 0);
      continue;
    }
    struct stat st, *known = nullptr;
    auto found =
        std::lower_bound(dir->scanned_index.begin(), dir->scanned_index.end(), entry.second);
    if (found != dir->scanned_index.end() && *found == entry.second) {
      dir->scanned[found - dir->scanned_index.begin()].get(&st);
      known = &st;
    }
    if (at >= 0)
      dump_scanned_file(at, entry.first, path.c_str(), known);
    else
      dump_scanned_file(AT_FDCWD, path.c_str(), path.c_str(), known);
  }
  if (at >= 0) close(at);
  std::vector<scanned_status>().swap(dir->scanned);
  std::vector<uint32_t>().swap(dir->scanned_index);
}

// Two passes over the sorted name list: every directory (with its
// contents record) first, then the files those records mark 'Y'.
static void create_incremental() {
  collect_and_sort_names();
  struct name_entry *q;
  while ((q = name_from_list()) != nullptr)
    if (!excluded_name(q->name.c_str())) dump_file(q->name.c_str(), q->from_user, 0);
  blank_name_list();
  std::string path;
  while ((q = name_from_list()) != nullptr)
    if (!excluded_name(q->name.c_str())) dump_marked_entries(q, path);
}

void create_archive() {
  progress_count_names();
  open_archive(ACCESS_WRITE);
  if (archive_format == POSIX_FORMAT) xheader_write_global(&global_dummy.xhdr);
  if (incremental_option)
    create_incremental();
  else {
    const char *p;
    while ((p = name_next(1)) != nullptr)
      if (!excluded_name(p)) dump_file(p, true, 0);
  }
  write_eot();
  // An archive that failed to close may not hold what was queued, nor what
  // a new snapshot would say was saved.
  if (close_archive()) {
    finish_deferred_unlinks();
    if (listed_incremental_option) write_directory_file();
  } else
    keep_deferred_unlinks();
}
