// Files removed once they are safely in the archive (--remove-files).
#include "unlink.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "buffer.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "paxexit.h"

namespace {
struct deferred_unlink_entry {
  deferred_unlink_entry *next;
  std::string file_name;
  bool is_dir;
  off_t records_written;
};
}  // namespace

static deferred_unlink_entry *dunlink_head, *dunlink_tail, *dunlink_avail;
static size_t dunlink_count;
// Records that must reach the archive after a file's before it may go.
static off_t deferred_unlink_delay = 0;

static bool dunlink_due(const deferred_unlink_entry *p) {
  // Records handed to a compressor, a pipe or a remote end are not stored
  // before the archive is closed: then finish_deferred_unlinks removes all.
  if (output_safe_only_at_close()) return false;
  return records_written > p->records_written + deferred_unlink_delay;
}

// ---- a run that ends before the archive is complete keeps what is queued

static const char kept_text[] = "Archive not completed; the files not yet removed were kept";

static void report_kept() {
  if (dunlink_count) WARN((0, 0, "%s", kept_text));
}

static bool guard_installed;
static void (*previous_fatal_hook)();
static void kept_on_fatal() {
  report_kept();
  if (previous_fatal_hook) previous_fatal_hook();
}

// SIGINT, SIGTERM and SIGHUP end the run where they are not handled: the
// message is made beforehand, as only write is safe in a handler.
static const int kept_signals[] = {SIGINT, SIGTERM, SIGHUP};
enum { N_KEPT_SIGNALS = sizeof kept_signals / sizeof kept_signals[0] };
static struct sigaction saved_actions[N_KEPT_SIGNALS];
static bool signal_caught[N_KEPT_SIGNALS];
static std::string signal_text;

static void kept_on_signal(int sig) {
  int e = errno;
  if (dunlink_count) {
    ssize_t ignored = write(STDERR_FILENO, signal_text.data(), signal_text.size());
    (void)ignored;
  }
  for (int i = 0; i < N_KEPT_SIGNALS; i++)
    if (kept_signals[i] == sig) sigaction(sig, &saved_actions[i], nullptr);
  errno = e;
  raise(sig);
}

static void guard_queue() {
  if (guard_installed) return;
  guard_installed = true;
  previous_fatal_hook = fatal_exit_hook;
  fatal_exit_hook = kept_on_fatal;
  signal_text = std::string(program_invocation_name) + ": " + kept_text + "\n";
  struct sigaction sa {};
  sa.sa_handler = kept_on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kept_signals) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < N_KEPT_SIGNALS; i++) {
    // A signal handled or ignored already (--totals=SIGINT, nohup) is left
    // as it is: it does not end the run here.
    signal_caught[i] = sigaction(kept_signals[i], nullptr, &saved_actions[i]) == 0 &&
                       saved_actions[i].sa_handler == SIG_DFL &&
                       !(saved_actions[i].sa_flags & SA_SIGINFO) &&
                       sigaction(kept_signals[i], &sa, nullptr) == 0;
  }
}

static void unguard_queue() {
  if (!guard_installed) return;
  guard_installed = false;
  for (int i = 0; i < N_KEPT_SIGNALS; i++)
    if (signal_caught[i]) sigaction(kept_signals[i], &saved_actions[i], nullptr);
  if (fatal_exit_hook == kept_on_fatal) fatal_exit_hook = previous_fatal_hook;
}

// One walk over the queue: every due entry (all when FORCE) is removed; a
// directory still holding something stays queued unless REPORT_FULL.
static void flush_pass(bool force, bool report_full) {
  deferred_unlink_entry *p, *prev = nullptr;
  for (p = dunlink_head; p;) {
    deferred_unlink_entry *next = p->next;
    if (force || dunlink_due(p)) {
      const char *name = p->file_name.c_str();
      if (p->is_dir) {
        if (rmdir(name) != 0) {
          if (errno == ENOTEMPTY && !report_full) {
            // Something inside is still waiting; try again later.
            prev = p;
            p = next;
            continue;
          }
          if (errno != ENOENT) rmdir_error(name);
        }
      } else if (unlink(name) != 0 && errno != ENOENT)
        unlink_error(name);

      if (prev)
        prev->next = next;
      else
        dunlink_head = next;
      if (p == dunlink_tail) dunlink_tail = prev;
      p->next = dunlink_avail;
      dunlink_avail = p;
      dunlink_count--;
    } else
      prev = p;
    p = next;
  }
}

void flush_deferred_unlinks(bool force) {
  if (!force) {
    flush_pass(false, false);
    return;
  }
  // An incremental walk queues a directory before its entries, so a forced
  // flush repeats while directories keep emptying, then reports the rest.
  size_t before;
  do {
    before = dunlink_count;
    flush_pass(true, false);
  } while (dunlink_count && dunlink_count < before);
  flush_pass(true, true);
}

// NAME made absolute with its directory part resolved, so later directory
// changes do not matter; the last component is kept as it is, so a
// symbolic link is removed itself and its target is never reached.
static std::string canonical_parent_name(const char *name) {
  std::string n = name;
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  size_t slash = n.rfind('/');
  std::string last = slash == std::string::npos ? n : n.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    std::string whole = normalize_filename(name);
    zap_slashes(whole);
    return whole;
  }
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : n.substr(0, slash);
  std::string r = normalize_filename(dir.c_str());
  zap_slashes(r);
  if (r.empty() || r.back() != '/') r += '/';
  r += last;
  return r;
}

void queue_deferred_unlink(const char *name, bool is_dir) {
  // Nothing is removed before the end while what was written may be undone.
  if (!append_guarded() && dunlink_head && dunlink_due(dunlink_head)) flush_deferred_unlinks(false);

  deferred_unlink_entry *p = dunlink_avail;
  if (p)
    dunlink_avail = p->next;
  else
    p = new deferred_unlink_entry;
  p->next = nullptr;
  p->file_name = canonical_parent_name(name);
  p->is_dir = is_dir;
  p->records_written = records_written;
  if (dunlink_tail)
    dunlink_tail->next = p;
  else
    dunlink_head = p;
  dunlink_tail = p;
  dunlink_count++;
  guard_queue();
}

static void free_spare_entries() {
  while (dunlink_avail) {
    deferred_unlink_entry *next = dunlink_avail->next;
    delete dunlink_avail;
    dunlink_avail = next;
  }
}

void finish_deferred_unlinks() {
  // The archive is whole: an interrupt from here on leaves it so.
  unguard_queue();
  flush_deferred_unlinks(true);
  free_spare_entries();
}

void keep_deferred_unlinks() {
  unguard_queue();
  report_kept();
  while (dunlink_head) {
    deferred_unlink_entry *next = dunlink_head->next;
    delete dunlink_head;
    dunlink_head = next;
  }
  dunlink_tail = nullptr;
  dunlink_count = 0;
  free_spare_entries();
}
