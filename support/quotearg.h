// Quoting of names in output: eight styles, per-slot result buffers.
#pragma once

#include <cstddef>

// Offers the quoting styles and the calls that apply them, which differ mainly in who owns the
// result. The buffer calls fill the caller's memory, the alloc calls return heap memory for the
// caller to free, and the others return a slot. Calls without a slot number share slot 0, so two
// results used in one message need different numbers.
enum quoting_style {
  // Must stay first: zeroed default options select it by its value 0.
  literal_quoting_style,
  // Adds quotes only when needed: ab stays ab, a b becomes 'a b'.
  shell_quoting_style,
  shell_always_quoting_style,
  c_quoting_style,
  // Like the c style, but bare when nothing needs quoting; a space alone does not.
  c_maybe_quoting_style,
  escape_quoting_style,
  locale_quoting_style,
  clocale_quoting_style,
  custom_quoting_style
};

enum quoting_flags {
  // Drops NUL bytes in styles without backslash escapes. The slot calls add it themselves because
  // they return no length.
  QA_ELIDE_NULL_BYTES = 0x01,
  // Leaves the outer quotes off until some byte requires them.
  QA_ELIDE_OUTER_QUOTES = 0x02,
  QA_SPLIT_TRIGRAPHS = 0x04
};

extern char const *const quoting_style_args[];  // names, null-terminated
extern enum quoting_style const quoting_style_vals[];

struct quoting_options;

// Null O means the defaults, here and in the setters below. The caller frees the clone.
quoting_options *clone_quoting_options(quoting_options *o);
enum quoting_style get_quoting_style(quoting_options *o);
void set_quoting_style(quoting_options *o, enum quoting_style s);
// Returns the previous setting, so a caller can restore it.
int set_char_quoting(quoting_options *o, char c, int i);
int set_quoting_flags(quoting_options *o, int i);
void set_custom_quoting(quoting_options *o, char const *left_quote, char const *right_quote);

// The engine: writes at most BUFFERSIZE bytes, returns the full quoted length
// (without the NUL). ARGSIZE may be SIZE_MAX for a NUL-terminated ARG.
size_t quotearg_buffer_restyled(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                                enum quoting_style quoting_style, int flags,
                                unsigned int const *quote_these_too, char const *left_quote,
                                char const *right_quote);
size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       quoting_options const *o);
char *quotearg_alloc(char const *arg, size_t argsize, quoting_options const *o);
// With a null SIZE, NUL bytes are elided as the flag above describes.
char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size, quoting_options const *o);
// Quote into slot N; the result stays valid until slot N is used again.
char *quotearg_n_options(int n, char const *arg, size_t argsize, quoting_options const *options);
char *quotearg_n(int n, char const *arg);
char *quotearg_n_mem(int n, char const *arg, size_t argsize);
char *quotearg(char const *arg);
char *quotearg_mem(char const *arg, size_t argsize);
char *quotearg_n_style(int n, enum quoting_style s, char const *arg);
char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg, size_t argsize);
char *quotearg_style(enum quoting_style s, char const *arg);
char *quotearg_style_mem(enum quoting_style s, char const *arg, size_t argsize);
char *quotearg_char(char const *arg, char ch);
char *quotearg_char_mem(char const *arg, size_t argsize, char ch);
char *quotearg_colon(char const *arg);
char *quotearg_colon_mem(char const *arg, size_t argsize);
char *quotearg_n_custom(int n, char const *left_quote, char const *right_quote, char const *arg);
char *quotearg_n_custom_mem(int n, char const *left_quote, char const *right_quote, char const *arg,
                            size_t argsize);
char *quotearg_custom(char const *left_quote, char const *right_quote, char const *arg);
char *quotearg_custom_mem(char const *left_quote, char const *right_quote, char const *arg,
                          size_t argsize);
char *quote_n(int n, char const *arg);
char *quote_n_mem(int n, char const *arg, size_t argsize);
char *quote(char const *arg);
char *quote_mem(char const *arg, size_t argsize);
// Makes every slot result obtained so far invalid; later calls start afresh.
void quotearg_free();
