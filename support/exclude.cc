// Exclusion lists: ordered segments of literal patterns (hash sets) and
// wildcard patterns (arrays), and the pattern-against-name matcher.
#include "exclude.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// Decides whether a file name is excluded by a list of patterns. Patterns are added to the last
// segment of the list if it is of the right sort, otherwise to a new one; a lookup walks the
// segments in order and stops at the first hit. Literal segments are answered by hash lookups of
// the name and its parts, wildcard segments by trying their patterns one by one. Patterns read
// from a file are cut up in a buffer that is kept, because wildcard entries store only pointers.
struct exclude *excluded = nullptr;

namespace {

// Bits of a flag word that the matchers look at.
constexpr int fnm_effective = FNM_PATHNAME | FNM_LEADING_DIR | FNM_CASEFOLD;
// Bits a literal segment's flags must agree in to share a set.
constexpr int literal_key_bits = EXCLUDE_ANCHORED | FNM_LEADING_DIR | FNM_CASEFOLD;

// In a literal segment, options holds the flags of the first pattern and governs every lookup in
// the set. In a wildcard segment each pattern carries its own flags beside it.
struct exclude_segment {
  bool wildcard;
  int options;
  std::unordered_set<std::string> literals;            // literal segment
  std::vector<std::pair<const char *, int>> patterns;  // wildcard segment
};

// Lower-case S character by character in the current locale; bytes that do
// not form a character are kept as they are.
std::string fold_case(const char *s, size_t len) {
  std::string out;
  out.reserve(len);
  std::mbstate_t st{};
  size_t i = 0;
  while (i < len) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, s + i, len - i, &st);
    // The two values mean an invalid and an incomplete sequence. The conversion state is no longer
    // usable after an error, so it is reset, and one byte is passed over to try again at the next.
    if (n == (size_t)-1 || n == (size_t)-2) {
      out.push_back((char)std::tolower((unsigned char)s[i]));
      st = std::mbstate_t{};
      i++;
      continue;
    }
    // mbrtowc returns 0 for a NUL, and without a step of 1 the loop would never advance.
    if (n == 0) n = 1;  // an embedded NUL
    char buf[MB_LEN_MAX];
    std::mbstate_t ost{};
    size_t m = std::wcrtomb(buf, (wchar_t)std::towlower((wint_t)wc), &ost);
    // A lower-case form that the locale can't encode leaves the original bytes in place.
    if (m == (size_t)-1)
      out.append(s + i, n);
    else
      out.append(buf, m);
    i += n;
  }
  return out;
}

// Case-insensitive comparison of two byte strings, multibyte-aware.
int mem_casecmp(const char *a, size_t alen, const char *b, size_t blen) {
  std::string fa = fold_case(a, alen), fb = fold_case(b, blen);
  int r = std::memcmp(fa.data(), fb.data(), std::min(fa.size(), fb.size()));
  if (r) return r;
  return fa.size() < fb.size() ? -1 : fa.size() > fb.size();
}

}  // namespace

struct exclude {
  std::vector<std::unique_ptr<exclude_segment>> segments;
};

struct exclude *new_exclude() {
  return new exclude;
}

void free_exclude(struct exclude *ex) {
  delete ex;
}

bool fnmatch_pattern_has_wildcards(const char *str, int options) {
  for (;;) switch (*str++) {
      case '\\':
        // The test of *str keeps a trailing backslash from carrying the scan past the terminator.
        if (!(options & FNM_NOESCAPE) && *str) str++;
        break;
      case '?':
      case '*':
      case '[':
      case ']':
        return true;
      case '\0':
        return false;
    }
}

int fnmatch_no_wildcards(const char *pattern, const char *f, int options) {
  if (!(options & FNM_LEADING_DIR))
    return (options & FNM_CASEFOLD) ? mem_casecmp(pattern, std::strlen(pattern), f, std::strlen(f))
                                    : std::strcmp(pattern, f);
  if (!(options & FNM_CASEFOLD)) {
    size_t patlen = std::strlen(pattern);
    int r = std::strncmp(pattern, f, patlen);
    if (!r) {
      // The pattern is a prefix of F here, and the byte after it decides: the end or a '/' is a
      // match. So "a/b" matches "a/b/c" but not "a/bc".
      r = (unsigned char)f[patlen];
      if (r == '/') r = 0;
    }
    return r;
  }
  // Compare the pattern with each leading directory of F, shortest first.
  size_t patlen = std::strlen(pattern);
  for (const char *p = f;; p++) {
    if (*p == '/' || *p == '\0') {
      int r = mem_casecmp(pattern, patlen, f, p - f);
      // A negative result can't become a match, since longer prefixes of F only sort higher. A
      // positive one may: "A/B" against "a/b/c" is greater than "a", then equal to "a/b".
      if (r <= 0) return r;
      if (*p == '\0') return r;
    }
  }
}

bool exclude_fnmatch(const char *pattern, const char *f, int options) {
  int (*matcher)(const char *, const char *, int) =
      (options & EXCLUDE_WILDCARDS) ? fnmatch : fnmatch_no_wildcards;
  int flags = (options & EXCLUDE_WILDCARDS) ? (options & fnm_effective) : options;
  bool matched = matcher(pattern, f, flags) == 0;
  // An unanchored pattern is tried again after each '/'. In a run of slashes only the last one
  // counts, so for "a//b" the retry starts at "b".
  if (!(options & EXCLUDE_ANCHORED))
    for (const char *p = f; *p && !matched; p++)
      if (*p == '/' && p[1] != '/') matched = matcher(pattern, p + 1, flags) == 0;
  return matched;
}

// Insertion and lookup must both build their keys here, or folded entries would not be found.
static std::string literal_key(const char *s, int options) {
  return (options & FNM_CASEFOLD) ? fold_case(s, std::strlen(s)) : std::string(s);
}

void add_exclude(struct exclude *ex, const char *pattern, int options) {
  exclude_segment *seg = ex->segments.empty() ? nullptr : ex->segments.back().get();
  // A pattern without wildcard characters goes to the literal set even when EXCLUDE_WILDCARDS is
  // given.
  if ((options & EXCLUDE_WILDCARDS) && fnmatch_pattern_has_wildcards(pattern, options)) {
    if (!seg || !seg->wildcard) {
      ex->segments.push_back(std::make_unique<exclude_segment>());
      seg = ex->segments.back().get();
      seg->wildcard = true;
      seg->options = options;
    }
    seg->patterns.emplace_back(pattern, options);
  } else {
    // Only the last segment is considered. The exclusive-or leaves the bits in which the flags
    // differ; a difference in a key bit needs a new set, because a lookup applies one flag word to
    // the whole set.
    if (!seg || seg->wildcard || ((seg->options ^ options) & literal_key_bits)) {
      ex->segments.push_back(std::make_unique<exclude_segment>());
      seg = ex->segments.back().get();
      seg->wildcard = false;
      seg->options = options;
    }
    seg->literals.insert(literal_key(pattern, options));
  }
}

// Does the literal segment hold F, a leading directory of it (with
// FNM_LEADING_DIR) or, unless anchored, any of its tails after a '/'?
static bool excluded_by_literals(const exclude_segment &seg, const char *f, std::string &buf) {
  int options = seg.options;
  for (;;) {
    // With FNM_LEADING_DIR and no anchor, "a/b/c" is looked up as "a/b/c", "a/b", "a", then "b/c",
    // "b", and finally "c".
    buf = literal_key(f, options);
    for (;;) {
      if (seg.literals.count(buf)) return true;
      size_t slash;
      if ((options & FNM_LEADING_DIR) && (slash = buf.rfind('/')) != std::string::npos)
        buf.resize(slash);
      else
        break;
    }
    if (options & EXCLUDE_ANCHORED) return false;
    f = std::strchr(f, '/');
    if (!f) return false;
    f++;
  }
}

bool excluded_file_name(struct exclude const *ex, const char *name) {
  if (!ex) return false;
  std::string scratch;
  for (auto const &seg : ex->segments) {
    if (seg->wildcard) {
      for (auto const &[pattern, options] : seg->patterns)
        if (exclude_fnmatch(pattern, name, options)) return true;
    } else if (excluded_by_literals(*seg, name, scratch)) {
      return true;
    }
  }
  return false;
}

// Pattern files stay in memory for the whole run: wildcard patterns point
// into them.
static std::vector<std::unique_ptr<char[]>> pattern_buffers;

int add_exclude_file(void (*add)(struct exclude *, const char *, int), struct exclude *ex,
                     const char *file, int options, char line_end) {
  bool use_stdin = file[0] == '-' && !file[1];
  int fd = use_stdin ? STDIN_FILENO : open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;

  std::string data;
  int e = 0;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    if (n == 0) break;
    data.append(chunk, n);
  }
  // A close error is kept only if no read error came first.
  if (!use_stdin && close(fd) != 0 && !e) e = errno;

  // The loop below handles a pattern on reaching its terminator, so a last line without one gets
  // it here.
  if (data.empty() || data.back() != line_end) data.push_back(line_end);
  auto buf = std::make_unique<char[]>(data.size() + 1);
  std::memcpy(buf.get(), data.data(), data.size());
  buf[data.size()] = '\0';
  char *lim = buf.get() + data.size();
  // With a newline as LINE_END, trailing white space is cut and blank lines are dropped. With a
  // NUL, patterns are taken byte for byte, empty ones included.
  bool trim = std::isspace((unsigned char)line_end);

  char *pattern = buf.get();
  for (char *p = pattern; p < lim; p++) {
    if (*p != line_end) continue;
    char *end = p;
    if (trim) {
      while (end > pattern && std::isspace((unsigned char)end[-1])) end--;
    }
    *end = '\0';
    if (!trim || end > pattern) add(ex, pattern, options);
    pattern = p + 1;
  }
  // Moving the unique_ptr leaves the characters at the same address, so the pointers already
  // handed to ADD stay valid.
  pattern_buffers.push_back(std::move(buf));

  if (e) {
    // The calls since the failure may have changed errno, so the saved value is put back for the
    // caller.
    errno = e;
    return -1;
  }
  return 0;
}

const char *const vcs_file_table[] = {
    "CVS",       ".cvsignore", "RCS",         "SCCS",         ".svn",    ".git", ".gitignore",
    ".arch-ids", "{arch}",     "=RELEASE-ID", "=meta-update", "=update", ".bzr", ".bzrignore",
    ".bzrtags",  ".hg",        ".hgignore",   ".hgtags",      "_darcs",  nullptr};

const char *const backup_file_table[] = {".#*", "*~", "#*#", nullptr};

void add_exclude_array(const char *const *table, int options) {
  if (!excluded) excluded = new_exclude();
  for (; *table; table++) add_exclude(excluded, *table, options);
}

void exclude_vcs_files() {
  // With no flags these are literal and unanchored: ".git" matches "src/.git" but not
  // "src/.git/config".
  add_exclude_array(vcs_file_table, 0);
}

void exclude_backup_files() {
  add_exclude_array(backup_file_table, EXCLUDE_WILDCARDS);
}
