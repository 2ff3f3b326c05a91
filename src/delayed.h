// Compact stores for the work extraction puts off until the end of the run:
// the status of every directory made or reused, and the links that wait as
// placeholders. A run may meet hundreds of thousands of directories, so an
// entry keeps its fixed fields packed, shares its name's leading part with
// an earlier entry, and holds extended attributes only when it has some.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace delayed {

constexpr size_t npos = (size_t)-1;

// Fixed-size items in blocks: growing never moves or copies them, and
// never holds two copies at once.
template <class T, size_t N>
class block_list {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T &operator[](size_t i) { return blocks_[i / N][i % N]; }
  const T &operator[](size_t i) const { return blocks_[i / N][i % N]; }
  T &push_back(const T &item) {
    if (count_ % N == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(N));
    T &slot = (*this)[count_++];
    slot = item;
    return slot;
  }
  void clear() {
    blocks_.clear();
    count_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t count_ = 0;
};

// Strings, each ending in a NUL, in chunks that never move.
class string_arena {
 public:
  uint32_t add(std::string_view s);
  const char *at(uint32_t ref) const;
  void clear() {
    chunks_.clear();
    grow_ = room_ = used_ = 0;
  }

 private:
  // A reference is the chunk's number and the offset in it.
  static constexpr int OFFSET_BITS = 14;
  static constexpr uint32_t CHUNK = 1 << OFFSET_BITS;
  static constexpr size_t MAX_CHUNKS = (size_t)1 << (32 - OFFSET_BITS);
  std::vector<std::unique_ptr<char[]>> chunks_;
  uint32_t grow_ = 0;  // size of the last chunk made to be shared
  uint32_t room_ = 0;  // size of the last chunk, 0 when it is full
  uint32_t used_ = 0;  // bytes used in it
};

// Open-addressing table of entry numbers. The entries keep their hashes;
// the caller says which entry matches.
class entry_index {
 public:
  template <class Match>
  size_t find(uint32_t hash, Match match) const {
    if (slots_.empty()) return npos;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) return npos;
      if (match(s - 1)) return s - 1;
    }
  }
  // Add entry N, which must not be there yet. HASH_OF gives an entry's
  // hash when the table grows.
  template <class HashOf>
  void add(uint32_t hash, size_t n, HashOf hash_of) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(hash_of);
    place(hash, n);
    used_++;
  }
  // Put entry N in the slot of entry OLD.
  void replace(uint32_t hash, size_t old, size_t n);
  void clear() {
    slots_ = {};
    used_ = 0;
  }

 private:
  template <class HashOf>
  void grow(HashOf hash_of) {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    for (uint32_t s : old)
      if (s) place(hash_of(s - 1), s - 1);
  }
  void place(uint32_t hash, size_t n);
  std::vector<uint32_t> slots_;  // 1 + entry number, 0 for empty
  size_t used_ = 0;
};

// Seconds and nanoseconds in 4-byte words, so records need no padding.
struct packed_time {
  uint32_t sec_lo;
  int32_t sec_hi;
  uint32_t nsec;
  void set(struct timespec t) {
    sec_lo = (uint32_t)(uint64_t)t.tv_sec;
    sec_hi = (int32_t)((int64_t)t.tv_sec >> 32);
    nsec = (uint32_t)t.tv_nsec;
  }
  struct timespec get() const {
    struct timespec t;
    t.tv_sec = (time_t)(((int64_t)sec_hi << 32) | sec_lo);
    t.tv_nsec = (long)nsec;
    return t;
  }
};

// The status a directory gets at the end.
struct dir_status {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  struct timespec atime;  // 0 when it is not to be set
  struct timespec mtime;
  mode_t invert_permissions;  // permission bits only
  unsigned char permstatus;
  bool after_links;  // waits until the delayed links are made
};

// Directories by -C directory and name, oldest first. Spellings that name
// the same directory ("d", "./d", "d/", "d//.") find one entry; the entry
// keeps the spelling it was added with.
class dir_list {
 public:
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // The entry of NAME relative to -C directory CHANGE_DIR, or npos.
  size_t find(int change_dir, std::string_view name) const;
  // The entry of NAME, made the newest one (status unset, *ADDED true)
  // when there is none.
  size_t find_or_add(int change_dir, std::string_view name, bool *added);

  int change_dir(size_t i) const { return records_[i].change_dir; }
  // The entry's name; valid until the next call of name.
  const char *name(size_t i) const;
  dir_status status(size_t i) const;
  void set_status(size_t i, const dir_status &st);
  // Device and inode the directory had when last looked at (0 when never).
  void identity(size_t i, dev_t *dev, ino_t *ino) const;
  void set_identity(size_t i, dev_t dev, ino_t ino);
  // The attributes to set, null when none.
  xattr_info *xattrs(size_t i);
  void set_xattrs(size_t i, const xattr_info &x);

  // Keep only the entries KEEP selects, in their order.
  template <class Keep>
  void filter(Keep keep) {
    dir_list kept;
    for (size_t i = 0; i < size(); i++)
      if (keep(i)) kept.copy_from(*this, i);
    *this = std::move(kept);
  }
  void clear() { *this = dir_list(); }

 private:
  struct record {
    packed_time mtime;
    uint32_t mode, uid, gid;
    int32_t change_dir;
    uint32_t parent;  // 1 + the entry whose name begins this one's, or 0
    uint32_t rest;    // the rest of the name, in names_
    uint32_t hash;
    uint32_t extra;  // 1 + index in extras_, or 0
    uint16_t invert_permissions;
    uint8_t permstatus;
    uint8_t after_links;
  };
  struct extra {
    uint64_t dev = 0, ino = 0;
    std::unique_ptr<xattr_info> xattrs;  // null when none
  };
  size_t find(int change_dir, std::string_view name, uint32_t hash) const;
  size_t add(int change_dir, std::string_view name, uint32_t hash);
  extra &extra_of(size_t i);
  void copy_from(dir_list &from, size_t i);
  const char *spell(size_t i, std::string &out) const;

  block_list<record, 1024> records_;
  // Access times, kept from the first entry that has one other than 0
  // (only incremental runs restore them).
  block_list<packed_time, 1024> atimes_;
  string_arena names_;
  std::vector<extra> extras_;
  entry_index index_;
  // The last entry added and those whose names are leading parts of its
  // name, with their lengths: a new name most often extends one of them.
  std::vector<std::pair<uint32_t, uint32_t>> path_;
  std::string path_name_;
  mutable std::string scratch_, scratch2_;
  mutable std::vector<uint32_t> chain_;
};

// What a delayed link is, besides its names.
struct link_info {
  dev_t dev;  // the placeholder
  ino_t ino;
  struct timespec mtime;
  bool is_symlink;
  uid_t uid;  // a symbolic link's owner
  gid_t gid;
  struct timespec link_atime;  // a symbolic link's archived times
  struct timespec link_mtime;
  int change_dir;  // -C directory the names are relative to
};

// Placeholders waiting to become links, oldest first.
class link_list {
 public:
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void add(const link_info &info, std::string_view source, std::string_view target,
           const xattr_info *xattrs);
  // The newest entry whose placeholder has this device and inode, or npos.
  size_t find(dev_t dev, ino_t ino) const;
  link_info info(size_t i) const;
  const char *target(size_t i) const { return strings_.at(records_[i].target); }
  // A symbolic link's own attributes, null when none.
  const xattr_info *xattrs(size_t i) const;
  // Make NAME the first of the names that become entry I.
  void add_first_source(size_t i, std::string_view name);
  // The names that become entry I, first to make first.
  std::vector<const char *> sources(size_t i) const;
  void clear() { *this = link_list(); }

 private:
  struct record {
    uint64_t dev, ino;
    packed_time mtime;
    packed_time link_atime, link_mtime;
    uint32_t uid, gid;
    int32_t change_dir;
    uint32_t target;  // in strings_
    uint32_t source;  // the first name given, in strings_
    uint32_t more;    // 1 + the newest of the names added since, in more_, or 0
    uint32_t xattrs;  // 1 + index in xattrs_, or 0
    uint8_t is_symlink;
  };
  struct more_source {
    uint32_t name;  // in strings_
    uint32_t next;  // 1 + the next older one, or 0
  };
  block_list<record, 256> records_;
  string_arena strings_;
  std::vector<more_source> more_;
  std::vector<std::unique_ptr<xattr_info>> xattrs_;
  entry_index index_;
};

}  // namespace delayed
