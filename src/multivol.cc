// Multi-volume archives: volume switching on reading and writing, the
// continuation headers of a member cut at a volume boundary, volume labels
// and the volume number file.
#include "multivol.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "buffer.h"
#include "checkpoint.h"
#include "compare.h"
#include "create.h"
#include "list.h"
#include "misc.h"
#include "paxerror.h"
#include "paxnames.h"
#include "progress.h"
#include "quotearg.h"
#include "system.h"
#include "tarhdr.h"
#include "xheader.h"

int volno = 1;
static int global_volno = 1;  // the number shown to the user

// The record buffer reaches the volume switch, the labels and the verify
// pass only through these.
[[maybe_unused]] static const bool volume_hooks_registered = [] {
  volume_switch = {kvt_flush_read,     kvt_flush_write,    clear_multi_volume_names,
                   match_volume_label, write_volume_label, verify_volume};
  return true;
}();

static std::optional<std::string> save_name;
static off_t save_totsize;
static off_t save_sizeleft;

// The member in progress at the start of the current record.
static std::optional<std::string> real_s_name;
static off_t real_s_totsize;
static off_t real_s_sizeleft;

// The global records of a new volume (posix).
static tar_stat dummy;

// Zero blocks outside member data at the end of what the current volume
// holds so far: the end-of-archive blocks once they are out.
static off_t volume_zero_tail;

static void add_to_volume_tail(off_t tail, off_t blocks) {
  volume_zero_tail = tail == blocks ? volume_zero_tail + tail : tail;
}

static bool zero_block(const union block *b) {
  for (size_t i = 0; i < BLOCKSIZE; i++)
    if (b->buffer[i]) return false;
  return true;
}

static const mode_t MODE_RW = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// ------------------------------------------------------------------
// Where each member stands inside the record being written.
//
// A volume switch moves the unwritten record behind the new volume's
// headers, so the next record boundary falls inside data that was placed
// earlier; knowing which member (and how much of it) sits at any block of
// the record keeps the next continuation header right.

struct mv_mark {
  off_t pos;  // blocks from record_start
  bool active;
  std::string name;
  off_t totsize;
  off_t sizeleft;  // bytes of the member from pos on
};

static mv_mark mark_start{0, false, {}, 0, 0};  // state at record_start
static std::vector<mv_mark> marks;              // later changes, by position

static void note_bookkeeping() {
  if (!multi_volume_option || access_mode != ACCESS_WRITE || !record_start) return;
  off_t pos = current_block - record_start;
  if (!marks.empty() && marks.back().pos == pos) marks.pop_back();
  marks.push_back({pos, save_name.has_value(), save_name ? *save_name : std::string(), save_totsize,
                   save_sizeleft});
}

// The member in progress at block POS of a record whose state at its start
// is START and whose changes are LIST.
static mv_mark state_at(const mv_mark &start, const std::vector<mv_mark> &list, off_t pos) {
  const mv_mark *m = &start;
  for (const mv_mark &e : list) {
    if (e.pos > pos) break;
    m = &e;
  }
  mv_mark r = *m;
  r.pos = pos;
  if (r.active) r.sizeleft -= (pos - m->pos) * (off_t)BLOCKSIZE;
  if (!r.active || r.sizeleft <= 0) {
    r.active = false;
    r.name.clear();
    r.totsize = r.sizeleft = 0;
  }
  return r;
}

// Trailing blocks of [FROM, TO) that are zero and hold no member data;
// LAST is the position of block TO - 1 in the record that START and LIST
// describe.
static off_t free_zero_tail(const union block *from, const union block *to, const mv_mark &start,
                            const std::vector<mv_mark> &list, off_t last) {
  off_t n = 0;
  for (const union block *b = to; b > from; n++) {
    b--;
    if (!zero_block(b) || state_at(start, list, last - n).active) return n;
  }
  return n;
}

static void set_real_s(const mv_mark &m) {
  if (m.active) {
    real_s_name = safer_name_suffix(m.name.c_str(), false, absolute_names_option);
    real_s_totsize = m.totsize;
    real_s_sizeleft = m.sizeleft;
  } else {
    real_s_name.reset();
    real_s_totsize = real_s_sizeleft = 0;
  }
}

// A whole record of BLOCKS blocks went out: the next one starts there.
static void record_written(off_t blocks) {
  mark_start = state_at(mark_start, marks, blocks);
  mark_start.pos = 0;
  marks.clear();
  set_real_s(mark_start);
}

// ------------------------------------------------------------------
// Header sets stay on one volume

static bool header_set_open;
static bool switching;            // new volume headers are being written
static off_t end_volume_at = -1;  // records_written when the volume must end
static off_t end_volume_cut;      // ... before this block of that record

// Whole records the current volume still takes, with a known volume size.
static off_t volume_records_left(double written) {
  double left = tape_length_option - written;
  if (left <= 0) return 0;
  return (off_t)(left / record_size);
}

// A set whose record the full volume refuses: it is measured again where
// the switch puts it.
static off_t pending_pos = -1;  // its first block in the current record
static off_t pending_blocks;

// Decide for the set at block POS of the current record: when it does not
// fit in what the volume still takes, the volume ends before it.
static void place_header_set(off_t pos, off_t blocks) {
  pending_pos = -1;
  off_t room = volume_records_left(bytes_written) * (off_t)blocking_factor - pos;
  // The next volume starts with the set, behind at most its label.
  off_t whole = volume_records_left(0) * (off_t)blocking_factor - (volume_label_option ? 2 : 0);
  if (room <= 0) {
    // No whole record fits any more, but the blocks before the set may:
    // they end this volume and the set starts the next one.
    if (pos > 0 && blocks <= whole && bytes_written + pos * BLOCKSIZE <= tape_length_option) {
      end_volume_at = records_written;
      end_volume_cut = pos;
      return;
    }
    pending_pos = pos;
    pending_blocks = blocks;
    return;
  }
  // A set that fits stays, and so does one that no volume could hold or
  // that starts the volume already.
  if (blocks <= room || blocks > whole || (pos == 0 && bytes_written <= 0)) return;
  end_volume_at = records_written;
  end_volume_cut = pos;
}

void mv_header_set(off_t blocks) {
  // The headers a volume switch writes are no set of the member's.
  if (header_set_open || switching) return;
  header_set_open = true;
  if (!multi_volume_option || !tape_length_option || access_mode != ACCESS_WRITE || !record_start)
    return;
  // A full record goes out first: that may switch volumes, and the set
  // is measured where it really starts.
  find_next_block();
  place_header_set(current_block - record_start, blocks);
}

void mv_header_set_close() {
  if (!switching) header_set_open = false;
}

// ------------------------------------------------------------------
// Bookkeeping kept by the operations around member data

// Whether NAME is the name that a new posix volume gives the continued
// part of CONTINUED: DIR/KVTFileParts.PID/BASE.N.
static bool is_chunk_name(const std::string &name, const std::string &continued) {
  size_t slash = continued.rfind('/');
  std::string dir = slash == std::string::npos ? "." : continued.substr(0, slash);
  std::string base = slash == std::string::npos ? continued : continued.substr(slash + 1);
  std::string prefix = dir + "/KVTFileParts.";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t p = prefix.size(), q = p;
  while (q < name.size() && isdigit((unsigned char)name[q])) q++;
  if (q == p || name.compare(q, base.size() + 2, "/" + base + ".") != 0) return false;
  p = q = q + base.size() + 2;
  while (q < name.size() && isdigit((unsigned char)name[q])) q++;
  return q > p && q == name.size();
}

void mv_begin(tar_stat *st) {
  if (multi_volume_option) {
    save_name = st->orig_file_name;
    // A sparse member stores less than its size; the writer counts what
    // is stored, so the reader must too.
    save_totsize = save_sizeleft = st->is_sparse ? st->archive_file_size : st->stat.st_size;
    // A continuation read as the first member of a volume: the member's
    // whole size is what came before plus what is left, or the next
    // volume's continuation header never matches.
    if (st == &current_stat_info && current_header &&
        current_header->header.typeflag == KVT_MULTIVOL) {
      uintmax_t offset = uintmax_from_header(current_header->oldkvt_header.offset,
                                             sizeof current_header->oldkvt_header.offset);
      if (offset <= (uintmax_t)(std::numeric_limits<off_t>::max() - save_sizeleft))
        save_totsize += offset;
    } else if (st == &current_stat_info && continued_file_name &&
               continued_file_size == (uintmax_t)save_sizeleft &&
               is_chunk_name(st->orig_file_name, *continued_file_name) &&
               continued_file_offset <=
                   (uintmax_t)(std::numeric_limits<off_t>::max() - save_sizeleft)) {
      // The same in the posix format, where the continued part is a member
      // of its own behind the volume's records.
      save_name = *continued_file_name;
      save_totsize += continued_file_offset;
    }
    note_bookkeeping();
  }
}

void mv_end() {
  if (multi_volume_option) {
    save_name.reset();
    note_bookkeeping();
  }
}

void mv_total_size(off_t size) {
  save_totsize = size;
  if (multi_volume_option) note_bookkeeping();
}

void mv_size_left(off_t size) {
  save_sizeleft = size;
  if (multi_volume_option) note_bookkeeping();
}

void clear_multi_volume_names() {
  save_name.reset();
  save_totsize = save_sizeleft = 0;
  real_s_name.reset();
  real_s_totsize = real_s_sizeleft = 0;
  mark_start = mv_mark{0, false, {}, 0, 0};
  marks.clear();
  end_volume_at = -1;
  pending_pos = -1;
}

// Reading: the operations state what is left right before each block.
static void multi_volume_sync() {
  if (save_name) {
    real_s_name = safer_name_suffix(save_name->c_str(), false, absolute_names_option);
    real_s_totsize = save_totsize;
    real_s_sizeleft = save_sizeleft;
  } else {
    real_s_name.reset();
    real_s_totsize = real_s_sizeleft = 0;
  }
}

// ------------------------------------------------------------------
// Volume numbers

static void increase_volume_number() {
  global_volno++;
  if (global_volno < 0) FATAL_ERROR((0, 0, "Volume number overflow"));
  volno++;
}

void init_volume_number() {
  FILE *file = fopen(volno_file_option, "r");
  if (!file) {
    if (errno != ENOENT) open_error(volno_file_option);
    return;
  }
  // A number too large for an int is as invalid as a negative one; "%d"
  // would wrap it silently.
  char digits[32];
  char *end;
  long value = -1;
  if (fscanf(file, " %31[-+0-9]", digits) == 1) {
    errno = 0;
    value = strtol(digits, &end, 10);
    if (end == digits || *end || errno || value > INT_MAX) value = -1;
  }
  if (value < 0)
    FATAL_ERROR((0, 0, "%s: contains invalid volume number", quotearg_colon(volno_file_option)));
  global_volno = (int)value;
  if (ferror(file)) read_error(volno_file_option);
  if (fclose(file) != 0) close_error(volno_file_option);
}

void closeout_volume_number() {
  // Relative to where the run started, not to the last -C.
  int here = chdir_current();
  chdir_do(0);
  FILE *file = fopen(volno_file_option, "w");
  if (!file)
    open_error(volno_file_option);
  else {
    fprintf(file, "%d\n", global_volno);
    if (ferror(file)) write_error(volno_file_option);
    if (fclose(file) != 0) close_error(volno_file_option);
  }
  chdir_do(here);
}

// ------------------------------------------------------------------
// Asking for the next volume

static size_t name_index() {
  if (!archive_name_cursor) return 0;
  return archive_name_cursor - archive_name_array.data();
}

// Names given at the prompt or by --info-script; the name list points at them.
static std::vector<std::unique_ptr<char, decltype(&free)>> given_names;

static void archive_incomplete() {
  if (subcommand_option != EXTRACT_SUBCOMMAND && subcommand_option != LIST_SUBCOMMAND &&
      subcommand_option != DIFF_SUBCOMMAND)
    WARN((0, 0, "WARNING: Archive is incomplete"));
}

static void print_tape_menu_help() {
  fprintf(stderr,
          " n name        Give a new file name for the next (and subsequent) volume(s)\n"
          " q             Abort tar\n"
          " y or newline  Continue operation\n");
  if (!restrict_option) fprintf(stderr, " !             Spawn a subshell\n");
  fprintf(stderr, " ?             Print this list\n");
}

// The reply "n NAME": NAME becomes the next volume's name. False when no
// name follows.
static bool take_given_name(char *input) {
  char *name = input + 1;
  while (*name == ' ' || *name == '\t') name++;
  char *end = name;
  while (*end && *end != '\n') end++;
  *end = '\0';
  if (!*name) {
    fprintf(stderr, "File name not specified. Try again.\n");
    return false;
  }
  char *copy = strdup(name);
  if (!copy) xalloc_die();
  given_names.emplace_back(copy, &free);
  archive_name_array[name_index()] = copy;
  return true;
}

// The user gives up: the run ends here.
[[noreturn]] static void no_new_volume(char *input, const char *why) {
  free(input);
  WARN((0, 0, "%s", why));
  archive_incomplete();
  fatal_exit();
}

// The dialogue on the terminal; returns once the user says to go on.
static void change_tape_menu(FILE *read_file) {
  char *input = nullptr;
  size_t capacity = 0;
  progress_clear();
  for (;;) {
    fflush(stdlis);
    fputc('\007', stderr);
    fprintf(stderr, "Prepare volume #%d for %s and hit return: ", global_volno + 1,
            quote(*archive_name_cursor));
    fflush(stderr);

    if (!read_file || getline(&input, &capacity, read_file) <= 0)
      no_new_volume(input, "EOF where user reply was expected");
    if (input[0] == '\n' || input[0] == 'y' || input[0] == 'Y') break;

    switch (input[0]) {
      case '?':
        print_tape_menu_help();
        continue;
      case 'q':
        no_new_volume(input, "No new volume; exiting.\n");
      case 'n':
        if (!take_given_name(input)) continue;
        free(input);
        return;
      case '!':
        if (!restrict_option) {
          sys_spawn_shell();
          continue;
        }
        [[fallthrough]];
      default:
        fprintf(stderr, "Invalid input. Type ? for help.\n");
        continue;
    }
  }
  free(input);
}

// Forget the volume that ends and close it; the standard streams stay open
// for the volumes that follow on them.
static void close_volume() {
  volume_zero_tail = 0;
  volume_label.reset();
  continued_file_name.reset();
  continued_file_size = continued_file_offset = 0;
  current_block = record_start;
  record_start_block = 0;  // block numbers count from the start of each volume

  if (archive != STDIN_FILENO && archive != STDOUT_FILENO && tpxclose(archive) != 0)
    close_error(*archive_name_cursor);
  archive = -1;
}

// Move the name cursor to the next volume's name; LOOPED is set once the
// names given have all been used.
static size_t next_name_index(bool &looped) {
  size_t index = name_index() + 1;
  if (index >= archive_names) {
    index = 0;
    looped = true;
  }
  archive_name_cursor = archive_name_array.data() + index;
  return index;
}

// Let the info script or the user name the volume at INDEX.
static void ask_for_volume(size_t index, FILE *read_file) {
  if (!info_script_option) {
    change_tape_menu(read_file);
    return;
  }
  if (volno_file_option) closeout_volume_number();
  const char *before = archive_name_array[index];
  if (sys_exec_info_script(&archive_name_array[index], global_volno + 1))
    FATAL_ERROR((0, 0, "%s command failed", quote(info_script_option)));
  if (archive_name_array[index] != before)
    given_names.emplace_back(const_cast<char *>(archive_name_array[index]), &free);
}

// Open volume NAME in MODE into `archive`; BACKED_UP says whether a backup
// of it was made on the way.
static void open_volume(const char *name, enum access_mode mode, bool &backed_up) {
  backed_up = false;
  if (strcmp(name, "-") == 0) {
    read_full_records = true;
    archive = mode == ACCESS_WRITE ? STDOUT_FILENO : STDIN_FILENO;
  } else if (verify_option)
    archive = tpxopen(name, O_RDWR | O_CREAT, MODE_RW, rsh_command_option);
  else
    switch (mode) {
      case ACCESS_READ:
        archive = tpxopen(name, O_RDONLY, MODE_RW, rsh_command_option);
        if (archive >= 0) guess_seekable_archive();
        break;
      case ACCESS_WRITE:
        archive = open_archive_truncating(name, O_WRONLY, &backed_up);
        break;
      case ACCESS_UPDATE:
        archive = tpxopen(name, O_RDWR | O_CREAT, MODE_RW, rsh_command_option);
        break;
    }
}

// Close the current volume and open the next one in MODE. False when
// nothing was switched (a verification pass reads one volume only).
static bool new_volume(enum access_mode mode) {
  static bool reply_chosen;
  static FILE *read_file;
  static bool looped;

  if (!reply_chosen && !info_script_option) {
    reply_chosen = true;
    read_file = archive == STDIN_FILENO ? fopen("/dev/tty", "r") : stdin;
  }

  if (now_verifying) return false;
  if (verify_option) verify_volume();
  close_volume();
  size_t index = next_name_index(looped);

  // Volume names and scripts are relative to where the run started, not
  // to -C.
  int here = chdir_current();
  chdir_do(0);
  for (bool ask = looped;; ask = true) {
    if (ask) ask_for_volume(index, read_file);
    const char *name = archive_name_array[index];
    bool backed_up;
    open_volume(name, mode, backed_up);
    if (archive >= 0) break;
    int e = errno;
    if (backed_up) undo_last_backup();
    errno = e;
    open_warn(name);
  }
  chdir_do(here);

  if (archive < TPX_BIAS && fstat(archive, &archive_stat) != 0)
    memset(&archive_stat, 0, sizeof archive_stat);
  set_volume_start_time();
  return true;
}

// ------------------------------------------------------------------
// Reading

static std::string uintmax_text(uintmax_t v) {
  return std::to_string(v);
}

// Read the header at the current block in MODE into a scratch record;
// BLK is left at its last block.
static enum read_header read_volume_header(union block **blk, enum read_header_mode mode) {
  tar_stat info;
  tar_stat_init(&info);
  enum read_header r = read_header(blk, &info, mode);
  tar_stat_destroy(&info);
  return r;
}

// The global record of a posix volume, and the header of the continued
// part when one is expected. False: the volume does not start as one.
static bool read_posix_volume_start() {
  union block *blk;
  if (read_volume_header(&blk, read_header_x_global) != HEADER_SUCCESS_EXTENDED) {
    ERROR((0, 0, "This does not look like a tar archive"));
    return false;
  }
  // The header of the continued part follows only when there is one;
  // otherwise the next block starts the next member.
  if (!continued_file_name) return true;
  enum read_header r = read_volume_header(&blk, read_header_auto);
  if (r == HEADER_SUCCESS)
    set_next_block_after(blk);
  else if (r != HEADER_FAILURE) {
    ERROR((0, 0, "This does not look like a tar archive"));
    return false;
  }
  return true;
}

// The label and the continuation header of a volume in the KVT formats,
// starting at HEADER. False: the volume does not start as one.
static bool read_kvt_volume_start(union block *header) {
  union block *blk;
  if (header->header.typeflag == KVT_VOLHDR) {
    if (read_volume_header(&blk, read_header_auto) != HEADER_SUCCESS) {
      ERROR((0, 0, "This does not look like a tar archive"));
      return false;
    }
    volume_label = std::string(blk->header.name, strnlen(blk->header.name, NAME_FIELD_SIZE));
    set_next_block_after(blk);
    header = find_next_block();
    if (!header || header->header.typeflag != KVT_MULTIVOL) return true;
  }
  if (read_volume_header(&blk, read_header_auto) != HEADER_SUCCESS) {
    ERROR((0, 0, "This does not look like a tar archive"));
    return false;
  }
  continued_file_name = std::string(blk->header.name, strnlen(blk->header.name, NAME_FIELD_SIZE));
  continued_file_size = uintmax_from_header(blk->header.size, sizeof blk->header.size);
  continued_file_offset =
      uintmax_from_header(blk->oldkvt_header.offset, sizeof blk->oldkvt_header.offset);
  set_next_block_after(blk);
  return true;
}

// Whether the volume's continuation header continues the member in
// progress, at the point where the last volume left it.
static bool continues_member() {
  if (!continued_file_name || *continued_file_name != *real_s_name) {
    if ((archive_format == KVT_FORMAT || archive_format == OLDKVT_FORMAT) &&
        real_s_name->size() >= NAME_FIELD_SIZE && continued_file_name &&
        continued_file_name->compare(0, NAME_FIELD_SIZE, *real_s_name, 0, NAME_FIELD_SIZE) == 0)
      WARN((0, 0, "%s is possibly continued on this volume: header contains truncated name",
            quote(real_s_name->c_str())));
    else {
      WARN((0, 0, "%s is not continued on this volume", quote(real_s_name->c_str())));
      return false;
    }
  }

  uintmax_t s = continued_file_size + continued_file_offset;
  if ((uintmax_t)real_s_totsize != s || s < continued_file_offset) {
    WARN((0, 0, "%s is the wrong size (%s != %s + %s)", quote(continued_file_name->c_str()),
          uintmax_text(real_s_totsize).c_str(), uintmax_text(continued_file_size).c_str(),
          uintmax_text(continued_file_offset).c_str()));
    return false;
  }

  if ((uintmax_t)(real_s_totsize - real_s_sizeleft) != continued_file_offset) {
    WARN((0, 0, "This volume is out of sequence (%s - %s != %s)",
          uintmax_text(real_s_totsize).c_str(), uintmax_text(real_s_sizeleft).c_str(),
          uintmax_text(continued_file_offset).c_str()));
    return false;
  }
  return true;
}

// Open the next volume for reading and check that it continues the member
// in progress. False: the volume is refused and another one is needed.
static bool try_new_volume() {
  enum access_mode mode = subcommand_option == APPEND_SUBCOMMAND ||
                                  subcommand_option == UPDATE_SUBCOMMAND ||
                                  subcommand_option == CAT_SUBCOMMAND
                              ? ACCESS_UPDATE
                              : ACCESS_READ;
  if (!new_volume(mode)) return true;

  ssize_t status;
  while ((status = tpxread(archive, record_start->buffer, record_size)) < 0) archive_read_error();
  if (status == (ssize_t)record_size) {
    last_read_bytes = record_size;
    records_read++;
  } else
    short_read(status);
  if (record_end == record_start) return false;

  union block *header = find_next_block();
  switch (header->header.typeflag) {
    case XGLTYPE:
      if (!read_posix_volume_start()) return false;
      break;
    case KVT_VOLHDR:
    case KVT_MULTIVOL:
      if (!read_kvt_volume_start(header)) return false;
      break;
    default:
      break;
  }

  if (real_s_name && !continues_member()) return false;
  increase_volume_number();
  return true;
}

static ssize_t read_volume(void *buf, size_t size) {
  return tpxread(archive, buf, size);
}

static void _kvt_flush_read() {
  checkpoint_run(false);
  clear_read_error_count();
  pass_record_to_stdout();
  multi_volume_sync();

  if (!read_record(read_volume, true)) {
    while (!try_new_volume()) continue;
    if (current_block == record_end) flush_archive();
  }
}

void kvt_flush_read() {
  // Without volumes the plain reader is all there is to it.
  if (!multi_volume_option) {
    simple_flush_read();
    return;
  }
  flush_read_ptr = simple_flush_read;
  _kvt_flush_read();
  flush_read_ptr = kvt_flush_read;
}

// ------------------------------------------------------------------
// Writing

// The label of the current volume: a 'V' header, or a global record.
static void add_volume_label() {
  std::string text = std::string(volume_label_option) + " Volume " + std::to_string(volno);
  const char *label = text.c_str();
  if (archive_format == POSIX_FORMAT) {
    xheader_store("KVT.volume.label", &dummy, label);
    return;
  }
  union block *label_block = find_next_block();
  memset(label_block->buffer, 0, BLOCKSIZE);
  tar_copy_str(label_block->header.name, label, NAME_FIELD_SIZE);
  TIME_TO_CHARS(start_time.tv_sec, label_block->header.mtime);
  label_block->header.typeflag = KVT_VOLHDR;
  tar_stat st;
  st.file_name = st.orig_file_name = label;
  st.mtime = {start_time.tv_sec, 0};
  st.stat.st_mtime = start_time.tv_sec;
  finish_header(&st, label_block, -1);
  tar_stat_destroy(&st);
}

// The continuation of the member in progress: an 'M' header, or the
// volume records of the global header.
static void add_multi_volume_header() {
  if (archive_format == POSIX_FORMAT) {
    uintmax_t size = real_s_sizeleft;
    uintmax_t offset = real_s_totsize - real_s_sizeleft;
    xheader_store("KVT.volume.filename", &dummy, real_s_name->c_str());
    xheader_store("KVT.volume.size", &dummy, &size);
    xheader_store("KVT.volume.offset", &dummy, &offset);
    return;
  }
  if (real_s_name->size() > NAME_FIELD_SIZE)
    WARN((0, 0, "%s: file name too long to be stored in a KVT multivolume header, truncated",
          quotearg_colon(real_s_name->c_str())));
  union block *block = find_next_block();
  memset(block->buffer, 0, BLOCKSIZE);
  tar_copy_str(block->header.name, real_s_name->c_str(), NAME_FIELD_SIZE);
  block->header.typeflag = KVT_MULTIVOL;
  OFF_TO_CHARS(real_s_sizeleft, block->header.size);
  OFF_TO_CHARS(real_s_totsize - real_s_sizeleft, block->oldkvt_header.offset);
  simple_finish_header(block);
}

// The regular header that carries the rest of the member (posix).
static void add_chunk_header() {
  static size_t part_no;
  part_no++;
  tar_stat st;
  tar_stat_init(&st);
  st.orig_file_name = st.file_name = *real_s_name;
  st.orig_file_name = xheader_format_name(&st, "%d/KVTFileParts.%p/%f.%n", part_no);
  st.file_name = st.orig_file_name;
  st.stat.st_mode = S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  st.stat.st_uid = getuid();
  st.stat.st_gid = getgid();
  st.stat.st_size = st.archive_file_size = real_s_sizeleft;
  // Not a member of its own: the verbose listing showed the file already.
  union block *blk = start_header(&st);
  if (blk) simple_finish_header(write_extended(false, &st, blk));
  tar_stat_destroy(&st);
}

// The record that a header set cuts short: only the blocks before the
// set go out, as a device that took only that part of the record would
// end the volume (ENOSPC when there are none).
static ssize_t write_cut_record() {
  end_volume_at = -1;
  checkpoint_run(true);
  size_t part = end_volume_cut * BLOCKSIZE;
  if (part == 0) {
    errno = ENOSPC;
    return 0;
  }
  if (dev_null_output) return part;
  return tpxwrite(archive, record_start->buffer, part);
}

// The part of a record that the volume that ended did not take, on its way
// to the next volume.
struct moved_tail {
  off_t cut;      // the block where the old volume ended
  mv_mark start;  // the members along the old record
  std::vector<mv_mark> marks;
  const char *data = nullptr;  // the old record, left in the other buffer
  size_t from = 0, end = 0;    // the bytes of it still to go out
  off_t first = 0;             // block of the new record where they begin
  off_t flushed_at = -1;       // block of the old record where a new record began
};

// The volume ends at block T.cut of the record: the blocks before it close
// its zero tail, and the record's members move to T.
static void split_marks_at(moved_tail &t) {
  if (t.cut)
    add_to_volume_tail(
        free_zero_tail(record_start, record_start + t.cut, mark_start, marks, t.cut - 1), t.cut);
  t.start = mark_start;
  t.marks.swap(marks);
  mark_start = state_at(t.start, t.marks, t.cut);
  mark_start.pos = 0;
  set_real_s(mark_start);
}

// Whether only padding stands from block CUT up to the current block.
static bool only_padding_after(off_t cut) {
  for (union block *b = record_start + cut; b < current_block; b++)
    if (!zero_block(b)) return false;
  return true;
}

// The headers that open a new volume: its label, the continuation of the
// member in progress, the global records, and the chunk header (posix).
static void write_volume_headers() {
  switching = true;
  if (volume_label_option) add_volume_label();
  if (real_s_name) add_multi_volume_header();
  write_extended(true, &dummy, find_next_block());
  tar_stat_destroy(&dummy);
  tar_stat_init(&dummy);
  if (real_s_name && archive_format == POSIX_FORMAT) add_chunk_header();
  switching = false;
}

// Copy the unwritten blocks behind the new headers; a record filled on the
// way goes out to the new volume, and T.flushed_at says where it ended.
static void copy_moved_tail(moved_tail &t) {
  t.first = current_block - record_start;
  off_t resume_at = t.first;
  size_t done = t.from;
  for (;;) {
    off_t before = records_written;
    if (current_block == record_end) {
      // This record goes out now; new headers stand before RESUME_AT.
      off_t tail = free_zero_tail(record_start + resume_at, record_end, t.start, t.marks,
                                  (off_t)(done / BLOCKSIZE) - 1);
      if (resume_at == 0)
        add_to_volume_tail(tail, blocking_factor);
      else
        volume_zero_tail = tail;
    }
    union block *blk = find_next_block();
    if (records_written != before) {
      t.flushed_at = done / BLOCKSIZE;
      resume_at = 0;
    }
    if (done >= t.end) break;
    size_t room = available_space_after(blk);
    size_t n = t.end - done < room ? t.end - done : room;
    memcpy(blk->buffer, t.data + done, n);
    done += n;
    set_next_block_after(blk + (n - 1) / BLOCKSIZE);
  }
  // The rest of the record is not stale memory.
  memset(current_block->buffer, 0, record_end->buffer - current_block->buffer);
}

// Carry the positions of the members over to the new record.
static void carry_marks(moved_tail &t) {
  if (t.flushed_at >= 0) {
    mark_start = state_at(t.start, t.marks, t.flushed_at);
    mark_start.pos = 0;
    for (mv_mark &m : t.marks)
      if (m.pos > t.flushed_at) {
        m.pos -= t.flushed_at;
        marks.push_back(m);
      }
  } else {
    mv_mark resumed = state_at(t.start, t.marks, t.cut);
    resumed.pos = t.first;
    marks.push_back(resumed);
    for (mv_mark &m : t.marks)
      if (m.pos > t.cut) {
        m.pos += t.first - t.cut;
        marks.push_back(m);
      }
  }
  set_real_s(mark_start);
}

// A whole record went out to the volume.
static void whole_record_written() {
  add_to_volume_tail(
      free_zero_tail(record_start, record_end, mark_start, marks, blocking_factor - 1),
      blocking_factor);
  record_written(blocking_factor);
}

// A new volume is open for writing: its number and byte count start.
static void count_new_volume() {
  tar_stat_destroy(&dummy);
  tar_stat_init(&dummy);
  increase_volume_number();
  prev_written += bytes_written;
  bytes_written = 0;
}

// Write the record, and switch volumes when the volume takes only part
// of it: the rest moves to the next volume behind its headers.
static void _kvt_flush_write(size_t level) {
  ssize_t status;
  if (end_volume_at >= 0 && end_volume_at == records_written && multi_volume_option)
    status = write_cut_record();
  else
    status = _flush_write();
  // A header set measured against the full volume moves with this record.
  off_t set_pos = pending_pos, set_blocks = pending_blocks;
  pending_pos = -1;
  if (status == (ssize_t)record_size) {
    records_written++;
    bytes_written += status;
    if (multi_volume_option) whole_record_written();
    return;
  }
  if (!multi_volume_option || status < 0) {
    archive_write_error(status);
    return;
  }

  if (status > 0) {
    records_written++;
    bytes_written += status;
  }
  if (status % BLOCKSIZE) {
    ERROR((0, 0, "write did not end on a block boundary"));
    archive_write_error(status);
  }

  moved_tail t;
  t.cut = status / BLOCKSIZE;
  split_marks_at(t);
  // Only padding after a complete end of archive is left: no volume for it.
  if (!real_s_name && volume_zero_tail >= 2 && only_padding_after(t.cut)) {
    current_block = record_start;
    return;
  }
  if (!new_volume(ACCESS_WRITE)) return;
  count_new_volume();

  t.data = record_start->buffer;
  t.from = status;
  t.end = level;
  record_index = !record_index;
  init_buffer();
  write_volume_headers();
  copy_moved_tail(t);
  carry_marks(t);

  // Measure that set again where it now stands, unless it is out already.
  if (set_pos >= t.cut) {
    off_t pos = t.flushed_at >= 0 ? set_pos - t.flushed_at : t.first + (set_pos - t.cut);
    if (pos >= 0) place_header_set(pos, set_blocks);
  }
}

void kvt_flush_write(size_t level) {
  flush_write_ptr = simple_flush_write;
  _kvt_flush_write(level);
  flush_write_ptr = kvt_flush_write;
}

// ------------------------------------------------------------------
// Volume labels on reading

static bool check_label_pattern(const char *label) {
  if (fnmatch(volume_label_option, label, 0) == 0) return true;
  if (!multi_volume_option) return false;
  std::optional<std::string> base = drop_volume_label_suffix(label);
  return base && fnmatch(volume_label_option, base->c_str(), 0) == 0;
}

void match_volume_label() {
  if (!volume_label) {
    union block *label = find_next_block();
    if (!label) FATAL_ERROR((0, 0, "Archive not labeled to match %s", quote(volume_label_option)));
    if (label->header.typeflag == KVT_VOLHDR)
      volume_label = std::string(label->header.name, strnlen(label->header.name, NAME_FIELD_SIZE));
    else if (label->header.typeflag == XGLTYPE) {
      union block *blk;
      read_volume_header(&blk, read_header_x_global);
    }
  }
  if (!volume_label)
    FATAL_ERROR((0, 0, "Archive not labeled to match %s", quote(volume_label_option)));
  if (!check_label_pattern(volume_label->c_str()))
    FATAL_ERROR((0, 0, "Volume %s does not match %s", quote_n(0, volume_label->c_str()),
                 quote_n(1, volume_label_option)));
}
