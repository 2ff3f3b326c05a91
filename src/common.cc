// Definitions of the shared option variables and globals.
#include "common.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "paxerror.h"
#include "quotearg.h"

// Defines the option variables and shared state with their starting values, then a few helpers
// that work on them. set_archive_format stores the requested format in archive_format, whereas
// tar_timespec_cmp goes by current_format, so choosing a format does not by itself change how
// times compare. request_stdin and stdin_claimed share one private pointer naming the option that
// holds standard input.
tar_stat current_stat_info{};
union block *current_header{};
enum archive_format_t current_format = DEFAULT_FORMAT;
enum subcommand subcommand_option = UNKNOWN_SUBCOMMAND;
enum archive_format_t archive_format = DEFAULT_FORMAT;
int blocking_factor = 20;
// Twenty blocks of 512 bytes, in step with blocking_factor; changing one default means changing
// both.
size_t record_size = 10240;
bool absolute_names_option{};
bool after_date_option{};
enum atime_preserve atime_preserve_option = no_atime_preserve;
bool backup_option{};
bool block_number_option{};
bool check_device_option = true;
bool check_links_option{};
int checkpoint_option{};
bool delay_directory_restore_option{};
bool dereference_option{};
bool files_from_option{};
char filename_terminator = '\n';
bool verbatim_files_from_option;
bool force_local_option{};
bool full_time_option{};
gid_t group_option = (gid_t) -1;
bool hard_dereference_option{};
bool ignore_command_error_option{};
bool ignore_failed_read_option{};
bool ignore_zeros_option{};
bool incremental_option{};
int incremental_level = -1;
const char *index_file_name{};
const char *info_script_option{};
mode_t initial_umask{};
bool interactive_option{};
const char *listed_incremental_option{};
struct mode_change *mode_option{};
bool multi_volume_option{};
struct timespec mtime_option{};
bool set_mtime_option{};
// A real timestamp has no negative nanoseconds, so -1 cannot collide with a date given by the
// user.
struct timespec newer_mtime_option = {(time_t) INT64_MIN, -1};
bool numeric_owner_option{};
uintmax_t occurrence_option{};
enum old_files old_files_option = DEFAULT_OLD_FILES;
bool one_file_system_option{};
const char *one_top_level_dir{};
bool keep_directory_symlink_option{};
uid_t owner_option = (uid_t) -1;
enum progress_mode progress_option = PROGRESS_OFF;
bool read_full_records_option{};
bool recursive_unlink_option{};
// As an fnmatch flag this lets a pattern such as dir also match dir/file.
int recursion_option = FNM_LEADING_DIR;
bool remove_files_option{};
bool restrict_option{};
const char *rsh_command_option{};
int same_owner_option{};
int same_permissions_option{};
bool same_order_option{};
int seek_option = -1;
bool show_omitted_dirs_option{};
bool show_transformed_names_option{};
bool sparse_option{};
bool starting_file_option{};
size_t strip_name_components{};
unsigned tar_sparse_major = 1;
unsigned tar_sparse_minor = 0;
double tape_length_option{};
const char *to_command_option{};
bool to_stdout_option{};
bool totals_option{};
bool touch_option{};
const char *tpx_command{};
bool unquote_option = true;
const char *use_compress_program_option{};
bool compress_program_is_command{};
int compress_threads_option{};
int compress_level_option = -1;
bool utc_option{};
int verbose_option{};
bool verify_option{};
const char *volno_file_option{};
const char *volume_label_option{};
// Clearing the two bits leaves 0xffffcfff.
unsigned warning_option = 0xffffffff & ~(0x00001000 | 0x00002000);  // all but new-directory, rename-directory
enum savedir_sort savedir_sort_order = SAVEDIR_SORT_NONE;
std::optional<std::string> owner_name_option;
std::optional<std::string> group_name_option;
bool clamp_mtime_option{};
bool exclude_vcs_ignores_option{};
enum hole_detection_method hole_detection = HOLE_DETECTION_SEEK;
std::vector<const char *> archive_name_array{};
size_t archive_names{};
// Starts null, which is why the exec checkpoint action tests it before reading a name.
const char *const *archive_name_cursor = nullptr;
FILE *stdlis{};
const char *simple_backup_suffix = "~";
int backup_type{};

// Assigning a fresh value restores member defaults that are not zero, such as sparse_real_size at
// -1, and releases old strings and vectors.
void tar_stat_init(tar_stat *st) { *st = tar_stat{}; }

// Everything a tar_stat owns is held by value, so clearing it frees it.
void tar_stat_destroy(tar_stat *st) { *st = tar_stat{}; }

int tar_timespec_cmp(struct timespec a, struct timespec b) {
  // Both arguments are copies, so the caller's times keep their fractions. In ustar, 5.7 s and 5.2
  // s compare equal; in posix the result is 1.
  if (current_format != POSIX_FORMAT)
    a.tv_nsec = b.tv_nsec = 0;
  if (a.tv_sec != b.tv_sec)
    return a.tv_sec < b.tv_sec ? -1 : 1;
  return a.tv_nsec < b.tv_nsec ? -1 : a.tv_nsec > b.tv_nsec;
}

static const char *stdin_used_by;

// Only the pointer is kept, so the string must stay valid for later messages. After "T" has
// claimed the input, a claim by "f" reports both letters; the same option asking twice is an error
// too.
void request_stdin(const char *option) {
  if (stdin_used_by)
    USAGE_ERROR((0, 0, "Options `-%s' and `-%s' both want standard input", stdin_used_by, option));
  stdin_used_by = option;
}

bool stdin_claimed() {
  return stdin_used_by != nullptr;
}

// Names of the modes and formats.

const char *subcommand_string(enum subcommand c) {
  switch (c) {
    case UNKNOWN_SUBCOMMAND:
      return "unknown?";
    case APPEND_SUBCOMMAND:
      return "-r";
    case CAT_SUBCOMMAND:
      return "-A";
    case CREATE_SUBCOMMAND:
      return "-c";
    case DELETE_SUBCOMMAND:
      return "-D";
    case DIFF_SUBCOMMAND:
      return "-d";
    case EXTRACT_SUBCOMMAND:
      return "-x";
    case LIST_SUBCOMMAND:
      return "-t";
    case UPDATE_SUBCOMMAND:
      return "-u";
    case TEST_LABEL_SUBCOMMAND:
      return "--test-label";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  abort();
}

// posix stands before pax because archive_format_string returns the first name found for a format.
static struct fmttab {
  char const *name;
  enum archive_format_t fmt;
} const fmttab[] = {{"v7", V7_FORMAT},       {"oldkvt", OLDKVT_FORMAT}, {"ustar", USTAR_FORMAT},
                    {"posix", POSIX_FORMAT}, {"kvt", KVT_FORMAT},       {"pax", POSIX_FORMAT}};

void set_archive_format(const char *name) {
  for (auto &p : fmttab)
    if (strcmp(p.name, name) == 0) {
      archive_format = p.fmt;
      return;
    }
  // Matching is exact, so USTAR in capitals ends up here, and so does star, which has no table
  // entry.
  USAGE_ERROR((0, 0, "%s: Invalid archive format", quotearg_colon(name)));
}

const char *archive_format_string(enum archive_format_t fmt) {
  for (auto &p : fmttab)
    if (p.fmt == fmt) return p.name;
  // DEFAULT_FORMAT and STAR_FORMAT are not in the table and give this text.
  return "unknown?";
}
