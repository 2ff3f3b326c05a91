// Extended attributes, POSIX ACLs, SELinux contexts and file capabilities:
// read from files, carried in pax records, restored and compared.
#pragma once

#include <cstddef>
#include <string>

#include "common.h"

// ---- options

extern bool xattrs_option;           // --xattrs
extern bool acls_option;             // --acls
extern bool selinux_context_option;  // --selinux

// Whether this build reads and writes ACLs (it was built with libacl).
bool xattrs_acls_built_in();

// Add a --xattrs-include (INCLUDE) or --xattrs-exclude pattern.
void xattrs_mask_add(const char *pattern, bool include);

// ---- creating

// Read the attributes, ACLs and context of FILE_NAME (status in ST->stat)
// that the options ask for into ST->xattrs. Failures are warnings.
void xattrs_get(tar_stat *st, const char *file_name);

// Add records for ST->xattrs to ST's extended header.
void xattrs_xheader_store(tar_stat *st);

// ---- reading

// The most attribute records (attributes, ACLs, context) one member takes
// from the global headers and its own together: a global header may hold
// millions, each applied to every later member, and no file system takes
// that many for one file. Records past it are not applied; the member is
// reported once.
constexpr size_t XATTR_RECORDS_MAX = 1024;

// If KEYWORD is an attribute, ACL or context record, store its VALUE (SIZE
// bytes) in ST->xattrs unless ST took XATTR_RECORDS_MAX already (then it
// is counted as dropped), and return true; otherwise return false.
bool xattrs_decode_record(tar_stat *st, const char *keyword, const char *value, size_t size);
// KEYWORD names an attribute, ACL or context record.
bool xattrs_record_p(const char *keyword);
// After the records of a member: sort its attributes by name, keeping the
// last record of each name.
void xattrs_decode_finish(tar_stat *st);

// ---- extracting and comparing

// Set on FILE_NAME (through FD unless it is -1) what ST->xattrs holds and the
// options ask for. TYPEFLAG is the member's type. Return the permissions of
// the mask of the access ACL set (0 to 7), or -1 when none was set.
int xattrs_set(tar_stat const *st, const char *file_name, char typeflag, int fd);

// Report "Extended attributes differ" or "ACLs differ" for FILE_NAME.
void xattrs_diff(tar_stat *st, const char *file_name);

// ---- value codings (exposed for the unit tests)

// Decode base64 text (padding optional); false on a bad character.
bool xattrs_base64_decode(const char *text, size_t len, std::string *out);
// Decode %XX escapes; false on a malformed escape.
bool xattrs_url_decode(const char *text, std::string *out);
// Canonical form of an ACL text (entries sorted, names resolved to ids) for
// comparing and setting: "u:ID:rwx" entries joined by commas. False when
// the text is malformed.
bool xattrs_acl_canonical(const char *text, std::string *out);
