// Stand-ins for the reader until the modules it calls land.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "common.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "xheader.h"

// ---- verification, volumes, backups
[[gnu::weak]] void verify_volume() {}
[[gnu::weak]] void match_volume_label() {}
[[gnu::weak]] void write_volume_label() {}
[[gnu::weak]] bool maybe_backup_file(const char *, bool) {
  return true;
}
[[gnu::weak]] void undo_last_backup() {}
