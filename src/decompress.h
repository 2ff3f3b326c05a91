// Reading compressed archives inside the process, with the compression
// libraries, instead of through a decompressor child.
#pragma once

#include <sys/types.h>

#include <string>

// Whether PROGRAM's format is one this build decodes in process (and it
// was not given with -I).
bool decompress_can_read(const char *program);

// Start decoding in process, in the format of use_compress_program_option,
// the archive NAME, open on FD (a local descriptor or a remote handle),
// whose first LEN bytes, already read from it, are at HEAD: the decoder
// takes them before it reads FD. Unless ALWAYS, HEAD must also start like
// a stream of that format. On success `archive` is FD and the record
// buffer reads through decompress_read; false leaves FD untouched, for the
// decompressor child.
bool decompress_start(const char *name, int fd, const char *head, size_t len, bool always);

// The record buffer's read source while decoding: up to SIZE decoded bytes,
// 0 at the end. Damaged data is a fatal error naming the archive.
ssize_t decompress_read(void *buf, size_t size);

// Stop decoding before the archive is closed. What the compressor program
// would have reported about the rest of the stream (damage, trailing
// garbage) is reported here.
void decompress_finish();

// The formats read in process, for --version: "gzip bzip2 ..." or "none";
// "gzip (igzip)" where ISA-L decodes gzip.
std::string decompress_formats();
