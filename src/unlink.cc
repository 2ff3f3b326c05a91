// Files removed once they are safely in the archive (--remove-files).
#include "unlink.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "buffer.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"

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
  return records_written > p->records_written + deferred_unlink_delay;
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
  // Through a compressor, only once the archive is closed.
  if (archive_written_directly() && !append_guarded() && dunlink_head &&
      dunlink_due(dunlink_head))
    flush_deferred_unlinks(false);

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
}

void finish_deferred_unlinks() {
  flush_deferred_unlinks(true);
  while (dunlink_avail) {
    deferred_unlink_entry *next = dunlink_avail->next;
    delete dunlink_avail;
    dunlink_avail = next;
  }
}
