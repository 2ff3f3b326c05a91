// Writing compressed archives inside the process, on worker threads,
// instead of through a compressor child.
#pragma once

#include <sys/types.h>

#include <string>

// Start compressing into the archive NAME in process when its compression
// (from use_compress_program_option) is one this build writes and the
// program was not given with -I. The output is opened as the compressor
// child would open it (*BACKED_UP tells whether --backup moved an old
// archive aside). On success `archive` is the output's descriptor and the
// record buffer writes through compress_write; false leaves everything to
// the compressor child.
bool compress_start(const char *name, bool *backed_up);

// The record buffer's write sink while compressing: takes all SIZE bytes
// and returns SIZE, or 0 with errno set when the compressed output could
// not be written.
size_t compress_write(const void *buf, size_t size);

// End the compressed stream and write what is left of it, before the
// archive is closed. A failed write is the archive's write error.
void compress_finish();

// Whether the archive is being compressed in process.
bool compressing_in_process();

// The formats written in process, for --version: "gzip bzip2 ..." or "none".
std::string compress_formats();

// Check --compress-level against the compression in use; a usage error
// when it is out of that format's range.
void check_compress_level();
