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
    {"gz", "gzip"},   {"tgz", "gzip"},  {"taz", "gzip"},    {"Z", "compress"}, {"taZ", "compress"},
    {"bz2", "bzip2"}, {"tbz", "bzip2"}, {"tbz2", "bzip2"},  {"tz2", "bzip2"},  {"lz", "lzip"},
    {"lzma", "lzma"}, {"tlz", "lzma"},  {"lzo", "lzop"},    {"xz", "xz"},      {"zst", "zstd"},
    {"tzst", "zstd"}, {"txz", "xz"},    {"tZ", "compress"}, {"tzo", "lzop"},
};

}  // namespace

const char *find_compression_program(const char *name, const char *defprog) {
  const char *dot = std::strrchr(name, '.');
  if (!dot) return defprog;
  // For "a.tar.gz" this is "gz", giving gzip; "a." gives an empty suffix and "d.gz/f" gives
  // "gz/f", which match no entry.
  std::string_view suffix(dot + 1);
  for (auto const &entry : compression_suffixes)
    if (entry.suffix == suffix) return entry.program;
  return defprog;
}

void set_comression_program_by_suffix(const char *name, const char *defprog) {
  const char *program = find_compression_program(name, defprog);
  if (program) use_compress_program_option = program;
}

const char *unknown_tar_suffix(const char *name) {
  const char *base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  const char *tar = nullptr;
  // Keeps the last match. Stepping by one lets matches share a dot: "a.tar.tar.gz" ends with the
  // second ".tar." and the suffix "gz".
  for (const char *p = std::strstr(base, ".tar."); p; p = std::strstr(p + 1, ".tar.")) tar = p;
  if (!tar) return nullptr;
  const char *suffix = tar + 5;
  // An empty suffix or one with a further dot, as in "a.tar.gz.old", is not judged.
  if (!*suffix || std::strchr(suffix, '.')) return nullptr;
  // The suffix holds no dot, so the lookup in the whole name sees the same text; the null default
  // marks an unknown one.
  return find_compression_program(name, nullptr) ? nullptr : suffix;
}

std::vector<compression_suffix_entry> compression_suffix_table() {
  std::vector<compression_suffix_entry> out;
  // data() is null-terminated here because each view covers a whole string literal, which also
  // outlives the returned vector.
  for (auto const &entry : compression_suffixes)
    out.push_back({entry.suffix.data(), entry.program});
  return out;
}
