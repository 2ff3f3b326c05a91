// Stand-ins until the diagnostics module lands.
#include <cstdio>
#include <cstdlib>

#include "paxerror.h"

[[gnu::weak]] void xalloc_die() {
  fputs("memory exhausted\n", stderr);
  abort();
}
