// Human-readable sizes for the --totals lines.
#pragma once

#include <string>

// VALUE in bytes scaled by powers of 1024 and rounded up: "500B", "1.5KiB",
// "10KiB", "20MiB"; one decimal below 10, whole numbers otherwise.
std::string human_readable_size(double value);
