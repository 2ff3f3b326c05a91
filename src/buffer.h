// The record buffer between the operations and the archive medium.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common.h"
#include "stream.h"

// ---- the buffer and the archive

// The record in the buffer: its first block, the block past its end (a
// short last record ends early) and the next block to use; the ordinal of
// its first block in the archive.
extern union block *record_start;
extern union block *record_end;
extern union block *current_block;
extern off_t record_start_block;
// Records moved so far (records_written is reset when writing starts).
extern off_t records_read;
extern off_t records_written;
extern off_t records_skipped;  // kept by delete, reported by the totals
extern bool hit_eof;           // the medium ended; find_next_block gives null
// Complete short reads to whole records (-B, compressors, standard input).
extern bool read_full_records;
extern bool write_archive_to_stdout;  // filter mode of delete
// Update mode: the next record change turns the buffer to writing.
extern bool time_to_start_writing;
extern bool dev_null_output;
extern struct stat archive_stat;
extern bool seekable_archive;  // member data may be passed by seeking
// Bytes written to this volume, and to the volumes before it.
extern double bytes_written;
extern double prev_written;
extern struct timespec start_time;
extern union block *output_start;  // where update mode starts writing

// The volume label of the archive being read (a 'V' header or pax record).
extern std::optional<std::string> volume_label;

// Record routines; open_archive installs the defaults. The plain ones
// read the next record (retrying after read errors, then short_read) or
// write the current one, fatal when it does not go out whole; LEVEL is
// the bytes of the record in use, for the volume switch.
extern void (*flush_read_ptr)();
extern void (*flush_write_ptr)(size_t level);
void simple_flush_read();
void simple_flush_write(size_t level);

// ---- blocks

// The next block to read or to fill, moving to the next record when this
// one is used up; null once the archive has ended. It stays the current
// block until set_next_block_after passes it.
union block *find_next_block();
// BLOCK and every block before it in the record are used.
void set_next_block_after(union block *block);
// Bytes from BLOCK to the end of the current record.
size_t available_space_after(union block *block);
// Bytes from BLOCK that may be filled (writing) or used (reading) in one
// piece: past the current record where many records move per call.
size_t contiguous_space_after(union block *block);
// set_next_block_after for a block up to contiguous_space_after away: the
// records passed count as transferred, one by one.
void set_next_block_after_span(union block *block);
// Writing to a regular file at a record boundary: move whole records of
// the next SIZE bytes of FD straight into the archive, counted as written.
// Returns the bytes written; *TAIL bytes more from FD (at most what the
// buffer holds from there) may wait at current_block, not yet marked used.
// 0 when this way is closed; a write failure is fatal as for any record.
off_t write_archive_from(int fd, off_t size, size_t *tail);
// The ordinal of the current block in the archive (volume), from 0.
off_t current_block_ordinal();
// Update mode at the end of the members: the buffer turns to writing from
// the start of the record that held the end, over a partial block read.
void reset_eof();
// While appending to a regular file, a fatal error cuts the archive back
// to the current block and ends it there; unguard_append once it is closed.
void guard_append();
void unguard_append();
// True between a guard_append that took effect and its unguard_append:
// what was written may still be undone.
bool append_guarded();

// ---- when written data is safe

// True when what reaches the archive descriptor is not yet stored: a
// compressor, a pipe, a socket, standard output or a remote archive holds
// it until close_archive has succeeded (the compressor exited with 0, the
// server acknowledged every write and the close). --remove-files then
// removes nothing before the archive is closed. Decided at open_archive.
bool output_safe_only_at_close();
// For a layer between the record buffer and the descriptor that keeps or
// transforms the data (an in-process compressor): call it once the
// archive is open for writing, and output_safe_only_at_close holds until
// the archive is closed.
void hold_output_until_close();

// ---- opening, moving, closing

// Open the archive named by the -f list for MODE, starting a compressor
// when one is asked for or (reading) recognised, make the buffer, and
// match or write the volume label. Failure to open is fatal.
void open_archive(enum access_mode mode);
// Write what is left (writing), verify with --verify, stop the compressor
// and wait for it, close the descriptor and free the buffer. False when
// the archive could not be closed (the failure is reported).
bool close_archive();
// Point the blocks at the start of a (new) record buffer of record_size.
void init_buffer();

// Move to the next record: write the current one or read the next one,
// through the record routines.
void flush_archive();
void flush_read();
void flush_write();
// Filter mode: write the record just used back to standard output.
void pass_record_to_stdout();
// Update mode: step back over the record just read so it is written over;
// a warning (and its used part zeroed) when the medium cannot.
void backspace_output();
// Pass up to SIZE bytes from the current block by seeking whole records:
// the blocks passed (0 when less than a record is left, or nothing was
// passed), or negative when the medium cannot seek. The block after them
// is found by the next find_next_block.
off_t seek_archive(off_t size);
// Report a failed read of the archive; fatal at its start or after too
// many in a row (clear_read_error_count starts the count again).
void archive_read_error();
void clear_read_error_count();
// Fatal: the archive write of STATUS bytes fell short (totals first).
void archive_write_error(ssize_t status);
// Write the current record to the archive descriptor; the byte count.
size_t sys_write_archive_buffer();

// ---- times and totals

// When the run (and this volume) started; start_time is also the time a
// member gets where the format gives none.
void set_start_time();
void set_volume_start_time();
// Add the time since the last call to the duration the totals show.
void compute_duration();
// --totals: bytes read or written (deleted too) with the rate, on stderr.
void print_total_stats();

// ---- files

// ST is the archive itself (a local file archive), not to be archived.
bool sys_file_is_archive(struct stat const *st);

// ---- archive start classification (compression detection)
// Read the first record (completing short reads) and say what it holds;
// the record stays in the buffer. *SHORT_READ (when given) is set when
// not even a block could be read.
enum compress_type check_compressed_archive(bool *short_read);
// Open the archive for reading; when the first record shows a compressor
// (or -I or the name's suffix names one), start it and read through it.
// The descriptor, or -1 with errno when the archive cannot be opened.
int open_compressed_archive();
// Set seekable_archive: --seek/--no-seek, else only an uncompressed local
// regular file outside multi-volume and delete.
void guess_seekable_archive();

// ---- record buffer internals the volume switch works with
extern int record_index;        // which of the two buffers is in use
extern size_t last_read_bytes;  // bytes of the last record read
// Write the current record (or account for it: -L reached is ENOSPC with
// 0 bytes, /dev/null takes all): the bytes written, or -1 with errno.
ssize_t _flush_write();
// A read gave STATUS bytes of a record: complete it when records are read
// whole, accept a short one ending in a whole block as the last, fatal on
// an unaligned one. record_end marks where it ends.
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

// Who is told of the records moving: progress.cc and checkpoint.cc
// register these at start-up, so the buffer includes neither. Null: none.
struct record_watchers {
  void (*opened)();                 // the archive is open
  void (*moving)();                 // a record (or a run of them) is about to move
  void (*transfer)(bool do_write);  // the plain record routines move one
};
extern record_watchers record_watch;
