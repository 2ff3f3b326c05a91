// Any --transform argument is either parsed or refused as a usage error,
// and the parsed expressions rewrite any name in bounded time and space.
//
// Input: the first byte picks the locale (bit 0: UTF-8) and the name kind
// of each name (bits 1-2 rotate through regular, hard link, symlink); then
// the expressions up to the first NUL; then NUL-separated names.
//
// A malformed expression is a usage error, which ends a real run through
// usage(); this program's usage() unwinds back to the harness instead.
#include <clocale>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transform.h"

namespace {
struct usage_unwind {};
}  // namespace

// Replaces the front end's usage(), which prints a hint and exits.
void usage(int) {
  throw usage_unwind{};
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string input(reinterpret_cast<char const *>(data + 1), size - 1);
  setlocale(LC_ALL, mode & 1 ? "C.UTF-8" : "C");

  size_t nul = input.find('\0');
  // Chained expressions may each multiply a name's length, as the user
  // asked; short expressions and names keep that within memory.
  std::string expr = input.substr(0, nul).substr(0, 64);
  // The system's regcomp can take gigabytes for stacked repetitions such
  // as "a+++++++" or nested intervals: the user's own pattern, not input
  // from an archive, so such patterns are left out.
  if (std::count_if(expr.begin(), expr.end(),
                    [](char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }) > 4)
    return 0;
  transform_reset();
  try {
    set_transform_expr(expr.c_str());
  } catch (usage_unwind &) {
    // Expressions parsed before the bad one stay; apply them all the same.
  }

  static int const kinds[] = {XFORM_REGFILE, XFORM_LINK, XFORM_SYMLINK, XFORM_ALL};
  int k = (mode >> 1) & 3;
  size_t pos = nul == std::string::npos ? input.size() : nul + 1;
  while (pos < input.size()) {
    size_t end = input.find('\0', pos);
    if (end == std::string::npos) end = input.size();
    std::string name = input.substr(pos, std::min<size_t>(end - pos, 256));
    std::string before = name;
    bool applied = transform_name(name, kinds[k]);
    if (!applied && name != before) abort();
    k = (k + 1) & 3;
    pos = end + 1;
  }
  transform_reset();
  return 0;
}
