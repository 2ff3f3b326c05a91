// Any --transform argument is either parsed or refused as a usage error,
// and the parsed expressions rewrite any name without fault.
//
// Input: the first byte picks the locale (bit 0: UTF-8) and the name kind
// of the first name (bits 1-2; the kinds then rotate through regular, hard
// link, symlink and all); then the expressions up to the first NUL; then
// NUL-separated names.
//
// A malformed expression is a usage error: the front end's usage() prints
// a hint, closes the standard streams and exits. While an argument is
// parsed, this program lends it throw-away streams and turns the exit into
// a jump back to the harness (which skips the parser's destructors: leaks
// are not checked here).
#include <dlfcn.h>

#include <algorithm>
#include <clocale>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transform.h"

namespace {
sigjmp_buf usage_jump;
bool parsing;
}  // namespace

extern "C" void exit(int status) noexcept {
  if (parsing) {
    parsing = false;
    siglongjmp(usage_jump, 1);
  }
  reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "exit"))(status);
  __builtin_unreachable();
}

// Parse EXPR; false when it was refused.
static bool parse(char const *expr) {
  static FILE *out, *err;
  out = stdout;
  err = stderr;
  stdout = fopen("/dev/null", "w");
  stderr = fopen("/dev/null", "w");
  if (!stdout || !stderr) abort();
  bool ok = false;
  parsing = true;
  if (sigsetjmp(usage_jump, 0) == 0) {
    set_transform_expr(expr);
    parsing = false;
    fclose(stdout);
    fclose(stderr);
    ok = true;
  }
  // After a usage error the borrowed streams are already closed.
  stdout = out;
  stderr = err;
  return ok;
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
  // A refused argument ends a real run: nothing is applied after it.
  if (!parse(expr.c_str())) {
    transform_reset();
    return 0;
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
