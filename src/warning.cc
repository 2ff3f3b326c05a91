// --warning: the keyword table of warning classes.
#include "warning.h"

#include <cstring>

#include "argmatch.h"
#include "common.h"
#include "paxerror.h"

// Translates the argument of --warning into bits of warning_option, and pairs the same keywords
// with descriptions for the manual. Three parallel tables carry the data: an index in the keyword
// table selects the class bits in the second and the text in the third. Setting an option looks
// the keyword up, then adds or removes its bits, so successive options build on one another and
// their order matters. The keyword table ends in a null pointer, which the listing loop relies on
// to stop.
static char const *const warning_args[] = {"all",
                                           "alone-zero-block",
                                           "bad-dumpdir",
                                           "cachedir",
                                           "contiguous-cast",
                                           "file-changed",
                                           "file-ignored",
                                           "file-removed",
                                           "file-shrank",
                                           "file-unchanged",
                                           "filename-with-nuls",
                                           "ignore-archive",
                                           "ignore-newer",
                                           "new-directory",
                                           "rename-directory",
                                           "symlink-cast",
                                           "timestamp",
                                           "unknown-cast",
                                           "unknown-keyword",
                                           "xdev",
                                           nullptr};

// Entry i belongs to keyword i, and there is no entry for the closing null. A class added in the
// middle must go to the same position in all three tables, or a keyword would switch another
// class's bits.
static unsigned const warning_types[] = {WARN_ALL,
                                         WARN_ALONE_ZERO_BLOCK,
                                         WARN_BAD_DUMPDIR,
                                         WARN_CACHEDIR,
                                         WARN_CONTIGUOUS_CAST,
                                         WARN_FILE_CHANGED,
                                         WARN_FILE_IGNORED,
                                         WARN_FILE_REMOVED,
                                         WARN_FILE_SHRANK,
                                         WARN_FILE_UNCHANGED,
                                         WARN_FILENAME_WITH_NULS,
                                         WARN_IGNORE_ARCHIVE,
                                         WARN_IGNORE_NEWER,
                                         WARN_NEW_DIRECTORY,
                                         WARN_RENAME_DIRECTORY,
                                         WARN_SYMLINK_CAST,
                                         WARN_TIMESTAMP,
                                         WARN_UNKNOWN_CAST,
                                         WARN_UNKNOWN_KEYWORD,
                                         WARN_XDEV};

// What each keyword of warning_args lets through, in the same order.
static char const *const warning_docs[] = {
    "every class below except new-directory and rename-directory",
    "a lone zero block where the archive should end with two",
    "a malformed directory content record of an incremental archive",
    "a directory skipped for its cache directory tag (--exclude-caches)",
    "contiguous files extracted as regular files",
    "a file that changed while it was read",
    "a socket, door or unknown kind of file left out",
    "a file or directory removed between the scan and its reading",
    "a file that shrank while it was read (padded with zeros)",
    "a file left out of an incremental archive as unchanged",
    "a name read with -T that holds a NUL character",
    "the archive itself met while creating it (not archived)",
    "an existing file kept because it is newer (--keep-newer-files)",
    "a directory new since the snapshot (on with -v)",
    "a directory renamed since the snapshot (on with -v)",
    "accepted; no message belongs to it",
    "a time stamp implausibly old or in the future",
    "a member of unknown type extracted as a regular file",
    "an unknown pax keyword ignored",
    "a directory on another file system left out (--one-file-system)",
};
// The minus one discounts the closing null: 21 pointers there against 20 descriptions here. Only
// the count is checked, so swapped descriptions would still compile.
static_assert(sizeof warning_docs / sizeof *warning_docs ==
              sizeof warning_args / sizeof *warning_args - 1);

// The result holds pointers to string literals, so it stays valid for the whole run. "none" and
// the "no-" forms are not listed, as they are handled in code and not by the table.
std::vector<warning_keyword> warning_keywords() {
  std::vector<warning_keyword> out;
  for (size_t i = 0; warning_args[i]; i++) out.push_back({warning_args[i], warning_docs[i]});
  return out;
}

void set_warning_option(const char *arg) {
  // Not a table keyword, so it is dealt with before the lookup. Assigning 0 also clears bits that
  // lie outside WARN_ALL, which "no-all" would leave set.
  if (strcmp(arg, "none") == 0) {
    warning_option = 0;
    return;
  }
  bool clear = false;
  // The length test keeps memcmp from reading past a shorter argument. "no-xdev" sets clear and
  // leaves "xdev" to look up, while "no" goes to the lookup whole.
  if (strlen(arg) > 2 && memcmp(arg, "no-", 3) == 0) {
    clear = true;
    arg += 3;
  }
  // An unknown or ambiguous keyword ends the program here, so warning_option is changed only with
  // bits from the table.
  unsigned bits = XARGMATCH("--warning", arg, warning_args, warning_types);
  if (clear)
    warning_option &= ~bits;
  else
    warning_option |= bits;
}
