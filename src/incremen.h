// Incremental backups: the directory table, the snapshot file and the
// directory contents records (dumpdirs).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "delayed.h"

struct name_entry;

// ---------------------------------------------------------------- dumpdirs

// Entries are a letter, a name and a NUL; an empty entry ends the whole.
struct dumpdir {
  std::string contents;  // the bytes, ending with the empty entry
  size_t total = 0;      // number of entries
  size_t selected_count = 0;
  // Where the names (after the letter) of the selected entries begin in
  // contents, in name order.
  std::vector<uint32_t> selected;
};

struct dumpdir_iterator {
  struct dumpdir *dump;
  bool all;
  size_t pos;  // byte offset when walking all entries, else index in selected
};

// Size of well-formed dumpdir bytes, the final empty entry included.
size_t dumpdir_size(const char *p);
// Copy LEN bytes of a dumpdir (cut at its first empty entry, terminated if
// cut short) and select the entries whose letter is in LETTERS, or all.
// The caller owns the result and frees it with dumpdir_free; dumpdir_create
// selects the Y, N and D entries.
struct dumpdir *dumpdir_create0(const char *contents, size_t len, const char *letters);
struct dumpdir *dumpdir_create(const char *contents, size_t len);
void dumpdir_free(struct dumpdir *dump);
// Walk every entry (ALL) or the selected ones, letter first: the first
// entry (null when none) with *ITR a new iterator the caller deletes, then
// the next one each call, null at the end.
const char *dumpdir_first(struct dumpdir *dump, bool all, struct dumpdir_iterator **itr);
const char *dumpdir_next(struct dumpdir_iterator *itr);
// The selected entry (its letter) whose name is NAME, or null.
const char *dumpdir_locate(const struct dumpdir *dump, const char *name);

// Whether the dumpdir bytes are well formed; reports what is wrong.
bool dumpdir_ok(const char *contents, size_t len);
// Whether two contents lists differ, as compare sees them.
bool dumpdir_cmp(const char *archived, size_t archived_len, const char *current);
// Print a dumpdir on the listing stream.
void list_dumpdir(const char *buffer, size_t size);

// ---------------------------------------------------------------- directory table

enum children_type { CHILDREN_NONE = 0, CHILDREN_CHANGED = 1, CHILDREN_ALL = 2 };

enum { DIR_INITIALIZED = 1, DIR_NFS = 2, DIR_FOUND = 4, DIR_NEW = 8, DIR_RENAMED = 16 };

enum { SCAN_FORCE_CHILDREN = 16, SCAN_FORCE_INIT = 32 };

// A file's status as the scan found it, packed: a create dumps the file
// with it instead of examining the file again.
struct scanned_status {
  uint64_t dev, ino, rdev;
  int64_t size, blocks;
  uint32_t mode, uid, gid, nlink;
  delayed::packed_time atime, mtime, ctime;
  void set(const struct stat &st);
  void get(struct stat *st) const;
};

struct directory_record {
  struct directory_record *next = nullptr;
  struct timespec mtime {};
  dev_t device = 0;
  uint64_t inode = 0;
  struct dumpdir *contents = nullptr;
  enum children_type children = CHILDREN_CHANGED;
  int flags = 0;
  struct directory_record *renamed_from = nullptr;
  const char *tag_file = nullptr;
  std::string canonical_name;
  std::string name;
  // What the snapshot said of this name, kept as read: the scan may give
  // the record to another directory that now bears the name.
  bool in_snapshot = false;
  std::string snapshot_name;
  dev_t snapshot_device = 0;
  uint64_t snapshot_inode = 0;
  // The snapshot's contents: the same object as contents until a scan
  // replaces those, dropped once no scan or rename may ask for them.
  struct dumpdir *snapshot_contents = nullptr;
  // For a directory found in this run: the snapshot record of the same
  // directory (itself when it kept its name), or null when it is new.
  struct directory_record *origin = nullptr;
  // For a snapshot record: the record of this run that took its identity.
  struct directory_record *claimed_by = nullptr;
  // Whether contents come from this run's scan of a create (not from the
  // snapshot): their 'Y' entries are then dumped as found there, those the
  // scan examined with the status it took (SCANNED, for the Y entry
  // numbers in SCANNED_INDEX, ascending), the others examined once then.
  // Emptied once they are dumped.
  bool contents_scanned = false;
  std::vector<uint32_t> scanned_index;
  std::vector<scanned_status> scanned;
};

// Records live in the table for the whole run; the table owns them.
// note_directory enters a new one under its name and its device and inode
// (FOUND: seen in this run, else read from the snapshot) and returns it.
struct directory_record *note_directory(const char *name, struct timespec mtime, dev_t device,
                                        uint64_t inode, bool nfs, bool found, const char *contents,
                                        size_t contents_len);
// The record of NAME (compared in canonical form), or of the directory the
// snapshot recorded with DEVICE and INODE; null when there is none.
struct directory_record *find_directory(const char *name);
struct directory_record *find_directory_meta(dev_t device, uint64_t inode);
// Decide what the directory NAME (status ST, on DEVICE) is in this run:
// its record, found or new, with the renames noted and whether its
// children are all, some or none to be dumped. *ENTRY becomes 'N' when the
// directory itself is not to be dumped again.
struct directory_record *procdir(const char *name, const struct stat *st, dev_t device, int flags,
                                 char *entry);
// After NAME was dumped: its parent's record takes the parent's mtime,
// read once the files dumped in a row from that directory are done, or
// at flush_parent_directory.
void update_parent_directory(const char *name);
void flush_parent_directory();
// A directory moved: every record name (or DIR's) under OLD_PREFIX "/"
// moves under NEW_PREFIX.
void dirlist_replace_prefix(const char *old_prefix, const char *new_prefix);
void rebase_directory(struct directory_record *dir, const char *old_prefix, size_t old_len,
                      const char *new_prefix, size_t new_len);
// Once the tree is scanned: append to DIR's contents the R/T/X entries
// that replay this level's directory moves, in an order valid one after
// the other.
void append_incremental_renames(struct directory_record *dir);

// The snapshot file of --listed-incremental: read_directory_file opens it
// (created if missing; emptied at level 0 of a create) and enters its
// records; write_directory_file writes the records found in this run,
// stamped with start_time, over it at the end.
void read_directory_file();
void write_directory_file();

// ---------------------------------------------------------------- scanning

// Before creating: gather the name list ("." when empty), read the
// snapshot with --listed-incremental, add what every named directory
// holds, merge entries naming one directory, and sort the list.
void collect_and_sort_names();
// Read directory DIR and decide (procdir) what of it this level dumps:
// its record with its contents letters set, or null when it is gone
// (reported: FROM_USER says it was named by the user).
struct directory_record *scan_directory(const char *dir, dev_t device, bool from_user);
// scan_directory for a name-list entry, kept in its dir_record.
void name_fill_directory(struct name_entry *entry, dev_t device, bool from_user);
// DIR's dumpdir bytes (owned by the record), or null (safe_: "" instead)
// when it has none.
const char *directory_contents(const struct directory_record *dir);
const char *safe_directory_contents(const struct directory_record *dir);

// ---------------------------------------------------------------- members

// The largest dumpdir member read; one above it is reported and skipped.
constexpr off_t DUMPDIR_MAX = 64 << 20;
// Whether the member carries a dumpdir; a 'D' member's data is read into
// ST first, and the member is then passed (ST->skipped). One above
// DUMPDIR_MAX is reported and skipped, and then does not count as one.
bool is_dumpdir(tar_stat *st);
// Replay the renames of the current dumpdir member without purging: its
// own name was stripped away, the directories it moves were not. With
// SELECTED_ONLY, the member was not selected: only the moves into the
// names the user gave.
void replay_member_renames(bool selected_only = false);
// Before a directory member is extracted: remove what the dump did not hold.
void purge_directory(const char *directory_name);
// Compare a member's dumpdir with the directory now on disk.
void diff_dumpdir(tar_stat *st);
// The directory record of the name-list entry being dumped, when that entry
// is the directory NAME and has contents; null otherwise (a 'Y' entry of
// the second pass that has become a directory must not get its parent's
// contents, and no contents must not read as an empty directory).
const struct directory_record *list_entry_directory(const char *name);
// Finish a directory header (BLK, started at BLOCK_ORDINAL) as a dumpdir
// member holding DIR's contents: a 'D' member with them as data, or in
// the posix format a "KVT.dumpdir" record.
void dump_dumpdir_member(tar_stat *st, union block *blk, off_t block_ordinal,
                         const struct directory_record *dir);
