// Reading compressed archives inside the process, with the compression
// libraries, instead of through a decompressor child.
#pragma once

#include <sys/types.h>

#include <string>

// Start decoding the archive NAME in process when its compression (from
// use_compress_program_option) is one this build decodes and the program
// was not given with -I. On success `archive` is the compressed stream's
// descriptor and the record buffer reads through decompress_read; false
// leaves everything to the decompressor child.
bool decompress_start(const char *name);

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
