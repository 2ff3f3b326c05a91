// The --interactive question.
#include "confirm.h"

#include <cstdio>

#include "buffer.h"
#include "common.h"
#include "paxerror.h"
#include "progress.h"
#include "quotearg.h"

// Puts a yes-or-no question on the listing stream and judges the reply by its first character. The
// answer stream is chosen at the first question and then kept, and so is the end-of-input mark.
static FILE *confirm_file;
static bool confirm_file_EOF;

bool confirm(const char *message_action, const char *message_name) {
  if (!confirm_file) {
    if (archive == 0 || stdin_claimed()) {
      confirm_file = fopen("/dev/tty", "r");
      if (!confirm_file) open_fatal("/dev/tty");
    } else {
      request_stdin("w");
      confirm_file = stdin;
    }
  }

  progress_before_listing(stdlis);
  fprintf(stdlis, "%s %s?", message_action, quote(message_name));
  fflush(stdlis);

  bool reply = false;
  if (!confirm_file_EOF) {
    int c = getc(confirm_file);
    if (c == EOF)
      confirm_file_EOF = true;
    else {
      // Swallow the rest of the line, or the tail of "yes" would answer the next questions.
      reply = c == 'y' || c == 'Y';
      while (c != '\n' && c != EOF) c = getc(confirm_file);
    }
  }
  if (confirm_file_EOF) {
    fputc('\n', stdlis);
    fflush(stdlis);
  }
  return reply;
}
