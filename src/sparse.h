// Sparse members: finding the data regions of a file, writing and reading
// the map in the old KVT, star and pax forms, and moving the data.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "create.h"  // dump_status

// The most entries a sparse map read from an archive may have (16 bytes
// each in memory); a member asking for more is refused.
constexpr size_t SPARSE_MAP_MAX = size_t{1} << 21;

// Is the current member (decoded into ST, header in current_header) sparse
// in the form of the archive being read?
bool sparse_member_p(tar_stat *st);
// Old KVT and star: stored size from the size field, real size from the
// header's own field. pax: nothing.
void sparse_fixup_header(tar_stat *st);

// Archive the sparse file open on FD; dump_unsupported when the archive
// format has no sparse form (the caller then dumps it as a regular file).
enum dump_status sparse_dump_file(int fd, tar_stat *st);
// Read and check the map of the current member ST before anything is made
// of it. False when it is refused (reported): the rest of the member is
// skipped and ST marked skipped. Otherwise the next sparse_extract_file or
// sparse_skip_file of ST goes on from its data, without reading it again.
bool sparse_read_map(tar_stat *st);
// Restore the data of the current member into FD, recreating its holes.
// *SIZE gets the stored bytes left unread, which the caller skips.
enum dump_status sparse_extract_file(int fd, tar_stat *st, off_t *size);
// Read the map and skip the rest of the member.
enum dump_status sparse_skip_file(tar_stat *st);
// Compare the file open on FD with the current member; false after a
// difference or an error (reported). Consumes the whole member.
bool sparse_diff_file(int fd, tar_stat *st);

// ---- pure pieces (map text of pax 1.0, map checks)

// The pax 1.0 map text: entry count, then offset and size of each entry,
// each a decimal number and a newline (not padded).
std::string sparse_map_text(tar_stat const *st);

enum sparse_text_status {
  sparse_text_more,       // all bytes used, more lines wanted
  sparse_text_done,       // the map is complete
  sparse_text_overflow,   // a line longer than 19 digits and its newline
  sparse_text_malformed,  // a line that is not a number in range
  sparse_text_too_big     // more than SPARSE_MAP_MAX entries
};

// Reads the pax 1.0 map text piece by piece. Entries are added as their
// lines arrive, so a huge count costs nothing until the lines exist.
struct sparse_text_reader {
  char line[20];
  size_t len = 0;
  bool have_count = false;
  uintmax_t count = 0;
  bool want_size = false;
  off_t offset = 0;
  std::vector<sp_array> map;
};

// Feed N bytes at P; *USED gets the bytes consumed (all of them unless the
// map was completed or refused inside this piece).
enum sparse_text_status sparse_text_feed(sparse_text_reader *r, char const *p, size_t n,
                                         size_t *used);

// Is the map of ST usable: entries in increasing order and not
// overlapping, each inside the real size, and their data no more than
// DATA_BYTES (the regions are stored one right after the other)?
bool sparse_map_check(tar_stat const *st, off_t data_bytes);
// Drop the empty entries of ST's map but a last one, which gives the
// size: they stand for nothing but holes, and each would cost a call.
void sparse_map_merge_holes(tar_stat *st);
