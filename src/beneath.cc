// Resolution of member names beneath the extraction directory.
//
// The kernel's openat2 with RESOLVE_BENEATH answers the common case in one
// call. It refuses every absolute link, even one into the extraction
// directory, and may be missing or filtered: then a walk opens each
// component without following links and judges each link itself.
#include "beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "common.h"
#include "misc.h"

namespace {

// The extraction directory of one -C entry.
struct root_info {
  int fd = -1;       // O_PATH descriptor, kept for the run
  std::string real;  // its real path, for absolute link targets
  bool is_slash = false;
};

std::unordered_map<int, root_info> roots;

// Directories resolved lately, reused by the members that follow in them
// (a directory and its parent alternate as a tree is extracted).
struct cache_entry {
  int chdir = -1;
  std::string dir;
  int fd = -1;
  bool owned = false;
};
enum { CACHE_SIZE = 4 };
cache_entry cache[CACHE_SIZE];
unsigned cache_next;  // the slot to reuse next
int cache_last = -1;  // the slot answered last, never the one reused

bool openat2_usable = true;

enum { MAX_LINKS = 40 };

root_info *current_root() {
  int i = chdir_current();
  auto it = roots.find(i);
  if (it != roots.end()) return it->second.fd < 0 ? nullptr : &it->second;
  root_info &r = roots[i];
  r.fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r.fd < 0) return nullptr;
  struct stat here, slash;
  r.is_slash = fstat(r.fd, &here) == 0 && stat("/", &slash) == 0 && here.st_dev == slash.st_dev &&
               here.st_ino == slash.st_ino;
  if (!r.is_slash) {
    char *p = realpath(".", nullptr);
    if (p) {
      r.real = p;
      free(p);
    }
  }
  return &r;
}

void split_into(std::deque<std::string> &comps, const std::string &path, bool front) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.emplace_back(path, i, j - i);
    i = j + 1;
  }
  if (front)
    comps.insert(comps.begin(), parts.begin(), parts.end());
  else
    comps.insert(comps.end(), parts.begin(), parts.end());
}

// Walk DIR from the root one component at a time, judging each link.
// Answers a new descriptor, the root's own (*OWNED false), or -1.
int walk(root_info *root, const std::string &dir, bool *owned) {
  std::vector<int> stack;
  auto drop = [&stack]() {
    for (int fd : stack) close(fd);
    stack.clear();
  };
  std::deque<std::string> comps;
  split_into(comps, dir, false);
  int links = 0;
  while (!comps.empty()) {
    std::string c = std::move(comps.front());
    comps.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (stack.empty()) {
        errno = EXDEV;
        return -1;
      }
      close(stack.back());
      stack.pop_back();
      continue;
    }
    int cur = stack.empty() ? root->fd : stack.back();
    int fd = openat(cur, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      int e = errno;
      if (fd >= 0) close(fd);
      drop();
      errno = e;
      return -1;
    }
    if (S_ISDIR(st.st_mode)) {
      stack.push_back(fd);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      close(fd);
      drop();
      errno = ENOTDIR;
      return -1;
    }
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlinkat(fd, "", target.data(), target.size());
    close(fd);
    if (n < 0 || (size_t)n >= target.size() || ++links > MAX_LINKS) {
      drop();
      errno = n < 0 ? errno : ELOOP;
      return -1;
    }
    target.resize(n);
    if (target[0] == '/') {
      // Absolute: only a target inside the root's real path is followed.
      const std::string &real = root->real;
      if (real.empty() || target.compare(0, real.size(), real) != 0 ||
          (target.size() > real.size() && target[real.size()] != '/' && real != "/")) {
        drop();
        errno = EXDEV;
        return -1;
      }
      drop();
      split_into(comps, target.substr(real.size()), true);
    } else
      split_into(comps, target, true);
  }
  if (stack.empty()) {
    *owned = false;
    return root->fd;
  }
  int fd = stack.back();
  stack.pop_back();
  drop();
  *owned = true;
  return fd;
}

int resolve(root_info *root, const std::string &dir, bool *owned) {
  if (dir.empty()) {
    *owned = false;
    return root->fd;
  }
  if (openat2_usable) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = (int)syscall(SYS_openat2, root->fd, dir.c_str(), &how, sizeof how);
    if (fd >= 0) {
      *owned = true;
      return fd;
    }
    if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
      openat2_usable = false;
    // EXDEV may still be an absolute link that lands inside.
    else if (errno != EXDEV && errno != EAGAIN)
      return -1;
  }
  return walk(root, dir, owned);
}

}  // namespace

static void drop_entry(cache_entry &c) {
  if (c.owned && c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.owned = false;
  c.chdir = -1;
  c.dir.clear();
}

void beneath_kernel_resolution(bool on) {
  openat2_usable = on;
  beneath_forget();
}

void beneath_forget() {
  for (cache_entry &c : cache) drop_entry(c);
}

void beneath_forget_roots() {
  beneath_forget();
  for (auto &r : roots)
    if (r.second.fd >= 0) close(r.second.fd);
  roots.clear();
}

int beneath_parent(const char *name, const char **base) {
  *base = name;
  if (absolute_names_option || name[0] == '/') return AT_FDCWD;
  root_info *root = current_root();
  if (!root || root->is_slash) return AT_FDCWD;

  // The last component. Trailing slashes would make every call on it
  // follow a link there: it is answered without them, from a copy.
  size_t end = strlen(name);
  while (end > 1 && name[end - 1] == '/') end--;
  size_t slash = end;
  while (slash > 0 && name[slash - 1] != '/') slash--;
  *base = name + slash;
  if (name[end]) {
    static std::string bases[CACHE_SIZE];
    static unsigned base_next;
    std::string &copy = bases[base_next++ % CACHE_SIZE];
    copy.assign(name + slash, end - slash);
    *base = copy.c_str();
  }
  std::string dir(name, slash ? slash - 1 : 0);

  int here = chdir_current();
  for (int i = 0; i < CACHE_SIZE; i++)
    if (cache[i].fd >= 0 && cache[i].chdir == here && cache[i].dir == dir) {
      cache_last = i;
      return cache[i].fd;
    }
  bool owned;
  int fd = resolve(root, dir, &owned);
  if (fd < 0) return -1;
  // A caller may still hold the previous answer (a link's target and its
  // new name).
  int slot = cache_next++ % CACHE_SIZE;
  if (slot == cache_last) slot = cache_next++ % CACHE_SIZE;
  cache_last = slot;
  cache_entry &c = cache[slot];
  drop_entry(c);
  c.fd = fd;
  c.owned = owned;
  c.chdir = here;
  c.dir = std::move(dir);
  return fd;
}

bool beneath_ok(const char *name) {
  const char *base;
  return beneath_parent(name, &base) != -1 || errno != EXDEV;
}

bool beneath_dir_ok(const char *name) {
  std::string dir = name;
  dir += "/.";
  return beneath_ok(dir.c_str());
}

// ---------------------------------------------------------------- calls

int beneath_lstat(const char *name, struct stat *st) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : fstatat(dir_fd, base, st, AT_SYMLINK_NOFOLLOW);
}

int beneath_mkdir(const char *name, mode_t mode) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : mkdirat(dir_fd, base, mode);
}

int beneath_rename(const char *from, const char *to) {
  const char *from_base, *to_base;
  int from_dir = beneath_parent(from, &from_base);
  if (from_dir == -1) return -1;
  int to_dir = beneath_parent(to, &to_base);
  if (to_dir == -1) return -1;
  int r = renameat(from_dir, from_base, to_dir, to_base);
  // Directories moved: what was resolved through them is stale.
  if (r == 0) beneath_forget();
  return r;
}

int beneath_open_dir(const char *name) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : openat(dir_fd, base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Names that can only mean "." or "/" are never removed.
static bool cwd_or_root(const char *p) {
  for (; *p; p++)
    if (*p != '/' && !(*p == '.' && (p[1] == '/' || p[1] == '\0'))) return false;
  return true;
}

static int rmdir_at(int dir_fd, const char *base) {
  if (cwd_or_root(base)) {
    errno = 0;
    return -1;
  }
  return unlinkat(dir_fd, base, AT_REMOVEDIR);
}

int beneath_remove_at(int dir_fd, const char *base, enum remove_option option) {
  if (unlinkat(dir_fd, base, 0) == 0) return 1;
  if (errno != EPERM && errno != EISDIR) return 0;
  if (rmdir_at(dir_fd, base) == 0) return 1;
  switch (errno) {
    case 0:
    case EEXIST:
    case ENOTEMPTY:
      break;
    default:
      return 0;
  }
  if (option == WANT_DIRECTORY_REMOVE_OPTION) return -1;
  if (option != RECURSIVE_REMOVE_OPTION) return 0;
  // Emptied through its own descriptor: whatever its entries are, none
  // is followed.
  int fd = openat(dir_fd, base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR *dirp = fdopendir(fd);
  if (!dirp) {
    int e = errno;
    close(fd);
    errno = e;
    return 0;
  }
  std::vector<std::string> entries;
  for (;;) {
    errno = 0;
    struct dirent *dp = readdir(dirp);
    if (!dp) break;
    const char *n = dp->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    entries.emplace_back(n);
  }
  int ok = errno == 0;
  for (size_t i = 0; ok && i < entries.size(); i++)
    ok = beneath_remove_at(dirfd(dirp), entries[i].c_str(), RECURSIVE_REMOVE_OPTION) == 1;
  int e = errno;
  closedir(dirp);
  errno = e;
  return ok && rmdir_at(dir_fd, base) == 0;
}

int beneath_remove(const char *name, enum remove_option option) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  if (dir_fd == -1) return 0;
  // The directory descriptors cached may be among what goes.
  int r = beneath_remove_at(dir_fd, base, option);
  int e = errno;
  beneath_forget();
  errno = e;
  return r;
}
