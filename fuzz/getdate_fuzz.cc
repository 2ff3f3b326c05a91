// Any text either parses or is rejected, without reading past its end and
// without leaving the time zone changed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "getdate.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  static bool init = [] {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    return true;
  }();
  (void)init;
  std::string text(reinterpret_cast<char const *>(data), size);
  struct timespec const now = {1268234177, 250000000};
  struct timespec result;
  if (get_date(&result, text.c_str(), &now) && (result.tv_nsec < 0 || 1000000000 <= result.tv_nsec))
    abort();
  char const *tz = getenv("TZ");
  if (!tz || strcmp(tz, "EST5EDT,M3.2.0,M11.1.0") != 0) abort();
  return 0;
}
