// Any bytes, read as an archive through the member walk of a listing,
// are listed or rejected member by member without reading out of bounds.
//
// The first two input bytes choose listing options; the rest is the archive,
// held in a memory file opened by name like any regular archive file.
// Fatal errors (an archive that ends inside member data or inside an
// extended header, or an unaligned record) end a real run; here the fatal
// hook unwinds back to the harness, which closes the archive the way the
// end of a run would.
#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"
#include "common.h"
#include "list.h"
#include "medium.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "xheader.h"

namespace {

struct fatal_unwind {};

// HEADER_FUZZ_FATALS=FILE appends the call stack of every fatal error to
// FILE, to see which ones hostile input reaches.
[[noreturn]] void unwind_fatal() {
  if (char const *log = getenv("HEADER_FUZZ_FATALS")) {
    void *frames[6];
    int n = backtrace(frames, 6);
    if (FILE *f = fopen(log, "a")) {
      fflush(f);
      backtrace_symbols_fd(frames + 1, n - 1, fileno(f));
      fputs("--\n", f);
      fclose(f);
    }
  }
  throw fatal_unwind{};
}

int memfd = -1;
std::string memfd_path;

void reset_member_state() {
  exit_status = 0;
  use_compress_program_option = nullptr;
  xheader_reset();
  volume_label.reset();
  continued_file_name.reset();
  continued_file_size = continued_file_offset = 0;
  tar_stat_destroy(&current_stat_info);
  current_header = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setlocale(LC_ALL, "C");
  setenv("TZ", "UTC", 1);
  set_quoting_style(nullptr, escape_quoting_style);
  memfd = memfd_create("archive", 0);
  if (memfd < 0) abort();
  memfd_path = "/proc/self/fd/" + std::to_string(memfd);
  archive_name_array.assign(1, memfd_path.c_str());
  archive_names = 1;
  subcommand_option = LIST_SUBCOMMAND;
  // HEADER_FUZZ_SHOW=1 shows the listing when replaying one input.
  stdlis = getenv("HEADER_FUZZ_SHOW") ? stdout : fopen("/dev/null", "w");
  if (!stdlis) abort();
  set_start_time();
  name_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 2) return 0;
  uint8_t opts = data[0], more = data[1];
  data += 2, size -= 2;

  // Compressed-looking starts would start a decompressor process. The
  // probe sees the start followed by zeros, so a short input matches a
  // magic number whose last bytes are NULs.
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<uint8_t> start(bytes.begin(), bytes.begin() + std::min<size_t>(size, 16));
  start.resize(16);
  for (size_t i = 0; i < n_magic; i++)
    if (magic[i].length && memcmp(start.data(), magic[i].magic, magic[i].length) == 0) return 0;
  if (looks_like_lzma_alone(start.data())) return 0;

  // Unaligned archives are fatal by design; mostly pad to whole blocks so
  // the walk gets further.
  if (!(more & 2)) bytes.resize((bytes.size() + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE);
  // A mutated header fails its checksum; mostly give every block that
  // carries the ustar magic (all but v7 headers do) and whose checksum
  // field holds only octal digits, blanks and NULs a valid one, so that
  // mutations reach the decoding. Data, sparse extension and pax blocks
  // are left alone.
  if (!(more & 1))
    for (size_t at = 0; at + BLOCKSIZE <= bytes.size(); at += BLOCKSIZE) {
      uint8_t *b = &bytes[at];
      if (memcmp(b + 257, "ustar", 5) != 0 || !std::all_of(b + 148, b + 156, [](uint8_t c) {
            return c == ' ' || c == '\0' || ('0' <= c && c <= '7');
          }))
        continue;
      unsigned sum = 0;
      for (size_t i = 0; i < BLOCKSIZE; i++) sum += 148 <= i && i < 156 ? ' ' : b[i];
      if (sum == 8 * ' ') continue;
      snprintf(reinterpret_cast<char *>(b) + 148, 8, "%06o", sum & 0777777);
      b[155] = ' ';
    }
  if (ftruncate(memfd, 0) != 0) abort();
  if (!bytes.empty() && pwrite(memfd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size())
    abort();

  verbose_option = opts & 3;
  ignore_zeros_option = opts & 4;
  block_number_option = opts & 8;
  full_time_option = opts & 0x10;
  numeric_owner_option = opts & 0x20;
  blocking_factor = opts & 0x40 ? 1 : 20;
  record_size = blocking_factor * (size_t)BLOCKSIZE;
  absolute_names_option = opts & 0x80;
  incremental_option = more & 4;
  strip_name_components = (more >> 3) & 3;

  reset_member_state();
  fatal_exit_hook = unwind_fatal;
  try {
    read_and(list_archive);
  } catch (fatal_unwind &) {
    fatal_exit_hook = nullptr;
    close_archive();
    names_notfound();
  }
  fatal_exit_hook = nullptr;
  reset_member_state();
  return 0;
}
