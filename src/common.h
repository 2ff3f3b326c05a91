// Process-wide option variables, the member record and the globals every
// module shares. Option variables are written only while options are parsed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarhdr.h"

// ---------------------------------------------------------------- formats

enum archive_format_t {
  DEFAULT_FORMAT = 0,  // not yet decided
  V7_FORMAT = 1,
  OLDKVT_FORMAT = 2,
  USTAR_FORMAT = 3,
  POSIX_FORMAT = 4,
  STAR_FORMAT = 5,  // recognised when reading only
  KVT_FORMAT = 6
};
#define FORMAT_MASK(n) (1 << (n))

enum subcommand {
  UNKNOWN_SUBCOMMAND = 0,
  APPEND_SUBCOMMAND = 1,
  CAT_SUBCOMMAND = 2,
  CREATE_SUBCOMMAND = 3,
  DELETE_SUBCOMMAND = 4,
  DIFF_SUBCOMMAND = 5,
  EXTRACT_SUBCOMMAND = 6,
  LIST_SUBCOMMAND = 7,
  UPDATE_SUBCOMMAND = 8,
  TEST_LABEL_SUBCOMMAND = 9
};

enum old_files {
  DEFAULT_OLD_FILES,      // remove non-directories, reuse directories
  NO_OVERWRITE_DIR_OLD_FILES,
  OVERWRITE_OLD_FILES,
  UNLINK_FIRST_OLD_FILES,
  KEEP_OLD_FILES,
  KEEP_NEWER_FILES
};

enum atime_preserve {
  no_atime_preserve,
  replace_atime_preserve,
  system_atime_preserve
};

enum progress_mode { PROGRESS_OFF, PROGRESS_TERMINAL, PROGRESS_ALWAYS };

// ---------------------------------------------------------------- members

// A pax extended header being read or built.
struct xheader {
  std::optional<std::string> stk;  // builder while records are added
  size_t size = 0;
  std::optional<std::string> buffer;  // finished text (may hold NULs)
  uint64_t string_length = 0;
  bool binary_charset = false;  // an hdrcharset=BINARY record was added
};

struct sp_array {
  off_t offset;
  off_t numbytes;
};

// Extended attributes and ACLs of a member: read from the file when
// creating, from its pax records when reading.
struct xattr_info {
  std::vector<std::pair<std::string, std::string>> attrs;  // name, raw value
  std::optional<std::string> acl_access;                   // text form
  std::optional<std::string> acl_default;
  size_t records = 0;            // attribute records taken while reading
  bool records_dropped = false;  // more came than XATTR_RECORDS_MAX
};

struct tar_stat {
  std::string orig_file_name;
  std::string file_name;
  bool had_trailing_slash = false;
  std::string link_name;
  std::optional<std::string> uname;
  std::optional<std::string> gname;
  bool uid_from_xhdr = false;  // st_uid, st_gid came from pax records
  bool gid_from_xhdr = false;
  struct stat stat{};
  struct timespec atime{};
  struct timespec mtime{};
  struct timespec ctime{};
  off_t archive_file_size = 0;
  bool is_sparse = false;
  unsigned sparse_major = 0;
  unsigned sparse_minor = 0;
  size_t sparse_map_avail = 0;
  size_t sparse_map_size = 0;
  std::vector<sp_array> sparse_map;
  off_t sparse_real_size = -1;      // from a sparse record, wherever it stood
  bool sparse_map_too_big = false;  // the map's records asked for too many entries
  off_t sparse_data_blocks = -1;    // map read ahead (sparse_read_map): blocks it took
  xheader xhdr;
  bool is_dumpdir = false;
  bool skipped = false;
  std::optional<std::string> dumpdir;
  xattr_info xattrs;
};

// An empty member record; tar_stat_destroy frees what ST holds and leaves
// it empty.
void tar_stat_init(tar_stat *st);
void tar_stat_destroy(tar_stat *st);
// -1, 0 or 1 as A is before, at or after B; only whole seconds count
// unless current_format is the posix format.
int tar_timespec_cmp(struct timespec a, struct timespec b);

extern tar_stat current_stat_info;
extern union block *current_header;
extern enum archive_format_t current_format;

// ---------------------------------------------------------------- options

extern enum subcommand subcommand_option;
extern enum archive_format_t archive_format;
extern int blocking_factor;
extern size_t record_size;

extern bool absolute_names_option;
extern bool after_date_option;
extern enum atime_preserve atime_preserve_option;
extern bool backup_option;
extern bool block_number_option;
extern bool check_device_option;
extern bool check_links_option;
extern int checkpoint_option;
extern bool delay_directory_restore_option;
extern bool dereference_option;
extern bool files_from_option;
extern char filename_terminator;
// Every line of a -T list is a name, even one that begins with '-'.
extern bool verbatim_files_from_option;
extern bool force_local_option;
extern bool full_time_option;
extern gid_t group_option;  // (gid_t) -1: not forced
extern bool hard_dereference_option;
extern bool ignore_command_error_option;
extern bool ignore_failed_read_option;
extern bool ignore_zeros_option;
extern bool incremental_option;
extern int incremental_level;
extern const char *index_file_name;
extern const char *info_script_option;
extern mode_t initial_umask;
extern bool interactive_option;
extern const char *listed_incremental_option;
extern struct mode_change *mode_option;
extern bool multi_volume_option;
extern struct timespec mtime_option;
extern bool set_mtime_option;
extern struct timespec newer_mtime_option;  // unset while tv_nsec < 0
extern bool numeric_owner_option;
extern uintmax_t occurrence_option;
extern enum old_files old_files_option;
extern bool one_file_system_option;
// --one-top-level: every extracted member goes below this directory
// (null: off).
extern const char *one_top_level_dir;
extern bool keep_directory_symlink_option;
extern uid_t owner_option;  // (uid_t) -1: not forced
// --progress: shown when standard error is a terminal; --progress=always:
// shown wherever standard error goes.
extern enum progress_mode progress_option;
extern bool read_full_records_option;
extern bool recursive_unlink_option;
extern int recursion_option;  // FNM_LEADING_DIR or 0
extern bool remove_files_option;
extern bool restrict_option;
extern const char *rsh_command_option;
extern int same_owner_option;        // > 0 restore, < 0 don't, 0 default
extern int same_permissions_option;  // likewise
extern bool same_order_option;
extern int seek_option;  // -1 unforced, 0 no, 1 yes
extern bool show_omitted_dirs_option;
extern bool show_transformed_names_option;
extern bool sparse_option;
extern bool starting_file_option;
extern size_t strip_name_components;
extern unsigned tar_sparse_major;
extern unsigned tar_sparse_minor;
extern double tape_length_option;
extern const char *to_command_option;
extern bool to_stdout_option;
extern bool totals_option;
extern bool touch_option;
extern const char *tpx_command;
extern bool unquote_option;
extern const char *use_compress_program_option;
// -I gave the program: it runs even where the format is read in process.
extern bool compress_program_is_command;
// --compress-threads (0: one per processor) and --compress-level (-1: the
// format's default).
extern int compress_threads_option;
extern int compress_level_option;
extern bool utc_option;
extern int verbose_option;
extern bool verify_option;
extern const char *volno_file_option;
extern const char *volume_label_option;
extern unsigned warning_option;

// Creation: the order of each directory's entries, forced owner and group
// names (no lookup), times clamped by --mtime, VCS ignore files, and how
// sparse files' holes are found.
enum savedir_sort { SAVEDIR_SORT_NONE, SAVEDIR_SORT_NAME, SAVEDIR_SORT_INODE };
extern enum savedir_sort savedir_sort_order;
extern std::optional<std::string> owner_name_option;
extern std::optional<std::string> group_name_option;
extern bool clamp_mtime_option;
extern bool exclude_vcs_ignores_option;
enum hole_detection_method { HOLE_DETECTION_SEEK, HOLE_DETECTION_RAW };
extern enum hole_detection_method hole_detection;

// Archive names, in --file order.
extern std::vector<const char *> archive_name_array;
extern size_t archive_names;
extern const char *const *archive_name_cursor;

// Listings, verbose lines and prompts.
extern FILE *stdlis;

// Standard input has one user: the archive ("f"), a -T list ("T") or the
// --interactive answers ("w"). request_stdin claims it for OPTION, a usage
// error when another already holds it; stdin_claimed says whether one does.
void request_stdin(const char *option);
bool stdin_claimed();

// The option letter of mode C ("-c", "--test-label"), for messages and
// the environment of child programs.
const char *subcommand_string(enum subcommand c);
// --format=NAME: sets archive_format; a usage error for an unknown NAME.
void set_archive_format(const char *name);
// The --format name of FMT (posix for pax), or "unknown?".
const char *archive_format_string(enum archive_format_t fmt);

// Backups (set up after parsing).
extern const char *simple_backup_suffix;
extern int backup_type;

// Growable byte buffer: objects grown byte by byte, then finished.
using obstack_buf = std::string;

// Replace an owned string.
inline void assign_string(std::string &dst, const char *src) { dst = src ? src : ""; }
inline void assign_string(std::optional<std::string> &dst, const char *src) {
  if (src)
    dst = src;
  else
    dst.reset();
}
