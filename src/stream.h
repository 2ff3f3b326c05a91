// The stream layer below the record buffer: where the archive's bytes go
// and come from. The descriptor and the remote client (medium.h), the
// compressor child (system.h), the in-process decoder (decompress.h) and
// encoder (compress.h) stand behind it; the buffer calls only this, and
// nothing here calls back into the buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "medium.h"

// ---- the compression between the buffer and the descriptor, in the
// format of use_compress_program_option: in process where this build has
// the format (and -I did not name the program), else the program as a
// child. Afterwards `archive` and the read source or write sink carry the
// uncompressed archive.

// Whether PROGRAM's format is decoded in process in this run.
bool stream_decodable(const char *program);
// Writing: compress into the archive NAME, which is opened as the program
// would open it. *BACKED_UP tells whether --backup moved an old one aside.
void stream_start_compressor(const char *name, bool *backed_up);
// Reading: the program reads the archive, opening it itself.
void stream_start_decompressor();
// Reading: decode in process the archive NAME, open on `archive`, whose
// first LEN bytes, already read from it, are at HEAD; unless ALWAYS, only
// when HEAD starts like that format. False leaves `archive` untouched.
bool stream_start_decoder(const char *name, const char *head, size_t len, bool always);
// Whether a compressor, child or in process, stands between the buffer
// and the descriptor.
bool stream_compressing();
// The compressor child stopped taking the archive: close our end and wait
// for it, so that its own failure (its messages, its status) ends the run.
void stream_compressor_failed();
// Finish the layers, close the descriptor (a failure is reported for NAME)
// and wait for the child; EOF: the reader had met the end of the data.
// False when the descriptor could not be closed.
bool stream_close(const char *name, bool eof);
