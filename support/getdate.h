// Free-form date parsing: "2010-03-10 12:34", "2 days ago", "@1234567890",
// "TZ=\"Europe/Berlin\" next friday 9am", and the like.
#pragma once

#include <ctime>

// Parse the date text P relative to NOW (the current time when null), in the
// local time zone unless the text names one. On success store the time in
// *RESULT and return true; return false for a text that cannot be parsed,
// holds conflicting items, or denotes a time that cannot be represented.
// A leading TZ="zone" applies only to this call.
bool get_date(struct timespec *result, char const *p, struct timespec const *now);
