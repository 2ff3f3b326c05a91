// The exit status, the fatal path, the usage path and the out-of-memory path.
#include "paxexit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "paxerror.h"

const char *program_name{};
int exit_status = 0;
int exit_failure = 2;
void (*fatal_exit_hook)() = nullptr;

void set_exit_status(int value) {
  if (value > exit_status) exit_status = value;
}

void fatal_exit() {
  // Clear the hook first so a failure inside it cannot recurse forever.
  void (*hook)() = fatal_exit_hook;
  fatal_exit_hook = nullptr;
  if (hook) hook();
  error(0, 0, "Error is not recoverable: exiting now");
  exit(2);
}

void xalloc_die() {
  error(0, 0, "memory exhausted");
  fatal_exit();
}

void close_stdout() {
  bool failed = ferror(stdout) != 0;
  if (fclose(stdout) != 0) failed = true;
  if (failed) {
    int e = errno;
    // Report through stderr directly: error() would flush stdout again.
    fprintf(stderr, "%s: write error", program_invocation_name);
    if (e) fprintf(stderr, ": %s", strerror(e));
    fputc('\n', stderr);
    _exit(2);
  }
  if (ferror(stderr) || fclose(stderr) != 0) _exit(2);
}

void usage(int status) {
  fprintf(stderr, "Try `%s --help' or `%s --usage' for more information.\n", program_name,
          program_name);
  close_stdout();
  exit(status);
}
