// Conversion of names between the locale's character set and UTF-8.
#include "utf8.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

namespace {

// One descriptor per direction, opened on first use.
struct conv_state {
  // Set before the open, not after it, so iconv_open is called at most once per direction; after a
  // failure cd stays -1 and later calls return false.
  bool tried = false;
  bool identity = false;
  iconv_t cd = (iconv_t)-1;
};

conv_state conv[2];  // [0]: from UTF-8, [1]: to UTF-8

conv_state *get_conv(bool to_utf) {
  conv_state *c = &conv[to_utf];
  if (!c->tried) {
    c->tried = true;
    char const *cs = nl_langinfo(CODESET);
    // Either spelling makes the conversion a plain copy, with no check that the input is valid
    // UTF-8.
    if (cs && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0))
      c->identity = true;
    else
      c->cd = to_utf ? iconv_open("UTF-8", cs) : iconv_open(cs, "UTF-8");
  }
  return c;
}

}  // namespace

bool utf8_convert(bool to_utf, char const *input, std::string *output) {
  conv_state *c = get_conv(to_utf);
  if (c->identity) {
    *output = input;
    return true;
  }
  if (c->cd == (iconv_t)-1) return false;

  size_t inlen = strlen(input);
  // Three input bytes get 21 bytes of room; if the result needs more, iconv fails and so does the
  // conversion.
  std::string out(5 * inlen + 6, '\0');
  char *ib = const_cast<char *>(input);
  char *ob = out.data();
  size_t ileft = inlen, oleft = out.size();
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  size_t r = iconv(c->cd, &ib, &ileft, &ob, &oleft);
  // The last iconv call, with no input, writes any closing shift sequence a stateful character set
  // needs, so it must come before the output is cut to length.
  bool ok =
      r != (size_t)-1 && ileft == 0 && iconv(c->cd, nullptr, nullptr, &ob, &oleft) != (size_t)-1;
  // On failure *output still receives whatever was converted before the error.
  out.resize(ob - out.data());
  *output = std::move(out);
  return ok;
}

bool utf8_valid_p(char const *p, size_t len) {
  unsigned char const *s = (unsigned char const *)p, *end = s + len;
  while (s < end) {
    unsigned c = *s++;
    if (c < 0x80) continue;
    int more;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf)
      more = 1, min = 0x80, c &= 0x1f;
    else if (c >= 0xe0 && c <= 0xef)
      more = 2, min = 0x800, c &= 0x0f;
    else if (c >= 0xf0 && c <= 0xf4)
      more = 3, min = 0x10000, c &= 0x07;
    else
      return false;
    // Checked before the loop, which reads continuation bytes without testing for the end.
    if (end - s < more) return false;
    for (; more > 0; more--, s++) {
      if ((*s & 0xc0) != 0x80) return false;
      c = c << 6 | (*s & 0x3f);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xd800, a
    // surrogate.
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
  }
  return true;
}

bool string_ascii_p(char const *str) {
  for (unsigned char const *p = (unsigned char const *)str; *p; p++)
    if (*p >= 128) return false;
  return true;
}
