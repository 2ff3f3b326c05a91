// pax extended headers: record syntax, keyword table, --pax-option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common.h"

// ---- writing

// Add the record for KEYWORD to ST's extended header through the keyword's
// coder. DATA is the coder's argument: a struct timespec const * for
// "mtime" (null: the member's mtime), a size_t const * map index for
// "KVT.sparse.offset"/"KVT.sparse.numbytes", the dumpdir bytes for
// "KVT.dumpdir", a char const * for "KVT.volume.label"/"KVT.volume.filename"
// and a uintmax_t const * for "KVT.volume.size"/"KVT.volume.offset".
void xheader_store(const char *keyword, tar_stat *st, void const *data);
// Close the records being built: the keyword:=value overrides are added
// and the text becomes XHDR's buffer; nothing more can be stored.
void xheader_finish(xheader *xhdr);
// Write XHDR's records as a member of TYPE ('x' or 'g') named NAME, dated
// T (or the exthdr.mtime/globexthdr.mtime setting) clamped to what the
// field holds: header block and data, passed in the record buffer.
void xheader_write(char type, const char *name, time_t t, xheader *xhdr);
// The global header of a new posix archive: XHDR's records and the
// keyword=value settings, written when there is any.
void xheader_write_global(xheader *xhdr);
// The names of ST's extended header and of the next global header, from
// the exthdr.name and globexthdr.name templates or their defaults.
std::string xheader_xhdr_name(tar_stat *st);
std::string xheader_ghdr_name();
// Expand a header name template (%d, %f, %p, %n, %%); ST may be null.
std::string xheader_format_name(tar_stat *st, const char *fmt, size_t n);
// Append one record of SIZE value bytes (the value may hold NULs).
void xheader_print_n(xheader *xhdr, char const *keyword, char const *value, size_t size);
// KW matches a --pax-option delete= pattern.
bool xheader_keyword_deleted_p(const char *kw);
// Build one record's value in pieces: begin, add the strings, then end
// puts the length and KEYWORD in front. False from end (the value dropped)
// when the record would be too long (reported) or XHDR is finished.
void xheader_string_begin(xheader *xhdr);
void xheader_string_add(xheader *xhdr, char const *s);
bool xheader_string_end(xheader *xhdr, char const *keyword);

// ---- reading

// Read the extended header HEADER and its SIZE data bytes into XHDR (the
// header block first), passing them in the record buffer; fatal when the
// archive ends inside.
void xheader_read(xheader *xhdr, union block *header, off_t size);
// Apply to ST, in this order, the keyword=value settings, the last global
// header's records, ST's own records and the keyword:=value settings;
// malformed records are reported and skipped.
void xheader_decode(tar_stat *st);
// XHDR, a global header just read: its records replace those kept from
// the last one (the volume records take effect at once).
void xheader_decode_global(xheader *xhdr);
// Free what XHDR holds; it can be used again.
void xheader_destroy(xheader *xhdr);

// Walk the records of TEXT (LEN bytes), calling HANDLER for each; reports
// syntax errors and stops at the first one. Returns false after an error.
using xheader_record_handler = void (*)(void *closure, char const *keyword, char const *value,
                                        size_t size);
bool xheader_parse_records(char const *text, size_t len, xheader_record_handler handler,
                           void *closure);

// Parse a pax time value; reports and returns false when malformed or out
// of range (*TS is then unchanged).
bool decode_time(struct timespec *ts, char const *arg, char const *keyword);

// ---- --pax-option

// --pax-option=STRING (cut up in place): settings separated by commas; an
// unknown or protected keyword is a usage error, a bad time is reported.
void xheader_set_option(char *string);

struct keyword_list {
  std::string keyword;  // a pattern of the delete= list
  std::string value;
};

// ---- state, for the unit tests and fuzz targets

// Back to the state before any --pax-option and any global header read,
// as if GLOBAL_HEADERS global headers had been written.
void xheader_reset(size_t global_headers = 0);

// A read-only look at what --pax-option set (newest entry first) and at
// the overrides of the last global header read.
struct xheader_options_view {
  std::vector<std::string> const &keyword_pattern_list;           // delete=
  std::vector<keyword_list> const &keyword_override_list;         // keyword:=value
  std::vector<keyword_list> const &keyword_global_override_list;  // keyword=value
  std::vector<keyword_list> const &global_header_override_list;
  struct timespec const &exthdr_mtime;
  bool const &exthdr_mtime_option;
  struct timespec const &globexthdr_mtime;
};
xheader_options_view xheader_options();

// ---- volume records (meaning given by the multi-volume code; volume_label
// itself is the record buffer's, declared in buffer.h)

extern std::optional<std::string> continued_file_name;
extern uintmax_t continued_file_size;
extern uintmax_t continued_file_offset;

// The keywords of the records this program reads, in table order, and
// whether --pax-option may override or delete them (for the manual).
struct xheader_keyword_entry {
  const char *keyword;
  bool is_protected;
};
std::vector<xheader_keyword_entry> xheader_keyword_table();
