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

// ---- dumpdirs
bool is_dumpdir(tar_stat *st);
void list_dumpdir(const char *buffer, size_t size);
[[gnu::weak]] bool is_dumpdir(tar_stat *st) {
  return st->is_dumpdir;
}
[[gnu::weak]] void list_dumpdir(const char *, size_t) {}

// ---- verification, volumes, backups
[[gnu::weak]] void verify_volume() {}
[[gnu::weak]] void write_volume_label() {}
[[gnu::weak]] bool maybe_backup_file(const char *, bool) {
  return true;
}
[[gnu::weak]] void undo_last_backup() {}
