// The archive's medium, under every layer of the stream: the descriptor
// (local or remote) and what the compressor child (system.h), the
// in-process decoder (decompress.h) and encoder (compress.h) share. None
// of them calls back into the record buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>

enum access_mode { ACCESS_READ, ACCESS_WRITE, ACCESS_UPDATE };

// Remote archives are the client handle plus this bias.
enum : int { TPX_BIAS = 1 << 30 };

// The direction the archive is open in (update mode reads first).
extern enum access_mode access_mode;
extern int archive;      // the descriptor; remote ones are >= TPX_BIAS
extern pid_t child_pid;  // the compressor, 0 when none

// Where the reading side takes its bytes: a function filling BUF with up
// to SIZE bytes, returning the count, 0 at the end, -1 with errno. Null
// reads the archive descriptor.
extern ssize_t (*archive_read_source)(void *buf, size_t size);
// Where the writing side puts its bytes: a function taking all SIZE bytes
// and returning SIZE, or less with errno set. Null writes the archive
// descriptor.
extern size_t (*archive_write_sink)(const void *buf, size_t size);

// Read from, or write to, the archive through the layer in use.
ssize_t read_medium(void *buf, size_t size);
size_t write_medium(const void *buf, size_t size);

// How a failed transfer of the archive is reported: the record buffer
// registers its reporters at start-up (they name the archive, count the
// errors in a row, print the totals), so this layer calls none of its
// functions. read_error may return, to retry; write_error does not.
struct stream_reporters {
  void (*read_error)();
  void (*clear_read_errors)();
  void (*write_error)(ssize_t status);
};
extern stream_reporters stream_report;

// ---- descriptors that may be remote (>= TPX_BIAS): dispatching wrappers
bool is_remote(int fd);
// NAME is host:file (a colon, not first, no slash before it) and
// --force-local is off; then the client is told where the file part is.
bool tpx_name_is_remote(const char *name);
// open, read (safe_read), write (full_write), lseek, ioctl and close on a
// local descriptor, or the remote client's counterpart on a remote one.
int tpxopen(const char *name, int flags, mode_t mode, const char *command);
ssize_t tpxread(int fd, void *buf, size_t n);
size_t tpxwrite(int fd, void const *buf, size_t n);
off_t tpxlseek(int fd, off_t off, int whence);
int tpxioctl(int fd, unsigned long request, void *arg);
int tpxclose(int fd);
// Writes to a remote descriptor whose replies are read later: N, or what
// was written of an earlier write that failed. The flush reads the replies
// still due: SIZE_MAX when all were whole, else what was written of the
// one that failed; tpxwrites_after_failure then counts the writes sent
// after it.
size_t tpxwrite_ahead(int fd, void const *buf, size_t n);
size_t tpxflush_writes(int fd);
int tpxwrites_after_failure();

// ---- files

// close, reported as "(pipe)" when it fails.
void xclose(int fd);
// NAME is a regular file, or does not exist.
bool is_regular_file(const char *name);
// Cut FD at its current position: ftruncate's result.
int sys_truncate(int fd);
// Open NAME, local or remote, to write an archive or volume from its start
// (FLAGS is O_WRONLY or O_RDWR). Under --backup the old one is first kept
// aside, and a failure to do so is fatal: it must not be truncated then.
// BACKED_UP says whether a backup was made, to undo if the open fails.
int open_archive_truncating(const char *name, int flags, bool *backed_up);

// ---- the compression formats: their magic, program and option
enum compress_type {
  ct_tar,   // a tar archive: the first block is a valid header
  ct_none,  // not recognised
  ct_compress,
  ct_gzip,
  ct_bzip2,
  ct_lzip,
  ct_lzma,
  ct_lzop,
  ct_xz,
  ct_zstd
};
struct compression_magic {
  enum compress_type type;
  size_t length;
  const char *magic;
  const char *program;
  const char *option;
};
extern const compression_magic magic[];
extern const size_t n_magic;
// Whether the 13 bytes at BUF open an .lzma stream, which has no magic
// of its own but a header of a known shape.
bool looks_like_lzma_alone(const unsigned char *buf);
