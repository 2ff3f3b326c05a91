// TAR_OPTIONS word splitting.
#include "prepargs.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

// Puts the words of an option string into an argument vector just after the program name. The
// splitter runs twice over the same buffer, first to count the words, then to store their
// pointers.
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

// The vectors and word texts built here live until the end of the run.
static std::vector<std::unique_ptr<char[]>> kept_texts;
static std::vector<std::unique_ptr<char *[]>> kept_vectors;

void prepend_default_options(const char *options, int *pargc, char ***pargv) {
  if (!options) return;
  // Each word's terminator replaces a separator or the final null, so this size is enough.
  char *buf = new char[strlen(options) + 1];
  kept_texts.emplace_back(buf);
  int prepended = prepend_args(options, buf, nullptr);
  int argc = *pargc;
  char *const *argv = *pargv;
  char **pp = new char *[prepended + argc + 1];
  kept_vectors.emplace_back(pp);
  *pargv = pp;
  *pargc = prepended + argc;
  *pp++ = *argv++;
  // Rewrites the same texts in place.
  pp += prepend_args(options, buf, pp);
  while ((*pp++ = *argv++)) continue;
}
