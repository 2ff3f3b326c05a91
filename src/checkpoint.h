// Checkpoints: actions run every checkpoint_option-th record transfer.
#pragma once

#include <string>

// Parse one --checkpoint-action text (or "." from --checkpoint=.N) and
// append it to the action list; an unknown action or bad timeout is fatal.
void checkpoint_compile_action(const char *str);

// The actions checkpoint_compile_action knows, ended by a null name: the
// word, the value after "=" (null: none), whether the value may be left
// out, and what the action does.
struct checkpoint_action_kind {
  const char *name;
  const char *value;
  bool value_optional;
  const char *doc;
};
const checkpoint_action_kind *checkpoint_action_kinds();

// Complete the settings once options are parsed: a default echo action, or
// a default interval of 10 records.
void checkpoint_finish_compile();

// Count one record transfer, about to be a write (DO_WRITE) or a read, and
// run the actions when the count reaches a multiple of the interval.
void checkpoint_run(bool do_write);

// Pieces of the above, kept visible for the unit tests.
std::string expand_checkpoint_string(const char *input, bool do_write, unsigned cpn);
std::string copy_string_unquote(const char *str);
