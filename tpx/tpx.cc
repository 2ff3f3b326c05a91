// tpx: the remote tape server. Serves one device or file to a client on
// the other end of standard input and output, one request at a time.
#include <argp.h>
#include <error.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

// ---- server state

static int device_fd = -1;
static char *record_buffer_ptr;
static size_t record_buffer_size;
static char *input_buf_ptr;
static size_t input_buf_size;
static size_t input_len;       // bytes in the current line, newline removed
static bool request_too_long;  // a line of the current request was cut

// What a client may send is bounded so memory stays flat whatever arrives:
// a request line holds a name or a number, and no record is larger.
static constexpr size_t MAX_REQUEST_LINE = size_t{64} * 1024;
static constexpr size_t MAX_RECORD_SIZE = size_t{64} * 1024 * 1024;
static FILE *dbgout;
static int dbglev;

#define DEBUG(lev, ...)                                          \
  do {                                                           \
    if (dbgout && dbglev >= (lev)) fprintf(dbgout, __VA_ARGS__); \
  } while (0)

// ---- replies

// Replies wait in reply_text until the server is about to wait for input
// (or ends), so a client that sent several requests at once gets their
// replies in one write and no reply waits behind a blocking read. At most
// REPLIES_HELD wait: a client with writes in flight may be waiting for the
// oldest reply while the server still has input.
static std::string reply_text;
enum { REPLIES_HELD = 8 };
static int replies_waiting;

// Writes the replies waiting, then LENGTH bytes of DATA.
static void send_replies(const char *data = nullptr, size_t length = 0) {
  if (reply_text.empty() && length == 0) return;
  struct iovec iov[2] = {{reply_text.data(), reply_text.size()},
                         {const_cast<char *>(data), length}};
  int first = reply_text.empty() ? 1 : 0;
  while (first < 2) {
    ssize_t w = writev(STDOUT_FILENO, iov + first, 2 - first);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) break;  // the client is gone; its end of input ends us
    for (; first < 2 && (size_t)w >= iov[first].iov_len; first++) w -= iov[first].iov_len;
    if (first < 2) {
      iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + w;
      iov[first].iov_len -= w;
    }
  }
  reply_text.clear();
  replies_waiting = 0;
}

static void send_replies_at_exit() {
  send_replies();
}

static void tpx_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void tpx_write(const char *format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n >= (int)sizeof text) {
    // Only system error texts get this long.
    std::string big(n + 1, '\0');
    va_start(ap, format);
    vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    reply_text.append(big, 0, n);
  } else if (n > 0)
    reply_text.append(text, n);
}

static void tpx_reply(intmax_t number) {
  std::string text = std::to_string(number);
  DEBUG(10, "S: A%s\n", text.c_str());
  tpx_write("A%s\n", text.c_str());
  if (++replies_waiting >= REPLIES_HELD) send_replies();
}

static void tpx_error_message(int errnum, const char *text) {
  DEBUG(1, "error: %s\n", text);
  DEBUG(10, "S: E%d\n", errnum);
  DEBUG(10, "S: %s\n", text);
  tpx_write("E%d\n%s\n", errnum, text);
  if (++replies_waiting >= REPLIES_HELD) send_replies();
}

static void tpx_error(int errnum) {
  tpx_error_message(errnum, strerror(errnum));
}

// Out of memory: the client learns why, then the server ends.
[[noreturn]] static void tpx_memory_exhausted() {
  tpx_error(ENOMEM);
  exit(EXIT_FAILURE);
}

// Grows the data buffer to at least SIZE bytes; it never shrinks.
static void prepare_record_buffer(size_t size) {
  // A count of 0 still gets a real buffer.
  if (size == 0) size = 1;
  if (size <= record_buffer_size) return;
  char *p = static_cast<char *>(realloc(record_buffer_ptr, size));
  if (!p) tpx_memory_exhausted();
  record_buffer_ptr = p;
  record_buffer_size = size;
}

// ---- requests

// Requests and their data are read through input_buffer; what is beyond
// it of a large write goes straight to the record buffer.
enum { INPUT_BUFFER_SIZE = 128 * 1024 };
static char *input_buffer;
static size_t input_start, input_end;
static int input_errno;  // of the read that ended the input, 0 at its end

// Refills input_buffer with one read, after sending the replies waiting:
// the client may be waiting for them before it sends more. False at end
// of input or on a read error.
static bool fill_input() {
  if (!input_buffer) {
    input_buffer = static_cast<char *>(malloc(INPUT_BUFFER_SIZE));
    if (!input_buffer) tpx_memory_exhausted();
  }
  send_replies();
  ssize_t n;
  while ((n = read(STDIN_FILENO, input_buffer, INPUT_BUFFER_SIZE)) < 0 && errno == EINTR) continue;
  input_start = 0;
  input_end = n > 0 ? (size_t)n : 0;
  input_errno = n < 0 ? errno : 0;
  return n > 0;
}

// Up to LENGTH bytes of input into BUF (or dropped when BUF is null):
// what is buffered, else one read. The count; 0 at end of input.
static size_t take_input(char *buf, size_t length) {
  if (input_start == input_end) {
    if (length >= INPUT_BUFFER_SIZE && buf) {
      send_replies();
      ssize_t n;
      while ((n = read(STDIN_FILENO, buf, length)) < 0 && errno == EINTR) continue;
      input_errno = n < 0 ? errno : 0;
      return n > 0 ? (size_t)n : 0;
    }
    if (!fill_input()) return 0;
  }
  size_t n = std::min(length, input_end - input_start);
  if (buf) memcpy(buf, input_buffer + input_start, n);
  input_start += n;
  return n;
}

// Exactly LENGTH bytes of input into BUF (dropped when BUF is null); false
// when the input ends first.
static bool take_all_input(char *buf, size_t length) {
  while (length > 0) {
    size_t n = take_input(buf, length);
    if (n == 0) return false;
    if (buf) buf += n;
    length -= n;
  }
  return true;
}

// Reads the next request line into input_buf_ptr; false at end of input.
// A final newline is removed from lines longer than one byte. A line longer
// than MAX_REQUEST_LINE keeps only its start, the rest is read and dropped,
// and request_too_long is set.
static bool tpx_read() {
  if (!input_buf_ptr) {
    // The line, a newline after a cut one, and the terminating NUL.
    input_buf_size = MAX_REQUEST_LINE + 3;
    input_buf_ptr = static_cast<char *>(malloc(input_buf_size));
    if (!input_buf_ptr) tpx_memory_exhausted();
  }
  size_t n = 0;
  bool newline = false, cut = false;
  while (!newline) {
    if (input_start == input_end && !fill_input()) break;
    const char *p = input_buffer + input_start;
    size_t have = input_end - input_start;
    const char *nl = static_cast<const char *>(memchr(p, '\n', have));
    size_t take = nl ? (size_t)(nl - p) + 1 : have;
    newline = nl != nullptr;
    // Keep MAX_REQUEST_LINE + 1 bytes at most; a newline after them is
    // kept too, so a cut line still ends as a line.
    size_t room = MAX_REQUEST_LINE + 1 - std::min(n, MAX_REQUEST_LINE + 1);
    size_t keep = std::min(take, room);
    memcpy(input_buf_ptr + n, p, keep);
    n += keep;
    if (keep < take) {
      cut = true;
      if (newline) input_buf_ptr[n++] = '\n';
    }
    input_start += take;
  }
  if (cut) request_too_long = true;
  if (n == 0) {
    DEBUG(10, "reached EOF\n");
    return false;
  }
  input_buf_ptr[n] = 0;
  input_len = n;
  if (input_len > 1 && input_buf_ptr[input_len - 1] == '\n') input_buf_ptr[--input_len] = 0;
  DEBUG(10, "C: %s\n", input_buf_ptr);
  return true;
}

// Answers a request one of whose lines was cut; true when it did.
static bool refuse_long_request() {
  if (!request_too_long) return false;
  tpx_error_message(EINVAL, "Request line too long");
  return true;
}

static std::string_view current_line() {
  return {input_buf_ptr, input_len};
}

// Reads the second line of a two-line request. End of input there is a
// broken request: the server ends without a reply.
static std::string read_second_line() {
  if (!tpx_read()) {
    DEBUG(1, "unexpected EOF\n");
    exit(EXIT_FAILURE);
  }
  return std::string(current_line());
}

static const char *skip_ws(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

enum number_status { number_ok, number_invalid, number_overflow };

// Decimal digits, optionally after a sign from SIGNS, filling all of TEXT.
// The value must lie in [MIN, MAX].
static number_status decode_number(std::string_view text, const char *signs, intmax_t min,
                                   intmax_t max, intmax_t *value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+') && strchr(signs, text[0])) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return number_invalid;
  for (char c : text)
    if (c < '0' || c > '9') return number_invalid;
  // Accumulate toward the sign so the most negative value fits.
  uintmax_t limit = negative ? (uintmax_t)(-(min + 1)) + 1 : (uintmax_t)(max < 0 ? 0 : max);
  uintmax_t v = 0;
  for (char c : text) {
    unsigned d = c - '0';
    if (v > limit / 10 || (v == limit / 10 && d > limit % 10)) return number_overflow;
    v = v * 10 + d;
  }
  if (negative) {
    *value = v == 0 ? 0 : -(intmax_t)(v - 1) - 1;
    if (*value < min) return number_overflow;
  } else
    *value = (intmax_t)v;
  return number_ok;
}

// Byte counts: unsigned decimal that fits size_t (and a signed transfer size).
static bool decode_count(std::string_view text, size_t *count) {
  intmax_t v;
  switch (decode_number(text, "", 0, SSIZE_MAX, &v)) {
    case number_invalid:
      tpx_error_message(EINVAL, "Invalid byte count");
      return false;
    case number_overflow:
      tpx_error_message(EINVAL, "Byte count out of range");
      return false;
    case number_ok:
      break;
  }
  *count = (size_t)v;
  return true;
}

struct xlat_kw_entry {
  const char *name;
  size_t len;
  int value;
};

#define KW(name, value) \
  { #name, sizeof #name - 1, value }

static const xlat_kw_entry open_flag_kw[] = {KW(APPEND, O_APPEND),       KW(CREAT, O_CREAT),
                                             KW(DSYNC, O_DSYNC),         KW(EXCL, O_EXCL),
                                             KW(LARGEFILE, O_LARGEFILE), KW(NOCTTY, O_NOCTTY),
                                             KW(NONBLOCK, O_NONBLOCK),   KW(RDONLY, O_RDONLY),
                                             KW(RDWR, O_RDWR),           KW(RSYNC, O_RSYNC),
                                             KW(SYNC, O_SYNC),           KW(TRUNC, O_TRUNC),
                                             KW(WRONLY, O_WRONLY),       {nullptr, 0, 0}};

static const xlat_kw_entry seek_whence_kw[] = {
    KW(SET, SEEK_SET), KW(CUR, SEEK_CUR), KW(END, SEEK_END), {nullptr, 0, 0}};

// Matches the keyword at the start of TEXT (PREFIX optional) against TABLE.
// A keyword ends at the end of the text or at a character that is neither
// a letter nor a digit. Returns false when nothing matches.
static bool xlat_kw(const char *text, const char *prefix, const xlat_kw_entry *table, int *value,
                    const char **rest) {
  size_t plen = strlen(prefix);
  if (strncmp(text, prefix, plen) == 0 && text[plen]) text += plen;
  for (; table->name; table++)
    if (strncmp(text, table->name, table->len) == 0) {
      unsigned char c = text[table->len];
      if (c == 0 || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
        *value = table->value;
        *rest = text + table->len;
        return true;
      }
    }
  return false;
}

// One decimal flag value at P; advances P past its digits.
static bool decode_flag_number(const char **p, int *value) {
  const char *q = *p;
  while (*q >= '0' && *q <= '9') q++;
  intmax_t v;
  if (decode_number(std::string_view(*p, q - *p), "", 0, INT_MAX, &v) != number_ok) return false;
  *value = (int)v;
  *p = q;
  return true;
}

// Open flags: items joined by '|' (blanks around them allowed), each a
// decimal value or an open-flag keyword with or without "O_". The client's
// form, a number followed by blanks and a keyword list, is decided by the
// keywords, which do not depend on either system's flag values.
static bool decode_open_flag(const char *text, int *flags) {
  const char *p = skip_ws(text);
  if (*p >= '0' && *p <= '9') {
    const char *q = p;
    while (*q >= '0' && *q <= '9') q++;
    const char *after = skip_ws(q);
    if (after != q && *after && *after != '|' && !(*after >= '0' && *after <= '9')) p = after;
  }
  int result = 0;
  for (;;) {
    p = skip_ws(p);
    int v;
    if (*p >= '0' && *p <= '9') {
      if (!decode_flag_number(&p, &v)) return false;
    } else if (!xlat_kw(p, "O_", open_flag_kw, &v, &p))
      return false;
    result |= v;
    p = skip_ws(p);
    if (!*p) break;
    if (*p != '|') return false;
    p++;
  }
  *flags = result;
  return true;
}

static void close_device() {
  if (close(device_fd) < 0)
    tpx_error(errno);
  else
    tpx_reply(0);
  device_fd = -1;
}

static void open_device(std::string_view arg) {
  std::string name(arg);
  std::string mode = read_second_line();
  if (refuse_long_request()) return;
  int flags;
  if (mode.find('\0') != std::string::npos || !decode_open_flag(mode.c_str(), &flags)) {
    tpx_error_message(EINVAL, "invalid open mode");
    return;
  }
  // A name with a NUL in it would open some other file.
  if (name.find('\0') != std::string::npos) {
    tpx_error(EINVAL);
    return;
  }
  if (device_fd >= 0) close(device_fd);
  device_fd = open(name.c_str(), flags, 0666);
  if (device_fd < 0)
    tpx_error(errno);
  else
    tpx_reply(0);
}

static void lseek_device(std::string_view arg) {
  std::string offset_text(arg);
  std::string whence_text = read_second_line();
  if (refuse_long_request()) return;

  intmax_t offset;
  switch (decode_number(offset_text, "-", INT64_MIN, INT64_MAX, &offset)) {
    case number_invalid:
      tpx_error_message(EINVAL, "Invalid seek offset");
      return;
    case number_overflow:
      tpx_error_message(EINVAL, "Seek offset out of range");
      return;
    case number_ok:
      break;
  }

  int whence;
  if (whence_text.size() == 1) {
    switch (whence_text[0]) {
      case '0':
        whence = SEEK_SET;
        break;
      case '1':
        whence = SEEK_CUR;
        break;
      case '2':
        whence = SEEK_END;
        break;
      default:
        tpx_error_message(EINVAL, "Seek direction out of range");
        return;
    }
  } else {
    const char *rest;
    if (whence_text.find('\0') != std::string::npos ||
        !xlat_kw(whence_text.c_str(), "SEEK_", seek_whence_kw, &whence, &rest)) {
      tpx_error_message(EINVAL, "Invalid seek direction");
      return;
    }
  }

  off_t result = lseek(device_fd, (off_t)offset, whence);
  if (result < 0)
    tpx_error(errno);
  else
    tpx_reply(result);
}

// Byte counts of data requests: also no larger than a record may be.
static bool decode_record_count(std::string_view text, size_t *count) {
  if (!decode_count(text, count)) return false;
  if (*count > MAX_RECORD_SIZE) {
    tpx_error_message(EINVAL, "Byte count out of range");
    return false;
  }
  return true;
}

static void read_device(std::string_view arg) {
  size_t count;
  if (refuse_long_request() || !decode_record_count(arg, &count)) return;
  if (device_fd < 0) {
    tpx_error(EBADF);
    return;
  }
  prepare_record_buffer(count);
  ssize_t n;
  do n = read(device_fd, record_buffer_ptr, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    tpx_error(errno);
    return;
  }
  tpx_reply(n);
  send_replies(record_buffer_ptr, n);
}

static void write_device(std::string_view arg) {
  size_t count;
  if (refuse_long_request() || !decode_count(arg, &count)) return;
  // The data follows the request whatever becomes of it: a write that
  // cannot be done still takes its bytes, so the next request is in step.
  if (count > MAX_RECORD_SIZE || device_fd < 0) {
    if (!take_all_input(nullptr, count))
      tpx_error_message(EIO, "Premature eof");
    else if (device_fd < 0)
      tpx_error(EBADF);
    else
      tpx_error_message(EINVAL, "Byte count out of range");
    return;
  }
  prepare_record_buffer(count);
  if (!take_all_input(record_buffer_ptr, count)) {
    if (input_errno)
      tpx_error(input_errno);
    else
      tpx_error_message(EIO, "Premature eof");
    return;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t w = write(device_fd, record_buffer_ptr + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      tpx_error(w < 0 ? errno : ENOSPC);
      return;
    }
    done += w;
  }
  tpx_reply((intmax_t)count);
}

static void iocop_device(std::string_view arg) {
  std::string op_text(arg);
  std::string count_text = read_second_line();
  if (refuse_long_request()) return;

  // The operation code must fit the tape request's field as it is.
  intmax_t op;
  if (decode_number(op_text, "+-", SHRT_MIN, SHRT_MAX, &op) != number_ok) {
    tpx_error_message(EINVAL, "Invalid operation code");
    return;
  }
  intmax_t count;
  switch (decode_number(count_text, "-", INT32_MIN, INT32_MAX, &count)) {
    case number_invalid:
      tpx_error_message(EINVAL, "Invalid byte count");
      return;
    case number_overflow:
      tpx_error_message(EINVAL, "Byte count out of range");
      return;
    case number_ok:
      break;
  }
  struct mtop mtop;
  mtop.mt_op = (short)op;
  mtop.mt_count = (int)count;
  if (ioctl(device_fd, MTIOCTOP, &mtop) < 0)
    tpx_error(errno);
  else
    tpx_reply(0);
}

static void status_device(std::string_view arg) {
  if (refuse_long_request()) return;
  if (!arg.empty()) {
    tpx_error_message(EINVAL, "Unexpected arguments");
    return;
  }
  struct mtget mtget;
  memset(&mtget, 0, sizeof mtget);
  if (ioctl(device_fd, MTIOCGET, &mtget) < 0) {
    tpx_error(errno);
    return;
  }
  tpx_reply((intmax_t)sizeof mtget);
  send_replies(reinterpret_cast<const char *>(&mtget), sizeof mtget);
}

// ---- command line

enum { DEBUG_FILE_OPTION = 256 };

static const struct argp_option options[] = {
    {"debug", 'd', "NUMBER", 0, "set debug level", 0},
    {"debug-file", DEBUG_FILE_OPTION, "FILE", 0, "set debug output file name", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

static const char *debug_file_name;
static bool debug_level_given;
static int operand_count;

static error_t parse_opt(int key, char *arg, struct argp_state *state) {
  switch (key) {
    case 'd': {
      char *end;
      errno = 0;
      long v = strtol(arg, &end, 0);
      if (end == arg || *end || errno || v < 0 || v > INT_MAX)
        argp_error(state, "invalid debug level: %s", arg);
      dbglev = (int)v;
      debug_level_given = true;
      break;
    }
    case DEBUG_FILE_OPTION:
      debug_file_name = arg;
      break;
    case ARGP_KEY_ARG:
      if (++operand_count > 1) argp_error(state, "too many arguments");
      debug_file_name = arg;
      dbglev = 1;
      debug_level_given = true;
      break;
    default:
      return ARGP_ERR_UNKNOWN;
  }
  return 0;
}

static void tpx_version(FILE *stream, struct argp_state *) {
  fprintf(stream, "%s (%s) %s\n", "tpx", "KVT tar", "1.23");
  fputs(
      "Copyright (C) 2010 The KVT tar authors.\n"
      "License GPLv3+: GNU GPL version 3 or later <http://gnu.org/licenses/gpl.html>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      stream);
}

static const struct argp argp = {
    options,  parse_opt,
    "[FILE]", "Manipulate a tape drive, accepting commands from a remote process",
    nullptr,  nullptr,
    nullptr};

int main(int argc, char **argv) {
  // Error texts go to the client; keep them in the C locale unless a
  // person is watching.
  if (isatty(STDOUT_FILENO)) setlocale(LC_ALL, "");
  std::set_new_handler(tpx_memory_exhausted);

  atexit(send_replies_at_exit);
  argp_program_version_hook = tpx_version;
  argp_err_exit_status = EXIT_FAILURE;
  argp_parse(&argp, argc, argv, 0, nullptr, nullptr);

  if (debug_file_name) {
    dbgout = fopen(debug_file_name, "w");
    if (!dbgout) error(EXIT_FAILURE, errno, "cannot open %s", debug_file_name);
    setvbuf(dbgout, nullptr, _IOLBF, 0);
    if (!debug_level_given) dbglev = 1;
  } else if (debug_level_given)
    dbgout = stderr;

  // One connection may open and close devices many times; it ends at the
  // end of its input.
  for (;;) {
    request_too_long = false;
    if (!tpx_read()) break;
    std::string_view arg = current_line().substr(1);
    switch (input_buf_ptr[0]) {
      case 'C':
        close_device();
        break;
      case 'I':
        iocop_device(arg);
        break;
      case 'L':
        lseek_device(arg);
        break;
      case 'O':
        open_device(arg);
        break;
      case 'R':
        read_device(arg);
        break;
      case 'S':
        status_device(arg);
        break;
      case 'W':
        write_device(arg);
        break;
      default:
        DEBUG(1, "garbage input %s\n", input_buf_ptr);
        tpx_error_message(EINVAL, "Garbage command");
        exit(EXIT_FAILURE);
    }
  }
  if (device_fd >= 0) close_device();
  return EXIT_SUCCESS;
}
