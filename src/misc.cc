// File-system support shared by the archive operations.
#include "misc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "paxerror.h"

// ------------------------------------------------------------------
// Working directory stack (-C)

namespace {
// One -C directory. A saved entry can be re-entered through its descriptor,
// or through its absolute name when no descriptor could be kept.
struct working_directory_entry {
  std::string name;
  bool saved = false;
  int fd = -1;
  std::string abspath;
};
}  // namespace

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
    if (!*p || (p[0] == '.' && !p[1])) return (int)wd.size() - 1;
  }
  wd.push_back({dir, false, -1, {}});
  return (int)wd.size() - 1;
}

int chdir_count() { return wd.empty() ? 0 : (int)wd.size() - 1; }

static std::string current_dir_name_or_die() {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) FATAL_ERROR((0, errno, "Cannot save working directory"));
  return cwd.get();
}

// Save the directory in effect so that it can be re-entered later.
static void save_working_directory(working_directory_entry &e) {
  e.saved = true;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void chdir_do(int i) {
  if (i == wd_current) return;
  if (wd.empty()) return;  // no -C recorded: only "." exists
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
// Status, access times, removal, the deferred removal queue, backups



