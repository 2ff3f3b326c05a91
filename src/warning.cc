// --warning: the keyword table of warning classes.
#include "warning.h"

#include <cstring>

#include "argmatch.h"
#include "common.h"
#include "paxerror.h"

// Turns one --warning argument into a change of the global warning_option bit mask. The keyword is
// looked up in the first table, and the entry at the same index in the second gives the bits to
// set or, after a "no-" prefix, to clear. Calls build on one another, so their order matters:
// "none" followed by "xdev" leaves just the WARN_XDEV bits on.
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

// Parallel to warning_args: a keyword added, removed or moved there needs the same change here, or
// later keywords would switch the wrong class. The nullptr that ends the names has no partner.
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

void set_warning_option(const char *arg) {
  // Handled ahead of the lookup because "none" is not in the table; it must be spelled in full,
  // and "no-none" finds no match.
  if (strcmp(arg, "none") == 0) {
    warning_option = 0;
    return;
  }
  bool clear = false;
  // The length test keeps memcmp from reading past the end of a shorter argument such as "x".
  if (strlen(arg) > 2 && memcmp(arg, "no-", 3) == 0) {
    clear = true;
    arg += 3;
  }
  // An unambiguous abbreviation will do: "time" selects "timestamp", while "file-" fits several
  // classes and is refused.
  unsigned bits = XARGMATCH("--warning", arg, warning_args, warning_types);
  if (clear)
    warning_option &= ~bits;
  else
    warning_option |= bits;
}
