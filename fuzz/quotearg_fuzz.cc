// Every style quotes any bytes into exactly the length its sizing call
// reports, in the C locale and in UTF-8.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quotearg.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 2) return 0;
  setlocale(LC_ALL, data[0] & 1 ? "C.UTF-8" : "C");
  int flags = data[1] & 7;
  char const *arg = reinterpret_cast<char const *>(data + 2);
  size_t len = size - 2;
  unsigned int set[8] = {};
  set[':' / 32] |= 1u << (':' % 32);
  for (int s = literal_quoting_style; s <= custom_quoting_style; s++) {
    auto style = static_cast<quoting_style>(s);
    size_t need = quotearg_buffer_restyled(nullptr, 0, arg, len, style, flags, set, "<<", ">>");
    std::vector<char> buf(need + 1);
    size_t got =
        quotearg_buffer_restyled(buf.data(), buf.size(), arg, len, style, flags, set, "<<", ">>");
    if (got != need || buf[need] != '\0') abort();
  }
  return 0;
}
