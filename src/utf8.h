// Member names and pax values between the locale's character set and UTF-8.
#pragma once

#include <string>

// INPUT converted to UTF-8 (TO_UTF) or from it into *OUTPUT; false when
// the conversion is not possible or a character cannot be converted.
bool utf8_convert(bool to_utf, char const *input, std::string *output);
// True when the LEN bytes at P are well-formed UTF-8 (no overlong forms,
// surrogates or code points past U+10FFFF).
bool utf8_valid_p(char const *p, size_t len);
// True when STR holds only ASCII characters.
bool string_ascii_p(char const *str);
