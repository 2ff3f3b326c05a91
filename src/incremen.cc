// Incremental backups: the directory table, the snapshot file, directory
// scans that produce dumpdirs, and what listing, extraction and compare do
// with the dumpdirs they meet.
#include "incremen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <string_view>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "beneath.h"
#include "buffer.h"
#include "compare.h"
#include "confirm.h"
#include "create.h"
#include "extract.h"
#include "list.h"
#include "misc.h"
#include "multivol.h"
#include "names.h"
#include "paxerror.h"
#include "paxnames.h"
#include "quotearg.h"
#include "renames.h"
#include "sigtemp.h"
#include "sysio.h"
#include "tarhdr.h"
#include "transform.h"
#include "vcsignore.h"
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
  out.reserve(len + 1);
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

// A dumpdir of well-formed BYTES, which it takes over, selecting the
// entries whose letter is in LETTERS, or all.
static struct dumpdir *dumpdir_adopt(std::string &&bytes, const char *letters) {
  // Offsets are 32 bits wide: contents beyond that are more than memory
  // can hold of one directory's names in any case.
  if (bytes.size() > UINT32_MAX) xalloc_die();
  auto *dump = new dumpdir;
  dump->contents = std::move(bytes);
  dump->contents.shrink_to_fit();
  const char *base = dump->contents.c_str();
  size_t count = 0;
  for (const char *p = base; *p; p += strlen(p) + 1) {
    dump->total++;
    if (!letters || strchr(letters, *p)) count++;
  }
  dump->selected.reserve(count);
  for (const char *p = base; *p; p += strlen(p) + 1)
    if (!letters || strchr(letters, *p)) dump->selected.push_back((uint32_t)(p + 1 - base));
  // Lookups are binary searches; a dumpdir from elsewhere may not be sorted.
  auto less = [base](uint32_t a, uint32_t b) { return strcmp(base + a, base + b) < 0; };
  if (!std::is_sorted(dump->selected.begin(), dump->selected.end(), less))
    std::stable_sort(dump->selected.begin(), dump->selected.end(), less);
  dump->selected_count = count;
  return dump;
}

struct dumpdir *dumpdir_create0(const char *contents, size_t len, const char *letters) {
  return dumpdir_adopt(dumpdir_normalize(contents, len), letters);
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
    const char *entry = dump->contents.c_str() + dump->selected[mid];
    int c = strcmp(name, entry);
    if (c == 0) return entry - 1;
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
  return itr->dump->contents.c_str() + itr->dump->selected[itr->pos++] - 1;
}

const char *dumpdir_first(struct dumpdir *dump, bool all, struct dumpdir_iterator **pitr) {
  *pitr = new dumpdir_iterator{dump, all, 0};
  return dumpdir_next(*pitr);
}

bool dumpdir_ok(const char *contents, size_t len) {
  char expect = 0;
  bool has_tempdir = false;
  // Walked in place, as dumpdir_normalize would cut it: a dumpdir may be
  // large.
  for (size_t pos = 0, n; pos < len && (n = strnlen(contents + pos, len - pos)) > 0; pos += n + 1) {
    const char *p = contents + pos;
    bool empty_name = n == 1;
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
        if (empty_name) {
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
        if (empty_name && !has_tempdir) {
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
  const char *c = current;
  // The archived entries walked in place, as dumpdir_normalize would cut
  // them: a dumpdir may be large.
  for (size_t pos = 0;;) {
    size_t n = pos < archived_len ? strnlen(archived + pos, archived_len - pos) : 0;
    std::string_view a(archived + pos, n);
    if (n == 0) return *c != 0;
    switch (a[0]) {
      case 'Y':
      case 'N':
        if (!(*c == 'Y' || *c == 'N') || a.substr(1) != std::string_view(c + 1)) return true;
        break;
      case 'D':
        if (a != std::string_view(c)) return true;
        break;
      default:
        // Renames, and letters this program never writes, end the walk.
        return *c != 0;
    }
    pos += n + 1;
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

// Canonical names already worked out, by -C directory and spelling: a
// directory's is asked for several times in a run, and a scan knows its
// subdirectories' from its own without asking the file system.
static std::unordered_map<std::string, std::string> *canonical_memo;

static std::string memo_key(const char *name) {
  std::string key = std::to_string(chdir_current());
  key += '\0';
  key += name;
  return key;
}

// normalize_filename (NAME), from the memo when it is there.
static const std::string &canonical_of(const char *name) {
  if (!canonical_memo) canonical_memo = new std::unordered_map<std::string, std::string>;
  auto [it, added] = canonical_memo->try_emplace(memo_key(name));
  if (added) it->second = normalize_filename(name);
  return it->second;
}

// NAME, which is ENTRY of the directory whose canonical name is PARENT,
// is a directory itself, not a link to one.
static void note_canonical(const char *name, const std::string &parent, const char *entry) {
  if (!canonical_memo) canonical_memo = new std::unordered_map<std::string, std::string>;
  auto [it, added] = canonical_memo->try_emplace(memo_key(name));
  if (added) it->second = (parent == "/" ? std::string() : parent) + "/" + entry;
}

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
  d->canonical_name = canonical_of(name);
  if (contents) d->contents = dumpdir_create(contents, contents_len);
  if (!found) {
    d->in_snapshot = true;
    d->snapshot_name = d->name;
    d->snapshot_device = device;
    d->snapshot_inode = inode;
    // One copy until a scan gives the record new contents.
    d->snapshot_contents = d->contents;
  }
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
  auto it = directory_table->find(canonical_of(name));
  return it == directory_table->end() ? nullptr : it->second;
}

struct directory_record *find_directory_meta(dev_t device, uint64_t inode) {
  if (!directory_meta_table) return nullptr;
  auto it = directory_meta_table->find(meta_key{device, inode});
  return it == directory_meta_table->end() ? nullptr : it->second;
}

// Make NOW the contents of DIR; the old ones go unless they are the
// snapshot's, which are kept while a scan may still ask for them.
static void set_contents(struct directory_record *dir, struct dumpdir *now) {
  if (dir->contents != dir->snapshot_contents) dumpdir_free(dir->contents);
  dir->contents = now;
}

// Whether the snapshot's contents of DIR are still wanted once it has new
// ones: when a name the user gave may scan it again, or for the
// temporary names of renames, which must not meet an old name.
static bool snapshot_contents_wanted(const struct directory_record *dir,
                                     const std::unordered_set<std::string> *rescanned) {
  if (rescanned && rescanned->count(dir->canonical_name)) return true;
  const struct dumpdir *old = dir->snapshot_contents;
  for (size_t i = 0; i < old->selected_count; i++)
    if (strncmp(old->contents.c_str() + old->selected[i], "tar.rename.", 11) == 0) return true;
  return false;
}

// Drop the snapshot's contents of DIR when its own scan has replaced them
// and nothing may ask for them again (RESCANNED: the canonical names of
// directories a name the user gave may still scan).
static void release_snapshot_contents(struct directory_record *dir,
                                      const std::unordered_set<std::string> *rescanned) {
  if (!dir->snapshot_contents || dir->origin != dir || dir->contents == dir->snapshot_contents)
    return;
  if (snapshot_contents_wanted(dir, rescanned)) return;
  dumpdir_free(dir->snapshot_contents);
  dir->snapshot_contents = nullptr;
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

// Only the rename is noted here; which records describe moves is worked
// out once the whole tree has been seen (append_incremental_renames).
static void note_rename(struct directory_record *dir, struct directory_record *old,
                        const char *name) {
  // One that only travelled with its renamed parent is not reported.
  std::string now = name, before = old->snapshot_name;
  size_t a = now.rfind('/'), b = before.rfind('/');
  struct directory_record *parent =
      a != std::string::npos && b != std::string::npos &&
              now.compare(a, std::string::npos, before, b, std::string::npos) == 0
          ? find_directory(now.substr(0, a).c_str())
          : nullptr;
  if (!(parent && parent->origin && parent->origin->snapshot_name == before.substr(0, b)))
    WARNOPT(WARN_RENAME_DIRECTORY, (0, 0, "%s: Directory has been renamed from %s",
                                    quotearg_colon(name), quote_n(1, old->snapshot_name.c_str())));
  dir->renamed_from = old;
  dir->flags |= DIR_RENAMED;
}

// DIRECTORY holds a name the snapshot has: the same directory, one
// renamed from OLD, or another that took the name.
static void identify_known(struct directory_record *directory, struct directory_record *old,
                           bool same, const char *name, const struct stat *st, bool nfs) {
  if (same)
    directory->children = CHILDREN_CHANGED;
  else if (old) {
    note_rename(directory, old, name);
    directory->children = CHILDREN_CHANGED;
  } else {
    WARNOPT(WARN_RENAME_DIRECTORY, (0, 0, "%s: Directory has been renamed", quotearg_colon(name)));
    directory->children = CHILDREN_ALL;
  }
  // The snapshot must name the directory now here, not the one that had
  // this name before.
  directory->device = st->st_dev;
  directory->inode = st->st_ino;
  if (!same && nfs) directory->flags |= DIR_NFS;
  directory->flags |= DIR_FOUND;
}

// A new record for NAME, which the snapshot does not have: renamed from
// OLD, or new.
static struct directory_record *identify_unknown(struct directory_record *old, const char *name,
                                                 const struct stat *st, bool nfs) {
  struct directory_record *directory =
      note_directory(name, st->st_mtim, st->st_dev, st->st_ino, nfs, true, nullptr, 0);
  if (old) {
    note_rename(directory, old, name);
    directory->children = CHILDREN_CHANGED;
    return directory;
  }
  directory->flags |= DIR_NEW;
  WARNOPT(WARN_NEW_DIRECTORY, (0, 0, "%s: Directory is new", quotearg_colon(name)));
  directory->children =
      (listed_incremental_option || timespec_older(st->st_mtim, newer_mtime_option) ||
       (after_date_option && timespec_older(st->st_ctim, newer_mtime_option)))
          ? CHILDREN_ALL
          : CHILDREN_CHANGED;
  return directory;
}

// Judge the directory at NAME against the snapshot (DIRECTORY: the
// record of that name, or null) and tie it to the record it came from.
static struct directory_record *identify_directory(struct directory_record *directory,
                                                   const char *name, const struct stat *st,
                                                   bool nfs) {
  // Identity is judged by what the snapshot recorded, never by fields
  // this run has already rewritten (after a swap, the record of one name
  // describes the other directory).
  bool same = directory && directory->in_snapshot &&
              directory->snapshot_inode == (uint64_t)st->st_ino &&
              (!check_device_option || ((directory->flags & DIR_NFS) && nfs) ||
               directory->snapshot_device == st->st_dev);
  struct directory_record *old = same ? directory : find_directory_meta(st->st_dev, st->st_ino);
  // A directory seen twice under two names is new the second time.
  if (old && (!old->in_snapshot || (old->claimed_by && old->claimed_by != directory)))
    old = nullptr;
  if (directory)
    identify_known(directory, old, same, name, st, nfs);
  else
    directory = identify_unknown(old, name, st, nfs);
  directory->origin = old;
  if (old) old->claimed_by = directory;
  return directory;
}

// An exclusion tag inside the directory limits what of it is dumped.
static void apply_exclusion_tags(struct directory_record *directory, const char *name,
                                 char *entry) {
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

struct directory_record *procdir(const char *name, const struct stat *st, dev_t device, int flags,
                                 char *entry) {
  bool nfs = nfs_file_stat(name);
  struct directory_record *directory = find_directory(name);
  bool decided = false;
  if (directory) {
    if (directory->flags & DIR_INITIALIZED) {
      if (flags & SCAN_FORCE_INIT) {
        directory->name = name;
        decided = true;  // its identity was settled the first time
      } else {
        *entry = 'N';  // not dumped twice
        return directory;
      }
    }
    if (directory->name != name) {
      *entry = 'N';
      return directory;
    }
  }
  if (!decided) directory = identify_directory(directory, name, st, nfs);

  if (one_file_system_option && device != st->st_dev && !is_individual_file(name))
    directory->children = CHILDREN_NONE;
  else if (flags & SCAN_FORCE_CHILDREN) {
    directory->children = (enum children_type)(flags & 3);
    if (directory->children == CHILDREN_NONE) *entry = 'N';
  }

  directory->flags |= DIR_INITIALIZED;
  if (directory->children != CHILDREN_NONE) apply_exclusion_tags(directory, name, entry);
  return directory;
}

// The parent directory whose files are being dumped: its time is taken
// once they are all done (the next file is elsewhere, or the snapshot is
// written), not after each one.
static std::string pending_parent;
static bool pending_set;
static struct directory_record *pending_record;  // null when it has none

void flush_parent_directory() {
  struct directory_record *directory = pending_record;
  pending_record = nullptr;
  pending_set = false;
  if (directory) {
    struct stat st;
    if (deref_stat(dereference_option, pending_parent.c_str(), &st) != 0) {
      if (errno != ENOENT) stat_diag(directory->name.c_str());
    } else
      directory->mtime = st.st_mtim;
  }
  pending_parent.clear();
}

void update_parent_directory(const char *name) {
  const char *slash = strrchr(name, '/');
  size_t len = slash ? (size_t)(slash - name) : 1;
  const char *parent = slash ? name : ".";
  if (slash && len == 0) {
    parent = "/";
    len = 1;
  }
  if (pending_set && pending_parent.compare(0, std::string::npos, parent, len) == 0) return;
  flush_parent_directory();
  pending_parent.assign(parent, len);
  pending_record = find_directory(pending_parent.c_str());
  pending_set = true;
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

// Whether NAME lies below the directory PREFIX.
static bool under_name(const std::string &name, const std::string &prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name[prefix.size()] == '/';
}

namespace {
// A directory that is in the snapshot and in this run, placed in the tree
// of names that extraction sees while it replays the renames.
struct move_node {
  struct directory_record *origin = nullptr;  // its snapshot record
  struct directory_record *found = nullptr;   // its record in this run
  // Where it is: below PARENT (the nearest such directory above it), or
  // from the working directory when PARENT is null. REL may span several
  // components when directories in between are not such nodes.
  move_node *parent = nullptr;
  std::string rel;
  move_node *target_parent = nullptr;
  std::string target_rel;
  bool parked = false;  // in the temporary directory of an 'X' entry
  std::map<std::string, move_node *> children;
};

// Works out a sequence of renames that, replayed in order on the tree of
// the previous level, gives every directory its new place. Only
// directories whose place relative to their nearest surviving ancestor
// changed are moved; the rest travel with that ancestor.
class rename_planner {
 public:
  explicit rename_planner(std::string &buf) : buf_(buf) {}

  void plan() {
    std::unordered_map<std::string, directory_record *> old_by_name, new_by_name;
    std::unordered_map<const directory_record *, move_node *> node_of;
    for (directory_record *d = dirhead; d; d = d->next)
      if (d->in_snapshot) old_by_name.emplace(d->snapshot_name, d);
    for (directory_record *d = dirhead; d; d = d->next) {
      if (!(d->flags & DIR_FOUND)) continue;
      new_by_name.emplace(d->name, d);
      if (d->origin && !node_of.count(d->origin)) {
        nodes_.emplace_back();
        move_node *n = &nodes_.back();
        n->origin = d->origin;
        n->found = d;
        node_of[d->origin] = n;
      }
    }
    if (nodes_.empty()) return;
    auto anchor = [&](const std::string &name, bool old, move_node **parent, std::string *rel) {
      for (size_t pos = name.rfind('/'); pos != std::string::npos && pos > 0;
           pos = name.rfind('/', pos - 1)) {
        auto &table = old ? old_by_name : new_by_name;
        auto it = table.find(name.substr(0, pos));
        if (it != table.end()) {
          const directory_record *id = old ? it->second : it->second->origin;
          auto nt = id ? node_of.find(id) : node_of.end();
          if (nt != node_of.end()) {
            *parent = nt->second;
            *rel = name.substr(pos + 1);
            return;
          }
        }
      }
      *parent = nullptr;
      *rel = name;
    };
    for (move_node &n : nodes_) {
      anchor(n.origin->snapshot_name, true, &n.parent, &n.rel);
      anchor(n.found->name, false, &n.target_parent, &n.target_rel);
      slot(n.parent).emplace(n.rel, &n);
    }
    // In the order of the snapshot, so that a swap parks the first name.
    std::vector<move_node *> pending;
    for (directory_record *d = dirhead; d; d = d->next) {
      auto it = node_of.find(d);
      if (it != node_of.end() && !in_place(it->second)) pending.push_back(it->second);
    }
    size_t stuck = 0, limit = 4 * pending.size() + 16;
    while (!pending.empty()) {
      bool progress = false;
      for (auto it = pending.begin(); it != pending.end();) {
        if (movable(*it)) {
          move(*it);
          it = pending.erase(it);
          progress = true;
        } else
          ++it;
      }
      if (progress) continue;
      if (++stuck > limit || !unblock(pending)) break;
    }
    for (move_node *n : pending)
      ERROR((0, 0, "%s: Cannot record the rename of this directory",
             quotearg_colon(n->found->name.c_str())));
  }

 private:
  std::string &buf_;
  std::deque<move_node> nodes_;
  std::map<std::string, move_node *> roots_;
  move_node *temp_ = nullptr;  // the node parked in the temporary directory
  std::string temp_dir_;       // the directory that holds it
  unsigned temp_names_ = 0;

  std::map<std::string, move_node *> &slot(move_node *parent) {
    return parent ? parent->children : roots_;
  }
  static bool in_place(const move_node *n) {
    return n->parent == n->target_parent && n->rel == n->target_rel;
  }
  static std::string path(const move_node *n) {
    return n->parent ? path(n->parent) + "/" + n->rel : n->rel;
  }
  static std::string target_path(const move_node *parent, const std::string &rel) {
    return parent ? path(parent) + "/" + rel : rel;
  }
  // Whether A is N or lies below it.
  static bool under(const move_node *a, const move_node *n) {
    for (; a; a = a->parent)
      if (a == n) return true;
    return false;
  }
  // Whether N's name cannot be spelled: it lies inside the parked directory.
  static bool hidden(const move_node *n) {
    for (const move_node *a = n->parent; a; a = a->parent)
      if (a->parked) return true;
    return false;
  }
  // The node that holds REL below PARENT or one of the directories on the
  // way to it, or that lies inside what now bears the name (a stale
  // directory); null when the name is free.
  move_node *holder(move_node *parent, const std::string &rel) {
    auto &children = slot(parent);
    for (size_t pos = rel.find('/');; pos = rel.find('/', pos + 1)) {
      auto it = children.find(rel.substr(0, pos));
      if (it != children.end()) return it->second;
      if (pos == std::string::npos) break;
    }
    auto it = children.lower_bound(rel + "/");
    if (it != children.end() && it->first.compare(0, rel.size() + 1, rel + "/") == 0)
      return it->second;
    return nullptr;
  }
  // Whether N may move now: its name and its target can be spelled, the
  // target is free and not inside N, and the temporary directory (named by
  // its path) stays where it was made.
  bool may_leave(const move_node *n) {
    if (n->parked) return true;
    if (hidden(n)) return false;
    return !(temp_ && temp_->parent && under(temp_->parent, n));
  }
  bool movable(move_node *n) {
    move_node *a = n->target_parent;
    if (!may_leave(n)) return false;
    if (a && (under(a, n) || a->parked || hidden(a))) return false;
    if (temp_ && temp_ != n) {
      // What replaces the name must not take the temporary directory along.
      std::string to = target_path(a, n->target_rel);
      if (to == temp_dir_ || under_name(temp_dir_, to)) return false;
    }
    return holder(a, n->target_rel) == nullptr;
  }
  void put(move_node *n, move_node *parent, const std::string &rel) {
    if (!n->parked) slot(n->parent).erase(n->rel);
    n->parent = parent;
    n->rel = rel;
    slot(parent).emplace(rel, n);
  }
  void move(move_node *n) {
    append_rename_pair(buf_, n->parked ? std::string() : path(n),
                       target_path(n->target_parent, n->target_rel));
    put(n, n->target_parent, n->target_rel);
    if (n->parked) {
      n->parked = false;
      temp_ = nullptr;
    }
  }
  void park(move_node *n) {
    std::string p = path(n);
    size_t slash = p.rfind('/');
    temp_dir_ = slash == std::string::npos ? "." : slash ? p.substr(0, slash) : "/";
    append_rename_name(buf_, 'X', temp_dir_);
    append_rename_pair(buf_, p, "");
    slot(n->parent).erase(n->rel);
    n->parked = true;
    temp_ = n;
  }
  // Move N to a fresh name in LOC, a directory outside N; false when there
  // is no such place.
  bool park_named(move_node *n, move_node *loc) {
    if (!loc || under(loc, n) || loc->parked || hidden(loc) || !may_leave(n)) return false;
    std::string name;
    for (;;) {
      name = "tar.rename." + std::to_string(temp_names_++);
      if (loc->children.count(name)) continue;
      if (loc->origin && dumpdir_locate(loc->origin->snapshot_contents, name.c_str())) continue;
      if (loc->found && dumpdir_locate(loc->found->contents, name.c_str())) continue;
      break;
    }
    append_rename_pair(buf_, n->parked ? std::string() : path(n), path(loc) + "/" + name);
    put(n, loc, name);
    if (n->parked) {
      n->parked = false;
      temp_ = nullptr;
    }
    return true;
  }
  bool park_named_somewhere(move_node *n) {
    return park_named(n, n->target_parent) || park_named(n, n->parent) ||
           (n->parent && park_named(n, n->parent->parent));
  }
  // Nothing can move: free a place through a temporary name.
  bool unblock(const std::vector<move_node *> &pending) {
    std::vector<move_node *> wanted;
    for (move_node *n : pending) {
      move_node *h = holder(n->target_parent, n->target_rel);
      if (h && std::find(pending.begin(), pending.end(), h) != pending.end() &&
          std::find(wanted.begin(), wanted.end(), h) == wanted.end())
        wanted.push_back(h);
    }
    std::sort(wanted.begin(), wanted.end(), [&](move_node *a, move_node *b) {
      return std::find(pending.begin(), pending.end(), a) <
             std::find(pending.begin(), pending.end(), b);
    });
    if (!temp_)
      for (move_node *b : wanted) {
        if (!may_leave(b)) continue;
        // Not when its own new name holds it (a stale parent): the
        // temporary directory would go with that name.
        bool alone = holder(b->target_parent, b->target_rel) != b;
        for (move_node *n : pending)
          if ((n != b && under(n, b)) || (n->target_parent && under(n->target_parent, b)))
            alone = false;
        if (alone) {
          park(b);
          return true;
        }
      }
    for (move_node *b : wanted)
      if (park_named_somewhere(b)) return true;
    // Moves into their own subtree: take the node on the way out first.
    for (move_node *n : pending) {
      move_node *a = n->target_parent;
      if (!a || a == n || !under(a, n)) continue;
      while (a->parent != n) a = a->parent;
      if (park_named_somewhere(a) || park_named(a, n->parent)) return true;
    }
    for (move_node *n : pending)
      if (n->target_parent == n || holder(n->target_parent, n->target_rel) == n)
        if (park_named_somewhere(n)) return true;
    if (temp_ && park_named_somewhere(temp_)) return true;
    return false;
  }
};
}  // namespace

void append_incremental_renames(struct directory_record *dir) {
  if (!dir) return;
  std::string buf;
  if (dir->contents) {
    buf = dir->contents->contents;
    buf.pop_back();  // the final empty entry
  }
  size_t start = buf.size();
  rename_planner(buf).plan();
  if (buf.size() == start) return;
  buf += '\0';
  set_contents(dir, dumpdir_adopt(std::move(buf), "YND"));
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

// The next number of a snapshot line at P, at most MAX and ended by a
// space; otherwise REASON is reported and UINTMAX_MAX returned. P moves
// to the next field either way.
static uintmax_t line_number_field(const char *&p, uintmax_t max, long lineno, const char *reason) {
  const char *end;
  uintmax_t u;
  bool ok = parse_decimal(p, &end, &u) && u <= max && *end == ' ';
  if (!ok) snapshot_line_error(lineno, reason);
  p = next_field(end);
  return ok ? u : UINTMAX_MAX;
}

// The time stamp that opens a format 0 or 1 file: the time of the last
// level (format 1 adds nanoseconds), the earliest time when malformed.
static struct timespec parse_snapshot_time(const std::string &timeline, int version, long lineno) {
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
  return t;
}

// One directory line of format 0 or 1: [+][mtime nsec ]dev ino name ('+'
// for NFS); a malformed number costs only its own field.
static void read_directory_line_01(std::string line, int version, long lineno) {
  if (line.back() == '\n') line.pop_back();
  bool nfs = line[0] == '+';
  const char *p = line.c_str() + nfs;
  struct timespec mtime = {0, 0};
  if (version == 1) {
    mtime.tv_sec =
        (time_t)line_number_field(p, time_max, lineno, "Invalid modification time (seconds)");
    mtime.tv_nsec =
        (long)line_number_field(p, 999999999, lineno, "Invalid modification time (nanoseconds)");
  }
  dev_t dev = (dev_t)line_number_field(p, std::numeric_limits<dev_t>::max(), lineno,
                                       "Invalid device number");
  uint64_t ino = line_number_field(p, UINT64_MAX, lineno, "Invalid inode number");
  std::string name = p;
  unquote_string(name);
  note_directory(name.c_str(), mtime, dev, ino, nfs, false, nullptr, 0);
}

namespace {
// The snapshot file read through a buffer of its own: the field reader
// takes it byte by byte.
struct snapshot_reader {
  int fd = -1;
  size_t pos = 0, len = 0;
  bool failed = false;
  int err = 0;
  char buf[1 << 16];

  // The next byte, or EOF at the end or after a read error (failed).
  int get() { return pos < len || refill() ? (unsigned char)buf[pos++] : EOF; }
  // Give back the byte the last get returned.
  void unget() { pos--; }
  // False at the end of the file or after a read error.
  bool refill() {
    if (failed) return false;
    ssize_t n = safe_read(fd, buf, sizeof buf);
    if (n < 0) {
      failed = true;
      err = errno;
    }
    len = n > 0 ? (size_t)n : 0;
    pos = 0;
    return len > 0;
  }
  // Bytes up to and including STOP, or to the end of the file, into S;
  // the byte that stopped it (STOP or EOF).
  int read_until(char stop, std::string &s) {
    s.clear();
    for (;;) {
      if (pos == len && !refill()) return EOF;
      const char *start = buf + pos;
      const char *hit = static_cast<const char *>(memchr(start, stop, len - pos));
      size_t n = hit ? (size_t)(hit - start) + 1 : len - pos;
      s.append(start, n);
      pos += n;
      if (hit) return (unsigned char)stop;
    }
  }
};
}  // namespace

static snapshot_reader *snapshot_in;

// Formats 0 and 1: one line per directory. INITBUF is the first line.
static void read_incr_db_01(int version, const char *initbuf) {
  snapshot_reader &in = *snapshot_in;
  long lineno = 1;
  std::string timeline, line;
  if (version == 1) {
    if (in.read_until('\n', timeline) == EOF && timeline.empty()) {
      if (in.failed) {
        errno = in.err;
        read_error(listed_incremental_option);
      }
      return;
    }
    lineno++;
  } else
    timeline = initbuf;
  newer_mtime_option = parse_snapshot_time(timeline, version, lineno);

  while (in.read_until('\n', line) != EOF || !line.empty()) {
    lineno++;
    read_directory_line_01(line, version, lineno);
  }
}

[[noreturn]] static void snapshot_fatal(const char *reason) {
  FATAL_ERROR((0, 0, "%s: %s", snapshot_name(), reason));
}

// Digits ended by NUL, after NEGATIVE's sign if any. False at a clean end
// of file (no digit read); everything else wrong is fatal.
static bool read_num(snapshot_reader &in, bool negative, uintmax_t max, uintmax_t *pval) {
  char digits[21];
  size_t limit = negative ? 19 : 20;
  size_t i = 0;
  int c;
  while ((c = in.get()) >= '0' && c <= '9') {
    if (i == limit) FATAL_ERROR((0, 0, "Field too long while reading snapshot file"));
    digits[i++] = (char)c;
  }
  if (c == EOF) {
    if (in.failed) FATAL_ERROR((0, in.err, "Read error in snapshot file"));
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

static bool read_unsigned_num(snapshot_reader &in, uintmax_t max, uintmax_t *pval) {
  return read_num(in, false, max, pval);
}

static void read_timespec(snapshot_reader &in, struct timespec *t) {
  int c = in.get();
  uintmax_t v;
  if (c == '-') {
    read_num(in, true, -(uintmax_t)time_min, &v);
    t->tv_sec = v == -(uintmax_t)time_min ? time_min : -(time_t)v;
  } else {
    if (c != EOF) in.unget();
    if (!read_unsigned_num(in, (uintmax_t)time_max, &v))
      snapshot_fatal("Unexpected EOF in snapshot file");
    t->tv_sec = (time_t)v;
  }
  if (!read_unsigned_num(in, 999999999, &v)) snapshot_fatal("Unexpected EOF in snapshot file");
  t->tv_nsec = (long)v;
}

// A string up to NUL (not kept) or end of file; the byte that stopped it.
static int read_string(snapshot_reader &in, std::string &s) {
  int c = in.read_until('\0', s);
  if (c == EOF && in.failed) FATAL_ERROR((0, in.err, "Read error in snapshot file"));
  if (c == 0) s.pop_back();
  return c;
}

// Format 2: NUL-separated fields.
static void read_incr_db_2() {
  snapshot_reader &in = *snapshot_in;
  read_timespec(in, &newer_mtime_option);
  std::string name, s, contents;
  for (;;) {
    uintmax_t nfs, dev, ino;
    struct timespec mtime;
    if (!read_unsigned_num(in, 1, &nfs)) return;
    read_timespec(in, &mtime);
    if (!read_unsigned_num(in, (uintmax_t)std::numeric_limits<dev_t>::max(), &dev) ||
        !read_unsigned_num(in, UINT64_MAX, &ino))
      snapshot_fatal("Unexpected EOF in snapshot file");
    if (read_string(in, name) == EOF) snapshot_fatal("Unexpected EOF in snapshot file");
    contents.clear();
    while (read_string(in, s) == 0 && s.size() > 1) {
      contents += s;
      contents += '\0';
    }
    if (in.get() != 0) snapshot_fatal("Missing record terminator");
    contents += '\0';
    note_directory(name.c_str(), mtime, (dev_t)dev, ino, nfs, false, contents.data(),
                   contents.size());
  }
}

// The snapshot as opened: kept open for a file that is not regular (a
// device such as /dev/null is written in place); a regular one is
// replaced by a new file made beside it, in the directory open on
// snapshot_dir_fd, under snapshot_base.
static int snapshot_fd = -1;
static struct stat snapshot_status;
static int snapshot_dir_fd = -1;
static std::string snapshot_base;

// Find the directory that holds the snapshot (through symbolic links:
// the link stays, its target is replaced); false when it cannot be opened.
static bool locate_snapshot() {
  std::unique_ptr<char, decltype(&free)> real(realpath(listed_incremental_option, nullptr), &free);
  if (!real) return false;
  std::string full = real.get();
  size_t slash = full.rfind('/');
  std::string dir = slash ? full.substr(0, slash) : "/";
  snapshot_base = full.substr(slash + 1);
  snapshot_dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return snapshot_dir_fd >= 0;
}

void read_directory_file() {
  // Created when missing, so that a name that cannot be written is
  // reported before the archive is made.
  int fd = open(listed_incremental_option, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || fstat(fd, &snapshot_status) != 0 ||
      (S_ISREG(snapshot_status.st_mode) && !locate_snapshot())) {
    open_error(listed_incremental_option);
    if (fd >= 0) close(fd);
    return;
  }
  snapshot_fd = fd;

  // Relative names in the snapshot are relative to the first name's -C.
  if (name_from_list()) blank_name_list();

  // Level 0 of a create starts over; the old file stays until the new one
  // replaces it.
  if (incremental_level == 0 && subcommand_option == CREATE_SUBCOMMAND) return;

  snapshot_reader in;
  in.fd = fd;
  snapshot_in = &in;
  std::string line;
  if (in.read_until('\n', line) != EOF || !line.empty()) {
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
  snapshot_in = nullptr;
  if (in.failed) {
    errno = in.err;
    read_error(listed_incremental_option);
  }
}

namespace {
// The new snapshot, gathered in a buffer and written in large pieces.
class snapshot_writer {
 public:
  explicit snapshot_writer(int fd) : fd_(fd) { buf_.reserve(CHUNK); }
  void put(const char *p, size_t n) {
    buf_.append(p, n);
    if (buf_.size() >= CHUNK) flush();
  }
  void put_nul() { put("", 1); }
  void put_num(intmax_t v) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, v);
    put(text, r.ptr - text);
    put_nul();
  }
  void put_unsigned(uintmax_t v) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, v);
    put(text, r.ptr - text);
    put_nul();
  }
  // False, with errno, when a write failed.
  bool flush() {
    if (!failed_ && !buf_.empty() && full_write(fd_, buf_.data(), buf_.size()) != buf_.size()) {
      failed_ = true;
      err_ = errno;
    }
    buf_.clear();
    errno = err_;
    return !failed_;
  }

 private:
  enum { CHUNK = 1 << 16 };
  int fd_;
  std::string buf_;
  bool failed_ = false;
  int err_ = 0;
};
}  // namespace

static void write_directory_record(snapshot_writer &out, const directory_record *d) {
  out.put_unsigned((d->flags & DIR_NFS) ? 1 : 0);
  out.put_num((intmax_t)d->mtime.tv_sec);
  out.put_num(d->mtime.tv_nsec);
  out.put_unsigned((uintmax_t)d->device);
  out.put_unsigned((uintmax_t)d->inode);
  out.put(d->name.c_str(), d->name.size() + 1);
  if (d->contents) {
    // Selected entries, in contents order.
    for (const char *p = d->contents->contents.c_str(); *p;) {
      size_t n = strlen(p) + 1;
      if (*p == 'Y' || *p == 'N' || *p == 'D') out.put(p, n);
      p += n;
    }
  }
  out.put_nul();
  out.put_nul();
}

// The whole snapshot onto FD; false, with errno, when a write failed.
static bool write_snapshot_to(int fd) {
  snapshot_writer out(fd);
  char header[64];
  int n = snprintf(header, sizeof header, "%s-%s-%d\n", snapshot_package, snapshot_version,
                   (int)SNAPSHOT_FORMAT);
  out.put(header, n);
  out.put_num((intmax_t)start_time.tv_sec);
  out.put_num(start_time.tv_nsec);
  if (directory_table)
    for (directory_record *d = dirhead; d; d = d->next) {
      if (!(d->flags & DIR_FOUND)) continue;
      auto it = directory_table->find(d->canonical_name);
      if (it != directory_table->end() && it->second == d) write_directory_record(out, d);
    }
  return out.flush();
}

// Replace the last six bytes of NAME with letters and digits that differ
// from call to call and from run to run, for names made with O_EXCL or
// mkdir and tried again when taken.
static void fill_unique_suffix(std::string &name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long seed;
  if (!seed)
    seed = ((unsigned long long)getpid() * 2654435761u ^ (unsigned long long)start_time.tv_nsec ^
            (unsigned long long)time(nullptr)) |
           1;
  for (size_t i = name.size() - 6; i < name.size(); i++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    name[i] = letters[(seed >> 33) % (sizeof letters - 1)];
  }
}

// A new file beside the snapshot, owned and permitted as the snapshot is,
// guarded from the moment it exists against the signals that end a run
// (*HANDLE); its name in *TMP. -1, reported, when none can be made.
static int snapshot_temporary(std::string &tmp, int *handle) {
  int fd = -1;
  tmp = snapshot_base + ".XXXXXX";
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    fill_unique_suffix(tmp);
    *handle = sigtemp_add(snapshot_dir_fd, tmp.c_str());
    fd = openat(snapshot_dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      sigtemp_forget(*handle);
      *handle = -1;
      errno = e;
      if (e != EEXIST) break;
    }
  }
  if (fd < 0) {
    std::string shown = listed_incremental_option;
    size_t slash = shown.rfind('/');
    shown = (slash == std::string::npos ? std::string() : shown.substr(0, slash + 1)) + tmp;
    open_error(shown.c_str());
    return -1;
  }
  // The owner first: a change of owner clears the set-id bits. Where the
  // owner cannot be kept (not root), the group may still be.
  const struct stat &old = snapshot_status;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, (uid_t)-1, old.st_gid);
  (void)!fchmod(fd, old.st_mode & 07777);
  return fd;
}

// The snapshot goes to a new file that replaces the old one only once it
// is whole and on disk: a full disk, an error or a signal leaves the old
// one as it was, and the new one is removed.
static void replace_snapshot() {
  std::string tmp;
  int handle;
  int fd = snapshot_temporary(tmp, &handle);
  if (fd < 0) return;
  bool ok = true;
  if (!write_snapshot_to(fd)) {
    write_error(listed_incremental_option);
    ok = false;
  } else if (fsync(fd) != 0) {
    call_arg_error("fsync", listed_incremental_option);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    close_error(listed_incremental_option);
    ok = false;
  }
  if (ok && renameat(snapshot_dir_fd, tmp.c_str(), snapshot_dir_fd, snapshot_base.c_str()) != 0) {
    call_arg_error("rename", listed_incremental_option);
    ok = false;
  }
  if (!ok) unlinkat(snapshot_dir_fd, tmp.c_str(), 0);
  sigtemp_forget(handle);
  // The new name, durably.
  if (ok) fsync(snapshot_dir_fd);
}

void write_directory_file() {
  flush_parent_directory();
  if (snapshot_fd < 0) return;
  if (S_ISREG(snapshot_status.st_mode))
    replace_snapshot();
  else if (!write_snapshot_to(snapshot_fd))
    write_error(listed_incremental_option);
  if (close(snapshot_fd) != 0) close_error(listed_incremental_option);
  snapshot_fd = -1;
  if (snapshot_dir_fd >= 0) close(snapshot_dir_fd);
  snapshot_dir_fd = -1;
}

// ================================================================ scanning

// Add the entry names of the open directory D to NAMES, "." and ".." left
// out; false when reading stopped on an error (left in errno).
static bool read_entries(DIR *d, std::vector<std::string> &names) {
  for (;;) {
    errno = 0;
    struct dirent *dp = readdir(d);
    if (!dp) break;
    const char *n = dp->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    names.emplace_back(n);
  }
  return errno == 0;
}

// The entry names of the directory open on FD, "." and ".." left out, each
// after its type byte (DT_*) and ended by a NUL in NAMES, with where each
// name begins in STARTS; false, with errno, when reading failed.
static bool read_scan_names(int fd, std::string &names, std::vector<size_t> &starts) {
  alignas(struct dirent64) static char buf[1 << 16];
  for (;;) {
    ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      const struct dirent64 *dp = reinterpret_cast<const struct dirent64 *>(buf + off);
      off += dp->d_reclen;
      const char *e = dp->d_name;
      if (e[0] == '.' && (!e[1] || (e[1] == '.' && !e[2]))) continue;
      names += (char)dp->d_type;
      starts.push_back(names.size());
      names.append(e, strlen(e) + 1);
    }
  }
}

// Give DIR new contents from the names of NAMES at STARTS (sorted here),
// each entry's letter still to be decided by the caller where it is a
// space or 'I'; TYPES gets the type byte of each entry, in contents order.
static void makedumpdir(struct directory_record *dir, const std::string &names,
                        std::vector<size_t> &starts, std::string &types) {
  // What the snapshot recorded for this directory, under whatever name.
  const struct dumpdir *prev = nullptr;
  if (dir->children != CHILDREN_ALL)
    prev = dir->origin ? dir->origin->snapshot_contents : dir->contents;
  const char *base = names.data();
  std::sort(starts.begin(), starts.end(),
            [base](size_t a, size_t b) { return strcmp(base + a, base + b) < 0; });
  std::string bytes;
  bytes.reserve(names.size() + 1);
  types.clear();
  for (size_t at : starts) {
    const char *n = base + at;
    types += base[at - 1];
    char letter;
    if (dir->tag_file)
      letter = strcmp(n, dir->tag_file) == 0 ? ' ' : 'I';
    else
      letter = dumpdir_locate(prev, n) ? ' ' : 'Y';
    bytes += letter;
    bytes.append(n, strlen(n) + 1);
  }
  bytes += '\0';
  set_contents(dir, dumpdir_adopt(std::move(bytes), nullptr));
}

// Whether FULL_NAME is left out by --exclude or an ignore file of a
// version control system: listed, so extraction keeps it, never dumped.
static bool entry_left_out(const char *full_name) {
  if (excluded_name(full_name)) return true;
  return exclude_vcs_ignores_option && vcs_ignored(full_name, [full_name] {
           struct stat dst;
           return deref_stat(dereference_option, full_name, &dst) == 0 && S_ISDIR(dst.st_mode);
         });
}

void scanned_status::set(const struct stat &st) {
  dev = st.st_dev;
  ino = st.st_ino;
  rdev = st.st_rdev;
  size = st.st_size;
  blocks = st.st_blocks;
  mode = st.st_mode;
  uid = st.st_uid;
  gid = st.st_gid;
  nlink = (uint32_t)st.st_nlink;
  atime.set(st.st_atim);
  mtime.set(st.st_mtim);
  ctime.set(st.st_ctim);
}

void scanned_status::get(struct stat *st) const {
  memset(st, 0, sizeof *st);
  st->st_dev = dev;
  st->st_ino = ino;
  st->st_rdev = rdev;
  st->st_size = size;
  st->st_blocks = blocks;
  st->st_blksize = 4096;
  st->st_mode = mode;
  st->st_uid = uid;
  st->st_gid = gid;
  st->st_nlink = nlink;
  st->st_atim = atime.get();
  st->st_mtim = mtime.get();
  st->st_ctim = ctime.get();
}

// Whether an entry of type DTYPE (from the directory reading) that is to
// be dumped anyway needs no examining now: it is known not to be a
// directory, and nothing else about it decides its letter.
static bool letter_known(unsigned char dtype) {
  if (dtype == DT_UNKNOWN || dtype == DT_DIR || (dtype == DT_LNK && dereference_option))
    return false;
  // The inode order and the device of each file are wanted before the dump.
  return !one_file_system_option && savedir_sort_order != SAVEDIR_SORT_INODE;
}

// Decide the letter of the dumpdir entry at P, named FULL_NAME, of type
// DTYPE, the Y entry number YNUM in DIRECTORY (open on FD): 'D' for a
// directory (noted in turn), 'Y' for what is dumped, 'N' for what is not.
// A file is examined at most once a run: a new file that is surely not a
// directory is left to the dump; the status of one examined here and
// dumped is kept for the dump.
static void decide_entry(char *p, const char *full_name, struct directory_record *directory,
                         dev_t device, int fd, unsigned char dtype, uint32_t *ynum) {
  if (*p == 'I' || entry_left_out(full_name)) {
    *p = 'N';
    return;
  }
  if (*p == 'Y' && letter_known(dtype)) {
    ++*ynum;
    return;
  }
  struct stat est;
  if (fstatat(fd, p + 1, &est, dereference_option ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    file_removed_diag(full_name, false, stat_diag);
    *p = 'N';
    return;
  }
  if (S_ISDIR(est.st_mode)) {
    int pd_flag = 0;
    if (!recursion_option)
      pd_flag = SCAN_FORCE_CHILDREN | (int)CHILDREN_NONE;
    else if (directory->children == CHILDREN_ALL)
      pd_flag = SCAN_FORCE_CHILDREN | (int)CHILDREN_ALL;
    *p = 'D';
    std::string sub = full_name;  // procdir may reuse the name buffer
    if (!dereference_option) note_canonical(sub.c_str(), directory->canonical_name, p + 1);
    procdir(sub.c_str(), &est, device, pd_flag, p);
    return;
  }
  if (one_file_system_option && device != est.st_dev)
    *p = 'N';
  else if (*p != 'Y')  // a 'Y' already given stays
    *p = timespec_older(est.st_mtim, newer_mtime_option) &&
                 (!after_date_option || timespec_older(est.st_ctim, newer_mtime_option))
             ? 'N'
             : 'Y';
  if (*p == 'Y') {
    if (subcommand_option == CREATE_SUBCOMMAND) {
      directory->scanned_index.push_back(*ynum);
      directory->scanned.emplace_back();
      directory->scanned.back().set(est);
    }
    ++*ynum;
  }
}

// While the named directories are scanned: the canonical names of those
// the user named, which may be scanned a second time.
static std::unordered_set<std::string> *user_directories;

struct directory_record *scan_directory(const char *dir, dev_t device, bool from_user) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  std::string names;
  std::vector<size_t> starts;
  bool have_names = fd >= 0 && read_scan_names(fd, names, starts);
  if (!have_names) savedir_diag(dir);

  std::string name = dir;
  zap_slashes(name);
  struct stat st;
  if (deref_stat(dereference_option, name.c_str(), &st) != 0) {
    dir_removed_diag(name.c_str(), from_user, stat_diag);
    if (fd >= 0) close(fd);
    return nullptr;
  }

  char unused;
  struct directory_record *directory =
      procdir(name.c_str(), &st, device, from_user ? SCAN_FORCE_INIT : 0, &unused);

  if (have_names && directory->children != CHILDREN_NONE) {
    std::string types;
    makedumpdir(directory, names, starts, types);
    directory->scanned.clear();
    directory->scanned_index.clear();
    directory->contents_scanned = subcommand_option == CREATE_SUBCOMMAND;
    namebuf_t nbuf = namebuf_create(name.c_str());
    // Letters are decided in place, in the bytes the dumpdir owns.
    size_t i = 0;
    uint32_t ynum = 0;
    for (char *p = directory->contents->contents.data(); *p; p += strlen(p) + 1)
      decide_entry(p, namebuf_name(nbuf, p + 1), directory, device, fd, types[i++], &ynum);
    namebuf_free(nbuf);
    if (user_directories) release_snapshot_contents(directory, user_directories);
  }
  if (fd >= 0) close(fd);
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

// Read the data of a 'D' member into its dumpdir, once, in one buffer of
// its size. A member above DUMPDIR_MAX is reported and skipped: it no
// longer counts as a dumpdir.
static void get_kvt_dumpdir(tar_stat *st) {
  off_t size = st->stat.st_size;
  if (size > DUMPDIR_MAX) {
    ERROR((0, 0, "%s: dumpdir member too large", quotearg_colon(st->file_name.c_str())));
    skip_member();
    st->skipped = true;
    st->is_dumpdir = false;
    return;
  }
  std::string bytes;
  // Room for the ends normalize_dumpdir may add.
  bytes.reserve(size + 2);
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

// Cut BYTES, a member's dumpdir, to well-formed dumpdir bytes in place, as
// dumpdir_normalize would.
static void normalize_dumpdir(std::string &bytes) {
  size_t pos = 0, len = bytes.size();
  while (pos < len) {
    size_t n = strnlen(bytes.data() + pos, len - pos);
    if (n == 0) break;
    pos += n + 1;
  }
  if (pos < len)
    bytes.resize(pos + 1);
  else
    bytes.append(pos - len + 1, '\0');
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

// A rename or temporary-directory name from the archive, rewritten as
// member names are (made safe, --transform, --strip-components,
// --one-top-level), so that it names what extraction made. Empty when
// nothing is left of it.
static std::string safe_member_name(const char *name) {
  std::string s = name;
  transform_member_name(&s, XFORM_REGFILE);
  s = top_level_name(s);
  drop_trailing_slashes(s);
  return s;
}

// Directories whose move failed stay where they were; no purge may
// remove them, since their files are not in this archive.
static std::unordered_set<std::string> *unmoved_directories;

// False, with the error reported, when NAME's directories lead out of the
// extraction directory through a symbolic link on disk.
static bool rename_name_beneath(const std::string &name) {
  if (beneath_ok(name.c_str())) return true;
  outside_error(name.c_str());
  return false;
}

// Remove what a new place needs: a file, a link or a directory that the
// level no longer has. False when it stays.
static bool remove_stale(const std::string &name) {
  if (!rename_name_beneath(name)) return false;
  if (interactive_option && !confirm("delete", name.c_str())) return false;
  if (verbose_option) fprintf(stdlis, "%s: Deleting %s\n", program_name, quote(name.c_str()));
  if (!beneath_remove(name.c_str(), RECURSIVE_REMOVE_OPTION)) {
    ERROR((0, errno, "%s: Cannot remove", quotearg_colon(name.c_str())));
    return false;
  }
  return true;
}

// Make the directories leading to NAME, removing files and links to
// non-directories that stand in the way.
static bool prepare_parents(const std::string &name) {
  if (!rename_name_beneath(name)) return false;
  for (size_t pos = name.find('/', 1); pos != std::string::npos; pos = name.find('/', pos + 1)) {
    std::string prefix = name.substr(0, pos);
    struct stat st;
    if (beneath_lstat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      // A link to a directory may be the user's own (a tree kept
      // elsewhere); it is left as it is.
      if (S_ISLNK(st.st_mode) && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      if (!remove_stale(prefix)) return false;
    } else if (errno == EXDEV) {
      outside_error(prefix.c_str());
      return false;
    } else if (errno != ENOENT) {
      stat_error(prefix.c_str());
      return false;
    }
    if (beneath_mkdir(prefix.c_str(), S_IRWXU | S_IRWXG | S_IRWXO) != 0 && errno != EEXIST) {
      mkdir_error(prefix.c_str());
      return false;
    }
  }
  return true;
}

namespace {
struct dir_move {
  std::string from, to;  // names before and after the whole level
  std::string parked;    // where it waits meanwhile
};
}  // namespace

static size_t name_depth(const std::string &name) {
  return std::count(name.begin(), name.end(), '/');
}

// The net moves of the rename entries of NORMAL, followed in order; TEMP
// stands for the temporary name that an empty side gives. An entry whose
// directory's name was given up by an earlier one is reported.
static std::vector<dir_move> dumpdir_moves(const char *normal, const std::string &temp, bool &ok) {
  std::vector<name_move> followed;
  {
    rename_replay replay(temp);
    for (const char *p = normal; *p; p += strlen(p) + 1) {
      if (*p != 'R') continue;
      const char *src = p + 1;
      p += strlen(p) + 1;  // the 'T' entry, as dumpdir_ok made sure
      std::string from = *src ? safe_member_name(src) : temp;
      std::string to = p[1] ? safe_member_name(p + 1) : temp;
      if (!replay.add(from, to)) {
        ERROR((0, ENOENT, "Cannot rename %s to %s", quote_n(0, from.c_str()),
               quote_n(1, to.c_str())));
        ok = false;
      }
    }
    followed = replay.followed();
  }
  std::vector<dir_move> own;
  for (name_move &m : net_moves(std::move(followed), temp))
    own.push_back({std::move(m.from), std::move(m.to), ""});
  return own;
}

// Keep only the moves into what the user named, all extracted from one
// directory; returns that directory's index (-1 when none is kept).
static int keep_selected_moves(std::vector<dir_move> &own) {
  int dir = -1;
  std::erase_if(own, [&](const dir_move &m) {
    const name_entry *e = name_scan(m.to.c_str());
    if (!e || (dir >= 0 && e->dir_index != dir)) return true;
    dir = e->dir_index;
    return false;
  });
  return dir;
}

// A move not made: reported, and its directory kept from any purge.
static void report_unmoved(const dir_move &m, int e) {
  ERROR((0, e, "Cannot rename %s to %s", quote_n(0, m.from.c_str()), quote_n(1, m.to.c_str())));
  if (!unmoved_directories) unmoved_directories = new std::unordered_set<std::string>;
  unmoved_directories->insert(m.from);
}

static std::string parent_name(const std::string &n) {
  size_t slash = n.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash ? n.substr(0, slash) : "/";
}

// The template of the temporary directory: beside, never inside, anything
// that moves or that a new name replaces.
static std::string staging_template(const std::vector<dir_move> &own) {
  std::string common;
  bool first = true;
  for (const dir_move &m : own)
    for (const std::string *n : {&m.from, &m.to}) {
      std::string dir = parent_name(*n);
      if (first) {
        common = dir;
        first = false;
      }
      while (common != dir && !under_name(dir, common)) {
        if (common == "." || common == "/") break;
        common = parent_name(common);
      }
    }
  return (common == "/" ? "" : common) + "/tar.XXXXXX";
}

// Whether NAME is "/" or ends in ".": the extraction directory, or a
// directory through itself. Nothing moves from or onto such a name (a
// removal there would empty the directory holding everything).
static bool names_itself(const std::string &name) {
  return name == "/" || name == "." ||
         (name.size() >= 2 && name.compare(name.size() - 2, 2, "/.") == 0);
}

// Only what is there can move; the rest is reported before anything
// changes. False when a move was dropped.
static bool keep_present_moves(std::vector<dir_move> &own) {
  bool all = true;
  std::vector<dir_move> present;
  for (dir_move &m : own) {
    struct stat st;
    int e = -1;
    if (!rename_name_beneath(m.from) || !rename_name_beneath(m.to))
      e = 0;
    else if (names_itself(m.from) || names_itself(m.to))
      e = EINVAL;
    else if (beneath_lstat(m.from.c_str(), &st) != 0)
      e = errno;
    else if (!S_ISDIR(st.st_mode))
      e = ENOTDIR;
    if (e < 0)
      present.push_back(m);
    else {
      report_unmoved(m, e);
      all = false;
    }
  }
  own.swap(present);
  return all;
}

// Make a new directory STAGE from TMPL, whose last six bytes are replaced
// by a unique suffix, beneath the extraction directory as every name is.
static bool make_stage(const std::string &tmpl, std::string &stage) {
  stage = tmpl;
  for (int tries = 0; tries < 100; tries++) {
    fill_unique_suffix(stage);
    if (beneath_mkdir(stage.c_str(), S_IRWXU) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Move each directory of OWN out of the tree into a numbered place in a
// new directory made from TMPL, left in STAGE. False when that directory
// cannot be made (every move reported).
static bool park_moves(std::vector<dir_move> &own, const std::string &tmpl, std::string &stage,
                       bool &ok) {
  if (!make_stage(tmpl, stage)) {
    ERROR((0, errno, "Cannot create temporary directory using template %s", quote(tmpl.c_str())));
    for (const dir_move &m : own) report_unmoved(m, 0);
    return false;
  }
  // Directories move under the resolver's feet from here on.
  beneath_forget();
  size_t index = 0;
  for (dir_move &m : own) {
    std::string place = stage + "/" + std::to_string(index++);
    if (beneath_rename(m.from.c_str(), place.c_str()) != 0) {
      report_unmoved(m, errno);
      ok = false;
      continue;
    }
    m.parked = place;
  }
  return true;
}

static void report_left(const dir_move &m) {
  ERROR((0, 0, "%s: Directory left in %s", quotearg_colon(m.from.c_str()),
         quote_n(1, m.parked.c_str())));
}

// Move each parked directory into its new place; what holds the new name
// is what this level no longer has. True when one was left parked.
static bool place_moves(const std::vector<dir_move> &own, bool &ok) {
  bool staged_left = false;
  for (const dir_move &m : own) {
    if (m.parked.empty()) continue;
    struct stat st;
    if (!prepare_parents(m.to) || (beneath_lstat(m.to.c_str(), &st) == 0 && !remove_stale(m.to))) {
      staged_left = true;
      ok = false;
      report_left(m);
      continue;
    }
    if (beneath_rename(m.parked.c_str(), m.to.c_str()) != 0) {
      int e = errno;
      staged_left = true;
      ERROR((0, e, "Cannot rename %s to %s", quote_n(0, m.from.c_str()), quote_n(1, m.to.c_str())));
      report_left(m);
      ok = false;
    }
  }
  return staged_left;
}

// Replay the rename entries of NORMAL (well-formed dumpdir bytes). They
// are read as a sequence, each name spelled as the tree stands after the
// entries before it; what they amount to is a set of moves from names of
// the previous level to names of this one. Those are made by first taking
// every moving directory out of the tree, then putting each one in its
// new place, parents before children, so that swaps, cycles and moves
// into moved directories need no particular order. False when a move
// failed (reported).
static bool replay_renames(const char *normal, bool selected_only = false) {
  const std::string temp = std::string("\1temporary directory\1");
  bool ok = true;
  std::vector<dir_move> own = dumpdir_moves(normal, temp, ok);
  if (selected_only) {
    // Made from the directory where the names the user gave are extracted.
    int dir = keep_selected_moves(own);
    if (!own.empty()) chdir_do(dir);
  }
  if (own.empty()) return ok;

  // Out of the tree, children first, into one temporary directory beside
  // the outermost of them.
  std::sort(own.begin(), own.end(), [](const dir_move &a, const dir_move &b) {
    size_t da = name_depth(a.from), db = name_depth(b.from);
    return da != db ? da > db : a.from < b.from;
  });
  std::string tmpl = staging_template(own);
  if (!keep_present_moves(own)) ok = false;
  if (own.empty()) return false;
  std::string stage;
  if (!park_moves(own, tmpl, stage, ok)) return false;

  // Into the new places, parents first.
  std::sort(own.begin(), own.end(), [](const dir_move &a, const dir_move &b) {
    size_t da = name_depth(a.to), db = name_depth(b.to);
    return da != db ? da < db : a.to < b.to;
  });
  bool staged_left = place_moves(own, ok);
  beneath_forget();
  if (!staged_left)
    beneath_remove(stage.c_str(), ORDINARY_REMOVE_OPTION);
  else {
    // What waits there is not in this archive: no purge may take it.
    if (!unmoved_directories) unmoved_directories = new std::unordered_set<std::string>;
    unmoved_directories->insert(stage);
  }
  return ok;
}

// Remove the entry N of the directory DIR_FD (named DIRECTORY_NAME) when
// the dumpdir's LETTER for it (0: none) does not keep it as it is.
static void purge_entry(int dir_fd, const char *directory_name, const std::string &n, char letter) {
  std::string full = new_name(directory_name, n.c_str());
  struct stat fst;
  if (fstatat(dir_fd, n.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      stat_diag(full.c_str());
      ERROR((0, 0, "%s: Not purging directory: unable to stat", quotearg_colon(full.c_str())));
    }
    return;
  }
  bool purge = !letter || (letter == 'D' && !S_ISDIR(fst.st_mode)) ||
               (letter == 'Y' && S_ISDIR(fst.st_mode));
  if (!purge) return;
  if (unmoved_directories && unmoved_directories->count(full)) return;
  if (one_file_system_option && fst.st_dev != root_device) {
    ERROR((0, 0, "%s: directory is on a different device: not purging",
           quotearg_colon(full.c_str())));
    return;
  }
  if (interactive_option && !confirm("delete", full.c_str())) return;
  if (verbose_option) fprintf(stdlis, "%s: Deleting %s\n", program_name, quote(full.c_str()));
  // Relative to the directory's descriptor: nothing on the way is followed.
  if (!beneath_remove_at(dir_fd, n.c_str(), RECURSIVE_REMOVE_OPTION)) {
    int e = errno;
    ERROR((0, e, "%s: Cannot remove", quotearg_colon(full.c_str())));
  }
}

static bool try_purge_directory(const char *directory_name) {
  tar_stat *st = &current_stat_info;
  if (!is_dumpdir(st) || !st->dumpdir) return false;
  std::string &bytes = *st->dumpdir;
  if (!dumpdir_ok(bytes.data(), bytes.size())) return false;
  normalize_dumpdir(bytes);

  // A directory whose contents moved elsewhere must not be purged when
  // the moves did not happen.
  if (!replay_renames(bytes.c_str())) return false;

  // Renames are replayed even when the directory is not there yet (a new
  // one may carry them); there is then nothing in it to purge. The
  // renames may have changed what the name leads through: it is resolved
  // again, and a name that is not a real directory beneath (a symbolic
  // link, say) is not purged either: the member replaces it.
  beneath_forget();
  int dfd = beneath_open_dir(directory_name);
  if (dfd < 0) return false;
  DIR *dirp = fdopendir(dfd);
  if (!dirp) {
    close(dfd);
    return false;
  }
  std::vector<std::string> current;
  read_entries(dirp, current);
  std::sort(current.begin(), current.end());  // purge in a stable order
  // The letter of each name on disk, from one walk over the dumpdir (the
  // first entry of a name counts): nothing is copied from the dumpdir.
  std::unordered_map<std::string_view, char> letters;
  for (const std::string &n : current) letters.emplace(n, 0);
  for (const char *p = bytes.c_str(); *p; p += strlen(p) + 1)
    if (*p == 'Y' || *p == 'N' || *p == 'D') {
      auto it = letters.find(p + 1);
      if (it != letters.end() && !it->second) it->second = *p;
    }
  for (const std::string &n : current) purge_entry(dirfd(dirp), directory_name, n, letters[n]);
  closedir(dirp);
  return true;
}

void replay_member_renames(bool selected_only) {
  tar_stat *st = &current_stat_info;
  if (!is_dumpdir(st) || !st->dumpdir) return;
  std::string &bytes = *st->dumpdir;
  if (!dumpdir_ok(bytes.data(), bytes.size())) return;
  normalize_dumpdir(bytes);
  replay_renames(bytes.c_str(), selected_only);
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
  // The ignore files from the member's first name component down, as a
  // dump of that top directory met them.
  size_t vcs_mark = std::numeric_limits<size_t>::max();
  if (exclude_vcs_ignores_option) {
    std::string dir = name;
    zap_slashes(dir);
    if (dir.empty() || dir.back() != '/') dir += '/';
    for (size_t i = dir.find('/', 1); i != std::string::npos; i = dir.find('/', i + 1))
      vcs_mark = std::min(vcs_mark, vcs_ignore_enter(dir.substr(0, i + 1)));
  }
  const char *current = directory_contents(scan_directory(name, dev, false));
  if (exclude_vcs_ignores_option) vcs_ignore_leave(vcs_mark);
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

static void add_hierarchy_below(struct name_entry *entry, dev_t device, bool from_user);

// Add the subdirectories of ENTRY's directory to the name list, depth first.
static void add_hierarchy_to_namelist(struct name_entry *entry, dev_t device, bool from_user) {
  // The ignore files of a directory hold for the whole of its subtree,
  // spelled as scan_directory spells the names below it.
  size_t vcs_mark = 0;
  if (exclude_vcs_ignores_option) {
    std::string dir = entry->name;
    zap_slashes(dir);
    if (dir.empty() || dir.back() != '/') dir += '/';
    vcs_mark = vcs_ignore_enter(dir);
  }
  add_hierarchy_below(entry, device, from_user);
  if (exclude_vcs_ignores_option) vcs_ignore_leave(vcs_mark);
}

static void add_hierarchy_below(struct name_entry *entry, dev_t device, bool from_user) {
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

// -C may appear only once with --listed-incremental, before the names.
static void check_listed_chdirs() {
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
}

// Add the hierarchy of each directory the user named; returns how many
// entries the name list had before.
static size_t add_named_hierarchies() {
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
  return num_names;
}

// Entries naming the same directory are merged; a name the user gave wins.
// Merged entries are unlinked but kept: sibling chains and parent links
// of other entries may still lead to them. Returns NUM_NAMES less those.
static size_t merge_same_names(size_t num_names) {
  static std::vector<struct name_entry *> merged;
  std::unordered_map<std::string, struct name_entry *> seen;
  for (struct name_entry *name = namelist, *next; name; name = next) {
    next = name->next;
    name->canonical_name = canonical_of(name->name.c_str());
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
  return num_names;
}

void collect_and_sort_names() {
  name_gather();
  if (!namelist) addname(".", 0, false, nullptr);
  if (listed_incremental_option) {
    check_listed_chdirs();
    read_directory_file();
  }

  // Each directory's names are held once: the snapshot's go as soon as
  // the scan has replaced them.
  std::unordered_set<std::string> named;
  if (listed_incremental_option && subcommand_option == CREATE_SUBCOMMAND) {
    for (struct name_entry *name = namelist; name; name = name->next)
      if (!name->name.empty() && !(name->matching_flags & PATTERN_WILDCARDS)) {
        chdir_do(name->dir_index);
        named.insert(canonical_of(name->name.c_str()));
      }
    user_directories = &named;
  }
  size_t num_names = add_named_hierarchies();
  if (user_directories) {
    user_directories = nullptr;
    for (directory_record *d = dirhead; d; d = d->next) release_snapshot_contents(d, nullptr);
  }
  sort_namelist(num_names, compare_names);
  num_names = merge_same_names(num_names);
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
