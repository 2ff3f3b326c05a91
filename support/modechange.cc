// Mode changes in the manner of chmod.
#include "modechange.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

// Parses a chmod-style mode string into an array of clauses and applies that array to a file mode.
// mode_compile makes octal digits one '=' clause over all the bits and gives each symbolic
// operator a clause of its own; finish copies them to the heap behind a MODE_DONE terminator.
// mode_adjust walks the array up to that terminator, so a later clause works on what the earlier
// ones left.
#define CHMOD_MODE_BITS (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO)

enum mode_flag { MODE_DONE, MODE_ORDINARY_CHANGE, MODE_X_IF_ANY_X, MODE_COPY_EXISTING };

struct mode_change {
  char op;  // '=', '+' or '-'
  mode_flag flag;
  mode_t affected;  // bits of the who-letters; 0: all, outside the umask
  // For MODE_COPY_EXISTING this is the rwx mask of the class to copy from, otherwise the bits to
  // set or clear.
  mode_t value;
  mode_t mentioned;  // bits named explicitly
};

static mode_change *finish(std::vector<mode_change> &v) {
  v.push_back({0, MODE_DONE, 0, 0, 0});
  mode_change *res = new mode_change[v.size()];
  std::copy(v.begin(), v.end(), res);
  return res;
}

struct mode_change *mode_compile(const char *mode_string) {
  std::vector<mode_change> v;
  const char *p = mode_string;

  // A leading octal digit commits the whole string to octal, so "7x" is invalid rather than
  // symbolic.
  if (*p >= '0' && *p <= '7') {
    mode_t octal = 0;
    for (; *p; p++) {
      if (*p < '0' || *p > '7') return nullptr;
      octal = octal * 8 + (*p - '0');
      // Tested after each digit, so a long string is refused before octal can overflow: "7777"
      // passes, "10000" does not.
      if (octal > CHMOD_MODE_BITS) return nullptr;
    }
    v.push_back({'=', MODE_ORDINARY_CHANGE, CHMOD_MODE_BITS, octal, CHMOD_MODE_BITS});
    return finish(v);
  }

  for (;;) {
    mode_t affected = 0;
    for (;; p++) {
      if (*p == 'u')
        affected |= S_ISUID | S_IRWXU;
      else if (*p == 'g')
        affected |= S_ISGID | S_IRWXG;
      else if (*p == 'o')
        affected |= S_ISVTX | S_IRWXO;
      else if (*p == 'a')
        affected |= CHMOD_MODE_BITS;
      else
        break;
    }
    // An operator is required even without who-letters, which also rejects "" and the trailing
    // comma in "u+x,".
    if (*p != '=' && *p != '+' && *p != '-') return nullptr;
    // Operators may share their who-letters: "u+r-w" yields two clauses, both for u.
    while (*p == '=' || *p == '+' || *p == '-') {
      char op = *p++;
      mode_t value = 0;
      mode_flag flag = MODE_COPY_EXISTING;
      switch (*p) {
        case 'u':
          value = S_IRWXU;
          p++;
          break;
        case 'g':
          value = S_IRWXG;
          p++;
          break;
        case 'o':
          value = S_IRWXO;
          p++;
          break;
        default:
          // No letters at all is valid: "u=" has value 0 and clears the user bits.
          flag = MODE_ORDINARY_CHANGE;
          for (;; p++) {
            if (*p == 'r')
              value |= S_IRUSR | S_IRGRP | S_IROTH;
            else if (*p == 'w')
              value |= S_IWUSR | S_IWGRP | S_IWOTH;
            else if (*p == 'x')
              value |= S_IXUSR | S_IXGRP | S_IXOTH;
            else if (*p == 'X')
              flag = MODE_X_IF_ANY_X;
            else if (*p == 's')
              value |= S_ISUID | S_ISGID;
            else if (*p == 't')
              value |= S_ISVTX;
            else
              break;
          }
      }
      v.push_back({op, flag, affected, value, affected ? affected & value : value});
    }
    if (*p == ',') {
      p++;
      continue;
    }
    if (*p == '\0') return finish(v);
    return nullptr;
  }
}

mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, const struct mode_change *changes,
                   mode_t *pmode_bits) {
  mode_t newmode = oldmode & CHMOD_MODE_BITS;
  mode_t mode_bits = 0;
  for (; changes->flag != MODE_DONE; changes++) {
    mode_t affected = changes->affected;
    // chmod keeps set-ID bits of directories unless they are named.
    mode_t omit_change = (dir ? S_ISUID | S_ISGID : 0) & ~changes->mentioned;
    mode_t value = changes->value;
    switch (changes->flag) {
      case MODE_COPY_EXISTING:
        // "g=u" on 0640: 0700 & 0640 is 0600, spread to 0666 here and cut to 0060 by the affected
        // mask below, giving 0660.
        value &= newmode;
        value = (value & (S_IRUSR | S_IRGRP | S_IROTH) ? S_IRUSR | S_IRGRP | S_IROTH : 0) |
                (value & (S_IWUSR | S_IWGRP | S_IWOTH) ? S_IWUSR | S_IWGRP | S_IWOTH : 0) |
                (value & (S_IXUSR | S_IXGRP | S_IXOTH) ? S_IXUSR | S_IXGRP | S_IXOTH : 0);
        break;
      case MODE_X_IF_ANY_X:
        if ((newmode & (S_IXUSR | S_IXGRP | S_IXOTH)) || dir) value |= S_IXUSR | S_IXGRP | S_IXOTH;
        break;
      default:
        break;
    }
    // With umask 022 a bare "+w" shrinks from 0222 to 0200, while "a+w" keeps 0222.
    value &= (affected ? affected : ~umask_value) & ~omit_change;
    switch (changes->op) {
      case '=': {
        // "g=rx" on a directory 02755 mentions only 0050, so the set-group-ID bit stays in
        // preserved.
        mode_t preserved = (affected ? ~affected : 0) | omit_change;
        mode_bits |= CHMOD_MODE_BITS & ~preserved;
        newmode = (newmode & preserved) | value;
        break;
      }
      case '+':
        mode_bits |= value;
        newmode |= value;
        break;
      default:
        mode_bits |= value;
        newmode &= ~value;
        break;
    }
  }
  if (pmode_bits) *pmode_bits = mode_bits;
  return newmode;
}
