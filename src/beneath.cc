// Resolution of member names beneath the extraction directory.
//
// The kernel's openat2 with RESOLVE_BENEATH answers the common case in one
// call. It refuses every absolute link, even one into the extraction
// directory, and may be missing or filtered: then a walk opens each
// component without following links and judges each link itself.
#include "beneath.h"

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

int beneath_parent(const char *name, const char **base) {
  *base = name;
  if (absolute_names_option || name[0] == '/') return AT_FDCWD;
  root_info *root = current_root();
  if (!root || root->is_slash) return AT_FDCWD;

  // The last component, trailing slashes kept with it.
  size_t end = strlen(name);
  while (end > 1 && name[end - 1] == '/') end--;
  size_t slash = end;
  while (slash > 0 && name[slash - 1] != '/') slash--;
  *base = name + slash;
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
