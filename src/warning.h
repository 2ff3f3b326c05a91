// --warning: the keyword table of warning classes.
#pragma once

#include <vector>

// KEYWORD turns its class of warnings on, "no-KEYWORD" off; "none" turns
// every class off, "all" every class but the verbose ones. An unknown or
// ambiguous keyword is reported with the valid ones, and ends the program.
void set_warning_option(const char *keyword);

// The keywords in table order, each with what it lets through (for the
// manual).
struct warning_keyword {
  const char *keyword;
  const char *doc;
};
std::vector<warning_keyword> warning_keywords();
