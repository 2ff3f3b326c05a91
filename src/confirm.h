// The --interactive question.
#pragma once

// Ask "ACTION NAME?" on the listing stream and read one line of answer
// from the terminal, or from standard input when neither the archive nor
// a -T list uses it. True for an answer starting with y or Y; false for
// any other, and for every question once the answers have run out.
bool confirm(const char *message_action, const char *message_name);
