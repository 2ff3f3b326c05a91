// Stand-ins for the front end and diagnostics until they land.
#include <error.h>

#include <cstdlib>

#include "names.h"
#include "paxerror.h"
#include "quotearg.h"

// Fallbacks that end the run: the *_fatal routines print the name with the text for errno, then
// leave through fatal_exit with status 2.
[[gnu::weak]] int exit_status;
[[gnu::weak]] void fatal_exit() {
  error(0, 0, "Error is not recoverable: exiting now");
  std::exit(2);
}
[[gnu::weak]] void usage(int status) {
  std::exit(status);
}
[[gnu::weak]] void chdir_fatal(const char *name) {
  // With status 0 error() returns after printing, so the exit is left to fatal_exit.
  error(0, errno, "%s: Cannot change working directory", name);
  fatal_exit();
}
[[gnu::weak]] void stat_fatal(const char *name) {
  error(0, errno, "%s: Cannot stat", name);
  fatal_exit();
}
[[gnu::weak]] void open_fatal(const char *name) {
  error(0, errno, "%s: Cannot open", name);
  fatal_exit();
}
[[gnu::weak]] void read_fatal(const char *name) {
  error(0, errno, "%s: Read error", name);
  fatal_exit();
}
[[gnu::weak]] char *quotearg_colon(char const *arg) {
  // No copy is made: the result lives as long as ARG.
  return const_cast<char *>(arg);
}
[[gnu::weak]] void request_stdin(const char *) {}
