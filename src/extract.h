// Extracting members: the per-member action of --extract and the work put
// off until the end of the run (directory status, links to unsafe targets).
#pragma once

#include <sys/types.h>

#include <string>

#include "common.h"

// Device of the directory where extraction started (--one-file-system);
// 0 until the first directory member is met.
extern dev_t root_device;

// Fix the umask and ownership rules; install extract_finish as the fatal
// exit hook.
void extr_init();
// The member walk's action for --extract.
void extract_archive();
// Apply delayed directory status and delayed links; safe to call twice.
void extract_finish();
// Report FILE_NAME, whose path passes through a symbolic link on disk
// that leads out of the extraction directory.
void outside_error(const char *file_name);
// Rename FROM to TO, creating TO's missing parents; reports its failure.
bool rename_directory(const char *from, const char *to);
// NAME below the --one-top-level directory when that is asked for.
std::string top_level_name(const std::string &name);
// Remove NAME's trailing slashes, keeping a lone "/".
void drop_trailing_slashes(std::string &name);
