// Member name transformation: parsing and applying sed-like substitution
// expressions (s/REGEX/REPLACEMENT/FLAGS and flags=KINDS).
#include "transform.h"

#include <regex.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "paxerror.h"

namespace {

// The two NEXT states are one-shot: they affect the next piece of output and then give way to the
// saved state. CASE_UPPER and CASE_LOWER hold until another control replaces them, and CASE_STOP
// copies text unchanged.
enum case_ctl_type {
  CASE_STOP = 0,
  CASE_UPPER_NEXT = 1,
  CASE_LOWER_NEXT = 2,
  CASE_UPPER = 3,
  CASE_LOWER = 4
};

enum replacement_kind { SEGM_LITERAL, SEGM_BACKREF, SEGM_CASE_CTL };

// One step of a parsed replacement; only the field belonging to its kind has meaning. The text
// "a&\U\1" becomes literal "a", back reference 0, CASE_UPPER, back reference 1.
struct replacement_segment {
  replacement_kind kind;
  std::string literal;  // SEGM_LITERAL
  size_t ref = 0;       // SEGM_BACKREF: group number, 0 = whole match
  case_ctl_type ctl = CASE_STOP;
};

struct transform_expression {
  bool global = false;
  int kinds = 0;
  // Occurrence at which replacing starts; 0 means the first. On "aaa", s/a/b/2 gives "aba" and
  // s/a/b/2g gives "abb".
  uintmax_t match_index = 0;
  regex_t pattern;
  bool compiled = false;
  std::vector<replacement_segment> repl;

  transform_expression() = default;
  // The compiled pattern owns memory released by the destructor, so a copy would release it twice.
  transform_expression(const transform_expression &) = delete;
  transform_expression &operator=(const transform_expression &) = delete;
  ~transform_expression() {
    // An expression whose regcomp failed still sits in the list, and its pattern must not be
    // passed to regfree.
    if (compiled) regfree(&pattern);
  }
};

}  // namespace

// Kinds new expressions apply to; flags= changes it.
static int transform_flags = XFORM_ALL;
// Expressions in the order given; they live for the whole run.
static std::vector<std::unique_ptr<transform_expression>> transform_list;

bool transform_program_p() {
  return !transform_list.empty();
}

// Clearing the list also frees the compiled patterns. The kinds mask is restored too, or an
// earlier flags= would still govern expressions added later.
void transform_reset() {
  transform_list.clear();
  transform_flags = XFORM_ALL;
}

// Apply kind letter C to *MASK; false for a letter that is not one.
static bool parse_xform_flag(int *mask, char c) {
  // A lower-case letter adds its kind and the upper-case one removes it, leaving the other bits of
  // the mask alone.
  switch (c) {
    case 'r':
      *mask |= XFORM_REGFILE;
      return true;
    case 'R':
      *mask &= ~XFORM_REGFILE;
      return true;
    case 'h':
      *mask |= XFORM_LINK;
      return true;
    case 'H':
      *mask &= ~XFORM_LINK;
      return true;
    case 's':
      *mask |= XFORM_SYMLINK;
      return true;
    case 'S':
      *mask &= ~XFORM_SYMLINK;
      return true;
  }
  return false;
}

// Index of the next unescaped DELIM in EXPR from I, or of the final NUL.
static size_t find_delim(const char *expr, size_t i, char delim) {
  // A backslash takes the following character with it, whatever it is. One right before the final
  // NUL skips nothing, which keeps the scan inside the string.
  for (; expr[i] && expr[i] != delim; i++)
    if (expr[i] == '\\' && expr[i + 1]) i++;
  return i;
}

static void add_literal(std::vector<replacement_segment> &repl, const char *p, size_t len) {
  if (!len) return;
  // Neighbouring literal pieces are merged, so "a\nb" yields one three-byte segment. A one-shot
  // case control acts on a whole segment's first byte, so this also decides where it applies.
  if (!repl.empty() && repl.back().kind == SEGM_LITERAL) {
    repl.back().literal.append(p, len);
    return;
  }
  replacement_segment s{SEGM_LITERAL, std::string(p, len)};
  repl.push_back(std::move(s));
}

// Splits the replacement into segments. The text from beg to cur is plain text not yet stored; it
// is flushed before each special character, and beg then moves past that character. The pattern
// must already be compiled, because group numbers are checked against its group count.
static void parse_replacement(transform_expression &tf, const char *rep) {
  const char *beg = rep;
  const char *cur = rep;
  for (; *cur; cur++) {
    if (*cur == '&') {
      add_literal(tf.repl, beg, cur - beg);
      tf.repl.push_back({SEGM_BACKREF, {}, 0});
      beg = cur + 1;
      continue;
    }
    if (*cur != '\\') continue;
    add_literal(tf.repl, beg, cur - beg);
    cur++;
    char c = *cur;
    // Pairs of an escape letter and the character it stands for. Letters sit at even offsets,
    // hence the parity test below, which stops a raw control character from matching its own
    // entry.
    static const char escapes[] = "a\ab\bf\fn\nr\rt\tv\v";
    const char *esc;
    if (c >= '0' && c <= '9') {
      char *end;
      errno = 0;
      // All following digits are taken, so \12 means group 12, not group 1 followed by "2".
      unsigned long n = std::strtoul(cur, &end, 10);
      if (errno || n > tf.pattern.re_nsub)
        USAGE_ERROR((0, 0, "Invalid transform replacement: back reference out of range"));
      tf.repl.push_back({SEGM_BACKREF, {}, (size_t)n});
      // Stops on the last digit, since beg and the loop both step one further.
      cur = end - 1;
    } else if (c == '\\' || c == '&') {
      add_literal(tf.repl, cur, 1);
    } else if (c && (esc = std::strchr(escapes, c)) && (esc - escapes) % 2 == 0) {
      add_literal(tf.repl, esc + 1, 1);
    } else if (c == 'E' || c == 'u' || c == 'l' || c == 'U' || c == 'L') {
      case_ctl_type ctl = c == 'E'   ? CASE_STOP
                          : c == 'u' ? CASE_UPPER_NEXT
                          : c == 'l' ? CASE_LOWER_NEXT
                          : c == 'U' ? CASE_UPPER
                                     : CASE_LOWER;
      replacement_segment s{SEGM_CASE_CTL, {}, 0, ctl};
      tf.repl.push_back(std::move(s));
    } else if (!c) {
      // A lone trailing backslash cannot get past the delimiter scan; keep
      // it literal should one ever arrive.
      add_literal(tf.repl, cur - 1, 1);
      beg = cur;
      break;
    } else {
      // An unknown escape is kept whole, backslash included.
      add_literal(tf.repl, cur - 1, 2);
    }
    beg = cur + 1;
  }
  add_literal(tf.repl, beg, cur - beg);
}

// Parse one expression at EXPR; return what follows it.
static const char *parse_transform_expr(const char *expr) {
  if (std::strncmp(expr, "flags=", 6) == 0) {
    // The list of kinds starts from nothing, so "flags=r" selects regular files alone, for the
    // expressions parsed after it.
    transform_flags = 0;
    for (expr += 6; *expr; expr++) {
      if (*expr == ';') {
        expr++;
        break;
      }
      if (!parse_xform_flag(&transform_flags, *expr))
        USAGE_ERROR((0, 0, "Unknown transform flag: %c", *expr));
    }
    return expr;
  }

  if (expr[0] != 's' || !expr[1]) USAGE_ERROR((0, 0, "Invalid transform expression"));
  char delim = expr[1];
  // For "s,a,b,g" the delimiter is a comma, re_end is 3, rep_end is 5 and the flags start at 6.
  // Landing on the final NUL instead means a delimiter is missing.
  size_t re_end = find_delim(expr, 2, delim);
  if (expr[re_end] != delim) USAGE_ERROR((0, 0, "Invalid transform expression"));
  size_t rep_end = find_delim(expr, re_end + 1, delim);
  if (expr[rep_end] != delim) USAGE_ERROR((0, 0, "Invalid transform expression"));

  // Listed at once, so that a usage error below leaves nothing unowned.
  transform_list.push_back(std::make_unique<transform_expression>());
  transform_expression *tf = transform_list.back().get();
  // Kind letters after the expression adjust this private copy: with all kinds set, s/a/b/S leaves
  // out symbolic links only for this expression.
  tf->kinds = transform_flags;
  int cflags = 0;
  const char *p;
  for (p = expr + rep_end + 1; *p && *p != ';'; p++) {
    switch (*p) {
      case 'g':
        tf->global = true;
        break;
      case 'i':
        cflags |= REG_ICASE;
        break;
      case 'x':
        cflags |= REG_EXTENDED;
        break;
      case '0' ... '9': {
        char *end;
        tf->match_index = std::strtoumax(p, &end, 0);
        // Back to the number's last character; the loop's own step then reaches the next flag,
        // such as the "g" of "2g".
        p = end - 1;
        break;
      }
      default:
        if (!parse_xform_flag(&tf->kinds, *p))
          USAGE_ERROR((0, 0, "Unknown flag in transform expression: %c", *p));
    }
  }
  if (*p == ';') p++;

  std::string re(expr + 2, re_end - 2);
  // Compiled only now because the i and x flags, which follow the pattern in the text, change how
  // it is compiled.
  int rc = regcomp(&tf->pattern, re.c_str(), cflags);
  if (rc) {
    char errbuf[512];
    regerror(rc, &tf->pattern, errbuf, sizeof errbuf);
    USAGE_ERROR((0, 0, "Invalid transform expression: %s", errbuf));
  }
  tf->compiled = true;
  // Anchored expressions would match afresh at each new start.
  if (!re.empty() && (re.front() == '^' || re.back() == '$')) tf->global = false;

  std::string rep(expr + re_end + 1, rep_end - re_end - 1);
  parse_replacement(*tf, rep.c_str());
  return p;
}

// Expressions separated by ";" are consumed one by one, each call returning where the next begins.
// Order matters: they are later applied in sequence, and a flags= part affects only those after
// it.
void set_transform_expr(const char *expr) {
  while (*expr) expr = parse_transform_expr(expr);
}

// Append TEXT to OUT, converted by the case state.
static void emit_converted(std::string &out, const char *text, size_t len, case_ctl_type ctl) {
  // An offset rather than a pointer, as the append may move the string's storage.
  size_t start = out.size();
  out.append(text, len);
  if (len == 0) return;
  switch (ctl) {
    case CASE_UPPER_NEXT:
      out[start] = (char)std::toupper((unsigned char)out[start]);
      break;
    case CASE_LOWER_NEXT:
      out[start] = (char)std::tolower((unsigned char)out[start]);
      break;
    case CASE_UPPER:
      for (size_t i = start; i < out.size(); i++)
        out[i] = (char)std::toupper((unsigned char)out[i]);
      break;
    case CASE_LOWER:
      for (size_t i = start; i < out.size(); i++)
        out[i] = (char)std::tolower((unsigned char)out[i]);
      break;
    case CASE_STOP:
      break;
  }
}

// Length of the character at P (at least 1), so that progress past an empty
// match never splits a multibyte character.
static size_t char_length(const char *p) {
  // A fresh state for each call, so nothing carries over from an earlier name. Invalid or
  // incomplete sequences count as one byte.
  std::mbstate_t st{};
  size_t n = std::mbrlen(p, std::strlen(p), &st);
  return (n == 0 || n == (size_t)-1 || n == (size_t)-2) ? 1 : n;
}

// Apply one expression to INPUT, appending the result to OUT.
static void single_transform_name(const transform_expression &tf, const char *input,
                                  std::string &out) {
  size_t nmatch = tf.pattern.re_nsub + 1;
  std::vector<regmatch_t> rm(nmatch);
  // Declared outside the loop, so the case state carries over from one match to the next. Text
  // between matches is copied without conversion.
  case_ctl_type case_ctl = CASE_STOP, save_ctl = CASE_STOP;
  uintmax_t nmatches = 0;

  // Match offsets are relative to input, which advances past each match. An empty name never
  // enters the loop and stays empty.
  while (*input) {
    if (regexec(&tf.pattern, input, nmatch, rm.data(), 0) != 0) break;
    size_t so = rm[0].rm_so, eo = rm[0].rm_eo;
    out.append(input, so);
    nmatches++;

    if (tf.match_index && nmatches < tf.match_index) {
      // An occurrence before the requested one is copied as it stands.
      out.append(input + so, eo - so);
    } else {
      for (auto const &seg : tf.repl) {
        switch (seg.kind) {
          case SEGM_LITERAL:
          case SEGM_BACKREF: {
            const char *text;
            size_t len;
            if (seg.kind == SEGM_LITERAL) {
              text = seg.literal.data();
              len = seg.literal.size();
            } else {
              if (rm[seg.ref].rm_so < 0) break;  // the group took no part
              text = input + rm[seg.ref].rm_so;
              len = rm[seg.ref].rm_eo - rm[seg.ref].rm_so;
            }
            emit_converted(out, text, len, case_ctl);
            // The one-shot control is used up, so the state it interrupted returns. With \U\l&&
            // matching "AB", the first copy gives "aB" and the second "AB".
            if (case_ctl == CASE_UPPER_NEXT || case_ctl == CASE_LOWER_NEXT) {
              case_ctl = save_ctl;
              save_ctl = CASE_STOP;
            }
            break;
          }
          case SEGM_CASE_CTL:
            if ((seg.ctl == CASE_UPPER_NEXT || seg.ctl == CASE_LOWER_NEXT) &&
                save_ctl != CASE_UPPER_NEXT && save_ctl != CASE_LOWER_NEXT)
              save_ctl = case_ctl;
            case_ctl = seg.ctl;
            break;
        }
      }
      // Without g one replacement is enough; the unmatched tail is appended after the loop.
      if (!tf.global) {
        input += eo;
        break;
      }
    }

    input += eo;
    // An empty match would be found again at the same place: step over one
    // character so that every expression terminates.
    if (so == eo && *input) {
      size_t n = char_length(input);
      out.append(input, n);
      input += n;
    }
  }
  out.append(input);
}

// Apply every expression of kinds TYPE in turn; true when any applied.
static bool transform_name_to_string(int type, const std::string &input, std::string &output) {
  // This records that an expression was selected by kind, even if its pattern matched nothing, so
  // true does not mean the name changed.
  bool applied = false;
  std::string cur = input;
  for (auto const &tf : transform_list) {
    if (!(tf->kinds & type)) continue;
    output.clear();
    single_transform_name(*tf, cur.c_str(), output);
    // The result becomes the next expression's input: s/a/b/;s/b/c/ turns "a" into "c".
    cur.swap(output);
    applied = true;
  }
  output.swap(cur);
  return applied;
}

// Runs the selected expressions, then passes the result to fun if one is given, even when no
// expression applied. False means that name was left untouched; with fun the return is always
// true.
bool transform_name_fp(std::string &name, int type, const char *(*fun)(const char *, void *),
                       void *dat) {
  std::string result;
  bool applied = transform_name_to_string(type, name, result);
  if (!applied && !fun) return false;
  if (!applied) result = name;
  if (fun) {
    // The returned text is copied before name is replaced, so it may point into the string fun was
    // given.
    std::string tmp = fun(result.c_str(), dat);
    name.swap(tmp);
  } else {
    name.swap(result);
  }
  return true;
}

bool transform_name(std::string &name, int type) {
  return transform_name_fp(name, type, nullptr, nullptr);
}

bool transform_name(std::string *name, int type) {
  return transform_name(*name, type);
}
