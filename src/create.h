// Writing member headers and creating archives.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "common.h"

// ---------------------------------------------------------------- headers

enum : size_t {
  NAME_FIELD_SIZE = 100,
  PREFIX_FIELD_SIZE = 155,
  UNAME_FIELD_SIZE = 32,
  GNAME_FIELD_SIZE = 32
};

// Largest value an octal field of SIZE bytes holds (SIZE - 1 digits, NUL).
constexpr uintmax_t max_octal_val(size_t size) {
  return (size - 1) * 3 < 64 ? ((uintmax_t)1 << ((size - 1) * 3)) - 1 : UINTMAX_MAX;
}

// Number encoders: true when the value was written; false after the
// out-of-range error (the field is then left alone).
bool gid_to_chars(gid_t v, char *p, size_t s);
bool major_to_chars(uintmax_t v, char *p, size_t s);
bool minor_to_chars(uintmax_t v, char *p, size_t s);
bool mode_to_chars(mode_t v, char *p, size_t s);
bool off_to_chars(off_t v, char *p, size_t s);
bool size_to_chars(size_t v, char *p, size_t s);
bool time_to_chars(time_t v, char *p, size_t s);
bool uid_to_chars(uid_t v, char *p, size_t s);
bool uintmax_to_chars(uintmax_t v, char *p, size_t s);

#define GID_TO_CHARS(val, where) gid_to_chars(val, where, sizeof(where))
#define MAJOR_TO_CHARS(val, where) major_to_chars(val, where, sizeof(where))
#define MINOR_TO_CHARS(val, where) minor_to_chars(val, where, sizeof(where))
#define MODE_TO_CHARS(val, where) mode_to_chars(val, where, sizeof(where))
#define OFF_TO_CHARS(val, where) off_to_chars(val, where, sizeof(where))
#define SIZE_TO_CHARS(val, where) size_to_chars(val, where, sizeof(where))
#define TIME_TO_CHARS(val, where) time_to_chars(val, where, sizeof(where))
#define UID_TO_CHARS(val, where) uid_to_chars(val, where, sizeof(where))
#define UINTMAX_TO_CHARS(val, where) uintmax_to_chars(val, where, sizeof(where))

// Text fields: tar_copy_str stops after a copied NUL and may fill the field
// without one; tar_name_copy_str forces the last byte to NUL in oldkvt;
// string_to_chars always ends in NUL.
void tar_copy_str(char *dst, const char *src, size_t len);
void tar_name_copy_str(char *dst, const char *src, size_t len);
void string_to_chars(const char *str, char *p, size_t s);

// Where a ustar name of LENGTH bytes splits into prefix and name: the index
// of the separating slash, 0 when there is none.
size_t split_long_name(const char *name, size_t length);

union block *start_header(tar_stat *st);
// Blocks that a long name record adds in front of the header of ST.
off_t header_name_blocks(tar_stat const *st);
void finish_header(tar_stat *st, union block *header, off_t block_ordinal);
void simple_finish_header(union block *header);
union block *start_private_header(const char *name, size_t size, time_t t);
// False when the format cannot hold the link name (reported; not dumped).
bool write_long_link(tar_stat *st);
union block *write_extended(bool global, tar_stat *st, union block *old_header);
void write_eot();
void pad_archive(off_t size_left);

// ---------------------------------------------------------------- creating

enum dump_status { dump_ok, dump_short, dump_failed, dump_unsupported };

void create_archive();
// The --label member, written right after the archive is opened.
void write_volume_label();
void dump_file(const char *name, bool top_level, dev_t parent_device);
enum dump_status dump_regular_file(int fd, tar_stat *st);
bool dump_hard_link(tar_stat *st);
void file_count_links(tar_stat *st);
void check_links();
bool file_dumpable_p(struct stat const *st);
bool st_is_sparse(struct stat const *st);

enum exclusion_tag_type { tag_none, tag_contents, tag_under, tag_all };
void add_exclusion_tag(const char *name, enum exclusion_tag_type type,
                       bool (*predicate)(const char *path));
enum exclusion_tag_type check_exclusion_tags(const char *dirname, const char **tag_file_name);
void exclusion_tag_warning(const char *dirname, const char *tagname, const char *message);
bool cachedir_file_p(const char *path);
