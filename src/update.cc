// Appending (-r), updating (-u) and concatenating (-A) in place: read the
// archive to its end, then write over the end-of-archive blocks.
#include "update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"
#include "confirm.h"
#include "create.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sysio.h"
#include "unlink.h"
#include "xheader.h"

// The "size" record of a pax extended header's data, or -1 when it has none.
static off_t pax_size_record(const std::string &records) {
  off_t size = -1;
  size_t pos = 0;
  while (pos < records.size()) {
    size_t sp = records.find(' ', pos);
    if (sp == std::string::npos) break;
    char *end;
    unsigned long long len = strtoull(records.c_str() + pos, &end, 10);
    if (end != records.c_str() + sp || len == 0 || len > records.size() - pos) break;
    std::string rec = records.substr(sp + 1, pos + len - sp - 2);
    if (rec.compare(0, 5, "size=") == 0) size = strtoll(rec.c_str() + 5, nullptr, 10);
    pos += len;
  }
  return size;
}

// Where the end-of-archive blocks of the archive file FD begin: the members
// are walked by their headers. An archive that cannot be followed to its end
// marker (damage, no marker) is copied whole.
static off_t archive_data_end(int fd, off_t file_size) {
  union block blk;
  off_t pos = 0;
  off_t pending_size = -1;
  while (file_size - pos >= static_cast<off_t>(BLOCKSIZE)) {
    if (pread(fd, blk.buffer, BLOCKSIZE, pos) != static_cast<ssize_t>(BLOCKSIZE)) break;
    enum read_header status = tar_checksum(&blk, true);
    if (status == HEADER_ZERO_BLOCK) return pos;
    if (status != HEADER_SUCCESS) break;
    uintmax_t field = from_header(blk.header.size, sizeof blk.header.size, nullptr, 0,
                                  INTMAX_MAX, false, true);
    if (field == UINTMAX_MAX) break;
    off_t size = static_cast<off_t>(field);
    char type = blk.header.typeflag;
    if (pending_size >= 0 && type != XHDTYPE && type != XGLTYPE && type != SOLARIS_XHDTYPE &&
        type != KVT_LONGNAME && type != KVT_LONGLINK) {
      size = pending_size;
      pending_size = -1;
    }
    if (type == LNKTYPE || type == SYMTYPE || type == DIRTYPE || type == CHRTYPE ||
        type == BLKTYPE || type == FIFOTYPE)
      size = 0;
    pos += BLOCKSIZE;
    if (type == KVT_SPARSE && blk.oldkvt_header.isextended) {
      // Sparse extension blocks follow the header.
      for (;;) {
        if (pread(fd, blk.buffer, BLOCKSIZE, pos) != static_cast<ssize_t>(BLOCKSIZE))
          return file_size;
        pos += BLOCKSIZE;
        if (!blk.sparse_header.isextended) break;
      }
    }
    if ((type == XHDTYPE || type == SOLARIS_XHDTYPE) && size > 0 && size < (1 << 20)) {
      std::string records(size, '\0');
      if (pread(fd, records.data(), size, pos) != size) break;
      pending_size = pax_size_record(records);
    }
    off_t blocks = size / BLOCKSIZE + (size % BLOCKSIZE != 0);
    if (blocks > (file_size - pos) / static_cast<off_t>(BLOCKSIZE)) break;
    pos += blocks * BLOCKSIZE;
  }
  return file_size;
}

// Copy the archive file NAME onto the end of the archive, up to its own
// end-of-archive blocks, so the members of every archive appended stay
// reachable.
static void append_file(const char *file_name) {
  int handle = open(file_name, O_RDONLY | O_NOCTTY);
  if (handle < 0) {
    open_error(file_name);
    return;
  }
  struct stat st;
  if (fstat(handle, &st) != 0) {
    stat_error(file_name);
    close(handle);
    return;
  }
  off_t copy_size = S_ISREG(st.st_mode) ? archive_data_end(handle, st.st_size) : st.st_size;
  off_t bytes_left = copy_size;
  while (bytes_left > 0) {
    union block *start = find_next_block();
    size_t buffer_size = available_space_after(start);
    if (static_cast<off_t>(buffer_size) > bytes_left) {
      buffer_size = bytes_left;
      size_t rounded = (buffer_size + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE;
      memset(reinterpret_cast<char *>(start) + buffer_size, 0, rounded - buffer_size);
    }
    ssize_t status = safe_read(handle, start->buffer, buffer_size);
    if (status < 0)
      read_fatal_details(file_name, copy_size - bytes_left, buffer_size);
    if (status == 0) {
      char buf[32];
      snprintf(buf, sizeof buf, "%jd", static_cast<intmax_t>(bytes_left));
      FATAL_ERROR((0, 0, bytes_left == 1 ? "%s: File shrank by %s byte" : "%s: File shrank by %s bytes",
                   quotearg_colon(file_name), buf));
    }
    bytes_left -= status;
    set_next_block_after(
        reinterpret_cast<union block *>(reinterpret_cast<char *>(start) + status - 1));
  }
  if (close(handle) != 0) close_error(file_name);
}

// -u: drop or expand the name-list entry that the member just read matches.
static void update_name_entry() {
  struct name_entry *name = name_scan(current_stat_info.file_name.c_str());
  if (!name) return;
  chdir_do(name->dir_index);
  struct stat s;
  if (deref_stat(dereference_option, current_stat_info.file_name.c_str(), &s) != 0) return;
  if (S_ISDIR(s.st_mode)) {
    std::vector<std::string> entries;
    if (!list_directory(name->name.c_str(), entries)) {
      savedir_error(name->name.c_str());
      return;
    }
    // The entries live in the directory's own -C working directory.
    namebuf_t nbuf = namebuf_create(name->name.c_str());
    for (const std::string &e : entries)
      addname(namebuf_name(nbuf, e.c_str()), name->dir_index, false, nullptr);
    namebuf_free(nbuf);
    remname(name);
    free_name(name);
  } else if (tar_timespec_cmp(s.st_mtim, current_stat_info.mtime) <= 0) {
    remname(name);
    free_name(name);
  }
}

void update_archive() {
  enum read_header previous_status = HEADER_STILL_UNREAD;
  bool found_end = false;

  name_gather();
  open_archive(ACCESS_UPDATE);

  while (!found_end) {
    union block *hdr = nullptr;
    enum read_header status = read_header(&hdr, &current_stat_info, read_header_auto);
    current_header = hdr;
    switch (status) {
      case HEADER_STILL_UNREAD:
      case HEADER_SUCCESS_EXTENDED:
        abort();

      case HEADER_SUCCESS:
        decode_header(current_header, &current_stat_info, &current_format, 0);
        archive_format = current_format;
        if (subcommand_option == UPDATE_SUBCOMMAND) update_name_entry();
        skip_member();
        break;

      case HEADER_ZERO_BLOCK:
        current_block = current_header;
        found_end = true;
        break;

      case HEADER_END_OF_FILE:
        found_end = true;
        break;

      case HEADER_FAILURE:
        skip_bad_header(previous_status, false);
        break;
    }
    tar_stat_destroy(&current_stat_info);
    previous_status = status;
  }

  reset_eof();
  // A short last record (an archive whose length is not a multiple of this
  // record size) is written back as a whole record.
  record_end = record_start + blocking_factor;
  time_to_start_writing = true;
  output_start = current_block;
  // A pending global extended header goes before the new members, not over
  // the first blocks of the archive.
  guard_append();
  xheader_write_global(&current_stat_info.xhdr);

  while (struct name_entry *p = name_from_list()) {
    const char *file_name = p->name.c_str();
    if (excluded_name(file_name)) continue;
    if (interactive_option && !confirm("add", file_name)) continue;
    if (subcommand_option == CAT_SUBCOMMAND)
      append_file(file_name);
    else
      dump_file(file_name, true, 0);
  }

  write_eot();
  // An archive that failed to close may not hold what was queued.
  bool closed = close_archive();
  unguard_append();
  if (closed)
    finish_deferred_unlinks();
  else
    keep_deferred_unlinks();
  names_notfound();
}
