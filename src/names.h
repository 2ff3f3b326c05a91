// The name list: names given by the user, member selection, -C changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common.h"
#include "exclude.h"  // PATTERN_* flags, exclude_fnmatch, fnmatch_pattern_has_wildcards

struct directory_record;
struct argp_state;

// One entry of the name list.
struct name_entry {
  struct name_entry *next = nullptr;
  struct name_entry *prev = nullptr;
  std::string name;
  size_t length = 0;
  int matching_flags = 0;  // PATTERN_* and FNM_* bits in force when made
  bool from_user = false;  // given by the user, not added by expansion
  int dir_index = 0;       // working directory stack index (-C)
  uintmax_t match_count = 0;
  struct directory_record *dir_record = nullptr;  // incremental mode only
  struct name_entry *parent = nullptr;
  struct name_entry *first_child = nullptr;
  struct name_entry *next_sibling = nullptr;
  std::string canonical_name;  // filled by the incremental preparation
};

// Kinds of the elements recorded while the options are parsed.
enum nelt_type { NELT_NAME, NELT_CHDIR, NELT_FMASK };

struct name_elt {
  enum nelt_type type;
  const char *v;  // name_buffer for results of name_next_elt
};

extern struct name_entry *namelist;
extern struct name_entry *nametail;
extern struct name_entry *kvt_list_name;
extern int matching_flags;
extern bool warn_regex_usage;

// Recording, in command-line order: names (with the matching FLAGS in
// force, a change of flags recorded once) and -C directories. The strings
// are kept by pointer and must live for the run. name_term frees the
// record.
void name_init();
void name_term();
void name_add_name(const char *name, int flags);
void name_add_dir(const char *dir);

// Read the file list FILE (-T) with the current filename_terminator and
// splice its names into STATE's argument vector right after the option, so
// that option parsing goes on with them. Fatal on a list read twice.
void update_argv(const char *file, struct argp_state *state);
// The names a file list holds, as update_argv would insert them (no argv
// splicing, no stdin claim, no already-read check). For tests and tools.
std::vector<std::string> read_file_list_names(int fd, const char *file, char terminator);

// Reading the recorded elements: the next name or -C element (trailing
// slashes dropped, unquoted unless --no-unquote; a -C is entered when
// CHANGE_DIRS and then skipped), or null at the end. Both return a static
// element and buffer, overwritten by the next call.
const struct name_elt *name_next_elt(bool change_dirs);
const char *name_next(bool change_dirs);
// Every name and -C element not yet read, as recorded (not unquoted), in
// order; nothing is consumed and the working directory stays.
void name_elts_for_each(void (*fn)(enum nelt_type type, const char *v, void *data), void *data);

// The name list (namelist .. nametail), which owns its entries.
// make_name gives an unlinked entry for free_name; addname appends one with
// the current matching flags and returns it; remname unlinks one (it stays
// the caller's).
struct name_entry *make_name(const char *name);
void free_name(struct name_entry *p);
struct name_entry *addname(const char *string, int dir_index, bool from_user,
                           struct name_entry *parent);
void remname(struct name_entry *name);
// Build the list from the recorded names; with --same-order only the next
// name, one at a time (called again as members are matched).
void name_gather();
// Whether member NAME is selected (always, with no names): the matching
// entry is counted and its -C directory entered; with --occurrence, true
// only at the wanted occurrence.
bool name_match(const char *name);
// The entry matching NAME, without counting it; null when none does.
struct name_entry *name_scan(const char *name);
// With --occurrence: every name has been matched often enough, and member
// ST is not inside one of them, so the walk may stop.
bool all_names_found(tar_stat *st);
// Report every name not matched (or not often enough) as an error, then
// free the list.
void names_notfound();
// NAME matches an --exclude pattern.
bool excluded_name(const char *name);
// Creating: the next entry not yet used (counted, its -C entered), or null;
// blank_name_list starts the walk over with every count cleared.
struct name_entry *name_from_list();
void blank_name_list();

// Replace the backslash escapes of S (\\, \a, ..., octal) in place; false when
// an unknown one was kept as it is.
bool unquote_string(std::string &s);
// NAME made absolute with ".", ".." and symbolic links resolved as far as
// its components exist; the rest is kept as written.
std::string normalize_filename(const char *name);
// DIR "/" NAME, with one slash between.
std::string new_name(const char *dir, const char *name);
// Some component of NAME is "..".
bool contains_dot_dot(const char *name);

// Incremental: the names given that are not directories. Such a file is
// judged by the time threshold, not by its directory's dumpdir, and is
// kept across --one-file-system.
void register_individual_file(const char *name);
bool is_individual_file(const char *name);

// Identity caches: one positive and one negative entry each way. A name
// not known gives "" (and the number stays in the header); a lookup that
// fails gives false and leaves *UIDP or *GIDP alone.
std::string uid_to_uname(uid_t uid);
std::string gid_to_gname(gid_t gid);
bool uname_to_uid(const char *uname, uid_t *uidp);
bool gname_to_gid(const char *gname, gid_t *gidp);
