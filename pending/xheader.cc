// Stand-ins until the header writer, the record buffer, the member name code
// and the diagnostics land.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "common.h"
#include "paxerror.h"
#include "quotearg.h"
#include "xheader.h"

[[gnu::weak]] int exit_status;

[[gnu::weak]] void fatal_exit() {
  error(0, 0, "Error is not recoverable: exiting now");
  exit(2);
}

[[gnu::weak]] void usage(int status) {
  exit(status);
}

[[gnu::weak]] char *quote(char const *arg) {
  static std::string buf;
  buf = std::string("'") + arg + "'";
  return buf.data();
}

[[gnu::weak]] union block *find_next_block() {
  return nullptr;
}
[[gnu::weak]] void set_next_block_after(union block *) {}

[[gnu::weak]] union block *start_private_header(const char *, size_t, time_t) {
  static union block b;
  return &b;
}
[[gnu::weak]] void simple_finish_header(union block *) {}

[[gnu::weak]] std::string code_timespec(struct timespec t) {
  time_t s = t.tv_sec;
  long ns = t.tv_nsec;
  if (ns < 0 || ns > 999999999) ns = 0;
  bool neg = s < 0 && ns != 0;
  if (neg) {
    s++;
    ns = 1000000000 - ns;
  }
  std::string out = neg && s == 0 ? "-0" : std::to_string((long long)s);
  if (ns) {
    char frac[16];
    snprintf(frac, sizeof frac, ".%09ld", ns);
    size_t n = strlen(frac);
    while (frac[n - 1] == '0') n--;
    out.append(frac, n);
  }
  return out;
}

[[gnu::weak]] char *safer_name_suffix(char const *file_name, bool, bool absolute_names) {
  if (!absolute_names)
    while (*file_name == '/') file_name++;
  return const_cast<char *>(*file_name ? file_name : ".");
}
