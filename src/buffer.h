// The record buffer between the operations and the archive medium.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common.h"

enum access_mode { ACCESS_READ, ACCESS_WRITE, ACCESS_UPDATE };

// Remote archives are the client handle plus this bias.
enum : int { TPX_BIAS = 1 << 30 };

extern enum access_mode access_mode;
extern union block *record_start;
extern union block *record_end;
extern union block *current_block;
extern off_t record_start_block;
extern off_t records_read;
extern off_t records_written;
extern off_t records_skipped;  // kept by delete, reported by the totals
extern bool hit_eof;
extern bool read_full_records;
extern bool write_archive_to_stdout;
extern bool time_to_start_writing;
extern int archive;
extern pid_t child_pid;
extern bool dev_null_output;
extern struct stat archive_stat;
extern bool seekable_archive;
extern double bytes_written;
extern double prev_written;
extern struct timespec start_time;
extern union block *output_start;  // where update mode starts writing

// The volume label of the archive being read (a 'V' header or pax record).
extern std::optional<std::string> volume_label;

// Where the reading side takes its bytes: a function filling BUF with up
// to SIZE bytes, returning the count, 0 at the end, -1 with errno. Null
// reads the archive descriptor.
extern ssize_t (*archive_read_source)(void *buf, size_t size);

// Record routines; open_archive installs the defaults.
extern void (*flush_read_ptr)();
extern void (*flush_write_ptr)(size_t level);
void simple_flush_read();
void simple_flush_write(size_t level);

union block *find_next_block();
void set_next_block_after(union block *block);
size_t available_space_after(union block *block);
// Bytes from BLOCK that may be filled (writing) or used (reading) in one
// piece: past the current record where many records move per call.
size_t contiguous_space_after(union block *block);
// set_next_block_after for a block up to contiguous_space_after away: the
// records passed count as transferred, one by one.
void set_next_block_after_span(union block *block);
off_t current_block_ordinal();
void reset_eof();
// While appending to a regular file, a fatal error cuts the archive back
// to the current block and ends it there; unguard_append once it is closed.
void guard_append();
void unguard_append();
// True between a guard_append that took effect and its unguard_append:
// what was written may still be undone.
bool append_guarded();

void open_archive(enum access_mode mode);
// False when the archive could not be closed (the failure is reported).
bool close_archive();
void init_buffer();

void flush_archive();
void flush_read();
// Filter mode: write the record just used back to standard output.
void pass_record_to_stdout();
void flush_write();
void backspace_output();
off_t seek_archive(off_t size);
void archive_read_error();
void archive_write_error(ssize_t status);
void clear_read_error_count();
// Write the current record to the archive descriptor; the byte count.
size_t sys_write_archive_buffer();

void set_start_time();
void set_volume_start_time();
void compute_duration();
void print_total_stats();

bool sys_file_is_archive(struct stat const *st);
void xclose(int fd);
bool is_regular_file(const char *name);
int sys_truncate(int fd);

// ---- archive start classification (compression detection)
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

enum compress_type check_compressed_archive(bool *short_read);
int open_compressed_archive();
void guess_seekable_archive();

// ---- descriptors that may be remote (>= TPX_BIAS): dispatching wrappers
bool tpx_name_is_remote(const char *name);
int tpxopen(const char *name, int flags, mode_t mode, const char *command);
ssize_t tpxread(int fd, void *buf, size_t n);
size_t tpxwrite(int fd, void const *buf, size_t n);
off_t tpxlseek(int fd, off_t off, int whence);
int tpxioctl(int fd, unsigned long request, void *arg);
int tpxclose(int fd);

// ---- record buffer internals the volume switch works with
extern int record_index;
extern size_t last_read_bytes;
ssize_t _flush_write();
void short_read(size_t status);
// Read the next record into the buffer with READER, retrying after read
// errors; a short record goes to short_read. False, with nothing counted,
// when STOP_AT_END and the medium is at its end (no byte, or ENOSPC).
bool read_record(ssize_t (*reader)(void *buf, size_t size), bool stop_at_end);

// Volume labels: LABEL without a trailing " Volume N", or nothing when it
// has none.
std::optional<std::string> drop_volume_label_suffix(const char *label);

// What opening and closing an archive does beyond the record buffer: the
// record routines that switch volumes, the volume label and the verify
// pass. multivol.cc registers them at start-up, so the buffer calls up
// into none of those modules.
struct volume_hooks {
  void (*flush_read)();  // the default record routines
  void (*flush_write)(size_t level);
  void (*forget_member)();  // archive opened or closed
  void (*match_label)();    // reading with a volume label
  void (*write_label)();    // writing with a volume label
  void (*verify)();         // closing with verification
};
extern volume_hooks volume_switch;
