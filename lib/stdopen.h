// Descriptors 0, 1 and 2 made safe at start.
#pragma once

// Open each of descriptors 0, 1 and 2 that is closed, with the access
// opposite to its normal use, so no file opened later takes its number.
// Returns 0, or an errno value when one could not be opened.
int stdopen();
