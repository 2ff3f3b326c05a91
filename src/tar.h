// The command front end: what the rest of the archiver may call.
#pragma once

#include <argp.h>

#include <string>
#include <vector>

#include "common.h"
#include "exclude.h"

// The program: parse the options, run the operation, return the exit
// status.
int tar_main(int argc, char **argv);

// The mode options; a second, different mode is a usage error.
void set_subcommand_option(enum subcommand subcommand);

// --totals=SIGNAL: print the totals whenever SIGNAL arrives; an unknown
// signal name is fatal.
void set_stat_signal(const char *name);

// Usage error unless archive_format is one of FMT_MASK (FORMAT_MASK bits).
void assert_format(unsigned fmt_mask);

// -I and the compression options: a second, different program is a usage
// error.
void set_use_compress_program_option(const char *string);
// --quoting-style=ARG; "help" lists the styles and exits, an unknown one
// is fatal.
void tar_set_quoting_style(const char *arg);
// The default settings line of --show-defaults.
std::string format_default_settings();

// The option table in --help order, ended by an all-null entry; the help
// text of entry O as --help prints it (null for none); the documentation
// printed before the options ("\v" separates the part printed after them);
// the valid --quoting-style words, one a line after PREFIX.
const struct argp_option *tar_option_table();
std::string tar_option_help(const struct argp_option *o);
const char *tar_help_doc();
void tar_list_quoting_styles(std::string &out, const char *prefix);

// The words a keyword option (sort, hole-detection, progress,
// atime-preserve, quoting-style) accepts, ended by a null; null for others.
const char *const *tar_option_keywords(const char *long_name);

// The first option-table entry with KEY, or null.
const struct argp_option *find_argp_option(const struct argp_option *o, int key);

// The parse record: lives while the options are parsed.
struct textual_date {
  struct textual_date *next;
  const char *option;
  struct timespec ts;
  std::string date;
};

enum wildcards { default_wildcards, disable_wildcards, enable_wildcards };

struct tar_args {
  struct textual_date *textual_date = nullptr;
  enum wildcards wildcards = default_wildcards;
  int matching_flags = 0;
  int include_anchored = PATTERN_ANCHORED;
  bool o_option = false;
  bool pax_option = false;
  bool hole_detection_option = false;
  const char *backup_suffix_string = nullptr;
  const char *version_control_string = nullptr;
  bool input_files = false;
  bool compress_autodetect = false;
};

// A date option's STR: the modification time of the file it names (when
// it starts with "/" or "."; a missing one is a usage error), a date text,
// remembered in ARGS for report_textual_dates, or else the modification
// time of an existing file of that name. Any other text is a usage error,
// except for "--pax-option": 1, warned, *TS keeps its seconds. 0 when *TS
// was set.
int get_date_or_file(struct tar_args *args, const char *option, const char *str,
                     struct timespec *ts);
// With -v, warn where a date text was read as something else; frees what
// get_date_or_file remembered.
void report_textual_dates(struct tar_args *args);
// A --pax-option text with each "={DATE}" value replaced by its seconds.
std::string expand_pax_option(struct tar_args *targs, const char *arg);
