// The decompression libraries are loaded when an archive needs one, not at
// every start: most runs read no compressed archive.
#pragma once

// Loads the library that decodes PROGRAM's format in process, where that
// library is loaded on demand. False when it cannot be loaded: the program
// then decompresses instead. True for every other program.
bool decoder_library_ready(const char *program);
