// Symbolic and octal mode changes, as chmod takes them (--mode).
#pragma once

#include <sys/types.h>

struct mode_change;

// Compile CHANGES ("0644", "u+x,go-w", ...); null when they are invalid.
// The result lives for the whole run.
struct mode_change *mode_compile(const char *changes);

// OLDMODE with CHANGES applied; clauses without u/g/o/a leave the bits of
// UMASK_VALUE alone, as chmod does. Returns permission bits only; the bits
// that were touched go to *PMODE_BITS when it is not null.
mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, const struct mode_change *changes,
                   mode_t *pmode_bits);
