// Program entry, operation modes, the option table and its parsing.
#include "tar.h"

#include <argp.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "argmatch.h"
#include "backupfile.h"
#include "checkpoint.h"
#include "compare.h"
#include "compress.h"
#include "create.h"
#include "decompress.h"
#include "delete.h"
#include "exclude.h"
#include "extract.h"
#include "getdate.h"
#include "suffix.h"
#include "system.h"
#include "transform.h"
#include "update.h"
#include "buffer.h"
#include "list.h"
#include "misc.h"
#include "modechange.h"
#include "multivol.h"
#include "names.h"
#include "paxerror.h"
#include "prepargs.h"
#include "progress.h"
#include "quotearg.h"
#include "stdopen.h"
#include "warning.h"
#include "xattrs.h"
#include "xheader.h"

// ---------------------------------------------------------------------
// Modes and standard input

void set_subcommand_option(enum subcommand subcommand) {
  // The same mode may be given twice, so `-x --extract` passes; only a second, different mode ends
  // the run. The mode is stored here and not acted on until the whole command line has been read.
  if (subcommand_option != UNKNOWN_SUBCOMMAND && subcommand_option != subcommand)
    USAGE_ERROR((0, 0, "You may not specify more than one `-Acdtrux' or `--test-label' option"));
  subcommand_option = subcommand;
}

// ---------------------------------------------------------------------
// Statistics signal (--totals=SIGNAL)

static void stat_on_signal(int signo) {
  // The handler can interrupt code that is about to look at errno after a failed call, and the
  // printing below may change it. The value is therefore put back as the last step.
  int e = errno;
  compute_duration();
  print_total_stats();
  // Installs the handler again, so that a further delivery prints the totals once more even where
  // signal() semantics reset the disposition to the default on delivery.
  signal(signo, stat_on_signal);
  errno = e;
}

// Accepts the names listed here, with or without the SIG prefix, compared exactly: `usr1` in lower
// case is unknown and fatal. Reached from --totals=SIGNAL; plain --totals sets totals_option
// instead, which tar_main looks at when the operation is over.
void set_stat_signal(const char *name) {
  static struct {
    char const *name;
    int signo;
  } const sigtab[] = {{"SIGUSR1", SIGUSR1}, {"USR1", SIGUSR1},  {"SIGUSR2", SIGUSR2},
                      {"USR2", SIGUSR2},    {"SIGHUP", SIGHUP}, {"HUP", SIGHUP},
                      {"SIGINT", SIGINT},   {"INT", SIGINT},    {"SIGQUIT", SIGQUIT},
                      {"QUIT", SIGQUIT}};
  for (auto &p : sigtab)
    if (strcmp(p.name, name) == 0) {
      struct sigaction sa {};
      sa.sa_handler = stat_on_signal;
      // With SA_RESTART a read or write of the archive that the signal interrupts is resumed by
      // the system, where it would otherwise fail with EINTR and look like an I/O error.
      sa.sa_flags = SA_RESTART;
      sigemptyset(&sa.sa_mask);
      sigaction(p.signo, &sa, nullptr);
      return;
    }
  FATAL_ERROR((0, 0, "Unknown signal name: %s", name));
}

// ---------------------------------------------------------------------
// Formats

void assert_format(unsigned fmt_mask) {
  // FMT_MASK is the union of the formats that can carry the wanted feature, and one shared bit is
  // enough to pass. archive_format must be resolved before the call: settle_format replaces
  // DEFAULT_FORMAT first and asks afterwards.
  if ((FORMAT_MASK(archive_format) & fmt_mask) == 0)
    USAGE_ERROR((0, 0, "KVT features wanted on incompatible archive format"));
}

// Each compression option ends up here with a program name, so two of them agree when the names
// are equal: `-z -I gzip` passes, while `-z -j` and `-z -I 'gzip -9'` conflict. The pointer is
// kept and the text is not copied, so STRING has to live for the run, as literals and argument
// words do.
void set_use_compress_program_option(const char *string) {
  if (use_compress_program_option && strcmp(use_compress_program_option, string) != 0)
    USAGE_ERROR((0, 0, "Conflicting compression options"));
  use_compress_program_option = string;
}

// ---------------------------------------------------------------------
// Quoting style

void tar_list_quoting_styles(std::string &out, const char *prefix) {
  // quoting_style_args ends with a null pointer, and each name goes out as one line behind PREFIX.
  // The help uses two blanks as the prefix, --quoting-style=help none.
  for (int i = 0; quoting_style_args[i]; i++) {
    out += prefix;
    out += quoting_style_args[i];
    out += '\n';
  }
}

// The style's position in quoting_style_args picks its value from quoting_style_vals, so both
// arrays must stay in the same order. The names are tried before the word `help`, which prints the
// list and ends the run with status 0. Passing nullptr changes the default quoting options, which
// later messages and listings use.
void tar_set_quoting_style(const char *arg) {
  for (int i = 0; quoting_style_args[i]; i++)
    if (strcmp(arg, quoting_style_args[i]) == 0) {
      set_quoting_style(nullptr, quoting_style_vals[i]);
      return;
    }
  if (strcmp(arg, "help") == 0) {
    std::string s;
    tar_list_quoting_styles(s, "");
    fputs(s.c_str(), stdout);
    // Closing standard output here lets a failed write be reported before exit(0) would claim
    // success.
    close_stdout();
    exit(0);
  }
  FATAL_ERROR((0, 0, "Unknown quoting style `%s'. Try `%s --quoting-style=help' to get a list.",
               arg, program_invocation_short_name));
}

// ---------------------------------------------------------------------
// Defaults, version, help

#define DEFAULT_ARCHIVE_FORMAT_NAME "kvt"
// A dash stands for standard input or output. settle_archive_names falls back on it when neither
// -f nor $TAPE names an archive.
#define DEFAULT_ARCHIVE "-"
// Counted in blocks: 20 x 512 gives the default record of 10240 bytes. set_option_defaults derives
// both blocking_factor and record_size from it.
#define DEFAULT_BLOCKING 20
// This is only the text shown to the user. The style really in force is set in tar_main with
// escape_quoting_style, so the two have to be changed together.
#define DEFAULT_QUOTING_STYLE "escape"
#define DEFAULT_TPX_COMMAND TAR_DEFAULT_TPX_COMMAND
#define DEFAULT_RSH_COMMAND TAR_DEFAULT_RSH_COMMAND

// Yields the defaults as one line of options separated by single blanks. --show-defaults prints it
// as it is, and tar_help_filter turns each blank into a line break, so a value that contains a
// blank would be spread over two lines in the help. The sort order and the thread count are
// written out in the call and must follow any change of those defaults.
std::string format_default_settings() {
  char buf[512];
  // snprintf cuts the text at 511 characters plus the terminator, so very long configured command
  // names would shorten the line and not overrun the buffer.
  snprintf(buf, sizeof buf,
           "--format=%s -f%s -b%d --quoting-style=%s --tpx-command=%s --rsh-command=%s --sort=%s "
           "--compress-threads=%d",
           DEFAULT_ARCHIVE_FORMAT_NAME, DEFAULT_ARCHIVE, DEFAULT_BLOCKING, DEFAULT_QUOTING_STYLE,
           DEFAULT_TPX_COMMAND, DEFAULT_RSH_COMMAND, "none", 0);
  return buf;
}

static void tar_version(FILE *stream, struct argp_state *) {
  fprintf(stream, "%s (%s) %s\n", "tar", "KVT tar", "1.23");
  fputs(
      "Copyright (C) 2010 The KVT tar authors.\n"
      "License GPLv3+: GNU GPL version 3 or later <http://gnu.org/licenses/gpl.html>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n"
      "\n"
      "Written by K. Vogt and T. Reimann.\n",
      stream);
  // The two format lists are asked from the decompression and compression modules when the text is
  // printed, so this function needs no change when a format is added there.
  fprintf(stream, "\nCompressed archives read in process: %s\n", decompress_formats().c_str());
  fprintf(stream, "Compressed archives written in process: %s\n", compress_formats().c_str());
  fprintf(stream, "POSIX ACLs (--acls): %s\n",
          xattrs_acls_built_in() ? "built in" : "not built in");
}

// ---------------------------------------------------------------------
// The option table

enum {
  // Numbering starts above the largest char, so that a long-only option cannot share a key with an
  // option letter. The code refers to these keys by name, so their order carries no meaning, but
  // each needs its own case in parse_opt, or argp is told that the option is unknown.
  ADD_FILE_OPTION = CHAR_MAX + 1,
  ANCHORED_OPTION,
  ATIME_PRESERVE_OPTION,
  BACKUP_OPTION,
  CHECK_DEVICE_OPTION,
  CHECKPOINT_OPTION,
  CHECKPOINT_ACTION_OPTION,
  CLAMP_MTIME_OPTION,
  DELAY_DIRECTORY_RESTORE_OPTION,
  HARD_DEREFERENCE_OPTION,
  HOLE_DETECTION_OPTION,
  DELETE_OPTION,
  EXCLUDE_BACKUPS_OPTION,
  EXCLUDE_CACHES_OPTION,
  EXCLUDE_CACHES_UNDER_OPTION,
  EXCLUDE_CACHES_ALL_OPTION,
  EXCLUDE_OPTION,
  EXCLUDE_TAG_OPTION,
  EXCLUDE_TAG_UNDER_OPTION,
  EXCLUDE_TAG_ALL_OPTION,
  EXCLUDE_VCS_OPTION,
  EXCLUDE_VCS_IGNORES_OPTION,
  FORCE_LOCAL_OPTION,
  FULL_TIME_OPTION,
  GROUP_OPTION,
  IGNORE_CASE_OPTION,
  IGNORE_COMMAND_ERROR_OPTION,
  IGNORE_FAILED_READ_OPTION,
  INDEX_FILE_OPTION,
  KEEP_DIRECTORY_SYMLINK_OPTION,
  KEEP_NEWER_FILES_OPTION,
  LEVEL_OPTION,
  LZIP_OPTION,
  LZMA_OPTION,
  LZOP_OPTION,
  MODE_OPTION,
  MTIME_OPTION,
  NEWER_MTIME_OPTION,
  NO_ANCHORED_OPTION,
  NO_AUTO_COMPRESS_OPTION,
  NO_CHECK_DEVICE_OPTION,
  NO_DELAY_DIRECTORY_RESTORE_OPTION,
  NO_IGNORE_CASE_OPTION,
  NO_IGNORE_COMMAND_ERROR_OPTION,
  NO_NULL_OPTION,
  NO_OVERWRITE_DIR_OPTION,
  NO_QUOTE_CHARS_OPTION,
  NO_RECURSION_OPTION,
  NO_SAME_OWNER_OPTION,
  NO_SAME_PERMISSIONS_OPTION,
  NO_SEEK_OPTION,
  NO_UNQUOTE_OPTION,
  NO_VERBATIM_FILES_FROM_OPTION,
  NO_WILDCARDS_MATCH_SLASH_OPTION,
  NO_WILDCARDS_OPTION,
  NULL_OPTION,
  VERBATIM_FILES_FROM_OPTION,
  NUMERIC_OWNER_OPTION,
  OCCURRENCE_OPTION,
  OLD_ARCHIVE_OPTION,
  ONE_FILE_SYSTEM_OPTION,
  ONE_TOP_LEVEL_OPTION,
  OVERWRITE_DIR_OPTION,
  OVERWRITE_OPTION,
  OWNER_OPTION,
  PAX_OPTION,
  POSIX_OPTION,
  PRESERVE_OPTION,
  PROGRESS_OPTION,
  QUOTE_CHARS_OPTION,
  QUOTING_STYLE_OPTION,
  RECORD_SIZE_OPTION,
  RECURSION_OPTION,
  RECURSIVE_UNLINK_OPTION,
  REMOVE_FILES_OPTION,
  RESTRICT_OPTION,
  RSH_COMMAND_OPTION,
  SAME_OWNER_OPTION,
  SHOW_DEFAULTS_OPTION,
  SKIP_OLD_FILES_OPTION,
  SHOW_OMITTED_DIRS_OPTION,
  SHOW_TRANSFORMED_NAMES_OPTION,
  SORT_OPTION,
  SPARSE_VERSION_OPTION,
  STRIP_COMPONENTS_OPTION,
  SUFFIX_OPTION,
  TEST_LABEL_OPTION,
  TO_COMMAND_OPTION,
  TOTALS_OPTION,
  TPX_COMMAND_OPTION,
  TRANSFORM_OPTION,
  UNQUOTE_OPTION,
  UTC_OPTION,
  VOLNO_FILE_OPTION,
  WARNING_OPTION,
  WILDCARDS_MATCH_SLASH_OPTION,
  WILDCARDS_OPTION,
  ZSTD_OPTION,
  COMPRESS_THREADS_OPTION,
  COMPRESS_LEVEL_OPTION,
  ACLS_OPTION,
  NO_ACLS_OPTION,
  SELINUX_CONTEXT_OPTION,
  NO_SELINUX_CONTEXT_OPTION,
  XATTR_OPTION,
  NO_XATTR_OPTION,
  XATTR_INCLUDE_OPTION,
  XATTR_EXCLUDE_OPTION,
  USAGE_OPTION,
  VERSION_OPTION
};

// argp prints the part before the vertical tab ahead of the option list and the part after it
// behind the list. tar_help_doc hands out the text with that mark still in it.
static const char doc[] =
    "KVT `tar' saves many files together into a single tape or disk archive, and can restore "
    "individual files from the archive.\n"
    "\n"
    "Examples:\n"
    "  tar -cf archive.tar foo bar  # Create archive.tar from files foo and bar.\n"
    "  tar -tvf archive.tar         # List all files in archive.tar verbosely.\n"
    "  tar -xf archive.tar          # Extract all files from archive.tar.\n"
    "\v"
    "The backup suffix is `~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
    "The version control may be set with --backup or VERSION_CONTROL, values are:\n"
    "\n"
    "  none, off       never make backups\n"
    "  t, numbered     make numbered backups\n"
    "  nil, existing   numbered if numbered backups exist, simple otherwise\n"
    "  never, simple   always make simple backups\n";

// Help groups: a heading opens each; its options follow in the next number.
enum {
  // The steps of ten leave room for subdivisions: the format names take 91 below their heading at
  // 90, a further heading takes 92 and its options 93, all still ahead of the compression group at
  // 100. argp lists negative groups after the positive ones, which puts the help options, in group
  // -1, at the end.
  GRID_MODE = 10,
  GRID_MODIFIER = 20,
  GRID_OVERWRITE = 30,
  GRID_OUTPUT = 40,
  GRID_ATTRS = 50,
  GRID_DEVICE = 60,
  GRID_BLOCKING = 70,
  GRID_FORMAT = 80,
  GRID_FORMAT_LIST = 90,
  GRID_COMPRESS = 100,
  GRID_FILES = 110,
  GRID_TRANSFORM = 120,
  GRID_MATCH = 130,
  GRID_INFO = 140,
  GRID_COMPAT = 150,
  GRID_OTHER = 160
};

// One table serves the parser, the help and the expansion of old-style bundles. An OPTION_ALIAS
// entry must directly follow the entry it belongs to, since it has no key and takes that of the
// entry before it. The compression options carry no text because tar_help_filter supplies it. An
// entry with a doc but neither name nor key is a heading, and the all-zero entry ends the table.
static struct argp_option options[] = {
    {nullptr, 0, nullptr, 0, "Main operation mode:", GRID_MODE},
    {"list", 't', nullptr, 0, "list the contents of an archive", GRID_MODE + 1},
    {"extract", 'x', nullptr, 0, "extract files from an archive", GRID_MODE + 1},
    {"get", 0, nullptr, OPTION_ALIAS, nullptr, GRID_MODE + 1},
    {"create", 'c', nullptr, 0, "create a new archive", GRID_MODE + 1},
    {"diff", 'd', nullptr, 0, "find differences between archive and file system", GRID_MODE + 1},
    {"compare", 0, nullptr, OPTION_ALIAS, nullptr, GRID_MODE + 1},
    {"append", 'r', nullptr, 0, "append files to the end of an archive", GRID_MODE + 1},
    {"update", 'u', nullptr, 0, "only append files newer than copy in archive", GRID_MODE + 1},
    {"catenate", 'A', nullptr, 0, "append tar files to an archive", GRID_MODE + 1},
    {"concatenate", 0, nullptr, OPTION_ALIAS, nullptr, GRID_MODE + 1},
    {"delete", DELETE_OPTION, nullptr, 0,
     "delete from the archive, rewriting it in place (not on mag tapes!); an interrupted "
     "delete leaves it damaged: keep a copy",
     GRID_MODE + 1},
    {"test-label", TEST_LABEL_OPTION, nullptr, 0, "test the archive volume label and exit",
     GRID_MODE + 1},

    {nullptr, 0, nullptr, 0, "Operation modifiers:", GRID_MODIFIER},
    {"sparse", 'S', nullptr, 0, "handle sparse files efficiently", GRID_MODIFIER + 1},
    {"sparse-version", SPARSE_VERSION_OPTION, "MAJOR[.MINOR]", 0,
     "set version of the sparse format to use (implies --sparse)", GRID_MODIFIER + 1},
    {"hole-detection", HOLE_DETECTION_OPTION, "TYPE", 0,
     "technique to detect holes in sparse files: seek (default) or raw", GRID_MODIFIER + 1},
    {"incremental", 'G', nullptr, 0, "handle old KVT-format incremental backup", GRID_MODIFIER + 1},
    {"listed-incremental", 'g', "FILE", 0, "handle new KVT-format incremental backup",
     GRID_MODIFIER + 1},
    {"level", LEVEL_OPTION, "NUMBER", 0, "dump level for created listed-incremental archive",
     GRID_MODIFIER + 1},
    {"ignore-failed-read", IGNORE_FAILED_READ_OPTION, nullptr, 0,
     "do not exit with nonzero on unreadable files", GRID_MODIFIER + 1},
    {"occurrence", OCCURRENCE_OPTION, "NUMBER", OPTION_ARG_OPTIONAL,
     "process only the NUMBERth occurrence of each file in the archive; this option is valid "
     "only in conjunction with one of the subcommands --delete, --diff, --extract or --list and "
     "when a list of files is given either on the command line or via the -T option; NUMBER "
     "defaults to 1",
     GRID_MODIFIER + 1},
    {"seek", 'n', nullptr, 0, "archive is seekable", GRID_MODIFIER + 1},
    {"no-seek", NO_SEEK_OPTION, nullptr, 0, "archive is not seekable", GRID_MODIFIER + 1},
    {"no-check-device", NO_CHECK_DEVICE_OPTION, nullptr, 0,
     "do not check device numbers when creating incremental archives", GRID_MODIFIER + 1},
    {"check-device", CHECK_DEVICE_OPTION, nullptr, 0,
     "check device numbers when creating incremental archives (default)", GRID_MODIFIER + 1},

    {nullptr, 0, nullptr, 0, "Overwrite control:", GRID_OVERWRITE},
    {"verify", 'W', nullptr, 0, "attempt to verify the archive after writing it",
     GRID_OVERWRITE + 1},
    {"remove-files", REMOVE_FILES_OPTION, nullptr, 0,
     "remove files after adding them to the archive", GRID_OVERWRITE + 1},
    {"keep-old-files", 'k', nullptr, 0, "don't replace existing files when extracting",
     GRID_OVERWRITE + 1},
    {"skip-old-files", SKIP_OLD_FILES_OPTION, nullptr, 0,
     "don't replace existing files when extracting, silently skip over them", GRID_OVERWRITE + 1},
    {"keep-newer-files", KEEP_NEWER_FILES_OPTION, nullptr, 0,
     "don't replace existing files that are newer than their archive copies", GRID_OVERWRITE + 1},
    {"overwrite", OVERWRITE_OPTION, nullptr, 0, "overwrite existing files when extracting",
     GRID_OVERWRITE + 1},
    {"unlink-first", 'U', nullptr, 0, "remove each file prior to extracting over it",
     GRID_OVERWRITE + 1},
    {"recursive-unlink", RECURSIVE_UNLINK_OPTION, nullptr, 0,
     "empty hierarchies prior to extracting directory", GRID_OVERWRITE + 1},
    {"no-overwrite-dir", NO_OVERWRITE_DIR_OPTION, nullptr, 0,
     "preserve metadata of existing directories", GRID_OVERWRITE + 1},
    {"overwrite-dir", OVERWRITE_DIR_OPTION, nullptr, 0,
     "overwrite metadata of existing directories when extracting (default)", GRID_OVERWRITE + 1},
    {"keep-directory-symlink", KEEP_DIRECTORY_SYMLINK_OPTION, nullptr, 0,
     "preserve existing symlinks to directories when extracting", GRID_OVERWRITE + 1},

    {nullptr, 0, nullptr, 0, "Select output stream:", GRID_OUTPUT},
    {"to-stdout", 'O', nullptr, 0, "extract files to standard output", GRID_OUTPUT + 1},
    {"to-command", TO_COMMAND_OPTION, "COMMAND", 0, "pipe extracted files to another program",
     GRID_OUTPUT + 1},
    {"ignore-command-error", IGNORE_COMMAND_ERROR_OPTION, nullptr, 0,
     "ignore exit codes of children", GRID_OUTPUT + 1},
    {"no-ignore-command-error", NO_IGNORE_COMMAND_ERROR_OPTION, nullptr, 0,
     "treat non-zero exit codes of children as error", GRID_OUTPUT + 1},

    {nullptr, 0, nullptr, 0, "Handling of file attributes:", GRID_ATTRS},
    {"owner", OWNER_OPTION, "NAME[:UID]", 0,
     "force NAME as owner for added files; with UID, no user database lookup", GRID_ATTRS + 1},
    {"group", GROUP_OPTION, "NAME[:GID]", 0,
     "force NAME as group for added files; with GID, no group database lookup", GRID_ATTRS + 1},
    {"mtime", MTIME_OPTION, "DATE-OR-FILE", 0, "set mtime for added files from DATE-OR-FILE",
     GRID_ATTRS + 1},
    {"clamp-mtime", CLAMP_MTIME_OPTION, nullptr, 0,
     "only set time when the file is more recent than what was given with --mtime", GRID_ATTRS + 1},
    {"mode", MODE_OPTION, "CHANGES", 0, "force (symbolic) mode CHANGES for added files",
     GRID_ATTRS + 1},
    {"atime-preserve", ATIME_PRESERVE_OPTION, "METHOD", OPTION_ARG_OPTIONAL,
     "preserve access times on dumped files, either by restoring the times after reading "
     "(METHOD='replace'; default) or by not setting the times in the first place "
     "(METHOD='system')",
     GRID_ATTRS + 1},
    {"touch", 'm', nullptr, 0, "don't extract file modified time", GRID_ATTRS + 1},
    {"same-owner", SAME_OWNER_OPTION, nullptr, 0,
     "try extracting files with the same ownership as exists in the archive (default for "
     "superuser)",
     GRID_ATTRS + 1},
    {"no-same-owner", NO_SAME_OWNER_OPTION, nullptr, 0,
     "extract files as yourself (default for ordinary users)", GRID_ATTRS + 1},
    {"numeric-owner", NUMERIC_OWNER_OPTION, nullptr, 0, "always use numbers for user/group names",
     GRID_ATTRS + 1},
    {"preserve-permissions", 'p', nullptr, 0,
     "extract information about file permissions (default for superuser)", GRID_ATTRS + 1},
    {"same-permissions", 0, nullptr, OPTION_ALIAS, nullptr, GRID_ATTRS + 1},
    {"no-same-permissions", NO_SAME_PERMISSIONS_OPTION, nullptr, 0,
     "apply the user's umask when extracting permissions from the archive (default for ordinary "
     "users)",
     GRID_ATTRS + 1},
    {"preserve-order", 's', nullptr, 0, "sort names to extract to match archive", GRID_ATTRS + 1},
    {"same-order", 0, nullptr, OPTION_ALIAS, nullptr, GRID_ATTRS + 1},
    {"preserve", PRESERVE_OPTION, nullptr, 0, "same as both -p and -s", GRID_ATTRS + 1},
    {"delay-directory-restore", DELAY_DIRECTORY_RESTORE_OPTION, nullptr, 0,
     "delay setting modification times and permissions of extracted directories until the end "
     "of extraction",
     GRID_ATTRS + 1},
    {"no-delay-directory-restore", NO_DELAY_DIRECTORY_RESTORE_OPTION, nullptr, 0,
     "cancel the effect of --delay-directory-restore option", GRID_ATTRS + 1},
    {"xattrs", XATTR_OPTION, nullptr, 0, "enable extended attributes support", GRID_ATTRS + 1},
    {"no-xattrs", NO_XATTR_OPTION, nullptr, 0, "disable extended attributes support",
     GRID_ATTRS + 1},
    {"xattrs-include", XATTR_INCLUDE_OPTION, "PATTERN", 0,
     "specify the include pattern for xattr keys", GRID_ATTRS + 1},
    {"xattrs-exclude", XATTR_EXCLUDE_OPTION, "PATTERN", 0,
     "specify the exclude pattern for xattr keys", GRID_ATTRS + 1},
    {"acls", ACLS_OPTION, nullptr, 0, "enable POSIX ACLs support", GRID_ATTRS + 1},
    {"no-acls", NO_ACLS_OPTION, nullptr, 0, "disable POSIX ACLs support", GRID_ATTRS + 1},
    {"selinux", SELINUX_CONTEXT_OPTION, nullptr, 0, "enable SELinux context support",
     GRID_ATTRS + 1},
    {"no-selinux", NO_SELINUX_CONTEXT_OPTION, nullptr, 0, "disable SELinux context support",
     GRID_ATTRS + 1},

    {nullptr, 0, nullptr, 0, "Device selection and switching:", GRID_DEVICE},
    {"file", 'f', "ARCHIVE", 0, "use archive file or device ARCHIVE", GRID_DEVICE + 1},
    {"force-local", FORCE_LOCAL_OPTION, nullptr, 0, "archive file is local even if it has a colon",
     GRID_DEVICE + 1},
    {"tpx-command", TPX_COMMAND_OPTION, "COMMAND", 0, "use given tpx COMMAND instead of tpx",
     GRID_DEVICE + 1},
    {"rsh-command", RSH_COMMAND_OPTION, "COMMAND", 0, "use remote COMMAND instead of rsh",
     GRID_DEVICE + 1},
    {nullptr, '0', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '1', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '2', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '3', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '4', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '5', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '6', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '7', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '8', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {nullptr, '9', nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1},
    {"multi-volume", 'M', nullptr, 0, "create/list/extract multi-volume archive", GRID_DEVICE + 1},
    {"tape-length", 'L', "NUMBER", 0, "change tape after writing NUMBER x 1024 bytes",
     GRID_DEVICE + 1},
    {"info-script", 'F', "NAME", 0, "run script at end of each tape (implies -M)", GRID_DEVICE + 1},
    {"new-volume-script", 0, nullptr, OPTION_ALIAS, nullptr, GRID_DEVICE + 1},
    {"volno-file", VOLNO_FILE_OPTION, "FILE", 0, "use/update the volume number in FILE",
     GRID_DEVICE + 1},

    {nullptr, 0, nullptr, 0, "Device blocking:", GRID_BLOCKING},
    {"blocking-factor", 'b', "BLOCKS", 0, "BLOCKS x 512 bytes per record", GRID_BLOCKING + 1},
    {"record-size", RECORD_SIZE_OPTION, "NUMBER", 0, "NUMBER of bytes per record, multiple of 512",
     GRID_BLOCKING + 1},
    {"ignore-zeros", 'i', nullptr, 0, "ignore zeroed blocks in archive (means EOF)",
     GRID_BLOCKING + 1},
    {"read-full-records", 'B', nullptr, 0, "reblock as we read (for 4.2BSD pipes)",
     GRID_BLOCKING + 1},

    {nullptr, 0, nullptr, 0, "Archive format selection:", GRID_FORMAT},
    {"format", 'H', "FORMAT", 0, "create archive of the given format", GRID_FORMAT + 1},
    {nullptr, 0, nullptr, 0, "FORMAT is one of the following:", GRID_FORMAT_LIST},
    {"v7", 0, nullptr, OPTION_DOC | OPTION_NO_USAGE, "old V7 tar format", GRID_FORMAT_LIST + 1},
    {"oldkvt", 0, nullptr, OPTION_DOC | OPTION_NO_USAGE, "KVT format as per tar <= 1.12",
     GRID_FORMAT_LIST + 1},
    {"kvt", 0, nullptr, OPTION_DOC | OPTION_NO_USAGE, "KVT tar 1.13.x format",
     GRID_FORMAT_LIST + 1},
    {"ustar", 0, nullptr, OPTION_DOC | OPTION_NO_USAGE, "POSIX 1003.1-1988 (ustar) format",
     GRID_FORMAT_LIST + 1},
    {"pax", 0, nullptr, OPTION_DOC | OPTION_NO_USAGE, "POSIX 1003.1-2001 (pax) format",
     GRID_FORMAT_LIST + 1},
    {"posix", 0, nullptr, OPTION_DOC | OPTION_NO_USAGE, "same as pax", GRID_FORMAT_LIST + 1},
    // Options again after the list of names, under a heading of their own.
    {nullptr, 0, nullptr, 0, "Other archive format options:", GRID_FORMAT_LIST + 2},
    {"old-archive", OLD_ARCHIVE_OPTION, nullptr, 0, "same as --format=v7", GRID_FORMAT_LIST + 3},
    {"portability", 0, nullptr, OPTION_ALIAS, nullptr, GRID_FORMAT_LIST + 3},
    {"posix", POSIX_OPTION, nullptr, 0, "same as --format=posix", GRID_FORMAT_LIST + 3},
    {"pax-option", PAX_OPTION, "keyword[[:]=value][,keyword[[:]=value]]...", 0,
     "control pax keywords", GRID_FORMAT_LIST + 3},
    {"label", 'V', "TEXT", 0,
     "create archive with volume name TEXT; at list/extract time, use TEXT as a globbing pattern "
     "for volume name",
     GRID_FORMAT_LIST + 3},

    {nullptr, 0, nullptr, 0, "Compression options:", GRID_COMPRESS},
    {"auto-compress", 'a', nullptr, 0, "use archive suffix to determine the compression program",
     GRID_COMPRESS + 1},
    {"no-auto-compress", NO_AUTO_COMPRESS_OPTION, nullptr, 0,
     "do not use archive suffix to determine the compression program", GRID_COMPRESS + 1},
    {"use-compress-program", 'I', "PROG", 0,
     "filter through PROG (must accept -d); PROG may carry arguments, split as the shell splits "
     "words",
     GRID_COMPRESS + 1},
    {"bzip2", 'j', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"gzip", 'z', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"gunzip", 0, nullptr, OPTION_ALIAS, nullptr, GRID_COMPRESS + 1},
    {"ungzip", 0, nullptr, OPTION_ALIAS, nullptr, GRID_COMPRESS + 1},
    {"compress", 'Z', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"uncompress", 0, nullptr, OPTION_ALIAS, nullptr, GRID_COMPRESS + 1},
    {"lzip", LZIP_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"lzma", LZMA_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"lzop", LZOP_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"xz", 'J', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"zstd", ZSTD_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"compress-threads", COMPRESS_THREADS_OPTION, "N", 0,
     "compress gzip, bzip2, xz and zstd archives in process on N threads (0, the default: one "
     "per processor); the output does not depend on N",
     GRID_COMPRESS + 1},
    {"compress-level", COMPRESS_LEVEL_OPTION, "N", 0,
     "compression level N: gzip 1 to 9 (default 6), bzip2 1 to 9 (default 9), xz 0 to 9 (default "
     "6), zstd 1 to 19 (default 3); a compressor program is given it as its option -N",
     GRID_COMPRESS + 1},

    {nullptr, 0, nullptr, 0, "Local file selection:", GRID_FILES},
    {"add-file", ADD_FILE_OPTION, "FILE", 0,
     "add given FILE to the archive (useful if its name starts with a dash)", GRID_FILES + 1},
    {"directory", 'C', "DIR", 0, "change to directory DIR", GRID_FILES + 1},
    {"one-top-level", ONE_TOP_LEVEL_OPTION, "DIR", OPTION_ARG_OPTIONAL,
     "extract every member below DIR (by default the archive's name without its suffixes)",
     GRID_FILES + 1},
    {"files-from", 'T', "FILE", 0, "get names to extract or create from FILE", GRID_FILES + 1},
    {"null", NULL_OPTION, nullptr, 0, "-T reads null-terminated names, disable -C", GRID_FILES + 1},
    {"no-null", NO_NULL_OPTION, nullptr, 0, "disable the effect of the previous --null option",
     GRID_FILES + 1},
    {"verbatim-files-from", VERBATIM_FILES_FROM_OPTION, nullptr, 0,
     "-T reads every line as a file name, even one that starts with a dash", GRID_FILES + 1},
    {"no-verbatim-files-from", NO_VERBATIM_FILES_FROM_OPTION, nullptr, 0,
     "-T treats lines that start with a dash as options (default)", GRID_FILES + 1},
    {"unquote", UNQUOTE_OPTION, nullptr, 0, "unquote filenames read with -T (default)",
     GRID_FILES + 1},
    {"no-unquote", NO_UNQUOTE_OPTION, nullptr, 0, "do not unquote filenames read with -T",
     GRID_FILES + 1},
    {"exclude", EXCLUDE_OPTION, "PATTERN", 0, "exclude files, given as a PATTERN", GRID_FILES + 1},
    {"exclude-from", 'X', "FILE", 0, "exclude patterns listed in FILE", GRID_FILES + 1},
    {"exclude-caches", EXCLUDE_CACHES_OPTION, nullptr, 0,
     "exclude contents of directories containing CACHEDIR.TAG, except for the tag file itself",
     GRID_FILES + 1},
    {"exclude-caches-under", EXCLUDE_CACHES_UNDER_OPTION, nullptr, 0,
     "exclude everything under directories containing CACHEDIR.TAG", GRID_FILES + 1},
    {"exclude-caches-all", EXCLUDE_CACHES_ALL_OPTION, nullptr, 0,
     "exclude directories containing CACHEDIR.TAG", GRID_FILES + 1},
    {"exclude-tag", EXCLUDE_TAG_OPTION, "FILE", 0,
     "exclude contents of directories containing FILE, except for FILE itself", GRID_FILES + 1},
    {"exclude-tag-under", EXCLUDE_TAG_UNDER_OPTION, "FILE", 0,
     "exclude everything under directories containing FILE", GRID_FILES + 1},
    {"exclude-tag-all", EXCLUDE_TAG_ALL_OPTION, "FILE", 0, "exclude directories containing FILE",
     GRID_FILES + 1},
    {"exclude-vcs", EXCLUDE_VCS_OPTION, nullptr, 0, "exclude version control system directories",
     GRID_FILES + 1},
    {"exclude-vcs-ignores", EXCLUDE_VCS_IGNORES_OPTION, nullptr, 0,
     "read exclude patterns from the VCS ignore files", GRID_FILES + 1},
    {"exclude-backups", EXCLUDE_BACKUPS_OPTION, nullptr, 0, "exclude backup and lock files",
     GRID_FILES + 1},
    {"no-recursion", NO_RECURSION_OPTION, nullptr, 0,
     "avoid descending automatically in directories", GRID_FILES + 1},
    {"one-file-system", ONE_FILE_SYSTEM_OPTION, nullptr, 0,
     "stay in local file system when creating archive", GRID_FILES + 1},
    {"recursion", RECURSION_OPTION, nullptr, 0, "recurse into directories (default)",
     GRID_FILES + 1},
    {"sort", SORT_OPTION, "ORDER", 0, "directory sorting order: none (default), name or inode",
     GRID_FILES + 1},
    {"absolute-names", 'P', nullptr, 0, "don't strip leading `/'s from file names", GRID_FILES + 1},
    {"dereference", 'h', nullptr, 0, "follow symlinks; archive and dump the files they point to",
     GRID_FILES + 1},
    {"hard-dereference", HARD_DEREFERENCE_OPTION, nullptr, 0,
     "follow hard links; archive and dump the files they refer to", GRID_FILES + 1},
    {"starting-file", 'K', "MEMBER-NAME", 0, "begin at member MEMBER-NAME in the archive",
     GRID_FILES + 1},
    {"newer", 'N', "DATE-OR-FILE", 0, "only store files newer than DATE-OR-FILE", GRID_FILES + 1},
    {"after-date", 0, nullptr, OPTION_ALIAS, nullptr, GRID_FILES + 1},
    {"newer-mtime", NEWER_MTIME_OPTION, "DATE", 0, "compare date and time when data changed only",
     GRID_FILES + 1},
    {"backup", BACKUP_OPTION, "CONTROL", OPTION_ARG_OPTIONAL,
     "backup before removal, choose version CONTROL", GRID_FILES + 1},
    {"suffix", SUFFIX_OPTION, "STRING", 0,
     "backup before removal, override usual suffix ('~' unless overridden by environment "
     "variable SIMPLE_BACKUP_SUFFIX)",
     GRID_FILES + 1},

    {nullptr, 0, nullptr, 0, "File name transformations:", GRID_TRANSFORM},
    {"strip-components", STRIP_COMPONENTS_OPTION, "NUMBER", 0,
     "strip NUMBER leading components from file names on extraction", GRID_TRANSFORM + 1},
    {"transform", TRANSFORM_OPTION, "EXPRESSION", 0,
     "use sed replace EXPRESSION to transform file names", GRID_TRANSFORM + 1},
    {"xform", 0, nullptr, OPTION_ALIAS, nullptr, GRID_TRANSFORM + 1},

    {nullptr, 0, nullptr, 0,
     "File name matching options (affect both exclude and include patterns):", GRID_MATCH},
    {"ignore-case", IGNORE_CASE_OPTION, nullptr, 0, "ignore case", GRID_MATCH + 1},
    {"anchored", ANCHORED_OPTION, nullptr, 0, "patterns match file name start", GRID_MATCH + 1},
    {"no-anchored", NO_ANCHORED_OPTION, nullptr, 0,
     "patterns match after any `/' (default for exclusion)", GRID_MATCH + 1},
    {"no-ignore-case", NO_IGNORE_CASE_OPTION, nullptr, 0, "case sensitive matching (default)",
     GRID_MATCH + 1},
    {"wildcards", WILDCARDS_OPTION, nullptr, 0, "use wildcards (default for exclusion)",
     GRID_MATCH + 1},
    {"no-wildcards", NO_WILDCARDS_OPTION, nullptr, 0, "verbatim string matching", GRID_MATCH + 1},
    {"no-wildcards-match-slash", NO_WILDCARDS_MATCH_SLASH_OPTION, nullptr, 0,
     "wildcards do not match `/'", GRID_MATCH + 1},
    {"wildcards-match-slash", WILDCARDS_MATCH_SLASH_OPTION, nullptr, 0,
     "wildcards match `/' (default for exclusion)", GRID_MATCH + 1},

    {nullptr, 0, nullptr, 0, "Informative output:", GRID_INFO},
    {"verbose", 'v', nullptr, 0, "verbosely list files processed", GRID_INFO + 1},
    {"warning", WARNING_OPTION, "KEYWORD", 0, "warning control", GRID_INFO + 1},
    {"checkpoint", CHECKPOINT_OPTION, "NUMBER", OPTION_ARG_OPTIONAL,
     "display progress messages every NUMBERth record (default 10)", GRID_INFO + 1},
    {"checkpoint-action", CHECKPOINT_ACTION_OPTION, "ACTION", 0,
     "execute ACTION on each checkpoint", GRID_INFO + 1},
    {"progress", PROGRESS_OPTION, "always", OPTION_ARG_OPTIONAL,
     "show bytes done, rate, percentage and time left on a line of standard error when it is a "
     "terminal; with 'always', wherever it goes",
     GRID_INFO + 1},
    {"check-links", 'l', nullptr, 0, "print a message if not all links are dumped", GRID_INFO + 1},
    {"totals", TOTALS_OPTION, "SIGNAL", OPTION_ARG_OPTIONAL,
     "print total bytes after processing the archive; with an argument - print total bytes when "
     "this SIGNAL is delivered; Allowed signals are: SIGHUP, SIGQUIT, SIGINT, SIGUSR1 and "
     "SIGUSR2; the names without SIG prefix are also accepted",
     GRID_INFO + 1},
    {"utc", UTC_OPTION, nullptr, 0, "print file modification dates in UTC", GRID_INFO + 1},
    {"full-time", FULL_TIME_OPTION, nullptr, 0, "print file time to its full resolution",
     GRID_INFO + 1},
    {"index-file", INDEX_FILE_OPTION, "FILE", 0, "send verbose output to FILE", GRID_INFO + 1},
    {"block-number", 'R', nullptr, 0, "show block number within archive with each message",
     GRID_INFO + 1},
    {"interactive", 'w', nullptr, 0, "ask for confirmation for every action", GRID_INFO + 1},
    {"confirmation", 0, nullptr, OPTION_ALIAS, nullptr, GRID_INFO + 1},
    {"show-defaults", SHOW_DEFAULTS_OPTION, nullptr, 0, "show tar defaults", GRID_INFO + 1},
    {"show-omitted-dirs", SHOW_OMITTED_DIRS_OPTION, nullptr, 0,
     "when listing or extracting, list each directory that does not match search criteria",
     GRID_INFO + 1},
    {"show-transformed-names", SHOW_TRANSFORMED_NAMES_OPTION, nullptr, 0,
     "show file or archive names after transformation", GRID_INFO + 1},
    {"show-stored-names", 0, nullptr, OPTION_ALIAS, nullptr, GRID_INFO + 1},
    {"quoting-style", QUOTING_STYLE_OPTION, "STYLE", 0,
     "set name quoting style; see below for valid STYLE values", GRID_INFO + 1},
    {"quote-chars", QUOTE_CHARS_OPTION, "STRING", 0, "additionally quote characters from STRING",
     GRID_INFO + 1},
    {"no-quote-chars", NO_QUOTE_CHARS_OPTION, "STRING", 0,
     "disable quoting for characters from STRING", GRID_INFO + 1},

    {nullptr, 0, nullptr, 0, "Compatibility options:", GRID_COMPAT},
    {nullptr, 'o', nullptr, 0,
     "when creating, same as --old-archive; when extracting, same as --no-same-owner",
     GRID_COMPAT + 1},

    {nullptr, 0, nullptr, 0, "Other options:", GRID_OTHER},
    {"restrict", RESTRICT_OPTION, nullptr, 0, "disable use of some potentially harmful options",
     GRID_OTHER + 1},

    // The parser's own help options are ours, so that the help can list the
    // table in its order (tar_help).
    {"help", '?', nullptr, 0, "Give this help list", -1},
    {"usage", USAGE_OPTION, nullptr, 0, "Give a short usage message", -1},
    {"version", VERSION_OPTION, nullptr, 0, "Print program version", -1},

    {nullptr, 0, nullptr, 0, nullptr, 0}};

// The end test looks at the doc as well, because a group heading has neither name nor key and must
// not stop the search. KEY must not be 0: headings and aliases carry that key, so the first
// heading would be returned. Null means that no entry has the key.
const struct argp_option *find_argp_option(const struct argp_option *o, int key) {
  for (; !(o->name == nullptr && o->key == 0 && o->doc == nullptr); o++)
    if (o->key == key) return o;
  return nullptr;
}

// The words and the values below correspond by position, and the null pointer ends only the word
// list. A new order has to be added at the same place in both arrays.
static char const *const sort_mode_args[] = {"none", "name", "inode", nullptr};
static enum savedir_sort const sort_mode_flag[] = {SAVEDIR_SORT_NONE, SAVEDIR_SORT_NAME,
                                                   SAVEDIR_SORT_INODE};

static char const *const hole_detection_args[] = {"seek", "raw", nullptr};
static enum hole_detection_method const hole_detection_types[] = {HOLE_DETECTION_SEEK,
                                                                  HOLE_DETECTION_RAW};

// One word is enough here, because --progress without an argument never consults the list:
// parse_opt then picks PROGRESS_TERMINAL directly.
static char const *const progress_args[] = {"always", nullptr};
static enum progress_mode const progress_types[] = {PROGRESS_ALWAYS};

static char const *const atime_preserve_args[] = {"replace", "system", nullptr};
static enum atime_preserve const atime_preserve_types[] = {replace_atime_preserve,
                                                           system_atime_preserve};

// LONG_NAME comes without its dashes. The result is the very word list that parsing checks
// against, ended by a null pointer, so it cannot drift from what is accepted. Null means that the
// option has no such list here.
const char *const *tar_option_keywords(const char *long_name) {
  static const struct {
    const char *name;
    const char *const *words;
  } lists[] = {{"sort", sort_mode_args},
               {"hole-detection", hole_detection_args},
               {"progress", progress_args},
               {"atime-preserve", atime_preserve_args},
               {"quoting-style", quoting_style_args}};
  for (auto const &l : lists)
    if (strcmp(l.name, long_name) == 0) return l.words;
  return nullptr;
}

// ---------------------------------------------------------------------
// The parse record

static int name_flags(const tar_args *args) {
  // Names of members are taken literally unless --wildcards was given: default_wildcards yields no
  // PATTERN_WILDCARDS here, unlike in exclude_flags. The flags are computed when a name is read,
  // so `--wildcards '*.c' --no-wildcards 'a*'` treats the first name as a pattern and the second
  // as plain text.
  return (args->wildcards == enable_wildcards ? PATTERN_WILDCARDS : 0) | args->include_anchored |
         args->matching_flags | recursion_option;
}

static int exclude_flags(const tar_args *args) {
  // For exclusions the default is the other way round: wildcards are on unless --no-wildcards was
  // given. include_anchored is left out as well, so only an explicit --anchored ties an exclusion
  // to the start of the name.
  return (args->wildcards != disable_wildcards ? PATTERN_WILDCARDS : 0) | args->matching_flags |
         recursion_option;
}

// ---------------------------------------------------------------------
// Date-or-file arguments

int get_date_or_file(struct tar_args *args, const char *option, const char *str,
                     struct timespec *ts) {
  // A text that starts with a slash or a dot can only be a file, and it is an error if that file
  // cannot be examined. Any other text is tried as a date first and as a file name second, so a
  // file whose name reads as a date needs `./` in front.
  if (str[0] == '/' || str[0] == '.') {
    struct stat st;
    // dereference_option is used as it stands at this point of the command line, so a -h that
    // follows the date option no longer affects which file's time is taken.
    if (deref_stat(dereference_option, str, &st) != 0) {
      stat_error(str);
      USAGE_ERROR((0, 0, "Date sample file not found"));
    }
    *ts = st.st_mtim;
    return 0;
  }
  struct timespec t;
  if (!get_date(&t, str, nullptr)) {
    // A text that is no date may name a file all the same.
    struct stat st;
    if (deref_stat(dereference_option, str, &st) == 0) {
      *ts = st.st_mtim;
      return 0;
    }
    // A date that cannot be read would stamp or select every file wrongly;
    // only the braced values of --pax-option keep their text instead.
    if (strcmp(option, "--pax-option") != 0)
      USAGE_ERROR((0, 0, "Unknown date format %s", quote(str)));
    struct timespec shown = {ts->tv_sec, 0};
    WARN((0, 0, "Substituting %s for unknown date format %s", tartime(shown, false), quote(str)));
    ts->tv_nsec = 0;
    // The value 1 makes expand_pax_option copy the braced text unchanged. --mtime and the --newer
    // options can ignore the result, because an unreadable date has ended the run for them above.
    return 1;
  }
  *ts = t;
  // The interpretation is noted and not reported at once, because a -v that decides whether to
  // report it may still follow on the command line. New records go to the front of the list, so
  // the reports come out last option first. Times taken from a file leave no record.
  auto *p = new textual_date{args->textual_date, option, t, str};
  args->textual_date = p;
  return 0;
}

// Runs after parsing, when verbose_option has its final value. The records are freed whether or
// not anything is printed.
void report_textual_dates(struct tar_args *args) {
  struct textual_date *p = args->textual_date;
  while (p) {
    struct textual_date *next = p->next;
    if (verbose_option) {
      const char *val = tartime(p->ts, true);
      // A date that already reads exactly as tar would print it needs no message; the warning is
      // for texts such as relative dates, whose meaning the user may want to check.
      if (strcmp(p->date.c_str(), val) != 0)
        WARN((0, 0, "Option %s: Treating date `%s' as %s", p->option, p->date.c_str(), val));
    }
    delete p;
    p = next;
  }
  // With the list emptied, a further call finds nothing to report and nothing to free twice.
  args->textual_date = nullptr;
}

// Works through the comma-separated segments and replaces a value that is wholly in braces by its
// time in seconds: `exthdr.mtime={1970-01-02 00:00 UTC},delete=x` becomes
// `exthdr.mtime=86400,delete=x`. A comma ends a segment even within braces, so a date must be
// written without one. Segments without `=` and values without braces pass through, apart from
// blanks after the `=`.
std::string expand_pax_option(struct tar_args *targs, const char *arg) {
  std::string out;
  while (*arg) {
    size_t seglen = strcspn(arg, ",");
    // The search stays within the segment, so an `=` in a later keyword is not taken for this
    // one's. Since the first `=` counts, a preceding colon as in `name:=value` stays part of the
    // copied keyword.
    const char *p = static_cast<const char *>(memchr(arg, '=', seglen));
    if (p) {
      size_t len = p - arg + 1;
      out.append(arg, len);
      // From here on LEN is the length of the value, and it shrinks with each blank skipped below.
      // The skipping cannot leave the segment, because it stops at the comma or at the end of the
      // text.
      len = seglen - len;
      for (++p; *p && isspace((unsigned char)*p); p++) len--;
      // The closing brace must be the last character of the segment. `{now}` is read as a date,
      // while `{now}x` is copied as plain text.
      if (*p == '{' && len > 1 && p[len - 1] == '}') {
        std::string date(p + 1, len - 2);
        struct timespec ts = {0, 0};
        if (get_date_or_file(targs, "--pax-option", date.c_str(), &ts) == 0) {
          char buf[32];
          // Only whole seconds are written; a fraction in the date, or in the file time it was
          // taken from, is dropped. The cast gives %jd the width it expects whatever the size of
          // time_t.
          snprintf(buf, sizeof buf, "%jd", (intmax_t)ts.tv_sec);
          out += buf;
        } else
          out.append(p, len);
      } else
        out.append(p, len);
    } else
      out.append(arg, seglen);
    arg += seglen;
    // The comma is copied only where one was found, so the number of segments stays the same and a
    // trailing comma survives.
    if (*arg) {
      out += ',';
      arg++;
    }
  }
  return out;
}

// ---------------------------------------------------------------------
// Numbers

// Unsigned decimal: optional leading white space, digits only.
static bool parse_uintmax(const char *s, uintmax_t *result) {
  while (isspace((unsigned char)*s)) s++;
  // Requiring a digit here turns down an empty argument and one with a sign, which strtoul would
  // accept and, for a minus, wrap to a huge value.
  if (!isdigit((unsigned char)*s)) return false;
  uintmax_t v = 0;
  for (; isdigit((unsigned char)*s); s++) {
    unsigned d = *s - '0';
    // Tests for overflow before it can happen. With 64 bits the largest value is
    // 18446744073709551615: at v = 1844674407370955161 a next digit of 5 is still accepted, while
    // 6 makes the quotient one less than v and the number is refused.
    if (v > (UINTMAX_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  // Text after the digits, even a blank, makes the whole argument invalid, so `20k` is an error
  // and not 20. *RESULT is written only on success.
  if (*s) return false;
  *result = v;
  return true;
}

// "NAME:ID" from --owner or --group: the name as given and the number, no
// lookup. False when ARG has no colon; *VALID tells whether both parts are
// usable (a name, and a number not above 2147483647).
static bool parse_name_and_id(const char *arg, std::optional<std::string> &name, uintmax_t *id,
                              bool *valid) {
  // The last colon separates the parts, so `a:b:100` means the name `a:b` with the number 100.
  const char *colon = strrchr(arg, ':');
  // *VALID stays unset on this path, so callers may look at it only after a true result. They then
  // go on to the name lookup.
  if (!colon) return false;
  *valid = colon != arg && parse_uintmax(colon + 1, id) && *id <= INT32_MAX;
  // NAME is filled only from a usable argument. Callers clear it first, so a name from an earlier
  // option cannot survive next to a new number.
  if (*valid) name.emplace(arg, colon - arg);
  return true;
}

// ---------------------------------------------------------------------
// The option handler

[[noreturn]] static void tar_help(struct argp_state *state, unsigned flags);

// argp calls this once for each option and, because of ARGP_IN_ORDER, for each plain name at its
// place among them. Options that shape matching, recursion or the directory therefore act on the
// names and patterns that come after them. Most cases just store a setting; whatever depends on
// the complete command line is left to the checks in decode_options. ARGS carries the settings
// that are needed only until those checks are done.
static error_t parse_opt(int key, char *arg, struct argp_state *state) {
  tar_args *args = static_cast<tar_args *>(state->input);

  switch (key) {
    // A plain word and --add-file share this path, but only --add-file can bring in a name that
    // starts with a dash without its being read as an option. input_files records that a name was
    // given, for the later checks.
    case ARGP_KEY_ARG:
    case ADD_FILE_OPTION:
      name_add_name(arg, name_flags(args));
      args->input_files = true;
      break;

    case 'A':
      set_subcommand_option(CAT_SUBCOMMAND);
      break;
    case 'a':
      // Only noted here. check_subcommand looks at the suffix when creating, once the archive name
      // is known, so -a may stand before or after -f.
      args->compress_autodetect = true;
      break;
    case NO_AUTO_COMPRESS_OPTION:
      args->compress_autodetect = false;
      break;

    case 'b': {
      uintmax_t u;
      // The second bound keeps the record size within 32 bits: with blocks of 512 bytes,
      // 4294967295 / 512 allows factors up to 8388607. Zero is refused, since a record must hold
      // at least one block.
      if (!(parse_uintmax(arg, &u) && u <= INT_MAX && u >= 1 && u <= UINT32_MAX / BLOCKSIZE))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid blocking factor"));
      blocking_factor = (int)u;
      // blocking_factor and record_size describe the same thing and are set as a pair, here and
      // under --record-size. When both options are given, the later one decides both values.
      record_size = u * BLOCKSIZE;
      break;
    }
    case 'B':
      read_full_records_option = true;
      break;
    case 'c':
      set_subcommand_option(CREATE_SUBCOMMAND);
      break;
    case 'C':
      name_add_dir(arg);
      break;
    case 'd':
      set_subcommand_option(DIFF_SUBCOMMAND);
      break;
    case 'f':
      // Stores the argument pointer, not a copy. Repeated -f options add up in order, and
      // settle_archive_names accepts more than one only together with -M.
      archive_name_array.push_back(arg);
      archive_names = archive_name_array.size();
      break;
    case 'F':
      info_script_option = arg;
      multi_volume_option = true;
      break;
    case FULL_TIME_OPTION:
      full_time_option = true;
      break;
    case 'g':
      // A snapshot file implies both the incremental mode and the comparison by date. -G sets only
      // the former.
      listed_incremental_option = arg;
      after_date_option = true;
      incremental_option = true;
      break;
    case 'G':
      incremental_option = true;
      break;
    case 'h':
      dereference_option = true;
      break;
    case HARD_DEREFERENCE_OPTION:
      hard_dereference_option = true;
      break;
    case 'i':
      ignore_zeros_option = true;
      break;
    case 'I': {
      std::vector<std::string> words;
      // The split is a check only, so that an unmatched quote or an empty command is reported as a
      // usage error now and not when the program is started. The words are discarded and the
      // original text is kept.
      if (!split_command_words(arg, words))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid compression program"));
      set_use_compress_program_option(arg);
      // Marks the program as a command written by the user, possibly with arguments. The options
      // that name a compressor, such as -z, leave this mark alone.
      compress_program_is_command = true;
      break;
    }
    case 'j':
      set_use_compress_program_option("bzip2");
      break;
    case 'J':
      set_use_compress_program_option("xz");
      break;
    case 'k':
      // -k, -U and the --overwrite, --keep-newer-files, --skip-old-files and --no-overwrite-dir
      // options all write this one variable, so the last of them on the command line wins.
      // --recursive-unlink overrides them all in settle_derived_options.
      old_files_option = KEEP_OLD_FILES;
      break;
    case 'K':
      starting_file_option = true;
      // The name goes to addname directly and input_files stays false, so -K alone does not count
      // as a file list: --occurrence is still refused and -c still asks for something to archive.
      addname(arg, 0, true, nullptr);
      break;
    case ONE_FILE_SYSTEM_OPTION:
      one_file_system_option = true;
      break;
    case 'l':
      check_links_option = true;
      break;
    case 'L': {
      uintmax_t u;
      if (!parse_uintmax(arg, &u))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid tape length"));
      // The product is formed as a double, since 1024 times a large value of u would overflow the
      // integer type. `-L 100` gives 102400 bytes. A length of 0 is accepted and bypasses the
      // comparison with the record size in settle_derived_options.
      tape_length_option = 1024 * (double)u;
      multi_volume_option = true;
      break;
    }
    case LEVEL_OPTION: {
      uintmax_t u;
      if (!(parse_uintmax(arg, &u) && u <= INT_MAX))
        USAGE_ERROR((0, 0, "Invalid incremental level value"));
      incremental_level = (int)u;
      break;
    }
    case LZIP_OPTION:
      set_use_compress_program_option("lzip");
      break;
    case LZMA_OPTION:
      set_use_compress_program_option("lzma");
      break;
    case LZOP_OPTION:
      set_use_compress_program_option("lzop");
      break;
    case ZSTD_OPTION:
      set_use_compress_program_option("zstd");
      break;
    case COMPRESS_THREADS_OPTION: {
      uintmax_t u;
      // Zero is valid and stands for one thread per processor, so only the upper end needs a
      // limit.
      if (!(parse_uintmax(arg, &u) && u <= 1024))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid number of threads"));
      compress_threads_option = (int)u;
      break;
    }
    case COMPRESS_LEVEL_OPTION: {
      uintmax_t u;
      // A coarse limit, because the range that applies depends on the compressor, which a later
      // option or the archive's suffix may still choose. check_compress_level is called for that
      // once the compressor is settled.
      if (!(parse_uintmax(arg, &u) && u <= 99))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid compression level"));
      compress_level_option = (int)u;
      break;
    }
    case 'm':
      touch_option = true;
      break;
    case 'M':
      multi_volume_option = true;
      break;
    case MTIME_OPTION:
      get_date_or_file(args, "--mtime", arg, &mtime_option);
      set_mtime_option = true;
      break;
    case 'n':
      // Three states: set_option_defaults stores -1 for undecided, and -n and --no-seek replace it
      // by 1 and 0.
      seek_option = 1;
      break;
    case NO_SEEK_OPTION:
      seek_option = 0;
      break;
    case 'N':
      // -N differs from --newer-mtime in this flag alone, and then shares its date handling.
      after_date_option = true;
      [[fallthrough]];
    case NEWER_MTIME_OPTION:
      // A real time has nanoseconds of 0 or more, and the default holds -1, so tv_nsec tells
      // whether a threshold was already given. A second one is refused even if it names the same
      // date.
      if (newer_mtime_option.tv_nsec >= 0) USAGE_ERROR((0, 0, "More than one threshold date"));
      get_date_or_file(args, key == NEWER_MTIME_OPTION ? "--newer-mtime" : "--after-date", arg,
                       &newer_mtime_option);
      break;
    case 'o':
      // What -o means depends on the operation, which may come later on the command line, so
      // settle_format interprets it after parsing.
      args->o_option = true;
      break;
    case 'O':
      to_stdout_option = true;
      break;
    case 'p':
      // A three-way setting: 1 demands the archived permissions and -1 refuses them, with the last
      // such option deciding. --preserve also sets 1.
      same_permissions_option = 1;
      break;
    case 'P':
      absolute_names_option = true;
      break;
    case 'r':
      set_subcommand_option(APPEND_SUBCOMMAND);
      break;
    case 'R':
      block_number_option = true;
      break;
    case 's':
      same_order_option = true;
      break;
    case 'S':
      sparse_option = true;
      break;
    case SPARSE_VERSION_OPTION: {
      sparse_option = true;
      // Version numbers are unsigned: strtoul alone would take a sign.
      char *p;
      errno = 0;
      // `0.1` gives major 0 and minor 1. Without a dot the minor number keeps its present value,
      // which is 0 unless an earlier --sparse-version changed it.
      unsigned long major = strtoul(arg, &p, 10);
      unsigned long minor = tar_sparse_minor;
      if (*p == '.') minor = strtoul(p + 1, &p, 10);
      // Rejects trailing text, signs anywhere, numbers too large for unsigned long (errno, which
      // is why it was cleared above) and those that fit there but not in an unsigned int.
      if (*p || strpbrk(arg, "+-") || errno || major > UINT_MAX || minor > UINT_MAX)
        USAGE_ERROR((0, 0, "Invalid sparse version value"));
      tar_sparse_major = major;
      tar_sparse_minor = minor;
      break;
    }
    case 't':
      set_subcommand_option(LIST_SUBCOMMAND);
      // Listing counts as one level of verbosity by itself, so `-t` stands at 1 and `-tv` at 2. A
      // repeated -t raises it further, although the repeated mode is harmless.
      verbose_option++;
      break;
    case TEST_LABEL_OPTION:
      set_subcommand_option(TEST_LABEL_SUBCOMMAND);
      break;
    case 'T':
      // Splices the words of the file into the command line being parsed, so they arrive here as
      // further arguments. Options that govern the reading, such as --null or
      // --verbatim-files-from, must therefore come before -T.
      update_argv(arg, state);
      // Remembered apart from input_files, so that creating from a list that turns out to be empty
      // is not refused as an empty archive.
      files_from_option = true;
      break;
    case 'u':
      set_subcommand_option(UPDATE_SUBCOMMAND);
      break;
    case 'U':
      old_files_option = UNLINK_FIRST_OLD_FILES;
      break;
    case UTC_OPTION:
      utc_option = true;
      break;
    case 'v':
      verbose_option++;
      warning_option |= WARN_VERBOSE_WARNINGS;
      break;
    case 'V':
      volume_label_option = arg;
      break;
    case 'w':
      interactive_option = true;
      break;
    case 'W':
      verify_option = true;
      break;
    case 'x':
      set_subcommand_option(EXTRACT_SUBCOMMAND);
      break;
    case 'X':
      // The patterns get the matching flags in force at this point. The terminator is fixed to a
      // newline, so --null does not change how these files are read.
      if (add_exclude_file(add_exclude, excluded, arg, exclude_flags(args), '\n') != 0) {
        // errno is copied first because quotearg_colon, evaluated while the message is built, may
        // overwrite it.
        int e = errno;
        FATAL_ERROR((0, e, "%s", quotearg_colon(arg)));
      }
      break;
    case 'z':
      set_use_compress_program_option("gzip");
      break;
    case 'Z':
      set_use_compress_program_option("compress");
      break;
    case ANCHORED_OPTION:
      args->matching_flags |= PATTERN_ANCHORED;
      break;
    case ATIME_PRESERVE_OPTION:
      // XARGMATCH turns the word into the value at the same position of the second array and ends
      // the run if the word does not fit. Without a METHOD the times are put back after reading.
      atime_preserve_option =
          arg ? XARGMATCH("--atime-preserve", arg, atime_preserve_args, atime_preserve_types)
              : replace_atime_preserve;
#ifndef O_NOATIME
      // The method rests on the O_NOATIME open flag, so where the system headers lack it the
      // request is refused here.
      if (atime_preserve_option == system_atime_preserve)
        FATAL_ERROR((0, 0, "--atime-preserve='system' is not supported on this platform"));
#endif
      break;
    case CHECK_DEVICE_OPTION:
      check_device_option = true;
      break;
    case NO_CHECK_DEVICE_OPTION:
      check_device_option = false;
      break;
    case CHECKPOINT_OPTION:
      if (arg) {
        char *p;
        // A leading dot asks for the `.` action as well: `--checkpoint=.100` registers that action
        // and then reads 100 as the interval.
        if (*arg == '.') {
          checkpoint_compile_action(".");
          arg++;
        }
        // Base 0 follows the C notation, unlike the other numeric options: `0x10` is 16 and `010`
        // is 8.
        checkpoint_option = (int)strtoul(arg, &p, 0);
        if (*p) FATAL_ERROR((0, 0, "--checkpoint value is not an integer"));
      } else
        checkpoint_option = 10;
      break;
    case CLAMP_MTIME_OPTION:
      clamp_mtime_option = true;
      break;
    case CHECKPOINT_ACTION_OPTION:
      checkpoint_compile_action(arg);
      break;
    case PROGRESS_OPTION:
      progress_option =
          arg ? XARGMATCH("--progress", arg, progress_args, progress_types) : PROGRESS_TERMINAL;
      break;
    case BACKUP_OPTION:
      backup_option = true;
      // --backup without CONTROL does not erase a value from an earlier --backup=CONTROL. The word
      // itself is interpreted after parsing, in settle_backups.
      if (arg) args->version_control_string = arg;
      break;
    case DELAY_DIRECTORY_RESTORE_OPTION:
      delay_directory_restore_option = true;
      break;
    case NO_DELAY_DIRECTORY_RESTORE_OPTION:
      delay_directory_restore_option = false;
      break;
    case XATTR_OPTION:
      xattrs_option = true;
      break;
    case NO_XATTR_OPTION:
      xattrs_option = false;
      break;
    case XATTR_INCLUDE_OPTION:
    case XATTR_EXCLUDE_OPTION:
      xattrs_mask_add(arg, key == XATTR_INCLUDE_OPTION);
      // A pattern makes sense only with attributes enabled, so it turns them on. A later
      // --no-xattrs switches them off again and leaves the patterns recorded.
      xattrs_option = true;
      break;
    case ACLS_OPTION:
      if (!xattrs_acls_built_in()) FATAL_ERROR((0, 0, "--acls: ACL support is not built in"));
      acls_option = true;
      break;
    case NO_ACLS_OPTION:
      acls_option = false;
      break;
    case SELINUX_CONTEXT_OPTION:
      selinux_context_option = true;
      break;
    case NO_SELINUX_CONTEXT_OPTION:
      selinux_context_option = false;
      break;
    case DELETE_OPTION:
      set_subcommand_option(DELETE_SUBCOMMAND);
      break;
    case EXCLUDE_BACKUPS_OPTION:
      exclude_backup_files();
      break;
    case EXCLUDE_OPTION:
      add_exclude(excluded, arg, exclude_flags(args));
      break;
    case EXCLUDE_CACHES_OPTION:
      // The three cache options differ only in how much of the directory they drop and hand over a
      // test function for the tag file. The --exclude-tag options below pass null in its place.
      add_exclusion_tag("CACHEDIR.TAG", tag_contents, cachedir_file_p);
      break;
    case EXCLUDE_CACHES_UNDER_OPTION:
      add_exclusion_tag("CACHEDIR.TAG", tag_under, cachedir_file_p);
      break;
    case EXCLUDE_CACHES_ALL_OPTION:
      add_exclusion_tag("CACHEDIR.TAG", tag_all, cachedir_file_p);
      break;
    case EXCLUDE_TAG_OPTION:
      add_exclusion_tag(arg, tag_contents, nullptr);
      break;
    case EXCLUDE_TAG_UNDER_OPTION:
      add_exclusion_tag(arg, tag_under, nullptr);
      break;
    case EXCLUDE_TAG_ALL_OPTION:
      add_exclusion_tag(arg, tag_all, nullptr);
      break;
    case EXCLUDE_VCS_OPTION:
      exclude_vcs_files();
      break;
    case EXCLUDE_VCS_IGNORES_OPTION:
      exclude_vcs_ignores_option = true;
      break;
    case HOLE_DETECTION_OPTION:
      // Only for the warning in check_option_pairs. The method is stored separately, and its value
      // could not tell an explicit choice from the default.
      args->hole_detection_option = true;
      hole_detection =
          XARGMATCH("--hole-detection", arg, hole_detection_args, hole_detection_types);
      break;
    case SORT_OPTION:
      savedir_sort_order = XARGMATCH("--sort", arg, sort_mode_args, sort_mode_flag);
      break;
    case FORCE_LOCAL_OPTION:
      force_local_option = true;
      break;
    case 'H':
      set_archive_format(arg);
      break;
    case INDEX_FILE_OPTION:
      index_file_name = arg;
      break;
    case IGNORE_CASE_OPTION:
      args->matching_flags |= FNM_CASEFOLD;
      break;
    case IGNORE_COMMAND_ERROR_OPTION:
      ignore_command_error_option = true;
      break;
    case IGNORE_FAILED_READ_OPTION:
      ignore_failed_read_option = true;
      break;
    case KEEP_NEWER_FILES_OPTION:
      old_files_option = KEEP_NEWER_FILES;
      break;
    case KEEP_DIRECTORY_SYMLINK_OPTION:
      keep_directory_symlink_option = true;
      break;
    case SKIP_OLD_FILES_OPTION:
      // Keeping old files never raises the exit status or prints anything.
      old_files_option = KEEP_OLD_FILES;
      break;
    case ONE_TOP_LEVEL_OPTION:
      // A missing and an empty DIR are stored alike. When extracting, check_subcommand notices the
      // empty directory name and derives one from the first archive's name.
      one_top_level_dir = arg && *arg ? arg : "";
      break;
    case GROUP_OPTION: {
      gid_t g;
      uintmax_t u;
      bool valid;
      // Drops the name of an earlier --group=NAME:GID, so that it is not combined with the number
      // chosen now.
      group_name_option.reset();
      // Three forms are tried in turn: NAME:GID without any lookup, a group name of fewer than 32
      // characters, then a bare number. A group that is itself named `100` therefore wins over the
      // number 100. Keeping numbers to INT32_MAX also keeps them apart from (gid_t)-1, which means
      // that no group was given.
      if (parse_name_and_id(arg, group_name_option, &u, &valid)) {
        if (!valid) FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid group"));
        group_option = (gid_t)u;
      } else if (strlen(arg) < 32 && gname_to_gid(arg, &g))
        group_option = g;
      else if (parse_uintmax(arg, &u) && u <= INT32_MAX)
        group_option = (gid_t)u;
      else
        FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid group"));
      break;
    }
    case MODE_OPTION: {
      mode_option = mode_compile(arg);
      if (!mode_option) FATAL_ERROR((0, 0, "Invalid mode given on option"));
      // umask can only be read by setting it, so it is set to 0 for a moment and restored at once.
      initial_umask = umask(0);
      umask(initial_umask);
      break;
    }
    case NO_ANCHORED_OPTION:
      // Names have an anchoring default of their own, held in include_anchored. It must be cleared
      // along with the common flag, or names would stay anchored while exclusions would not.
      args->include_anchored = 0;
      args->matching_flags &= ~PATTERN_ANCHORED;
      break;
    case NO_IGNORE_CASE_OPTION:
      args->matching_flags &= ~FNM_CASEFOLD;
      break;
    case NO_IGNORE_COMMAND_ERROR_OPTION:
      ignore_command_error_option = false;
      break;
    case NO_OVERWRITE_DIR_OPTION:
      old_files_option = NO_OVERWRITE_DIR_OLD_FILES;
      break;
    case NO_QUOTE_CHARS_OPTION:
      for (const char *p = arg; *p; p++) set_char_quoting(nullptr, *p, 0);
      break;
    case NO_WILDCARDS_OPTION:
      args->wildcards = disable_wildcards;
      break;
    case NO_WILDCARDS_MATCH_SLASH_OPTION:
      // FNM_PATHNAME is the flag that keeps a wildcard from matching a slash, hence set here and
      // cleared by --wildcards-match-slash.
      args->matching_flags |= FNM_PATHNAME;
      break;
    case NULL_OPTION:
      // Applies to the -T files read from here on; --no-null returns to lines.
      filename_terminator = '\0';
      break;
    case NO_NULL_OPTION:
      filename_terminator = '\n';
      break;
    case VERBATIM_FILES_FROM_OPTION:
      verbatim_files_from_option = true;
      break;
    case NO_VERBATIM_FILES_FROM_OPTION:
      verbatim_files_from_option = false;
      break;
    case NUMERIC_OWNER_OPTION:
      numeric_owner_option = true;
      break;
    case OCCURRENCE_OPTION:
      // Without a NUMBER the first occurrence is meant. An explicit 0 is accepted and then counts
      // as no --occurrence in check_occurrence.
      if (!arg)
        occurrence_option = 1;
      else {
        uintmax_t u;
        if (!parse_uintmax(arg, &u))
          FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid number"));
        occurrence_option = u;
      }
      break;
    case OLD_ARCHIVE_OPTION:
      // Writes the same variable as --format and --posix, so the last of these options decides.
      // The -o option is weighed later and replaces that choice when creating.
      archive_format = V7_FORMAT;
      break;
    case OVERWRITE_DIR_OPTION:
      old_files_option = DEFAULT_OLD_FILES;
      break;
    case OVERWRITE_OPTION:
      old_files_option = OVERWRITE_OLD_FILES;
      break;
    case OWNER_OPTION: {
      uid_t u;
      uintmax_t n;
      bool valid;
      // Works like --group above: the earlier name is dropped, then NAME:UID, a user name of fewer
      // than 32 characters and a bare number are tried in that order.
      owner_name_option.reset();
      if (parse_name_and_id(arg, owner_name_option, &n, &valid)) {
        if (!valid) FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid owner"));
        owner_option = (uid_t)n;
      } else if (strlen(arg) < 32 && uname_to_uid(arg, &u))
        owner_option = u;
      else if (parse_uintmax(arg, &n) && n <= INT32_MAX)
        owner_option = (uid_t)n;
      else
        FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid owner"));
      break;
    }
    case QUOTE_CHARS_OPTION:
      for (const char *p = arg; *p; p++) set_char_quoting(nullptr, *p, 1);
      break;
    case QUOTING_STYLE_OPTION:
      tar_set_quoting_style(arg);
      break;
    case PAX_OPTION: {
      args->pax_option = true;
      // The pax module copies what it keeps.
      std::string s = expand_pax_option(args, arg);
      xheader_set_option(s.data());
      break;
    }
    case POSIX_OPTION:
      archive_format = POSIX_FORMAT;
      break;
    case PRESERVE_OPTION:
      same_permissions_option = 1;
      same_order_option = true;
      WARN((0, 0,
            "The --preserve option is deprecated, use --preserve-permissions --preserve-order "
            "instead"));
      break;
    case RECORD_SIZE_OPTION: {
      uintmax_t u;
      if (!(parse_uintmax(arg, &u) && u <= UINT32_MAX))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid record size"));
      record_size = u;
      // 10240 is accepted and gives a factor of 20 below. 1000 is refused, because it leaves a
      // rest of 488 after one block of 512.
      if (record_size % BLOCKSIZE != 0)
        USAGE_ERROR((0, 0, "Record size must be a multiple of %d.", (int)BLOCKSIZE));
      blocking_factor = (int)(record_size / BLOCKSIZE);
      break;
    }
    case RECURSIVE_UNLINK_OPTION:
      recursive_unlink_option = true;
      break;
    case REMOVE_FILES_OPTION:
      remove_files_option = true;
      break;
    case RESTRICT_OPTION:
      restrict_option = true;
      break;
    case TPX_COMMAND_OPTION:
      tpx_command = arg;
      break;
    case RSH_COMMAND_OPTION:
      rsh_command_option = arg;
      break;
    case SHOW_DEFAULTS_OPTION:
      // Takes effect at once: the defaults are printed and the run ends with status 0, whatever
      // options follow.
      printf("%s\n", format_default_settings().c_str());
      close_stdout();
      exit(0);
    case STRIP_COMPONENTS_OPTION: {
      uintmax_t u;
      if (!(parse_uintmax(arg, &u) && u <= UINT32_MAX))
        USAGE_ERROR((0, 0, "%s: %s", quotearg_colon(arg), "Invalid number of elements"));
      strip_name_components = u;
      break;
    }
    case SHOW_OMITTED_DIRS_OPTION:
      show_omitted_dirs_option = true;
      break;
    case SHOW_TRANSFORMED_NAMES_OPTION:
      show_transformed_names_option = true;
      break;
    case SUFFIX_OPTION:
      // A suffix implies --backup. The argument replaces the value that set_option_defaults took
      // from SIMPLE_BACKUP_SUFFIX.
      backup_option = true;
      args->backup_suffix_string = arg;
      break;
    case TO_COMMAND_OPTION:
      // Unlike the compression options, a repetition is refused even when both commands are the
      // same text.
      if (to_command_option) USAGE_ERROR((0, 0, "Only one --to-command option allowed"));
      to_command_option = arg;
      break;
    case TOTALS_OPTION:
      // With a signal name only the handler is installed; the totals at the end of the run need a
      // separate --totals without an argument.
      if (arg)
        set_stat_signal(arg);
      else
        totals_option = true;
      break;
    case TRANSFORM_OPTION:
      set_transform_expr(arg);
      break;
    case UNQUOTE_OPTION:
      unquote_option = true;
      break;
    case NO_UNQUOTE_OPTION:
      unquote_option = false;
      break;
    case VOLNO_FILE_OPTION:
      volno_file_option = arg;
      break;
    case WARNING_OPTION:
      set_warning_option(arg);
      break;
    case WILDCARDS_OPTION:
      args->wildcards = enable_wildcards;
      break;
    case WILDCARDS_MATCH_SLASH_OPTION:
      args->matching_flags &= ~FNM_PATHNAME;
      break;
    case NO_RECURSION_OPTION:
      // Holds the matching flag itself, FNM_LEADING_DIR or 0, so that name_flags and exclude_flags
      // can merge it directly. Each name or pattern keeps the recursion setting that was current
      // when it was read.
      recursion_option = 0;
      break;
    case RECURSION_OPTION:
      recursion_option = FNM_LEADING_DIR;
      break;
    case SAME_OWNER_OPTION:
      // 1 asks for the archived owner, -1 for the user's own. Outside creation, -o sets -1 in
      // settle_format after parsing and so beats an explicit --same-owner.
      same_owner_option = 1;
      break;
    case NO_SAME_OWNER_OPTION:
      same_owner_option = -1;
      break;
    case NO_SAME_PERMISSIONS_OPTION:
      same_permissions_option = -1;
      break;

    case '?':
      // tar_help does not return, so neither this case nor the next needs a break.
      tar_help(state, ARGP_HELP_STD_HELP);
    case USAGE_OPTION:
      tar_help(state, ARGP_HELP_USAGE);
    case VERSION_OPTION:
      tar_version(stdout, state);
      exit(0);

    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      argp_error(state, "Options `-[0-7][lmh]' not supported by *this* tar");
      break;

    default:
      // Also the proper answer to the events argp sends besides options, such as the start and the
      // end of parsing, for which there is nothing to do here.
      return ARGP_ERR_UNKNOWN;
  }
  return 0;
}

// Called by argp for each text of the help. Returning the pointer it was given leaves the text
// unchanged; any other result must come from malloc, because argp frees it. Callers outside argp,
// such as tar_option_help, have to follow the same rule.
static char *tar_help_filter(int key, const char *text, void *) {
  const char *prog = nullptr;
  switch (key) {
    case 'j':
      prog = "bzip2";
      break;
    case 'z':
      prog = "gzip";
      break;
    case 'Z':
      prog = "compress";
      break;
    case LZIP_OPTION:
      prog = "lzip";
      break;
    case LZMA_OPTION:
      prog = "lzma";
      break;
    case 'J':
      prog = "xz";
      break;
    case LZOP_OPTION:
      prog = "lzop";
      break;
    case ZSTD_OPTION:
      prog = "zstd";
      break;
    // argp asks for this once per parser to get the text that closes the help. Here it is the list
    // of quoting styles and the defaults, built afresh on each call.
    case ARGP_KEY_HELP_EXTRA: {
      std::string s = "Valid arguments for the --quoting-style option are:";
      s += "\n\n";
      tar_list_quoting_styles(s, "  ");
      s += "\n*This* tar defaults to:\n";
      // One setting a line: a line short of the margin is never wrapped.
      for (char c : format_default_settings()) s += c == ' ' ? '\n' : c;
      s += '\n';
      return strdup(s.c_str());
    }
    default:
      return const_cast<char *>(text);
  }
  char *s;
  if (asprintf(&s, "filter the archive through %s", prog) < 0) xalloc_die();
  return s;
}

// The full parser description. decode_options copies it and puts in a shorter table, while
// help_argp takes over its usage line and its text.
static struct argp argp = {options, parse_opt, "[FILE]...", doc, nullptr, tar_help_filter, nullptr};

const struct argp_option *tar_option_table() {
  return options;
}

std::string tar_option_help(const struct argp_option *o) {
  char *s = tar_help_filter(o->key, o->doc, nullptr);
  std::string text = s ? s : "";
  // The filter returns either the entry's own text, which belongs to the table, or a new string
  // that must be freed. An entry without text for which the filter has none either yields null in
  // both places, so nothing is freed.
  if (s != o->doc) free(s);
  return text;
}

const char *tar_help_doc() {
  return doc;
}

// The entries' texts; the extra text belongs to the whole help, once.
static char *tar_entry_help_filter(int key, const char *text, void *input) {
  if (key == ARGP_KEY_HELP_EXTRA) return const_cast<char *>(text);
  return tar_help_filter(key, text, input);
}

// argp sorts the options of a group by name. The help shows the table's
// order instead: each entry (with its aliases) becomes a child argp of its
// own, and the children are ordered by increasing group. The entries keep
// their group numbers, which set where blank lines fall.
static const struct argp *help_argp() {
  // These containers are static because the argp structures point into one another and into the
  // copied entries, and must stay in place while argp prints. They are built on the first call and
  // reused afterwards.
  static std::vector<std::vector<struct argp_option>> units;
  static std::vector<struct argp> argps;
  static std::vector<struct argp_child> children;
  static struct argp root;
  if (!units.empty()) return &root;

  bool hidden = false;  // aliases of a hidden entry are left out with it
  for (const struct argp_option *o = options; o->name || o->key || o->doc; o++) {
    // An entry that is not an alias opens a unit of its own, and headings count as such entries.
    // The aliases that follow join that unit, so they are printed on the same line as the option
    // they belong to.
    if (!(o->flags & OPTION_ALIAS)) {
      hidden = o->flags & OPTION_HIDDEN;
      if (!hidden) units.push_back({});
    }
    if (!hidden && !units.empty()) units.back().push_back(*o);
  }

  // The reservation is required, not just quicker: each child stores the address of an element of
  // argps, and a reallocation while the loop runs would leave those pointers dangling.
  argps.reserve(units.size());
  children.reserve(units.size() + 1);
  for (auto &u : units) {
    // The end marker has to be in place before u.data() is taken, since adding it may move the
    // entries.
    u.push_back({});
    argps.push_back({u.data(), nullptr, nullptr, nullptr, nullptr, tar_entry_help_filter, nullptr});
    // Children are numbered 1, 2, 3 and so on in table order, and argp sorts by that number. This
    // is what keeps the table's order in the output.
    children.push_back({&argps.back(), 0, nullptr, (int)children.size() + 1});
  }
  children.push_back({});
  // The root has neither options nor a parse function, so it is good for printing help and not for
  // parsing.
  root = {nullptr, nullptr, argp.args_doc, argp.doc, children.data(), tar_help_filter, nullptr};
  return &root;
}

[[noreturn]] static void tar_help(struct argp_state *state, unsigned flags) {
  argp_help(help_argp(), stdout, flags, state->name);
  // argp_help returns after printing, so the run is ended here.
  exit(0);
}

// ---------------------------------------------------------------------
// Option processing

// "tar cvbf 20 out.tar dir" becomes "tar -c -v -b 20 -f out.tar dir".
// The expanded argument vector and its option words live for the run.
static std::vector<std::string> traditional_words;
static std::vector<char *> traditional_argv;

// Rewrites the vector only when the first argument does not start with a dash; otherwise the
// caller's pointers stay as they are. It must see the arguments as typed, since it looks at
// argv[1] alone.
static void expand_traditional_syntax(int *pargc, char ***pargv) {
  int argc = *pargc;
  char **argv = *pargv;
  if (argc < 2 || argv[1][0] == '-') return;

  const char *letters = argv[1];
  size_t nletters = strlen(letters);
  // The bundle is replaced by one word per letter. `tar cvbf 20 out.tar dir` has 5 words and 4
  // letters, which makes 5 - 1 + 4 = 8 words: tar -c -v -b 20 -f out.tar dir.
  int new_argc = argc - 1 + (int)nletters;
  traditional_words.reserve(nletters);  // no reallocation: pointers into it stay valid
  // One element more than the count, for the null pointer that ends an argument vector.
  traditional_argv.assign(new_argc + 1, nullptr);
  char **new_argv = traditional_argv.data();
  char **out = new_argv;
  char **in = argv;
  *out++ = *in++;  // argv[0]
  in++;            // the bundle
  for (const char *p = letters; *p; p++) {
    traditional_words.push_back(std::string{'-', *p});
    *out++ = traditional_words.back().data();
    const struct argp_option *o = find_argp_option(options, (unsigned char)*p);
    // Letters that need a value take the following words in the order of the letters: in `bf 20
    // out.tar` the 20 goes to -b and out.tar to -f. A letter not in the table is passed on as an
    // option, and the parser reports it.
    if (o && o->arg) {
      if (in == argv + argc) USAGE_ERROR((0, 0, "Old option `%c' requires an argument.", *p));
      *out++ = *in++;
    }
  }
  while (in < argv + argc) *out++ = *in++;
  *out = nullptr;
  *pargc = (int)(out - new_argv);
  *pargv = new_argv;
}

// The default directory of --one-top-level: the archive's base name
// without its compression and ".tar" suffixes; null when none is there.
static const char *top_level_from_archive_name(const char *archive_path) {
  // These suffixes stand for `.tar` and a compression together, so once one matches, nothing more
  // is removed.
  static const char *const tar_like[] = {"tgz", "taz", "taZ", "tbz", "tbz2",
                                         "tz2", "tlz", "txz", "tzst"};
  static const char *const compressed[] = {"gz", "Z", "bz2", "lz", "lzma", "lzo", "xz", "zst"};
  const char *slash = strrchr(archive_path, '/');
  std::string base = slash ? slash + 1 : archive_path;
  auto strip = [&base](const char *suffix) {
    size_t n = strlen(suffix);
    // Demands at least one character before the dot, so a file called `.tar` keeps its name and no
    // empty directory name can result. The test for the dot keeps a name such as `mytar` whole.
    if (base.size() > n + 1 && base[base.size() - n - 1] == '.' &&
        base.compare(base.size() - n, n, suffix) == 0) {
      base.resize(base.size() - n - 1);
      return true;
    }
    return false;
  };
  bool stripped = false;
  for (const char *suffix : tar_like)
    if ((stripped = strip(suffix))) break;
  // `backup.tar.gz` loses `gz`, then `tar`, and gives `backup`; `data.gz` gives `data`; `x.bin`
  // matches nothing and gives null.
  if (!stripped) {
    for (const char *suffix : compressed)
      if ((stripped = strip(suffix))) break;
    // strip() stands on the left of the operator so that it runs even when a compression suffix
    // was already removed. The other way round, `backup.tar.gz` would end as `backup.tar`.
    stripped = strip("tar") || stripped;
  }
  if (!stripped) return nullptr;
  // Keeps the text alive after the return. A later call replaces it, and with it the text behind a
  // pointer handed out earlier.
  static std::string dir;
  dir = std::move(base);
  return dir.c_str();
}

// What the option variables hold before any option is read.
static void set_option_defaults(tar_args &args) {
  // Null when the variable is unset; settle_backups then leaves the built-in suffix in place.
  args.backup_suffix_string = getenv("SIMPLE_BACKUP_SUFFIX");

  subcommand_option = UNKNOWN_SUBCOMMAND;
  archive_format = DEFAULT_FORMAT;
  blocking_factor = DEFAULT_BLOCKING;
  record_size = DEFAULT_BLOCKING * BLOCKSIZE;
  // The list has to exist before parsing, because --exclude and -X add to it as they are read.
  excluded = new_exclude();
  // The negative tv_nsec marks `no threshold given`, which both parse_opt and check_option_pairs
  // test. The earliest possible second makes no file count as older.
  newer_mtime_option = {(time_t)INT64_MIN, -1};
  recursion_option = FNM_LEADING_DIR;
  unquote_option = true;
  tar_sparse_major = 1;
  tar_sparse_minor = 0;
  // The value -1 means that no --owner was given, and likewise for the group below. Numbers on the
  // command line cannot reach it, as they are limited to INT32_MAX.
  owner_option = (uid_t)-1;
  group_option = (gid_t)-1;
  check_device_option = true;
  // -1 means not given, so that an explicit --level=0 can be told apart from it.
  incremental_level = -1;
  seek_option = -1;
}

// The archive format, from -o, --format and what the options need.
static void settle_format(const tar_args &args, bool want_xattrs) {
  // When creating, -o replaces any --format; in all other operations it means --no-same-owner. It
  // is applied before the default is resolved, so -o also settles the format for the checks that
  // follow.
  if (args.o_option) {
    if (subcommand_option == CREATE_SUBCOMMAND)
      archive_format = V7_FORMAT;
    else
      same_owner_option = -1;
  }

  if (args.wildcards == default_wildcards) warn_regex_usage = true;

  // Only an unset format is chosen here: posix when pax keywords or attributes are wanted, kvt
  // otherwise. An unsuitable format that was asked for stays, and check_posix_only reports it.
  if (archive_format == DEFAULT_FORMAT)
    archive_format = args.pax_option || want_xattrs ? POSIX_FORMAT : KVT_FORMAT;

  // A label matters only when creating, since for reading it is a pattern and puts no demand on
  // the format. The v7 and ustar formats are not in the mask, so the combination ends with a usage
  // error.
  if ((volume_label_option && subcommand_option == CREATE_SUBCOMMAND) || incremental_option ||
      multi_volume_option || sparse_option)
    assert_format(FORMAT_MASK(OLDKVT_FORMAT) | FORMAT_MASK(KVT_FORMAT) | FORMAT_MASK(POSIX_FORMAT));
}

// The archive names: $TAPE or the default when none is given; more than
// one only with -M.
static void settle_archive_names() {
  // $TAPE is consulted only when there was no -f at all. After this the list has at least one
  // element, which lets check_subcommand read element 0 without a test.
  if (archive_name_array.empty()) {
    const char *tape = getenv("TAPE");
    archive_name_array.push_back(tape ? tape : DEFAULT_ARCHIVE);
  }
  archive_names = archive_name_array.size();

  if (archive_names > 1 && !multi_volume_option)
    USAGE_ERROR((0, 0, "Multiple archive files require `-M' option"));
}

// --occurrence counts members named in a file list, when reading.
static void check_occurrence(const tar_args &args) {
  if (!occurrence_option) return;
  // Without names there is nothing whose occurrences could be counted.
  if (!args.input_files) USAGE_ERROR((0, 0, "--occurrence is meaningless without a file list"));
  if (subcommand_option != DELETE_SUBCOMMAND && subcommand_option != DIFF_SUBCOMMAND &&
      subcommand_option != EXTRACT_SUBCOMMAND && subcommand_option != LIST_SUBCOMMAND)
    USAGE_ERROR((0, 0, "--occurrence cannot be used in the requested operation mode"));
}

// Options that mean something only with another one, or never with it.
static void check_option_pairs(const tar_args &args) {
  // tv_nsec is 0 or more only if a --newer option stored a date. The snapshot file already decides
  // which files are new, so a second criterion would contradict it.
  if (listed_incremental_option && newer_mtime_option.tv_nsec >= 0)
    USAGE_ERROR((0, 0, "Cannot combine --listed-incremental with --newer"));

  // Only a warning, because the superfluous option changes nothing. The combinations that cannot
  // be honoured are usage errors.
  if (incremental_level != -1 && !listed_incremental_option)
    WARN((0, 0, "--level is meaningless without --listed-incremental"));

  if (args.hole_detection_option && !sparse_option)
    WARN((0, 0, "--hole-detection is meaningless without --sparse"));

  if (clamp_mtime_option && !set_mtime_option)
    USAGE_ERROR((0, 0, "--clamp-mtime needs a date specified using --mtime"));
}

// Volumes: the label's length, and what cannot be done across volumes or
// through a compressor.
static void check_volume_options() {
  // Needs the format that settle_format has resolved; the limit is not applied to the other
  // formats. A label of 90 bytes is accepted for a single archive and refused with -M.
  if (volume_label_option && (archive_format == KVT_FORMAT || archive_format == OLDKVT_FORMAT)) {
    // The label must fit a header's name field (less room for the volume
    // number that multi-volume labels carry).
    size_t limit = multi_volume_option ? 81 : 99;
    if (strlen(volume_label_option) > limit)
      USAGE_ERROR((0, 0, "%s: Volume label is too long (limit is %lu bytes)",
                   quotearg_colon(volume_label_option), (unsigned long)limit));
  }

  if (verify_option) {
    // Verifying means going back over what was written. Here it is ruled out both for archives
    // spread over volumes and for those that pass through a compressor.
    if (multi_volume_option) USAGE_ERROR((0, 0, "Cannot verify multi-volume archives"));
    if (use_compress_program_option) USAGE_ERROR((0, 0, "Cannot verify compressed archives"));
  }

  // Deleting reads and rewrites one open archive in place; across volumes the
  // writer would be left on a volume that is already closed or truncated.
  if (multi_volume_option && subcommand_option == DELETE_SUBCOMMAND)
    USAGE_ERROR((0, 0, "Cannot delete from multi-volume archives"));

  if (use_compress_program_option) {
    if (multi_volume_option) USAGE_ERROR((0, 0, "Cannot use multi-volume compressed archives"));
    // Appending, updating and deleting change an existing archive in place, which is not possible
    // when its bytes can only be reached through a compression filter.
    if (subcommand_option == UPDATE_SUBCOMMAND || subcommand_option == APPEND_SUBCOMMAND ||
        subcommand_option == DELETE_SUBCOMMAND)
      USAGE_ERROR((0, 0, "Cannot update compressed archives"));
    if (subcommand_option == CAT_SUBCOMMAND)
      USAGE_ERROR((0, 0, "Cannot concatenate compressed archives"));
  }
}

// What is written only in the posix format.
static void check_posix_only(const tar_args &args, bool want_xattrs) {
  // settle_format already picks posix when --pax-option comes without a format, so this is reached
  // when another format was asked for. Extracting, comparing and listing are exempt because they
  // take the archive as it is.
  if (args.pax_option && archive_format != POSIX_FORMAT &&
      subcommand_option != EXTRACT_SUBCOMMAND && subcommand_option != DIFF_SUBCOMMAND &&
      subcommand_option != LIST_SUBCOMMAND)
    USAGE_ERROR((0, 0, "--pax-option can be used only on POSIX archives"));

  // Attributes travel only in pax records.
  if (want_xattrs && archive_format != POSIX_FORMAT &&
      (subcommand_option == CREATE_SUBCOMMAND || subcommand_option == APPEND_SUBCOMMAND ||
       subcommand_option == UPDATE_SUBCOMMAND))
    USAGE_ERROR((0, 0, "%s can be used only on POSIX archives",
                 xattrs_option ? "--xattrs"
                 : acls_option ? "--acls"
                               : "--selinux"));
}

// Settings that follow from others, and the limits of -L and -s.
static void settle_derived_options(const tar_args &args) {
  // Runs after parsing, so it overrides -k, --overwrite and the like regardless of their order on
  // the command line.
  if (recursive_unlink_option) old_files_option = UNLINK_FIRST_OLD_FILES;

  // With --test-label the verbosity rises by one when no names were given. In the other operations
  // --utc sets it to exactly 2, whatever number of -v options was counted.
  if (subcommand_option == TEST_LABEL_SUBCOMMAND) {
    if (!args.input_files) verbose_option++;
  } else if (utc_option)
    verbose_option = 2;

  // A volume must be able to hold at least one record. With the default record of 10240 bytes `-L
  // 8` (8192 bytes) is refused and `-L 10` just passes.
  if (tape_length_option && tape_length_option < record_size)
    USAGE_ERROR((0, 0, "Volume length cannot be less than record size"));

  if (same_order_option && listed_incremental_option)
    USAGE_ERROR((0, 0, "--preserve-order is not compatible with --listed-incremental"));
}

// What the operation needs of names and archives: something to create,
// a top-level directory to extract into, standard input for reading.
static void check_subcommand(const tar_args &args) {
  switch (subcommand_option) {
    case CREATE_SUBCOMMAND:
      // files_from_option is enough even if the list held no names, so scripts that produce an
      // empty list still get an archive.
      if (!args.input_files && !files_from_option)
        USAGE_ERROR((0, 0, "Cowardly refusing to create an empty archive"));
      // Standard output has no suffix to judge by, so -a is ignored for it. With several volumes
      // the first name decides.
      if (args.compress_autodetect && strcmp(archive_name_array[0], "-") != 0) {
        // Hands over the program an option may already have chosen along with the archive name.
        // The warnings below read use_compress_program_option again after the call, as it may have
        // changed.
        set_comression_program_by_suffix(archive_name_array[0], use_compress_program_option);
        if (const char *suffix = unknown_tar_suffix(archive_name_array[0])) {
          if (use_compress_program_option)
            WARN((0, 0, "%s: Unknown compression suffix %s; compressing with %s",
                  quotearg_colon(archive_name_array[0]), quote_n(1, suffix),
                  use_compress_program_option));
          else
            WARN((0, 0, "%s: Unknown compression suffix %s; not compressing",
                  quotearg_colon(archive_name_array[0]), quote_n(1, suffix)));
        }
      }
      // Comes after the suffix was looked at, because only now is it settled which compressor the
      // level is for.
      check_compress_level();
      break;
    case EXTRACT_SUBCOMMAND:
      if (one_top_level_dir && !*one_top_level_dir) {
        // Null means that no known suffix was found, so no directory name differs from the
        // archive's own; the user then has to supply one.
        one_top_level_dir = top_level_from_archive_name(archive_name_array[0]);
        if (!one_top_level_dir)
          USAGE_ERROR((0, 0,
                       "Cannot deduce top-level directory name; please set it explicitly "
                       "with --one-top-level=DIR"));
      }
      [[fallthrough]];
    case LIST_SUBCOMMAND:
    case DIFF_SUBCOMMAND:
    case TEST_LABEL_SUBCOMMAND:
      // Claims standard input for the archive under the name of the option that wants it. -T may
      // also read a list from there, and one stream cannot serve both.
      for (const char *name : archive_name_array)
        if (strcmp(name, "-") == 0) request_stdin("f");
      break;
    case CAT_SUBCOMMAND:
    case UPDATE_SUBCOMMAND:
    case APPEND_SUBCOMMAND:
      // These operations read the old archive and then write to the same file, which a pair of
      // standard streams cannot offer.
      for (const char *name : archive_name_array)
        if (strcmp(name, "-") == 0)
          USAGE_ERROR((0, 0, "Options `-Aru' are incompatible with `-f -'"));
      break;
    // Deleting has no demands of its own here, and a run without any operation is reported by
    // tar_main.
    default:
      break;
  }
}

// The listing goes to --index-file, to stderr when members go to stdout,
// else to stdout.
static void open_listing_stream() {
  // An existing index file is emptied. tar_main closes the stream at the end and treats a failed
  // write as an error of the run.
  if (index_file_name) {
    stdlis = fopen(index_file_name, "w");
    if (!stdlis) {
      open_error(index_file_name);
      // Listings are left out rather than sent to a stream never opened.
      stdlis = fopen("/dev/null", "w");
      // The last resort keeps stdlis from being null, so code that prints a listing need not test
      // it.
      if (!stdlis) stdlis = stderr;
    }
  } else
    stdlis = to_stdout_option ? stderr : stdout;
}

static void settle_backups(const tar_args &args) {
  // The copy belongs to the backup module's variable and no longer depends on the environment or
  // the argument vector.
  if (args.backup_suffix_string) simple_backup_suffix = strdup(args.backup_suffix_string);

  if (backup_option) {
    backup_type = xget_version("--backup", args.version_control_string);
    // Backups protect files that extraction would replace. With members going to standard output
    // or to a command no file is replaced, so the option is dropped, as it is for the control word
    // `none`.
    if (backup_type == no_backups || to_stdout_option || to_command_option) backup_option = false;
  }
}

// Agrees with argp's own idea of the end of a table: a heading has a doc, so it does not end it,
// whereas an entry stripped of both name and key could.
static bool is_option_end(const struct argp_option *o) {
  return !o->name && !o->key && !o->doc && !o->group;
}

// The parser converts its whole option table at every call, comparing each
// long name with every name before it: for this table's hundreds of names
// that is most of the work of a short run. It is given instead the entries
// the command line can reach, in their order (an alias after its entry):
// each entry with a short option, and the long names that the words
// starting with "--" may abbreviate; other names are left out. Words that
// -T splices into the command line are not known beforehand: a run that
// may use -T gets the whole table.
static std::vector<struct argp_option> reachable_table;

static const struct argp_option *reachable_options(int argc, char **argv) {
  // The views point into the argument words, which outlive this function, so nothing is copied.
  std::vector<std::string_view> longs;  // the names of "--name[=value]"
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    if (w[0] != '-' || !w[1]) continue;
    if (w[1] != '-') {
      // Any T in a word of short options counts, even one inside a value such as `-fTest.tar`. A
      // wrong guess merely costs the time of converting the whole table, while a missed -T could
      // make spliced-in options unknown.
      if (strchr(w, 'T')) return options;
    } else if (w[2]) {
      std::string_view name = w + 2;
      longs.push_back(name.substr(0, name.find('=')));
    }
  }
  auto reached = [&longs](const char *name) {
    if (!name) return false;
    for (std::string_view w : longs)
      if (std::string_view(name).starts_with(w)) return true;
    return false;
  };

  size_t size = 1;
  for (const struct argp_option *o = options; !is_option_end(o); o++) size++;
  reachable_table.clear();
  reachable_table.reserve(size);
  for (const struct argp_option *o = options; !is_option_end(o);) {
    // One entry with the aliases after it.
    const struct argp_option *end = o + 1;
    while (!is_option_end(end) && (end->flags & OPTION_ALIAS)) end++;
    bool keep = false;
    // Names that exist just as documentation, like the archive formats, are never parsed and can
    // go. Headings drop out too, having neither a name nor a key.
    if (!(o->flags & OPTION_DOC))
      for (const struct argp_option *a = o; a < end; a++) {
        bool named = reached(a->name);
        // `--files-from` or any abbreviation that may mean it leads to -T, so the whole table is
        // needed, as it is for the letter.
        if (named && o->key == 'T') return options;
        // An entry whose key lies within the range of a byte stays even if no long word refers to
        // it, and then loses only its name. One reached alias keeps the whole entry.
        if (named || (a->key > 0 && a->key <= UCHAR_MAX)) keep = true;
      }
    if (keep)
      for (const struct argp_option *a = o; a < end; a++) {
        struct argp_option e = *a;
        // Clearing the name saves the comparisons that make the conversion slow. For `--get` the
        // table holds the entry for `x` without its name, followed by the alias `get`, which takes
        // its key from that entry.
        if (!reached(e.name)) e.name = nullptr;
        // An alias left with neither name nor key would end the table;
        // the entry itself keeps a key-less name (its aliases take its key).
        if (!e.key && !e.name) {
          if (a != o) continue;
          e.name = a->name;
        }
        reachable_table.push_back(e);
      }
    o = end;
  }
  // argp finds the end of the table by this empty entry. The vector is static, so the returned
  // pointer stays good until the next call rebuilds it.
  reachable_table.push_back({});
  return reachable_table.data();
}

// Turns the command line into the option variables in three stages: defaults, parsing, then checks
// on the result as a whole. A bundle without a dash must be expanded before TAR_OPTIONS is put in,
// because otherwise argv[1] could be a word from the environment and the bundle would be taken for
// a file name. The words from TAR_OPTIONS come ahead of the user's, so the command line can
// override them.
static void decode_options(int argc, char **argv) {
  tar_args args;

  // The status argp uses when it ends the run over an error it finds itself, such as an unknown
  // option.
  argp_err_exit_status = 64;
  set_option_defaults(args);

  expand_traditional_syntax(&argc, &argv);
  prepend_default_options(getenv("TAR_OPTIONS"), &argc, &argv);

  // The parser's own messages name the program by its last component;
  // getopt takes that name from argv[0].
  if (const char *slash = strrchr(argv[0], '/')) argv[0] = const_cast<char *>(slash + 1);

  // A copy, so that the global description keeps its full table. The reduced table is computed
  // after TAR_OPTIONS was inserted, since words from there may name long options as well.
  struct argp parser = argp;
  parser.options = reachable_options(argc, argv);
  int idx;
  // ARGP_IN_ORDER delivers names and options in the order written, which -C and the matching
  // options rely on. ARGP_NO_HELP leaves out argp's own help options, because the table has its
  // own.
  if (argp_parse(&parser, argc, argv, ARGP_IN_ORDER | ARGP_NO_HELP, &idx, &args) != 0) exit(2);

  // Words the parser left alone are names too.
  for (; idx < argc; idx++) {
    // These names come after all options, so they get the matching flags in their final state.
    name_add_name(argv[idx], name_flags(&args));
    args.input_files = true;
  }

  // The checks after parsing, in the order their messages take precedence.
  bool want_xattrs = xattrs_option || acls_option || selinux_context_option;
  // Comes first because the checks on labels and on posix-only features read the resolved format.
  // In the same way settle_archive_names must run before check_subcommand, which uses the first
  // archive name.
  settle_format(args, want_xattrs);
  check_occurrence(args);
  settle_archive_names();
  check_option_pairs(args);
  check_volume_options();
  check_posix_only(args, want_xattrs);
  settle_derived_options(args);
  check_subcommand(args);
  open_listing_stream();

  // Points into the vector's storage. No name may be added after this, since a reallocation would
  // leave the cursor dangling.
  archive_name_cursor = archive_name_array.data();
  settle_backups(args);
  checkpoint_finish_compile();
  // Only now is the final verbosity known, which decides whether the dates are shown.
  report_textual_dates(&args);
}

// ---------------------------------------------------------------------
// main

static void new_handler() {
  // operator new calls this when memory runs out and would try again if it returned. xalloc_die
  // ends the run with a message, so code that uses the containers here need not handle a failed
  // allocation.
  xalloc_die();
}

// The user's locale for the categories this program consults. Each
// category is a file to load at every start, and none of the others
// changes anything it does: dates are printed by number, never by
// strftime, so even LC_TIME is not consulted. As with LC_ALL, a category
// that cannot be set leaves the whole locale "C".
static void select_locale() {
  static const int used[] = {LC_CTYPE, LC_COLLATE, LC_MESSAGES, LC_NUMERIC};
  for (int category : used)
    if (!setlocale(category, "")) {
      // Undoes the categories already set, so the program does not run with a mixture of the
      // user's locale and the default one.
      setlocale(LC_ALL, "C");
      return;
    }
}

// Runs one complete invocation: sets up the process, lets decode_options fill the option
// variables, carries out the one operation chosen, then prints the closing reports and closes the
// output streams. Errors that allow work to go on are collected in exit_status, which is the
// result; usage and fatal errors end the process on the spot.
int tar_main(int argc, char **argv) {
  set_start_time();
  // A program can be started with an empty argument vector. The code below takes the program name
  // from argv[0] and searches it for a slash, so this has to be caught first.
  if (!argv[0]) {
    fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
    abort();
  }
  program_name = argv[0];
  std::set_new_handler(new_handler);

  select_locale();

  // The status with which helpers that end the run themselves, such as xalloc_die and
  // close_stdout, leave the program. It matches the 2 used for fatal errors here.
  exit_failure = 2;
  exit_status = 0;
  filename_terminator = '\n';
  // Set before the options are read, so that messages during parsing are quoted properly and
  // --quoting-style can still replace it.
  set_quoting_style(nullptr, escape_quoting_style);

  // Makes sure that descriptors 0 to 2 are open. Otherwise the first file opened could get one of
  // these numbers, and messages would be written into an archive.
  if (int e = stdopen())
    error(2, e, "failed to assert availability of the standard file descriptors");

  archive_name_array.clear();
  archive_name_array.reserve(10);
  archive_names = 0;

  // With SIGPIPE ignored, writing to a filter or reader that has gone away fails with EPIPE and
  // can be reported, where the signal would end the run without a word.
  signal(SIGPIPE, SIG_IGN);
  // The parent process may have left SIGCHLD ignored, and that is inherited across exec. Children
  // would then vanish without leaving a status, and waiting for the compressor could not tell
  // whether it failed.
  signal(SIGCHLD, SIG_DFL);

  decode_options(argc, argv);

  name_init();

  // The number is read before the operation starts and written back by closeout_volume_number
  // after it has ended.
  if (volno_file_option) init_volume_number();

  switch (subcommand_option) {
    case UNKNOWN_SUBCOMMAND:
      // USAGE_ERROR ends the run, so control does not continue into the case below.
      USAGE_ERROR((0, 0, "You must specify one of the `-Acdtrux' or `--test-label'  options"));
    case CAT_SUBCOMMAND:
    case UPDATE_SUBCOMMAND:
    case APPEND_SUBCOMMAND:
      // The three operations share one routine, which can tell them apart by subcommand_option.
      update_archive();
      break;
    case DELETE_SUBCOMMAND:
      delete_archive_members();
      break;
    case CREATE_SUBCOMMAND:
      create_archive();
      break;
    case EXTRACT_SUBCOMMAND:
      // Preparation comes before the first member is read and extract_finish after the last, so
      // that work put off until the end, like the attributes of directories, is done once all
      // members are in place.
      extr_init();
      read_and(extract_archive);
      extract_finish();
      break;
    case LIST_SUBCOMMAND:
      // read_and walks through the archive and hands the members to the function it is given;
      // listing, comparing and extracting differ mainly in that function.
      read_and(list_archive);
      break;
    case DIFF_SUBCOMMAND:
      diff_init();
      read_and(diff_archive);
      break;
    case TEST_LABEL_SUBCOMMAND:
      test_archive_label();
      break;
  }

  // Finishes the progress line before the totals and the closing messages are written, which may
  // go to the same terminal.
  progress_end();

  if (totals_option) print_total_stats();

  if (check_links_option) check_links();

  if (volno_file_option) closeout_volume_number();

  archive_name_array.clear();
  archive_name_array.shrink_to_fit();
  archive_names = 0;
  // The cursor pointed into the vector that was just released, so it is cleared along with it.
  archive_name_cursor = nullptr;
  name_term();

  // A listing lost on its way into the index file is a failure too.
  if (index_file_name && stdlis != stdout && stdlis != stderr) {
    // ferror catches a write that failed earlier, and fclose one that fails while the last
    // buffered data goes out. Both are needed, because a successful close does not reveal the
    // earlier failure.
    bool failed = ferror(stdlis) != 0;
    if (fclose(stdlis) != 0) failed = true;
    // The stream no longer exists after fclose, so stdlis gets a valid one. The test further down
    // then also takes the branch that checks standard error.
    stdlis = stderr;
    if (failed) write_error(index_file_name);
  }

  // Lesser statuses pass without this message. The 0 as first argument makes error() print and
  // return, so the streams below still get closed.
  if (exit_status == 2) error(0, 0, "Exiting with failure status due to previous errors");

  // Buffered output may fail only when it is flushed, for instance on a full disk, so the stream
  // that carried the output is closed with a check before the status is returned.
  if (stdlis == stdout)
    close_stdout();
  else if (ferror(stderr) || fclose(stderr) != 0)
    set_exit_status(2);

  return exit_status;
}
