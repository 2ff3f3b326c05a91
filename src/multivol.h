// Multi-volume archives: the record routines that switch volumes, the
// bookkeeping of the member cut at a volume boundary, volume labels and
// the volume number file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "buffer.h"

// Volumes handled in this run.
extern int volno;

// The default record routines installed by open_archive.
void kvt_flush_read();
void kvt_flush_write(size_t level);

// Writing: the next BLOCKS blocks are the header set of one member (long
// names, extended header, header, extension blocks). With a known volume
// size, a set that would not fit on this volume moves whole to the next.
// Only the first call of a set counts; start_header closes it.
void mv_header_set(off_t blocks);
void mv_header_set_close();

// Forget the member in progress (archive opened or closed).
void clear_multi_volume_names();

// Multi-volume bookkeeping of the member whose data is in transfer.
void mv_begin(tar_stat *st);
void mv_end();
void mv_total_size(off_t size);
void mv_size_left(off_t size);

// Reading with a volume label: fail unless the archive's label matches.
void match_volume_label();

void init_volume_number();
void closeout_volume_number();
