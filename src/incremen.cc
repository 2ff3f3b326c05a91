// Incremental backups: the directory table, the snapshot file, directory
// scans that produce dumpdirs, and what listing, extraction and compare do
// with the dumpdirs they meet.
#include "incremen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "buffer.h"
#include "compare.h"
#include "create.h"
#include "extract.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "paxnames.h"
#include "quotearg.h"
#include "tar.h"
#include "tarhdr.h"
#include "xheader.h"

// The name and version written in the snapshot header line; the same as
// --version prints.
static const char snapshot_package[] = "KVT tar";
static const char snapshot_version[] = "1.23";
enum { SNAPSHOT_FORMAT = 2 };

static const time_t time_min = std::numeric_limits<time_t>::min();
static const time_t time_max = std::numeric_limits<time_t>::max();

static bool timespec_older(struct timespec a, struct timespec b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// ================================================================ dumpdirs

size_t dumpdir_size(const char *p) {
  size_t total = 0;
  for (;;) {
    size_t n = strlen(p + total) + 1;
    total += n;
    if (n == 1) return total;
  }
}

// Well-formed dumpdir bytes from LEN untrusted bytes: the entries before
// the first empty one, the last terminated if the data stopped inside it,
// and the final empty entry.
static std::string dumpdir_normalize(const char *p, size_t len) {
  std::string out;
  size_t pos = 0;
  while (pos < len) {
    size_t n = strnlen(p + pos, len - pos);
    if (n == 0) break;
    out.append(p + pos, n);
    out += '\0';
    pos += n + 1;
  }
  out += '\0';
  return out;
}

struct dumpdir *dumpdir_create0(const char *contents, size_t len, const char *letters) {
  auto *dump = new dumpdir;
  dump->contents = dumpdir_normalize(contents, len);
  for (const char *p = dump->contents.c_str(); *p; p += strlen(p) + 1) {
    dump->total++;
    if (!letters || strchr(letters, *p)) dump->selected.push_back(p + 1);
  }
  // Lookups are binary searches; a dumpdir from elsewhere may not be sorted.
  auto less = [](const char *a, const char *b) { return strcmp(a, b) < 0; };
  if (!std::is_sorted(dump->selected.begin(), dump->selected.end(), less))
    std::stable_sort(dump->selected.begin(), dump->selected.end(), less);
  dump->selected_count = dump->selected.size();
  dump->selected.push_back(nullptr);
  return dump;
}

struct dumpdir *dumpdir_create(const char *contents, size_t len) {
  return dumpdir_create0(contents, len, "YND");
}

void dumpdir_free(struct dumpdir *dump) {
  delete dump;
}

const char *dumpdir_locate(const struct dumpdir *dump, const char *name) {
  if (!dump || dump->selected_count == 0) return nullptr;
  size_t lo = 0, hi = dump->selected_count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = strcmp(name, dump->selected[mid]);
    if (c == 0) return dump->selected[mid] - 1;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

const char *dumpdir_next(struct dumpdir_iterator *itr) {
  if (itr->all) {
    const char *p = itr->dump->contents.c_str() + itr->pos;
    if (!*p) return nullptr;
    itr->pos += strlen(p) + 1;
    return p;
  }
  if (itr->pos >= itr->dump->selected_count) return nullptr;
  return itr->dump->selected[itr->pos++] - 1;
}

const char *dumpdir_first(struct dumpdir *dump, bool all, struct dumpdir_iterator **pitr) {
  *pitr = new dumpdir_iterator{dump, all, 0};
  return dumpdir_next(*pitr);
}

bool dumpdir_ok(const char *contents, size_t len) {
  std::string bytes = dumpdir_normalize(contents, len);
  char expect = 0;
  bool has_tempdir = false;
  for (const char *p = bytes.c_str(); *p; p += strlen(p) + 1) {
    if (expect && *p != expect) {
      ERROR((0, 0, "Malformed dumpdir: expected '%c' but found %#3o", expect,
             (unsigned)(unsigned char)*p));
      return false;
    }
    switch (*p) {
      case 'X':
        if (has_tempdir) {
          ERROR((0, 0, "Malformed dumpdir: 'X' duplicated"));
          return false;
        }
        has_tempdir = true;
        break;
      case 'R':
        if (p[1] == 0) {
          if (!has_tempdir) {
            ERROR((0, 0, "Malformed dumpdir: empty name in 'R'"));
            return false;
          }
          has_tempdir = false;
        }
        expect = 'T';
        break;
      case 'T':
        if (expect != 'T') {
          ERROR((0, 0, "Malformed dumpdir: 'T' not preceeded by 'R'"));
          return false;
        }
        if (p[1] == 0 && !has_tempdir) {
          ERROR((0, 0, "Malformed dumpdir: empty name in 'T'"));
          return false;
        }
        expect = 0;
        break;
      default:
        break;
    }
  }
  if (expect) {
    ERROR((0, 0, "Malformed dumpdir: expected '%c' but found end of data", expect));
    return false;
  }
  if (has_tempdir) WARNOPT(WARN_BAD_DUMPDIR, (0, 0, "Malformed dumpdir: 'X' never used"));
  return true;
}

bool dumpdir_cmp(const char *archived, size_t archived_len, const char *current) {
  std::string bytes = dumpdir_normalize(archived, archived_len);
  const char *a = bytes.c_str();
  const char *c = current;
  for (;;) {
    switch (*a) {
      case 0:
        return *c != 0;
      case 'Y':
      case 'N':
        if (!(*c == 'Y' || *c == 'N') || strcmp(a + 1, c + 1) != 0) return true;
        break;
      case 'D':
        if (strcmp(a, c) != 0) return true;
        break;
      default:
        // Renames, and letters this program never writes, end the walk.
        return *c != 0;
    }
    a += strlen(a) + 1;
    c += strlen(c) + 1;
  }
}

// One line per entry: its letter, a space and the quoted name, which comes
// from the archive and so may hold any byte.
void list_dumpdir(const char *buffer, size_t size) {
  size_t i = 0;
  while (i < size) {
    const char *entry = buffer + i;
    const char *nul = static_cast<const char *>(memchr(entry, 0, size - i));
    size_t len = nul ? nul - entry : size - i;
    if (len && strchr("DNRTXY", entry[0])) {
      fputc(entry[0], stdlis);
      fputc(' ', stdlis);
      fputs(quotearg_mem(entry + 1, len - 1), stdlis);
    } else
      fputs(quotearg_mem(entry, len), stdlis);
    if (nul) fputc('\n', stdlis);
    i += len + 1;
  }
}

// ================================================================ directory table

static struct directory_record *dirhead, *dirtail;
static size_t directory_count;
static std::unordered_map<std::string, directory_record *> *directory_table;

namespace {
struct meta_key {
  dev_t device;
  uint64_t inode;
  bool operator==(const meta_key &o) const { return device == o.device && inode == o.inode; }
};
struct meta_hash {
  size_t operator()(const meta_key &k) const {
    return std::hash<uint64_t>()((uint64_t)k.device + k.inode);
  }
};
}  // namespace
static std::unordered_map<meta_key, directory_record *, meta_hash> *directory_meta_table;

static FILE *listed_incremental_stream;

struct directory_record *note_directory(const char *name, struct timespec mtime, dev_t device,
                                        uint64_t inode, bool nfs, bool found, const char *contents,
                                        size_t contents_len) {
  auto *d = new directory_record;
  d->mtime = mtime;
  d->device = device;
  d->inode = inode;
  d->flags = (nfs ? DIR_NFS : 0) | (found ? DIR_FOUND : 0);
  d->name = name;
  if (d->name.size() > 1 && d->name.back() == '/') d->name.pop_back();
  d->canonical_name = normalize_filename(name);
  if (contents) d->contents = dumpdir_create(contents, contents_len);
  directory_count++;
  if (dirtail)
    dirtail->next = d;
  else
    dirhead = d;
  dirtail = d;

  if (!directory_table) directory_table = new std::unordered_map<std::string, directory_record *>;
  directory_table->emplace(d->canonical_name, d);
  if (!directory_meta_table)
    directory_meta_table = new std::unordered_map<meta_key, directory_record *, meta_hash>;
  directory_meta_table->emplace(meta_key{device, inode}, d);
  return d;
}

struct directory_record *find_directory(const char *name) {
  if (!directory_table) return nullptr;
  auto it = directory_table->find(normalize_filename(name));
  return it == directory_table->end() ? nullptr : it->second;
}

struct directory_record *find_directory_meta(dev_t device, uint64_t inode) {
  if (!directory_meta_table) return nullptr;
  auto it = directory_meta_table->find(meta_key{device, inode});
  return it == directory_meta_table->end() ? nullptr : it->second;
}

void rebase_directory(struct directory_record *dir, const char *old_prefix, size_t old_len,
                      const char *new_prefix, size_t new_len) {
  if (dir) replace_prefix(dir->name, old_prefix, old_len, new_prefix, new_len);
}

void dirlist_replace_prefix(const char *old_prefix, const char *new_prefix) {
  size_t old_len = strlen(old_prefix), new_len = strlen(new_prefix);
  for (directory_record *d = dirhead; d; d = d->next)
    replace_prefix(d->name, old_prefix, old_len, new_prefix, new_len);
}

static bool nfs_file_stat(const char *name) {
  struct statfs fs;
  return statfs(name, &fs) == 0 && fs.f_type == 0x6969;  // NFS_SUPER_MAGIC
}

static void note_rename(struct directory_record *dir, struct directory_record *old,
                        const char *name) {
  WARNOPT(WARN_RENAME_DIRECTORY, (0, 0, "%s: Directory has been renamed from %s",
                                  quotearg_colon(name), quote_n(1, old->name.c_str())));
  dir->renamed_from = old;
  dir->flags |= DIR_RENAMED;
  std::string old_name = old->name;  // renaming may change it
  size_t old_len = old_name.size(), new_len = strlen(name);
  for (directory_record *d = dirhead; d; d = d->next) {
    if (d->flags & DIR_REBASED) continue;
    std::string before = d->name;
    replace_prefix(d->name, old_name.c_str(), old_len, name, new_len);
    if (d->name != before) d->flags |= DIR_REBASED;
  }
}

struct directory_record *procdir(const char *name, const struct stat *st, dev_t device, int flags,
                                 char *entry) {
  bool nfs = nfs_file_stat(name);
  struct directory_record *directory = find_directory(name);
  if (directory) {
    if (directory->flags & DIR_INITIALIZED) {
      if (flags & SCAN_FORCE_INIT) {
        directory->name = name;
      } else {
        *entry = 'N';  // not dumped twice
        return directory;
      }
    }
    if (directory->name != name) {
      *entry = 'N';
      return directory;
    }
    if (directory->inode == (uint64_t)st->st_ino &&
        (!check_device_option || ((directory->flags & DIR_NFS) && nfs) ||
         directory->device == st->st_dev)) {
      directory->children = CHILDREN_CHANGED;
    } else {
      struct directory_record *d = find_directory_meta(st->st_dev, st->st_ino);
      if (d) {
        if (d->name != name) note_rename(directory, d, name);
        directory->children = CHILDREN_CHANGED;
        // The snapshot must name the directory now here, not the one
        // that had this name before.
        directory->device = st->st_dev;
        directory->inode = st->st_ino;
      } else {
        WARNOPT(WARN_RENAME_DIRECTORY,
                (0, 0, "%s: Directory has been renamed", quotearg_colon(name)));
        directory->children = CHILDREN_ALL;
        directory->device = st->st_dev;
        directory->inode = st->st_ino;
      }
      if (nfs) directory->flags |= DIR_NFS;
    }
    directory->flags |= DIR_FOUND;
  } else {
    struct directory_record *d = find_directory_meta(st->st_dev, st->st_ino);
    // A directory carried along by a renamed parent already bears the new
    // name; its recorded contents still decide what changed in it.
    const struct dumpdir *moved = d && d->name == name ? d->contents : nullptr;
    directory = note_directory(name, st->st_mtim, st->st_dev, st->st_ino, nfs, true,
                               moved ? moved->contents.data() : nullptr,
                               moved ? moved->contents.size() : 0);
    if (d) {
      if (d->name != name) note_rename(directory, d, name);
      directory->children = CHILDREN_CHANGED;
    } else {
      directory->flags |= DIR_NEW;
      WARNOPT(WARN_NEW_DIRECTORY, (0, 0, "%s: Directory is new", quotearg_colon(name)));
      directory->children =
          (listed_incremental_option || timespec_older(st->st_mtim, newer_mtime_option) ||
           (after_date_option && timespec_older(st->st_ctim, newer_mtime_option)))
              ? CHILDREN_ALL
              : CHILDREN_CHANGED;
    }
  }

  if (one_file_system_option && device != st->st_dev && !is_individual_file(name))
    directory->children = CHILDREN_NONE;
  else if (flags & SCAN_FORCE_CHILDREN) {
    directory->children = (enum children_type)(flags & 3);
    if (directory->children == CHILDREN_NONE) *entry = 'N';
  }

  directory->flags |= DIR_INITIALIZED;

  if (directory->children != CHILDREN_NONE) {
    const char *tag_file_name = nullptr;
    switch (check_exclusion_tags(name, &tag_file_name)) {
      case tag_all:
        exclusion_tag_warning(name, tag_file_name, "directory not dumped");
        *entry = 'N';
        directory->children = CHILDREN_NONE;
        break;
      case tag_contents:
        exclusion_tag_warning(name, tag_file_name, "contents not dumped");
        directory->children = CHILDREN_NONE;
        break;
      case tag_under:
        exclusion_tag_warning(name, tag_file_name, "contents not dumped");
        directory->tag_file = tag_file_name;
        break;
      case tag_none:
        break;
    }
  }
  return directory;
}

void update_parent_directory(const char *name) {
  const char *slash = strrchr(name, '/');
  std::string parent = slash ? std::string(name, slash - name) : std::string(".");
  if (parent.empty()) parent = "/";
  struct directory_record *directory = find_directory(parent.c_str());
  if (!directory) return;
  struct stat st;
  if (deref_stat(dereference_option, parent.c_str(), &st) != 0) {
    if (errno != ENOENT) stat_diag(directory->name.c_str());
  } else
    directory->mtime = st.st_mtim;
}

// ---------------------------------------------------------------- renames

static void append_rename_name(std::string &buf, char letter, const std::string &name) {
  buf += letter;
  if (!name.empty()) buf += safer_name_suffix(name.c_str(), false, absolute_names_option);
  buf += '\0';
}

static void append_rename_pair(std::string &buf, const std::string &from, const std::string &to) {
  append_rename_name(buf, 'R', from);
  append_rename_name(buf, 'T', to);
}

static void store_rename(struct directory_record *dir, std::string &buf) {
  if (!(dir->flags & DIR_RENAMED)) return;
  // The chain ends, or comes back to DIR; the bound keeps a chain that
  // loops elsewhere from running forever.
  struct directory_record *prev = dir;
  for (size_t steps = 0; prev && prev->renamed_from != dir && steps <= directory_count; steps++) {
    prev->flags &= ~DIR_RENAMED;
    prev = prev->renamed_from;
  }
  if (!prev || prev->renamed_from != dir) {
    size_t steps = 0;
    for (struct directory_record *p = dir; p && p->renamed_from && steps <= directory_count;
         p = p->renamed_from, steps++)
      append_rename_pair(buf, p->renamed_from->name, p->name);
    return;
  }
  // A cycle: park DIR in a temporary directory, move the others along,
  // then take DIR out of it.
  prev->flags &= ~DIR_RENAMED;
  std::string parent = dir->name;
  size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? std::string(".") : parent.substr(0, slash);
  if (parent.empty()) parent = "/";
  append_rename_name(buf, 'X', parent);
  append_rename_pair(buf, dir->name, "");
  for (struct directory_record *p = dir; p != prev; p = p->renamed_from)
    append_rename_pair(buf, p->renamed_from->name, p->name);
  append_rename_pair(buf, "", prev->name);
}

void append_incremental_renames(struct directory_record *dir) {
  if (!dir) return;
  std::string buf;
  if (dir->contents) {
    buf = dir->contents->contents;
    buf.pop_back();  // the final empty entry
  }
  size_t start = buf.size();
  // Chains are written from their newest name, so each rename frees the
  // name the next one takes; what is left after that are cycles.
  std::unordered_set<const directory_record *> inner;
  for (directory_record *d = dirhead; d; d = d->next)
    if (d->flags & DIR_RENAMED && d->renamed_from) inner.insert(d->renamed_from);
  // A name that moved along with a renamed parent is spelled after that
  // rename; such chains wait for the others.
  for (int later = 0; later < 2; later++)
    for (directory_record *d = dirhead; d; d = d->next)
      if (!inner.count(d) && d->renamed_from && !!(d->renamed_from->flags & DIR_REBASED) == !!later)
        store_rename(d, buf);
  for (directory_record *d = dirhead; d; d = d->next) store_rename(d, buf);
  if (buf.size() == start) return;
  buf += '\0';
  dumpdir_free(dir->contents);
  dir->contents = dumpdir_create(buf.data(), buf.size());
}

// ================================================================ snapshot file

static const char *snapshot_name() {
  return quotearg_colon(listed_incremental_option);
}

// Decimal digits at P into *V; false when there are none or they overflow.
static bool parse_decimal(const char *p, const char **end, uintmax_t *v) {
  uintmax_t value = 0;
  const char *q = p;
  bool overflow = false;
  for (; *q >= '0' && *q <= '9'; q++) {
    unsigned d = *q - '0';
    if (value > (UINTMAX_MAX - d) / 10) overflow = true;
    value = value * 10 + d;
  }
  *end = q;
  *v = value;
  return q != p && !overflow;
}

// Past the space that ends the field at END, or at the end of the line;
// a malformed field costs only itself.
static const char *next_field(const char *end) {
  const char *space = strchr(end, ' ');
  return space ? space + 1 : end + strlen(end);
}

static void snapshot_line_error(long lineno, const char *reason) {
  ERROR((0, 0, "%s:%ld: %s", snapshot_name(), lineno, reason));
}

// Formats 0 and 1: one line per directory. INITBUF is the first line.
static void read_incr_db_01(int version, const char *initbuf) {
  FILE *fp = listed_incremental_stream;
  char *buf = nullptr;
  size_t bufsize = 0;
  long lineno = 1;
  std::string timeline;
  if (version == 1) {
    ssize_t n = getline(&buf, &bufsize, fp);
    if (n <= 0) {
      if (ferror(fp)) read_error(listed_incremental_option);
      free(buf);
      return;
    }
    lineno++;
    timeline.assign(buf, n);
  } else
    timeline = initbuf;

  const char *p = timeline.c_str(), *end;
  uintmax_t u;
  bool ok = parse_decimal(p, &end, &u) && u <= (uintmax_t)time_max;
  struct timespec t = {(time_t)u, 0};
  if (ok && version == 1 && *end) {
    p = end + 1;
    ok = parse_decimal(p, &end, &u) && u <= 999999999;
    t.tv_nsec = (long)u;
  }
  if (!ok) {
    snapshot_line_error(lineno, "Invalid time stamp");
    t.tv_sec = time_min;
    t.tv_nsec = -1;
  }
  newer_mtime_option = t;

  ssize_t n;
  while ((n = getline(&buf, &bufsize, fp)) > 0) {
    lineno++;
    std::string line(buf, n);
    if (line.back() == '\n') line.pop_back();
    bool nfs = line[0] == '+';
    p = line.c_str() + nfs;
    struct timespec mtime = {0, 0};
    if (version == 1) {
      if (parse_decimal(p, &end, &u) && u <= (uintmax_t)time_max && *end == ' ')
        mtime.tv_sec = (time_t)u;
      else {
        snapshot_line_error(lineno, "Invalid modification time (seconds)");
        mtime.tv_sec = -1;
      }
      p = next_field(end);
      if (parse_decimal(p, &end, &u) && u <= 999999999 && *end == ' ')
        mtime.tv_nsec = (long)u;
      else {
        snapshot_line_error(lineno, "Invalid modification time (nanoseconds)");
        mtime.tv_nsec = -1;
      }
      p = next_field(end);
    }
    dev_t dev;
    if (parse_decimal(p, &end, &u) && u <= (uintmax_t)std::numeric_limits<dev_t>::max() &&
        *end == ' ')
      dev = (dev_t)u;
    else {
      snapshot_line_error(lineno, "Invalid device number");
      dev = (dev_t)-1;
    }
    p = next_field(end);
    uint64_t ino;
    if (parse_decimal(p, &end, &u) && u <= UINT64_MAX && *end == ' ')
      ino = u;
    else {
      snapshot_line_error(lineno, "Invalid inode number");
      ino = (uint64_t)-1;
    }
    p = next_field(end);
    std::string name = p;
    unquote_string(name);
    note_directory(name.c_str(), mtime, dev, ino, nfs, false, nullptr, 0);
  }
  free(buf);
}

[[noreturn]] static void snapshot_fatal(const char *reason) {
  FATAL_ERROR((0, 0, "%s: %s", snapshot_name(), reason));
}

// Digits ended by NUL, after NEGATIVE's sign if any. False at a clean end
// of file (no digit read); everything else wrong is fatal.
static bool read_num(FILE *fp, bool negative, uintmax_t max, uintmax_t *pval) {
  char digits[21];
  size_t limit = negative ? 19 : 20;
  size_t i = 0;
  int c;
  while ((c = getc(fp)) >= '0' && c <= '9') {
    if (i == limit) FATAL_ERROR((0, 0, "Field too long while reading snapshot file"));
    digits[i++] = (char)c;
  }
  if (c == EOF) {
    if (ferror(fp)) FATAL_ERROR((0, errno, "Read error in snapshot file"));
    if (i == 0 && !negative) return false;
    FATAL_ERROR((0, 0, "Unexpected EOF in snapshot file"));
  }
  digits[i] = 0;
  const char *end;
  uintmax_t v;
  if (c != 0 || !parse_decimal(digits, &end, &v) || v > max)
    FATAL_ERROR((0, 0, "Unexpected field value in snapshot file"));
  *pval = v;
  return true;
}

static bool read_unsigned_num(FILE *fp, uintmax_t max, uintmax_t *pval) {
  return read_num(fp, false, max, pval);
}

static void read_timespec(FILE *fp, struct timespec *t) {
  int c = getc(fp);
  uintmax_t v;
  if (c == '-') {
    read_num(fp, true, -(uintmax_t)time_min, &v);
    t->tv_sec = v == -(uintmax_t)time_min ? time_min : -(time_t)v;
  } else {
    if (c != EOF) ungetc(c, fp);
    if (!read_unsigned_num(fp, (uintmax_t)time_max, &v))
      snapshot_fatal("Unexpected EOF in snapshot file");
    t->tv_sec = (time_t)v;
  }
  if (!read_unsigned_num(fp, 999999999, &v)) snapshot_fatal("Unexpected EOF in snapshot file");
  t->tv_nsec = (long)v;
}

// A string up to NUL or end of file; the byte that stopped it.
static int read_string(FILE *fp, std::string &s) {
  s.clear();
  int c;
  while ((c = getc(fp)) != EOF && c != 0) s += (char)c;
  if (c == EOF && ferror(fp)) FATAL_ERROR((0, errno, "Read error in snapshot file"));
  return c;
}

// Format 2: NUL-separated fields.
static void read_incr_db_2() {
  FILE *fp = listed_incremental_stream;
  read_timespec(fp, &newer_mtime_option);
  std::string name, s, contents;
  for (;;) {
    uintmax_t nfs, dev, ino;
    struct timespec mtime;
    if (!read_unsigned_num(fp, 1, &nfs)) return;
    read_timespec(fp, &mtime);
    if (!read_unsigned_num(fp, (uintmax_t)std::numeric_limits<dev_t>::max(), &dev) ||
        !read_unsigned_num(fp, UINT64_MAX, &ino))
      snapshot_fatal("Unexpected EOF in snapshot file");
    if (read_string(fp, name) == EOF) snapshot_fatal("Unexpected EOF in snapshot file");
    contents.clear();
    while (read_string(fp, s) == 0 && s.size() > 1) {
      contents += s;
      contents += '\0';
    }
    if (getc(fp) != 0) snapshot_fatal("Missing record terminator");
    contents += '\0';
    note_directory(name.c_str(), mtime, (dev_t)dev, ino, nfs, false, contents.data(),
                   contents.size());
  }
}

void read_directory_file() {
  // Only a create is allowed to throw the old snapshot away.
  int flags = O_RDWR | O_CREAT;
  if (incremental_level == 0 && subcommand_option == CREATE_SUBCOMMAND) flags |= O_TRUNC;
  int fd = open(listed_incremental_option, flags, 0666);
  if (fd < 0) {
    open_error(listed_incremental_option);
    return;
  }
  FILE *fp = fdopen(fd, "r+");
  if (!fp) {
    open_error(listed_incremental_option);
    close(fd);
    return;
  }
  listed_incremental_stream = fp;

  // Relative names in the snapshot are relative to the first name's -C.
  if (name_from_list()) blank_name_list();

  char *buf = nullptr;
  size_t bufsize = 0;
  ssize_t n = getline(&buf, &bufsize, fp);
  if (n > 0) {
    std::string line(buf, n);
    uintmax_t version = 0;
    size_t plen = sizeof snapshot_package - 1;
    if (line.compare(0, plen, snapshot_package) == 0) {
      if (line.size() <= plen || line[plen] != '-')
        FATAL_ERROR((0, 0, "Bad incremental file format"));
      size_t dash = line.find('-', plen + 1);
      if (dash == std::string::npos) FATAL_ERROR((0, 0, "Bad incremental file format"));
      const char *end;
      if (!parse_decimal(line.c_str() + dash + 1, &end, &version) && end != line.c_str() + dash + 1)
        version = UINTMAX_MAX;  // too many digits
    }
    switch (version) {
      case 0:
      case 1:
        read_incr_db_01((int)version, line.c_str());
        break;
      case SNAPSHOT_FORMAT:
        read_incr_db_2();
        break;
      default:
        FATAL_ERROR(
            (0, 0, "Unsupported incremental format version: %llu", (unsigned long long)version));
    }
  }
  free(buf);
  if (ferror(fp)) read_error(listed_incremental_option);
}

static void write_directory_record(FILE *fp, const directory_record *d) {
  fprintf(fp, "%d", (d->flags & DIR_NFS) ? 1 : 0);
  fputc(0, fp);
  fprintf(fp, "%jd", (intmax_t)d->mtime.tv_sec);
  fputc(0, fp);
  fprintf(fp, "%ld", d->mtime.tv_nsec);
  fputc(0, fp);
  fprintf(fp, "%ju", (uintmax_t)d->device);
  fputc(0, fp);
  fprintf(fp, "%ju", (uintmax_t)d->inode);
  fputc(0, fp);
  fwrite(d->name.c_str(), 1, d->name.size() + 1, fp);
  if (d->contents) {
    // Selected entries, in contents order.
    for (const char *p = d->contents->contents.c_str(); *p; p += strlen(p) + 1)
      if (strchr("YND", *p)) fwrite(p, 1, strlen(p) + 1, fp);
  }
  fputc(0, fp);
  fputc(0, fp);
}

void write_directory_file() {
  FILE *fp = listed_incremental_stream;
  if (!fp) return;
  if (fseeko(fp, 0, SEEK_SET) != 0) seek_error(listed_incremental_option);
  if (ftruncate(fileno(fp), 0) != 0) truncate_error(listed_incremental_option);
  fprintf(fp, "%s-%s-%d\n", snapshot_package, snapshot_version, (int)SNAPSHOT_FORMAT);
  fprintf(fp, "%jd", (intmax_t)start_time.tv_sec);
  fputc(0, fp);
  fprintf(fp, "%ld", start_time.tv_nsec);
  fputc(0, fp);
  if (!ferror(fp) && directory_table)
    for (directory_record *d = dirhead; d; d = d->next) {
      if (!(d->flags & DIR_FOUND)) continue;
      auto it = directory_table->find(d->canonical_name);
      if (it != directory_table->end() && it->second == d) write_directory_record(fp, d);
    }
  if (ferror(fp)) write_error(listed_incremental_option);
  if (fclose(fp) != 0) close_error(listed_incremental_option);
  listed_incremental_stream = nullptr;
}

// ================================================================ scanning

// The entry names of directory DIR, "." and ".." left out; false when it
// cannot be read.
static bool read_directory_names(const char *dir, std::vector<std::string> &names) {
  DIR *d = opendir(dir);
  if (!d) return false;
  names.clear();
  for (;;) {
    errno = 0;
    struct dirent *dp = readdir(d);
    if (!dp) break;
    const char *n = dp->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    names.emplace_back(n);
  }
  int e = errno;
  closedir(d);
  errno = e;
  return e == 0;
}

// Give DIR new contents from NAMES (sorted here), each entry's letter
// still to be decided by the caller where it is a space or 'I'.
static void makedumpdir(struct directory_record *dir, std::vector<std::string> &names) {
  const struct dumpdir *prev = nullptr;
  if (dir->children != CHILDREN_ALL) {
    if (dir->flags & DIR_RENAMED && dir->renamed_from)
      prev = dir->renamed_from->initial_contents ? dir->renamed_from->initial_contents
                                                 : dir->renamed_from->contents;
    else
      prev = dir->contents;
  }
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return strcmp(a.c_str(), b.c_str()) < 0;
  });
  std::string bytes;
  for (const std::string &n : names) {
    char letter;
    if (dir->tag_file)
      letter = n == dir->tag_file ? ' ' : 'I';
    else
      letter = dumpdir_locate(prev, n.c_str()) ? ' ' : 'Y';
    bytes += letter;
    bytes += n;
    bytes += '\0';
  }
  bytes += '\0';
  dumpdir_free(dir->initial_contents);
  dir->initial_contents = dir->contents;
  dir->contents = dumpdir_create0(bytes.data(), bytes.size(), nullptr);
}

struct directory_record *scan_directory(const char *dir, dev_t device, bool from_user) {
  std::vector<std::string> names;
  bool have_names = read_directory_names(dir, names);
  if (!have_names) savedir_diag(dir);

  std::string name = dir;
  zap_slashes(name);
  struct stat st;
  if (deref_stat(dereference_option, name.c_str(), &st) != 0) {
    dir_removed_diag(name.c_str(), from_user, stat_diag);
    return nullptr;
  }

  char unused;
  struct directory_record *directory =
      procdir(name.c_str(), &st, device, from_user ? SCAN_FORCE_INIT : 0, &unused);

  if (have_names && directory->children != CHILDREN_NONE) {
    makedumpdir(directory, names);
    namebuf_t nbuf = namebuf_create(name.c_str());
    // Letters are decided in place, in the bytes the dumpdir owns.
    char *p = directory->contents->contents.data();
    for (; *p; p += strlen(p) + 1) {
      const char *full_name = namebuf_name(nbuf, p + 1);
      if (*p == 'I') {
        *p = 'N';
        continue;
      }
      if (excluded_name(full_name)) {
        *p = 'N';
        continue;
      }
      struct stat est;
      if (deref_stat(dereference_option, full_name, &est) != 0) {
        file_removed_diag(full_name, false, stat_diag);
        *p = 'N';
        continue;
      }
      if (S_ISDIR(est.st_mode)) {
        int pd_flag = 0;
        if (!recursion_option)
          pd_flag = SCAN_FORCE_CHILDREN | (int)CHILDREN_NONE;
        else if (directory->children == CHILDREN_ALL)
          pd_flag = SCAN_FORCE_CHILDREN | (int)CHILDREN_ALL;
        *p = 'D';
        std::string sub = full_name;  // procdir may reuse the name buffer
        procdir(sub.c_str(), &est, device, pd_flag, p);
      } else if (one_file_system_option && device != est.st_dev)
        *p = 'N';
      else if (*p == 'Y')
        ;
      else if (timespec_older(est.st_mtim, newer_mtime_option) &&
               (!after_date_option || timespec_older(est.st_ctim, newer_mtime_option)))
        *p = 'N';
      else
        *p = 'Y';
    }
    namebuf_free(nbuf);
  }
  return directory;
}

void name_fill_directory(struct name_entry *entry, dev_t device, bool from_user) {
  entry->dir_record = scan_directory(entry->name.c_str(), device, from_user);
}

const char *directory_contents(const struct directory_record *dir) {
  return dir && dir->contents ? dir->contents->contents.c_str() : nullptr;
}

const char *safe_directory_contents(const struct directory_record *dir) {
  const char *ret = directory_contents(dir);
  return ret ? ret : "\0";
}

// ================================================================ members

// Read the data of a 'D' member into its dumpdir. Memory grows with the
// data actually read, never with the size the header claims.
static void get_kvt_dumpdir(tar_stat *st) {
  off_t size = st->stat.st_size;
  std::string bytes;
  set_next_block_after(current_header);
  mv_begin(st);
  for (off_t left = size; left > 0;) {
    mv_size_left(left);
    union block *data_block = find_next_block();
    if (!data_block) FATAL_ERROR((0, 0, "Unexpected EOF in archive"));
    size_t copied = available_space_after(data_block);
    if ((off_t)copied > left) copied = left;
    bytes.append(data_block->buffer, copied);
    left -= copied;
    set_next_block_after(data_block + (copied - 1) / BLOCKSIZE);
  }
  mv_end();
  st->dumpdir = std::move(bytes);
  st->skipped = true;
}

bool is_dumpdir(tar_stat *st) {
  if (st->is_dumpdir && !st->dumpdir) get_kvt_dumpdir(st);
  return st->is_dumpdir;
}

const struct directory_record *list_entry_directory(const char *name) {
  if (!kvt_list_name || !kvt_list_name->dir_record || !kvt_list_name->dir_record->contents)
    return nullptr;
  std::string a = kvt_list_name->name, b = name;
  zap_slashes(a);
  zap_slashes(b);
  return a == b ? kvt_list_name->dir_record : nullptr;
}

void dump_dumpdir_member(tar_stat *st, union block *blk, off_t block_ordinal,
                         const struct directory_record *dir) {
  const char *buffer = safe_directory_contents(dir);
  if (archive_format == POSIX_FORMAT) {
    xheader_store("KVT.dumpdir", st, buffer);
    finish_header(st, blk, block_ordinal);
    return;
  }
  size_t totsize = dumpdir_size(buffer);
  OFF_TO_CHARS((off_t)totsize, blk->header.size);
  finish_header(st, blk, block_ordinal);
  mv_begin(st);
  mv_total_size(totsize);
  const char *p = buffer;
  for (size_t left = totsize; left > 0;) {
    mv_size_left(left);
    union block *b = find_next_block();
    size_t bufsize = available_space_after(b);
    if (left < bufsize) {
      bufsize = left;
      size_t tail = bufsize % BLOCKSIZE;
      if (tail) memset(b->buffer + bufsize, 0, BLOCKSIZE - tail);
    }
    memcpy(b->buffer, p, bufsize);
    left -= bufsize;
    p += bufsize;
    set_next_block_after(b + (bufsize - 1) / BLOCKSIZE);
  }
  mv_end();
}

// A rename or temporary-directory name from the archive, made safe as
// member names are.
static std::string safe_member_name(const char *name) {
  return safer_name_suffix(name, false, absolute_names_option);
}

static bool try_purge_directory(const char *directory_name) {
  tar_stat *st = &current_stat_info;
  if (!is_dumpdir(st) || !st->dumpdir) return false;
  const std::string &bytes = *st->dumpdir;
  if (!dumpdir_ok(bytes.data(), bytes.size())) return false;

  std::string normal = dumpdir_normalize(bytes.data(), bytes.size());
  std::string temp_stub;
  for (const char *p = normal.c_str(); *p; p += strlen(p) + 1) {
    if (*p == 'X') {
      std::string tmpl = safe_member_name(p + 1) + "/tar.XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back(0);
      if (!mkdtemp(buf.data())) {
        ERROR(
            (0, errno, "Cannot create temporary directory using template %s", quote(tmpl.c_str())));
        return false;
      }
      temp_stub = buf.data();
    } else if (*p == 'R') {
      const char *src = p + 1;
      p += strlen(p) + 1;  // the 'T' entry, as dumpdir_ok made sure
      const char *dst = p + 1;
      std::string from = *src ? safe_member_name(src) : temp_stub;
      std::string to = *dst ? safe_member_name(dst) : temp_stub;
      // A non-directory left under the new name is stale: the archive had a
      // directory there, and purging would remove it anyway.
      struct stat tst;
      if (lstat(to.c_str(), &tst) == 0 && !S_ISDIR(tst.st_mode) &&
          (!interactive_option || confirm("delete", to.c_str()))) {
        if (verbose_option) fprintf(stdlis, "%s: Deleting %s\n", program_name, quote(to.c_str()));
        if (unlink(to.c_str()) != 0) unlink_error(to.c_str());
      }
      if (!rename_directory(from.c_str(), to.c_str())) return false;
    }
  }

  // Renames are replayed even when the directory is not there yet (a new
  // one may carry them); there is then nothing in it to purge.
  std::vector<std::string> current;
  if (!read_directory_names(directory_name, current)) return false;
  std::sort(current.begin(), current.end());  // purge in a stable order
  struct dumpdir *dump = dumpdir_create(normal.data(), normal.size());
  for (const std::string &n : current) {
    std::string full = new_name(directory_name, n.c_str());
    struct stat fst;
    if (lstat(full.c_str(), &fst) != 0) {
      if (errno != ENOENT) {
        stat_diag(full.c_str());
        ERROR((0, 0, "%s: Not purging directory: unable to stat", quotearg_colon(full.c_str())));
      }
      continue;
    }
    const char *entry = dumpdir_locate(dump, n.c_str());
    bool purge = !entry || (*entry == 'D' && !S_ISDIR(fst.st_mode)) ||
                 (*entry == 'Y' && S_ISDIR(fst.st_mode));
    if (!purge) continue;
    if (one_file_system_option && fst.st_dev != root_device) {
      ERROR((0, 0, "%s: directory is on a different device: not purging",
             quotearg_colon(full.c_str())));
      continue;
    }
    if (interactive_option && !confirm("delete", full.c_str())) continue;
    if (verbose_option) fprintf(stdlis, "%s: Deleting %s\n", program_name, quote(full.c_str()));
    if (!remove_any_file(full.c_str(), RECURSIVE_REMOVE_OPTION)) {
      int e = errno;
      ERROR((0, e, "%s: Cannot remove", quotearg_colon(full.c_str())));
    }
  }
  dumpdir_free(dump);
  return true;
}

void purge_directory(const char *directory_name) {
  if (!try_purge_directory(directory_name)) skip_member();
}

void diff_dumpdir(tar_stat *st) {
  const char *name = st->file_name.c_str();
  dev_t dev = 0;
  struct stat sd;
  if (stat(name, &sd) != 0) {
    if (errno == ENOENT)
      stat_warn(name);
    else
      stat_error(name);
  } else
    dev = sd.st_dev;
  const char *current = directory_contents(scan_directory(name, dev, false));
  if (!current) {
    skip_member();
    return;
  }
  const std::string empty(1, '\0');
  const std::string &archived = st->dumpdir ? *st->dumpdir : empty;
  if (dumpdir_cmp(archived.data(), archived.size(), current))
    report_difference(st, "Contents differ");
}

// ================================================================ the name list

// Add the subdirectories of ENTRY's directory to the name list, depth first.
static void add_hierarchy_to_namelist(struct name_entry *entry, dev_t device, bool from_user) {
  name_fill_directory(entry, device, from_user);
  const char *buffer = directory_contents(entry->dir_record);
  if (!buffer) return;
  struct name_entry *child_head = nullptr, *child_tail = nullptr;
  std::string namebuf = entry->name;
  if (namebuf.empty() || namebuf.back() != '/') namebuf += '/';
  size_t prefix = namebuf.size();
  // The contents may be replaced while the children are expanded; walk a copy.
  std::string contents(buffer, dumpdir_size(buffer));
  for (const char *p = contents.c_str(); *p; p += strlen(p) + 1) {
    if (*p != 'D') continue;
    namebuf.resize(prefix);
    namebuf += p + 1;
    struct name_entry *np = addname(namebuf.c_str(), entry->dir_index, false, entry);
    if (!child_head)
      child_head = np;
    else
      child_tail->next_sibling = np;
    child_tail = np;
    add_hierarchy_to_namelist(np, device, false);
  }
  entry->first_child = child_head;
}

// Put NEW_PARENT's name in place of the old parent's at the start of the
// names of the children from CHILD on, in the list and the table.
static void rebase_child_list(struct name_entry *child, struct name_entry *new_parent) {
  for (; child; child = child->next_sibling) {
    struct name_entry *old_parent = child->parent;
    if (!old_parent) continue;
    std::string old_prefix = old_parent->name;
    size_t old_len = old_parent->length;
    if (child->name.compare(0, old_len, old_prefix) == 0)
      child->name = new_parent->name + child->name.substr(old_len);
    child->length = child->name.size();
    rebase_directory(child->dir_record, old_prefix.c_str(), old_len, new_parent->name.c_str(),
                     new_parent->length);
    child->parent = new_parent;
  }
}

static int compare_names(const struct name_entry *a, const struct name_entry *b) {
  return strcmp(a->name.c_str(), b->name.c_str());
}

static int compare_names_found(const struct name_entry *a, const struct name_entry *b) {
  bool found_a = a->match_count != 0, found_b = b->match_count != 0;
  if (found_a != found_b) return found_a ? -1 : 1;
  return strcmp(a->name.c_str(), b->name.c_str());
}

// Merge sort of the list along its next links; LENGTH is its length.
static struct name_entry *merge_sort(struct name_entry *list, size_t length,
                                     int (*compare)(const struct name_entry *,
                                                    const struct name_entry *)) {
  if (length <= 1) return list;
  if (length == 2) {
    struct name_entry *second = list->next;
    if (compare(list, second) > 0) {
      list->next = second->next;
      second->next = list;
      return second;
    }
    return list;
  }
  size_t first_length = (length + 1) / 2;
  struct name_entry *cursor = list;
  for (size_t i = 1; i < first_length; i++) cursor = cursor->next;
  struct name_entry *second = cursor->next;
  cursor->next = nullptr;
  struct name_entry *first = merge_sort(list, first_length, compare);
  second = merge_sort(second, length - first_length, compare);
  struct name_entry *result = nullptr, **tail = &result;
  while (first && second) {
    if (compare(first, second) < 0) {
      *tail = first;
      first = first->next;
    } else {
      *tail = second;
      second = second->next;
    }
    tail = &(*tail)->next;
  }
  *tail = first ? first : second;
  return result;
}

static void sort_namelist(size_t length,
                          int (*compare)(const struct name_entry *, const struct name_entry *)) {
  namelist = merge_sort(namelist, length, compare);
  struct name_entry *prev = nullptr;
  for (struct name_entry *p = namelist; p; p = p->next) {
    p->prev = prev;
    prev = p;
  }
  nametail = prev;
}

void collect_and_sort_names() {
  name_gather();
  if (!namelist) addname(".", 0, false, nullptr);

  if (listed_incremental_option) {
    switch (chdir_count()) {
      case 0:
        break;
      case 1:
        if (namelist->dir_index == 0)
          USAGE_ERROR((0, 0,
                       "Using -C option inside file list is not allowed with "
                       "--listed-incremental"));
        break;
      default:
        USAGE_ERROR((0, 0, "Only one -C option is allowed with --listed-incremental"));
    }
    read_directory_file();
  }

  size_t num_names = 0;
  for (struct name_entry *name = namelist; name; name = name->next, num_names++) {
    if (name->match_count || name->dir_record) continue;
    if (name->matching_flags & PATTERN_WILDCARDS) continue;
    chdir_do(name->dir_index);
    if (name->name.empty()) continue;
    struct stat st;
    if (deref_stat(dereference_option, name->name.c_str(), &st) != 0) {
      stat_diag(name->name.c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      name->match_count++;
      add_hierarchy_to_namelist(name, st.st_dev, true);
    }
  }

  sort_namelist(num_names, compare_names);

  // Entries naming the same directory are merged; a name the user gave wins.
  // Merged entries are unlinked but kept: sibling chains and parent links
  // of other entries may still lead to them.
  static std::vector<struct name_entry *> merged;
  std::unordered_map<std::string, struct name_entry *> seen;
  for (struct name_entry *name = namelist, *next; name; name = next) {
    next = name->next;
    name->canonical_name = normalize_filename(name->name.c_str());
    auto it = seen.find(name->canonical_name);
    if (it != seen.end()) {
      struct name_entry *earlier = it->second;
      if (!name->parent) {
        rebase_child_list(earlier->first_child, name);
        remname(earlier);
        merged.push_back(earlier);
        num_names--;
      } else {
        rebase_child_list(name->first_child, earlier);
        remname(name);
        merged.push_back(name);
        num_names--;
        continue;
      }
    }
    name->match_count = 0;
    seen[name->canonical_name] = name;
  }

  sort_namelist(num_names, compare_names_found);

  if (listed_incremental_option) {
    // Renames travel in the first directory's dumpdir; when the first name
    // is not a directory, the first one that is carries them. A directory
    // without contents cannot: renames alone would read as an empty one.
    for (struct name_entry *name = namelist; name; name = name->next)
      if (!name->name.empty() && name->dir_record && name->dir_record->contents) {
        append_incremental_renames(name->dir_record);
        break;
      }
  }
}
