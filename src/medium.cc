// The archive's medium: the descriptor, local or remote, and the layer
// the record buffer reads and writes through.
#include "medium.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common.h"
#include "misc.h"
#include "paxerror.h"
#include "rtapelib.h"
#include "sysio.h"

enum access_mode access_mode;
int archive = -1;
pid_t child_pid;
stream_reporters stream_report;

static const mode_t MODE_RW = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

ssize_t (*archive_read_source)(void *buf, size_t size);

size_t (*archive_write_sink)(const void *buf, size_t size);

size_t write_medium(const void *buf, size_t size) {
  if (archive_write_sink) return archive_write_sink(buf, size);
  return tpxwrite(archive, buf, size);
}

ssize_t read_medium(void *buf, size_t size) {
  if (archive_read_source) return archive_read_source(buf, size);
  return tpxread(archive, buf, size);
}

// ------------------------------------------------------------------
// Local or remote: descriptors at or above TPX_BIAS belong to the client.

bool is_remote(int fd) {
  return fd >= TPX_BIAS;
}

bool tpx_name_is_remote(const char *name) {
  if (force_local_option) return false;
  const char *colon = strchr(name, ':');
  if (!colon || colon == name) return false;
  const char *slash = strchr(name, '/');
  if (slash && slash < colon) return false;
  tpx_dev_name__ = const_cast<char *>(colon);
  return true;
}

int tpxopen(const char *name, int flags, mode_t mode, const char *command) {
  if (tpx_name_is_remote(name)) return tpx_open__(name, flags, TPX_BIAS, command);
  return open(name, flags, mode);
}

ssize_t tpxread(int fd, void *buf, size_t n) {
  if (is_remote(fd)) return tpx_read__(fd - TPX_BIAS, static_cast<char *>(buf), n);
  return safe_read(fd, buf, n);
}

size_t tpxwrite(int fd, void const *buf, size_t n) {
  if (is_remote(fd))
    return tpx_write__(fd - TPX_BIAS, static_cast<char *>(const_cast<void *>(buf)), n);
  return full_write(fd, buf, n);
}

off_t tpxlseek(int fd, off_t off, int whence) {
  if (is_remote(fd)) return tpx_lseek__(fd - TPX_BIAS, off, whence);
  return lseek(fd, off, whence);
}

int tpxioctl(int fd, unsigned long request, void *arg) {
  if (is_remote(fd)) return tpx_ioctl__(fd - TPX_BIAS, request, static_cast<char *>(arg));
  return ioctl(fd, request, arg);
}

int tpxclose(int fd) {
  if (is_remote(fd)) return tpx_close__(fd - TPX_BIAS);
  return close(fd);
}

size_t tpxwrite_ahead(int fd, void const *buf, size_t n) {
  return tpx_write_ahead__(fd - TPX_BIAS, static_cast<char *>(const_cast<void *>(buf)), n);
}

size_t tpxflush_writes(int fd) {
  return tpx_flush_writes__(fd - TPX_BIAS);
}

int tpxwrites_after_failure() {
  return tpx_writes_after_failure__;
}

// ------------------------------------------------------------------
// Files

void xclose(int fd) {
  if (close(fd) != 0) close_error("(pipe)");
}

bool is_regular_file(const char *name) {
  struct stat st;
  if (stat(name, &st) == 0) return S_ISREG(st.st_mode);
  return errno == ENOENT;
}

int sys_truncate(int fd) {
  off_t pos = lseek(fd, 0, SEEK_CUR);
  return pos < 0 ? -1 : ftruncate(fd, pos);
}

int open_archive_truncating(const char *name, int flags, bool *backed_up) {
  *backed_up = false;
  if (backup_option) {
    // The old archive is truncated below: when it could not be kept
    // aside, stop rather than destroy what the backup was to save.
    if (!maybe_backup_file(name, true)) fatal_exit();
    *backed_up = true;
  }
  if (tpx_name_is_remote(name))
    return tpxopen(name, flags | O_CREAT | O_TRUNC, MODE_RW, rsh_command_option);
  return open(name, flags | O_CREAT | O_TRUNC, MODE_RW);
}

// ------------------------------------------------------------------
// The compression formats

const compression_magic magic[] = {
    {ct_tar, 0, nullptr, nullptr, nullptr},
    {ct_none, 0, nullptr, nullptr, nullptr},
    {ct_compress, 2, "\037\235", "compress", "-Z"},
    {ct_gzip, 2, "\037\213", "gzip", "-z"},
    {ct_bzip2, 3, "BZh", "bzip2", "-j"},
    {ct_lzip, 4, "LZIP", "lzip", "--lzip"},
    {ct_lzma, 6, "\xFFLZMA\0", "lzma", "--lzma"},
    {ct_lzop, 4, "\211LZO", "lzop", "--lzop"},
    {ct_xz, 6,
     "\xFD"
     "7zXZ\0",
     "xz", "-J"},
    {ct_zstd, 4, "\x28\xB5\x2F\xFD", "zstd", "--zstd"},
};
const size_t n_magic = sizeof magic / sizeof magic[0];

// Whether BUF opens like an .lzma stream (what `xz --format=lzma` and
// `lzma` write), which has no magic of its own: a properties byte below
// 225, a dictionary size of 2^n or 2^n + 2^(n-1) bytes, and an
// uncompressed size that is unknown (all ones) or below 2^48.
bool looks_like_lzma_alone(const unsigned char *buf) {
  if (buf[0] >= 9 * 5 * 5) return false;
  uint32_t dict = buf[1] | (uint32_t)buf[2] << 8 | (uint32_t)buf[3] << 16 | (uint32_t)buf[4] << 24;
  if (dict < 4096) return false;
  uint32_t top = dict & -dict;  // the lowest bit set
  if (dict != top && dict != top + (top << 1)) return false;
  bool unknown = true;
  for (int i = 5; i < 13; i++) unknown = unknown && buf[i] == 0xFF;
  return unknown || (buf[11] == 0 && buf[12] == 0);
}
