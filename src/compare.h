// Comparing an archive with the file system, and verifying what was written.
#pragma once

#include <cstddef>

#include "common.h"

extern bool now_verifying;

void diff_init();
void diff_archive();
void verify_volume();

// Print "NAME: TEXT" on the listing stream (when FMT is given) and make the
// exit status at least 1.
void report_difference(tar_stat *st, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Feed the member's data, as the record buffer holds it, to PROCESSOR; after
// the first false answer the rest of the data is only skipped.
void read_and_process(tar_stat *st, bool (*processor)(size_t, char *));
