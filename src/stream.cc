// The stream layer's face: the one place that chooses between the
// in-process encoder or decoder and the compression program, and that
// starts and stops them.
#include "stream.h"

#include <unistd.h>

#include "common.h"
#include "compress.h"
#include "decompress.h"
#include "lazylib.h"
#include "paxerror.h"
#include "system.h"

bool stream_decodable(const char *program) {
  return decompress_can_read(program) && decoder_library_ready(program);
}

void stream_start_compressor(const char *name, bool *backed_up) {
  // A child_pid of 0 stands for in-process work, and sys_wait_for_child returns at once for it.
  bool in_process = compress_start(name, backed_up);
  child_pid = in_process ? 0 : sys_child_open_for_compress();
}

void stream_start_decompressor() {
  child_pid = sys_child_open_for_uncompress();
}

bool stream_start_decoder(const char *name, const char *head, size_t len, bool always) {
  // Tested first, so decompress_start runs only for a format this run can decode.
  if (!stream_decodable(use_compress_program_option) ||
      !decompress_start(name, archive, head, len, always))
    return false;
  child_pid = 0;
  return true;
}

bool stream_compressing() {
  return child_pid > 0 || compressing_in_process();
}

void stream_compressor_failed() {
  pid_t pid = child_pid;
  child_pid = 0;
  // Close before waiting: a child still reading sees the end of its input only then, and waiting
  // first could hang.
  close(archive);
  archive = -1;
  sys_wait_for_child(pid, false);
}

bool stream_close(const char *name, bool eof) {
  decompress_finish();
  compress_finish();
  // The layers above are finished while the descriptor is still open; it is closed before the wait
  // so that a child blocked on the pipe can end.
  bool closed = tpxclose(archive) == 0;
  if (!closed) close_error(name);
  sys_wait_for_child(child_pid, eof);
  child_pid = 0;
  archive = -1;
  return closed;
}
