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

// Begin the header set of member ST: the long-name record or ustar split
// as the format needs, then a header block with mode, owner, size, mtime
// (forced by --owner, --group, --mode, --mtime) and names, values too
// large going to ST's pax records in the posix format. The header block,
// in the record buffer and not yet passed, typed as a regular file (the
// caller changes that) with its magic and no checksum yet; null when a name
// or value does not fit the format (reported; the member is not dumped).
union block *start_header(tar_stat *st);
// Blocks that a long name record adds in front of the header of ST.
off_t header_name_blocks(tar_stat const *st);
// End the header set started at BLOCK_ORDINAL: the -v line, then ST's pax
// header written in front if it has records (the header block moves
// behind it), then the checksum; the header block is passed.
void finish_header(tar_stat *st, union block *header, off_t block_ordinal);
// Fill in HEADER's checksum and pass it.
void simple_finish_header(union block *header);
// A header block for a special member NAME of SIZE data bytes and time T
// (mode 0644, the owner running the program unless forced), in the record
// buffer and not yet passed; the caller sets its type and finishes it.
union block *start_private_header(const char *name, size_t size, time_t t);
// ST's link name is too long for its field: a "linkpath" record (posix)
// or a 'K' long-link record. False when the format cannot hold it
// (reported; not dumped).
bool write_long_link(tar_stat *st);
// When ST (GLOBAL: the global header) has pax records not yet written:
// write them as an 'x' (or 'g') member in front of OLD_HEADER and return
// where the header block now is; else OLD_HEADER.
union block *write_extended(bool global, tar_stat *st, union block *old_header);
// The end of the archive: two zero blocks, then zeros to the end of the
// record.
void write_eot();
// Zero blocks for the SIZE_LEFT bytes a member did not deliver.
void pad_archive(off_t size_left);

// ---------------------------------------------------------------- creating

enum dump_status { dump_ok, dump_short, dump_failed, dump_unsupported };

// -c: open the archive, write the global header (posix) and every name
// of the list (incremental: the scanned list), the end of the archive;
// once closed, remove what --remove-files queued and write the snapshot.
void create_archive();
// The --label member, written right after the archive is opened.
void write_volume_label();
// Archive the file NAME (a directory with what it holds) as the next
// member; TOP_LEVEL when it came from the name list, PARENT_DEVICE for
// --one-file-system. Failures are reported; nothing is returned.
void dump_file(const char *name, bool top_level, dev_t parent_device);
// Header and data of regular file ST, read from FD (-1: zeros of the
// file's size, for /dev/null). dump_short after a read error or a file
// that shrank (reported, the member padded with zeros), dump_failed when
// the header could not be written.
enum dump_status dump_regular_file(int fd, tar_stat *st);
// When ST is a further link to an inode already archived: write it as a
// hard link member and return true (also when its long link is refused);
// false when it is to be archived in full.
bool dump_hard_link(tar_stat *st);
// Enter ST's inode (when it has more links) so later names of it become
// hard links; check_links warns "Missing links to %s." for those whose
// other names were never met.
void file_count_links(tar_stat *st);
void check_links();
// Whether the file's data must be read: on /dev/null only to count a
// sparse file's holes for --totals; else unless it is empty and readable.
bool file_dumpable_p(struct stat const *st);
// The file holds fewer blocks than its size needs: it has holes.
bool st_is_sparse(struct stat const *st);

// --exclude-tag*, --exclude-caches*: the tag files, newest checked first;
// PREDICATE (may be null) must also accept the file. check_exclusion_tags
// says which kind of tag DIRNAME holds, with *TAG_FILE_NAME its name;
// exclusion_tag_warning reports one under -v.
enum exclusion_tag_type { tag_none, tag_contents, tag_under, tag_all };
void add_exclusion_tag(const char *name, enum exclusion_tag_type type,
                       bool (*predicate)(const char *path));
enum exclusion_tag_type check_exclusion_tags(const char *dirname, const char **tag_file_name);
void exclusion_tag_warning(const char *dirname, const char *tagname, const char *message);
// PATH starts with the cache directory tag signature.
bool cachedir_file_p(const char *path);
