// The compression and ACL libraries are loaded when a run needs one, not
// at every start: most runs read no compressed archive and touch no ACL.
#pragma once

// Loads the library that decodes PROGRAM's format in process, where that
// library is loaded on demand. False when it cannot be loaded: the program
// then decompresses instead. True for every other program.
bool decoder_library_ready(const char *program);

// The same for the library that encodes PROGRAM's format in process.
bool encoder_library_ready(const char *program);
