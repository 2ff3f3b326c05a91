// Safe member names: removal of unsafe prefixes, component stripping, and
// the string set that remembers which prefixes were already reported.
#include "paxnames.h"

#include <cstring>

#include "paxerror.h"
#include "quotearg.h"

bool hash_string_insert_prefix(hash_string_set **set, const char *string, size_t len,
                               const char **stored) {
  if (!*set) *set = new hash_string_set;
  auto [it, inserted] = (*set)->emplace(string, len ? len : std::strlen(string));
  if (!inserted) return false;
  if (stored) *stored = it->c_str();
  return true;
}

bool hash_string_insert(hash_string_set **set, const char *string) {
  return hash_string_insert_prefix(set, string, 0, nullptr);
}

bool hash_string_lookup(hash_string_set const *set, const char *string) {
  return set && set->count(string) != 0;
}

// Prefixes already reported: [0] member names, [1] hard-link targets.
static hash_string_set *prefix_table[2];

bool removed_prefixes_p() {
  return (prefix_table[0] && !prefix_table[0]->empty()) ||
         (prefix_table[1] && !prefix_table[1]->empty());
}

const char *safer_name_suffix(const char *file_name, bool link_target, bool absolute_names) {
  size_t prefix_len = 0;

  if (!absolute_names) {
    // The prefix ends after the last ".." component, and takes in the
    // slashes after it; without one it is the leading slashes.
    for (const char *p = file_name; *p;) {
      if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || !p[2])) prefix_len = p + 2 - file_name;
      while (*p && *p != '/') p++;
      if (*p == '/') p++;
    }
    while (file_name[prefix_len] == '/') prefix_len++;

    if (prefix_len) {
      const char *stored;
      if (hash_string_insert_prefix(&prefix_table[link_target], file_name, prefix_len, &stored)) {
        static const char *const diagnostic[] = {"Removing leading `%s' from member names",
                                                 "Removing leading `%s' from hard link targets"};
        WARN((0, 0, diagnostic[link_target], quotearg(stored)));
      }
    }
  }

  const char *p = file_name + prefix_len;
  if (!*p) {
    if (p == file_name) {
      static const char *const diagnostic[] = {"Substituting `.' for empty member name",
                                               "Substituting `.' for empty hard link target"};
      WARN((0, 0, "%s", diagnostic[link_target]));
    }
    p = ".";
  }
  return p;
}

ptrdiff_t stripped_prefix_len(const char *file_name, size_t num) {
  const char *p = file_name;
  if (num == 0) return 0;
  while (*p == '/') p++;
  while (*p) {
    bool slash = *p == '/';
    p++;
    if (slash) {
      while (*p == '/') p++;
      // Slashes after the last stripped component go too, so that what
      // remains is never an absolute name.
      if (--num == 0) return p - file_name;
    }
  }
  return -1;
}
