// Removal of temporary files on a fatal signal.
#include "sigclean.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "paxexit.h"

namespace {
// Keeps a fixed table of names that a signal handler unlinks before the process dies. Adding a
// name fills a free slot and returns its index as the handle; forgetting it frees the slot.
// Handlers go in with the first name held and come out with the last.
struct slot {
  int dirfd;
  char *name;  // null when free
};
}  // namespace

enum { SLOTS = 16 };
static slot slots[SLOTS];
static int used;
static const int cleaned_signals[] = {SIGHUP, SIGINT, SIGTERM};
static bool installed[sizeof cleaned_signals / sizeof *cleaned_signals];

static void remove_temporaries(int sig) {
  for (slot &s : slots)
    if (s.name) unlinkat(s.dirfd, s.name, 0);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // The signal being handled stays blocked until the handler returns; unblocked here, with the
  // default action back, it takes effect at the raise.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// The slots change with the signals held off, so the handler never sees
// half of a change.
static void block(bool on, sigset_t *old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : cleaned_signals) sigaddset(&set, sig);
  if (on)
    sigprocmask(SIG_BLOCK, &set, old);
  else
    sigprocmask(SIG_SETMASK, old, nullptr);
}

static void install(bool on) {
  for (size_t i = 0; i < sizeof cleaned_signals / sizeof *cleaned_signals; i++) {
    struct sigaction sa {};
    if (on) {
      // A signal passed over here keeps installed false, so taking the handlers out later leaves
      // its disposition alone.
      if (sigaction(cleaned_signals[i], nullptr, &sa) != 0 || sa.sa_handler != SIG_DFL) continue;
      sa.sa_handler = remove_temporaries;
      sigemptyset(&sa.sa_mask);
      for (int sig : cleaned_signals) sigaddset(&sa.sa_mask, sig);
      sa.sa_flags = SA_RESTART;
      installed[i] = sigaction(cleaned_signals[i], &sa, nullptr) == 0;
    } else if (installed[i]) {
      sa.sa_handler = SIG_DFL;
      sigaction(cleaned_signals[i], &sa, nullptr);
      installed[i] = false;
    }
  }
}

int sigclean_add(int dirfd, const char *name) {
  sigset_t old;
  block(true, &old);
  int handle = -1;
  // With all 16 slots taken the handle stays -1: the name goes unguarded, and sigclean_forget
  // ignores that handle.
  for (int i = 0; i < SLOTS && handle < 0; i++)
    if (!slots[i].name) handle = i;
  if (handle >= 0) {
    if (used++ == 0) install(true);
    slots[handle].dirfd = dirfd;
    slots[handle].name = strdup(name);
    if (!slots[handle].name) xalloc_die();
  }
  block(false, &old);
  return handle;
}

void sigclean_forget(int handle) {
  if (handle < 0 || handle >= SLOTS || !slots[handle].name) return;
  sigset_t old;
  block(true, &old);
  free(slots[handle].name);
  slots[handle].name = nullptr;
  // From two names, the first forget leaves used at 1 and the handlers in place.
  if (--used == 0) install(false);
  block(false, &old);
}
