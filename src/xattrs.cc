// Extended attributes, POSIX ACLs, SELinux contexts and file capabilities.
//
// Attributes travel as SCHILY.xattr.NAME records holding the raw value (a
// name the record syntax cannot carry goes as LIBARCHIVE.xattr.NAME with
// the name %-escaped and the value in base64), ACLs as SCHILY.acl.access
// and SCHILY.acl.default in the long text form with numeric ids appended.
#include "xattrs.h"

#include <fnmatch.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "compare.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "xheader.h"

#ifdef TAR_HAVE_ACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif

bool xattrs_option;
bool acls_option;
bool selinux_context_option;

static std::vector<std::string> include_patterns;
static std::vector<std::string> exclude_patterns;

static char const selinux_name[] = "security.selinux";
static char const acl_access_name[] = "system.posix_acl_access";
static char const acl_default_name[] = "system.posix_acl_default";

void xattrs_mask_add(const char *pattern, bool include) {
  (include ? include_patterns : exclude_patterns).push_back(pattern);
}

static bool match_any(std::vector<std::string> const &list, const char *name) {
  for (auto const &p : list)
    if (fnmatch(p.c_str(), name, 0) == 0) return true;
  return false;
}

// Whether attribute NAME is one the options select. On extraction the
// default, without include patterns, is the user namespace, and everything
// for the superuser.
static bool xattr_selected(const char *name, bool extracting) {
  if (strcmp(name, acl_access_name) == 0 || strcmp(name, acl_default_name) == 0)
    return false;  // handled as ACLs
  if (strcmp(name, selinux_name) == 0) return selinux_context_option;
  if (!xattrs_option) return false;
  if (!include_patterns.empty()) {
    if (!match_any(include_patterns, name)) return false;
  } else if (extracting && geteuid() != 0 && strncmp(name, "user.", 5) != 0)
    return false;
  return !match_any(exclude_patterns, name);
}

static bool any_option() {
  return xattrs_option || acls_option || selinux_context_option;
}

// ------------------------------------------------------------------ reading files

// Fill OUT through GET(buffer, size), a list or get call: first with room
// for what most files hold, one call; on ERANGE ask the size and retry.
// Returns GET's result.
template <class F>
static ssize_t fetch(F get, std::string *out) {
  out->resize(1024);
  ssize_t n = get(out->data(), out->size());
  while (n < 0 && errno == ERANGE) {
    n = get(nullptr, 0);
    if (n < 0) break;
    out->resize(n);
    n = get(out->data(), out->size());
  }
  out->resize(n < 0 ? 0 : n);
  return n;
}

// Names of the attributes of FILE_NAME, NUL-separated; false after a
// failure other than no support (already reported). A file gone is
// reported by its reader.
static bool list_names(const char *file_name, bool follow, std::string *names) {
  ssize_t n = fetch(
      [&](char *buf, size_t size) {
        return follow ? listxattr(file_name, buf, size) : llistxattr(file_name, buf, size);
      },
      names);
  if (n >= 0 || errno == ENOTSUP || errno == ENOENT) return true;
  WARN((0, errno, "%s: Cannot list extended attributes", quotearg_colon(file_name)));
  return false;
}

// Value of attribute NAME of FILE_NAME; false when it cannot be read
// (reported, except when it vanished).
static bool get_value(const char *file_name, bool follow, const char *name, std::string *value) {
  ssize_t n = fetch(
      [&](char *buf, size_t size) {
        return follow ? getxattr(file_name, name, buf, size)
                      : lgetxattr(file_name, name, buf, size);
      },
      value);
  if (n >= 0) return true;
  if (errno != ENODATA && errno != ENOENT)
    WARN((0, errno, "%s: Cannot get extended attribute %s", quotearg_colon(file_name),
          quote_n(1, name)));
  return false;
}

// The selected attributes of FILE_NAME, sorted by name.
static void read_attrs(const char *file_name, bool follow, bool extracting,
                       std::vector<std::pair<std::string, std::string>> *attrs) {
  attrs->clear();
  std::string names;
  if (!list_names(file_name, follow, &names)) return;
  for (size_t pos = 0; pos < names.size();) {
    const char *name = names.c_str() + pos;
    pos += strlen(name) + 1;
    if (!*name || !xattr_selected(name, extracting)) continue;
    std::string value;
    if (get_value(file_name, follow, name, &value)) attrs->emplace_back(name, std::move(value));
  }
  std::sort(attrs->begin(), attrs->end());
}

bool xattrs_acls_built_in() {
#ifdef TAR_HAVE_ACL
  return true;
#else
  return false;
#endif
}

#ifdef TAR_HAVE_ACL
static void append_perms(std::string &out, acl_permset_t ps) {
  out += acl_get_perm(ps, ACL_READ) == 1 ? 'r' : '-';
  out += acl_get_perm(ps, ACL_WRITE) == 1 ? 'w' : '-';
  out += acl_get_perm(ps, ACL_EXECUTE) == 1 ? 'x' : '-';
}

// ACL in the long text form, named entries followed by their numeric id:
// "user::rw-,user:nobody:r--:65534,group::r--,mask::r--,other::r--".
static std::string acl_text(acl_t acl) {
  std::string out;
  acl_entry_t e;
  for (int r = acl_get_entry(acl, ACL_FIRST_ENTRY, &e); r == 1;
       r = acl_get_entry(acl, ACL_NEXT_ENTRY, &e)) {
    acl_tag_t tag;
    acl_permset_t ps;
    if (acl_get_tag_type(e, &tag) != 0 || acl_get_permset(e, &ps) != 0) continue;
    if (!out.empty()) out += ',';
    std::string id;
    switch (tag) {
      case ACL_USER_OBJ:
        out += "user::";
        break;
      case ACL_GROUP_OBJ:
        out += "group::";
        break;
      case ACL_MASK:
        out += "mask::";
        break;
      case ACL_OTHER:
        out += "other::";
        break;
      case ACL_USER:
      case ACL_GROUP: {
        void *q = acl_get_qualifier(e);
        if (!q) continue;
        unsigned long n = tag == ACL_USER ? *(uid_t *)q : *(gid_t *)q;
        acl_free(q);
        id = std::to_string(n);
        std::string name;
        if (!numeric_owner_option) name = tag == ACL_USER ? uid_to_uname(n) : gid_to_gname(n);
        if (name.empty()) name = id;
        out += tag == ACL_USER ? "user:" : "group:";
        out += name;
        out += ':';
        break;
      }
      default:
        continue;
    }
    append_perms(out, ps);
    if (!id.empty()) out += ':' + id;
  }
  return out;
}

// The ACL of TYPE of FILE_NAME as text; nothing when it has none beyond
// what the mode says, or on no support. Other failures are warnings.
static std::optional<std::string> read_acl(const char *file_name, acl_type_t type) {
  acl_t acl = acl_get_file(file_name, type);
  if (!acl) {
    if (errno != ENOTSUP && errno != ENOENT)
      WARN((0, errno, "%s: Cannot get %s ACL", quotearg_colon(file_name),
            type == ACL_TYPE_ACCESS ? "access" : "default"));
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (type == ACL_TYPE_ACCESS ? acl_equiv_mode(acl, nullptr) != 0 : acl_entries(acl) > 0)
    text = acl_text(acl);
  acl_free(acl);
  return text;
}
#else
// Built without libacl, --acls is refused when the options are read.
typedef int acl_type_t;
enum { ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT };
static std::optional<std::string> read_acl(const char *, acl_type_t) {
  return std::nullopt;
}
#endif

void xattrs_get(tar_stat *st, const char *file_name) {
  st->xattrs = xattr_info{};
  if (!any_option()) return;
  bool is_link = S_ISLNK(st->stat.st_mode);
  if (xattrs_option || selinux_context_option)
    read_attrs(file_name, dereference_option, false, &st->xattrs.attrs);
  if (acls_option && !is_link) {
    st->xattrs.acl_access = read_acl(file_name, ACL_TYPE_ACCESS);
    if (S_ISDIR(st->stat.st_mode)) st->xattrs.acl_default = read_acl(file_name, ACL_TYPE_DEFAULT);
  }
}

// ------------------------------------------------------------------ records

static char const b64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static std::string base64_encode(std::string const &in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += b64_chars[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    out += b64_chars[(v >> 18) & 63];
    out += b64_chars[(v >> 12) & 63];
    out += i + 1 < in.size() ? b64_chars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool xattrs_base64_decode(const char *text, size_t len, std::string *out) {
  out->clear();
  unsigned acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < len && text[i] != '='; i++) {
    const char *p = text[i] ? strchr(b64_chars, text[i]) : nullptr;
    if (!p) return false;
    acc = (acc << 6) | (unsigned)(p - b64_chars);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out += (char)((acc >> bits) & 0xff);
    }
  }
  for (; i < len; i++)
    if (text[i] != '=') return false;
  return true;
}

bool xattrs_url_decode(const char *text, std::string *out) {
  out->clear();
  for (const char *p = text; *p; p++) {
    if (*p != '%') {
      *out += *p;
      continue;
    }
    unsigned v = 0;
    for (int k = 1; k <= 2; k++) {
      char c = p[k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    *out += (char)v;
    p += 2;
  }
  return true;
}

static std::string url_encode(std::string const &in) {
  static char const hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (c == '=' || c == '%' || c <= ' ' || c >= 127) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else
      out += (char)c;
  }
  return out;
}

static void store_record(tar_stat *st, std::string const &keyword, std::string const &value) {
  if (xheader_keyword_deleted_p(keyword.c_str())) return;
  xheader_print_n(&st->xhdr, keyword.c_str(), value.data(), value.size());
}

void xattrs_xheader_store(tar_stat *st) {
  if (st->xhdr.buffer) return;
  for (auto const &[name, value] : st->xattrs.attrs) {
    // The first "=" ends a record's keyword: such names go escaped.
    if (name.find('=') == std::string::npos)
      store_record(st, "SCHILY.xattr." + name, value);
    else
      store_record(st, "LIBARCHIVE.xattr." + url_encode(name), base64_encode(value));
  }
  if (st->xattrs.acl_access) store_record(st, "SCHILY.acl.access", *st->xattrs.acl_access);
  if (st->xattrs.acl_default) store_record(st, "SCHILY.acl.default", *st->xattrs.acl_default);
}

// Appended as met; xattrs_decode_finish drops the repeats.
static void put_attr(tar_stat *st, std::string name, std::string value) {
  st->xattrs.attrs.emplace_back(std::move(name), std::move(value));
}

void xattrs_decode_finish(tar_stat *st) {
  auto &a = st->xattrs.attrs;
  if (a.size() < 2) return;
  // Sorted by name, the last record of a name winning: a header may repeat
  // names (another archiver writes each attribute twice), and a check per
  // record would make a header of many records quadratic.
  std::stable_sort(a.begin(), a.end(),
                   [](auto const &x, auto const &y) { return x.first < y.first; });
  size_t out = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (i + 1 < a.size() && a[i + 1].first == a[i].first) continue;
    if (out != i) a[out] = std::move(a[i]);
    out++;
  }
  a.resize(out);
}

static bool has_prefix(const char *s, const char *prefix, const char **rest) {
  size_t n = strlen(prefix);
  if (strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

bool xattrs_record_p(const char *keyword) {
  const char *rest;
  return has_prefix(keyword, "SCHILY.xattr.", &rest) ||
         has_prefix(keyword, "LIBARCHIVE.xattr.", &rest) ||
         strcmp(keyword, "RHT.security.selinux") == 0 ||
         strcmp(keyword, "SCHILY.acl.access") == 0 || strcmp(keyword, "SCHILY.acl.default") == 0;
}

bool xattrs_decode_record(tar_stat *st, const char *keyword, const char *value, size_t size) {
  if (!xattrs_record_p(keyword)) return false;
  if (!any_option()) return true;
  if (st->xattrs.records == XATTR_RECORDS_MAX) {
    st->xattrs.records_dropped = true;
    return true;
  }
  st->xattrs.records++;
  const char *rest;
  if (has_prefix(keyword, "SCHILY.xattr.", &rest)) {
    if (*rest) put_attr(st, rest, std::string(value, size));
  } else if (has_prefix(keyword, "LIBARCHIVE.xattr.", &rest)) {
    std::string name, raw;
    if (!xattrs_url_decode(rest, &name) || name.empty() || name.find('\0') != std::string::npos ||
        !xattrs_base64_decode(value, size, &raw))
      ERROR((0, 0, "Malformed extended header: invalid %s=%s", quotearg_n(0, keyword),
             quotearg_n_mem(1, value, size)));
    else
      put_attr(st, std::move(name), std::move(raw));
  } else if (strcmp(keyword, "RHT.security.selinux") == 0)
    put_attr(st, selinux_name, std::string(value, size));
  else if (strcmp(keyword, "SCHILY.acl.access") == 0)
    st->xattrs.acl_access = std::string(value, size);
  else
    st->xattrs.acl_default = std::string(value, size);
  return true;
}

// ------------------------------------------------------------------ ACL text

struct acl_item {
  int tag;  // order of the canonical form: u, g, m, o
  bool named;
  unsigned long id;
  std::string perms;
  bool operator<(acl_item const &o) const {
    return std::tie(tag, named, id) < std::tie(o.tag, o.named, o.id);
  }
};

static std::vector<std::string> split(std::string const &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? p : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

static bool parse_number(std::string const &s, unsigned long *n) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *n = std::stoul(s);
  return *n <= UINT32_MAX;
}

// One entry "tag:qualifier:perms[:id]". The name wins over the id unless
// --numeric-owner, as for the member's owner.
static bool parse_acl_entry(std::string entry, acl_item *item) {
  size_t hash = entry.find('#');
  if (hash != std::string::npos) entry.erase(hash);
  entry.erase(0, entry.find_first_not_of(" \t\n"));
  entry.erase(entry.find_last_not_of(" \t\n") + 1);
  std::vector<std::string> f = split(entry, ':');
  if (f.size() < 3 || f.size() > 4) return false;
  std::string const &t = f[0];
  if (t == "user" || t == "u")
    item->tag = 0;
  else if (t == "group" || t == "g")
    item->tag = 1;
  else if (t == "mask" || t == "m")
    item->tag = 2;
  else if (t == "other" || t == "o")
    item->tag = 3;
  else
    return false;
  item->named = !f[1].empty();
  item->id = 0;
  if (item->named) {
    if (item->tag > 1) return false;
    unsigned long id;
    bool have_id = f.size() == 4 && parse_number(f[3], &id);
    bool found = false;
    if (!(numeric_owner_option && have_id)) {
      if (item->tag == 0) {
        uid_t u;
        found = uname_to_uid(f[1].c_str(), &u);
        if (found) id = u;
      } else {
        gid_t g;
        found = gname_to_gid(f[1].c_str(), &g);
        if (found) id = g;
      }
    }
    if (!found && !have_id && !parse_number(f[1], &id)) return false;
    item->id = id;
  }
  item->perms = "---";
  for (char c : f[2]) {
    if (c == 'r')
      item->perms[0] = 'r';
    else if (c == 'w')
      item->perms[1] = 'w';
    else if (c == 'x')
      item->perms[2] = 'x';
    else if (c != '-')
      return false;
  }
  return true;
}

bool xattrs_acl_canonical(const char *text, std::string *out) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\n', ',');
  std::vector<acl_item> items;
  for (auto const &e : split(s, ',')) {
    if (e.find_first_not_of(" \t") == std::string::npos) continue;
    acl_item it;
    if (!parse_acl_entry(e, &it)) return false;
    items.push_back(it);
  }
  std::sort(items.begin(), items.end());
  out->clear();
  static char const tags[] = "ugmo";
  for (auto const &it : items) {
    if (!out->empty()) *out += ',';
    *out += tags[it.tag];
    *out += ':';
    if (it.named) *out += std::to_string(it.id);
    *out += ':' + it.perms;
  }
  return true;
}

// ------------------------------------------------------------------ setting

// Names already warned about for want of support: once per name.
static std::set<std::string> unsupported_warned;

static void set_failed(const char *file_name, const char *what, int e, bool quiet_eperm) {
  // No support here (user attributes are refused on symbolic links):
  // the archive is not at fault, so say it once and go on.
  if (e == ENOTSUP || (e == EPERM && quiet_eperm)) {
    if (unsupported_warned.insert(what).second)
      WARN((0, e, "%s: Cannot set %s", quotearg_colon(file_name), what));
  } else
    ERROR((0, e, "%s: Cannot set %s", quotearg_colon(file_name), what));
}

#ifdef TAR_HAVE_ACL
// The permissions of ACL's mask entry (0 to 7), or -1 when it has none.
static int mask_perms(acl_t acl) {
  acl_entry_t e;
  for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t ps;
    if (acl_get_tag_type(e, &tag) != 0 || tag != ACL_MASK) continue;
    if (acl_get_permset(e, &ps) != 0) return -1;
    return (acl_get_perm(ps, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(ps, ACL_WRITE) == 1 ? 2 : 0) |
           (acl_get_perm(ps, ACL_EXECUTE) == 1 ? 1 : 0);
  }
  return -1;
}

// Set the ACL; return its mask's permissions when it was set and has one.
static int set_acl(const char *file_name, acl_type_t type, std::string const &text, int fd) {
  const char *what = type == ACL_TYPE_ACCESS ? "access ACL" : "default ACL";
  std::string canon;
  acl_t acl = nullptr;
  if (xattrs_acl_canonical(text.c_str(), &canon)) acl = acl_from_text(canon.c_str());
  // Named entries need a mask; one given is kept as archived.
  if (acl && acl_entries(acl) > 3 && canon.find("m::") == std::string::npos &&
      acl_calc_mask(&acl) != 0) {
    acl_free(acl);
    acl = nullptr;
  }
  if (!acl) {
    ERROR((0, 0, "%s: Invalid %s %s", quotearg_colon(file_name), what, quote_n(1, text.c_str())));
    return -1;
  }
  int r =
      type == ACL_TYPE_ACCESS && fd >= 0 ? acl_set_fd(fd, acl) : acl_set_file(file_name, type, acl);
  int mask = -1;
  if (r != 0)
    set_failed(file_name, what, errno, false);
  else
    mask = mask_perms(acl);
  acl_free(acl);
  return mask;
}
#else
static int set_acl(const char *, acl_type_t, std::string const &, int) {
  return -1;
}
#endif

int xattrs_set(tar_stat const *st, const char *file_name, char typeflag, int fd) {
  if (!any_option()) return -1;
  bool is_link = typeflag == SYMTYPE;
  for (auto const &[name, value] : st->xattrs.attrs) {
    if (!xattr_selected(name.c_str(), true)) continue;
    int r = fd >= 0   ? fsetxattr(fd, name.c_str(), value.data(), value.size(), 0)
            : is_link ? lsetxattr(file_name, name.c_str(), value.data(), value.size(), 0)
                      : setxattr(file_name, name.c_str(), value.data(), value.size(), 0);
    if (r != 0) {
      std::string what = "extended attribute " + std::string(quote_n(1, name.c_str()));
      set_failed(file_name, what.c_str(), errno, is_link);
    }
  }
  int mask = -1;
  if (acls_option && !is_link) {
    if (st->xattrs.acl_access)
      mask = set_acl(file_name, ACL_TYPE_ACCESS, *st->xattrs.acl_access, fd);
    if (st->xattrs.acl_default && (typeflag == DIRTYPE || typeflag == KVT_DUMPDIR))
      set_acl(file_name, ACL_TYPE_DEFAULT, *st->xattrs.acl_default, fd);
  }
  return mask;
}

// ------------------------------------------------------------------ comparing

// Whether canonical ACL text T holds no more than the owner, group and
// other entries a mode gives.
static bool acl_minimal(std::string const &t) {
  for (auto const &e : split(t, ','))
    if (!e.empty() && (e[0] == 'm' || e.compare(1, 2, "::") != 0)) return false;
  return true;
}

// Such an ACL counts as none: files read here get no record for it, other
// archivers may still write one.
static bool acl_same(std::optional<std::string> const &archived,
                     std::optional<std::string> const &file) {
  std::string a, b;
  if (archived && !xattrs_acl_canonical(archived->c_str(), &a)) return false;
  if (file && !xattrs_acl_canonical(file->c_str(), &b)) return false;
  if (acl_minimal(a)) a.clear();
  if (acl_minimal(b)) b.clear();
  return a == b;
}

void xattrs_diff(tar_stat *st, const char *file_name) {
  if (!any_option()) return;
  bool follow = dereference_option;
  if (xattrs_option || selinux_context_option) {
    std::vector<std::pair<std::string, std::string>> on_disk, archived;
    read_attrs(file_name, follow, false, &on_disk);
    for (auto const &a : st->xattrs.attrs)
      if (xattr_selected(a.first.c_str(), false)) archived.push_back(a);
    std::sort(archived.begin(), archived.end());
    if (on_disk != archived) report_difference(st, "Extended attributes differ");
  }
  if (acls_option) {
    struct stat sb;
    bool is_dir =
        (follow ? stat(file_name, &sb) : lstat(file_name, &sb)) == 0 && S_ISDIR(sb.st_mode);
    bool differ = !acl_same(st->xattrs.acl_access, read_acl(file_name, ACL_TYPE_ACCESS));
    if (!differ && is_dir)
      differ = !acl_same(st->xattrs.acl_default, read_acl(file_name, ACL_TYPE_DEFAULT));
    if (differ) report_difference(st, "ACLs differ");
  }
}
