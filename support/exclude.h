// Exclusion lists and the matching of one pattern against one name.
#pragma once

#include <fnmatch.h>

// Matching flags, or-ed with the FNM_* bits of fnmatch.
#define PATTERN_WILDCARDS (1 << 28)
#define PATTERN_ANCHORED (1 << 30)
#define EXCLUDE_WILDCARDS PATTERN_WILDCARDS
#define EXCLUDE_ANCHORED PATTERN_ANCHORED

struct exclude;

// The process-wide exclusion list (--exclude, -X, --exclude-vcs, ...).
// A null list excludes nothing.
extern struct exclude *excluded;

struct exclude *new_exclude();
void free_exclude(struct exclude *ex);

// Add PATTERN with flag word OPTIONS. Wildcard patterns are not copied and
// must outlive the list; literal ones are.
void add_exclude(struct exclude *ex, const char *pattern, int options);

// Read patterns from FILE ("-" is standard input), one per LINE_END, and
// call ADD for each. 0 on success, -1 with errno set on failure (all the
// patterns read are added even then).
int add_exclude_file(void (*add)(struct exclude *, const char *, int), struct exclude *ex,
                     const char *file, int options, char line_end);

bool excluded_file_name(struct exclude const *ex, const char *name);

// Built-in tables (null-terminated) and the calls behind --exclude-vcs and
// --exclude-backups; add_exclude_array adds to `excluded`, creating it.
extern const char *const vcs_file_table[];
extern const char *const backup_file_table[];
void add_exclude_array(const char *const *table, int options);
void exclude_vcs_files();
void exclude_backup_files();

// Does PATTERN match F under the flag word OPTIONS?
bool exclude_fnmatch(const char *pattern, const char *f, int options);
// The literal matcher: 0 for a match, like fnmatch.
int fnmatch_no_wildcards(const char *pattern, const char *f, int options);
// Does STR hold an unescaped ?, *, [ or ] (backslash ordinary with FNM_NOESCAPE)?
bool fnmatch_pattern_has_wildcards(const char *str, int options);
