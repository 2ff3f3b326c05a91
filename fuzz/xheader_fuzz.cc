// Any text, taken as the records of a pax extended header, decodes into
// member metadata that stays within its invariants, or is rejected with a
// message; no record is read past the text's end.
//
// The first input byte: bit 0 decodes the text as a global header (then a
// member with no records of its own picks the global values up), bit 1
// switches to a UTF-8 locale for the name conversions. The rest is the text.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "common.h"
#include "paxerror.h"
#include "xheader.h"

namespace {

// Every value handed on is NUL-terminated at its length; no keyword holds
// an equal sign or is longer than the text.
struct walk {
  size_t len;
  size_t records;
};

void check_record(void *closure, char const *keyword, char const *value, size_t size) {
  auto *w = static_cast<walk *>(closure);
  if (value[size] != '\0') abort();
  if (strchr(keyword, '=')) abort();
  if (strlen(keyword) + size > w->len) abort();
  w->records++;
}

void check_time(struct timespec const &t) {
  if (t.tv_nsec < 0 || t.tv_nsec >= 1000000000) abort();
}

void check_member(tar_stat const &st) {
  check_time(st.atime);
  check_time(st.mtime);
  check_time(st.ctime);
  if (st.stat.st_size < 0 || st.archive_file_size < 0) abort();
  if (st.sparse_map_avail > st.sparse_map_size || st.sparse_map_avail > st.sparse_map.size())
    abort();
  for (size_t i = 0; i < st.sparse_map_avail; i++)
    if (st.sparse_map[i].offset < 0 || st.sparse_map[i].numbytes < 0) abort();
  if (st.file_name.size() > 1 && st.file_name.back() == '/') abort();
}

void reset_state() {
  exit_status = 0;
  xheader_reset();
  volume_label.reset();
  continued_file_name.reset();
  continued_file_size = continued_file_offset = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  set_start_time();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  char const *text = reinterpret_cast<char const *>(data + 1);
  size_t len = size - 1;
  setlocale(LC_ALL, mode & 2 ? "C.UTF-8" : "C");
  reset_state();

  walk w{len, 0};
  xheader_parse_records(text, len, check_record, &w);

  // As read from an archive: the header block, then the records.
  std::string block(BLOCKSIZE, '\0');
  block.append(text, len);

  if (mode & 1) {
    xheader g;
    g.buffer = block;
    g.size = block.size();
    xheader_decode_global(&g);
    xheader_destroy(&g);
    tar_stat st;
    tar_stat_init(&st);
    xheader_decode(&st);
    check_member(st);
    tar_stat_destroy(&st);
  } else {
    tar_stat st;
    tar_stat_init(&st);
    st.xhdr.buffer = block;
    st.xhdr.size = block.size();
    xheader_decode(&st);
    check_member(st);
    tar_stat_destroy(&st);
  }
  reset_state();
  return 0;
}
