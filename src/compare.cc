// Comparing an archive with the file system (-d), and verifying (-W).
#include "compare.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "incremen.h"
#include "list.h"
#include "misc.h"
#include "multivol.h"
#include "names.h"
#include "paxnames.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sparse.h"
#include "sysio.h"
#include "xattrs.h"

// Compares archive members with the files they name and reports what differs. diff_archive decodes
// the current header and picks a routine by type flag; for plain file data that routine opens
// diff_handle and lets read_and_process hand archive blocks to process_rawdata, which reads as
// many bytes of the file into diff_buffer. diff_init has to run first, since it allocates that
// buffer. A difference raises the exit status but does not end the run. verify_volume rewinds the
// archive just written and drives diff_archive over its members.
static int diff_handle = -1;         // the file being compared
static char *diff_buffer = nullptr;  // one record, page aligned
bool now_verifying = false;

// A second call returns at once, so the buffer is allocated and the snapshot read no more than
// once. An unset record_size falls back to one block.
void diff_init() {
  if (diff_buffer) return;
  long page = sysconf(_SC_PAGESIZE);
  void *p = nullptr;
  if (posix_memalign(&p, page > 0 ? page : 4096, record_size ? record_size : BLOCKSIZE) != 0)
    xalloc_die();
  diff_buffer = static_cast<char *>(p);
  if (listed_incremental_option) {
    // The snapshot's time is for the directory scans only: as a threshold
    // it would drop every older member from the comparison.
    struct timespec threshold = newer_mtime_option;
    read_directory_file();
    newer_mtime_option = threshold;
  }
}

// A null FMT prints nothing and only raises the exit status, for callers that have already printed
// the system error.
void report_difference(tar_stat *st, const char *fmt, ...) {
  if (fmt) {
    // Format first: the arguments may live in the quoting slot that the
    // name is quoted into.
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0) xalloc_die();
    va_end(ap);
    fprintf(stdlis, "%s: %s\n", quotearg_colon(st->file_name.c_str()), text);
    free(text);
  }
  set_exit_status(1);
}

// Compare the next LENGTH bytes of the file with DATA.
static bool process_rawdata(size_t length, char *data) {
  // Reads from the current file offset, so successive calls walk the file in step with the
  // archive. LENGTH must fit diff_buffer; read_and_process caps it at record_size.
  ssize_t got = safe_read(diff_handle, diff_buffer, length);
  if (got < 0) {
    read_error(current_stat_info.file_name.c_str());
    report_difference(&current_stat_info, nullptr);
    return false;
  }
  if (static_cast<size_t>(got) != length) {
    report_difference(&current_stat_info,
                      length == 1 ? "Could only read %lu of %lu byte"
                                  : "Could only read %lu of %lu bytes",
                      static_cast<unsigned long>(got), static_cast<unsigned long>(length));
    return false;
  }
  if (memcmp(data, diff_buffer, length) != 0) {
    report_difference(&current_stat_info, "Contents differ");
    return false;
  }
  return true;
}

// Keeps consuming blocks after PROCESSOR has failed, because the archive has to stand at the next
// header when this returns.
void read_and_process(tar_stat *st, bool (*processor)(size_t, char *)) {
  off_t size = st->stat.st_size;
  bool ok = true;
  // The multi-volume bookkeeping follows the data, so a volume change in
  // the middle of the member finds the right continuation.
  mv_begin(st);
  while (size > 0) {
    union block *data_block = find_next_block();
    if (!data_block) {
      ERROR((0, 0, "Unexpected EOF in archive"));
      break;
    }
    size_t data_size = available_space_after(data_block);
    // The last block is padded, so only the member's own bytes are compared.
    if (static_cast<off_t>(data_size) > size) data_size = size;
    // Process at most one record's worth: the file side reads into a
    // record-sized buffer.
    if (data_size > record_size) data_size = record_size;
    if (ok) ok = processor(data_size, data_block->buffer);
    // Points at the last byte used, not one past it. With 512-byte blocks, 1024 bytes end at
    // offset 1023, in the second block, so the third comes next; offset 1024 would already lie in
    // the third and skip it.
    set_next_block_after(
        reinterpret_cast<union block *>(reinterpret_cast<char *>(data_block) + data_size - 1));
    size -= data_size;
    mv_size_left(size);
  }
  mv_end();
}

// Stat NAME for comparison; a missing file is a warning and a difference.
static bool get_stat_data(const char *file_name, struct stat *st) {
  // The failure is fully reported here, so callers need only return, after passing over any member
  // data.
  if (deref_stat(dereference_option, file_name, st) != 0) {
    if (errno == ENOENT)
      stat_warn(file_name);
    else
      stat_error(file_name);
    report_difference(&current_stat_info, nullptr);
    return false;
  }
  return true;
}

// Checks type, permission bits and extended attributes; owner and times are not compared. A wrong
// type ends the checks.
static void diff_dir() {
  struct stat st;
  if (!get_stat_data(current_stat_info.file_name.c_str(), &st)) return;
  if (!S_ISDIR(st.st_mode))
    report_difference(&current_stat_info, "File type differs");
  else {
    // The mask drops the file type bits: 040755 from the disk and 0755 from a header both give
    // 0755.
    if ((current_stat_info.stat.st_mode & 07777) != (st.st_mode & 07777))
      report_difference(&current_stat_info, "Mode differs");
    xattrs_diff(&current_stat_info, current_stat_info.file_name.c_str());
  }
}

// Mode, owner, group and time differences are reported and the comparison goes on. A missing file,
// wrong type, wrong size or failed open ends it, and those paths call skip_member to move the
// archive past the data.
static void diff_file() {
  const char *file_name = current_stat_info.file_name.c_str();
  struct stat st;
  if (!get_stat_data(file_name, &st)) {
    skip_member();
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    report_difference(&current_stat_info, "File type differs");
    skip_member();
    return;
  }
  if ((current_stat_info.stat.st_mode & 07777) != (st.st_mode & 07777))
    report_difference(&current_stat_info, "Mode differs");
  if (current_stat_info.stat.st_uid != st.st_uid)
    report_difference(&current_stat_info, "Uid differs");
  if (current_stat_info.stat.st_gid != st.st_gid)
    report_difference(&current_stat_info, "Gid differs");
  if (tar_timespec_cmp(st.st_mtim, current_stat_info.mtime) != 0)
    report_difference(&current_stat_info, "Mod time differs");
  xattrs_diff(&current_stat_info, file_name);
  // Only as many bytes as the member holds are read from the file, so without this test extra data
  // at its end would go unnoticed.
  if (current_header->header.typeflag != KVT_SPARSE &&
      st.st_size != current_stat_info.stat.st_size) {
    report_difference(&current_stat_info, "Size differs");
    skip_member();
    return;
  }

  int flags = O_RDONLY | O_NOCTTY;
  if (atime_preserve_option == system_atime_preserve) flags |= O_NOATIME;
  diff_handle = open(file_name, flags);
  if (diff_handle < 0) {
    open_error(file_name);
    skip_member();
    report_difference(&current_stat_info, nullptr);
    return;
  }

  if (current_stat_info.is_sparse)
    sparse_diff_file(diff_handle, &current_stat_info);
  else
    read_and_process(&current_stat_info, process_rawdata);
  // The comparison has already consumed the member's data, so it must not be skipped a second
  // time.
  current_stat_info.skipped = true;

  // The times come from the status taken before the data was read, and are put back while the
  // descriptor is still open.
  if (atime_preserve_option == replace_atime_preserve) {
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    if (set_file_atime(diff_handle, file_name, ts) != 0) utime_error(file_name);
  }
  if (close(diff_handle) != 0) close_error(file_name);
  diff_handle = -1;
}

// Two names are hard links to one file when device and inode both match; inode numbers alone
// repeat across file systems. If either lookup fails, that is already reported and no second
// message follows.
static void diff_link() {
  struct stat file_data, link_data;
  if (get_stat_data(current_stat_info.file_name.c_str(), &file_data) &&
      get_stat_data(current_stat_info.link_name.c_str(), &link_data) &&
      !(file_data.st_dev == link_data.st_dev && file_data.st_ino == link_data.st_ino))
    report_difference(&current_stat_info, "Not linked to %s",
                      quote(current_stat_info.link_name.c_str()));
}

static void diff_symlink() {
  size_t len = current_stat_info.link_name.size();
  std::string buf(len + 1, '\0');
  // The spare byte exposes a longer target, which readlink would otherwise cut off silently: for a
  // stored "lib" and an actual "lib64" it returns 4, not 3. The result has no terminating NUL,
  // hence the comparison by length.
  ssize_t status = readlink(current_stat_info.file_name.c_str(), buf.data(), len + 1);
  if (status < 0) {
    if (errno == ENOENT)
      readlink_warn(current_stat_info.file_name.c_str());
    else
      readlink_error(current_stat_info.file_name.c_str());
    report_difference(&current_stat_info, nullptr);
  } else if (static_cast<size_t>(status) != len ||
             memcmp(current_stat_info.link_name.data(), buf.data(), len) != 0)
    report_difference(&current_stat_info, "Symlink differs");
}

static void diff_special() {
  struct stat st;
  if (!get_stat_data(current_stat_info.file_name.c_str(), &st)) return;
  char type = current_header->header.typeflag;
  bool type_ok = (type == CHRTYPE && S_ISCHR(st.st_mode)) ||
                 (type == BLKTYPE && S_ISBLK(st.st_mode)) ||
                 (type == FIFOTYPE && S_ISFIFO(st.st_mode));
  if (!type_ok) {
    report_difference(&current_stat_info, "File type differs");
    return;
  }
  // A FIFO has no device number to compare.
  if ((type == CHRTYPE || type == BLKTYPE) && current_stat_info.stat.st_rdev != st.st_rdev) {
    report_difference(&current_stat_info, "Device number differs");
    return;
  }
  if ((current_stat_info.stat.st_mode & 07777) != (st.st_mode & 07777))
    report_difference(&current_stat_info, "Mode differs");
  xattrs_diff(&current_stat_info, current_stat_info.file_name.c_str());
}

// Compares one piece of a file split across volumes, starting at the offset its header records.
static void diff_multivol() {
  if (current_stat_info.had_trailing_slash) {
    diff_dir();
    return;
  }
  const char *file_name = current_stat_info.file_name.c_str();
  struct stat st;
  if (!get_stat_data(file_name, &st)) {
    skip_member();
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    report_difference(&current_stat_info, "File type differs");
    skip_member();
    return;
  }
  off_t offset = off_from_header(current_header->oldkvt_header.offset,
                                 sizeof current_header->oldkvt_header.offset);
  // The piece must reach exactly to the end of the file: offset 6000 with 4000 bytes stored calls
  // for a file of 10000.
  if (offset < 0 || st.st_size != current_stat_info.stat.st_size + offset) {
    report_difference(&current_stat_info, "Size differs");
    skip_member();
    return;
  }
  diff_handle = open(file_name, O_RDONLY | O_NOCTTY);
  if (diff_handle < 0) {
    open_error(file_name);
    report_difference(&current_stat_info, nullptr);
    skip_member();
    return;
  }
  // process_rawdata reads sequentially, so the file must first stand at the piece's first byte.
  if (lseek(diff_handle, offset, SEEK_SET) < 0) {
    seek_error_details(file_name, offset);
    report_difference(&current_stat_info, nullptr);
    close(diff_handle);
    diff_handle = -1;
    skip_member();
    return;
  }
  read_and_process(&current_stat_info, process_rawdata);
  current_stat_info.skipped = true;
  if (close(diff_handle) != 0) close_error(file_name);
  diff_handle = -1;
}

void diff_archive() {
  // Step past the header first: the routines below expect the next block to be the member's data.
  set_next_block_after(current_header);
  decode_header(current_header, &current_stat_info, &current_format, 1);

  if (verbose_option) {
    if (now_verifying) fprintf(stdlis, "Verify ");
    print_header(&current_stat_info, current_header, -1);
  }

  switch (current_header->header.typeflag) {
    case AREGTYPE:
    case REGTYPE:
    case CONTTYPE:
    case KVT_SPARSE:
      // Old archives mark a directory by a trailing slash on the name of a regular member.
      if (current_stat_info.had_trailing_slash)
        diff_dir();
      else
        diff_file();
      break;
    case LNKTYPE:
      diff_link();
      break;
    case SYMTYPE:
      diff_symlink();
      break;
    case CHRTYPE:
    case BLKTYPE:
    case FIFOTYPE:
      diff_special();
      break;
    case DIRTYPE:
    case KVT_DUMPDIR:
      if (is_dumpdir(&current_stat_info)) diff_dumpdir(&current_stat_info);
      diff_dir();
      break;
    // A volume label has no counterpart in the file system.
    case KVT_VOLHDR:
      break;
    case KVT_MULTIVOL:
      diff_multivol();
      break;
    default:
      ERROR((0, 0, "%s: Unknown file type `%s', diffed as normal file",
             quotearg_colon(current_stat_info.file_name.c_str()),
             quotearg_n_mem(1, &current_header->header.typeflag, 1)));
      if (current_stat_info.had_trailing_slash)
        diff_dir();
      else
        diff_file();
      break;
  }
}

// Put the archive back at its start: space back over a tape file mark, or
// seek to 0 on anything else.
static bool rewind_archive() {
  // On anything but a tape the ioctl fails and the seek decides. A tape operation that fails with
  // EIO is tried once more.
  struct mtop op;
  op.mt_op = MTBSF;
  op.mt_count = 1;
  if (tpxioctl(archive, MTIOCTOP, &op) == 0) return true;
  if (errno == EIO && tpxioctl(archive, MTIOCTOP, &op) == 0) return true;
  return tpxlseek(archive, 0, SEEK_SET) == 0;
}

void verify_volume() {
  if (removed_prefixes_p()) {
    WARN((0, 0, "Archive contains file names with leading prefixes removed."));
    WARN((0, 0, "Verification may fail to locate original files."));
  }
  diff_init();
  // Only descriptors below TPX_BIAS are passed to fsync, to push written data out before it is
  // read back.
  if (archive < TPX_BIAS) fsync(archive);

  if (!rewind_archive()) {
    seek_warn(*archive_name_cursor);
    return;
  }

  // Read from the start, wherever the last operation left the buffer
  // (a delete stops reading in the middle of a record).
  access_mode = ACCESS_READ;
  now_verifying = true;
  // Reset the position and the end-of-file state before flush_read refills the buffer, so that
  // block numbers count from the archive's start again.
  current_block = record_start;
  record_start_block = 0;
  hit_eof = false;
  flush_read();

  for (;;) {
    union block *hdr = nullptr;
    enum read_header status = read_header(&hdr, &current_stat_info, read_header_auto);
    current_header = hdr;
    if (status == HEADER_FAILURE) {
      // A run of bad headers gives one message: three in a row are reported as 3, and the status
      // that ended the run is handled below.
      int counter = 0;
      do {
        counter++;
        set_next_block_after(current_header);
        status = read_header(&hdr, &current_stat_info, read_header_auto);
        current_header = hdr;
      } while (status == HEADER_FAILURE);
      ERROR((0, 0,
             counter == 1 ? "VERIFY FAILURE: %d invalid header detected"
                          : "VERIFY FAILURE: %d invalid headers detected",
             counter));
    }
    if (status == HEADER_END_OF_FILE) break;
    if (status == HEADER_ZERO_BLOCK) {
      set_next_block_after(current_header);
      if (!ignore_zeros_option) {
        char buf[64];
        snprintf(buf, sizeof buf, "%jd", static_cast<intmax_t>(current_block_ordinal()));
        status = read_header(&hdr, &current_stat_info, read_header_auto);
        current_header = hdr;
        // Two zero blocks in a row end the archive. After a lone one, the header just read is
        // compared as usual.
        if (status == HEADER_ZERO_BLOCK || status == HEADER_END_OF_FILE) break;
        WARNOPT(WARN_ALONE_ZERO_BLOCK, (0, 0, "A lone zero block at %s", buf));
      } else {
        tar_stat_destroy(&current_stat_info);
        continue;
      }
    }
    if (status == HEADER_SUCCESS) diff_archive();
    tar_stat_destroy(&current_stat_info);
  }

  // The archive was open for writing before this pass, so the mode is put back.
  access_mode = ACCESS_WRITE;
  now_verifying = false;
}
