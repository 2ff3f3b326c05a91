// Keyword arguments: an exact word, or an unambiguous prefix of one.
#pragma once

#include <cstddef>

// Index of ARG in the null-terminated ARGLIST: an exact match wins; else a
// prefix matching one entry, or only entries whose values (VALSIZE bytes
// each in VALLIST; compared by index when VALLIST is null) are equal.
// -1: no match; -2: ambiguous.
ptrdiff_t argmatch(const char *arg, const char *const *arglist, const void *vallist,
                   size_t valsize);

// "invalid argument %s for %s" (or "ambiguous argument ...") on stderr.
void argmatch_invalid(const char *context, const char *value, ptrdiff_t problem);

// "Valid arguments are:" and the keywords, those of equal value on one line.
void argmatch_valid(const char *const *arglist, const void *vallist, size_t valsize);

// argmatch, or the two messages above and exit with exit_failure.
ptrdiff_t xargmatch(const char *context, const char *arg, const char *const *arglist,
                    const void *vallist, size_t valsize);

// The value of ARG's keyword in VALLIST (an array of the values).
#define XARGMATCH(context, arg, arglist, vallist) \
  ((vallist)[xargmatch(context, arg, arglist, (const void *)(vallist), sizeof *(vallist))])
