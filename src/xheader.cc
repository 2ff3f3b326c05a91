// pax extended headers: building and parsing records, the keyword table,
// header name templates and --pax-option.
#include "xheader.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "buffer.h"
#include "create.h"
#include "misc.h"
#include "paxerror.h"
#include "paxnames.h"
#include "quotearg.h"
#include "sparse.h"
#include "utf8.h"
#include "xattrs.h"

// ------------------------------------------------------------------ state

// What --pax-option set and the last global header read; newest entry
// first in each list.
static std::vector<std::string> keyword_pattern_list;           // delete=
// Values set with "=" are the weakest: xheader_write_global puts them in the global header, and
// xheader_decode applies them first, so a global header read or a member's own record can replace
// them.
static std::vector<keyword_list> keyword_global_override_list;  // keyword=value
// Values set with ":=" are the strongest: xheader_store leaves out the member's own record,
// xheader_finish writes this value instead, and xheader_decode applies it after everything else.
static std::vector<keyword_list> keyword_override_list;         // keyword:=value
// Filled by apply_global_record and applied by xheader_decode to each member that follows, until a
// later global header with records replaces the whole list.
static std::vector<keyword_list> global_header_override_list;   // last 'g' header read
static bool global_attrs_dropped;  // it held more attribute records than it keeps
// While unset, xheader_xhdr_name uses its built-in template. The global counterpart below is
// different: xheader_ghdr_name stores its default there on first use.
static std::optional<std::string> exthdr_name;
static std::optional<std::string> globexthdr_name;
// Has a meaning only while exthdr_mtime_option is true; the flag is what tells an option of 0
// seconds from no option. The globexthdr pair works the same way.
static struct timespec exthdr_mtime;
static bool exthdr_mtime_option;
static struct timespec globexthdr_mtime;
static bool globexthdr_mtime_option;
static size_t global_header_count;  // global headers written so far

// Puts the option state, the kept global records and the header count back to a known start. The
// continued_file_* values and the per-member decoding flags are not touched; xheader_decode sets
// the latter for each member.
void xheader_reset(size_t global_headers) {
  keyword_pattern_list.clear();
  keyword_global_override_list.clear();
  keyword_override_list.clear();
  global_header_override_list.clear();
  global_attrs_dropped = false;
  exthdr_name.reset();
  globexthdr_name.reset();
  exthdr_mtime = globexthdr_mtime = timespec{};
  exthdr_mtime_option = globexthdr_mtime_option = false;
  // The count feeds %n in xheader_ghdr_name, so a caller that passes 3 gets 4 as the number of the
  // next global header.
  global_header_count = global_headers;
}

xheader_options_view xheader_options() {
  return {keyword_pattern_list,
          keyword_override_list,
          keyword_global_override_list,
          global_header_override_list,
          exthdr_mtime,
          exthdr_mtime_option,
          globexthdr_mtime};
}

// These three are set by the KVT.volume.* decoders. They live outside tar_stat because such
// records are decoded from a global header, where no member exists yet.
std::optional<std::string> continued_file_name;
uintmax_t continued_file_size;
uintmax_t continued_file_offset;

// XHDR_PROTECTED keywords are refused in --pax-option, both by name and through a delete pattern.
// XHDR_GLOBAL records are decoded as soon as a global header is read, rather than kept and
// replayed for the members.
enum { XHDR_PROTECTED = 0x01, XHDR_GLOBAL = 0x02 };

// One row ties a keyword to the function that writes its record and the one that reads it. A null
// coder means xheader_store writes nothing for the keyword.
struct xhdr_tab_entry {
  char const *keyword;
  // What data points to depends on the coder: a timespec or null for mtime, a size_t index for the
  // sparse entries, a string, dumpdir bytes or a uintmax_t for others. The caller of xheader_store
  // has to pass the matching type.
  void (*coder)(tar_stat const *st, char const *keyword, xheader *xhdr, void const *data);
  // arg is NUL-terminated but may hold NUL bytes before its end, so size is the real length of the
  // value.
  void (*decoder)(tar_stat *st, char const *keyword, char const *arg, size_t size);
  int flags;
};

// Declared ahead because the table has to follow the codecs it names, while the code that reads
// and writes records comes before them.
static xhdr_tab_entry const *locate_handler(char const *keyword);
static xhdr_tab_entry const *locate_decoder(char const *keyword);

// hdrcharset=BINARY: the names of the member being decoded are raw bytes.
static bool binary_names;
// An excess sparse entry of the member being decoded was reported: once
// per member, as a header may hold any number of them.
static bool excess_reported;

// The limits of a signed 64-bit count of seconds, spelled out for the message that out_of_range
// prints.
static char const time_min_text[] = "-9223372036854775808";
static char const time_max_text[] = "9223372036854775807";
// Largest value accepted for sizes and offsets that end up in a signed 64-bit off_t.
static uintmax_t const off_max = INT64_MAX;

// ------------------------------------------------------------------ options

static bool xheader_protected_pattern_p(char const *pattern);
static bool xheader_protected_keyword_p(char const *keyword);

// Parse a decimal number of seconds that fits time_t, nothing after it.
static bool parse_mtime_option(char const *text, struct timespec *ts) {
  // Works like the seconds part of decode_time, but takes no fraction and reports nothing; the
  // caller prints the error. ts is left alone on failure.
  char const *p = text;
  bool neg = *p == '-';
  if (neg) p++;
  if (!(*p >= '0' && *p <= '9')) return false;
  uintmax_t v = 0;
  // The negative side reaches one further than the positive: -9223372036854775808 is accepted
  // while 9223372036854775808 is not.
  uintmax_t limit = neg ? (uintmax_t)INT64_MAX + 1 : (uintmax_t)INT64_MAX;
  for (; *p >= '0' && *p <= '9'; p++) {
    unsigned d = *p - '0';
    // Tests before multiplying, so v * 10 + d cannot pass the limit or wrap.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (*p) return false;
  // Negation is done in unsigned arithmetic, because the magnitude of the lowest time does not fit
  // a signed 64-bit number.
  ts->tv_sec = neg ? (time_t)(0 - v) : (time_t)v;
  ts->tv_nsec = 0;
  return true;
}

// Reached for an option token without an equal sign; there is no such keyword, so the token is an
// error whatever it says.
static void xheader_set_single_keyword(char *kw) {
  USAGE_ERROR((0, 0, "Keyword %s is unknown or not yet implemented", kw));
}

// Splits the token in place, so the text must be writable. "mtime := 5" has its colon and blanks
// cut to give the keyword "mtime", the value "5" and global false.
static void xheader_set_keyword_equal(char *kw, char *eq) {
  bool global = true;
  char *p = eq;
  if (eq > kw && eq[-1] == ':') {
    // Step back onto the colon, so that the terminator written below removes it from the keyword
    // as well.
    p--;
    global = false;
  }
  while (p > kw && (p[-1] == ' ' || p[-1] == '\t')) p--;
  *p = 0;
  char *value = eq + 1;
  while (*value == ' ' || *value == '\t') value++;

  if (strcmp(kw, "delete") == 0) {
    // A pattern that also matches a protected keyword is refused as a whole, since deleting by
    // pattern could not spare that one keyword later.
    if (xheader_protected_pattern_p(value))
      USAGE_ERROR((0, 0, "Pattern %s cannot be used", quote(value)));
    keyword_pattern_list.insert(keyword_pattern_list.begin(), value);
  } else if (strcmp(kw, "exthdr.name") == 0)
    exthdr_name = value;
  else if (strcmp(kw, "globexthdr.name") == 0)
    globexthdr_name = value;
  else if (strcmp(kw, "exthdr.mtime") == 0 || strcmp(kw, "globexthdr.mtime") == 0) {
    // The condition above let just two names through, so the first letter is enough to tell
    // exthdr.mtime from globexthdr.mtime.
    bool ext = kw[0] == 'e';
    struct timespec ts;
    if (!parse_mtime_option(value, &ts))
      ERROR((0, 0, "Time stamp is out of allowed range"));
    else if (ext) {
      exthdr_mtime = ts;
      exthdr_mtime_option = true;
    } else {
      globexthdr_mtime = ts;
      globexthdr_mtime_option = true;
    }
  } else {
    if (xheader_protected_keyword_p(kw)) USAGE_ERROR((0, 0, "Keyword %s cannot be overridden", kw));
    // The colon matters just here; for delete and the exthdr and globexthdr settings above, "="
    // and ":=" do the same.
    auto &list = global ? keyword_global_override_list : keyword_override_list;
    list.insert(list.begin(), keyword_list{kw, value});
  }
}

// Cuts the string at commas with strtok_r, which overwrites it and passes over empty tokens.
// "a=1,,b=2" gives two settings, and a value cannot contain a comma.
void xheader_set_option(char *string) {
  char *save = nullptr;
  for (char *token = strtok_r(string, ",", &save); token; token = strtok_r(nullptr, ",", &save)) {
    char *p = strchr(token, '=');
    // The first equal sign divides the token, so later ones belong to the value.
    if (!p)
      xheader_set_single_keyword(token);
    else
      xheader_set_keyword_equal(token, p);
  }
}

// ------------------------------------------------------------------ name templates

// Directory part and last component of NAME, as dirname and basename give.
static void split_name(std::string const &name, std::string *dir, std::string *base) {
  // Works on a copy with its trailing slashes cut: "a/b/" gives "a" and "b", "/x" gives "/" and
  // "x", and "/" gives "/" for both. A name without a slash gets "." as its directory.
  std::string n = name;
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  size_t slash = n.rfind('/');
  if (slash == std::string::npos) {
    dir->assign(1, '.');
    *base = n;
    return;
  }
  *base = n.size() > 1 ? n.substr(slash + 1) : n;
  // Drop the whole run of slashes before the last component, so "a//b" yields "a" rather than
  // "a/". Reaching 0 means that nothing but slashes stood there, which is the root.
  size_t end = slash;
  while (end > 0 && n[end - 1] == '/') end--;
  if (end == 0)
    dir->assign(1, '/');
  else
    *dir = n.substr(0, end);
}

// Expands %d, %f, %p, %n and %% in FMT. ST may be null, as it is for global headers; %d and %f
// then expand to nothing.
std::string xheader_format_name(tar_stat *st, const char *fmt, size_t n) {
  std::string dir, base;
  if (st) split_name(st->orig_file_name, &dir, &base);
  std::string out;
  for (char const *q = fmt; *q; q++) {
    // A lone percent sign at the end of the template is copied as it is, which also keeps the step
    // in the switch from running past the terminator.
    if (q[0] != '%' || !q[1]) {
      out += *q;
      continue;
    }
    switch (*++q) {
      case '%':
        out += '%';
        break;
      case 'd':
        // The directory goes through safer_name_suffix, under the same absolute_names_option
        // setting, so the header's name follows the rule for member names.
        if (st) out += safer_name_suffix(dir.c_str(), false, absolute_names_option);
        break;
      case 'f':
        if (st) out += base;
        break;
      case 'p':
        out += std::to_string((long)getpid());
        break;
      case 'n':
        out += std::to_string(n);
        break;
      // An unknown letter is kept together with its percent sign, so "%z" comes out as "%z".
      default:
        out += '%';
        out += *q;
        break;
    }
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// With process id 42 and a directory that safer_name_suffix leaves as it is, the default template
// turns "a/b" into "a/PaxHeaders.42/b". The 0 passed here is what %n gives in a template set by
// option.
std::string xheader_xhdr_name(tar_stat *st) {
  return xheader_format_name(st, exthdr_name ? exthdr_name->c_str() : "%d/PaxHeaders.%p/%f", 0);
}

std::string xheader_ghdr_name() {
  // The default is built once and stored as if it had been set by option, so a later change of
  // TMPDIR has no effect until xheader_reset.
  if (!globexthdr_name) {
    char const *tmp = getenv("TMPDIR");
    globexthdr_name = std::string(tmp ? tmp : "/tmp") + "/GlobalHead.%p.%n";
  }
  // Numbers the header about to be written. xheader_write raises the count afterwards, so the name
  // has to be made before that call, as xheader_write_global does.
  return xheader_format_name(nullptr, globexthdr_name->c_str(), global_header_count + 1);
}

// ------------------------------------------------------------------ writing

// Length of a record whose keyword and value take KV bytes: the length
// counts its own digits, so iterate until the digit count settles.
// Returns 0 when it would not fit a size_t.
static size_t record_length(size_t kwlen, uintmax_t vlen) {
  // Leaves room for the 3 fixed bytes and for 20 digits, the most a 64-bit length can have, so the
  // sums below cannot wrap.
  if (vlen > SIZE_MAX - kwlen - 3 - 20) return 0;
  // The 3 stands for the blank, the equal sign and the newline.
  size_t len = kwlen + vlen + 3;
  size_t digits = 0;
  // For "path" and "hello", len is 12; two digits make 14, which still has two, so the record is
  // "14 path=hello". At a boundary it takes another turn: 98 needs two digits, 98 + 2 = 100 needs
  // three, and 98 + 3 = 101 settles. The digit count does not shrink between turns, so the loop
  // ends.
  for (;;) {
    size_t d = std::to_string(len + digits).size();
    if (d == digits) break;
    digits = d;
  }
  return len + digits;
}

// Appends one complete record to the text being gathered. The value is taken by its size, so it
// may contain NUL bytes, as a dumpdir does.
void xheader_print_n(xheader *xhdr, char const *keyword, char const *value, size_t size) {
  size_t kwlen = strlen(keyword);
  size_t len = record_length(kwlen, size);
  if (!xhdr->stk) xhdr->stk.emplace();
  std::string &s = *xhdr->stk;
  s += std::to_string(len);
  s += ' ';
  s += keyword;
  s += '=';
  s.append(value, size);
  s += '\n';
}

static void xheader_print(xheader *xhdr, char const *keyword, char const *value) {
  xheader_print_n(xhdr, keyword, value, strlen(value));
}

// Starts a value that is built piece by piece: begin, then as many adds as needed, then end. The
// pieces go straight onto the end of the record text, so no other record may be added before
// xheader_string_end.
void xheader_string_begin(xheader *xhdr) {
  if (xhdr->buffer) return;
  if (!xhdr->stk) xhdr->stk.emplace();
  // Must start from zero for each value, because xheader_string_end does not clear it and uses it
  // to find where the value begins.
  xhdr->string_length = 0;
}

void xheader_string_add(xheader *xhdr, char const *s) {
  if (xhdr->buffer) return;
  if (!xhdr->stk) xhdr->stk.emplace();
  size_t n = strlen(s);
  xhdr->stk->append(s, n);
  xhdr->string_length += n;
}

// Turns the bytes added since xheader_string_begin into a record. Returns false, and adds nothing,
// when the header is already finished or no text was begun.
bool xheader_string_end(xheader *xhdr, char const *keyword) {
  if (xhdr->buffer || !xhdr->stk) return false;
  size_t len = record_length(strlen(keyword), xhdr->string_length);
  if (len == 0 || xhdr->string_length > xhdr->stk->size()) {
    ERROR((0, 0, "Generated keyword/value pair is too long (keyword=%s, length=%s)", keyword,
           std::to_string(xhdr->string_length).c_str()));
    // On this failure the whole record text is given up, including records stored earlier in the
    // same header.
    xhdr->stk.reset();
    return false;
  }
  std::string prefix = std::to_string(len) + ' ' + keyword + '=';
  // The length is known only now, so the prefix is inserted in front of the value already in
  // place: with 5 value bytes at the end, it goes 5 bytes before the end.
  xhdr->stk->insert(xhdr->stk->size() - xhdr->string_length, prefix);
  *xhdr->stk += '\n';
  return true;
}

// Looks at the ":=" list alone. A keyword set with "=" still gets its own record in the member's
// header, where it outranks the global value.
static bool xheader_keyword_override_p(char const *keyword) {
  for (auto const &e : keyword_override_list)
    if (e.keyword == keyword) return true;
  return false;
}

// Patterns follow fnmatch with no flags, so an asterisk also matches dots and slashes: "KVT.*"
// would cover "KVT.sparse.map".
bool xheader_keyword_deleted_p(const char *kw) {
  for (auto const &p : keyword_pattern_list)
    if (fnmatch(p.c_str(), kw, 0) == 0) return true;
  return false;
}

// Adds the record for one keyword of a member, by way of its coder in the table. Does nothing once
// the header is finished, or when the keyword is unknown, has no coder, is deleted, or is replaced
// by a ":=" value that xheader_finish will write.
void xheader_store(const char *keyword, tar_stat *st, void const *data) {
  if (st->xhdr.buffer) return;
  xhdr_tab_entry const *t = locate_handler(keyword);
  if (!t || !t->coder) return;
  if (xheader_keyword_deleted_p(keyword) || xheader_keyword_override_p(keyword)) return;
  if (!st->xhdr.stk) st->xhdr.stk.emplace();
  t->coder(st, keyword, &st->xhdr, data);
}

// A string that has no UTF-8 form in this locale is stored as its bytes,
// and the header says so, as readers expect UTF-8 otherwise.
static void code_string(char const *string, char const *keyword, xheader *xhdr) {
  std::string out;
  if (utf8_convert(true, string, &out) && utf8_valid_p(out.data(), out.size())) {
    xheader_print(xhdr, keyword, out.c_str());
    return;
  }
  // The flag limits the hdrcharset record to one per header, however many strings need it;
  // xheader_destroy clears it for the next header.
  if (!xhdr->binary_charset) {
    xhdr->binary_charset = true;
    xheader_print(xhdr, "hdrcharset", "BINARY");
  }
  xheader_print(xhdr, keyword, string);
}

// Closes the header: after this the buffer is set, and that is the sign by which the storing
// functions refuse further records. A second call returns at once, so the override records are not
// added twice.
void xheader_finish(xheader *xhdr) {
  if (xhdr->buffer) return;
  for (auto const &e : keyword_override_list) code_string(e.value.c_str(), e.keyword.c_str(), xhdr);
  // A header without records gets an empty buffer rather than none, so it still counts as
  // finished.
  xhdr->buffer = xhdr->stk ? std::move(*xhdr->stk) : std::string();
  xhdr->stk.reset();
  xhdr->size = xhdr->buffer->size();
}

// Brings the header back to its unfinished, empty state, so the same object can serve for the next
// one.
void xheader_destroy(xheader *xhdr) {
  xhdr->stk.reset();
  xhdr->buffer.reset();
  xhdr->size = 0;
  xhdr->binary_charset = false;
}

// Writes a header block of the given type followed by the records in whole blocks, and empties
// xhdr. An mtime option for the type replaces the time passed in.
void xheader_write(char type, const char *name, time_t t, xheader *xhdr) {
  if (type == 'g' && globexthdr_mtime_option) t = globexthdr_mtime.tv_sec;
  if (type == 'x' && exthdr_mtime_option) t = exthdr_mtime.tv_sec;
  // The member's own time is in its records; the extended header's block
  // only needs a time its octal field can hold (a member dated before 1970
  // must not fail on its extended header).
  time_t const octal_max = (time_t)max_octal_val(sizeof(posix_header::mtime));
  if (t < 0) t = 0;
  if (t > octal_max) t = octal_max;
  // xheader_write_global has finished the header already, while another caller may come with
  // records still being gathered.
  if (!xhdr->buffer) xheader_finish(xhdr);

  std::string const &text = *xhdr->buffer;
  size_t size = text.size();
  union block *header = start_private_header(name, size, t);
  header->header.typeflag = type;
  simple_finish_header(header);

  // Copies the text block by block. With 512-byte blocks, 513 bytes take two, the second holding 1
  // byte and 511 zeros; an empty text takes none.
  for (size_t done = 0; done < size;) {
    union block *p = find_next_block();
    size_t len = size - done < BLOCKSIZE ? size - done : BLOCKSIZE;
    memcpy(p->buffer, text.data() + done, len);
    // Zeros after the last record matter to the reader, since xheader_parse_records takes a NUL
    // where a length should stand as the end of the records.
    if (len < BLOCKSIZE) memset(p->buffer + len, 0, BLOCKSIZE - len);
    done += len;
    set_next_block_after(p);
  }

  xheader_destroy(xhdr);
  if (type == 'g') global_header_count++;
}

// Adds the "=" values to whatever records the caller has already put in xhdr, and writes a global
// header if that leaves some text. With no records at all, nothing is written.
void xheader_write_global(xheader *xhdr) {
  if (!keyword_global_override_list.empty()) {
    if (!xhdr->stk) xhdr->stk.emplace();
    for (auto const &e : keyword_global_override_list)
      code_string(e.value.c_str(), e.keyword.c_str(), xhdr);
  }
  if (xhdr->stk && !xhdr->stk->empty()) {
    xheader_finish(xhdr);
    std::string name = xheader_ghdr_name();
    // The current time is a default, which xheader_write replaces when globexthdr.mtime was given.
    xheader_write('g', name.c_str(), time(nullptr), xhdr);
  }
}

// ------------------------------------------------------------------ reading

void xheader_read(xheader *xhdr, union block *p, off_t size) {
  // P is the header block itself and SIZE the length of the record text after it. Both are stored
  // in one buffer, which is why the decoders begin reading at BLOCKSIZE.
  xheader_destroy(xhdr);
  if (size < 0) size = 0;
  // Grow with the data actually read: the size field alone never drives
  // the allocation.
  std::string text(p->buffer, BLOCKSIZE);
  set_next_block_after(p);
  uintmax_t left = size;
  while (left > 0) {
    p = find_next_block();
    if (!p) FATAL_ERROR((0, 0, "Unexpected EOF in archive"));
    // Of the last block just the bytes covered by the size are taken, so the padding stays out of
    // the text.
    size_t len = left < BLOCKSIZE ? (size_t)left : BLOCKSIZE;
    text.append(p->buffer, len);
    set_next_block_after(p);
    left -= len;
  }
  xhdr->size = text.size();
  // The header block counts in the size, so a header without records ends up with exactly
  // BLOCKSIZE bytes.
  xhdr->buffer = std::move(text);
}

// Set while a header already parsed once (and reported) is walked again.
static bool records_quiet;
// Silences the framing errors of xheader_parse_records alone. The value decoders call ERROR
// directly and must do so, as the second walk is the first time they see the values.
#define RECORD_ERROR(args)           \
  do {                               \
    if (!records_quiet) ERROR(args); \
  } while (0)

// Splits TEXT into records and hands each to HANDLER. Returns true at the end of the text or at a
// NUL, false at the first badly framed record; the records before it have been handled by then. A
// length counts from its own first digit through the newline, so "14 path=hello" plus a newline
// ends at offset 14.
bool xheader_parse_records(char const *text, size_t len, xheader_record_handler handler,
                           void *closure) {
  size_t pos = 0;
  for (;;) {
    while (pos < len && (text[pos] == ' ' || text[pos] == '\t')) pos++;
    if (pos >= len || text[pos] == 0) return true;
    if (!(text[pos] >= '0' && text[pos] <= '9')) {
      RECORD_ERROR((0, 0, "Malformed extended header: missing length"));
      return false;
    }
    size_t start = pos, reclen = 0;
    bool overflow = false;
    for (; pos < len && text[pos] >= '0' && text[pos] <= '9'; pos++) {
      unsigned d = text[pos] - '0';
      // Noted and not acted on until the digits are used up, as the wrapped number is not used
      // after that.
      if (reclen > (SIZE_MAX - d) / 10) overflow = true;
      reclen = reclen * 10 + d;
    }
    if (overflow) {
      RECORD_ERROR((0, 0, "Extended header length is out of allowed range"));
      return false;
    }
    // Compared with the room left rather than added to start first, so the sum below cannot wrap
    // or pass the end of the text.
    if (reclen > len - start) {
      std::string digits(text + start, pos - start);
      RECORD_ERROR((0, 0, "Extended header length %s is out of range", digits.c_str()));
      return false;
    }
    size_t end = start + reclen;  // one past the record's last byte
    // The first test catches a length that does not even cover its own digits, such as 0 or 1.
    // Without it a record of length 0 would leave the position where it was.
    if (pos >= end || (text[pos] != ' ' && text[pos] != '\t')) {
      RECORD_ERROR((0, 0, "Malformed extended header: missing blank after length"));
      return false;
    }
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) pos++;
    // The search stays inside the record and stops at the first equal sign, so a value may contain
    // more of them.
    char const *eq = (char const *)memchr(text + pos, '=', end - pos);
    if (!eq) {
      RECORD_ERROR((0, 0, "Malformed extended header: missing equal sign"));
      return false;
    }
    if (text[end - 1] != '\n' || eq == text + end - 1) {
      RECORD_ERROR((0, 0, "Malformed extended header: missing newline"));
      return false;
    }
    std::string keyword(text + pos, eq - (text + pos));
    // Built from both ends, so NUL bytes in the value survive and the size given to the handler
    // counts them.
    std::string value(eq + 1, text + end - 1);
    handler(closure, keyword.c_str(), value.c_str(), value.size());
    pos = end;
  }
}

// Apply one record through the table, or pass over it silently.
static void decode_quietly(tar_stat *st, char const *keyword, char const *value, size_t size) {
  // Attribute records are offered to the xattrs code first; a true result means the record is
  // dealt with and the table is not consulted.
  if (xattrs_decode_record(st, keyword, value, size)) return;
  xhdr_tab_entry const *t = locate_decoder(keyword);
  if (t && t->decoder) t->decoder(st, keyword, value, size);
}

static void decode_member_record(void *closure, char const *keyword, char const *value,
                                 size_t size) {
  tar_stat *st = (tar_stat *)closure;
  // A record from the archive yields to the user's options. The ":=" values themselves must
  // therefore not come through here, where this test would drop them; xheader_decode applies them
  // with decode_quietly.
  if (xheader_keyword_deleted_p(keyword) || xheader_keyword_override_p(keyword)) return;
  if (xattrs_decode_record(st, keyword, value, size)) return;
  xhdr_tab_entry const *t = locate_decoder(keyword);
  if (!t)
    WARNOPT(WARN_UNKNOWN_KEYWORD,
            (0, 0, "Ignoring unknown extended header keyword `%s'", quotearg(keyword)));
  else if (t->decoder)
    t->decoder(st, keyword, value, size);
}

// What must be known of a member's records before any is applied.
struct member_preview {
  // Also serves as the number of the current record, counted from 1. The second walk counts the
  // same way over the same text, so its numbers can be compared with those in removed.
  size_t records = 0;
  // Keywords given an empty value, and the last record that did so.
  std::unordered_map<std::string, size_t> removed;
  // The last value that no later empty record has taken back.
  std::optional<std::string> hdrcharset;
};

// With the records path=a, path= and path=b, removed holds 2 for path: the second walk then passes
// over records 1 and 2 and applies the third.
static void preview_member_record(void *closure, char const *keyword, char const *value,
                                  size_t size) {
  auto *p = static_cast<member_preview *>(closure);
  p->records++;
  // (An attribute's value may be empty.)
  if (size == 0 && !xattrs_record_p(keyword)) {
    p->removed[keyword] = p->records;
    if (strcmp(keyword, "hdrcharset") == 0) p->hdrcharset.reset();
  } else if (strcmp(keyword, "hdrcharset") == 0)
    p->hdrcharset = std::string(value, size);
}

// Carries the target and the findings of the first walk through the single closure pointer of the
// second walk.
struct member_apply {
  tar_stat *st;
  member_preview const *preview;
  size_t records = 0;
};

// Records up to a keyword's last empty value count for nothing.
static void apply_member_record(void *closure, char const *keyword, char const *value,
                                size_t size) {
  auto *a = static_cast<member_apply *>(closure);
  a->records++;
  // Already applied by xheader_decode before this walk, since it has to be in force for names that
  // stand ahead of it.
  if (strcmp(keyword, "hdrcharset") == 0) return;
  // Spares the lookup when the header has no empty values.
  if (!a->preview->removed.empty()) {
    auto r = a->preview->removed.find(keyword);
    if (r != a->preview->removed.end() && a->records <= r->second) return;
  }
  decode_member_record(a->st, keyword, value, size);
}

// Applies the values from weakest to strongest, each replacing what came before: "=" options, the
// last global header, the member's own records, then ":=" options. Expects the buffer as
// xheader_read leaves it, with the header block in front.
void xheader_decode(tar_stat *st) {
  // These two are file-wide but belong to one member, so they are cleared here; otherwise a BINARY
  // charset would carry over to the next member's names.
  binary_names = false;
  excess_reported = false;
  st->xattrs.records = 0;
  st->xattrs.records_dropped = false;
  // The records are walked twice, applied in the second walk, so that
  // memory does not grow with their number.
  bool have = st->xhdr.buffer && st->xhdr.buffer->size() > BLOCKSIZE;
  char const *text = have ? st->xhdr.buffer->data() + BLOCKSIZE : nullptr;
  size_t len = have ? st->xhdr.buffer->size() - BLOCKSIZE : 0;
  member_preview preview;
  if (have) xheader_parse_records(text, len, preview_member_record, &preview);
  // An empty value in the member's own header takes the keyword's global
  // value away for this member: the header block's field stands.
  for (auto const &e : keyword_global_override_list)
    if (!preview.removed.count(e.keyword))
      decode_quietly(st, e.keyword.c_str(), e.value.c_str(), e.value.size());
  for (auto const &e : global_header_override_list)
    if (!preview.removed.count(e.keyword))
      decode_quietly(st, e.keyword.c_str(), e.value.c_str(), e.value.size());
  // Lets each member know that attribute records were left out of the kept global list.
  if (global_attrs_dropped) st->xattrs.records_dropped = true;
  // hdrcharset speaks for every name of the header, wherever it stands.
  if (preview.hdrcharset) decode_member_record(st, "hdrcharset", preview.hdrcharset->c_str(), 0);
  if (have) {
    member_apply apply{st, &preview};
    // The preview walk has already reported a framing error in this text, and this walk stops at
    // the same place.
    records_quiet = true;
    xheader_parse_records(text, len, apply_member_record, &apply);
    records_quiet = false;
  }
  // Comes last so that these win over every source above.
  for (auto const &e : keyword_override_list)
    decode_quietly(st, e.keyword.c_str(), e.value.c_str(), e.value.size());
  // Has to wait until the records from all sources have been passed on.
  xattrs_decode_finish(st);
}

// State of the second walk over a global header; the records it keeps go to
// global_header_override_list.
struct global_apply {
  member_preview const *preview = nullptr;
  size_t records = 0;
  size_t attrs = 0;  // attribute records kept
  // Keywords already in the list, so that a repeated one is found without searching the list.
  std::unordered_set<std::string> kept;
};

// Of several records for one keyword the first is applied last and wins,
// unless a later empty value removed the keyword; so only the first
// record after the last removal is kept. Keywords nobody decodes are
// dropped here instead of being passed over for every member.
static void apply_global_record(void *closure, char const *keyword, char const *value,
                                size_t size) {
  auto *a = static_cast<global_apply *>(closure);
  a->records++;
  xhdr_tab_entry const *t = locate_handler(keyword);
  // These decoders store into file-wide variables and ignore the tar_stat, so an empty one will
  // do. They run for each such record, so here the last of several wins, unlike the kept records.
  if (t && (t->flags & XHDR_GLOBAL)) {
    tar_stat scratch;
    t->decoder(&scratch, keyword, value, size);
    return;
  }
  bool attr = xattrs_record_p(keyword);
  // Attributes nobody asked for would only be passed over for every member.
  if (attr && !xattrs_option && !acls_option && !selinux_context_option) return;
  if (size == 0 && !attr) return;
  auto removal = a->preview->removed.find(keyword);
  // With mtime=1, an empty mtime, mtime=5 and mtime=6, the removal is record 2; records 1 and 2
  // are passed over, 5 is kept, and 6 is turned away by the set below.
  if (removal != a->preview->removed.end() && a->records <= removal->second) return;
  if (!attr && !locate_decoder(keyword)) return;
  // No member takes more than XATTR_RECORDS_MAX: those after are dropped
  // here, once, and each member reports them.
  if (attr && a->attrs == XATTR_RECORDS_MAX) {
    // A repeat of a keyword already kept loses nothing new, so it does not count as a dropped
    // attribute.
    if (!a->kept.count(keyword)) global_attrs_dropped = true;
    return;
  }
  if (!a->kept.insert(keyword).second) return;
  if (attr) a->attrs++;
  global_header_override_list.push_back(keyword_list{keyword, std::string(value, size)});
}

// Replaces the kept records of the previous global header as a whole, with no merging. A header
// that holds no records returns early and leaves the earlier ones in force.
void xheader_decode_global(xheader *xhdr) {
  if (!xhdr->buffer || xhdr->buffer->size() <= BLOCKSIZE) return;
  char const *text = xhdr->buffer->data() + BLOCKSIZE;
  size_t len = xhdr->buffer->size() - BLOCKSIZE;
  member_preview preview;
  xheader_parse_records(text, len, preview_member_record, &preview);
  // Must be empty before the second walk, which appends to it and relies on its own set of kept
  // keywords matching the list.
  global_header_override_list.clear();
  global_attrs_dropped = false;
  global_apply apply;
  apply.preview = &preview;
  records_quiet = true;
  xheader_parse_records(text, len, apply_global_record, &apply);
  records_quiet = false;
  // Records are kept in file order but wanted newest first. The order still matters among
  // different keywords that set one field, as path and KVT.sparse.name do.
  std::reverse(global_header_override_list.begin(), global_header_override_list.end());
}

// ------------------------------------------------------------------ value codecs

static void out_of_range(char const *keyword, char const *arg, char const *min, char const *max) {
  // Keyword and value use separate quotearg slots, since both quoted strings must exist at the
  // same time within one call.
  ERROR((0, 0, "Extended header %s=%s is out of range %s..%s", quotearg_n(0, keyword),
         quotearg_n(1, arg), min, max));
}

static void malformed(char const *keyword, char const *arg) {
  ERROR((0, 0, "Malformed extended header: invalid %s=%s", quotearg_n(0, keyword),
         quotearg_n(1, arg)));
}

// Unsigned decimal digits only, at most MAXVAL.
static bool decode_num(uintmax_t *num, char const *arg, size_t size, uintmax_t maxval,
                       char const *keyword) {
  // Without this test an empty value would pass the loop and be taken as 0.
  if (size == 0) {
    malformed(keyword, arg);
    return false;
  }
  uintmax_t v = 0;
  bool overflow = false;
  for (size_t i = 0; i < size; i++) {
    if (!(arg[i] >= '0' && arg[i] <= '9')) {
      malformed(keyword, arg);
      return false;
    }
    unsigned d = arg[i] - '0';
    // The scan goes on after an overflow, so a stray character further along is still reported as
    // malformed rather than out of range.
    if (v > (UINTMAX_MAX - d) / 10) overflow = true;
    v = v * 10 + d;
  }
  // With a maximum of 4294967295, the value 4294967296 is refused here although it fits v.
  if (overflow || v > maxval) {
    out_of_range(keyword, arg, "0", std::to_string(maxval).c_str());
    return false;
  }
  *num = v;
  return true;
}

// Reads seconds with an optional sign and fraction. ts is written only when the whole text is
// accepted, so callers can keep the old time on failure.
bool decode_time(struct timespec *ts, char const *arg, char const *keyword) {
  char const *p = arg;
  bool neg = *p == '-';
  if (neg) p++;
  if (!(*p >= '0' && *p <= '9')) {
    malformed(keyword, arg);
    return false;
  }
  uintmax_t limit = neg ? (uintmax_t)INT64_MAX + 1 : (uintmax_t)INT64_MAX;
  uintmax_t s = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; p++) {
    unsigned d = *p - '0';
    // Once the limit is passed the flag stays set and s no longer matters, but the digits are
    // still consumed so that the syntax is checked to the end.
    if (s > (limit - d) / 10)
      overflow = true;
    else
      s = s * 10 + d;
  }
  long ns = 0;
  bool trailing_nonzero = false;
  if (*p == '.') {
    p++;
    if (!(*p >= '0' && *p <= '9')) {
      malformed(keyword, arg);
      return false;
    }
    int digits = 0;
    // Nine digits give the nanoseconds. Further ones are cut off, but whether one of them was
    // nonzero is remembered, as it affects the rounding of negative times.
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
      if (digits < 9)
        ns = ns * 10 + (*p - '0');
      else if (*p != '0')
        trailing_nonzero = true;
    }
    // Scales a short fraction: ".5" has ns 5 after one digit, and eight more turns make it
    // 500000000.
    for (; digits < 9; digits++) ns *= 10;
  }
  if (*p) {
    malformed(keyword, arg);
    return false;
  }
  if (overflow) {
    out_of_range(keyword, arg, time_min_text, time_max_text);
    return false;
  }
  time_t sec;
  if (!neg)
    sec = (time_t)s;
  else {
    // Toward minus infinity: -1.1 is -2 s plus 0.9 s.
    sec = (time_t)(0 - s);
    if (ns || trailing_nonzero) {
      // The lowest second cannot be lowered by one more, so with a fraction it is out of range.
      if (s == (uintmax_t)INT64_MAX + 1) {
        out_of_range(keyword, arg, time_min_text, time_max_text);
        return false;
      }
      sec--;
      // A cut-off tail takes one more nanosecond: -1.0000000001 has ns 0 and becomes -2 s plus
      // 999999999 ns. With ns at most 999999999 the result stays between 0 and 999999999.
      ns = 1000000000 - ns - trailing_nonzero;
    }
  }
  ts->tv_sec = sec;
  ts->tv_nsec = ns;
  return true;
}

// A NUL inside a time value makes it malformed, like any other stray byte.
static bool decode_time_n(struct timespec *ts, char const *arg, size_t size, char const *keyword) {
  // decode_time stops at the first NUL, so it would otherwise accept the part in front of one.
  if (strlen(arg) != size) {
    malformed(keyword, arg);
    return false;
  }
  return decode_time(ts, arg, keyword);
}

// Converts from UTF-8 to the locale's form. The bytes are kept as they are under hdrcharset=BINARY
// or when the conversion fails, so a name is not lost.
static void decode_string(std::string *dst, char const *arg) {
  std::string out;
  if (!binary_names && utf8_convert(false, arg, &out))
    *dst = std::move(out);
  else
    *dst = arg;
}

// The result is set even for an empty value, which keeps an empty string distinct from no value.
static void decode_string(std::optional<std::string> *dst, char const *arg) {
  std::string s;
  decode_string(&s, arg);
  *dst = std::move(s);
}

static void code_time(struct timespec t, char const *keyword, xheader *xhdr) {
  char buf[TIMESPEC_STRSIZE_BOUND];
  xheader_print(xhdr, keyword, code_timespec(t, buf));
}

static void code_num(uintmax_t value, char const *keyword, xheader *xhdr) {
  xheader_print(xhdr, keyword, std::to_string(value).c_str());
}

// ------------------------------------------------------------------ coders and decoders

static void dummy_coder(tar_stat const *, char const *, xheader *, void const *) {}
// With this pair in the table a keyword counts as known: its value is ignored without the warning
// that decode_member_record gives for unknown ones.
static void dummy_decoder(tar_stat *, char const *, char const *, size_t) {}

// Any other value names the character set the standard gives for pax
// records, which is the one assumed anyway.
static void hdrcharset_decoder(tar_stat *, char const *, char const *arg, size_t) {
  // Read by decode_string for the names that follow, which is why xheader_decode applies this
  // record ahead of the others.
  binary_names = strcmp(arg, "BINARY") == 0;
}

static void atime_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_time(st->atime, keyword, xhdr);
}
static void atime_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  struct timespec ts;
  if (decode_time_n(&ts, arg, size, keyword)) st->atime = ts;
}

static void ctime_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_time(st->ctime, keyword, xhdr);
}
static void ctime_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  struct timespec ts;
  if (decode_time_n(&ts, arg, size, keyword)) st->ctime = ts;
}

// A time passed through data takes the place of the member's own mtime.
static void mtime_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *data) {
  code_time(data ? *(struct timespec const *)data : st->mtime, keyword, xhdr);
}
static void mtime_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  struct timespec ts;
  if (decode_time_n(&ts, arg, size, keyword)) st->mtime = ts;
}

static void gid_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_num(st->stat.st_gid, keyword, xhdr);
}
static void gid_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  // The largest value of the type is the bound, so the assignment below cannot cut the number
  // short.
  if (decode_num(&u, arg, size, (gid_t)-1, keyword)) {
    st->stat.st_gid = u;
    // Set after a successful decode, so a refused value does not claim to have come from the
    // extended header.
    st->gid_from_xhdr = true;
  }
}

static void uid_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_num(st->stat.st_uid, keyword, xhdr);
}
static void uid_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, (uid_t)-1, keyword)) {
    st->stat.st_uid = u;
    st->uid_from_xhdr = true;
  }
}

static void gname_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  // A missing group name is written as an empty value, which xheader_decode reads as a removal of
  // the keyword.
  code_string(st->gname ? st->gname->c_str() : "", keyword, xhdr);
}
static void gname_decoder(tar_stat *st, char const *, char const *arg, size_t) {
  decode_string(&st->gname, arg);
}

static void uname_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_string(st->uname ? st->uname->c_str() : "", keyword, xhdr);
}
static void uname_decoder(tar_stat *st, char const *, char const *arg, size_t) {
  decode_string(&st->uname, arg);
}

static void linkpath_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_string(st->link_name.c_str(), keyword, xhdr);
}
static void linkpath_decoder(tar_stat *st, char const *, char const *arg, size_t) {
  decode_string(&st->link_name, arg);
}

static void path_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_string(st->file_name.c_str(), keyword, xhdr);
}
// Keeps the name as stored in orig_file_name and a form without trailing slashes in file_name:
// "dir/" gives "dir" and sets had_trailing_slash. A lone "/" is left whole.
static void path_decoder(tar_stat *st, char const *, char const *arg, size_t) {
  decode_string(&st->orig_file_name, arg);
  st->file_name = st->orig_file_name;
  size_t n = st->file_name.size();
  while (n > 1 && st->file_name[n - 1] == '/') n--;
  st->had_trailing_slash = n < st->file_name.size();
  st->file_name.resize(n);
}

static void size_coder(tar_stat const *st, char const *keyword, xheader *xhdr, void const *) {
  code_num(st->stat.st_size, keyword, xhdr);
}
// The header's size field is 0 when the record is needed, so the stored
// size comes from the record too.
static void size_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, off_max, keyword))
    st->archive_file_size = st->stat.st_size = (off_t)u;
}

static void sparse_major_coder(tar_stat const *st, char const *keyword, xheader *xhdr,
                               void const *) {
  code_num(st->sparse_major, keyword, xhdr);
}
static void sparse_major_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, UINT_MAX, keyword)) st->sparse_major = u;
}

static void sparse_minor_coder(tar_stat const *st, char const *keyword, xheader *xhdr,
                               void const *) {
  code_num(st->sparse_minor, keyword, xhdr);
}
static void sparse_minor_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, UINT_MAX, keyword)) st->sparse_minor = u;
}

// Real size of a sparse member ("KVT.sparse.realsize", "KVT.sparse.size").
static void sparse_size_coder(tar_stat const *st, char const *keyword, xheader *xhdr,
                              void const *) {
  code_num(st->stat.st_size, keyword, xhdr);
}
// A "size" record may come before or after this one: the real size is
// kept apart and set once all records are read.
static void sparse_size_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, off_max, keyword)) st->sparse_real_size = (off_t)u;
}

static void sparse_numblocks_coder(tar_stat const *st, char const *keyword, xheader *xhdr,
                                   void const *) {
  code_num(st->sparse_map_avail, keyword, xhdr);
}
// The count is only a promise: entries are allocated as records fill them,
// so a huge count in a small header costs nothing.
static void sparse_numblocks_decoder(tar_stat *st, char const *keyword, char const *arg,
                                     size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, SIZE_MAX, keyword)) {
    st->sparse_map_size = u;
    // A count of 1000000 allocates 64 entries here; sparse_entry adds the rest as they are filled.
    st->sparse_map.assign(u < 64 ? u : 64, sp_array{0, 0});
    // Filling starts over, so a repeated count record discards the entries read before it.
    st->sparse_map_avail = 0;
  }
}

// Make room for entry N, which is below sparse_map_size; false (the
// member to be refused) past the most entries a map may have.
static bool sparse_entry_fits(tar_stat *st, size_t n) {
  // Sets a flag and prints nothing, so the callers just pass over the entry.
  if (n < SPARSE_MAP_MAX) return true;
  st->sparse_map_too_big = true;
  return false;
}
// Call after sparse_entry_fits has accepted N, as the map grows to whatever index is asked for.
// The reference lasts until the next resize.
static sp_array &sparse_entry(tar_stat *st, size_t n) {
  if (st->sparse_map.size() <= n) st->sparse_map.resize(n + 1, sp_array{0, 0});
  return st->sparse_map[n];
}

static void excess(char const *keyword, char const *arg) {
  if (excess_reported) return;
  excess_reported = true;
  ERROR((0, 0, "Malformed extended header: excess %s=%s", quotearg_n(0, keyword),
         quotearg_n(1, arg)));
}

static void sparse_offset_coder(tar_stat const *st, char const *keyword, xheader *xhdr,
                                void const *data) {
  // The caller passes the index of the entry through data, as one keyword is stored many times in
  // a header.
  size_t n = *(size_t const *)data;
  code_num(st->sparse_map[n].offset, keyword, xhdr);
}
// Fills the offset of the entry in progress without moving on; the numbytes record completes it.
// Offset 0, numbytes 512, offset 4096, numbytes 100 give two entries, and a second offset in a row
// replaces the first.
static void sparse_offset_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, off_max, keyword)) {
    if (st->sparse_map_avail >= st->sparse_map_size)
      excess(keyword, arg);
    else if (sparse_entry_fits(st, st->sparse_map_avail))
      sparse_entry(st, st->sparse_map_avail).offset = u;
  }
}

static void sparse_numbytes_coder(tar_stat const *st, char const *keyword, xheader *xhdr,
                                  void const *data) {
  size_t n = *(size_t const *)data;
  code_num(st->sparse_map[n].numbytes, keyword, xhdr);
}
static void sparse_numbytes_decoder(tar_stat *st, char const *keyword, char const *arg,
                                    size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, off_max, keyword)) {
    if (st->sparse_map_avail >= st->sparse_map_size)
      excess(keyword, arg);
    else if (sparse_entry_fits(st, st->sparse_map_avail)) {
      sparse_entry(st, st->sparse_map_avail).numbytes = u;
      // This step ends the entry, so the next offset record goes to a new one.
      st->sparse_map_avail++;
    }
  }
}

// Reads the whole map from one value: "0,512,4096,100" gives the pairs 0/512 and 4096/100. The
// count in sparse_map_size limits the pairs, so its record has to be decoded before this one.
// After an error the pairs stored so far remain.
static void sparse_map_decoder(tar_stat *st, char const *keyword, char const *arg, size_t size) {
  bool offset = true;
  sp_array e{0, 0};
  // The value describes the map from its start, so entries counted earlier are overwritten instead
  // of added to.
  st->sparse_map_avail = 0;
  char const *p = arg, *end = arg + size;
  for (;;) {
    // Catches an empty value as well as a comma with nothing after it, as in "0,512,".
    if (p == end || !(*p >= '0' && *p <= '9')) {
      malformed(keyword, arg);
      return;
    }
    uintmax_t v = 0;
    bool overflow = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
      unsigned d = *p - '0';
      if (v > (UINTMAX_MAX - d) / 10) overflow = true;
      v = v * 10 + d;
    }
    if (overflow || v > off_max) {
      out_of_range(keyword, arg, "0", std::to_string(off_max).c_str());
      return;
    }
    // The offset waits in e until its length is read, so half a pair does not reach the map.
    if (offset)
      e.offset = v;
    else {
      e.numbytes = v;
      if (st->sparse_map_avail >= st->sparse_map_size) {
        excess(keyword, arg);
        return;
      }
      if (!sparse_entry_fits(st, st->sparse_map_avail)) return;
      sparse_entry(st, st->sparse_map_avail++) = e;
    }
    offset = !offset;
    if (p == end) {
      // The flag was flipped just above, so false means that the last number was an offset still
      // without its length.
      if (!offset)
        ERROR((0, 0, "Malformed extended header: invalid %s: odd number of values",
               quotearg(keyword)));
      return;
    }
    if (*p != ',') {
      ERROR((0, 0, "Malformed extended header: invalid %s: unexpected delimiter %s",
             quotearg_n(0, keyword), quotearg_n_mem(1, p, 1)));
      return;
    }
    p++;
  }
}

// Length of dumpdir bytes: entries up to and including the empty one.
static size_t dumpdir_length(char const *p) {
  size_t total = 0;
  for (;;) {
    // Counts the terminator too. The entries "a" and "bc" followed by the empty one give 2 + 3 + 1
    // = 6. The data must end with that empty entry, as nothing else stops the loop.
    size_t n = strlen(p + total) + 1;
    total += n;
    if (n == 1) return total;
  }
}

static void dumpdir_coder(tar_stat const *, char const *keyword, xheader *xhdr, void const *data) {
  char const *d = (char const *)data;
  // The entries are separated by NUL bytes, so the length has to be given; xheader_print would
  // stop after the first entry.
  xheader_print_n(xhdr, keyword, d, dumpdir_length(d));
}
static void dumpdir_decoder(tar_stat *st, char const *, char const *arg, size_t size) {
  st->dumpdir = std::string(arg, size);
}

// Used for the volume label and file name alike; data points to the string itself, while
// volume_num_coder below expects a pointer to a uintmax_t.
static void volume_string_coder(tar_stat const *, char const *keyword, xheader *xhdr,
                                void const *data) {
  code_string((char const *)data, keyword, xhdr);
}
static void volume_num_coder(tar_stat const *, char const *keyword, xheader *xhdr,
                             void const *data) {
  code_num(*(uintmax_t const *)data, keyword, xhdr);
}
// Stores into a file-wide variable and leaves the tar_stat unused, which is what lets
// apply_global_record call it with an empty one. The three decoders that follow do the same.
static void volume_label_decoder(tar_stat *, char const *, char const *arg, size_t) {
  decode_string(&volume_label, arg);
}
static void volume_filename_decoder(tar_stat *, char const *, char const *arg, size_t) {
  decode_string(&continued_file_name, arg);
}
static void volume_size_decoder(tar_stat *, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, UINTMAX_MAX, keyword)) continued_file_size = u;
}
static void volume_offset_decoder(tar_stat *, char const *keyword, char const *arg, size_t size) {
  uintmax_t u;
  if (decode_num(&u, arg, size, UINTMAX_MAX, keyword)) continued_file_offset = u;
}

// Every row has a decoder, and apply_global_record depends on that for the XHDR_GLOBAL rows, as it
// calls without a test. hdrcharset has no coder because code_string writes that record itself.
// KVT.sparse.name shares the codecs of path, and KVT.sparse.realsize those of KVT.sparse.size.
static xhdr_tab_entry const xhdr_tab[] = {
    {"atime", atime_coder, atime_decoder, 0},
    {"comment", dummy_coder, dummy_decoder, 0},
    {"charset", dummy_coder, dummy_decoder, 0},
    {"ctime", ctime_coder, ctime_decoder, 0},
    {"gid", gid_coder, gid_decoder, 0},
    {"gname", gname_coder, gname_decoder, 0},
    {"hdrcharset", nullptr, hdrcharset_decoder, 0},
    {"linkpath", linkpath_coder, linkpath_decoder, 0},
    {"mtime", mtime_coder, mtime_decoder, 0},
    {"path", path_coder, path_decoder, 0},
    {"size", size_coder, size_decoder, 0},
    {"uid", uid_coder, uid_decoder, 0},
    {"uname", uname_coder, uname_decoder, 0},
    {"KVT.sparse.name", path_coder, path_decoder, XHDR_PROTECTED},
    {"KVT.sparse.major", sparse_major_coder, sparse_major_decoder, XHDR_PROTECTED},
    {"KVT.sparse.minor", sparse_minor_coder, sparse_minor_decoder, XHDR_PROTECTED},
    {"KVT.sparse.realsize", sparse_size_coder, sparse_size_decoder, XHDR_PROTECTED},
    {"KVT.sparse.numblocks", sparse_numblocks_coder, sparse_numblocks_decoder, XHDR_PROTECTED},
    {"KVT.sparse.size", sparse_size_coder, sparse_size_decoder, XHDR_PROTECTED},
    {"KVT.sparse.offset", sparse_offset_coder, sparse_offset_decoder, XHDR_PROTECTED},
    {"KVT.sparse.numbytes", sparse_numbytes_coder, sparse_numbytes_decoder, XHDR_PROTECTED},
    {"KVT.sparse.map", nullptr, sparse_map_decoder, 0},
    {"KVT.dumpdir", dumpdir_coder, dumpdir_decoder, XHDR_PROTECTED},
    {"KVT.volume.label", volume_string_coder, volume_label_decoder, XHDR_PROTECTED | XHDR_GLOBAL},
    {"KVT.volume.filename", volume_string_coder, volume_filename_decoder,
     XHDR_PROTECTED | XHDR_GLOBAL},
    {"KVT.volume.size", volume_num_coder, volume_size_decoder, XHDR_PROTECTED | XHDR_GLOBAL},
    {"KVT.volume.offset", volume_num_coder, volume_offset_decoder, XHDR_PROTECTED | XHDR_GLOBAL},
};

// Exact match, with null for an unknown keyword. xheader_store uses this form rather than
// locate_decoder, so records are written under the table's own keywords alone.
static xhdr_tab_entry const *locate_handler(char const *keyword) {
  for (auto const &t : xhdr_tab)
    if (strcmp(t.keyword, keyword) == 0) return &t;
  return nullptr;
}

// Decoding also knows the sparse keywords of other writers, which differ
// from ours only in the vendor prefix before ".sparse.".
static xhdr_tab_entry const *locate_decoder(char const *keyword) {
  xhdr_tab_entry const *t = locate_handler(keyword);
  if (t) return t;
  char const *sparse = strstr(keyword, ".sparse.");
  // A keyword that starts with ".sparse." has no vendor prefix to replace, so it stays unknown.
  if (!sparse || sparse == keyword) return nullptr;
  // "XYZ.sparse.map" becomes "KVT.sparse.map" and finds that row; a name that is not in the table
  // after the change still gives null.
  std::string ours = std::string("KVT") + sparse;
  return locate_handler(ours.c_str());
}

// Tries the pattern against the protected keywords of the table: "*" and "KVT.*" are refused,
// while "m*" matches just mtime, which is not protected.
static bool xheader_protected_pattern_p(char const *pattern) {
  for (auto const &t : xhdr_tab)
    if ((t.flags & XHDR_PROTECTED) && fnmatch(pattern, t.keyword, 0) == 0) return true;
  return false;
}

// Compares literally, since a keyword to be overridden is a name and not a pattern.
static bool xheader_protected_keyword_p(char const *keyword) {
  for (auto const &t : xhdr_tab)
    if ((t.flags & XHDR_PROTECTED) && strcmp(t.keyword, keyword) == 0) return true;
  return false;
}

// Builds the list from the table on each call, so a new row shows up in it without further change.
std::vector<xheader_keyword_entry> xheader_keyword_table() {
  std::vector<xheader_keyword_entry> out;
  for (auto const &t : xhdr_tab) out.push_back({t.keyword, (t.flags & XHDR_PROTECTED) != 0});
  return out;
}
