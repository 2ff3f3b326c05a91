// Comparing an archive with the file system, and verifying what was written.
#pragma once

#include <cstddef>

#include "common.h"

// The verify pass is running: the -v lines begin with "Verify ".
extern bool now_verifying;

// Before -d (and the verify pass): the comparison buffer, and with
// --listed-incremental the snapshot (its time not taken as a threshold).
void diff_init();
// The -d action for the current member: decode it, print it with -v,
// compare it with the file system (differences reported through
// report_difference) and pass its data.
void diff_archive();
// --verify, as the archive is closed: read it again from the start and
// compare every member; headers that cannot be read are counted as
// "VERIFY FAILURE".
void verify_volume();

// Print "NAME: TEXT" on the listing stream (when FMT is given) and make the
// exit status at least 1.
void report_difference(tar_stat *st, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Feed the member's data, as the record buffer holds it, to PROCESSOR; after
// the first false answer the rest of the data is only skipped.
void read_and_process(tar_stat *st, bool (*processor)(size_t, char *));
