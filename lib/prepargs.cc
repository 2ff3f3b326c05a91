// TAR_OPTIONS word splitting.
#include "prepargs.h"

#include <cctype>
#include <cstring>

int prepend_args(const char *options, char *buf, char **argv) {
  const char *o = options;
  char *b = buf;
  int n = 0;
  for (;;) {
    while (isspace((unsigned char)*o)) o++;
    if (!*o) return n;
    if (argv) argv[n] = b;
    n++;
    do {
      if ((*b = *o++) == '\\' && *o) *b = *o++;
      b++;
    } while (*o && !isspace((unsigned char)*o));
    *b++ = '\0';
  }
}

void prepend_default_options(const char *options, int *pargc, char ***pargv) {
  if (!options) return;
  char *buf = new char[strlen(options) + 1];
  int prepended = prepend_args(options, buf, nullptr);
  int argc = *pargc;
  char *const *argv = *pargv;
  // The new vector and the word texts live until the end of the run.
  char **pp = new char *[prepended + argc + 1];
  *pargv = pp;
  *pargc = prepended + argc;
  *pp++ = *argv++;
  pp += prepend_args(options, buf, pp);
  while ((*pp++ = *argv++)) continue;
}
