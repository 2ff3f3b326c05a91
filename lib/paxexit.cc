// The exit status, the fatal path and the out-of-memory path.
#include <cstdlib>
#include <new>

#include "paxerror.h"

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
