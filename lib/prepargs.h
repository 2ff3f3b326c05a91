// Words of an environment variable (TAR_OPTIONS) put before the arguments.
#pragma once

// Split OPTIONS into words: runs of white space separate them and a
// backslash takes the next character literally (a final backslash stays).
// Word texts go into BUF (at least strlen(OPTIONS) + 1 bytes) and, when
// ARGV is not null, pointers to them into ARGV. Returns the word count.
int prepend_args(const char *options, char *buf, char **argv);

// Insert the words of OPTIONS right after (*PARGV)[0].
void prepend_default_options(const char *options, int *pargc, char ***pargv);
