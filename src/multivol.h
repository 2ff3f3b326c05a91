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

// The default record routines installed by open_archive: the plain ones
// of buffer.h without -M; with it, at the end of a volume they ask for the
// next one (or take the next -f name), check its label and continuation
// header, and go on with the member in transfer. kvt_flush_write writes
// the LEVEL bytes of the record in use on the next volume when the
// current one is full.
void kvt_flush_read();
void kvt_flush_write(size_t level);

// Writing: the next BLOCKS blocks are the header set of one member (long
// names, extended header, header, extension blocks). With a known volume
// size, a set that would not fit on this volume moves whole to the next.
// Only the first call of a set counts; start_header closes it.
void mv_header_set(off_t blocks);
void mv_header_set_close();

// Forget the member in progress and the header sets marked (archive opened
// or closed).
void clear_multi_volume_names();

// Multi-volume bookkeeping of the member whose data is in transfer, so a
// volume switch can write or check its continuation header. mv_begin:
// member ST's data starts (its name and stored size; a continued member
// read first on a volume counts what came before); mv_end: it is done;
// mv_total_size and mv_size_left: its whole size and the bytes still to
// come, set right before each block.
void mv_begin(tar_stat *st);
void mv_end();
void mv_total_size(off_t size);
void mv_size_left(off_t size);

// Reading with a volume label: fail unless the archive's label matches.
// The label is taken from a 'V' header or a global header at the start;
// neither there, or no match, is fatal.
void match_volume_label();

// --volno-file: read the number of the first volume from it (a missing
// file leaves 1; a bad number is fatal), and at the end write the number
// reached, relative to the directory the run started in.
void init_volume_number();
void closeout_volume_number();
