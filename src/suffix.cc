// Compression program by archive suffix (-a when creating, and reading an
// archive whose first record is not recognised).
#include "suffix.h"

#include <cstring>
#include <string_view>

#include "common.h"

namespace {

struct compression_suffix {
  std::string_view suffix;
  const char *program;
};

// Compared exactly and case-sensitively.
constexpr compression_suffix compression_suffixes[] = {
    {"gz", "gzip"},      {"tgz", "gzip"},  {"taz", "gzip"},  {"Z", "compress"},
    {"taZ", "compress"}, {"bz2", "bzip2"}, {"tbz", "bzip2"}, {"tbz2", "bzip2"},
    {"tz2", "bzip2"},    {"lz", "lzip"},   {"lzma", "lzma"}, {"tlz", "lzma"},
    {"lzo", "lzop"},     {"xz", "xz"},     {"zst", "zstd"},  {"tzst", "zstd"},
};

}  // namespace

const char *find_compression_program(const char *name, const char *defprog) {
  const char *dot = std::strrchr(name, '.');
  if (!dot) return defprog;
  std::string_view suffix(dot + 1);
  for (auto const &entry : compression_suffixes)
    if (entry.suffix == suffix) return entry.program;
  return defprog;
}

void set_comression_program_by_suffix(const char *name, const char *defprog) {
  const char *program = find_compression_program(name, defprog);
  if (program) use_compress_program_option = program;
}
