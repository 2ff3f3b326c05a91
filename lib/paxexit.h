// The exit status and the ways out: fatal, usage, out of memory.
#pragma once

// The status the program ends with: 0, 1 (some files differ) or 2
// (trouble); ERROR sets it to 2.
extern int exit_status;
extern int exit_failure;
// Raise exit_status to VALUE; it never goes down.
void set_exit_status(int value);

// Run once, first thing, on the fatal path (an append cuts the archive
// back through it); cleared before it runs.
extern void (*fatal_exit_hook)();
// "Error is not recoverable: exiting now", status 2, after the hook.
[[noreturn]] void fatal_exit();
// "memory exhausted", then the fatal path; the new-handler calls it.
[[noreturn]] void xalloc_die();

// The program name as invoked, for the usage hint and verbose lines.
extern const char *program_name;
// "Try `tar --help' ..." on standard error, then exit with STATUS.
[[noreturn]] void usage(int status);
// Close standard output (and standard error), ending with status 2 and
// "write error" when that fails.
void close_stdout();
