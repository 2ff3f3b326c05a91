// Member names and pax values between the locale's character set and UTF-8.
#pragma once

#include <string>

// INPUT converted to UTF-8 (TO_UTF) or from it into *OUTPUT; false when
// the conversion is not possible or a character cannot be converted.
bool utf8_convert(bool to_utf, char const *input, std::string *output);
// True when STR holds only ASCII characters.
bool string_ascii_p(char const *str);
