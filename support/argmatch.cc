// Keyword-argument matching with the program's fixed messages.
#include "argmatch.h"

#include <error.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "paxerror.h"
#include "quotearg.h"

// Finds a word in a keyword list by prefix and, in the exiting variant, turns a failed search into
// messages and the end of the program. The negative result of argmatch is handed on as the problem
// code that picks the wording. The value comparison serves twice: it decides whether two prefix
// hits conflict, and which keywords share a line in the listing.
static bool same_value(const void *vallist, size_t valsize, ptrdiff_t a, ptrdiff_t b) {
  if (!vallist) return a == b;
  const char *v = static_cast<const char *>(vallist);
  return memcmp(v + valsize * a, v + valsize * b, valsize) == 0;
}

ptrdiff_t argmatch(const char *arg, const char *const *arglist, const void *vallist,
                   size_t valsize) {
  size_t arglen = strlen(arg);
  ptrdiff_t matchind = -1;
  bool ambiguous = false;
  for (ptrdiff_t i = 0; arglist[i]; i++) {
    if (strncmp(arglist[i], arg, arglen) != 0) continue;
    // Equal length after an equal prefix means the same word. Returning here, even once earlier
    // hits were ambiguous, keeps a keyword selectable when it is also the start of another.
    if (strlen(arglist[i]) == arglen) return i;
    if (matchind == -1)
      matchind = i;
    else if (!same_value(vallist, valsize, matchind, i))
      ambiguous = true;
  }
  return ambiguous ? -2 : matchind;
}

void argmatch_invalid(const char *context, const char *value, ptrdiff_t problem) {
  error(0, 0, problem == -1 ? "invalid argument %s for %s" : "ambiguous argument %s for %s",
        quote_n(0, value), quote_n(1, context));
}

void argmatch_valid(const char *const *arglist, const void *vallist, size_t valsize) {
  fputs("Valid arguments are:", stderr);
  for (ptrdiff_t i = 0; arglist[i]; i++) {
    // Only the entry just before is compared, so synonyms must be neighbours in the list to be
    // printed together.
    if (i == 0 || !same_value(vallist, valsize, i - 1, i))
      fprintf(stderr, "\n  - `%s'", arglist[i]);
    else
      fprintf(stderr, ", `%s'", arglist[i]);
  }
  putc('\n', stderr);
}

ptrdiff_t xargmatch(const char *context, const char *arg, const char *const *arglist,
                    const void *vallist, size_t valsize) {
  ptrdiff_t res = argmatch(arg, arglist, vallist, valsize);
  if (res >= 0) return res;
  argmatch_invalid(context, arg, res);
  argmatch_valid(arglist, vallist, valsize);
  exit(exit_failure);
}
