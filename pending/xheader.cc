// Stand-ins until the header writer, the record buffer, the member name code
// and the diagnostics land.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "common.h"
#include "create.h"
#include "misc.h"
#include "paxerror.h"
#include "quotearg.h"
#include "xheader.h"

// Fallbacks that let extended header code run without a record buffer: find_next_block has no
// block to give, and private headers share one static block. The time formatting does real work,
// with code_timespec writing the seconds and code_ns_fraction appending the fraction.
[[gnu::weak]] int exit_status;
[[gnu::weak]] std::optional<std::string> volume_label;

[[gnu::weak]] void fatal_exit() {
  error(0, 0, "Error is not recoverable: exiting now");
  exit(2);
}

[[gnu::weak]] void usage(int status) {
  exit(status);
}

[[gnu::weak]] char *quote(char const *arg) {
  // One buffer serves all calls, so a result lasts only until the next quote.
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

[[gnu::weak]] void code_ns_fraction(int ns, char *p) {
  if (ns == 0) {
    *p = 0;
    return;
  }
  snprintf(p, 11, ".%09d", ns);
  // Trailing zeros go: 50000000 gives ".05". A nonzero ns ends the loop.
  for (size_t n = strlen(p); p[n - 1] == '0'; n--) p[n - 1] = 0;
}

[[gnu::weak]] char const *code_timespec(struct timespec t, char *sbuf) {
  time_t s = t.tv_sec;
  int ns = t.tv_nsec < 0 || t.tv_nsec > 999999999 ? 0 : (int)t.tv_nsec;
  bool neg = s < 0 && ns != 0;
  if (neg) {
    s++;
    ns = 1000000000 - ns;
  }
  // Printing 0 would lose the sign: -0.25 arrives as -1 and 750000000, leaving s at 0.
  if (neg && s == 0)
    strcpy(sbuf, "-0");
  else
    snprintf(sbuf, TIMESPEC_STRSIZE_BOUND, "%lld", (long long)s);
  code_ns_fraction(ns, sbuf + strlen(sbuf));
  return sbuf;
}

[[gnu::weak]] const char *safer_name_suffix(const char *file_name, bool, bool absolute_names) {
  if (!absolute_names)
    while (*file_name == '/') file_name++;
  return *file_name ? file_name : ".";
}
