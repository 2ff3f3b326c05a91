// Free-form date parsing.
//
// The text is cut into tokens (numbers, words, punctuation), the tokens are
// read as a sequence of items (date, time of day, day of the week, zone,
// relative item, bare number), and the items are then applied to the
// broken-down reference time and converted with the platform's mktime or
// timegm.

#include "getdate.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- Word tables ---------------------------------------------------------

enum word_kind {
  W_MERIDIAN,    // value: MER_AM or MER_PM
  W_MONTH,       // value: 1-12
  W_DAY,         // value: 0-6
  W_ZONE,        // value: minutes east of UTC
  W_DAYZONE,     // value: minutes east of UTC, one hour more applies
  W_LOCAL_ZONE,  // value: isdst of the local zone name
  W_DST,
  W_YEAR_UNIT,
  W_MONTH_UNIT,
  W_DAY_UNIT,  // value: days per unit
  W_HOUR_UNIT,
  W_MINUTE_UNIT,
  W_SEC_UNIT,
  W_DAY_SHIFT,  // value: days
  W_ORDINAL,    // value: count
  W_AGO,
};

// MER_24 has no word of its own. It stands for a time given without AM or PM, where hours run from
// 0 to 23.
enum meridian { MER_AM, MER_PM, MER_24 };

// Names are in upper case because words are upper-cased before the comparison, which is exact; a
// lower-case name would never be found.
struct table_entry {
  char const *name;
  word_kind kind;
  int value;
};

table_entry const meridian_table[] = {
    {"AM", W_MERIDIAN, MER_AM},
    {"A.M.", W_MERIDIAN, MER_AM},
    {"PM", W_MERIDIAN, MER_PM},
    {"P.M.", W_MERIDIAN, MER_PM},
};

// Three-letter forms need no entry, since lookup_word compares them with the first three letters
// of each name. SEPT, TUES, WEDNES, THUR and THURS are longer than that and have to be listed.
table_entry const month_and_day_table[] = {
    {"JANUARY", W_MONTH, 1},   {"FEBRUARY", W_MONTH, 2}, {"MARCH", W_MONTH, 3},
    {"APRIL", W_MONTH, 4},     {"MAY", W_MONTH, 5},      {"JUNE", W_MONTH, 6},
    {"JULY", W_MONTH, 7},      {"AUGUST", W_MONTH, 8},   {"SEPTEMBER", W_MONTH, 9},
    {"SEPT", W_MONTH, 9},      {"OCTOBER", W_MONTH, 10}, {"NOVEMBER", W_MONTH, 11},
    {"DECEMBER", W_MONTH, 12}, {"SUNDAY", W_DAY, 0},     {"MONDAY", W_DAY, 1},
    {"TUESDAY", W_DAY, 2},     {"TUES", W_DAY, 2},       {"WEDNESDAY", W_DAY, 3},
    {"WEDNES", W_DAY, 3},      {"THURSDAY", W_DAY, 4},   {"THUR", W_DAY, 4},
    {"THURS", W_DAY, 4},       {"FRIDAY", W_DAY, 5},     {"SATURDAY", W_DAY, 6},
};

// Singular forms only; lookup_word strips a final S and tries again. Units are looked up before
// the ordinals, so SECOND is a unit here and cannot also serve as the ordinal 2.
table_entry const time_units_table[] = {
    {"YEAR", W_YEAR_UNIT, 1},     {"MONTH", W_MONTH_UNIT, 1}, {"FORTNIGHT", W_DAY_UNIT, 14},
    {"WEEK", W_DAY_UNIT, 7},      {"DAY", W_DAY_UNIT, 1},     {"HOUR", W_HOUR_UNIT, 1},
    {"MINUTE", W_MINUTE_UNIT, 1}, {"MIN", W_MINUTE_UNIT, 1},  {"SECOND", W_SEC_UNIT, 1},
    {"SEC", W_SEC_UNIT, 1},
};

// The shifts of 0 still matter: NOW and TODAY count as relative items, which makes time_of_day
// keep the reference clock instead of midnight.
table_entry const relative_time_table[] = {
    {"TOMORROW", W_DAY_SHIFT, 1}, {"YESTERDAY", W_DAY_SHIFT, -1}, {"TODAY", W_DAY_SHIFT, 0},
    {"NOW", W_DAY_SHIFT, 0},      {"LAST", W_ORDINAL, -1},        {"THIS", W_ORDINAL, 0},
    {"NEXT", W_ORDINAL, 1},       {"FIRST", W_ORDINAL, 1},        {"THIRD", W_ORDINAL, 3},
    {"FOURTH", W_ORDINAL, 4},     {"FIFTH", W_ORDINAL, 5},        {"SIXTH", W_ORDINAL, 6},
    {"SEVENTH", W_ORDINAL, 7},    {"EIGHTH", W_ORDINAL, 8},       {"NINTH", W_ORDINAL, 9},
    {"TENTH", W_ORDINAL, 10},     {"ELEVENTH", W_ORDINAL, 11},    {"TWELFTH", W_ORDINAL, 12},
    {"AGO", W_AGO, -1},
};

// Kept apart from the larger zone table because these names must win even when the local zone uses
// the same name.
table_entry const universal_time_zone_table[] = {
    {"GMT", W_ZONE, 0},
    {"UT", W_ZONE, 0},
    {"UTC", W_ZONE, 0},
};

// A W_DAYZONE entry holds the offset before the extra hour, so EDT is listed as -300 and
// parse_item_word makes it -240.
table_entry const time_zone_table[] = {
    {"WET", W_ZONE, 0},        {"WEST", W_DAYZONE, 0},   {"BST", W_DAYZONE, 0},
    {"ART", W_ZONE, -180},     {"BRT", W_ZONE, -180},    {"BRST", W_DAYZONE, -180},
    {"NST", W_ZONE, -210},     {"NDT", W_DAYZONE, -210}, {"AST", W_ZONE, -240},
    {"ADT", W_DAYZONE, -240},  {"CLT", W_ZONE, -240},    {"CLST", W_DAYZONE, -240},
    {"EST", W_ZONE, -300},     {"EDT", W_DAYZONE, -300}, {"CST", W_ZONE, -360},
    {"CDT", W_DAYZONE, -360},  {"MST", W_ZONE, -420},    {"MDT", W_DAYZONE, -420},
    {"PST", W_ZONE, -480},     {"PDT", W_DAYZONE, -480}, {"AKST", W_ZONE, -540},
    {"AKDT", W_DAYZONE, -540}, {"HST", W_ZONE, -600},    {"HAST", W_ZONE, -600},
    {"HADT", W_DAYZONE, -600}, {"SST", W_ZONE, -720},    {"WAT", W_ZONE, 60},
    {"CET", W_ZONE, 60},       {"CEST", W_DAYZONE, 60},  {"MET", W_ZONE, 60},
    {"MEZ", W_ZONE, 60},       {"MEST", W_DAYZONE, 60},  {"MESZ", W_DAYZONE, 60},
    {"EET", W_ZONE, 120},      {"EEST", W_DAYZONE, 120}, {"CAT", W_ZONE, 120},
    {"SAST", W_ZONE, 120},     {"EAT", W_ZONE, 180},     {"MSK", W_ZONE, 180},
    {"MSD", W_DAYZONE, 180},   {"IST", W_ZONE, 330},     {"SGT", W_ZONE, 480},
    {"KST", W_ZONE, 540},      {"JST", W_ZONE, 540},     {"GST", W_ZONE, 600},
    {"NZST", W_ZONE, 720},     {"NZDT", W_DAYZONE, 720},
};

// Military letters; "J" is not a zone.
int military_offset(char letter) {
  if ('A' <= letter && letter <= 'I') return -60 * (letter - 'A' + 1);
  if ('K' <= letter && letter <= 'M') return -60 * (letter - 'K' + 10);
  if ('N' <= letter && letter <= 'Y') return 60 * (letter - 'N' + 1);
  return 0;  // 'Z'
}

template <size_t N>
table_entry const *find_exact(table_entry const (&table)[N], std::string const &word) {
  for (auto const &e : table)
    if (word == e.name) return &e;
  return nullptr;
}

// ---- Tokens --------------------------------------------------------------

enum token_kind { T_END, T_NUMBER, T_SNUMBER, T_WORD, T_PUNCT };

// A default token is the T_END marker. The number fields mean something only for T_NUMBER and
// T_SNUMBER, and text, wkind and wvalue only for T_WORD.
struct token {
  token_kind kind = T_END;
  // Numbers: magnitude with sign applied, digit count, and an optional
  // fraction in nanoseconds (same sign as the value).
  intmax_t value = 0;
  // Leading zeros count, so "05" has two digits. Years, zone offsets and bare numbers are
  // interpreted by this count and not by the value alone.
  int digits = 0;
  // Kept besides the value because -0 equals 0: the zone "-00:30" would otherwise lose its sign.
  bool negative = false;
  bool decimal = false;
  long nsec = 0;
  // Words: the upper-cased text and what it means.
  std::string text;
  word_kind wkind = W_AGO;
  int wvalue = 0;
  char punct = 0;
};

struct local_zone {
  std::string name;
  int isdst;
};

// These character tests are written out so that the result does not depend on the locale, and so
// that a negative char is an ordinary argument.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return '0' <= c && c <= '9';
}
bool is_alpha(char c) {
  return ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z');
}
char to_upper(char c) {
  return ('a' <= c && c <= 'z') ? c - 'a' + 'A' : c;
}

// The order decides what a shared name means: universal names first, then the local zone's own,
// then the table. Where the local zone calls itself IST, the word means local time and not the
// table's 330 minutes. T is left alone when nothing matches.
bool lookup_zone(std::string const &word, std::vector<local_zone> const &local, token *t) {
  if (auto e = find_exact(universal_time_zone_table, word)) {
    t->wkind = e->kind;
    t->wvalue = e->value;
    return true;
  }
  for (auto const &z : local)
    if (word == z.name) {
      t->wkind = W_LOCAL_ZONE;
      t->wvalue = z.isdst;
      return true;
    }
  if (auto e = find_exact(time_zone_table, word)) {
    t->wkind = e->kind;
    t->wvalue = e->value;
    return true;
  }
  return false;
}

// Find what an upper-cased word means, in the fixed order of the tables.
bool lookup_word(std::string word, std::vector<local_zone> const &local, token *t) {
  auto take = [t](table_entry const *e) {
    t->wkind = e->kind;
    t->wvalue = e->value;
    return true;
  };
  if (auto e = find_exact(meridian_table, word)) return take(e);

  size_t len = word.size();
  // "Jan" and "Jan." are both abbreviations, compared on three letters; words of another length
  // must match a whole name. This test precedes the zones and units, so a three-letter start of a
  // month or day name wins over them.
  bool abbrev = len == 3 || (len == 4 && word[3] == '.');
  for (auto const &e : month_and_day_table)
    if (abbrev ? strncmp(word.c_str(), e.name, 3) == 0 : word == e.name) return take(&e);

  if (lookup_zone(word, local, t)) return true;
  if (word == "DST") {
    t->wkind = W_DST;
    return true;
  }
  if (auto e = find_exact(time_units_table, word)) return take(e);
  // Plurals: "DAYS" is looked up again as "DAY". The length test leaves a lone "S" to be a
  // military letter.
  if (len > 1 && word[len - 1] == 'S')
    if (auto e = find_exact(time_units_table, word.substr(0, len - 1))) return take(e);
  if (auto e = find_exact(relative_time_table, word)) return take(e);
  // By now a single letter has matched nothing else, so it is a military zone. The T between an
  // ISO date and time also comes out as a zone here; parse_zone_word tells the two apart.
  if (len == 1 && word[0] != 'J') {
    t->wkind = W_ZONE;
    t->wvalue = military_offset(word[0]);
    return true;
  }
  // Last resort for zones written with dots: "E.S.T." is tried as "EST". Only zone names get this
  // second chance.
  if (word.find('.') != std::string::npos) {
    std::string bare;
    for (char c : word)
      if (c != '.') bare += c;
    if (lookup_zone(bare, local, t)) return true;
  }
  return false;
}

// Cut the text into tokens; false for a character or word that means nothing.
bool tokenize(char const *p, std::vector<local_zone> const &local, std::vector<token> *out) {
  for (;;) {
    while (is_space(*p)) p++;
    token t;
    char c = *p;
    // The default token closes the list. Every successful run ends with it, and parser::at relies
    // on that.
    if (c == '\0') {
      out->push_back(t);
      return true;
    }
    if (is_digit(c) || c == '-' || c == '+') {
      bool negative = false;
      if (c == '-' || c == '+') {
        negative = c == '-';
        // Spaces may separate a sign from its number, so "- 5" reads as -5.
        char const *q = p + 1;
        while (is_space(*q)) q++;
        if (!is_digit(*q)) {
          // A sign that no digit follows is noise.
          p = q;
          continue;
        }
        p = q;
        t.kind = T_SNUMBER;
      } else {
        t.kind = T_NUMBER;
      }
      intmax_t v = 0;
      for (; is_digit(*p); p++) {
        // Capped so that a very long run of leading zeros cannot overflow the count; the value
        // itself stays small in that case.
        if (t.digits < INT_MAX) t.digits++;
        // The magnitude is built as a positive number and negated afterwards. It is at most
        // INTMAX_MAX, so the negation cannot overflow.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, *p - '0', &v))
          return false;
      }
      t.negative = negative;
      t.value = negative ? -v : v;
      if (*p == '.' && is_digit(p[1])) {
        // Fraction of a second: nine digits kept; for negative values the
        // dropped digits round the result down, as a time would.
        p++;
        long ns = 0;
        int n = 0;
        for (; n < 9 && is_digit(*p); n++, p++) ns = ns * 10 + (*p - '0');
        for (; n < 9; n++) ns *= 10;
        bool rest = false;
        for (; is_digit(*p); p++)
          if (*p != '0') rest = true;
        // The magnitude grows when nonzero digits were dropped, which moves a negative value down:
        // -0.0000000001 becomes -1 nanosecond.
        if (negative && rest) ns++;
        // Rounding can fill a whole second: -1.9999999999 gives 999999999 + 1 nanoseconds, which
        // is carried to make -2 with no fraction.
        if (ns == 1000000000) {
          ns = 0;
          if (__builtin_sub_overflow(t.value, 1, &t.value)) return false;
        }
        t.decimal = true;
        t.nsec = negative ? -ns : ns;
      }
      out->push_back(t);
      continue;
    }
    if (is_alpha(c)) {
      std::string w;
      // Dots are part of a word once it has begun, which lets "a.m." and "Jan." arrive whole.
      for (; is_alpha(*p) || *p == '.'; p++) w += to_upper(*p);
      t.kind = T_WORD;
      t.text = w;
      if (!lookup_word(w, local, &t)) return false;
      out->push_back(t);
      continue;
    }
    if (c == ':' || c == '/' || c == ',' || c == '@') {
      t.kind = T_PUNCT;
      t.punct = c;
      p++;
      out->push_back(t);
      continue;
    }
    return false;
  }
}

// ---- Items ---------------------------------------------------------------

struct textint {
  // A number with its digit count, needed for years: "99" is later expanded to 1999 while "099"
  // stays 99.
  intmax_t value = 0;
  int digits = 0;
};

// Each unit keeps its own sum because they are applied differently: years, months and days as
// calendar steps, the rest as elapsed seconds and nanoseconds.
struct relative_time {
  intmax_t year = 0, month = 0, day = 0, hour = 0, minutes = 0, seconds = 0, ns = 0;
};

// The token list with a cursor, and everything the items have said so far. The parse functions
// advance pos past what they use and only record values; range and uniqueness checks wait until
// all items are read.
struct parser {
  std::vector<token> toks;
  size_t pos = 0;

  // The absolute fields; unset ones come from the reference time.
  bool have_year = false;
  textint year;
  intmax_t month = 0, day = 0;
  intmax_t hour = 0, minutes = 0;
  intmax_t seconds = 0;
  long nsec = 0;
  meridian merid = MER_24;

  // The ordinal is 0 for a plain day name, and the number counts from Sunday as 0, like tm_wday.
  // Both mean something only when days_seen is set.
  int day_ordinal = 0, day_number = 0;
  // Passed to mktime as tm_isdst when a local zone name was given; -1 would leave the choice to
  // mktime.
  int local_isdst = -1;
  intmax_t time_zone = 0;  // minutes east of UTC

  relative_time rel;      // relative items already settled
  relative_time pending;  // relative items since the last "AGO"
  bool rels_seen = false;

  int dates_seen = 0, times_seen = 0, days_seen = 0, dsts_seen = 0, zones_seen = 0,
      local_zones_seen = 0;
  enum { NONE, DATE, REL, OTHER };
  // Kind of the item just read. It decides whether "ago" is allowed and whether "T" is a
  // separator.
  int last_item = NONE;

  // Looking past the end yields the closing T_END token, so callers can test several tokens ahead
  // without checking the length. The list must not be empty.
  token const &at(size_t k = 0) const {
    size_t i = pos + k < toks.size() ? pos + k : toks.size() - 1;
    return toks[i];
  }
  bool is_punct(size_t k, char c) const { return at(k).kind == T_PUNCT && at(k).punct == c; }
  bool is_word(size_t k, word_kind w) const { return at(k).kind == T_WORD && at(k).wkind == w; }
  bool is_unit(size_t k) const {
    if (at(k).kind != T_WORD) return false;
    switch (at(k).wkind) {
      case W_YEAR_UNIT:
      case W_MONTH_UNIT:
      case W_DAY_UNIT:
      case W_HOUR_UNIT:
      case W_MINUTE_UNIT:
      case W_SEC_UNIT:
        return true;
      default:
        return false;
    }
  }
  // Unsigned and without a fraction, as days, years and minutes must be.
  bool is_plain_number(size_t k) const { return at(k).kind == T_NUMBER && !at(k).decimal; }
};

// Add COUNT units of the unit word at TOKEN (with fraction NSEC for seconds).
bool add_relative(parser *pc, token const &unit, intmax_t count, long nsec) {
  // Sums go to pending and not to rel, because an "ago" further on may still reverse them.
  relative_time &r = pc->pending;
  intmax_t *field;
  intmax_t mult = 1;
  switch (unit.wkind) {
    case W_YEAR_UNIT:
      field = &r.year;
      break;
    case W_MONTH_UNIT:
      field = &r.month;
      break;
    case W_DAY_UNIT:
      field = &r.day;
      // A unit word can stand for several days: "2 weeks" adds 2 * 7 = 14.
      mult = unit.wvalue;
      break;
    case W_HOUR_UNIT:
      field = &r.hour;
      break;
    case W_MINUTE_UNIT:
      field = &r.minutes;
      break;
    default:
      field = &r.seconds;
      if (__builtin_add_overflow(r.ns, nsec, &r.ns)) return false;
      break;
  }
  intmax_t v;
  if (__builtin_mul_overflow(count, mult, &v) || __builtin_add_overflow(*field, v, field))
    return false;
  // Set even for a count of 0, as with "now"; time_of_day looks at this flag and not at the sums.
  pc->rels_seen = true;
  return true;
}

// Adds FROM to TO field by field, negated when SIGN is negative. An overflow returns false with TO
// partly updated, and the caller then gives up the whole text.
bool fold_relative(relative_time *to, relative_time const &from, int sign) {
  intmax_t const *f[] = {&from.year,    &from.month,   &from.day, &from.hour,
                         &from.minutes, &from.seconds, &from.ns};
  intmax_t *t[] = {&to->year, &to->month, &to->day, &to->hour, &to->minutes, &to->seconds, &to->ns};
  for (int i = 0; i < 7; i++) {
    intmax_t v = *f[i];
    if (sign < 0 && __builtin_mul_overflow(v, -1, &v)) return false;
    if (__builtin_add_overflow(*t[i], v, t[i])) return false;
  }
  return true;
}

// A numeric zone: +hh, +hhmm, or +hh:mm when COLON_MINUTES is set.
bool time_zone_hhmm(token const &s, std::optional<textint> colon_minutes, intmax_t *minutes) {
  // Works on the magnitude and puts the sign back at the end, so the minutes go the same way as
  // the hours: "-05:30" is -(5 * 60 + 30) = -330.
  intmax_t mag = s.value < 0 ? -s.value : s.value;
  intmax_t n;
  if (colon_minutes) {
    if (s.digits > 2 || colon_minutes->digits > 2 || colon_minutes->value > 59) return false;
    n = mag * 60 + colon_minutes->value;
  } else if (s.digits <= 2) {
    n = mag * 60;
  } else if (s.digits <= 4) {
    // Three or four digits are hours and minutes run together: +0530 has magnitude 530, giving 5 *
    // 60 + 30 = 330. A remainder above 59 is no minute count.
    if (mag % 100 > 59) return false;
    n = mag / 100 * 60 + mag % 100;
  } else {
    return false;
  }
  // A whole day is the limit: +24:00 passes and +24:01 does not.
  if (n > 24L * 60) return false;
  *minutes = s.negative ? -n : n;
  return true;
}

// A signed number at the cursor as a zone offset, with optional ":mm".
bool parse_zone_offset(parser *pc, intmax_t *minutes) {
  token const s = pc->at();
  if (s.decimal) return false;
  pc->pos++;
  std::optional<textint> mm;
  // The colon is taken only when a plain number follows; otherwise it stays at the cursor for the
  // caller's next item.
  if (pc->is_punct(0, ':') && pc->is_plain_number(1)) {
    mm = textint{pc->at(1).value, pc->at(1).digits};
    pc->pos += 2;
  }
  return time_zone_hhmm(s, mm, minutes);
}

// Whether the cursor is on a zone offset rather than a signed relative count.
bool at_zone_offset(parser const *pc) {
  // The unit test settles the ambiguity: in "10:00 +2" the number is a zone, in "10:00 +2 hours"
  // it is a relative item.
  return pc->at().kind == T_SNUMBER && !pc->at().decimal && !pc->is_unit(1);
}

// Stores the time unchecked; time_of_day rejects values out of range, and items_unique a second
// time of day.
void set_time(parser *pc, intmax_t h, intmax_t m, intmax_t s, long ns, meridian mer) {
  pc->hour = h;
  pc->minutes = m;
  pc->seconds = s;
  pc->nsec = ns;
  pc->merid = mer;
  pc->times_seen++;
}

// Without Y the year stays open, so that a later bare number or the reference time can supply it.
void set_date(parser *pc, std::optional<textint> y, intmax_t m, intmax_t d) {
  if (y) {
    pc->have_year = true;
    pc->year = *y;
  }
  pc->month = m;
  pc->day = d;
  pc->dates_seen++;
}

// For years written after a dash: in "5-Jan-1999" the last token is -1999.
textint abs_textint(token const &t) {
  return {t.value < 0 ? -t.value : t.value, t.digits};
}

// hh:mm[:ss[.fff]] [meridian] [zone offset]; the cursor is on hh.
bool parse_time(parser *pc) {
  token const h = pc->at();
  if (h.decimal || !pc->is_plain_number(2)) return false;
  intmax_t m = pc->at(2).value;
  pc->pos += 3;
  intmax_t s = 0;
  long ns = 0;
  // Only the seconds may carry a fraction, so here a decimal number is accepted, unlike for hours
  // and minutes.
  if (pc->is_punct(0, ':') && pc->at(1).kind == T_NUMBER) {
    s = pc->at(1).value;
    ns = pc->at(1).nsec;
    pc->pos += 2;
  }
  meridian mer = MER_24;
  if (pc->is_word(0, W_MERIDIAN)) {
    mer = static_cast<meridian>(pc->at().wvalue);
    pc->pos++;
  }
  set_time(pc, h.value, m, s, ns, mer);
  // An offset right after the time belongs to it. A zone name is left to be read as the next item.
  if (at_zone_offset(pc)) {
    if (!parse_zone_offset(pc, &pc->time_zone)) return false;
    pc->zones_seen++;
  }
  return true;
}

// A bare number: a year, a time of day or a yyyymmdd date.
void digits_to_date_time(parser *pc, token const &t) {
  // Handles a year that comes last, as in "Jan 5 10:00:00 1999". After a time any number will do,
  // but without one it needs at least three digits, since "Jan 5 10" means ten o'clock. Once a
  // relative item was seen, the number is no longer taken as a year.
  if (pc->dates_seen && !pc->have_year && !pc->rels_seen && (pc->times_seen || 2 < t.digits)) {
    pc->have_year = true;
    pc->year = {t.value, t.digits};
  } else if (4 < t.digits) {
    // Month and day are the last four digits and the year is the rest: 19990105 gives 1999, 1 and
    // 5. 990105 leaves the two-digit year 99, which to_year expands.
    set_date(pc, textint{t.value / 10000, t.digits - 4}, (t.value / 100) % 100, t.value % 100);
  } else if (t.digits <= 2) {
    set_time(pc, t.value, 0, 0, 0, MER_24);
  } else {
    // Three or four digits are hours and minutes: 930 is 9:30 and 1430 is 14:30.
    set_time(pc, t.value / 100, t.value % 100, 0, 0, MER_24);
  }
}

// The token after the number decides what it is. The more specific forms are tried first, and only
// a number that fits none of them reaches digits_to_date_time.
bool parse_item_number(parser *pc) {
  token const t = pc->at();
  if (pc->is_punct(1, ':')) return parse_time(pc);
  if (pc->is_punct(1, '/')) {
    if (t.decimal || !pc->is_plain_number(2)) return false;
    token const b = pc->at(2);
    pc->pos += 3;
    if (pc->is_punct(0, '/') && pc->is_plain_number(1)) {
      token const c = pc->at(1);
      pc->pos += 2;
      // Four digits or more in front mean year/month/day, as in 1999/1/5; otherwise the order is
      // month/day/year, as in 1/5/1999.
      if (t.digits >= 4)
        set_date(pc, textint{t.value, t.digits}, b.value, c.value);
      else
        set_date(pc, textint{c.value, c.digits}, t.value, b.value);
    } else {
      set_date(pc, std::nullopt, t.value, b.value);
    }
    pc->last_item = parser::DATE;
    return true;
  }
  if (pc->is_unit(1)) {
    token const unit = pc->at(1);
    // Only seconds have a place for the nanoseconds, so "1.5 seconds" is accepted and "1.5 hours"
    // is not.
    if (t.decimal && unit.wkind != W_SEC_UNIT) return false;
    pc->pos += 2;
    pc->last_item = parser::REL;
    return add_relative(pc, unit, t.value, t.nsec);
  }
  if (t.decimal) return false;
  if (pc->is_word(1, W_MERIDIAN)) {
    set_time(pc, t.value, 0, 0, 0, static_cast<meridian>(pc->at(1).wvalue));
    pc->pos += 2;
    return true;
  }
  if (pc->is_word(1, W_MONTH)) {
    // day month [year]; a number that starts a time of day is not the year.
    intmax_t mon = pc->at(1).wvalue;
    pc->pos += 2;
    token const y = pc->at();
    if ((y.kind == T_SNUMBER || (y.kind == T_NUMBER && !pc->is_punct(1, ':') &&
                                 !pc->is_word(1, W_MERIDIAN) && !pc->is_unit(1))) &&
        !y.decimal) {
      pc->pos++;
      set_date(pc, abs_textint(y), mon, t.value);
    } else {
      set_date(pc, std::nullopt, mon, t.value);
    }
    pc->last_item = parser::DATE;
    return true;
  }
  // The tokenizer has read each dash as a sign, so 1999-01-05 arrives as 1999, -1, -5 and the last
  // two are negated. With plus signs the month and day come out negative, and absolute_date
  // refuses them.
  if (pc->at(1).kind == T_SNUMBER && pc->at(2).kind == T_SNUMBER && !pc->at(1).decimal &&
      !pc->at(2).decimal) {
    // ISO 8601: year-month-day.
    set_date(pc, textint{t.value, t.digits}, -pc->at(1).value, -pc->at(2).value);
    pc->pos += 3;
    pc->last_item = parser::DATE;
    return true;
  }
  pc->pos++;
  digits_to_date_time(pc, t);
  return true;
}

// A month name followed by its day, and maybe by ", year" or "-day-year".
bool parse_month_date(parser *pc, token const &t) {
  pc->pos++;
  token const d = pc->at();
  // A number followed by one of these belongs to a time or a relative item. In "Jan 5, 10:00" this
  // keeps 10 from being taken as the year.
  auto starts_other_item = [pc](size_t k) {
    return pc->is_punct(k, ':') || pc->is_word(k, W_MERIDIAN) || pc->is_unit(k);
  };
  if (d.kind == T_SNUMBER && pc->at(1).kind == T_SNUMBER && !d.decimal && !pc->at(1).decimal) {
    // month-day-year
    set_date(pc, abs_textint(pc->at(1)), t.wvalue, -d.value);
    pc->pos += 2;
  } else if (pc->is_plain_number(0) && !starts_other_item(1)) {
    pc->pos++;
    if (pc->is_punct(0, ',') && pc->is_plain_number(1) && !starts_other_item(2)) {
      set_date(pc, textint{pc->at(1).value, pc->at(1).digits}, t.wvalue, d.value);
      pc->pos += 2;
    } else {
      set_date(pc, std::nullopt, t.wvalue, d.value);
    }
  } else {
    return false;
  }
  pc->last_item = parser::DATE;
  return true;
}

// An ordinal before a day name ("third friday") or before a unit ("next week").
bool parse_ordinal(parser *pc, token const &t) {
  // The ordinal is only stored here, since the day it leads to depends on the weekday of the base
  // date; seek_weekday works it out.
  if (pc->is_word(1, W_DAY)) {
    pc->day_ordinal = t.wvalue;
    pc->day_number = pc->at(1).wvalue;
    pc->days_seen++;
    pc->pos += 2;
    return true;
  }
  if (pc->is_unit(1)) {
    token const unit = pc->at(1);
    pc->pos += 2;
    pc->last_item = parser::REL;
    // "Next week" is a count of 1, "last week" is -1, and "this week" adds 0 but still counts as a
    // relative item.
    return add_relative(pc, unit, t.wvalue, 0);
  }
  return false;
}

// "tomorrow", "yesterday" and the like: a count of days.
bool parse_day_shift(parser *pc, token const &t) {
  pc->pos++;
  // Builds a token for the unit "day", so that the count goes through the same overflow checks as
  // "1 day".
  token day;
  day.kind = T_WORD;
  day.wkind = W_DAY_UNIT;
  day.wvalue = 1;
  pc->last_item = parser::REL;
  return add_relative(pc, day, t.wvalue, 0);
}

// Reverses the relative items given since the previous "AGO".
bool parse_ago(parser *pc, int prev_item) {
  // An "ago" with no relative item directly before it is an error. A comma between them does no
  // harm, as parse_items leaves last_item alone there.
  if (prev_item != parser::REL) return false;
  pc->pos++;
  if (!fold_relative(&pc->rel, pc->pending, -1)) return false;
  // Emptied so that later items are not reversed again: in "1 day ago 2 hours" the day is
  // subtracted and the hours are added at the end.
  pc->pending = relative_time();
  return true;
}

// A zone name, maybe followed by "DST" or by an offset from it.
bool parse_zone_word(parser *pc, token const &t, int prev_item) {
  if (t.text == "T" && prev_item == parser::DATE && pc->at(1).kind == T_NUMBER) {
    // The ISO 8601 separator of date and time, not the military zone.
    pc->pos++;
    return true;
  }
  pc->pos++;
  pc->time_zone = t.wvalue;
  if (pc->is_word(0, W_DST)) {
    // Daylight saving puts the zone one hour further east: "EST DST" is -300 + 60 = -240.
    pc->time_zone += 60;
    pc->dsts_seen++;
    pc->pos++;
  } else if (at_zone_offset(pc)) {
    intmax_t off;
    if (!parse_zone_offset(pc, &off)) return false;
    // The offset counts from the named zone, so "UTC+2" is 0 + 120 minutes.
    pc->time_zone += off;
  }
  pc->zones_seen++;
  return true;
}

// A local zone name sets no offset. It only tells mktime whether daylight saving time applies, so
// the conversion stays in local time.
bool parse_local_zone_word(parser *pc, token const &t) {
  pc->pos++;
  pc->local_isdst = t.wvalue;
  if (pc->is_word(0, W_DST)) {
    pc->local_isdst = 1;
    pc->dsts_seen++;
    pc->pos++;
  }
  pc->local_zones_seen++;
  return true;
}

bool parse_item_word(parser *pc, int prev_item) {
  token const t = pc->at();
  switch (t.wkind) {
    case W_MONTH:
      return parse_month_date(pc, t);

    case W_DAY:
      pc->pos++;
      pc->day_ordinal = 0;
      pc->day_number = t.wvalue;
      pc->days_seen++;
      return true;

    case W_ORDINAL:
      return parse_ordinal(pc, t);

    case W_YEAR_UNIT:
    case W_MONTH_UNIT:
    case W_DAY_UNIT:
    case W_HOUR_UNIT:
    case W_MINUTE_UNIT:
    case W_SEC_UNIT:
      pc->pos++;
      pc->last_item = parser::REL;
      // A unit without a number counts once, so "week ago" is seven days back.
      return add_relative(pc, t, 1, 0);

    case W_DAY_SHIFT:
      return parse_day_shift(pc, t);

    case W_AGO:
      return parse_ago(pc, prev_item);

    case W_ZONE:
      return parse_zone_word(pc, t, prev_item);

    case W_DAYZONE:
      pc->pos++;
      pc->time_zone = t.wvalue + 60;
      pc->zones_seen++;
      return true;

    case W_LOCAL_ZONE:
      return parse_local_zone_word(pc, t);

    default:  // a meridian or "DST" on its own
      return false;
  }
}

// Every successful branch moves the cursor, which is what ends the loop. The items may come in any
// order, and the first one that fails rejects the whole text.
bool parse_items(parser *pc) {
  for (;;) {
    token const &t = pc->at();
    if (t.kind == T_END) return true;
    if (t.kind == T_PUNCT && t.punct == ',') {
      pc->pos++;
      continue;
    }
    int prev = pc->last_item;
    // Set before the item is parsed, so only the date and relative branches have to record their
    // kind; prev keeps the old value for "ago" and "T".
    pc->last_item = parser::OTHER;
    bool ok;
    if (t.kind == T_NUMBER) {
      ok = parse_item_number(pc);
    } else if (t.kind == T_SNUMBER) {
      if (pc->is_unit(1)) {
        token const unit = pc->at(1);
        if (t.decimal && unit.wkind != W_SEC_UNIT) return false;
        pc->pos += 2;
        pc->last_item = parser::REL;
        ok = add_relative(pc, unit, t.value, t.nsec);
      } else {
        ok = parse_zone_offset(pc, &pc->time_zone);
        pc->zones_seen++;
      }
    } else if (t.kind == T_WORD) {
      ok = parse_item_word(pc, prev);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
}

// ---- Conversion ----------------------------------------------------------

int to_hour(intmax_t hours, meridian m) {
  // -1 marks an hour that is out of range. On the 12-hour clock 12 counts as 0 before the half day
  // is added: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
  switch (m) {
    case MER_24:
      return 0 <= hours && hours < 24 ? static_cast<int>(hours) : -1;
    case MER_AM:
      return 0 < hours && hours <= 12 ? static_cast<int>(hours % 12) : -1;
    default:
      return 0 < hours && hours <= 12 ? static_cast<int>(hours % 12 + 12) : -1;
  }
}

intmax_t to_year(textint y) {
  intmax_t v = y.value < 0 ? -y.value : y.value;
  // Only years of exactly two digits are expanded: 68 becomes 2068 and 69 becomes 1969, while a
  // year written "5" stays year 5.
  if (y.digits == 2) v += v < 69 ? 2000 : 1900;
  return v;
}

bool leap_year(intmax_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// M must be from 1 to 12, as it indexes the table; absolute_date tests that first.
int days_in_month(intmax_t y, intmax_t m) {
  static int const days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Seconds of the broken-down time, normalizing TM; false when it has no
// representation. A text with a zone other than the local one is worked out
// in UTC and shifted afterwards.
bool convert(struct tm *tm, bool fixed_zone, time_t *t) {
  // mktime and timegm fill in tm_wday when they succeed, so a remaining -1 means failure. Their
  // return value cannot tell, because -1 is also the valid time one second before the epoch.
  tm->tm_wday = -1;
  if (fixed_zone) {
    tm->tm_isdst = 0;
    *t = timegm(tm);
  } else {
    *t = mktime(tm);
  }
  return tm->tm_wday != -1;
}

bool fits_int(intmax_t v) {
  return INT_MIN <= v && v <= INT_MAX;
}

// The local zone's own names, which count as zone words.
std::vector<local_zone> local_zone_names() {
  std::vector<local_zone> local;
  for (int i = 0; i < 2; i++) {
    // tzname[0] is the standard name and tzname[1] the daylight saving one, so the index doubles
    // as the isdst value. tzset must have run before.
    if (!tzname[i] || !*tzname[i]) continue;
    std::string name;
    for (char const *s = tzname[i]; *s; s++) name += to_upper(*s);
    if (i == 1 && !local.empty() && local[0].name == name) continue;
    local.push_back({name, i});
  }
  return local;
}

// "@seconds[.fraction]": the text is that count of seconds since the epoch.
bool epoch_seconds(parser const &pc, struct timespec *result) {
  token const &n = pc.at(1);
  // Nothing may follow the count, so "@5 +1 day" is refused.
  if ((n.kind != T_NUMBER && n.kind != T_SNUMBER) || pc.at(2).kind != T_END) return false;
  time_t s;
  // Adding 0 checks that the value fits in time_t.
  if (__builtin_add_overflow(n.value, 0, &s)) return false;
  long ns = n.nsec;
  // tv_nsec must not be negative, so a second is borrowed: "@-1.5" arrives as -1 and -500000000
  // and is stored as -2 and 500000000.
  if (ns < 0) {
    ns += 1000000000;
    if (__builtin_sub_overflow(s, 1, &s)) return false;
  }
  result->tv_sec = s;
  result->tv_nsec = ns;
  return true;
}

// False when an item of one kind was given twice.
bool items_unique(parser const &pc) {
  // Local and other zone names share one limit, since a text can be in one zone only. Relative
  // items are not counted here, as they simply add up.
  return !(pc.dates_seen > 1 || pc.times_seen > 1 || pc.days_seen > 1 || pc.dsts_seen > 1 ||
           pc.local_zones_seen + pc.zones_seen > 1);
}

struct calendar_date {
  intmax_t year, month, mday;
};

// The date given, its unset fields from NOW; false when no such day exists.
bool absolute_date(parser const &pc, struct tm const &now, calendar_date *date) {
  intmax_t year = pc.have_year ? to_year(pc.year) : now.tm_year + intmax_t{1900};
  intmax_t month = pc.dates_seen ? pc.month : now.tm_mon + 1;
  intmax_t mday = pc.dates_seen ? pc.day : now.tm_mday;
  // Refused here because mktime would quietly turn February 30 into a day in March. The month test
  // comes first to protect the table index. February 29 without a year is accepted only when the
  // reference year is a leap year.
  if (month < 1 || 12 < month || mday < 1 || days_in_month(year, month) < mday) return false;
  if (!fits_int(year - 1900)) return false;
  *date = {year, month, mday};
  return true;
}

struct clock_time {
  int hour, min, sec;
  long nsec;
};

// The time of day given; the reference one when only relative items move
// it, midnight otherwise. False when the time given is out of range.
bool time_of_day(parser const &pc, struct tm const &now, struct timespec const &ref,
                 clock_time *clock) {
  // An explicit time always wins. Without one, "tomorrow" keeps the reference clock, while
  // "friday" or a plain date means midnight.
  if (pc.times_seen) {
    int hour = to_hour(pc.hour, pc.merid);
    if (hour < 0 || pc.minutes < 0 || 59 < pc.minutes || pc.seconds < 0 || 59 < pc.seconds)
      return false;
    *clock = {hour, static_cast<int>(pc.minutes), static_cast<int>(pc.seconds), pc.nsec};
  } else if (pc.rels_seen && !pc.dates_seen && !pc.days_seen) {
    *clock = {now.tm_hour, now.tm_min, now.tm_sec, ref.tv_nsec};
  } else {
    *clock = {0, 0, 0, 0};
  }
  return true;
}

void set_clock(struct tm *tm, clock_time const &clock) {
  tm->tm_hour = clock.hour;
  tm->tm_min = clock.min;
  tm->tm_sec = clock.sec;
}

// Moves TM forward to the day of the week given, if any and no date was.
bool seek_weekday(parser const &pc, clock_time const &clock, bool fixed_zone, struct tm *tm,
                  time_t *t) {
  // With a date present the day name is ignored and is not compared with it.
  if (!pc.days_seen || pc.dates_seen) return true;
  int wday = tm->tm_wday;
  // The first term leads to the next such day, today included, and each ordinal adds a week, less
  // one when that first step already counts. From a Wednesday, "friday" is 2 days on, "third
  // friday" 2 + 7 * 2 = 16, and "last friday" 2 - 7 = -5. On a Friday, "next friday" is 7 days on.
  tm->tm_mday += (pc.day_number - wday + 7) % 7 +
                 7 * (pc.day_ordinal - (0 < pc.day_ordinal && wday != pc.day_number));
  set_clock(tm, clock);
  // The new day may lie on the other side of a daylight saving change, so mktime has to decide
  // afresh.
  tm->tm_isdst = -1;
  return convert(tm, fixed_zone, t);
}

// Calendar steps keep the time of day, across daylight saving changes too.
bool add_calendar_steps(relative_time const &r, clock_time const &clock, bool fixed_zone,
                        struct tm *tm, time_t *t) {
  // Days that do not exist are normalized by the conversion: January 31 plus one month is February
  // 31, which becomes March 3, or March 2 in a leap year.
  if (!(r.year || r.month || r.day)) return true;
  if (!fits_int(tm->tm_year + r.year) || !fits_int(tm->tm_mon + r.month) ||
      !fits_int(tm->tm_mday + r.day))
    return false;
  tm->tm_year += static_cast<int>(r.year);
  tm->tm_mon += static_cast<int>(r.month);
  tm->tm_mday += static_cast<int>(r.day);
  set_clock(tm, clock);
  tm->tm_isdst = -1;
  return convert(tm, fixed_zone, t);
}

// Adds the relative hours, minutes, seconds and nanoseconds to T and NSEC.
bool add_clock_steps(relative_time const &r, time_t t, long nsec, struct timespec *result) {
  intmax_t h, m, d;
  // These are elapsed seconds, so "1 hour" is 3600 seconds even across a daylight saving change.
  if (__builtin_mul_overflow(r.hour, 3600, &h) || __builtin_mul_overflow(r.minutes, 60, &m) ||
      __builtin_add_overflow(h, m, &d) || __builtin_add_overflow(d, r.seconds, &d) ||
      __builtin_add_overflow(t, d, &t))
    return false;

  // Both parts are below a second in magnitude, so the sum cannot overflow. With NSEC 200000000
  // and -500000000 to add it is -300000000, which the borrow below turns into 700000000 and one
  // second less.
  intmax_t ns = nsec + r.ns % 1000000000;
  intmax_t carry = r.ns / 1000000000 + ns / 1000000000;
  ns %= 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    carry--;
  }
  if (__builtin_add_overflow(t, carry, &t)) return false;
  result->tv_sec = t;
  result->tv_nsec = static_cast<long>(ns);
  return true;
}

// RESULT is written only by the last step of a successful run, so it is unchanged after a failure.
// The local zone must already be in effect, since the reference time is broken down in it.
bool parse_and_convert(struct timespec *result, char const *p, struct timespec const &ref) {
  struct tm tmnow;
  if (!localtime_r(&ref.tv_sec, &tmnow)) return false;
  std::vector<local_zone> local = local_zone_names();

  while (is_space(*p)) p++;
  // An empty text is read as hour 0, which is midnight at the start of the reference day.
  if (!*p) p = "0";

  parser pc;
  if (!tokenize(p, local, &pc.toks)) return false;
  if (pc.is_punct(0, '@')) return epoch_seconds(pc, result);

  if (!parse_items(&pc)) return false;
  // Relative items with no "ago" after them are still pending and count forward.
  if (!fold_relative(&pc.rel, pc.pending, 1)) return false;
  if (!items_unique(pc)) return false;

  calendar_date date;
  if (!absolute_date(pc, tmnow, &date)) return false;
  clock_time clock;
  if (!time_of_day(pc, tmnow, ref, &clock)) return false;

  bool fixed_zone = pc.zones_seen > 0;
  struct tm tm = {};
  tm.tm_year = static_cast<int>(date.year - 1900);
  tm.tm_mon = static_cast<int>(date.month - 1);
  tm.tm_mday = static_cast<int>(date.mday);
  set_clock(&tm, clock);
  // A local zone name settles which of the two equal hours is meant when clocks go back; -1 leaves
  // the choice to mktime.
  tm.tm_isdst = pc.local_zones_seen ? pc.local_isdst : -1;
  time_t t;
  if (!convert(&tm, fixed_zone, &t)) return false;
  if (!seek_weekday(pc, clock, fixed_zone, &tm, &t)) return false;
  if (!add_calendar_steps(pc.rel, clock, fixed_zone, &tm, &t)) return false;

  // Done after the weekday and calendar steps, so that they work on the date in the zone given.
  // 10:00 EST was converted as 10:00 UTC, and subtracting -300 * 60 moves it to 15:00 UTC.
  if (fixed_zone && __builtin_sub_overflow(t, pc.time_zone * 60, &t)) return false;
  return add_clock_steps(pc.rel, t, clock.nsec, result);
}

}  // namespace

bool get_date(struct timespec *result, char const *p, struct timespec const *now) {
  struct timespec ref;
  if (now)
    ref = *now;
  else
    clock_gettime(CLOCK_REALTIME, &ref);

  while (is_space(*p)) p++;

  // TZ="zone" applies to this call only: set it, and put the caller's
  // value back whatever happens.
  bool tz_changed = false;
  // Empty when TZ was not set at all, which is different from TZ set to an empty string; the two
  // are restored differently.
  std::optional<std::string> old_tz;
  if (strncmp(p, "TZ=\"", 4) == 0) {
    std::string tz;
    for (char const *s = p + 4; *s; s++) {
      if (*s == '\\') {
        s++;
        // Only a backslash or a quote may be escaped. Anything else, including the end of the
        // text, leaves P where it was, so the text is parsed with TZ=" still in front and TZ
        // unchanged. A missing closing quote ends the same way.
        if (*s != '\\' && *s != '"') break;
        tz += *s;
      } else if (*s == '"') {
        // Copied before setenv, which may invalidate the string getenv returned.
        if (char const *o = getenv("TZ")) old_tz = o;
        if (setenv("TZ", tz.c_str(), 1) != 0) return false;
        tz_changed = true;
        p = s + 1;
        break;
      } else {
        tz += *s;
      }
    }
  }
  // Needed even when TZ was not changed here: tzname is read directly later on, and localtime_r is
  // not obliged to look at TZ.
  tzset();

  bool ok = parse_and_convert(result, p, ref);

  if (tz_changed) {
    if (old_tz)
      setenv("TZ", old_tz->c_str(), 1);
    else
      unsetenv("TZ");
    // Brings tzname and the library's zone rules back in line with the restored variable for the
    // rest of the program.
    tzset();
  }
  return ok;
}
