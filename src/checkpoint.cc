// Checkpoint actions: dot, bell, echo, ttyout, sleep and exec, run in the
// order given every N records, reads and writes counted together.
#include "checkpoint.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "buffer.h"
#include "common.h"
#include "names.h"
#include "paxerror.h"
#include "system.h"

namespace {

// Turns checkpoint option texts into a linked list of actions and runs that list whenever the
// count of record transfers reaches a multiple of checkpoint_option. checkpoint_compile_action
// appends one action per text; checkpoint_finish_compile fills in a missing action or interval, so
// it must follow the last of those calls. After that checkpoint_run, installed as the
// record_watch.transfer hook, counts the transfers and walks the list.
enum checkpoint_opcode { cop_dot, cop_bell, cop_echo, cop_ttyout, cop_sleep, cop_exec };

struct checkpoint_action {
  checkpoint_action *next = nullptr;
  checkpoint_opcode opcode = cop_dot;
  std::optional<std::string> command;  // echo, ttyout, exec
  unsigned long time = 0;              // sleep
};

}  // namespace

// Records counted so far; never reset during the run.
static unsigned checkpoint;

static checkpoint_action *checkpoint_action_head;
static checkpoint_action *checkpoint_action_tail;

static checkpoint_action *alloc_action(checkpoint_opcode opcode) {
  auto *p = new checkpoint_action;
  p->opcode = opcode;
  if (checkpoint_action_tail)
    checkpoint_action_tail->next = p;
  else
    checkpoint_action_head = p;
  checkpoint_action_tail = p;
  return p;
}

// Only one matching outer pair of quotes is removed before unquote_string sees the text; a lone
// quote character or a mismatched pair stays.
std::string copy_string_unquote(const char *str) {
  std::string s(str);
  size_t len = s.size();
  if (len >= 2 && (s[0] == '"' || s[0] == '\'') && s[len - 1] == s[0]) s = s.substr(1, len - 2);
  unquote_string(s);
  return s;
}

// Digits only: a sign, blank or anything after the number is refused, and
// so is a value too large for the sleep.
static bool parse_timeout(const char *arg, unsigned long *result) {
  // strtoul would skip blanks and accept a sign, turning -1 into ULONG_MAX.
  if (!std::isdigit(static_cast<unsigned char>(*arg))) return false;
  char *end;
  // strtoul sets errno only on failure, so an old ERANGE would reject a good number.
  errno = 0;
  unsigned long value = std::strtoul(arg, &end, 10);
  if (*end || errno == ERANGE) return false;
  *result = value;
  return true;
}

// The actions, in the order the manual lists them: the word, the value
// after "=" (none: the word stands alone; optional for echo), and what the
// action does.
static checkpoint_action_kind const action_kinds[] = {
    {"dot", nullptr, false,
     "print a dot on the listing stream (also written \".\"; --checkpoint=.N adds it)"},
    {"bell", nullptr, false, "ring the terminal bell on /dev/tty"},
    {"echo", "STRING", true,
     "print STRING as a message on standard error; without it \"Write checkpoint %u\" or "
     "\"Read checkpoint %u\" (the default action)"},
    {"ttyout", "STRING", false, "write STRING to /dev/tty, without a newline"},
    {"sleep", "SECONDS", false, "wait SECONDS seconds"},
    {"exec", "COMMAND", false,
     "run COMMAND through /bin/sh with TAR_CHECKPOINT, TAR_ARCHIVE and the other TAR_* "
     "variables set"},
    {nullptr, nullptr, false, nullptr}};
// Matched to action_kinds by index, so both tables must keep the same order.
static checkpoint_opcode const action_opcodes[] = {cop_dot,    cop_bell,  cop_echo,
                                                   cop_ttyout, cop_sleep, cop_exec};

const checkpoint_action_kind *checkpoint_action_kinds() {
  return action_kinds;
}

void checkpoint_compile_action(const char *str) {
  const char *word = std::strcmp(str, ".") == 0 ? "dot" : str;
  for (size_t i = 0; action_kinds[i].name; i++) {
    checkpoint_action_kind const &k = action_kinds[i];
    size_t n = std::strlen(k.name);
    // The name must end the word or be followed by '='; dotty matches dot for three characters,
    // then fails on the t.
    if (std::strncmp(word, k.name, n) != 0 || (word[n] && word[n] != '=')) continue;
    const char *value = word[n] == '=' ? word + n + 1 : nullptr;
    // dot=x and a bare sleep leave the loop here for the fatal error, while a bare echo passes.
    if (value ? !k.value : k.value && !k.value_optional) break;
    if (action_opcodes[i] == cop_sleep) {
      unsigned long t;
      if (!parse_timeout(value, &t)) FATAL_ERROR((0, 0, "%s: not a valid timeout", str));
      alloc_action(cop_sleep)->time = t;
    } else {
      checkpoint_action *act = alloc_action(action_opcodes[i]);
      if (value) act->command = copy_string_unquote(value);
    }
    return;
  }
  FATAL_ERROR((0, 0, "%s: unknown checkpoint action", str));
}

void checkpoint_finish_compile() {
  // With neither an interval nor an action, checkpoint_option stays 0 and checkpoint_run does
  // nothing.
  if (checkpoint_option) {
    if (!checkpoint_action_head) alloc_action(cop_echo);
  } else if (checkpoint_action_head)
    checkpoint_option = 10;
}

// Only %s and %u are replaced: "%s %u" for a write at count 20 gives "write 20". Other pairs are
// copied whole, so %% stays two characters.
std::string expand_checkpoint_string(const char *input, bool do_write, unsigned cpn) {
  std::string out;
  for (const char *p = input; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // A trailing % must be caught here, since stepping past it would carry the loop beyond the
    // terminating null.
    if (!p[1]) {
      out += '%';
      break;
    }
    p++;
    if (*p == 's')
      out += do_write ? "write" : "read";
    else if (*p == 'u')
      out += std::to_string(cpn);
    else {
      out += '%';
      out += *p;
    }
  }
  return out;
}

static void sleep_seconds(unsigned long seconds) {
  struct timespec ts;
  // tv_sec is signed, so a larger count could turn negative and nanosleep would refuse it.
  ts.tv_sec = seconds > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : seconds;
  // nanosleep writes the time left back into ts, so after a signal only the remainder is waited
  // for.
  ts.tv_nsec = 0;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) continue;
}

static void run_checkpoint_actions(bool do_write) {
  FILE *tty = nullptr;
  bool tty_tried = false;
  // Opens /dev/tty at the first bell or ttyout of a pass and tries just once; on failure those
  // actions are skipped.
  auto open_tty = [&] {
    if (!tty_tried) {
      tty_tried = true;
      tty = std::fopen("/dev/tty", "w");
    }
    return tty;
  };

  for (checkpoint_action *p = checkpoint_action_head; p; p = p->next) {
    switch (p->opcode) {
      case cop_dot:
        std::fputc('.', stdlis);
        std::fflush(stdlis);
        break;

      case cop_bell:
        if (open_tty()) {
          std::fputc('\a', tty);
          std::fflush(tty);
        }
        break;

      case cop_echo: {
        const char *fmt = p->command ? p->command->c_str()
                                     : (do_write ? "Write checkpoint %u" : "Read checkpoint %u");
        std::string text = expand_checkpoint_string(fmt, do_write, checkpoint);
        // The text goes in as an argument, so a % left in it is not read as a format.
        WARN((0, 0, "%s", text.c_str()));
        break;
      }

      case cop_ttyout:
        if (open_tty()) {
          std::string text = expand_checkpoint_string(p->command->c_str(), do_write, checkpoint);
          std::fputs(text.c_str(), tty);
          std::fflush(tty);
        }
        break;

      case cop_sleep:
        sleep_seconds(p->time);
        break;

      case cop_exec:
        sys_exec_checkpoint_script(p->command->c_str(),
                                   archive_name_cursor ? *archive_name_cursor : "", checkpoint);
        break;
    }
  }
  if (tty) std::fclose(tty);
}

void checkpoint_run(bool do_write) {
  // Returning here also keeps a zero interval out of the remainder below.
  if (checkpoint_option <= 0) return;
  // Counting precedes the test, so interval 10 fires first on the tenth transfer.
  checkpoint++;
  if (checkpoint % static_cast<unsigned>(checkpoint_option) == 0) run_checkpoint_actions(do_write);
}

// The record buffer counts its record transfers here.
[[maybe_unused]] static const bool record_watch_registered = [] {
  record_watch.transfer = checkpoint_run;
  return true;
}();
