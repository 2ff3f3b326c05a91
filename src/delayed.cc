// Compact stores for the delayed directory status and the delayed links.
#include "delayed.h"

#include <algorithm>
#include <cstring>

#include "paxexit.h"

namespace delayed {

// ---------------------------------------------------------------- storage

uint32_t string_arena::add(std::string_view s) {
  // The NUL counts towards the space, so even an empty string takes a byte and its reference is
  // its own.
  size_t need = s.size() + 1;
  if (used_ + need > room_) {
    // Chunks grow from 2 KiB so that short runs stay small; a string
    // longer than a chunk gets one of its own, with no room left.
    if (chunks_.size() == MAX_CHUNKS) xalloc_die();  // no more references
    // Shared chunks go 2048, 4096, 8192, then stay at 16384, the most that a 14-bit offset can
    // address.
    grow_ = std::min(grow_ ? grow_ * 2 : 2048, CHUNK);
    size_t size = std::max<size_t>(grow_, need);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    // A room of 0 makes the next add open a new chunk, since offsets past CHUNK would spill into
    // the chunk number.
    room_ = size > CHUNK ? 0 : (uint32_t)size;
    used_ = 0;
  }
  // The third chunk at offset 100 gives 2 << 14 | 100 = 32868; at() splits it again with the same
  // shift and mask.
  uint32_t ref = (uint32_t)(chunks_.size() - 1) << OFFSET_BITS | used_;
  char *p = chunks_.back().get() + used_;
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  // The cap matters only for an oversized string, whose length might not fit 32 bits; its room of
  // 0 already bars further use.
  used_ += (uint32_t)std::min<size_t>(need, CHUNK);
  return ref;
}

const char *string_arena::at(uint32_t ref) const {
  return chunks_[ref >> OFFSET_BITS].get() + (ref & (CHUNK - 1));
}

// Linear probing from the hash's low bits. The mask needs a power-of-two table (64, then doubled),
// and the loop ends because add keeps a quarter of the slots empty: with 64 slots, the 49th entry
// grows the table first.
void entry_index::place(uint32_t hash, size_t n) {
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i]) i = (i + 1) & mask;
  slots_[i] = (uint32_t)(n + 1);
}

// OLD must be in the table under this same HASH, because the loop stops at nothing but its slot.
// The count of used slots stays as it is.
void entry_index::replace(uint32_t hash, size_t old, size_t n) {
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != old + 1) i = (i + 1) & mask;
  slots_[i] = (uint32_t)(n + 1);
}

// Folds the high bits into the low ones, which alone pick the slot.
static uint32_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return (uint32_t)h;
}

// ---------------------------------------------------------------- names

// The next component of REST that names something: "" and "." do not.
static bool next_part(std::string_view &rest, std::string_view &part) {
  // Cuts the part off the front of REST, so repeated calls walk the name: "./d//." yields "d",
  // then false. PART points into the caller's string.
  size_t i = 0, n = rest.size();
  for (;;) {
    while (i < n && rest[i] == '/') i++;
    if (i == n) {
      rest = {};
      return false;
    }
    size_t start = i;
    while (i < n && rest[i] != '/') i++;
    // Only a lone "." is skipped. ".." comes back as an ordinary component and is not resolved, so
    // "a/../b" and "b" stay different names.
    if (i - start != 1 || rest[start] != '.') {
      part = rest.substr(start, i - start);
      rest.remove_prefix(i);
      return true;
    }
  }
}

// A hash of the directory NAME names from -C directory CHANGE_DIR.
static uint32_t name_hash(int change_dir, std::string_view name) {
  // The hash may depend only on what find compares: the -C directory, a leading slash and the
  // components. Spellings that same_directory accepts as equal must hash alike, or find would miss
  // them.
  uint64_t h = 1469598103934665603ULL ^ (uint32_t)change_dir;
  if (!name.empty() && name[0] == '/') h = (h ^ '/') * 1099511628211ULL;
  std::string_view part;
  while (next_part(name, part)) {
    for (char c : part) h = (h ^ (unsigned char)c) * 1099511628211ULL;
    // No byte has the value 0x100, so "ab/c" and "a/bc" feed different sequences.
    h = (h ^ 0x100) * 1099511628211ULL;  // ends a component
  }
  return mix(h);
}

// Whether names A and B name the same directory from one -C directory.
static bool same_directory(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // The components alone would make "/d" and "d" equal.
  if ((!a.empty() && a[0] == '/') != (!b.empty() && b[0] == '/')) return false;
  std::string_view pa, pb;
  for (;;) {
    bool ha = next_part(a, pa), hb = next_part(b, pb);
    if (ha != hb) return false;
    if (!ha) return true;
    if (pa != pb) return false;
  }
}

// ---------------------------------------------------------------- directories

const char *dir_list::spell(size_t i, std::string &out) const {
  // Follows the parents up to an entry without one, then joins the pieces from the oldest down:
  // "a", "/b" and "/c" give "a/b/c". A parent is always an earlier entry, so the walk ends.
  chain_.clear();
  for (size_t j = i + 1; j; j = records_[j - 1].parent) chain_.push_back((uint32_t)(j - 1));
  out.clear();
  for (size_t k = chain_.size(); k-- > 0;) out += names_.at(records_[chain_[k]].rest);
  return out.c_str();
}

const char *dir_list::name(size_t i) const {
  return spell(i, scratch_);
}

// Hash and -C directory are compared first, to spell out names only for likely matches. Spelling
// goes to scratch2_, so a pointer obtained from name() survives a lookup.
size_t dir_list::find(int change_dir, std::string_view name, uint32_t hash) const {
  return index_.find(hash, [&](size_t i) {
    const record &r = records_[i];
    return r.hash == hash && r.change_dir == change_dir &&
           same_directory(spell(i, scratch2_), name);
  });
}

size_t dir_list::find(int change_dir, std::string_view name) const {
  return find(change_dir, name, name_hash(change_dir, name));
}

size_t dir_list::find_or_add(int change_dir, std::string_view name, bool *added) {
  uint32_t hash = name_hash(change_dir, name);
  size_t i = find(change_dir, name, hash);
  *added = i == npos;
  return *added ? add(change_dir, name, hash) : i;
}

// NAME must not be in the list yet. Every entry on path_ is a leading part of path_name_, so
// comparing with that one string is enough. After "a" and "a/b", adding "a/c" pops "a/b", keeps
// "a" and stores just "/c". The match is by bytes, not components: "ab" may extend "a".
size_t dir_list::add(int change_dir, std::string_view name, uint32_t hash) {
  // Share the longest name on the path that begins this one.
  while (!path_.empty() &&
         !(path_.back().second < name.size() &&
           name.compare(0, path_.back().second, path_name_, 0, path_.back().second) == 0))
    path_.pop_back();
  uint32_t parent = path_.empty() ? 0 : path_.back().first + 1;
  uint32_t shared = path_.empty() ? 0 : path_.back().second;

  size_t n = records_.size();
  record r{};
  r.change_dir = change_dir;
  r.parent = parent;
  r.rest = names_.add(name.substr(shared));
  r.hash = hash;
  records_.push_back(r);
  // Growing the table uses the stored hashes, so no name has to be spelled again.
  index_.add(r.hash, n, [this](size_t j) { return records_[j].hash; });

  path_.emplace_back((uint32_t)n, (uint32_t)name.size());
  path_name_.assign(name);
  return n;
}

dir_status dir_list::status(size_t i) const {
  const record &r = records_[i];
  dir_status st;
  st.mode = r.mode;
  st.uid = r.uid;
  st.gid = r.gid;
  st.atime = i < atimes_.size() ? atimes_[i].get() : timespec{};
  st.mtime = r.mtime.get();
  st.invert_permissions = r.invert_permissions;
  st.permstatus = r.permstatus;
  st.after_links = r.after_links;
  return st;
}

void dir_list::set_status(size_t i, const dir_status &st) {
  record &r = records_[i];
  r.mode = st.mode;
  r.uid = st.uid;
  r.gid = st.gid;
  // The first nonzero time at entry 5 fills entries 0 to 5 with zeros before setting the last.
  // Once the list reaches an entry, a zero is written too, to replace an earlier time.
  if (st.atime.tv_sec || st.atime.tv_nsec || i < atimes_.size()) {
    packed_time t;
    t.set({});
    while (atimes_.size() <= i) atimes_.push_back(t);
    atimes_[i].set(st.atime);
  }
  r.mtime.set(st.mtime);
  // Only the permission bits of the mode are ever inverted.
  r.invert_permissions = (uint16_t)(st.invert_permissions & 07777);
  r.permstatus = st.permstatus;
  r.after_links = st.after_links;
}

// The reference holds only until another entry gets its extra, as the vector may then move its
// items.
dir_list::extra &dir_list::extra_of(size_t i) {
  record &r = records_[i];
  if (!r.extra) {
    extras_.emplace_back();
    r.extra = (uint32_t)extras_.size();
  }
  return extras_[r.extra - 1];
}

void dir_list::identity(size_t i, dev_t *dev, ino_t *ino) const {
  const record &r = records_[i];
  *dev = r.extra ? (dev_t)extras_[r.extra - 1].dev : 0;
  *ino = r.extra ? (ino_t)extras_[r.extra - 1].ino : 0;
}

void dir_list::set_identity(size_t i, dev_t dev, ino_t ino) {
  // Zeros need no storage, but an existing extra must still have its old identity overwritten.
  if (!dev && !ino && !records_[i].extra) return;
  extra &e = extra_of(i);
  e.dev = dev;
  e.ino = ino;
}

xattr_info *dir_list::xattrs(size_t i) {
  const record &r = records_[i];
  return r.extra ? extras_[r.extra - 1].xattrs.get() : nullptr;
}

// Stores a copy of X. An empty X drops the old attributes but keeps the extra, which may also hold
// the identity.
void dir_list::set_xattrs(size_t i, const xattr_info &x) {
  if (x.attrs.empty() && !x.acl_access && !x.acl_default) {
    if (records_[i].extra) extras_[records_[i].extra - 1].xattrs.reset();
    return;
  }
  extra_of(i).xattrs = std::make_unique<xattr_info>(x);
}

// The name is added afresh because the entry it shared a beginning with may have been dropped.
// Attributes are moved out of FROM, which filter then overwrites.
void dir_list::copy_from(dir_list &from, size_t i) {
  std::string_view name = from.name(i);
  size_t n = add(from.change_dir(i), name, name_hash(from.change_dir(i), name));
  set_status(n, from.status(i));
  dev_t dev;
  ino_t ino;
  from.identity(i, &dev, &ino);
  set_identity(n, dev, ino);
  if (from.xattrs(i))
    extra_of(n).xattrs = std::move(from.extras_[from.records_[i].extra - 1].xattrs);
}

// ---------------------------------------------------------------- links

static uint32_t inode_hash(uint64_t dev, uint64_t ino) {
  return mix(dev * 1000003u ^ ino ^ ino >> 29);
}

void link_list::add(const link_info &info, std::string_view source, std::string_view target,
                    const xattr_info *xattrs) {
  record r{};
  r.dev = info.dev;
  r.ino = info.ino;
  r.mtime.set(info.mtime);
  r.link_atime.set(info.link_atime);
  r.link_mtime.set(info.link_mtime);
  r.uid = info.uid;
  r.gid = info.gid;
  r.change_dir = info.change_dir;
  r.is_symlink = info.is_symlink;
  r.target = strings_.add(target);
  r.source = strings_.add(source);
  if (xattrs && (!xattrs->attrs.empty() || xattrs->acl_access || xattrs->acl_default)) {
    xattrs_.push_back(std::make_unique<xattr_info>(*xattrs));
    r.xattrs = (uint32_t)xattrs_.size();
  }
  size_t n = records_.size();
  records_.push_back(r);
  // The newest entry of an inode takes the place of an older one.
  uint32_t hash = inode_hash(r.dev, r.ino);
  // The new entry is not in the index yet, so this finds only an older one. That one keeps its
  // number and record, but find no longer returns it.
  size_t old = find(info.dev, info.ino);
  if (old != npos)
    index_.replace(hash, old, n);
  else
    index_.add(hash, n, [this](size_t j) { return inode_hash(records_[j].dev, records_[j].ino); });
}

size_t link_list::find(dev_t dev, ino_t ino) const {
  return index_.find(inode_hash(dev, ino), [&](size_t i) {
    return records_[i].dev == (uint64_t)dev && records_[i].ino == (uint64_t)ino;
  });
}

link_info link_list::info(size_t i) const {
  const record &r = records_[i];
  link_info info;
  info.dev = (dev_t)r.dev;
  info.ino = (ino_t)r.ino;
  info.mtime = r.mtime.get();
  info.link_atime = r.link_atime.get();
  info.link_mtime = r.link_mtime.get();
  info.is_symlink = r.is_symlink;
  info.uid = r.uid;
  info.gid = r.gid;
  info.change_dir = r.change_dir;
  return info;
}

const xattr_info *link_list::xattrs(size_t i) const {
  uint32_t x = records_[i].xattrs;
  return x ? xattrs_[x - 1].get() : nullptr;
}

// Pushes onto the front of a linked list threaded through more_ by 1-based numbers, leaving the
// original source untouched.
void link_list::add_first_source(size_t i, std::string_view name) {
  record &r = records_[i];
  more_.push_back({strings_.add(name), r.more});
  r.more = (uint32_t)more_.size();
}

std::vector<const char *> link_list::sources(size_t i) const {
  std::vector<const char *> names;
  // Newest first, with the original source last: a link added with "a", then given "b" and "c",
  // yields "c", "b", "a".
  for (uint32_t m = records_[i].more; m; m = more_[m - 1].next)
    names.push_back(strings_.at(more_[m - 1].name));
  names.push_back(strings_.at(records_[i].source));
  return names;
}

}  // namespace delayed
