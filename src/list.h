// Header decoding, the member walk, and listing.
#pragma once

#include <cstdint>

#include "common.h"

// ---- numeric header fields

// The number in the DIGS bytes at WHERE: octal (an old writer's negative
// two's-complement octal too), or unless OCTAL_ONLY base-256 or the old
// signed base-64. Leading blanks and one leading NUL are skipped; a NUL or
// blank may end it. UINTMAX_MAX when it is blank, malformed or outside
// -MINUS_MINVAL..MAXVAL (a negative value comes back as its two's
// complement), reported as an error of the C type TYPE unless SILENT or
// TYPE is null.
uintmax_t from_header(char const *where, size_t digs, char const *type, uintmax_t minus_minval,
                      uintmax_t maxval, bool octal_only, bool silent);
// from_header with the range of each type and a report on failure, which
// then returns the all-ones value of the type. mode_from_header keeps the
// permission bits and sets *HBITS when bits above them were set.
gid_t gid_from_header(const char *buf, size_t size);
uid_t uid_from_header(const char *buf, size_t size);
time_t time_from_header(const char *buf, size_t size);
unsigned major_from_header(const char *buf, size_t size);
unsigned minor_from_header(const char *buf, size_t size);
off_t off_from_header(const char *buf, size_t size);
size_t size_from_header(const char *buf, size_t size);
uintmax_t uintmax_from_header(const char *buf, size_t size);
mode_t mode_from_header(const char *buf, size_t size, bool *hbits);
// Fill the decoding table of the base-64 numbers; each walk calls it first.
void base64_init();

// ---- reading a member header

enum read_header_mode {
  read_header_auto,     // read special headers and return the member's
  read_header_x_raw,    // stop at a special header: HEADER_SUCCESS_EXTENDED
  read_header_x_global  // read long names and pax headers, stop after a 'g'
};

// The largest long-name or long-link record and the largest extended
// header read_header accepts; a member whose special header is larger is
// reported and skipped, its data too.
constexpr off_t LONG_RECORD_MAX = 1 << 20;
constexpr off_t XHEADER_MAX = 16 << 20;
// Cleared by an operation that must keep every member, whatever its size.
extern bool special_header_limits;

// The long name and long link read before the last member header: the
// text, inside a copy of the whole record that starts BLOCKSIZE bytes
// before it with the record's header block, and the record's length in
// blocks; null and 0 when the member had none. Valid until read_header
// returns the next member.
extern char *recent_long_name;
extern size_t recent_long_name_blocks;
extern char *recent_long_link;
extern size_t recent_long_link_blocks;

// Read the next member's header set from the record buffer. Long-name,
// long-link and pax records before it are read and passed (their data
// too); a global header is applied. On HEADER_SUCCESS *RETURN_BLOCK is the
// member's own header block, still the current block (the caller passes
// it), and INFO holds its names, size and pax records, not yet decoded.
// Otherwise *RETURN_BLOCK is the block that ended the read (null at the
// end of the archive), not passed: HEADER_ZERO_BLOCK, HEADER_FAILURE (bad
// checksum) or HEADER_END_OF_FILE; with read_header_x_raw or
// read_header_x_global, HEADER_SUCCESS_EXTENDED at the special header.
enum read_header read_header(union block **return_block, tar_stat *info,
                             enum read_header_mode mode);
// Decode HEADER's fields and STAT_INFO's pax records into it: mode,
// times, owner (by name unless --numeric-owner, when DO_USER_GROUP), device,
// sparse map, dumpdir flag, and the names after --transform and
// --strip-components. *FORMAT_POINTER gets the format the block is in.
void decode_header(union block *header, tar_stat *stat_info, enum archive_format_t *format_pointer,
                   int do_user_group);
// --transform, then the leading "/" and ".." components made safe and
// --strip-components applied, on the member name *NAME (TYPE: XFORM_*;
// symbolic link targets are only transformed). Rewrites *NAME in place;
// always true.
bool transform_member_name(std::string *name, int type);

// ---- passing members

// Pass the current member: its header block and its data (by seeking
// where the archive allows), sparse data by its map. Does nothing when the
// member was skipped already.
void skip_member();
// Pass SIZE bytes of member data, seeking where possible; a fatal
// "Unexpected EOF in archive" when the archive ends first.
void skip_file(off_t size);
// A header that failed to decode: pass its block and report it, given the
// status of the header before it ("This does not look like a tar archive"
// at the start, then "Skipping to next header" once per run of bad
// headers). BLOCK_PREFIX puts the block number before the second message.
void skip_bad_header(enum read_header previous_status, bool block_prefix);

// ---- the member walk

// Open the archive for reading and call DO_SOMETHING for every member the
// name list selects (and every volume header), with current_header and
// current_stat_info read but not decoded; DO_SOMETHING passes the member.
// Members not selected are skipped; the walk ends at the end of the
// archive, at a zero block (warning when the next is not one too) unless
// --ignore-zeros passes them, or once every name is found. Then the
// archive is closed and names never found are reported.
void read_and(void (*do_something)());
// The -t action: decode, print with -v, pass the member.
void list_archive();
// --test-label: read the first header; with -v print its volume label
// when it matches a name given (with -M also without its " Volume N");
// names not matched are reported as not found.
void test_archive_label();

// ---- listing lines

// The -v line (and with -vv the long line) of member ST, header BLK, at
// BLOCK_ORDINAL for -R. print_header first takes the progress line away
// and prints a pax volume label once.
void print_header(tar_stat *st, union block *blk, off_t block_ordinal);
void simple_print_header(tar_stat *st, union block *blk, off_t block_ordinal);
// With -vv: the "Creating directory:" line for the LENGTH first bytes of
// DIRNAME, which extraction made with MODE.
void print_for_mkdir(char *dirname, int length, mode_t mode);
// volume_label as a listing line, with the time of the last global
// header read.
void print_volume_label();
// T as the listing shows it ("YYYY-MM-DD HH:MM", with FULL_TIME seconds
// and the fraction), in UTC with --utc; the number of seconds when the
// calendar cannot hold it. A static buffer, overwritten by the next call.
char const *tartime(struct timespec t, bool full_time);

// Flush the listing stream when it is a terminal; otherwise it is flushed
// before diagnostics, prompts and at exit.
void flush_listing();
