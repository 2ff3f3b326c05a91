// File-system support shared by the archive operations.
#include "misc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backupfile.h"
#include "paxerror.h"
#include "quotearg.h"

// ------------------------------------------------------------------
// Working directory stack (-C)

namespace {
// One -C directory. A saved entry can be re-entered through its descriptor,
// or through its absolute name when no descriptor could be kept.
struct working_directory_entry {
  std::string name;
  bool saved = false;
  // Descriptor for fchdir; -1 while unsaved, or when abspath is used instead.
  int fd = -1;
  std::string abspath;
};
}  // namespace

// Entry 0 is ".", the starting directory. A later entry with a relative name is relative to the
// entry before it, so the order matters.
static std::vector<working_directory_entry> wd;
static int wd_current;  // index of the directory in effect

int chdir_arg(const char *dir) {
  if (wd.empty()) wd.push_back({".", false, -1, {}});
  if (*dir) {
    const char *p = dir;
    while (p[0] == '.' && p[1] == '/') {
      p += 2;
      while (*p == '/') p++;
    }
    // Names such as "." or ".//" change nothing, so they share the index of the latest entry
    // instead of adding one.
    if (!*p || (p[0] == '.' && !p[1])) return (int)wd.size() - 1;
  }
  wd.push_back({dir, false, -1, {}});
  return (int)wd.size() - 1;
}

// Leaves out entry 0, so the result is also the highest valid index.
int chdir_count() {
  return wd.empty() ? 0 : (int)wd.size() - 1;
}

int chdir_current() { return wd_current; }

static std::string current_dir_name_or_die() {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) FATAL_ERROR((0, errno, "Cannot save working directory"));
  return cwd.get();
}

// Save the directory in effect so that it can be re-entered later.
static void save_working_directory(working_directory_entry &e) {
  e.saved = true;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A descriptor of 0 to 2 is possible when a standard stream is closed. It is moved above them so
  // that stream input or output never lands on the directory. If the move fails, fd is -1 and the
  // absolute name is used.
  if (fd >= 0 && fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = moved;
  }
  if (fd < 0) {
    e.abspath = current_dir_name_or_die();
    return;
  }
  // Keep one descriptor free for the work to come.
  int spare = dup(fd);
  if (spare < 0) {
    if (errno != EMFILE) FATAL_ERROR((0, errno, "Cannot save working directory"));
    close(fd);
    e.abspath = current_dir_name_or_die();
    return;
  }
  close(spare);
  e.fd = fd;
}

// chdir to an absolute NAME that may exceed the system's path limit.
static int chdir_long(const std::string &name) {
  if (chdir(name.c_str()) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  if (chdir("/") != 0) return -1;
  size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && name[i] == '/') i++;
    size_t j = name.find('/', i);
    if (j == std::string::npos) j = name.size();
    if (j > i && chdir(name.substr(i, j - i).c_str()) != 0) return -1;
    i = j;
  }
  return 0;
}

// Going from entry 0 to 2 in {".", "a", "b"} saves 0, recurses to enter "a", then enters "b".
// Entry 1 stays unsaved, as it was only passed through; returning to it later goes back to 0 and
// enters "a" again.
void chdir_do(int i) {
  if (i == wd_current) return;
  if (wd.empty()) return;  // no -C recorded: only "." exists
  // This must happen before any chdir, because saving opens "." and so records whatever directory
  // is in effect.
  if (!wd[wd_current].saved) save_working_directory(wd[wd_current]);

  working_directory_entry &curr = wd[i];
  if (curr.saved) {
    int rc = curr.fd >= 0 ? fchdir(curr.fd) : chdir_long(curr.abspath);
    if (rc != 0) FATAL_ERROR((0, errno, "Cannot change working directory"));
  } else {
    if (i > 0 && curr.name[0] != '/') chdir_do(i - 1);
    if (chdir(curr.name.c_str()) != 0) chdir_fatal(curr.name.c_str());
  }
  wd_current = i;
}

// ------------------------------------------------------------------
// Status, access times, removal, backups

int deref_stat(bool deref, const char *name, struct stat *buf) {
  return deref ? stat(name, buf) : lstat(name, buf);
}

int set_file_atime(int fd, const char *file, struct timespec const atime[2]) {
  if (fd >= 0) {
    // UTIME_OMIT leaves the modification time alone. The fallback below sets both times, so
    // atime[1] must hold the modification time to keep.
    struct timespec only_atime[2] = {atime[0], {0, UTIME_OMIT}};
    if (futimens(fd, only_atime) == 0) return 0;
  }
  struct timespec ts[2] = {atime[0], atime[1]};
  return fd >= 0 ? futimens(fd, ts) : utimensat(AT_FDCWD, file, ts, 0);
}

// ---- removal

// True for names that can only mean "." or "/": every component empty or ".".
static bool cwd_or_root_name(const char *p) {
  if (!*p) return false;
  for (; *p; p++) {
    if (*p == '/') continue;
    if (*p == '.' && (p[1] == '/' || p[1] == '\0')) continue;
    return false;
  }
  return true;
}

int safer_rmdir(const char *file_name) {
  if (cwd_or_root_name(file_name)) {
    // An errno of 0 marks a refusal made here and not by the system; remove_any_file handles it
    // together with the non-empty cases.
    errno = 0;
    return -1;
  }
  return rmdir(file_name);
}

bool list_directory(const char *name, std::vector<std::string> &entries) {
  DIR *dir = opendir(name);
  if (!dir) return false;
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared before each call and kept across closedir.
    errno = 0;
    struct dirent *dp = readdir(dir);
    if (!dp) break;
    const char *n = dp->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    entries.emplace_back(n);
  }
  int e = errno;
  closedir(dir);
  errno = e;
  return e == 0;
}

// Returns 1 when removed, 0 on failure, and -1 only for a directory that was not removed under
// WANT_DIRECTORY_REMOVE_OPTION.
int remove_any_file(const char *file_name, enum remove_option option) {
  // Most names cleared are files: unlink first, rmdir only for what looks
  // like a directory. Here unlink refuses directories even to the
  // superuser (EISDIR), so trying it first is safe for everyone.
  if (unlink(file_name) == 0) return 1;
  if (errno != EPERM && errno != EISDIR) return 0;
  if (safer_rmdir(file_name) == 0) return 1;

  switch (errno) {
    case ENOTDIR:
      return 0;
    case 0:
    case EEXIST:
    case ENOTEMPTY:
      switch (option) {
        case ORDINARY_REMOVE_OPTION:
          break;
        case WANT_DIRECTORY_REMOVE_OPTION:
          return -1;
        case RECURSIVE_REMOVE_OPTION: {
          std::vector<std::string> entries;
          // The whole listing is read and the directory closed before recursing, so deep trees do
          // not hold one open descriptor per level.
          if (!list_directory(file_name, entries)) return 0;
          std::string path;
          for (const std::string &entry : entries) {
            path = file_name;
            if (path.empty() || path.back() != '/') path += '/';
            path += entry;
            if (!remove_any_file(path.c_str(), RECURSIVE_REMOVE_OPTION)) return 0;
          }
          return safer_rmdir(file_name) == 0;
        }
      }
      break;
  }
  return 0;
}

// ---- backups

static std::string before_backup_name;
// Empty when there is nothing to undo. Only the latest backup is remembered, since each
// maybe_backup_file call resets it.
static std::optional<std::string> after_backup_name;

// host:file, unless --force-local: a colon that is not first, no slash before it.
static bool remote_archive_name(const char *name) {
  if (force_local_option) return false;
  const char *colon = strchr(name, ':');
  if (!colon || colon == name) return false;
  return memchr(name, '/', colon - name) == nullptr;
}

// True means the caller may go on, whether or not a backup was made: a missing file, a directory,
// a device used as the archive and disabled backups all return true without renaming. False
// follows a reported stat or rename error.
bool maybe_backup_file(const char *file_name, bool this_is_the_archive) {
  before_backup_name = file_name;
  after_backup_name.reset();

  if (this_is_the_archive && remote_archive_name(file_name)) return true;
  struct stat file_stat;
  if (stat(file_name, &file_stat) != 0) {
    if (errno == ENOENT) return true;
    stat_error(file_name);
    return false;
  }
  if (S_ISDIR(file_stat.st_mode)) return true;
  if (this_is_the_archive && (S_ISBLK(file_stat.st_mode) || S_ISCHR(file_stat.st_mode)))
    return true;
  if (backup_type == no_backups) return true;

  std::string after = find_backup_file_name(file_name, (enum backup_type)backup_type);
  if (rename(file_name, after.c_str()) == 0) {
    if (verbose_option)
      fprintf(stdlis, "Renaming %s to %s\n", quote_n(0, file_name), quote_n(1, after.c_str()));
    after_backup_name = after;
    return true;
  }
  int e = errno;
  ERROR((0, e, "%s: Cannot rename to %s", quotearg_colon(file_name), quote_n(1, after.c_str())));
  return false;
}

void undo_last_backup() {
  if (!after_backup_name) return;
  const char *after = after_backup_name->c_str();
  const char *before = before_backup_name.c_str();
  if (rename(after, before) != 0) {
    int e = errno;
    ERROR((0, e, "%s: Cannot rename to %s", quotearg_colon(after), quote_n(1, before)));
  }
  if (verbose_option)
    fprintf(stdlis, "Renaming %s back to %s\n", quote_n(0, after), quote_n(1, before));
  after_backup_name.reset();
}

// ---- name buffers

struct namebuf {
  std::string buffer;
  // Length including the final slash; namebuf_name cuts back to it before adding the next name.
  size_t dir_length;
};

namebuf_t namebuf_create(const char *dir) {
  namebuf_t buf = new namebuf;
  buf->buffer = dir;
  if (buf->buffer.empty() || buf->buffer.back() != '/') buf->buffer += '/';
  buf->dir_length = buf->buffer.size();
  return buf;
}

void namebuf_free(namebuf_t buf) {
  delete buf;
}

// The result points into the buffer, so it lasts only until the next call with the same BUF or
// namebuf_free.
const char *namebuf_name(namebuf_t buf, const char *name) {
  buf->buffer.resize(buf->dir_length);
  buf->buffer += name;
  return buf->buffer.c_str();
}

// ---- string and time-text utilities

void code_ns_fraction(int ns, char *p) {
  if (ns == 0) {
    *p = '\0';
    return;
  }
  int i = 9;
  *p++ = '.';
  while (ns % 10 == 0) {
    ns /= 10;
    i--;
  }
  p[i] = '\0';
  for (;;) {
    p[--i] = '0' + ns % 10;
    if (i == 0) break;
    ns /= 10;
  }
}

char const *code_timespec(struct timespec t, char *sbuf) {
  time_t s = t.tv_sec;
  long ns = t.tv_nsec;
  bool negative = s < 0;
  if (ns < 0 || ns >= 1000000000) ns = 0;
  // tv_nsec counts forward from tv_sec, so a negative time is turned into sign and magnitude: -2 s
  // with 500000000 ns becomes "-1.5". With -1 s and 750000000 ns, s becomes 0, and the sign taken
  // earlier still gives "-0.25".
  if (negative && ns != 0) {
    s++;
    ns = 1000000000 - ns;
  }
  // Negating as unsigned avoids signed overflow for the smallest time_t.
  uintmax_t magnitude = negative ? -(uintmax_t)s : (uintmax_t)s;
  int n = snprintf(sbuf, TIMESPEC_STRSIZE_BOUND, "%s%ju", negative ? "-" : "", magnitude);
  code_ns_fraction((int)ns, sbuf + n);
  return sbuf;
}

// Stops at the first character, so "///" becomes "/" and not an empty name.
char *zap_slashes(char *name) {
  if (!name || !*name) return name;
  char *q = name + strlen(name) - 1;
  while (q > name && *q == '/') *q-- = '\0';
  return name;
}

void zap_slashes(std::string &name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
}

// Matches whole components only: with "usr" replaced by "opt", "usr/bin" becomes "opt/bin", while
// "usr2/x" and "usr" alone stay as they are.
void replace_prefix(std::string &name, const char *old_prefix, size_t old_len,
                    const char *new_prefix, size_t new_len) {
  if (name.size() > old_len && name.compare(0, old_len, old_prefix, old_len) == 0 &&
      name[old_len] == '/')
    name.replace(0, old_len, new_prefix, new_len);
}
