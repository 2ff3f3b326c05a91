// Quoting of names in output.
//
// One engine, quotearg_buffer_restyled, turns an argument into its quoted
// form in one of the styles; the rest are thin entry points that pick the
// options and the result slot.

#include "quotearg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "paxerror.h"

// Turns names into quoted text in a choice of styles, written to a caller's buffer, to fresh heap
// memory or to a reusable slot. The short entry points build or borrow a quoting_options and hand
// it to quotearg_n_options, which runs the engine once into the slot and a second time into a
// larger buffer if the result did not fit. That works because the engine returns the full length
// whether or not it could store it. The default options and the slot array are static data changed
// without locking, so threads must not use them at the same time.
struct quoting_options {
  enum quoting_style style;
  int flags;
  // Bit c % 32 of word c / 32 is set for each extra byte to quote.
  unsigned int quote_these_too[(UCHAR_MAX / 32) + 1];
  char const *left_quote;
  char const *right_quote;
};

// Runs parallel to quoting_style_vals: entry i names the style at index i there, so both must
// change together. The custom style has no name here because it needs quote strings.
char const *const quoting_style_args[] = {"literal", "shell",  "shell-always", "c",    "c-maybe",
                                          "escape",  "locale", "clocale",      nullptr};

enum quoting_style const quoting_style_vals[] = {
    literal_quoting_style, shell_quoting_style,  shell_always_quoting_style, c_quoting_style,
    c_maybe_quoting_style, escape_quoting_style, locale_quoting_style,       clocale_quoting_style};

// Static storage starts as zeros, which means the literal style, no flags and no extra bytes to
// quote.
static quoting_options default_quoting_options;
static quoting_options const quote_quoting_options = {
    locale_quoting_style, 0, {0}, nullptr, nullptr};

// Never returns null. A size of 0 is raised to 1 because malloc(0) may return null without having
// failed.
static void *xmalloc(size_t n) {
  void *p = malloc(n ? n : 1);
  if (!p) xalloc_die();
  return p;
}

// Copies O, or the defaults when O is null, into heap memory that the caller frees. The quote
// strings are shared with the original, not duplicated.
quoting_options *clone_quoting_options(quoting_options *o) {
  int e = errno;
  quoting_options *p = static_cast<quoting_options *>(xmalloc(sizeof *p));
  *p = o ? *o : default_quoting_options;
  errno = e;
  return p;
}

enum quoting_style get_quoting_style(quoting_options *o) {
  return (o ? o : &default_quoting_options)->style;
}

void set_quoting_style(quoting_options *o, enum quoting_style s) {
  (o ? o : &default_quoting_options)->style = s;
}

int set_char_quoting(quoting_options *o, char c, int i) {
  unsigned char uc = c;
  unsigned int *p = (o ? o : &default_quoting_options)->quote_these_too + uc / 32;
  int shift = uc % 32;
  int r = (*p >> shift) & 1;
  *p ^= ((i & 1) ^ r) << shift;
  return r;
}

int set_quoting_flags(quoting_options *o, int i) {
  if (!o) o = &default_quoting_options;
  int r = o->flags;
  o->flags = i;
  return r;
}

// Keeps the two pointers as they are, so the strings must outlive the last use of these options.
// Null for either one aborts.
void set_custom_quoting(quoting_options *o, char const *left_quote, char const *right_quote) {
  if (!o) o = &default_quoting_options;
  o->style = custom_quoting_style;
  if (!left_quote || !right_quote) abort();
  o->left_quote = left_quote;
  o->right_quote = right_quote;
}

// Starts from empty options, so neither the default flags nor the default extra bytes apply. The
// custom style is refused because it would be left without quote strings.
static quoting_options quoting_options_from_style(enum quoting_style style) {
  quoting_options o = {literal_quoting_style, 0, {0}, nullptr, nullptr};
  if (style == custom_quoting_style) abort();
  o.style = style;
  return o;
}

// A null set contains nothing; the engine relies on this when it restarts without the extra bytes.
static bool in_quote_set(unsigned int const *set, unsigned char c) {
  return set && ((set[c / 32] >> (c % 32)) & 1);
}

// First settles what the style means (outer quotes, backslashes, closing quote), then walks ARG
// byte by byte. While outer quotes are being elided, the first byte that needs them sets
// force_outer, and the whole argument is quoted again from the start with the quotes on.
size_t quotearg_buffer_restyled(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                                enum quoting_style quoting_style, int flags,
                                unsigned int const *quote_these_too, char const *left_quote,
                                char const *right_quote) {
  size_t len = 0;
  char const *quote_string = nullptr;
  size_t quote_string_len = 0;
  bool backslash_escapes = false;
  bool unibyte_locale = MB_CUR_MAX == 1;
  bool elide_outer_quotes = (flags & QA_ELIDE_OUTER_QUOTES) != 0;

  // Store a byte, counting it even when it does not fit.
  auto store = [&](char ch) {
    // The bound is checked for each byte, so a null buffer with size 0 is a valid way to measure.
    if (len < buffersize) buffer[len] = ch;
    len++;
  };
  auto store_str = [&](char const *s) {
    for (; *s; s++) store(*s);
  };

  switch (quoting_style) {
    case c_maybe_quoting_style:
      // The "maybe" style is the plain one with elision on. Rewriting it here leaves one style for
      // the loop to test and makes a restart use the quoted form: a"b becomes "a\"b", while ab
      // stays bare.
      quoting_style = c_quoting_style;
      elide_outer_quotes = true;
      [[fallthrough]];
    case c_quoting_style:
      if (!elide_outer_quotes) store('"');
      backslash_escapes = true;
      quote_string = "\"";
      break;

    case escape_quoting_style:
      backslash_escapes = true;
      // This style has no outer quotes to fall back on. A restart would also drop quote_these_too,
      // so elision must be off.
      elide_outer_quotes = false;
      break;

    case locale_quoting_style:
    case clocale_quoting_style:
    case custom_quoting_style:
      if (quoting_style == locale_quoting_style) {
        left_quote = "`";
        right_quote = "'";
      } else if (quoting_style == clocale_quoting_style) {
        left_quote = right_quote = "\"";
      } else if (!left_quote || !right_quote) {
        abort();
      }
      if (!elide_outer_quotes) store_str(left_quote);
      backslash_escapes = true;
      // Only the closing quote can end the text early, so it is the one escaped inside:
      // quote("it's") gives `it\'s'.
      quote_string = right_quote;
      break;

    case shell_quoting_style:
      quoting_style = shell_always_quoting_style;
      elide_outer_quotes = true;
      [[fallthrough]];
    case shell_always_quoting_style:
      if (!elide_outer_quotes) store('\'');
      quote_string = "'";
      break;

    case literal_quoting_style:
      // With neither backslashes nor elision in force, the extra set has no effect and bytes are
      // stored as they are.
      elide_outer_quotes = false;
      break;

    default:
      abort();
  }
  if (quote_string) quote_string_len = strlen(quote_string);

  bool shell = quoting_style == shell_always_quoting_style;
  bool force_outer = false;
  // Under the escape style a printable ASCII byte other than a backslash,
  // not asked to be quoted, is stored as it is: such runs (most names,
  // whole) are copied at once.
  bool fast_runs = quoting_style == escape_quoting_style;

  for (size_t i = 0; argsize == SIZE_MAX ? arg[i] != '\0' : i < argsize; i++) {
    unsigned char c = arg[i];
    if (fast_runs && ' ' <= c && c <= '~' && c != '\\' && !in_quote_set(quote_these_too, c)) {
      size_t end = i + 1;
      for (;; end++) {
        if (argsize == SIZE_MAX ? arg[end] == '\0' : end == argsize) break;
        unsigned char d = arg[end];
        if (d < ' ' || '~' < d || d == '\\' || in_quote_set(quote_these_too, d)) break;
      }
      // Copies only what fits but advances len by the whole run, as store does byte by byte.
      if (len < buffersize) memcpy(buffer + len, arg + i, std::min(end - i, buffersize - len));
      len += end - i;
      // The loop's own increment then moves to the first byte after the run.
      i = end - 1;
      continue;
    }
    unsigned char esc;
    bool is_right_quote = false;
    // How this byte leaves the switch: to the common tail, to an escape
    // (backslash, then c), or straight to storing c.
    enum { TAIL, ESCAPE, PLAIN } next = TAIL;

    // Looks for the closing quote at this position, never comparing beyond a known argsize. An
    // empty closing quote is skipped, since it would match everywhere.
    if (backslash_escapes && quote_string_len &&
        (argsize == SIZE_MAX ? strncmp(arg + i, quote_string, quote_string_len) == 0
                             : i + quote_string_len <= argsize &&
                                   memcmp(arg + i, quote_string, quote_string_len) == 0)) {
      if (elide_outer_quotes) {
        force_outer = true;
        // This leaves the loop at once. Inside the switch a break leaves only the switch, and the
        // force_outer test after it ends the loop.
        break;
      }
      is_right_quote = true;
    }

    switch (c) {
      case '\0':
        if (backslash_escapes) {
          if (elide_outer_quotes) {
            force_outer = true;
            break;
          }
          store('\\');
          bool more = argsize == SIZE_MAX ? false : i + 1 < argsize;
          // An octal escape takes up to three digits, so a NUL before a digit is written in full:
          // NUL then '1' gives \0001, not \01.
          if (more && '0' <= arg[i + 1] && arg[i + 1] <= '9') {
            store('0');
            store('0');
          }
          c = '0';
        } else if (flags & QA_ELIDE_NULL_BYTES) {
          // Skips the byte entirely; without this flag a style that has no backslashes stores the
          // NUL itself.
          continue;
        }
        break;

      case '?':
        if (shell) {
          if (elide_outer_quotes) force_outer = true;
        } else if (quoting_style == c_quoting_style && (flags & QA_SPLIT_TRIGRAPHS)) {
          // arg[i + 2] is read only once arg[i + 1] is known to be '?', so a terminated string is
          // not read beyond its NUL.
          bool have2 = argsize == SIZE_MAX ? arg[i + 1] == '?' && arg[i + 2] != '\0'
                                           : i + 2 < argsize && arg[i + 1] == '?';
          if (have2 && strchr("!'()-/<=>", arg[i + 2])) {
            if (elide_outer_quotes) {
              force_outer = true;
              break;
            }
            c = arg[i + 2];
            i += 2;
            store('?');
            store('"');
            store('"');
            store('?');
          }
        }
        break;

      case '\a':
      case '\b':
      case '\f':
      case '\v':
      case '\t':
      case '\n':
      case '\r':
        esc = c == '\a'   ? 'a'
              : c == '\b' ? 'b'
              : c == '\f' ? 'f'
              : c == '\v' ? 'v'
              : c == '\t' ? 't'
              : c == '\n' ? 'n'
                          : 'r';
        // The other control bytes do not force quotes in the shell style; they are stored raw.
        if ((c == '\t' || c == '\n' || c == '\r') && shell && elide_outer_quotes) {
          force_outer = true;
          break;
        }
        if (backslash_escapes) {
          c = esc;
          next = ESCAPE;
        }
        break;

      case '\\':
        if (shell) {
          if (elide_outer_quotes) {
            force_outer = true;
            break;
          }
          next = PLAIN;
        } else if (backslash_escapes && elide_outer_quotes && quote_string_len) {
          // While nothing else needs quotes a backslash can stand alone: a\b stays a\b. If a later
          // byte forces the quotes, the restart doubles it.
          next = PLAIN;
        } else if (backslash_escapes) {
          next = ESCAPE;
        }
        break;

      case '{':
      case '}':
      case '#':
      case '~':
      case ' ':
      case '!':
      case '"':
      case '$':
      case '&':
      case '(':
      case ')':
      case '*':
      case ';':
      case '<':
      case '=':
      case '>':
      case '[':
      case '^':
      case '`':
      case '|': {
        bool special = true;
        // A brace matters only as the whole argument, and '#' or '~' only as its first byte: a#b
        // stays bare, #b becomes '#b'.
        if (c == '{' || c == '}')
          special = argsize == SIZE_MAX ? arg[1] == '\0' : argsize == 1;
        else if (c == '#' || c == '~')
          special = i == 0;
        if (special && shell && elide_outer_quotes) force_outer = true;
        break;
      }

      case '\'':
        if (shell) {
          if (elide_outer_quotes) {
            force_outer = true;
            break;
          }
          // A single-quoted shell string cannot contain its own quote, so close it, add an escaped
          // quote and reopen: it's becomes 'it'\''s'. The tail stores the fourth byte, which
          // reopens the string.
          store('\'');
          store('\\');
          store('\'');
        }
        break;

      // These need no treatment in any style, but they still reach the tail, where the extra set
      // or a closing quote can get them escaped.
      case '%':
      case '+':
      case ',':
      case '-':
      case '.':
      case '/':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case ':':
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G':
      case 'H':
      case 'I':
      case 'J':
      case 'K':
      case 'L':
      case 'M':
      case 'N':
      case 'O':
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
      case 'T':
      case 'U':
      case 'V':
      case 'W':
      case 'X':
      case 'Y':
      case 'Z':
      case ']':
      case '_':
      case 'a':
      case 'b':
      case 'c':
      case 'd':
      case 'e':
      case 'f':
      case 'g':
      case 'h':
      case 'i':
      case 'j':
      case 'k':
      case 'l':
      case 'm':
      case 'n':
      case 'o':
      case 'p':
      case 'q':
      case 'r':
      case 's':
      case 't':
      case 'u':
      case 'v':
      case 'w':
      case 'x':
      case 'y':
      case 'z':
        break;

      // Takes the bytes not listed above: other control bytes and those outside ASCII, which may
      // begin a multibyte character.
      default: {
        // Find the length m of the character starting here and whether it
        // prints.
        size_t m;
        bool printable;
        if (unibyte_locale) {
          m = 1;
          printable = isprint(c) != 0;
        } else {
          // mbrtowc needs a limit. Once the length is known, the rest of the loop and any restart
          // use it too.
          if (argsize == SIZE_MAX) argsize = strlen(arg);
          mbstate_t mbstate;
          memset(&mbstate, 0, sizeof mbstate);
          m = 0;
          printable = true;
          do {
            wchar_t w;
            size_t bytes = mbrtowc(&w, &arg[i + m], argsize - (i + m), &mbstate);
            if (bytes == 0) {
              break;
            } else if (bytes == (size_t)-1) {
              // An invalid sequence is treated as one unprintable byte, because m is raised to 1
              // below if nothing was decoded before it.
              printable = false;
              break;
            } else if (bytes == (size_t)-2) {
              // The argument ends inside a character, so m grows to cover the remaining bytes and
              // they are handled together.
              printable = false;
              while (i + m < argsize && arg[i + m]) m++;
              break;
            } else {
              if (elide_outer_quotes && shell) {
                // In some encodings a trailing byte of a character can equal one that is special
                // to the shell, so those bytes force the quotes as well.
                for (size_t j = 1; j < bytes; j++)
                  if (strchr("[\\^`|", arg[i + m + j])) force_outer = true;
                if (force_outer) break;
              }
              if (!iswprint(w)) printable = false;
              m += bytes;
            }
          } while (!mbsinit(&mbstate));
          if (force_outer) break;
          if (m == 0) m = 1;
        }

        // Writes the whole character here, so that its later bytes are not examined on their own.
        if (1 < m || (backslash_escapes && !printable)) {
          size_t ilim = i + m;
          for (;;) {
            if (backslash_escapes && !printable) {
              if (elide_outer_quotes) {
                force_outer = true;
                break;
              }
              // Three octal digits, the last one left in c: 0xC3 becomes \303.
              store('\\');
              store('0' + (c >> 6));
              store('0' + ((c >> 3) & 7));
              c = '0' + (c & 7);
            } else if (is_right_quote) {
              // Only the first byte of a multibyte closing quote gets the backslash.
              store('\\');
              is_right_quote = false;
            }
            // The last byte is left in c for the store at the end of the loop.
            if (ilim <= i + 1) break;
            store(c);
            c = arg[++i];
          }
          next = PLAIN;
        }
        break;
      }
    }
    if (force_outer) break;

    if (next == TAIL) {
      // The extra set counts only where a backslash can be written or elision can still be given
      // up.
      bool quoted = (backslash_escapes || elide_outer_quotes) && in_quote_set(quote_these_too, c);
      next = (quoted || is_right_quote) ? ESCAPE : PLAIN;
    }
    if (next == ESCAPE) {
      if (elide_outer_quotes) {
        force_outer = true;
        break;
      }
      store('\\');
    }
    store(c);
  }

  // An empty argument would vanish from a command line, so the shell style writes it as ''.
  if (!force_outer && len == 0 && shell && elide_outer_quotes) force_outer = true;

  if (force_outer) {
    // Start over with the outer quotes on; they make the extra set moot.
    return quotearg_buffer_restyled(buffer, buffersize, arg, argsize, quoting_style,
                                    flags & ~QA_ELIDE_OUTER_QUOTES, nullptr, left_quote,
                                    right_quote);
  }

  if (quote_string && !elide_outer_quotes) store_str(quote_string);
  // A truncated result gets no NUL. A returned length equal to or above buffersize tells the
  // caller so.
  if (len < buffersize) buffer[len] = '\0';
  return len;
}

// Quotes into the caller's buffer, with the defaults when O is null. errno is restored because the
// multibyte calls may change it, and callers often quote a name while reporting an error.
size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       quoting_options const *o) {
  quoting_options const *p = o ? o : &default_quoting_options;
  int e = errno;
  size_t r = quotearg_buffer_restyled(buffer, buffersize, arg, argsize, p->style, p->flags,
                                      p->quote_these_too, p->left_quote, p->right_quote);
  errno = e;
  return r;
}

char *quotearg_alloc(char const *arg, size_t argsize, quoting_options const *o) {
  return quotearg_alloc_mem(arg, argsize, nullptr, o);
}

// Measures with a null buffer, allocates, then quotes again with the same arguments so that the
// lengths agree. The caller frees the result; *SIZE excludes the final NUL.
char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size, quoting_options const *o) {
  quoting_options const *p = o ? o : &default_quoting_options;
  int e = errno;
  // Without a way to report the length, NUL bytes in the result would be lost anyway.
  int flags = p->flags | (size ? 0 : QA_ELIDE_NULL_BYTES);
  size_t bufsize = quotearg_buffer_restyled(nullptr, 0, arg, argsize, p->style, flags,
                                            p->quote_these_too, p->left_quote, p->right_quote) +
                   1;
  char *buf = static_cast<char *>(xmalloc(bufsize));
  quotearg_buffer_restyled(buf, bufsize, arg, argsize, p->style, flags, p->quote_these_too,
                           p->left_quote, p->right_quote);
  errno = e;
  if (size) *size = bufsize - 1;
  return buf;
}

// The ring of result slots. Slot 0 starts on a static buffer so that the
// common case never allocates.
struct slotvec {
  size_t size;
  char *val;
};

static char slot0[256];
// Entries 0 to nslots - 1 exist. slotvec_ptr points to slotvec0 until a higher slot is first asked
// for, then to a heap array.
static int nslots = 1;
static slotvec slotvec0 = {sizeof slot0, slot0};
static slotvec *slotvec_ptr = &slotvec0;

// Frees all slot results and goes back to the static slot. The buffers go before the array that
// holds their pointers.
void quotearg_free() {
  slotvec *sv = slotvec_ptr;
  for (int i = 1; i < nslots; i++) free(sv[i].val);
  if (sv[0].val != slot0) {
    free(sv[0].val);
    // slotvec0 may still hold a pointer to a freed buffer from before the array moved to the heap,
    // so it is reset even when sv is the heap array.
    slotvec0.size = sizeof slot0;
    slotvec0.val = slot0;
  }
  if (sv != &slotvec0) {
    free(sv);
    slotvec_ptr = &slotvec0;
  }
  nslots = 1;
}

// Quotes into slot N, growing the array and the slot's buffer as needed. ARG must not be the
// current result of the same slot, since that buffer is written while ARG is read. OPTIONS must
// not be null, and a negative N aborts.
char *quotearg_n_options(int n, char const *arg, size_t argsize, quoting_options const *options) {
  int e = errno;
  if (n < 0) abort();
  if (nslots <= n) {
    bool preallocated = slotvec_ptr == &slotvec0;
    size_t want = static_cast<size_t>(n) + 1;
    // The static first entry cannot be passed to realloc, so the first growth allocates a new
    // array and copies the entry in.
    slotvec *sv =
        static_cast<slotvec *>(realloc(preallocated ? nullptr : slotvec_ptr, want * sizeof *sv));
    if (!sv) xalloc_die();
    if (preallocated) *sv = slotvec0;
    // New slots get size 0 and a null buffer, so their first use only measures and then allocates.
    memset(sv + nslots, 0, (want - nslots) * sizeof *sv);
    slotvec_ptr = sv;
    nslots = static_cast<int>(want);
  }
  slotvec *sv = slotvec_ptr;
  size_t size = sv[n].size;
  char *val = sv[n].val;
  int flags = options->flags | QA_ELIDE_NULL_BYTES;
  size_t qsize =
      quotearg_buffer_restyled(val, size, arg, argsize, options->style, flags,
                               options->quote_these_too, options->left_quote, options->right_quote);
  // qsize leaves out the NUL, so equality is already too small: 255 bytes fit in slot0, 256 need a
  // new buffer of 257.
  if (size <= qsize) {
    sv[n].size = size = qsize + 1;
    // The old contents are about to be rewritten in full, so free and allocate spare the copy that
    // realloc would make. The static buffer must never reach free.
    if (val != slot0) free(val);
    sv[n].val = val = static_cast<char *>(xmalloc(size));
    quotearg_buffer_restyled(val, size, arg, argsize, options->style, flags,
                             options->quote_these_too, options->left_quote, options->right_quote);
  }
  errno = e;
  return val;
}

char *quotearg_n(int n, char const *arg) {
  return quotearg_n_options(n, arg, SIZE_MAX, &default_quoting_options);
}

char *quotearg_n_mem(int n, char const *arg, size_t argsize) {
  return quotearg_n_options(n, arg, argsize, &default_quoting_options);
}

char *quotearg(char const *arg) {
  return quotearg_n(0, arg);
}

char *quotearg_mem(char const *arg, size_t argsize) {
  return quotearg_n_mem(0, arg, argsize);
}

// Uses only the style given; the default flags and extra bytes play no part.
char *quotearg_n_style(int n, enum quoting_style s, char const *arg) {
  quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, SIZE_MAX, &o);
}

char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg, size_t argsize) {
  quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_style(enum quoting_style s, char const *arg) {
  return quotearg_n_style(0, s, arg);
}

char *quotearg_style_mem(enum quoting_style s, char const *arg, size_t argsize) {
  return quotearg_n_style_mem(0, s, arg, argsize);
}

// Works on a copy of the defaults, so marking CH does not outlast the call. With the literal style
// as default the mark has no effect.
char *quotearg_char_mem(char const *arg, size_t argsize, char ch) {
  quoting_options options = default_quoting_options;
  set_char_quoting(&options, ch, 1);
  return quotearg_n_options(0, arg, argsize, &options);
}

char *quotearg_char(char const *arg, char ch) {
  return quotearg_char_mem(arg, SIZE_MAX, ch);
}

char *quotearg_colon(char const *arg) {
  return quotearg_char(arg, ':');
}

char *quotearg_colon_mem(char const *arg, size_t argsize) {
  return quotearg_char_mem(arg, argsize, ':');
}

// Only the style and the quote strings are replaced; flags and extra bytes still come from the
// defaults.
char *quotearg_n_custom_mem(int n, char const *left_quote, char const *right_quote, char const *arg,
                            size_t argsize) {
  quoting_options o = default_quoting_options;
  set_custom_quoting(&o, left_quote, right_quote);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_n_custom(int n, char const *left_quote, char const *right_quote, char const *arg) {
  return quotearg_n_custom_mem(n, left_quote, right_quote, arg, SIZE_MAX);
}

char *quotearg_custom(char const *left_quote, char const *right_quote, char const *arg) {
  return quotearg_n_custom(0, left_quote, right_quote, arg);
}

char *quotearg_custom_mem(char const *left_quote, char const *right_quote, char const *arg,
                          size_t argsize) {
  return quotearg_n_custom_mem(0, left_quote, right_quote, arg, argsize);
}

// Uses the fixed locale style, so changing the defaults does not affect quote and its variants.
char *quote_n_mem(int n, char const *arg, size_t argsize) {
  return quotearg_n_options(n, arg, argsize, &quote_quoting_options);
}

char *quote_n(int n, char const *arg) {
  return quote_n_mem(n, arg, SIZE_MAX);
}

char *quote(char const *arg) {
  return quote_n(0, arg);
}

char *quote_mem(char const *arg, size_t argsize) {
  return quote_n_mem(0, arg, argsize);
}
