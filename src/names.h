// The name list: names given by the user, member selection, -C changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common.h"

// Matching flags of a name (with FNM_* bits of fnmatch).
#define PATTERN_WILDCARDS (1 << 28)
#define PATTERN_ANCHORED (1 << 30)

struct name {
  struct name *next = nullptr;
  struct name *prev = nullptr;
  std::string name_text;  // the name as given
  size_t length = 0;
  int matching_flags = 0;
  bool cmdline = false;    // given by the user, not found by recursion
  int change_dir = 0;      // -C directory index
  uintmax_t found_count = 0;
  struct name *parent = nullptr;
  size_t child_count = 0;
  struct directory *directory = nullptr;
  struct name *caname = nullptr;
  int explicit_flag = 0;
};

extern struct name *namelist;
extern struct name *nametail;
extern bool warn_regex_usage;

void name_init();
void name_term();
void name_add_name(const char *name, int flags);
void name_add_dir(const char *dir);
const char *name_next(int change_dirs);
void name_gather();
struct name *addname(const char *string, int change_dir, bool cmdline, struct name *parent);
void remname(struct name *name);
bool name_match(const char *name);
struct name *name_scan(const char *name);
bool all_names_found(tar_stat *st);
void names_notfound();
bool excluded_name(const char *name);
void collect_and_sort_names();
struct name *name_from_list();
void blank_name_list();

// File lists (-T).
void handle_file_list(const char *file, int flags);  // read FILE, splice names in place

bool unquote_string(std::string &s);
std::string normalize_filename(const char *name);
std::string new_name(const char *dir, const char *name);
bool contains_dot_dot(const char *name);
bool exclude_fnmatch(const char *pattern, const char *f, int options);
bool fnmatch_pattern_has_wildcards(const char *str, int options);

std::string uid_to_uname(uid_t uid);
std::string gid_to_gname(gid_t gid);
bool uname_to_uid(const char *uname, uid_t *uidp);
bool gname_to_gid(const char *gname, gid_t *gidp);
