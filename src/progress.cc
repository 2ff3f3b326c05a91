// The progress line on standard error.
#include "progress.h"

#include <error.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "buffer.h"
#include "common.h"
#include "human.h"
#include "names.h"

// The record buffer tells the line of the archive's opening and of each
// record that moves.
[[maybe_unused]] static const bool record_watch_registered = [] {
  record_watch.opened = progress_begin;
  record_watch.moving = progress_tick;
  return true;
}();

namespace {
// Where the fraction done comes from.
enum total_source {
  TOTAL_NONE,         // unknown: bytes and rate only
  TOTAL_ARCHIVE,      // a regular-file archive read directly: its size
  TOTAL_INPUT_FD,     // compressed, our descriptor shares the input's offset
  TOTAL_CHILD_INPUT,  // compressed, the filter opened the file itself
  TOTAL_NAMES         // creating: the sizes of the named files
};
}  // namespace

static bool initialized;
static bool active;
static bool drawn;  // at least once
static bool shown;  // on the screen now
static size_t shown_len;
static enum total_source source;
static double total;
static double names_total;
static double done;
static double volume_base;  // bytes of the volumes before this one
static double volume_pos;
static pid_t input_pid;
static int input_fd = STDIN_FILENO;
static struct timespec started;
static struct timespec last_draw;

static const long DRAW_INTERVAL_NS = 100000000;  // ten lines a second at most

static double seconds_between(const struct timespec &a, const struct timespec &b) {
  return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
}

static bool wanted() {
  return progress_option == PROGRESS_ALWAYS ||
         (progress_option == PROGRESS_TERMINAL && isatty(STDERR_FILENO));
}

// Messages start by taking the line away (error calls this instead of
// printing the program name itself).
static void print_progname_after_clear() {
  progress_clear();
  fprintf(stderr, "%s: ", program_invocation_name);
}

// ---------------------------------------------------------------- total when creating

static double walk_sum;

static int count_entry(const char *, const struct stat *st, int type, struct FTW *) {
  if (type == FTW_NS || type == FTW_DNR) return 0;
  walk_sum += (double)BLOCKSIZE;  // its header
  if (S_ISREG(st->st_mode))
    // NOLINTNEXTLINE(bugprone-integer-division): rounds up to whole blocks on purpose
    walk_sum += (double)((st->st_size + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE);
  return 0;
}

namespace {
struct walk_state {
  std::string dir;  // the -C directory in force, "" for the starting one
};
}  // namespace

static void count_elt(enum nelt_type type, const char *v, void *data) {
  walk_state &w = *static_cast<walk_state *>(data);
  std::string s = v;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (unquote_option) unquote_string(s);
  if (type == NELT_CHDIR) {
    w.dir = s[0] == '/' || w.dir.empty() ? s : w.dir + "/" + s;
    return;
  }
  std::string path = s[0] == '/' || w.dir.empty() ? s : w.dir + "/" + s;
  if (recursion_option) {
    int flags = (dereference_option ? 0 : FTW_PHYS) | (one_file_system_option ? FTW_MOUNT : 0);
    nftw(path.c_str(), count_entry, 32, flags);
  } else {
    struct stat st;
    if ((dereference_option ? stat : lstat)(path.c_str(), &st) == 0)
      count_entry(path.c_str(), &st, FTW_F, nullptr);
  }
}

void progress_count_names() {
  if (!wanted()) return;
  walk_state w;
  walk_sum = 2.0 * (double)BLOCKSIZE;  // the end-of-archive blocks
  name_elts_for_each(count_elt, &w);
  names_total = walk_sum;
}

// ---------------------------------------------------------------- drawing

void progress_begin() {
  if (initialized) return;
  initialized = true;
  active = wanted();
  if (!active) return;
  clock_gettime(CLOCK_MONOTONIC, &started);
  last_draw = started;
  error_print_progname = print_progname_after_clear;

  source = TOTAL_NONE;
  bool reading = subcommand_option == LIST_SUBCOMMAND || subcommand_option == EXTRACT_SUBCOMMAND ||
                 subcommand_option == DIFF_SUBCOMMAND;
  if (subcommand_option == CREATE_SUBCOMMAND && names_total > 0) {
    source = TOTAL_NAMES;
    total = names_total;
  } else if (reading && !multi_volume_option && archive_names == 1) {
    const char *name = archive_name_array[0];
    struct stat st;
    if (!use_compress_program_option) {
      if (archive >= 0 && archive < TPX_BIAS && S_ISREG(archive_stat.st_mode)) {
        source = TOTAL_ARCHIVE;
        total = (double)archive_stat.st_size;
      }
    } else if (archive_read_source && archive >= 0 && archive < TPX_BIAS &&
               S_ISREG(archive_stat.st_mode)) {
      // Decoded in process: the descriptor is the compressed file's.
      source = TOTAL_INPUT_FD;
      input_fd = archive;
      total = (double)archive_stat.st_size;
    } else if (strcmp(name, "-") == 0) {
      // The filter reads standard input through our own open file.
      if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        source = TOTAL_INPUT_FD;
        input_fd = STDIN_FILENO;
        total = (double)st.st_size;
      }
    } else if (child_pid > 0 && !tpx_name_is_remote(name) && stat(name, &st) == 0 &&
               S_ISREG(st.st_mode)) {
      source = TOTAL_CHILD_INPUT;
      input_pid = child_pid;
      total = (double)st.st_size;
    }
    if (total <= 0) source = TOTAL_NONE;
  }
}

// The offset of the compressed input, or a negative number when unknown.
static double input_position() {
  if (source == TOTAL_INPUT_FD) return (double)lseek(input_fd, 0, SEEK_CUR);
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/fdinfo/0", (long)input_pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  long long pos;
  if (strncmp(buf, "pos:", 4) != 0 || sscanf(buf + 4, "%lld", &pos) != 1) return -1;
  return (double)pos;
}

static std::string format_duration(double secs) {
  long s =
      (long)(secs + 0.5);  // NOLINT(bugprone-incorrect-roundings): an estimate, ties need no care
  char buf[32];
  if (s >= 3600)
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// The fraction done, from 0 to 1, or negative when the total is unknown.
static double fraction_done() {
  double f;
  switch (source) {
    case TOTAL_NONE:
      return -1;
    case TOTAL_INPUT_FD:
    case TOTAL_CHILD_INPUT: {
      // Once the input is closed or its reader gone, the last position
      // read still says how far the run got.
      static double last_pos = -1;
      double pos = input_position();
      if (pos < 0) pos = last_pos;
      if (pos < 0) return -1;
      last_pos = pos;
      f = pos / total;
      break;
    }
    default:
      f = done / total;
      break;
  }
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

static void draw(const struct timespec &now, bool final) {
  double elapsed = seconds_between(started, now);
  std::string line = human_readable_size(done);
  // The first moments say nothing of the rate.
  if (elapsed >= 0.2) line += ", " + human_readable_size(done / elapsed) + "/s";
  double f = source == TOTAL_NONE ? -1 : final ? 1 : fraction_done();
  if (f >= 0) {
    // Never 100% before the end: the estimate may fall short.
    int pct = final ? 100 : (int)(f * 100);
    if (!final && pct > 99) pct = 99;
    line += ", " + std::to_string(pct) + "%";
    if (!final && f > 0 && elapsed >= 0.5)
      line += ", " + format_duration(elapsed * (1 - f) / f) + " left";
  }
  std::string out = "\r" + line;
  if (line.size() < shown_len) out.append(shown_len - line.size(), ' ');
  if (final) out += '\n';
  // The listing is buffered: what it holds comes before this line.
  if (stdlis && stdlis != stderr) fflush(stdlis);
  fwrite(out.data(), 1, out.size(), stderr);
  fflush(stderr);
  shown_len = line.size();
  shown = !final;
  drawn = true;
  last_draw = now;
}

void progress_tick() {
  if (!active) return;
  if (record_start) {
    double pos = (double)(current_block_ordinal() * (off_t)BLOCKSIZE);
    // Block numbers start again on each volume; the bytes done go on.
    if (multi_volume_option && pos < volume_pos) volume_base += volume_pos;
    volume_pos = pos;
    pos += volume_base;
    if (pos > done) done = pos;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (drawn && seconds_between(last_draw, now) * 1e9 < DRAW_INTERVAL_NS) return;
  draw(now, false);
}

void progress_clear() {
  if (!shown) return;
  std::string out = "\r";
  out.append(shown_len, ' ');
  out += '\r';
  fwrite(out.data(), 1, out.size(), stderr);
  fflush(stderr);
  shown = false;
}

void progress_before_listing(FILE *fp) {
  static int fd = -1;
  static bool same_screen;
  if (!shown) return;
  if (fileno(fp) != fd) {
    fd = fileno(fp);
    same_screen = fd == STDERR_FILENO || (isatty(fd) && isatty(STDERR_FILENO));
  }
  if (same_screen) progress_clear();
}

void progress_end() {
  if (!initialized || !active) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  draw(now, true);
  error_print_progname = nullptr;
  active = false;
}
