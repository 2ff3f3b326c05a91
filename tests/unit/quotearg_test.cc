/*
 * Checks the quoting engine in every style, first directly and then through its public entry
 * points. Table tests send each input through restyled, which calls the engine for the size, for
 * the text and again with unknown length, and compares the three. Tests of the entry points use
 * the QuoteargDefault fixture, since they read or change the process-wide default options. The
 * locale decides which bytes are printable and which quote marks are used, so tests that depend on
 * it set it first; the UTF-8 fixture returns to the C locale afterwards.
 */
#include "quotearg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Quote through the engine, checking on the way that a sizing call with no
// buffer reports the same length the real call produces.
std::string restyled(quoting_style style, std::string const &arg, int flags = 0,
                     unsigned int const *set = nullptr, char const *left = nullptr,
                     char const *right = nullptr) {
  // The size returned leaves out the terminating NUL, which is why the buffers below get need + 1
  // bytes.
  size_t need =
      quotearg_buffer_restyled(nullptr, 0, arg.data(), arg.size(), style, flags, set, left, right);
  // Filled with a byte other than NUL, so the terminator found below must have been written by the
  // call.
  std::string out(need + 1, '\x7f');
  size_t got = quotearg_buffer_restyled(out.data(), out.size(), arg.data(), arg.size(), style,
                                        flags, set, left, right);
  EXPECT_EQ(need, got);
  EXPECT_EQ(out[got], '\0');
  out.resize(got);
  // A NUL-terminated argument of unknown length quotes the same way.
  if (arg.find('\0') == std::string::npos) {
    // SIZE_MAX tells the engine to find the end by the NUL. An argument with a NUL inside would
    // stop short there, so those are left out by the condition above.
    std::string out2(need + 1, '\x7f');
    quotearg_buffer_restyled(out2.data(), out2.size(), arg.c_str(), SIZE_MAX, style, flags, set,
                             left, right);
    EXPECT_EQ(out, out2.substr(0, need)) << "unknown length of " << arg;
  }
  return out;
}

// The texts are std::string rather than char pointers so that they can hold NUL bytes.
struct style_case {
  quoting_style style;
  std::string arg;
  std::string want;
};

using namespace std::string_literals;

// The same inputs in every style: blanks, backslashes, newlines, control
// bytes, colons, quote characters, high bytes and the empty string (C locale).
style_case const c_locale_cases[] = {
    {literal_quoting_style, "a b", "a b"},
    {literal_quoting_style, "a\\b", "a\\b"},
    {literal_quoting_style, "a\nb", "a\nb"},
    {literal_quoting_style, "\x01", "\x01"},
    {literal_quoting_style, "x:y", "x:y"},
    {literal_quoting_style, "", ""},
    {literal_quoting_style, "\xff", "\xff"},
    {literal_quoting_style, "a\0b"s, "a\0b"s},

    {shell_quoting_style, "abc", "abc"},
    {shell_quoting_style, "a b", "'a b'"},
    {shell_quoting_style, "it's", "'it'\\''s'"},
    {shell_quoting_style, "", "''"},
    {shell_quoting_style, "~x", "'~x'"},
    {shell_quoting_style, "x~", "x~"},
    {shell_quoting_style, "#x", "'#x'"},
    {shell_quoting_style, "x#", "x#"},
    {shell_quoting_style, "{", "'{'"},
    {shell_quoting_style, "}", "'}'"},
    {shell_quoting_style, "{}", "{}"},
    {shell_quoting_style, "a\\b", "'a\\b'"},
    {shell_quoting_style, "a\nb", "'a\nb'"},
    {shell_quoting_style, "a\tb", "'a\tb'"},
    {shell_quoting_style, "a?", "'a?'"},
    {shell_quoting_style, "a*", "'a*'"},
    {shell_quoting_style, "$HOME", "'$HOME'"},
    {shell_quoting_style, "x:y", "x:y"},
    {shell_quoting_style, "a-b_c.d/e,f+g%h]", "a-b_c.d/e,f+g%h]"},
    {shell_quoting_style, "\x01", "\x01"},
    {shell_quoting_style, "a\0b"s, "a\0b"s},

    {shell_always_quoting_style, "abc", "'abc'"},
    {shell_always_quoting_style, "it's", "'it'\\''s'"},
    {shell_always_quoting_style, "", "''"},
    {shell_always_quoting_style, "a\\b", "'a\\b'"},
    {shell_always_quoting_style, "a\nb", "'a\nb'"},

    {c_quoting_style, "abc", "\"abc\""},
    {c_quoting_style, "a b", "\"a b\""},
    {c_quoting_style, "a\"b", "\"a\\\"b\""},
    {c_quoting_style, "a\\b", "\"a\\\\b\""},
    {c_quoting_style, "a\nb", "\"a\\nb\""},
    {c_quoting_style, "\a\b\f\v\t\r", "\"\\a\\b\\f\\v\\t\\r\""},
    {c_quoting_style, "\x01", "\"\\001\""},
    {c_quoting_style, "\x7f", "\"\\177\""},
    {c_quoting_style, "\xff", "\"\\377\""},
    {c_quoting_style, "it's", "\"it's\""},
    {c_quoting_style, "", "\"\""},
    {c_quoting_style,
     "\0"s
     "1",
     "\"\\0001\""},
    {c_quoting_style,
     "\0"s
     "x",
     "\"\\0x\""},
    {c_quoting_style, "\0"s, "\"\\0\""},
    {c_quoting_style, "?\?(", "\"?\?(\""},

    {c_maybe_quoting_style, "abc", "abc"},
    {c_maybe_quoting_style, "a b", "a b"},
    {c_maybe_quoting_style, "a\\b", "a\\b"},
    {c_maybe_quoting_style, "a\nb", "\"a\\nb\""},
    {c_maybe_quoting_style, "a\"b", "\"a\\\"b\""},
    {c_maybe_quoting_style, "a\\b\n", "\"a\\\\b\\n\""},
    {c_maybe_quoting_style, "\x01", "\"\\001\""},
    {c_maybe_quoting_style, "", ""},
    {c_maybe_quoting_style, "a\0b"s, "\"a\\0b\""},

    {escape_quoting_style, "a b", "a b"},
    {escape_quoting_style, "a\\b", "a\\\\b"},
    {escape_quoting_style, "a\nb", "a\\nb"},
    {escape_quoting_style, "\x01", "\\001"},
    {escape_quoting_style, "x:y", "x:y"},
    {escape_quoting_style, "a\"b", "a\"b"},
    {escape_quoting_style, "it's", "it's"},
    {escape_quoting_style, "", ""},
    {escape_quoting_style, "\xff", "\\377"},
    {escape_quoting_style, "a\0b"s, "a\\0b"},

    {locale_quoting_style, "abc", "`abc'"},
    {locale_quoting_style, "it's", "`it\\'s'"},
    {locale_quoting_style, "a`b", "`a`b'"},
    {locale_quoting_style, "a\nb", "`a\\nb'"},
    {locale_quoting_style, "a\\b", "`a\\\\b'"},
    {locale_quoting_style, "", "`'"},

    {clocale_quoting_style, "abc", "\"abc\""},
    {clocale_quoting_style, "a\"b", "\"a\\\"b\""},
    {clocale_quoting_style, "it's", "\"it's\""},
};

// Three rules explain the less obvious rows. Inside single quotes the shell knows no escape, so
// it's becomes 'it'\''s': close, an escaped quote, open again. A NUL is written \0, but as \000
// before a digit, or the digit would be read as part of the octal number. The c-maybe style leaves
// a lone backslash bare, yet doubles it once something else, such as a newline, brings in the
// quotes.
TEST(QuoteargStyles, CLocaleTable) {
  // In the C locale a byte such as 0xff is not printable, so the escaping styles show it as \377.
  setlocale(LC_ALL, "C");
  for (auto const &tc : c_locale_cases)
    EXPECT_EQ(restyled(tc.style, tc.arg), tc.want)
        << "style " << tc.style << " arg \"" << tc.arg << "\"";
}

TEST(QuoteargStyles, StyleNamesMatchValues) {
  std::string names;
  // The name list ends with a null pointer. Names and values are parallel arrays, and each value
  // must equal its index; a style put into one list alone, or in another order, fails here.
  for (int i = 0; quoting_style_args[i]; i++) {
    names += quoting_style_args[i];
    names += ' ';
    EXPECT_EQ(quoting_style_vals[i], static_cast<quoting_style>(i));
  }
  EXPECT_EQ(names, "literal shell shell-always c c-maybe escape locale clocale ");
}

TEST(QuoteargStyles, CustomQuotes) {
  EXPECT_EQ(restyled(custom_quoting_style, "ab", 0, nullptr, "<<", ">>"), "<<ab>>");
  // Only the right quote is escaped inside.
  EXPECT_EQ(restyled(custom_quoting_style, "a>>b<<", 0, nullptr, "<<", ">>"), "<<a\\>>b<<>>");
  // Apart from its quote marks, the custom style escapes as C does.
  EXPECT_EQ(restyled(custom_quoting_style, "a\nb", 0, nullptr, "[", "]"), "[a\\nb]");
  EXPECT_STREQ(quotearg_custom("{", "}", "x}y"), "{x\\}y}");
}

TEST(QuoteargFlags, ElideNulBytes) {
  // Without the flag the literal style copies the NUL through, as the table above expects.
  EXPECT_EQ(restyled(literal_quoting_style, "a\0b"s, QA_ELIDE_NULL_BYTES), "ab");
  EXPECT_EQ(restyled(shell_always_quoting_style, "a\0b"s, QA_ELIDE_NULL_BYTES), "'ab'");
  // Escaping styles show the NUL instead.
  EXPECT_EQ(restyled(escape_quoting_style, "a\0b"s, QA_ELIDE_NULL_BYTES), "a\\0b");
}

TEST(QuoteargFlags, ElideOuterQuotesOnOtherStyles) {
  EXPECT_EQ(restyled(locale_quoting_style, "abc", QA_ELIDE_OUTER_QUOTES), "abc");
  // Leaving out the quotes works just as long as nothing needs an escape. The inner quote does, so
  // the outer pair comes back along with the backslash.
  EXPECT_EQ(restyled(locale_quoting_style, "a'c", QA_ELIDE_OUTER_QUOTES), "`a\\'c'");
  EXPECT_EQ(restyled(locale_quoting_style, "a\nc", QA_ELIDE_OUTER_QUOTES), "`a\\nc'");
}

TEST(QuoteargFlags, SplitTrigraphs) {
  // The output closes and reopens the string between the question marks. A C compiler joins
  // adjacent strings, so the value is unchanged but no trigraph is seen. The backslash in the
  // test's own literals serves the same end.
  EXPECT_EQ(restyled(c_quoting_style, "?\?(", QA_SPLIT_TRIGRAPHS), "\"?\"\"?(\"");
  EXPECT_EQ(restyled(c_quoting_style, "a?\?/b", QA_SPLIT_TRIGRAPHS), "\"a?\"\"?/b\"");
  // A trigraph needs one of a fixed set of third characters. The letter a is not among them, and
  // the next case ends before any third character, so both stay whole.
  EXPECT_EQ(restyled(c_quoting_style, "?\?a", QA_SPLIT_TRIGRAPHS), "\"?\?a\"");
  EXPECT_EQ(restyled(c_quoting_style, "?\?", QA_SPLIT_TRIGRAPHS), "\"?\?\"");
  // The split works only within quotes, so the c-maybe style has to add them here, though a single
  // question mark needs none.
  EXPECT_EQ(restyled(c_maybe_quoting_style, "?\?=", QA_SPLIT_TRIGRAPHS), "\"?\"\"?=\"");
  EXPECT_EQ(restyled(c_maybe_quoting_style, "?", QA_SPLIT_TRIGRAPHS), "?");
}

TEST(QuoteargQuoteSet, ExtraBytesPerStyle) {
  // One bit for each of the 256 byte values, in eight words of 32. The colon is 58, so it lands in
  // word 1, bit 26.
  unsigned int set[8] = {};
  set[':' / 32] |= 1u << (':' % 32);
  EXPECT_EQ(restyled(escape_quoting_style, "x:y", 0, set), "x\\:y");
  EXPECT_EQ(restyled(c_quoting_style, "x:y", 0, set), "\"x\\:y\"");
  EXPECT_EQ(restyled(locale_quoting_style, "x:y", 0, set), "`x\\:y'");
  // Where the style would elide quotes, an extra byte forces them instead.
  EXPECT_EQ(restyled(shell_quoting_style, "x:y", 0, set), "'x:y'");
  // The extra byte brings in the quotes but gets no backslash, unlike in the plain C style above.
  EXPECT_EQ(restyled(c_maybe_quoting_style, "x:y", 0, set), "\"x:y\"");
  // Styles without escapes and without eliding ignore the set.
  EXPECT_EQ(restyled(literal_quoting_style, "x:y", 0, set), "x:y");
  EXPECT_EQ(restyled(shell_always_quoting_style, "x:y", 0, set), "'x:y'");
}

// The process-wide default options are shared; each test puts them back.
class QuoteargDefault : public ::testing::Test {
 protected:
  void SetUp() override {
    setlocale(LC_ALL, "C");
    // Must be read before the next line replaces it, or TearDown would have nothing to restore.
    saved_style = get_quoting_style(nullptr);
    set_quoting_style(nullptr, escape_quoting_style);
  }
  // Restores the style alone. A test that sets flags or extra characters on the default options
  // has to clear them itself.
  void TearDown() override { set_quoting_style(nullptr, saved_style); }
  quoting_style saved_style = literal_quoting_style;
};

TEST_F(QuoteargDefault, EntryPoints) {
  EXPECT_STREQ(quotearg("a b\\c\n"), "a b\\\\c\\n");
  EXPECT_STREQ(quotearg_colon("x:y"), "x\\:y");
  EXPECT_STREQ(quotearg_colon("dir/a b:c\\"), "dir/a b\\:c\\\\");
  // The colon is added only for that call.
  EXPECT_STREQ(quotearg("x:y"), "x:y");
  EXPECT_STREQ(quotearg_char("a,b", ','), "a\\,b");
  // The explicit length of 3 carries the argument past its NUL; the plain string calls would stop
  // at it.
  EXPECT_STREQ(quotearg_mem("a\0b", 3), "a\\0b");
  EXPECT_STREQ(quotearg_colon_mem("a:\0", 3), "a\\:\\0");
  EXPECT_STREQ(quote("it's"), "`it\\'s'");
  EXPECT_STREQ(quote("a\nb"), "`a\\nb'");
  EXPECT_STREQ(quotearg_style(shell_quoting_style, "a b"), "'a b'");
  // The literal is in two parts because "\01" would be read as one octal escape. The input is a,
  // NUL, 1, and the digit after the NUL forces the three-digit form.
  EXPECT_STREQ(quotearg_style_mem(c_quoting_style,
                                  "a\0"
                                  "1",
                                  3),
               "\"a\\0001\"");
  EXPECT_STREQ(quotearg_n_style(3, c_maybe_quoting_style, "plain"), "plain");

  set_quoting_style(nullptr, shell_quoting_style);
  EXPECT_STREQ(quotearg("a b"), "'a b'");
  // The colon is added on top of the current default style. The shell style has no backslash
  // escape for it, so it quotes the whole word.
  EXPECT_STREQ(quotearg_colon("x:y"), "'x:y'");
  // quote() does not follow the default style.
  EXPECT_STREQ(quote("a b"), "`a b'");
}

TEST_F(QuoteargDefault, CharQuotingAndFlagsOnDefault) {
  // Returns the previous state of the character, 0 here. The 1 returned two lines on shows that
  // this call took effect.
  EXPECT_EQ(set_char_quoting(nullptr, '*', 1), 0);
  EXPECT_STREQ(quotearg("a*b"), "a\\*b");
  EXPECT_EQ(set_char_quoting(nullptr, '*', 0), 1);
  EXPECT_STREQ(quotearg("a*b"), "a*b");
  // High bytes land in the upper words of the set.
  EXPECT_EQ(set_char_quoting(nullptr, '\xe9', 1), 0);
  EXPECT_EQ(set_char_quoting(nullptr, '\xe9', 1), 1);
  // Clears the bit again, as the fixture would not.
  EXPECT_EQ(set_char_quoting(nullptr, '\xe9', 0), 1);

  set_quoting_style(nullptr, c_quoting_style);
  EXPECT_EQ(set_quoting_flags(nullptr, QA_SPLIT_TRIGRAPHS), 0);
  EXPECT_STREQ(quotearg("?\?!"), "\"?\"\"?!\"");
  // Returns the old flags and puts back 0 for the tests that follow.
  EXPECT_EQ(set_quoting_flags(nullptr, 0), QA_SPLIT_TRIGRAPHS);
}

TEST_F(QuoteargDefault, ClonedOptionsAreIndependent) {
  // A null argument copies the current default options. The copy is on the heap and the caller
  // frees it.
  quoting_options *o = clone_quoting_options(nullptr);
  EXPECT_EQ(get_quoting_style(o), escape_quoting_style);
  set_quoting_style(o, shell_always_quoting_style);
  set_char_quoting(o, 'q', 1);
  EXPECT_EQ(get_quoting_style(nullptr), escape_quoting_style);
  char buf[32];
  // The count leaves out the NUL: two characters and two quotes. The extra q set above changes
  // nothing, since this style ignores the set.
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, "aq", SIZE_MAX, o), 4u);
  EXPECT_STREQ(buf, "'aq'");
  EXPECT_STREQ(quotearg_n_options(1, "a b", SIZE_MAX, o), "'a b'");

  quoting_options *c = clone_quoting_options(o);
  // Also switches the style to custom, as the next line checks, so no separate call to
  // set_quoting_style is needed.
  set_custom_quoting(c, "<", ">");
  EXPECT_EQ(get_quoting_style(c), custom_quoting_style);
  EXPECT_STREQ(quotearg_n_options(1, "a>b", SIZE_MAX, c), "<a\\>b>");
  free(c);
  free(o);
}

TEST_F(QuoteargDefault, BufferTruncatesButReportsFullLength) {
  char buf[4];
  memset(buf, 'z', sizeof buf);
  // The newline becomes two characters, so seven input bytes give 1 + 2 + 5 = 8. A result not
  // smaller than the buffer tells the caller that the text was cut and how much room it needs.
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, "a\nbcdef", SIZE_MAX, nullptr), 8u);
  EXPECT_EQ(std::string(buf, 4), "a\\nb");  // no room for the NUL
  // Here 2 is less than 4, so the terminator fits and the text is a complete string.
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, "ab", SIZE_MAX, nullptr), 2u);
  EXPECT_STREQ(buf, "ab");
}

// Runs of plain bytes are copied whole: a quoted character, a backslash
// or the buffer's end inside a run must still be honoured.
TEST_F(QuoteargDefault, EscapeRunsStopAtQuotedCharacters) {
  quoting_options *o = clone_quoting_options(nullptr);
  set_char_quoting(o, 'b', 1);
  set_char_quoting(o, ' ', 1);
  char buf[64];
  // Three characters gain a backslash, the b, the blank and the backslash itself, so seven bytes
  // become ten.
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, "abc d\\e", SIZE_MAX, o), 10u);
  EXPECT_STREQ(buf, "a\\bc\\ d\\\\e");
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, "xyzb", 3, o), 3u);  // the length bounds the run
  EXPECT_STREQ(buf, "xyz");
  char small[5];
  memset(small, 'z', sizeof small);
  // The run is cut by the buffer's end after an escape: five bytes are stored, but counting goes
  // on to 9, eight letters and one backslash.
  EXPECT_EQ(quotearg_buffer(small, sizeof small, "abcdefgh", SIZE_MAX, o), 9u);
  EXPECT_EQ(std::string(small, 5), "a\\bcd");
  free(o);
}

TEST_F(QuoteargDefault, AllocatedResults) {
  char *p = quotearg_alloc("a\0b", 3, nullptr);
  EXPECT_STREQ(p, "a\\0b");
  free(p);
  quoting_options *lit = clone_quoting_options(nullptr);
  set_quoting_style(lit, literal_quoting_style);
  p = quotearg_alloc("a\0b", 3, lit);  // no length wanted: NUL elided
  EXPECT_STREQ(p, "ab");
  free(p);
  size_t len = 0;
  // With a place for the length the NUL is kept, because the caller can now tell where the text
  // ends. The length leaves out the final terminator.
  p = quotearg_alloc_mem("a\0b", 3, &len, lit);
  EXPECT_EQ(len, 3u);
  // Built with the length, since a plain C string comparison would stop at the inner NUL.
  EXPECT_EQ(std::string(p, len), "a\0b"s);
  free(p);
  free(lit);
}

TEST_F(QuoteargDefault, SlotsKeepTheirResults) {
  char *a = quote_n(0, "first");
  char *b = quote_n(1, "second");
  EXPECT_STREQ(a, "`first'");
  EXPECT_STREQ(b, "`second'");
  // A second use of slot 0 overwrites the first result.
  char *c = quote("third");
  // The same address: while the text fits, a slot reuses its storage. A caller that needs two
  // results at once must therefore use two slots.
  EXPECT_EQ(a, c);
  EXPECT_STREQ(a, "`third'");
  EXPECT_STREQ(b, "`second'");

  // Slot 0 grows past its static buffer, and distant slots can be used at once.
  std::string big(1000, 'x');
  // One newline in the middle makes the result 1001 characters, so the slot must grow for the
  // quoted length and not for that of the input.
  big[500] = '\n';
  std::string want = big.substr(0, 500) + "\\n" + big.substr(501);
  // The pointer a is not read after this, as growing a slot may move its text.
  EXPECT_EQ(quotearg_n(0, big.c_str()), want);
  // Slot 40 is far beyond those used so far, so room must be made for many slots at once. The
  // results already handed out, far and b, have to stay valid while other slots come into use.
  char *far = quotearg_n(40, "forty");
  EXPECT_STREQ(quotearg_n(2, "two"), "two");
  EXPECT_STREQ(far, "forty");
  EXPECT_STREQ(b, "`second'");

  // Ends the life of the earlier slot results, so a, b and far must not be read from here on. The
  // next two calls show that the slots can be used afresh.
  quotearg_free();
  EXPECT_STREQ(quotearg_n(0, "again"), "again");
  EXPECT_STREQ(quotearg_n(5, "five"), "five");
  quotearg_free();
}

TEST_F(QuoteargDefault, ErrnoPreserved) {
  // Diagnostics quote a file name before they print the error text, so a quoting call that changed
  // errno would make them report the wrong error. The calls below include ones that may allocate:
  // a long name, a higher slot and a heap copy.
  errno = ENOENT;
  quotearg("x");
  quotearg_colon(std::string(600, 'y').c_str());
  quote_n(7, "z");
  free(quotearg_alloc("w", SIZE_MAX, nullptr));
  char buf[8];
  quotearg_buffer(buf, sizeof buf, "v", SIZE_MAX, nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(QuoteargDeathTest, NegativeSlotAborts) {
  // The call runs in a child process, so its abort does not end the test run. A negative slot has
  // to stop the program rather than return a result.
  EXPECT_DEATH(quotearg_n(-1, "x"), "");
}

// UTF-8: printable characters stay whole, invalid or unprintable bytes are
// shown in octal by the escaping styles.
class QuoteargUtf8 : public ::testing::Test {
 protected:
  void SetUp() override {
    // setlocale returns null when the system lacks the locale. Skipping from SetUp leaves out the
    // test body, so such a system reports a skip and not a failure.
    if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "C.UTF-8 locale not available";
  }
  // The locale belongs to the whole process, so it is put back for tests that do not set their
  // own.
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(QuoteargUtf8, MultibyteTable) {
  // An escape covers just the bytes that are wrong: in "\xc3(" the first byte should start a pair,
  // but the parenthesis cannot continue it, so \303 is shown and the parenthesis stays. Styles
  // without escapes pass such bytes through. Where a letter such as b follows a hex escape, the
  // literal is split, because the compiler would read it as a further hex digit.
  style_case const cases[] = {
      // U+00E9 and U+20AC print as they are, in every style.
      {literal_quoting_style, "caf\xc3\xa9", "caf\xc3\xa9"},
      {shell_quoting_style, "caf\xc3\xa9", "caf\xc3\xa9"},
      {shell_always_quoting_style, "caf\xc3\xa9", "'caf\xc3\xa9'"},
      {c_quoting_style, "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {c_maybe_quoting_style, "caf\xc3\xa9", "caf\xc3\xa9"},
      {escape_quoting_style, "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
      {locale_quoting_style, "caf\xc3\xa9", "`caf\xc3\xa9'"},
      {clocale_quoting_style, "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      // An invalid byte.
      {escape_quoting_style,
       "a\xff"
       "b",
       "a\\377b"},
      {c_quoting_style, "a\xff", "\"a\\377\""},
      {c_maybe_quoting_style, "a\xff", "\"a\\377\""},
      {locale_quoting_style, "\xc3(", "`\\303('"},
      {literal_quoting_style, "a\xff", "a\xff"},
      {shell_quoting_style, "a\xff", "a\xff"},
      // A truncated sequence runs to the end of the argument.
      {escape_quoting_style, "a\xe2\x82", "a\\342\\202"},
      // A valid but unprintable character (U+0085) is escaped byte by byte.
      {escape_quoting_style, "\xc2\x85", "\\302\\205"},
      {shell_quoting_style, "\xc2\x85", "\xc2\x85"},
      // ASCII still follows the usual rules.
      {escape_quoting_style, "\xc3\xa9\n\\", "\xc3\xa9\\n\\\\"},
      {shell_quoting_style, "\xc3\xa9 x", "'\xc3\xa9 x'"},
  };
  for (auto const &tc : cases)
    EXPECT_EQ(restyled(tc.style, tc.arg), tc.want)
        << "style " << tc.style << " arg \"" << tc.arg << "\"";
}

TEST_F(QuoteargUtf8, SlotEntryPoints) {
  // Neither call takes its style from the default options, which is why this fixture does not save
  // them.
  EXPECT_STREQ(quote("\xc3\xa9t\xc3\xa9"), "`\xc3\xa9t\xc3\xa9'");
  EXPECT_STREQ(quotearg_style(escape_quoting_style, "\xc3\xa9:\xff"), "\xc3\xa9:\\377");
}

}  // namespace
