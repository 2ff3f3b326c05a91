// Appending (-r), updating (-u) and concatenating (-A) in place: read the
// archive to its end, then write over the end-of-archive blocks.
#include "update.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"
#include "create.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "quotearg.h"
#include "tar.h"
#include "xheader.h"

// Copy the bytes of the archive file NAME onto the end of the archive.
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
  off_t bytes_left = st.st_size;
  while (bytes_left > 0) {
    union block *start = find_next_block();
    size_t buffer_size = available_space_after(start);
    if (static_cast<off_t>(buffer_size) > bytes_left) {
      buffer_size = bytes_left;
      size_t rounded = (buffer_size + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE;
      memset(start->buffer + buffer_size, 0, rounded - buffer_size);
    }
    ssize_t status = safe_read(handle, start->buffer, buffer_size);
    if (status < 0)
      read_fatal_details(file_name, st.st_size - bytes_left, buffer_size);
    if (status == 0) {
      char buf[32];
      snprintf(buf, sizeof buf, "%jd", static_cast<intmax_t>(bytes_left));
      FATAL_ERROR((0, 0, bytes_left == 1 ? "%s: File shrank by %s byte" : "%s: File shrank by %s bytes",
                   quotearg_colon(file_name), buf));
    }
    bytes_left -= status;
    set_next_block_after(reinterpret_cast<union block *>(start->buffer + status - 1));
  }
  if (close(handle) != 0) close_error(file_name);
}

// The entries of directory NAME, in listing order; false when it can't be read.
static bool list_directory(const char *name, std::vector<std::string> *entries) {
  DIR *dir = opendir(name);
  if (!dir) return false;
  while (struct dirent *d = readdir(dir)) {
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    entries->push_back(d->d_name);
  }
  closedir(dir);
  return true;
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
    if (!list_directory(name->name.c_str(), &entries)) {
      savedir_error(name->name.c_str());
      return;
    }
    namebuf_t nbuf = namebuf_create(name->name.c_str());
    for (const std::string &e : entries) addname(namebuf_name(nbuf, e.c_str()), 0, false, nullptr);
    namebuf_free(nbuf);
    remname(name);
  } else if (tar_timespec_cmp(s.st_mtim, current_stat_info.mtime) <= 0)
    remname(name);
}

void update_archive() {
  enum read_header previous_status = HEADER_STILL_UNREAD;
  bool found_end = false;

  name_gather();
  open_archive(ACCESS_UPDATE);
  xheader_write_global(&current_stat_info.xhdr);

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
        set_next_block_after(current_header);
        switch (previous_status) {
          case HEADER_STILL_UNREAD:
            ERROR((0, 0, "This does not look like a tar archive"));
            [[fallthrough]];
          case HEADER_SUCCESS:
          case HEADER_ZERO_BLOCK:
            ERROR((0, 0, "Skipping to next header"));
            [[fallthrough]];
          case HEADER_FAILURE:
            break;
          default:
            abort();
        }
        break;
    }
    tar_stat_destroy(&current_stat_info);
    previous_status = status;
  }

  reset_eof();
  time_to_start_writing = true;
  output_start = current_block;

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
  close_archive();
  finish_deferred_unlinks();
  names_notfound();
}
