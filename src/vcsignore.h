// Exclusion by the ignore files of version control systems
// (--exclude-vcs-ignores): .gitignore, .hgignore, .bzrignore and .cvsignore
// met in a directory while creating exclude names below it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Read the ignore files of directory DIR (a name ending in "/", or empty
// for the working directory) and make their rules apply to its entries.
// Returns a mark to pass to vcs_ignore_leave when DIR is done.
size_t vcs_ignore_enter(const std::string &dir);
void vcs_ignore_leave(size_t mark);

// Is NAME (a directory entry: DIR from vcs_ignore_enter and the entry's
// name) ignored by the rules in force? IS_DIR is asked only when a rule
// for directories alone needs to know.
bool vcs_ignored(const std::string &name, const std::function<bool()> &is_dir);

// One ignore-file pattern against NAME, a path relative to the ignore
// file's directory: the glob syntax the formats share, where "*" and "?"
// stop at "/", "**" crosses directories, and "[...]" is a bracket.
bool vcs_glob_match(const char *pattern, const char *name);
