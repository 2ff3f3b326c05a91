// Backup file names: simple (name + suffix) and numbered (name.~N~).
#include "backupfile.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argmatch.h"
#include "common.h"

// Turns a backup control word into a backup kind and works out the name that a file's backup gets;
// nothing is renamed here. The two tables are parallel, so the index that the keyword search finds
// in the first selects the kind in the second. For the numbered kinds the file's directory is
// scanned for the highest existing number, which is handled as a digit string throughout and so
// can't overflow.
static const char *const backup_args[] = {"none", "off",      "simple", "never", "existing",
                                          "nil",  "numbered", "t",      nullptr};
static const enum backup_type backup_types[] = {no_backups,
                                                no_backups,
                                                simple_backups,
                                                simple_backups,
                                                numbered_existing_backups,
                                                numbered_existing_backups,
                                                numbered_backups,
                                                numbered_backups};

// An absent or empty word means "existing".
static enum backup_type get_version(const char *context, const char *version) {
  if (!version || !*version) return numbered_existing_backups;
  return XARGMATCH(context, version, backup_args, backup_types);
}

enum backup_type xget_version(const char *context, const char *version) {
  // An empty VERSION falls through to the environment just as a null one does.
  if (version && *version) return get_version(context, version);
  return get_version("$VERSION_CONTROL", getenv("VERSION_CONTROL"));
}

// Decimal increment of a digit string, one digit longer on a carry out.
static std::string next_number(std::string digits) {
  // Works from the last digit while there is a carry: "199" becomes "190", "100", then "200". With
  // "99" the carry leaves the loop and "1" is put in front of "00".
  size_t i = digits.size();
  while (i > 0) {
    if (digits[--i] != '9') {
      digits[i]++;
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// The longer string is the larger number, "10" over "9", which holds only because highest_version
// takes no number with a leading zero. An empty string loses to any number.
static bool bigger_number(const std::string &a, const std::string &b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// The highest N of BASE.~N~ in DIR, or an empty string when there is none.
static std::string highest_version(const std::string &dir, const std::string &base) {
  std::string best;
  DIR *dirp = opendir(dir.c_str());
  if (!dirp) return best;
  while (struct dirent *dp = readdir(dirp)) {
    const char *n = dp->d_name;
    size_t nlen = strlen(n);
    // The shortest ending, such as ".~1~", has four characters, so the reads of p[0] to p[2] below
    // stay inside the name.
    if (nlen < base.size() + 4 || memcmp(n, base.data(), base.size()) != 0) continue;
    const char *p = n + base.size();
    if (p[0] != '.' || p[1] != '~' || p[2] < '1' || p[2] > '9') continue;
    const char *q = p + 2;
    while (*q >= '0' && *q <= '9') q++;
    if (q[0] != '~' || q[1] != '\0') continue;
    std::string number(p + 2, q);
    if (bigger_number(number, best)) best = number;
  }
  closedir(dirp);
  return best;
}

std::string find_backup_file_name(const char *file, enum backup_type kind) {
  std::string name = file;
  size_t slash = name.rfind('/');
  size_t base_offset = slash == std::string::npos ? 0 : slash + 1;
  // The directory part keeps its slash: "a/b" gives "a/" and "b", while a plain "b" is looked up
  // in ".".
  std::string dir = base_offset ? name.substr(0, base_offset) : ".";
  std::string base = name.substr(base_offset);

  std::string backup = name;
  if (kind == simple_backups)
    backup += simple_backup_suffix;
  else {
    std::string highest = highest_version(dir, base);
    if (highest.empty() && kind == numbered_existing_backups)
      backup += simple_backup_suffix;
    else
      backup += ".~" + (highest.empty() ? std::string("1") : next_number(highest)) + "~";
  }

  // Keep the last component within the directory's name limit.
  size_t component = backup.size() - base_offset;
  // POSIX guarantees names of at least 14 bytes, so shorter ones need no pathconf call.
  if (component > 14) {
    long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = 255;
    if (component > (size_t)limit) {
      // The suffix or number gives way to a single "~". With a limit of 255, a 255-byte base would
      // give 256 bytes, so it is cut to 254 bytes plus "~".
      std::string short_base = base + "~";
      if (short_base.size() > (size_t)limit) short_base = base.substr(0, limit - 1) + "~";
      backup = name.substr(0, base_offset) + short_base;
    }
  }
  return backup;
}
