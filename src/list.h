// Header decoding, the member walk, and listing.
#pragma once

#include <cstdint>

#include "common.h"

enum read_header_mode { read_header_auto, read_header_x_raw, read_header_x_global };

// The largest long-name or long-link record and the largest extended
// header read_header accepts; a member whose special header is larger is
// reported and skipped, its data too.
constexpr off_t LONG_RECORD_MAX = 1 << 20;
constexpr off_t XHEADER_MAX = 16 << 20;
// Cleared by an operation that must keep every member, whatever its size.
extern bool special_header_limits;

extern char *recent_long_name;
extern size_t recent_long_name_blocks;
extern char *recent_long_link;
extern size_t recent_long_link_blocks;

uintmax_t from_header(char const *where, size_t digs, char const *type, uintmax_t minus_minval,
                      uintmax_t maxval, bool octal_only, bool silent);
gid_t gid_from_header(const char *buf, size_t size);
uid_t uid_from_header(const char *buf, size_t size);
time_t time_from_header(const char *buf, size_t size);
unsigned major_from_header(const char *buf, size_t size);
unsigned minor_from_header(const char *buf, size_t size);
off_t off_from_header(const char *buf, size_t size);
size_t size_from_header(const char *buf, size_t size);
uintmax_t uintmax_from_header(const char *buf, size_t size);
mode_t mode_from_header(const char *buf, size_t size, bool *hbits);

enum read_header read_header(union block **return_block, tar_stat *info,
                             enum read_header_mode mode);
void decode_header(union block *header, tar_stat *stat_info, enum archive_format_t *format_pointer,
                   int do_user_group);
void skip_member();
void skip_file(off_t size);
// A header that failed to decode: pass its block and report it, given the
// status of the header before it ("This does not look like a tar archive"
// at the start, then "Skipping to next header" once per run of bad
// headers). BLOCK_PREFIX puts the block number before the second message.
void skip_bad_header(enum read_header previous_status, bool block_prefix);
void read_and(void (*do_something)());
void list_archive();
void test_archive_label();
void base64_init();

void print_header(tar_stat *st, union block *blk, off_t block_ordinal);
void simple_print_header(tar_stat *st, union block *blk, off_t block_ordinal);
void print_for_mkdir(char *dirname, int length, mode_t mode);
void print_volume_label();
char const *tartime(struct timespec t, bool full_time);
bool transform_member_name(std::string *name, int type);

// Flush the listing stream when it is a terminal; otherwise it is flushed
// before diagnostics, prompts and at exit.
void flush_listing();
