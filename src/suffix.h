// Choosing a compression program by the archive name's suffix.
#pragma once

#include <vector>

// The program for the suffix after NAME's last '.', or DEFPROG when the
// name has no '.' or the suffix is not a known one.
const char *find_compression_program(const char *name, const char *defprog);

// Set use_compress_program_option from NAME's suffix, unless that yields
// no program at all.
void set_comression_program_by_suffix(const char *name, const char *defprog);

// The suffix after a final ".tar." in NAME's last component when it is no
// compression suffix (the "gzip" of "a.tar.gzip"), else null: most likely
// a mistyped one.
const char *unknown_tar_suffix(const char *name);

// The known suffixes and their programs, in table order (for the manual).
struct compression_suffix_entry {
  const char *suffix;
  const char *program;
};
std::vector<compression_suffix_entry> compression_suffix_table();
