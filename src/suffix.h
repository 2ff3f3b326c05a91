// Choosing a compression program by the archive name's suffix.
#pragma once

// The program for the suffix after NAME's last '.', or DEFPROG when the
// name has no '.' or the suffix is not a known one.
const char *find_compression_program(const char *name, const char *defprog);

// Set use_compress_program_option from NAME's suffix, unless that yields
// no program at all.
void set_comression_program_by_suffix(const char *name, const char *defprog);
