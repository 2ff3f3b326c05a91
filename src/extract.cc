// Extracting members into the file system.
//
// Directories get their times, mode and owner only after their contents
// (the delayed set-stat stack), and links whose targets could lead outside
// the extraction directory are made only at the end of the run, standing in
// the meantime as empty mode-0 placeholder files (the delayed links).
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "beneath.h"
#include "buffer.h"
#include "common.h"
#include "confirm.h"
#include "create.h"
#include "delayed.h"
#include "incremen.h"
#include "list.h"
#include "misc.h"
#include "multivol.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sigtemp.h"
#include "sparse.h"
#include "sysio.h"
#include "system.h"
#include "writers.h"
#include "xattrs.h"

// Settings fixed by extr_init for the whole run.
static bool we_are_root;      // effective user is root
static mode_t newdir_umask;   // the umask the program started with
static mode_t current_umask;  // mask applied to archived permissions
dev_t root_device;

enum { MODE_RWX = S_IRWXU | S_IRWXG | S_IRWXO, MODE_WXUSR = S_IWUSR | S_IXUSR };

// What is known about a file's permissions when its status is set.
enum permstatus {
  perm_unknown,   // may have existed before; do not assume archived permissions
  perm_archived,  // created here from the archived mode
  perm_interdir   // an intermediate directory made here
};

enum recover { recover_no, recover_ok, recover_skip };

// Every directory whose status is set at the end, newest last. A later
// member may go back into any directory, so entries stay until the end of
// the run; the list finds the one entry of each directory by its -C
// directory and name.
static delayed::dir_list delayed_dirs;

// Placeholder files standing for links not yet made, newest last.
static delayed::link_list delayed_links;

static bool timespec_eq(struct timespec a, struct timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static bool is_slash(char c) {
  return c == '/';
}

// The delayed link whose placeholder is the file ST describes, or npos.
static size_t find_placeholder(struct stat const *st) {
  size_t i = delayed_links.find(st->st_dev, st->st_ino);
  if (i == delayed::npos || !timespec_eq(delayed_links.info(i).mtime, st->st_mtim))
    return delayed::npos;
  return i;
}

// The process's own ids, read once: a file made here already has them.
static uid_t our_uid;
static gid_t our_gid;

// Whether the directory holding FILE_NAME gives new files its own group
// (set-group-ID): then a new file's group is not the process's. The last
// directory asked about is remembered; making or changing a directory
// forgets it.
static std::string setgid_dir_name;
static int setgid_dir_chdir = -1;
static bool setgid_dir_answer;

static void forget_setgid_dir() {
  setgid_dir_chdir = -1;
}

static bool parent_gives_group(const char *file_name) {
  const char *slash = strrchr(file_name, '/');
  std::string dir = slash ? std::string(file_name, slash - file_name + 1) : std::string(".");
  if (setgid_dir_chdir != chdir_current() || dir != setgid_dir_name) {
    struct stat st;
    setgid_dir_answer = stat(dir.c_str(), &st) != 0 || (st.st_mode & S_ISGID);
    setgid_dir_name = dir;
    setgid_dir_chdir = chdir_current();
  }
  return setgid_dir_answer;
}

// A new regular file FILE_NAME, made by this process, already has the
// archived owner: no fchown, and no bits withheld until it is set.
static bool owner_already_right(const char *file_name) {
  return 0 < same_owner_option && old_files_option != OVERWRITE_OLD_FILES && !to_stdout_option &&
         !to_command_option && current_stat_info.stat.st_uid == our_uid &&
         current_stat_info.stat.st_gid == our_gid && !parent_gives_group(file_name);
}

void extr_init() {
  our_uid = geteuid();
  our_gid = getegid();
  we_are_root = our_uid == 0;
  same_permissions_option += we_are_root;
  same_owner_option += we_are_root;

  newdir_umask = umask(0);
  if (0 < same_permissions_option)
    current_umask = 0;
  else {
    umask(newdir_umask);
    current_umask = newdir_umask;
  }
  fatal_exit_hook = extract_finish;
}

// ---------------------------------------------------------------- status

// Warn about a time stamp that is before the Epoch or in the future.
static void check_time(const char *file_name, struct timespec t) {
  if (t.tv_sec <= 0) {
    WARNOPT(WARN_TIMESTAMP, (0, 0, "%s: implausibly old time stamp %s", quotearg_colon(file_name),
                             tartime(t, true)));
    return;
  }
  // Nothing before the start of the run can be in the future.
  if (t.tv_sec < start_time.tv_sec ||
      (t.tv_sec == start_time.tv_sec && t.tv_nsec <= start_time.tv_nsec))
    return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (t.tv_sec < now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec <= now.tv_nsec)) return;

  time_t ds = t.tv_sec - now.tv_sec;
  long dns = t.tv_nsec - now.tv_nsec;
  if (dns < 0) {
    dns += 1000000000;
    ds--;
  }
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%lld", (long long)ds);
  if (dns) {
    snprintf(buf + n, sizeof buf - n, ".%09ld", dns);
    char *p = buf + strlen(buf);
    while (p[-1] == '0') *--p = '\0';
  }
  WARNOPT(WARN_TIMESTAMP, (0, 0, "%s: time stamp %s is %s s in the future",
                           quotearg_colon(file_name), tartime(t, true), buf));
}

// Status changes by name, on the last component in its directory resolved
// beneath; none follows a link there (but chmod, which cannot help it, on
// a name just seen to be no link).
static int beneath_utimens(const char *name, const struct timespec ts[2]) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : utimensat(dir_fd, base, ts, AT_SYMLINK_NOFOLLOW);
}

static int beneath_lchown(const char *name, uid_t uid, gid_t gid) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : fchownat(dir_fd, base, uid, gid, AT_SYMLINK_NOFOLLOW);
}

static int beneath_chmod(const char *name, mode_t mode) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : fchmodat(dir_fd, base, mode, 0);
}

// Set the mode of FILE_NAME (through FD when it is not -1). ST holds the
// archived mode, CUR_INFO the file's current status or null.
static void set_mode(const char *file_name, struct stat const *st, struct stat const *cur_info,
                     mode_t invert_permissions, enum permstatus permstatus, char typeflag, int fd,
                     bool owner_right, bool cur_info_current) {
  mode_t mode;
  struct stat st1;  // the status read here when none is given
  if (0 < same_permissions_option && permstatus != perm_interdir) {
    mode = st->st_mode;
    // A file made from the archived mode already has it, unless bits were
    // withheld until the owner was set.
    if (permstatus == perm_archived &&
        !(mode & ~(0 < same_owner_option && !owner_right ? (mode_t)S_IRWXU : (mode_t)MODE_RWX)) &&
        typeflag != DIRTYPE && typeflag != KVT_DUMPDIR)
      return;
  } else if (!invert_permissions)
    return;
  else {
    if (!cur_info) {
      if ((fd >= 0 ? fstat(fd, &st1) : beneath_lstat(file_name, &st1)) != 0) {
        stat_error(file_name);
        return;
      }
      cur_info = &st1;
    }
    mode = cur_info->st_mode ^ invert_permissions;
  }
  mode &= 07777;
  // A status read just before, that no attribute set since may have
  // changed, and that already has the mode needs no call.
  if (cur_info_current && cur_info && (cur_info->st_mode & 07777) == mode) return;
  if ((fd >= 0 ? fchmod(fd, mode) : beneath_chmod(file_name, mode)) != 0)
    chmod_error_details(file_name, mode);
}

// Restore times, owner and mode of FILE_NAME from ST (through FD when it
// is not -1). Symbolic links get their owner and times, not a mode.
static void set_stat(const char *file_name, tar_stat const *st, struct stat const *cur_info,
                     mode_t invert_permissions, enum permstatus permstatus, char typeflag,
                     int fd = -1, bool owner_right = false) {
  if (typeflag == DIRTYPE || typeflag == KVT_DUMPDIR) forget_setgid_dir();
  if (typeflag == SYMTYPE && !touch_option) {
    // Some systems cannot date a link: that is no error.
    struct timespec ts[2] = {incremental_option ? st->atime : start_time, st->mtime};
    utimensat(AT_FDCWD, file_name, ts, AT_SYMLINK_NOFOLLOW);
  } else if (typeflag != SYMTYPE && !touch_option && permstatus != perm_interdir) {
    struct timespec ts[2];
    ts[0] = incremental_option ? st->atime : start_time;
    ts[1] = st->mtime;
    if ((fd >= 0 ? futimens(fd, ts) : beneath_utimens(file_name, ts)) != 0)
      utime_error(file_name);
    else {
      check_time(file_name, ts[0]);
      check_time(file_name, ts[1]);
    }
  }

  // A status just read that already has the owner needs no call (given
  // for directories only, where chown changes no mode bits).
  bool owner_same =
      cur_info && cur_info->st_uid == st->stat.st_uid && cur_info->st_gid == st->stat.st_gid;
  if (0 < same_owner_option && permstatus != perm_interdir && !owner_right && !owner_same) {
    uid_t uid = st->stat.st_uid;
    gid_t gid = st->stat.st_gid;
    int r = fd >= 0 ? fchown(fd, uid, gid) : beneath_lchown(file_name, uid, gid);
    if (r < 0)
      chown_error_details(file_name, uid, gid);
    else if (cur_info && (cur_info->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) &&
             (cur_info->st_mode & (S_ISUID | S_ISGID)))
      cur_info = nullptr;  // the change may have cleared those bits
  }

  // After the owner, whose change drops capabilities; before the mode.
  int acl_mask = permstatus != perm_interdir ? xattrs_set(st, file_name, typeflag, fd) : -1;

  if (typeflag != SYMTYPE) {
    // With an ACL, chmod's group bits become its mask; some writers store
    // the owning group's entry there, so the mask set must be kept.
    struct stat mode_st = st->stat;
    if (acl_mask >= 0) mode_st.st_mode = (mode_st.st_mode & ~S_IRWXG) | (mode_t)acl_mask << 3;
    set_mode(file_name, &mode_st, cur_info, invert_permissions, permstatus, typeflag, fd,
             owner_right && acl_mask < 0,
             !xattrs_option && !acls_option && !selinux_context_option);
  }
}

// Remember to set the status of directory FILE_NAME from ST later. A
// directory that already has an entry gets the newer status in its place,
// which stays older than the entries of the directories below it.
static void delay_set_stat(const char *file_name, tar_stat const *st, mode_t invert_permissions,
                           enum permstatus permstatus) {
  int change_dir = chdir_current();
  bool added;
  size_t i = delayed_dirs.find_or_add(change_dir, file_name, &added);
  bool after_links = false;
  if (added)
    delayed_dirs.set_identity(i, st->stat.st_dev, st->stat.st_ino);
  else
    // An entry waiting for links keeps the identity it was given then.
    after_links = delayed_dirs.status(i).after_links;
  delayed::dir_status data;
  data.mode = st->stat.st_mode;
  data.uid = st->stat.st_uid;
  data.gid = st->stat.st_gid;
  // Only incremental runs set access times: other entries need none kept.
  data.atime = incremental_option ? st->atime : timespec{};
  data.mtime = st->mtime;
  data.invert_permissions = invert_permissions;
  data.permstatus = permstatus;
  data.after_links = after_links;
  delayed_dirs.set_status(i, data);
  delayed_dirs.set_xattrs(i, permstatus != perm_interdir ? st->xattrs : xattr_info{});
}

// DIR, an intermediate directory made earlier, turned out to be the
// current member's directory: give its entry the member's status.
static void repair_delayed_set_stat(const char *dir, struct stat const *dir_stat_info) {
  for (size_t i = delayed_dirs.size(); i-- > 0;) {
    if (delayed_dirs.change_dir(i) != chdir_current()) continue;
    const char *name = delayed_dirs.name(i);
    struct stat st;
    if (stat(name, &st) != 0) {
      stat_error(name);
      return;
    }
    if (st.st_dev == dir_stat_info->st_dev && st.st_ino == dir_stat_info->st_ino) {
      // Keep the directory's own identity: the archived device and inode
      // mean nothing here and would fail the rename check.
      delayed_dirs.set_identity(i, st.st_dev, st.st_ino);
      delayed::dir_status data = delayed_dirs.status(i);
      data.mode = current_stat_info.stat.st_mode;
      data.uid = current_stat_info.stat.st_uid;
      data.gid = current_stat_info.stat.st_gid;
      data.atime = incremental_option ? current_stat_info.atime : timespec{};
      data.mtime = current_stat_info.mtime;
      data.invert_permissions =
          (current_stat_info.stat.st_mode ^ st.st_mode) & MODE_RWX & ~current_umask;
      data.permstatus = perm_archived;
      delayed_dirs.set_status(i, data);
      delayed_dirs.set_xattrs(i, current_stat_info.xattrs);
      return;
    }
  }
  ERROR((0, 0, "%s: Unexpected inconsistency when making directory", quotearg_colon(dir)));
}

// Apply the delayed status of the directories at the end of the run,
// newest first, so a directory gets it after everything below it. Entries
// waiting for links stay for a later call unless AFTER_LINKS.
static void apply_delayed_set_stat(bool after_links) {
  int cwd = chdir_current();
  bool any_waiting = false;

  for (size_t i = delayed_dirs.size(); i-- > 0;) {
    delayed::dir_status data = delayed_dirs.status(i);
    if (!after_links && data.after_links) {
      any_waiting = true;
      continue;
    }
    chdir_do(delayed_dirs.change_dir(i));
    const char *file_name = delayed_dirs.name(i);
    struct stat st;
    bool skip = false;
    // A later member may have removed the directory or put something
    // else in its place, which has its own status: never set it through
    // a link, on the name or on the way to it. The status goes through
    // the directory's descriptor where it can be opened.
    const char *base;
    int dir_fd = beneath_parent(file_name, &base);
    int fd =
        dir_fd == -1 ? -1 : openat(dir_fd, base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int got = fd >= 0        ? fstat(fd, &st)
              : dir_fd == -1 ? -1
                             : fstatat(dir_fd, base, &st, AT_SYMLINK_NOFOLLOW);
    if (data.after_links) {
      dev_t dev;
      ino_t ino;
      delayed_dirs.identity(i, &dev, &ino);
      if (got != 0) {
        if (errno != EXDEV) stat_error(file_name);
        skip = true;
      } else if (!(st.st_dev == dev && st.st_ino == ino)) {
        ERROR((0, 0, "%s: Directory renamed before its status could be extracted",
               quotearg_colon(file_name)));
        skip = true;
      }
    }
    if (got != 0 || !S_ISDIR(st.st_mode)) skip = true;
    if (!skip) {
      tar_stat sb;
      sb.stat.st_mode = data.mode;
      sb.stat.st_uid = data.uid;
      sb.stat.st_gid = data.gid;
      sb.atime = data.atime;
      sb.mtime = data.mtime;
      if (xattr_info *x = delayed_dirs.xattrs(i)) sb.xattrs = std::move(*x);
      set_stat(file_name, &sb, &st, data.invert_permissions, (enum permstatus)data.permstatus,
               DIRTYPE, fd);
    }
    if (fd >= 0) close(fd);
  }
  // Entries waiting for links stay, in their order, for the next call.
  if (any_waiting)
    delayed_dirs.filter([](size_t i) { return delayed_dirs.status(i).after_links; });
  else
    delayed_dirs.clear();
  chdir_do(cwd);
}

// ---------------------------------------------------------------- recovery

// A new directory asked for with MODE, which grants the owner write and
// search permission to fill it, may have lost them to the process umask:
// give them back. Answer the bits added, which its status takes away again.
static mode_t restore_owner_wx(const char *file_name, mode_t mode) {
  mode_t lost = we_are_root ? 0 : mode & MODE_WXUSR & current_umask;
  if (lost && beneath_chmod(file_name, (mode & ~current_umask & 07777) | lost) != 0) return 0;
  return lost;
}

// Creation calls on NAME's last component, made in its directory as
// resolved beneath the extraction directory (errno EXDEV when outside).
static int mkdir_beneath(const char *name, mode_t mode) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : mkdirat(dir_fd, base, mode);
}

static int symlink_beneath(const char *target, const char *name) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : symlinkat(target, dir_fd, base);
}

static int mknod_beneath(const char *name, mode_t mode, dev_t dev) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : mknodat(dir_fd, base, mode, dev);
}

static int mkfifo_beneath(const char *name, mode_t mode) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : mkfifoat(dir_fd, base, mode);
}

static int open_beneath(const char *name, int flags, mode_t mode) {
  const char *base;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : openat(dir_fd, base, flags, mode);
}

// A hard link NAME to TARGET, both reached beneath.
static int link_beneath(const char *target, const char *name) {
  const char *target_base, *base;
  int target_dir = beneath_parent(target, &target_base);
  if (target_dir == -1) return -1;
  int dir_fd = beneath_parent(name, &base);
  return dir_fd == -1 ? -1 : linkat(target_dir, target_base, dir_fd, base, 0);
}

// Make the missing parent directories of FILE_NAME. Answer whether any
// directory was made.
static bool make_directories(const char *name) {
  std::string buf = name;
  char *file_name = buf.data();
  bool did_something = false;

  for (char *cursor = file_name; *cursor; cursor++) {
    if (!is_slash(*cursor)) continue;
    // Skip empty components and "." and "..".
    if (cursor == file_name || is_slash(cursor[-1])) continue;
    if (cursor[-1] == '.' && (cursor == file_name + 1 || is_slash(cursor[-2]))) continue;
    if (cursor[-1] == '.' && cursor - file_name >= 2 && cursor[-2] == '.' &&
        (cursor == file_name + 2 || is_slash(cursor[-3])))
      continue;

    *cursor = '\0';
    mode_t mode = MODE_RWX & ~newdir_umask;
    // The owner must be able to fill the directory before its real
    // status is set.
    mode_t invert = we_are_root ? 0 : ((mode & MODE_WXUSR) ^ MODE_WXUSR);
    if (mkdir_beneath(file_name, mode ^ invert) == 0) {
      restore_owner_wx(file_name, mode ^ invert);
      delay_set_stat(file_name, &current_stat_info, invert, perm_interdir);
      print_for_mkdir(file_name, (int)(cursor - file_name), mode);
      did_something = true;
      *cursor = '/';
      continue;
    }
    int e = errno;
    bool go_on = e == EEXIST || (e == ENOSYS && access(file_name, W_OK) == 0);
    *cursor = '/';
    if (!go_on) {
      errno = e;
      break;
    }
  }
  return did_something;
}

// Whether the file FILE_NAME is not older than the member ST.
static bool file_newer_p(const char *file_name, tar_stat const *st) {
  struct stat sb;
  if (stat(file_name, &sb) != 0) {
    if (errno != ENOENT) {
      stat_warn(file_name);
      return true;
    }
    return false;
  }
  return !S_ISDIR(sb.st_mode) && tar_timespec_cmp(st->mtime, sb.st_mtim) <= 0;
}

// Decide what to do after creating FILE_NAME failed with errno.
static enum recover maybe_recoverable(const char *file_name, bool *interdir_made) {
  int e = errno;
  // What is there may be a file a writer still holds.
  writers_drain();
  if (*interdir_made) return recover_no;

  switch (e) {
    case EEXIST:
      switch (old_files_option) {
        case KEEP_OLD_FILES:
          return recover_skip;
        case KEEP_NEWER_FILES:
          if (file_newer_p(file_name, &current_stat_info)) {
            errno = e;
            return recover_no;
          }
          [[fallthrough]];
        case DEFAULT_OLD_FILES:
        case NO_OVERWRITE_DIR_OLD_FILES:
        case OVERWRITE_OLD_FILES: {
          int r = beneath_remove(file_name, ORDINARY_REMOVE_OPTION);
          errno = EEXIST;
          return r > 0 ? recover_ok : recover_no;
        }
        case UNLINK_FIRST_OLD_FILES:
          break;
      }
      [[fallthrough]];
    case ENOENT:
      if (!make_directories(file_name)) {
        errno = ENOENT;
        return recover_no;
      }
      *interdir_made = true;
      return recover_ok;
    default:
      return recover_no;
  }
}

// ---------------------------------------------------------------- extractors

// Whether the last open_output_file truncated an existing file in place
// (--overwrite) rather than creating one.
static bool output_rewritten;

// Open FILE_NAME for the member's data. Under --overwrite an existing
// regular file is truncated in place; anything else there (a symbolic
// link, a FIFO, a device, a placeholder, the archive being read) fails with
// EEXIST so that it is replaced instead of being followed, opened or cut.
// The file is BASE in the directory DIR_FD.
static int open_output_file(int dir_fd, const char *base, int typeflag, mode_t mode) {
  static bool conttype_diagnosed;
  if (typeflag == CONTTYPE && !conttype_diagnosed) {
    conttype_diagnosed = true;
    WARNOPT(WARN_CONTIGUOUS_CAST, (0, 0, "Extracting contiguous files as regular files"));
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
  output_rewritten = false;
  int fd = openat(dir_fd, base, flags | O_EXCL, mode);
  if (fd >= 0 || errno != EEXIST || old_files_option != OVERWRITE_OLD_FILES) return fd;

  struct stat st;
  if (fstatat(dir_fd, base, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      find_placeholder(&st) != delayed::npos || sys_file_is_archive(&st)) {
    errno = EEXIST;
    return -1;
  }
  fd = openat(dir_fd, base, flags | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) {
    if (errno == ELOOP) errno = EEXIST;
    return -1;
  }
  struct stat st2;
  if (fstat(fd, &st2) != 0 || !S_ISREG(st2.st_mode) || st2.st_ino != st.st_ino ||
      st2.st_dev != st.st_dev) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  fcntl(fd, F_SETFL, O_WRONLY);
  output_rewritten = true;
  return fd;
}

// A replacement being written under a temporary name beside the file it
// replaces; removed when the member fails or the run ends first, also by
// a fatal signal.
static struct {
  int dir_fd = -1;
  std::string name;
  bool active = false;
  int guard = -1;  // its sigtemp handle
} pending_temp;

// Whether the policy keeps an existing file until its replacement is
// complete (--overwrite writes in place, --unlink-first removes first).
static bool replace_by_rename() {
  switch (old_files_option) {
    case DEFAULT_OLD_FILES:
    case NO_OVERWRITE_DIR_OLD_FILES:
    case KEEP_NEWER_FILES:
      return true;
    default:
      return false;
  }
}

// Open a new file with MODE in the directory of BASE (relative to DIR_FD)
// under a name of its own, to be renamed over BASE once complete.
static int open_temp_file(int dir_fd, const char *base, mode_t mode) {
  static unsigned counter;
  const char *slash = strrchr(base, '/');
  std::string prefix(base, slash ? slash + 1 - base : 0);
  for (int tries = 0; tries < 100; tries++) {
    char buf[64];
    snprintf(buf, sizeof buf, ".tar.%ld.%u", (long)getpid(), counter++);
    std::string name = prefix + buf;
    int guard = sigtemp_add(dir_fd, name.c_str());
    int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      pending_temp.dir_fd = dir_fd;
      pending_temp.name = std::move(name);
      pending_temp.active = true;
      pending_temp.guard = guard;
      return fd;
    }
    int e = errno;
    sigtemp_forget(guard);
    if (e != EEXIST) {
      errno = e;
      return -1;
    }
  }
  return -1;
}

// The temporary is gone (renamed or removed): stop guarding its name.
static void temp_file_done() {
  pending_temp.active = false;
  sigtemp_forget(pending_temp.guard);
  pending_temp.guard = -1;
}

static void remove_temp_file() {
  if (!pending_temp.active) return;
  unlinkat(pending_temp.dir_fd, pending_temp.name.c_str(), 0);
  temp_file_done();
}

void outside_error(const char *file_name) {
  ERROR((0, 0, "%s: Refusing to follow a symbolic link out of the extraction directory",
         quotearg_colon(file_name)));
}

// Whether a writer thread may finish the member just opened as a fresh
// file: its status needs nothing but its times, set without a warning,
// and nothing around it could show the order of the calls.
static bool writer_may_finish(tar_stat const *st, bool owner_right) {
  if (!writers_enabled() || verbose_option || interactive_option || checkpoint_option ||
      multi_volume_option || backup_option || touch_option || incremental_option ||
      to_stdout_option || to_command_option || xattrs_option || acls_option ||
      selinux_context_option || pending_temp.active)
    return false;
  if (old_files_option != DEFAULT_OLD_FILES && old_files_option != NO_OVERWRITE_DIR_OLD_FILES)
    return false;
  if (st->is_sparse || st->stat.st_size < 0 || (size_t)st->stat.st_size > WRITERS_MAX_MEMBER)
    return false;
  if (0 < same_owner_option && !owner_right) return false;
  if (0 < same_permissions_option && (st->stat.st_mode & ~(mode_t)MODE_RWX)) return false;
  struct timespec t = st->mtime;
  return t.tv_sec > 0 && start_time.tv_sec > 0 &&
         (t.tv_sec < start_time.tv_sec ||
          (t.tv_sec == start_time.tv_sec && t.tv_nsec <= start_time.tv_nsec));
}

// Copy the member's data off the record buffer and give it, with FD
// (created with MODE), to a writer. False, with nothing consumed, when the
// archive ends inside the data: the member is then written in place, with
// its report.
static bool hand_to_writer(int fd, const char *file_name, mode_t mode) {
  size_t size = current_stat_info.stat.st_size;
  char *buf = writers_claim(size);
  size_t got = 0;
  while (got < size) {
    union block *data_block = find_next_block();
    if (!data_block) break;
    size_t n = contiguous_space_after(data_block);
    if (n > size - got) n = size - got;
    memcpy(buf + got, data_block->buffer, n);
    got += n;
    set_next_block_after_span((union block *)((char *)data_block + n - 1));
  }
  if (got < size) {
    // Written in place as it would have been, then the short rest is
    // reported by the ordinary path.
    errno = 0;
    size_t count = full_write(fd, buf, got);
    writers_cancel();
    current_stat_info.stat.st_size -= got;
    if (count != got) {
      if (errno)
        write_error(file_name);
      else
        write_error_details(file_name, count, got);
    }
    return false;
  }
  struct timespec ts[2] = {start_time, current_stat_info.mtime};
  writers_submit(fd, file_name, mode, ts);
  return true;
}

// Open FILE_NAME (BASE in the directory *DIR_FD) for the member's data with
// MODE, or a temporary beside an existing file, making missing parents and
// clearing the way as the old-files policy allows. On failure the member
// is skipped and -1 returned, *STATUS being the extractor's answer.
static int open_extracted_file(const char *file_name, int typeflag, mode_t mode, int *dir_fd,
                               const char **base, int *status) {
  bool interdir_made = false;
  enum recover recover = recover_no;
  int fd;
  for (;;) {
    *dir_fd = beneath_parent(file_name, base);
    if (*dir_fd == -1 && errno == EXDEV) {
      skip_member();
      outside_error(file_name);
      *status = 1;
      return -1;
    }
    fd = *dir_fd == -1 ? -1 : open_output_file(*dir_fd, *base, typeflag, mode);
    if (fd >= 0) return fd;
    if (errno == EEXIST) {
      int e = errno;
      writers_drain();
      errno = e;
    }
    if (errno == EEXIST && replace_by_rename()) {
      // The old file stays until the new contents are complete.
      struct stat st;
      if (fstatat(*dir_fd, *base, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        fd = open_temp_file(*dir_fd, *base, mode);
        if (fd >= 0) return fd;
      }
      errno = EEXIST;
    }
    if ((recover = maybe_recoverable(file_name, &interdir_made)) != recover_ok) break;
  }
  int e = errno;
  skip_member();
  *status = recover == recover_skip ? 0 : 1;
  if (recover != recover_skip) {
    errno = e;
    open_error(file_name);
  }
  return -1;
}

// Write the member's data to FD and consume it from the archive, the rest
// skipped after a failure. True when the data did not all arrive.
static bool write_member_data(int fd, const char *file_name) {
  mv_begin(&current_stat_info);
  off_t size;
  bool data_failed = false;
  if (current_stat_info.is_sparse)
    data_failed = sparse_extract_file(fd, &current_stat_info, &size) != dump_ok;
  else
    for (size = current_stat_info.stat.st_size; size > 0;) {
      mv_size_left(size);
      union block *data_block = find_next_block();
      if (!data_block) {
        ERROR((0, 0, "%s: Unexpected EOF in archive", quotearg_colon(file_name)));
        size = 0;  // nothing left to skip
        data_failed = true;
        break;
      }
      size_t written = contiguous_space_after(data_block);
      if ((off_t)written > size) written = size;
      errno = 0;
      size_t count = full_write(fd, data_block->buffer, written);
      size -= written;
      set_next_block_after_span((union block *)((char *)data_block + written - 1));
      if (count != written) {
        // A command may stop reading early.
        if (!to_command_option) {
          if (errno)
            write_error(file_name);
          else
            write_error_details(file_name, count, written);
        }
        data_failed = true;
        break;
      }
    }
  if (size > 0) skip_file(size);
  mv_end();
  return data_failed;
}

// Close the pipe to --to-command's child and wait for it.
static int finish_command(int fd, const char *file_name) {
  int status = 0;
  if (close(fd) != 0) {
    close_error(file_name);
    status = -1;
  }
  sys_wait_command(file_name);
  return status;
}

// The regular file being written: a fatal error on the way leaves it as a
// member whose data failed (see data_failed_file).
static struct {
  int fd = -1;
  const char *file_name = nullptr;
  mode_t mode = 0;  // as created; unused for a temporary or a rewritten file
} writing;

// FD's data did not all arrive: a temporary is removed (the file it was to
// replace stays); a file created here keeps none of the member's status
// and its mode is cut (incomplete_file_mode); a file rewritten in place
// (--overwrite) keeps its own.
static void data_failed_file(int fd, mode_t mode) {
  if (pending_temp.active)
    remove_temp_file();
  else if (!output_rewritten)
    fchmod(fd, incomplete_file_mode(mode));
}

// Set the status of the file written through FD (created with MODE), close
// it, and put a temporary in place of BASE (in DIR_FD). Returns the
// extractor's answer.
static int finish_extracted_file(int fd, const char *file_name, int typeflag, int dir_fd,
                                 const char *base, mode_t mode, mode_t invert_permissions,
                                 bool owner_right, bool data_failed) {
  if (data_failed) {
    // Named already by the failure.
    data_failed_file(fd, mode);
    close(fd);
    return 1;
  }
  int status = 0;
  // Owner, mode and times go through the open descriptor.
  set_stat(file_name, &current_stat_info, nullptr, invert_permissions,
           old_files_option == OVERWRITE_OLD_FILES ? perm_unknown : perm_archived, typeflag, fd,
           owner_right);
  if (close(fd) != 0) {
    close_error(file_name);
    status = -1;
  }
  if (pending_temp.active) {
    if (status == 0 && renameat(dir_fd, pending_temp.name.c_str(), dir_fd, base) == 0)
      temp_file_done();
    else {
      if (status == 0)
        ERROR((0, errno, "Cannot rename %s to %s", quote_n(0, pending_temp.name.c_str()),
               quote_n(1, file_name)));
      remove_temp_file();
      status = 1;
    }
  }
  return status;
}

static int extract_file(const char *file_name, int typeflag) {
  mode_t mode = current_stat_info.stat.st_mode & MODE_RWX & ~current_umask;
  // Group and other bits wait until the owner is set.
  bool owner_right = owner_already_right(file_name);
  mode_t invert_permissions =
      0 < same_owner_option && !owner_right ? mode & (S_IRWXG | S_IRWXO) : 0;
  int fd;
  int dir_fd = AT_FDCWD;
  const char *base = file_name;
  int status;

  if (to_stdout_option)
    fd = STDOUT_FILENO;
  else if (to_command_option) {
    fd = sys_exec_command(file_name, 'f', &current_stat_info);
    if (fd < 0) {
      skip_member();
      return 0;
    }
  } else if ((fd = open_extracted_file(file_name, typeflag, mode ^ invert_permissions, &dir_fd,
                                       &base, &status)) < 0)
    return status;

  bool on_disk = !to_stdout_option && !to_command_option;
  if (on_disk) writing = {fd, file_name, mode ^ invert_permissions};
  bool handed = writer_may_finish(&current_stat_info, owner_right) &&
                hand_to_writer(fd, file_name, mode ^ invert_permissions);
  bool data_failed = !handed && write_member_data(fd, file_name);
  writing.fd = -1;
  if (handed || to_stdout_option) return 0;
  if (to_command_option) return finish_command(fd, file_name);
  return finish_extracted_file(fd, file_name, typeflag, dir_fd, base, mode ^ invert_permissions,
                               invert_permissions, owner_right, data_failed);
}

// Create FILE_NAME as an empty mode-0 file standing for a link to be made
// at the end of the run.
static int create_placeholder_file(const char *file_name, bool is_symlink, bool *interdir_made) {
  int fd;
  while ((fd = open_beneath(file_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0)) <
         0) {
    switch (maybe_recoverable(file_name, interdir_made)) {
      case recover_ok:
        continue;
      case recover_skip:
        return 0;
      case recover_no:
        open_error(file_name);
        return -1;
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    stat_error(file_name);
    close(fd);
    return -1;
  }
  if (close(fd) != 0) {
    close_error(file_name);
    return -1;
  }

  delayed::link_info p;
  p.dev = st.st_dev;
  p.ino = st.st_ino;
  p.mtime = st.st_mtim;
  p.is_symlink = is_symlink;
  p.uid = is_symlink ? current_stat_info.stat.st_uid : 0;
  p.gid = is_symlink ? current_stat_info.stat.st_gid : 0;
  p.link_atime = current_stat_info.atime;
  p.link_mtime = current_stat_info.mtime;
  p.change_dir = chdir_current();
  delayed_links.add(p, file_name, current_stat_info.link_name,
                    is_symlink ? &current_stat_info.xattrs : nullptr);

  // The placeholder's directory and the directories above it must wait
  // for the link: making it changes the directory, and a mode that forbids
  // writing or searching would stop it.
  auto wait_for_link = [](std::string_view dir) {
    size_t i = delayed_dirs.find(chdir_current(), dir);
    if (i == delayed::npos) return;
    delayed::dir_status e = delayed_dirs.status(i);
    if (e.after_links) return;
    e.after_links = true;
    delayed_dirs.set_status(i, e);
    const char *name = delayed_dirs.name(i);
    struct stat sb;
    if (stat(name, &sb) != 0)
      stat_error(name);
    else
      delayed_dirs.set_identity(i, sb.st_dev, sb.st_ino);
  };
  std::string_view dir = file_name;
  for (;;) {
    size_t slash = dir.find_last_of('/');
    if (slash == std::string_view::npos) break;
    dir = dir.substr(0, slash);
    while (!dir.empty() && is_slash(dir.back())) dir.remove_suffix(1);
    if (dir.empty()) break;
    wait_for_link(dir);
  }
  // A relative name lies in the directory it is relative to, which a
  // member "./" may have archived too.
  if (file_name[0] != '/') wait_for_link(".");
  return 0;
}

// Whether FILE_NAME is a symbolic link to a directory.
static bool is_directory_symlink(const char *file_name) {
  struct stat st;
  return lstat(file_name, &st) == 0 && S_ISLNK(st.st_mode) && stat(file_name, &st) == 0 &&
         S_ISDIR(st.st_mode);
}

static int extract_dir(const char *file_name, int) {
  bool interdir_made = false;
  forget_setgid_dir();

  if (one_file_system_option && root_device == 0) {
    struct stat st;
    if (stat(".", &st) != 0)
      stat_diag(".");
    else
      root_device = st.st_dev;
  }

  if (incremental_option) {
    purge_directory(file_name);
    beneath_forget();
  } else
    skip_member();

  mode_t archived = current_stat_info.stat.st_mode;
  mode_t mode = archived | (we_are_root ? 0 : MODE_WXUSR);
  if (0 < same_owner_option || (archived & ~(mode_t)MODE_RWX)) mode &= S_IRWXU;

  int status;
  bool reused = false;
  while ((status = mkdir_beneath(file_name, mode)) != 0) {
    // A symbolic link to a directory is kept only when asked and only
    // while it leads to a place beneath; its target keeps its own status.
    if (errno == EEXIST && (dereference_option || keep_directory_symlink_option) &&
        is_directory_symlink(file_name)) {
      if (!absolute_names_option && !beneath_dir_ok(file_name)) {
        outside_error(file_name);
        return 1;
      }
      return 0;
    }
    // Under --unlink-first a directory still here is one that may not be
    // removed ("." or "/"): it is reused rather than reported.
    if (errno == EEXIST &&
        (interdir_made || old_files_option == DEFAULT_OLD_FILES ||
         old_files_option == OVERWRITE_OLD_FILES || old_files_option == UNLINK_FIRST_OLD_FILES)) {
      // Not followed: a symbolic link to a directory is replaced, so the
      // member's contents stay inside and its status lands on it.
      struct stat st;
      if (deref_stat(dereference_option, file_name, &st) == 0) {
        if (interdir_made) {
          repair_delayed_set_stat(file_name, &st);
          return 0;
        }
        if (S_ISDIR(st.st_mode)) {
          status = 0;
          mode = st.st_mode;
          reused = true;
          break;
        }
      }
      errno = EEXIST;
    }
    // Replayed renames may have put a link to outside on the way.
    if (errno == EXDEV) {
      outside_error(file_name);
      return 1;
    }
    enum recover r = maybe_recoverable(file_name, &interdir_made);
    if (r == recover_ok) continue;
    if (r == recover_no && errno != EEXIST) {
      mkdir_error(file_name);
      return 1;
    }
    break;
  }

  if (status == 0) {
    mode_t lost = reused ? 0 : restore_owner_wx(file_name, mode);
    delay_set_stat(file_name, &current_stat_info,
                   ((mode ^ archived) & MODE_RWX & ~current_umask) | lost, perm_archived);
  } else if (old_files_option == DEFAULT_OLD_FILES || old_files_option == OVERWRITE_OLD_FILES)
    delay_set_stat(file_name, &current_stat_info, 0, perm_unknown);
  return status;
}

static int extract_link(const char *file_name, int) {
  bool interdir_made = false;
  const char *link_name = current_stat_info.link_name.c_str();
  skip_member();

  if (!absolute_names_option && contains_dot_dot(link_name))
    return create_placeholder_file(file_name, false, &interdir_made);
  // The target must be reached beneath as well.
  if (!beneath_ok(link_name)) {
    outside_error(file_name);
    return 1;
  }

  enum recover r;
  do {
    if (link_beneath(link_name, file_name) == 0) {
      struct stat st;
      if (!delayed_links.empty() && lstat(link_name, &st) == 0) {
        // A link to a placeholder becomes a link to the final link.
        size_t ds = find_placeholder(&st);
        if (ds != delayed::npos && delayed_links.info(ds).change_dir == chdir_current())
          delayed_links.add_first_source(ds, file_name);
      }
      return 0;
    }
    int e = errno;
    struct stat st1, st2;
    if ((e == EEXIST && strcmp(link_name, file_name) == 0) ||
        (lstat(link_name, &st1) == 0 && lstat(file_name, &st2) == 0 && st1.st_dev == st2.st_dev &&
         st1.st_ino == st2.st_ino))
      return 0;
    errno = e;
  } while ((r = maybe_recoverable(file_name, &interdir_made)) == recover_ok);

  if (r == recover_skip) return 0;
  if (!(incremental_option && errno == EEXIST)) {
    link_error(link_name, file_name);
    return 1;
  }
  return 0;
}

static int extract_symlink(const char *file_name, int) {
  bool interdir_made = false;
  const char *link_name = current_stat_info.link_name.c_str();
  skip_member();

  if (!absolute_names_option && (link_name[0] == '/' || contains_dot_dot(link_name)))
    return create_placeholder_file(file_name, true, &interdir_made);

  while (symlink_beneath(link_name, file_name) != 0)
    switch (maybe_recoverable(file_name, &interdir_made)) {
      case recover_ok:
        continue;
      case recover_skip:
        return 0;
      case recover_no:
        symlink_error(link_name, file_name);
        return -1;
    }
  set_stat(file_name, &current_stat_info, nullptr, 0, perm_unknown, SYMTYPE);
  return 0;
}

// A device node, or a FIFO when FIFO is set: the member's data is skipped.
static int extract_special(const char *file_name, int typeflag, bool fifo) {
  bool interdir_made = false;
  mode_t mode = current_stat_info.stat.st_mode & ~current_umask;
  mode_t invert_permissions = 0 < same_owner_option ? mode & (S_IRWXG | S_IRWXO) : 0;
  skip_member();

  while ((fifo ? mkfifo_beneath(file_name, mode ^ invert_permissions)
               : mknod_beneath(file_name, mode ^ invert_permissions,
                               current_stat_info.stat.st_rdev)) != 0)
    switch (maybe_recoverable(file_name, &interdir_made)) {
      case recover_ok:
        continue;
      case recover_skip:
        return 0;
      case recover_no:
        if (fifo)
          mkfifo_error(file_name);
        else
          mknod_error(file_name);
        return -1;
    }
  set_stat(file_name, &current_stat_info, nullptr, invert_permissions, perm_archived, typeflag);
  return 0;
}

static int extract_node(const char *file_name, int typeflag) {
  return extract_special(file_name, typeflag, false);
}

static int extract_fifo(const char *file_name, int typeflag) {
  return extract_special(file_name, typeflag, true);
}

static int extract_volhdr(const char *, int) {
  skip_member();
  return 0;
}

static int extract_failure(const char *, int) {
  skip_member();
  return 1;
}

typedef int (*tar_extractor_t)(const char *file_name, int typeflag);

// The extractor for TYPEFLAG; *REGULAR tells whether the member's data
// may go to standard output or a command.
static tar_extractor_t choose_extractor(const char *file_name, int typeflag, bool *regular) {
  tar_extractor_t fun;
  *regular = false;
  switch (typeflag) {
    case AREGTYPE:
    case REGTYPE:
    case CONTTYPE:
      if (current_stat_info.had_trailing_slash)
        fun = extract_dir;
      else {
        fun = extract_file;
        *regular = true;
      }
      break;
    case KVT_SPARSE:
      fun = extract_file;
      *regular = true;
      break;
    case LNKTYPE:
      fun = extract_link;
      break;
    case SYMTYPE:
      fun = extract_symlink;
      break;
    case CHRTYPE:
      current_stat_info.stat.st_mode |= S_IFCHR;
      fun = extract_node;
      break;
    case BLKTYPE:
      current_stat_info.stat.st_mode |= S_IFBLK;
      fun = extract_node;
      break;
    case DIRTYPE:
    case KVT_DUMPDIR:
      fun = extract_dir;
      if (current_stat_info.is_dumpdir) delay_directory_restore_option = true;
      break;
    case FIFOTYPE:
      fun = extract_fifo;
      break;
    case KVT_LONGLINK:
    case KVT_LONGNAME:
      fun = extract_failure;
      ERROR((0, 0, "Unexpected long name header"));
      break;
    case KVT_MULTIVOL:
      fun = extract_failure;
      ERROR((0, 0, "%s: Cannot extract -- file is continued from another volume",
             quotearg_colon(current_stat_info.file_name.c_str())));
      break;
    case KVT_VOLHDR:
      fun = extract_volhdr;
      break;
    default: {
      char type_byte = typeflag;
      WARNOPT(WARN_UNKNOWN_CAST, (0, 0, "%s: Unknown file type `%s', extracted as normal file",
                                  quotearg_colon(file_name), quotearg_n_mem(1, &type_byte, 1)));
      fun = extract_file;
      break;
    }
  }
  return fun;
}

// Apply the old-files policy that acts before FUN extracts FILE_NAME.
// False: skip the member.
static bool clear_old_file(const char *file_name, tar_extractor_t fun) {
  switch (old_files_option) {
    case UNLINK_FIRST_OLD_FILES:
      if (keep_directory_symlink_option && fun == extract_dir && is_directory_symlink(file_name))
        break;
      errno = 0;
      if (beneath_remove(file_name, recursive_unlink_option ? RECURSIVE_REMOVE_OPTION
                                                            : ORDINARY_REMOVE_OPTION) == 0 &&
          errno && errno != ENOENT) {
        unlink_error(file_name);
        return false;
      }
      break;
    case KEEP_NEWER_FILES:
      if (file_newer_p(file_name, &current_stat_info)) {
        WARNOPT(WARN_IGNORE_NEWER, (0, 0, "Current %s is newer or same age", quote(file_name)));
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

// Choose the extractor for TYPEFLAG and apply the old-files policy that
// acts before extraction. False: skip the member.
static bool prepare_to_extract(const char *file_name, int typeflag, tar_extractor_t *fun) {
  bool regular;
  *fun = choose_extractor(file_name, typeflag, &regular);
  if ((to_stdout_option || to_command_option) && !regular) return false;
  return clear_old_file(file_name, *fun);
}

// NAME below the --one-top-level directory, unless it is already there.
static std::string below_top_level(const std::string &name) {
  // "./DIR/x" and DIR given as "DIR/" are already below DIR too.
  auto skip_dot = [](std::string_view s) {
    while (s.size() >= 2 && s[0] == '.' && s[1] == '/') {
      s.remove_prefix(1);
      while (!s.empty() && s[0] == '/') s.remove_prefix(1);
    }
    return s;
  };
  std::string_view dir = skip_dot(one_top_level_dir);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  std::string_view rel = skip_dot(name);
  size_t n = dir.size();
  if (name.empty() || name[0] == '/' ||
      (rel.compare(0, n, dir) == 0 && (rel.size() == n || rel[n] == '/')))
    return name;
  std::string r = one_top_level_dir;
  if (r.back() != '/') r += '/';
  return r + name;
}

void drop_trailing_slashes(std::string &name) {
  size_t n = name.size();
  while (n > 1 && name[n - 1] == '/') n--;
  name.resize(n);
}

std::string top_level_name(const std::string &name) {
  return one_top_level_dir && !name.empty() ? below_top_level(name) : name;
}

void extract_archive() {
  fatal_exit_hook = extract_finish;

  set_next_block_after(current_header);
  decode_header(current_header, &current_stat_info, &current_format, 1);

  // The name may be a copy that the extractors outlive; take our own.
  // A trailing slash (left by --transform) would make calls on the name
  // follow a link there.
  std::string name = current_stat_info.file_name;
  name = top_level_name(name);
  drop_trailing_slashes(name);
  if (current_header->header.typeflag == LNKTYPE) {
    current_stat_info.link_name = top_level_name(current_stat_info.link_name);
    drop_trailing_slashes(current_stat_info.link_name);
  }
  const char *file_name = name.c_str();
  if (!*file_name) {
    if (incremental_option) replay_member_renames();
    skip_member();
    return;
  }
  if (interactive_option && !confirm("extract", file_name)) {
    skip_member();
    return;
  }
  if (verbose_option) print_header(&current_stat_info, current_header, -1);

  // NOLINTNEXTLINE(bugprone-signed-char-misuse): typeflags are tested against ASCII only
  int typeflag = current_stat_info.is_sparse ? KVT_SPARSE : current_header->header.typeflag;
  // A dumpdir too large to read is the member's end. Reading it moves the
  // record buffer on: current_header is not to be used after.
  if (incremental_option && current_stat_info.is_dumpdir && !is_dumpdir(&current_stat_info)) return;
  // Data sent elsewhere changes nothing on disk unless it removes first.
  bool on_disk =
      !(to_stdout_option || to_command_option) || old_files_option == UNLINK_FIRST_OLD_FILES;
  if (on_disk && !beneath_ok(file_name)) {
    outside_error(file_name);
    skip_member();
    return;
  }
  // A refused sparse map is known before anything is made or removed.
  // Reading it moves the record buffer on too.
  if (current_stat_info.is_sparse && !sparse_read_map(&current_stat_info)) return;

  if (backup_option && !maybe_backup_file(file_name, false)) {
    ERROR((0, errno, "%s: Was unable to backup this file", quotearg_colon(file_name)));
    skip_member();
    return;
  }
  if (backup_option) beneath_forget();

  tar_extractor_t fun;
  if (!prepare_to_extract(file_name, typeflag, &fun)) {
    skip_member();
    return;
  }
  // Links and special files may depend on a file a writer still holds.
  if (fun != extract_file && fun != extract_dir) writers_drain();
  if (fun(file_name, typeflag) != 0 && backup_option) undo_last_backup();
}

// ---------------------------------------------------------------- the end

// Turn every placeholder that is still in place into its link.
static void apply_delayed_links() {
  int cwd = chdir_current();
  for (size_t i = delayed_links.size(); i-- > 0;) {
    delayed::link_info ds = delayed_links.info(i);
    const char *target = delayed_links.target(i);
    const char *valid_source = nullptr;
    chdir_do(ds.change_dir);
    for (const char *source : delayed_links.sources(i)) {
      struct stat st;
      if (!beneath_ok(source) || (!ds.is_symlink && !beneath_ok(target))) {
        outside_error(source);
        continue;
      }
      // Only a placeholder that is still ours; a later member may have
      // replaced it, and then its link is not made.
      if (!(beneath_lstat(source, &st) == 0 && st.st_dev == ds.dev && st.st_ino == ds.ino &&
            timespec_eq(st.st_mtim, ds.mtime) && S_ISREG(st.st_mode) && st.st_size == 0))
        continue;
      const char *base;
      int dir_fd = beneath_parent(source, &base);
      if (dir_fd == -1 || unlinkat(dir_fd, base, 0) != 0)
        unlink_error(source);
      else if (valid_source && link_beneath(valid_source, source) == 0)
        ;
      else if (!ds.is_symlink) {
        if (link_beneath(target, source) != 0) link_error(target, source);
      } else if (symlink_beneath(target, source) != 0)
        symlink_error(target, source);
      else {
        tar_stat sb;
        sb.stat.st_uid = ds.uid;
        sb.stat.st_gid = ds.gid;
        sb.atime = ds.link_atime;
        sb.mtime = ds.link_mtime;
        if (const xattr_info *x = delayed_links.xattrs(i)) sb.xattrs = *x;
        set_stat(source, &sb, nullptr, 0, perm_unknown, SYMTYPE);
        valid_source = source;
      }
    }
  }
  chdir_do(cwd);
  delayed_links.clear();
}

void extract_finish() {
  // A fatal error on the way must not come back here.
  if (fatal_exit_hook == extract_finish) fatal_exit_hook = nullptr;
  if (writing.fd >= 0) {
    // A fatal error inside a member's data.
    ERROR((0, 0, "%s: Extraction cut short", quotearg_colon(writing.file_name)));
    data_failed_file(writing.fd, writing.mode);
    writing.fd = -1;
  }
  remove_temp_file();
  writers_stop();
  apply_delayed_set_stat(false);
  apply_delayed_links();
  apply_delayed_set_stat(true);
}

bool rename_directory(const char *from, const char *to) {
  beneath_forget();
  if (!beneath_ok(from) || !beneath_ok(to)) {
    outside_error(beneath_ok(from) ? to : from);
    return false;
  }
  if (beneath_rename(from, to) == 0) return true;
  int e = errno;
  if (e == ENOENT && make_directories(to)) {
    if (beneath_rename(from, to) == 0) return true;
    e = errno;
  }
  ERROR((0, e, "Cannot rename %s to %s", quote_n(0, from), quote_n(1, to)));
  return false;
}
