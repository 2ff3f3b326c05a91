// The progress line: bytes done, rate and, when the total is known, the
// percentage and time left, rewritten in place on standard error.
#pragma once

#include <cstdio>

// Before the first header of a new archive: the sizes of the named files,
// from a walk of the names not yet read, become the expected total.
void progress_count_names();

// The archive is open: what it is tells whether a total is known.
void progress_begin();

// A record is about to move; redraws the line at most ten times a second.
void progress_tick();

// Take the line off the screen so that a message or prompt starts at the
// beginning of a line of its own; the next tick draws it again.
void progress_clear();

// A listing line is about to go to FP: when FP is the terminal the line is
// on, take the line away first.
void progress_before_listing(FILE *fp);

// The operation is over: the line is drawn a last time (at 100% when the
// total was known) and ended with a newline.
void progress_end();
