// Safe member names and the string set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <unordered_set>

// A set of owned strings, created on first insertion.
using hash_string_set = std::unordered_set<std::string>;

// Insert the first LEN bytes of STRING (all of it when LEN is 0) into *SET.
// True when it was new; then *STORED (if given) points at the stored copy.
bool hash_string_insert_prefix(hash_string_set **set, const char *string, size_t len,
                               const char **stored);
bool hash_string_insert(hash_string_set **set, const char *string);
bool hash_string_lookup(hash_string_set const *set, const char *string);

// NAME without its unsafe prefix (leading '/', anything up to a last ".."
// component), or "." when nothing is left; warns once per prefix and kind.
const char *safer_name_suffix(const char *file_name, bool link_target, bool absolute_names);

// Was some prefix removed from a member name or hard-link target?
bool removed_prefixes_p();

// Length of the first NUM components of FILE_NAME and the slashes after
// them, or -1 when nothing would be left.
ptrdiff_t stripped_prefix_len(const char *file_name, size_t num);
