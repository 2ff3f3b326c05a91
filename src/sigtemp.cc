// Temporaries removed on a fatal signal (see sigtemp.h).
//
// The handler may run on any thread, at any moment: it only reads the
// slots, each an atomic pointer published after the name it points to is
// complete, and calls unlinkat.
#include "sigtemp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "paxerror.h"

namespace {

// A run guards one temporary of extraction and one of the snapshot file.
constexpr int SLOTS = 8;

struct slot {
  std::atomic<int> dir_fd{-1};
  std::atomic<char *> name{nullptr};
  // A forgotten name, freed only at the next change of the slot: a handler
  // that read the pointer just before it was cleared may still use it.
  char *retired = nullptr;
};

slot slots[SLOTS];
const int fatal_signals[] = {SIGHUP, SIGINT, SIGTERM};

void remove_and_die(int sig) {
  for (slot &s : slots)
    if (char *name = s.name.load()) unlinkat(s.dir_fd.load(), name, 0);
  // The handler was reset on entry: the signal, blocked until the handler
  // returns, then ends the program as it would have.
  raise(sig);
}

void install_once() {
  static bool installed;
  if (installed) return;
  installed = true;
  for (int sig : fatal_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sa.sa_handler = remove_and_die;
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int other : fatal_signals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

int sigtemp_add(int dir_fd, const char *name) {
  install_once();
  for (int i = 0; i < SLOTS; i++) {
    slot &s = slots[i];
    if (s.name.load()) continue;
    char *copy = strdup(name);
    if (!copy) xalloc_die();
    free(s.retired);
    s.retired = nullptr;
    s.dir_fd.store(dir_fd);
    s.name.store(copy);
    return i;
  }
  return -1;
}

void sigtemp_forget(int handle) {
  if (handle < 0 || handle >= SLOTS) return;
  slot &s = slots[handle];
  char *name = s.name.exchange(nullptr);
  free(s.retired);
  s.retired = name;
}
