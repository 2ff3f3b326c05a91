// Backup file names for --backup and --suffix.
#pragma once

#include <string>

enum backup_type {
  no_backups,
  simple_backups,             // always name + suffix
  numbered_existing_backups,  // numbered when a numbered backup exists
  numbered_backups            // always name.~N~
};

// The backup kind for VERSION (CONTROL of --backup), or from VERSION_CONTROL
// when VERSION is null; CONTEXT names the source in messages. An unknown
// word ends the program with status 2 after listing the valid words.
enum backup_type xget_version(const char *context, const char *version);

// The name FILE is renamed to when backed up with KIND; suffix from
// simple_backup_suffix.
std::string find_backup_file_name(const char *file, enum backup_type kind);
