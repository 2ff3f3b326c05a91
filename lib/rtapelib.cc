// The remote tape client. Each connection is a remote shell running tpx,
// spoken to over two pipes, one request and one reply at a time.
#include "rtapelib.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/uio.h>

#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sysio.h"

char *tpx_dev_name__;

enum { MAXUNIT = 4, PREAD = 0, PWRITE = 1, COMMAND_BUFFER_SIZE = 64 };
enum { EXIT_ON_EXEC_ERROR = 128 };

// The build chooses both (see CMakeLists.txt).
static const char default_rsh_command[] = TAR_DEFAULT_RSH_COMMAND;
static const char default_tpx_command[] = TAR_DEFAULT_TPX_COMMAND;

// The client reads from_remote[i][PREAD] and writes to_remote[i][PWRITE];
// both -1 mark a free slot.
static int from_remote[MAXUNIT][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
static int to_remote[MAXUNIT][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};

// Writes sent ahead whose replies are still to be read, oldest first.
enum { WRITE_WINDOW = 32 };
static size_t pending_length[MAXUNIT][WRITE_WINDOW];
static int pending_first[MAXUNIT];
static int pending_count[MAXUNIT];
int tpx_writes_after_failure__;

// Writes sent ahead are gathered, request lines and data, and go to the
// server in one write of about 64 KiB, so it wakes once for several
// records. They are in flight from the moment they are gathered.
enum { SEND_GATHER_SIZE = 64 * 1024 };
static std::string send_gathered[MAXUNIT];
static int gathered_count[MAXUNIT];  // the newest of the writes in flight

// Replies are read through a small buffer per connection, not a byte per
// call; the data of a read reply is taken from it first.
enum { REPLY_BUFFER_SIZE = 4096 };
static char reply_buffer[MAXUNIT][REPLY_BUFFER_SIZE];
static size_t reply_start[MAXUNIT];
static size_t reply_end[MAXUNIT];

// Up to LENGTH bytes from connection HANDLE into BUF: what is buffered,
// or else one read. The count, 0 at the end, -1 on error.
static ssize_t read_from_server(int handle, char *buf, size_t length) {
  size_t have = reply_end[handle] - reply_start[handle];
  if (have == 0) {
    if (length >= REPLY_BUFFER_SIZE) return safe_read(from_remote[handle][PREAD], buf, length);
    ssize_t n = safe_read(from_remote[handle][PREAD], reply_buffer[handle], REPLY_BUFFER_SIZE);
    if (n <= 0) return n;
    reply_start[handle] = 0;
    reply_end[handle] = have = n;
  }
  size_t n = have < length ? have : length;
  memcpy(buf, reply_buffer[handle] + reply_start[handle], n);
  reply_start[handle] += n;
  return (ssize_t)n;
}

static bool handle_in_use(int handle) {
  return 0 <= handle && handle < MAXUNIT && from_remote[handle][PREAD] >= 0;
}

// Drops connection HANDLE and leaves ERRNO_VALUE in errno. The server sees
// its input end and exits on its own.
static void _tpx_shutdown(int handle, int errno_value) {
  pending_count[handle] = 0;
  if (from_remote[handle][PREAD] >= 0) close(from_remote[handle][PREAD]);
  if (to_remote[handle][PWRITE] >= 0) close(to_remote[handle][PWRITE]);
  from_remote[handle][PREAD] = -1;
  to_remote[handle][PWRITE] = -1;
  reply_start[handle] = reply_end[handle] = 0;
  std::string().swap(send_gathered[handle]);
  gathered_count[handle] = 0;
  errno = errno_value;
}

// Writes all of BUFFER to the server with SIGPIPE ignored, so a vanished
// server is a write error and not the end of tar.
static size_t write_to_server(int handle, const char *buffer, size_t length) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  size_t written = full_write(to_remote[handle][PWRITE], buffer, length);
  int e = errno;
  sigaction(SIGPIPE, &saved, nullptr);
  errno = e;
  return written;
}

// The request line TEXT and LENGTH bytes of DATA, with SIGPIPE ignored,
// in one call where the pipe takes it all; false on a short write.
static bool write_request_to_server(int handle, const std::string &text, const char *data,
                                    size_t length) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  struct iovec iov[2] = {{const_cast<char *>(text.data()), text.size()},
                         {const_cast<char *>(data), length}};
  ssize_t w;
  while ((w = writev(to_remote[handle][PWRITE], iov, 2)) < 0 && errno == EINTR) continue;
  bool ok = w >= 0;
  if (ok && (size_t)w < text.size() + length) {
    size_t from_text = (size_t)w < text.size() ? (size_t)w : text.size();
    size_t rest_text = text.size() - from_text;
    size_t done_data = (size_t)w - from_text;
    ok = full_write(to_remote[handle][PWRITE], text.data() + from_text, rest_text) == rest_text &&
         full_write(to_remote[handle][PWRITE], data + done_data, length - done_data) ==
             length - done_data;
  }
  int e = errno;
  sigaction(SIGPIPE, &saved, nullptr);
  errno = e;
  return ok;
}

// A request line of LETTER and a byte count.
static std::string count_request(char letter, size_t length) {
  char text[32];
  int n = snprintf(text, sizeof text, "%c%zu\n", letter, length);
  return std::string(text, n);
}

// Sends the writes gathered; on failure the connection is dropped (EIO).
static bool send_gathered_writes(int handle) {
  std::string &g = send_gathered[handle];
  if (g.empty()) return true;
  bool ok = write_to_server(handle, g.data(), g.size()) == g.size();
  g.clear();
  gathered_count[handle] = 0;
  if (!ok) _tpx_shutdown(handle, EIO);
  return ok;
}

// Sends one request; on failure the connection is dropped (EIO).
static bool do_command(int handle, const std::string &text) {
  if (!send_gathered_writes(handle)) return false;
  if (write_to_server(handle, text.data(), text.size()) != text.size()) {
    _tpx_shutdown(handle, EIO);
    return false;
  }
  return true;
}

// Reads the rest of an error reply, its message line, and drops it.
static void discard_message_line(int handle) {
  char c;
  while (read_from_server(handle, &c, 1) == 1 && c != '\n') continue;
}

// Reads one reply line into BUFFER. Returns the text after 'A', or null
// with errno set: the server's error number for 'E' and 'F' (an 'F' also
// drops the connection), EIO with the connection dropped for anything
// that is not a reply.
static const char *get_status_string(int handle, char (&buffer)[COMMAND_BUFFER_SIZE]) {
  size_t n = 0;
  for (;; n++) {
    if (n == COMMAND_BUFFER_SIZE || read_from_server(handle, &buffer[n], 1) != 1) {
      _tpx_shutdown(handle, EIO);
      return nullptr;
    }
    if (buffer[n] == '\n') break;
  }
  buffer[n] = 0;

  const char *p = buffer;
  while (*p == ' ') p++;
  if (*p == 'A') return p + 1;
  if (*p == 'E' || *p == 'F') {
    discard_message_line(handle);
    char *end;
    errno = 0;
    long e = strtol(p + 1, &end, 10);
    // A failure must never come back with errno 0.
    int error_number = (end == p + 1 || errno || e <= 0 || e > INT_MAX) ? EIO : (int)e;
    if (*p == 'F')
      _tpx_shutdown(handle, error_number);
    else
      errno = error_number;
    return nullptr;
  }
  _tpx_shutdown(handle, EIO);
  return nullptr;
}

// Signed decimal after blanks: an optional sign, then digits up to the
// first non-digit. False on no digits or overflow.
static bool decode_reply_number(const char *p, intmax_t *value) {
  while (*p == ' ' || *p == '\t') p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (!(*p >= '0' && *p <= '9')) return false;
  intmax_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    int d = *p - '0';
    if (negative ? v < (INTMAX_MIN + d) / 10 : v > (INTMAX_MAX - d) / 10) return false;
    v = negative ? v * 10 - d : v * 10 + d;
  }
  *value = v;
  return true;
}

// The reply's value as a count or status; -1 on failure. A value that is
// no count leaves the connection in doubt, so it is dropped.
static intmax_t get_status(int handle) {
  char buffer[COMMAND_BUFFER_SIZE];
  const char *s = get_status_string(handle, buffer);
  if (!s) return -1;
  intmax_t v;
  if (!decode_reply_number(s, &v) || v < 0) {
    _tpx_shutdown(handle, EIO);
    return -1;
  }
  return v;
}

// The reply's value as a file offset; -1 on failure.
static off_t get_status_off(int handle) {
  char buffer[COMMAND_BUFFER_SIZE];
  const char *s = get_status_string(handle, buffer);
  if (!s) return -1;
  intmax_t v;
  if (!decode_reply_number(s, &v) || v < 0) {
    errno = EIO;
    return -1;
  }
  return (off_t)v;
}

std::string encode_oflag(int flags) {
  std::string text = std::to_string(flags) + " ";
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      text += "O_RDONLY";
      break;
    case O_WRONLY:
      text += "O_WRONLY";
      break;
    case O_RDWR:
      text += "O_RDWR";
      break;
    default:
      abort();
  }
  static const struct {
    int flag;
    const char *name;
  } names[] = {{O_APPEND, "|O_APPEND"},     {O_CREAT, "|O_CREAT"},         {O_DSYNC, "|O_DSYNC"},
               {O_EXCL, "|O_EXCL"},         {O_LARGEFILE, "|O_LARGEFILE"}, {O_NOCTTY, "|O_NOCTTY"},
               {O_NONBLOCK, "|O_NONBLOCK"}, {O_RSYNC, "|O_RSYNC"},         {O_SYNC, "|O_SYNC"},
               {O_TRUNC, "|O_TRUNC"}};
  for (const auto &n : names)
    if (n.flag && (flags & n.flag) == n.flag) text += n.name;
  return text;
}

// Child side of a new connection: becomes the remote shell. Writes its
// message directly, as error() would flush tar's own pending output twice.
[[noreturn]] static void exec_remote_shell(int slot, const char *shell, const std::string &host,
                                           const std::string &user) {
  if (dup2(to_remote[slot][PREAD], STDIN_FILENO) < 0 ||
      dup2(from_remote[slot][PWRITE], STDOUT_FILENO) < 0)
    goto fail;
  close(to_remote[slot][PREAD]);
  close(to_remote[slot][PWRITE]);
  close(from_remote[slot][PREAD]);
  close(from_remote[slot][PWRITE]);
  if (setgid(getgid()) < 0 || setuid(getuid()) < 0) goto fail;
  {
    const char *base = strrchr(shell, '/');
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(base ? base + 1 : shell));
    argv.push_back(const_cast<char *>(host.c_str()));
    if (!user.empty()) {
      argv.push_back(const_cast<char *>("-l"));
      argv.push_back(const_cast<char *>(user.c_str()));
    }
    argv.push_back(const_cast<char *>(tpx_command ? tpx_command : default_tpx_command));
    argv.push_back(nullptr);
    execvp(shell, argv.data());
  }
fail:
  int e = errno;
  fprintf(stderr, "%s: Cannot execute remote shell: %s\n", program_invocation_name, strerror(e));
  _exit(EXIT_ON_EXEC_ERROR);
}

// A connection that never answered: the name may have been meant as a
// local file that holds a colon (a date, say). Said once per run.
static void hint_force_local(const char *name) {
  static bool hinted;
  if (hinted) return;
  hinted = true;
  WARN((0, 0,
        "%s: a name with a colon is a remote archive; --force-local or ./ before the name "
        "makes it a local file",
        quotearg_colon(name)));
}

int tpx_open__(const char *name, int flags, int bias, const char *remote_shell) {
  int slot = 0;
  while (slot < MAXUNIT && (from_remote[slot][PREAD] >= 0 || to_remote[slot][PWRITE] >= 0)) slot++;
  if (slot == MAXUNIT) {
    errno = EMFILE;
    return -1;
  }

  // Newlines end protocol lines, so no file name can hold one.
  const char *colon = strchr(name, ':');
  if (strchr(name, '\n') || !colon) {
    errno = ENOENT;
    return -1;
  }
  // A '@' names the user only in the part before the ':'; the file name
  // after it may hold any '@'.
  std::string host(name, colon), user;
  if (size_t at = host.find('@'); at != std::string::npos) {
    user = host.substr(0, at);
    host.erase(0, at + 1);
  }
  std::string file(colon + 1);

  // The host goes to the remote shell as given: only it knows the names
  // it can reach (aliases, its own configuration, jump hosts). A host or
  // user that starts with '-' would reach it as an option.
  if (host.empty() || host[0] == '-')
    error(EXIT_ON_EXEC_ERROR, 0, "Cannot connect to %s: resolve failed", host.c_str());
  if (!user.empty() && user[0] == '-')
    error(EXIT_ON_EXEC_ERROR, 0, "Cannot connect to %s: resolve failed",
          std::string(name, colon).c_str());

  const char *shell = remote_shell ? remote_shell : default_rsh_command;

  // Close-on-exec keeps these ends out of every other child, so each
  // server sees its input end when its own connection is dropped.
  if (pipe2(to_remote[slot], O_CLOEXEC) < 0) {
    to_remote[slot][PREAD] = to_remote[slot][PWRITE] = -1;
    return -1;
  }
  if (pipe2(from_remote[slot], O_CLOEXEC) < 0) {
    int e = errno;
    close(to_remote[slot][PREAD]);
    close(to_remote[slot][PWRITE]);
    to_remote[slot][PREAD] = to_remote[slot][PWRITE] = -1;
    from_remote[slot][PREAD] = from_remote[slot][PWRITE] = -1;
    errno = e;
    return -1;
  }
  // Room for the whole window of writes sent ahead, so sending them does
  // not wait for the server to read each one.
  fcntl(to_remote[slot][PWRITE], F_SETPIPE_SZ, 1 << 20);
  pid_t pid = fork();
  if (pid == 0) exec_remote_shell(slot, shell, host, user);
  int e = errno;
  close(to_remote[slot][PREAD]);
  close(from_remote[slot][PWRITE]);
  to_remote[slot][PREAD] = from_remote[slot][PWRITE] = -1;
  if (pid < 0) {
    _tpx_shutdown(slot, e);
    return -1;
  }

  std::string request = "O" + file + "\n" + encode_oflag(flags) + "\n";
  if (!do_command(slot, request) || get_status(slot) < 0) {
    e = errno;
    if (handle_in_use(slot))
      _tpx_shutdown(slot, e);
    else if (e == EIO)
      hint_force_local(name);
    errno = e;
    return -1;
  }
  return slot + bias;
}

// Read the reply to the oldest write sent ahead. False when it was not a
// whole write: *WRITTEN is then what the server wrote of it.
static bool take_write_reply(int handle, size_t *written) {
  *written = 0;
  if (gathered_count[handle] == pending_count[handle]) {
    // Its reply cannot come before it is sent; otherwise it was sent, and
    // the server answers it before it waits for more input.
    int after = pending_count[handle] - 1;
    if (!send_gathered_writes(handle)) {
      tpx_writes_after_failure__ = after;
      return false;
    }
  }
  size_t length = pending_length[handle][pending_first[handle]];
  pending_first[handle] = (pending_first[handle] + 1) % WRITE_WINDOW;
  pending_count[handle]--;
  tpx_writes_after_failure__ = pending_count[handle];
  intmax_t status = get_status(handle);
  if (status < 0) return false;
  if ((uintmax_t)status == length) return true;
  *written = (uintmax_t)status < length ? (size_t)status : length;
  _tpx_shutdown(handle, EIO);
  return false;
}

size_t tpx_flush_writes__(int handle) {
  while (handle_in_use(handle) && pending_count[handle] > 0) {
    size_t written;
    if (!take_write_reply(handle, &written)) return written;
  }
  return SIZE_MAX;
}

// Every other request waits for the replies to the writes sent ahead.
static bool no_writes_pending(int handle) {
  return pending_count[handle] == 0 || tpx_flush_writes__(handle) == SIZE_MAX;
}

int tpx_close__(int handle) {
  if (!handle_in_use(handle)) {
    errno = EBADF;
    return -1;
  }
  if (!no_writes_pending(handle) || !do_command(handle, "C\n")) return -1;
  intmax_t status = get_status(handle);
  int e = errno;
  if (handle_in_use(handle)) _tpx_shutdown(handle, e);
  errno = e;
  return status < 0 ? -1 : status > INT_MAX ? INT_MAX : (int)status;
}

ssize_t tpx_read__(int handle, char *buffer, size_t length) {
  if (!handle_in_use(handle)) {
    errno = EBADF;
    return -1;
  }
  if (!no_writes_pending(handle) || !do_command(handle, count_request('R', length))) return -1;
  intmax_t status = get_status(handle);
  if (status < 0) return -1;
  // More than asked for would overrun BUFFER; the data after the reply
  // leaves the stream out of step, so the connection goes.
  if ((uintmax_t)status > length) {
    _tpx_shutdown(handle, EIO);
    return -1;
  }
  for (size_t done = 0; done < (size_t)status;) {
    ssize_t n = read_from_server(handle, buffer + done, status - done);
    if (n <= 0) {
      _tpx_shutdown(handle, EIO);
      return -1;
    }
    done += n;
  }
  return (ssize_t)status;
}

size_t tpx_write_ahead__(int handle, char *buffer, size_t length) {
  if (!handle_in_use(handle)) {
    errno = EBADF;
    return 0;
  }
  pending_length[handle][(pending_first[handle] + pending_count[handle]) % WRITE_WINDOW] = length;
  pending_count[handle]++;
  std::string line = count_request('W', length);
  std::string &g = send_gathered[handle];
  bool sent;
  if (line.size() + length <= SEND_GATHER_SIZE) {
    g.append(line).append(buffer, length);
    gathered_count[handle]++;
    sent = g.size() < SEND_GATHER_SIZE - line.size() - length || send_gathered_writes(handle);
  } else
    sent = send_gathered_writes(handle) && write_request_to_server(handle, line, buffer, length);
  if (!sent) {
    // Nothing in flight is known to have arrived.
    tpx_writes_after_failure__ = pending_count[handle] - 1;
    if (handle_in_use(handle)) _tpx_shutdown(handle, EIO);
    return 0;
  }
  size_t written;
  if (pending_count[handle] == WRITE_WINDOW && !take_write_reply(handle, &written)) return written;
  return length;
}

size_t tpx_write__(int handle, char *buffer, size_t length) {
  if (!handle_in_use(handle)) {
    errno = EBADF;
    return 0;
  }
  if (!no_writes_pending(handle)) return 0;
  if (!do_command(handle, count_request('W', length))) return 0;
  size_t written = write_to_server(handle, buffer, length);
  if (written == length) {
    intmax_t status = get_status(handle);
    if (status < 0) return 0;
    if ((uintmax_t)status == length) return length;
    written = (uintmax_t)status < length ? (size_t)status : length;
  }
  _tpx_shutdown(handle, EIO);
  return written;
}

off_t tpx_lseek__(int handle, off_t offset, int whence) {
  if (!handle_in_use(handle)) {
    errno = EBADF;
    return -1;
  }
  int code;
  switch (whence) {
    case SEEK_SET:
      code = 0;
      break;
    case SEEK_CUR:
      code = 1;
      break;
    case SEEK_END:
      code = 2;
      break;
    default:
      abort();
  }
  char request[64];
  snprintf(request, sizeof request, "L%jd\n%d\n", (intmax_t)offset, code);
  if (!no_writes_pending(handle) || !do_command(handle, request)) return -1;
  return get_status_off(handle);
}

int tpx_ioctl__(int handle, unsigned long request, char *argument) {
  if (!handle_in_use(handle)) {
    errno = EBADF;
    return -1;
  }
  if (request != MTIOCTOP) {
    errno = EINVAL;
    return -1;
  }
  const struct mtop *op = reinterpret_cast<const struct mtop *>(argument);
  char text[64];
  snprintf(text, sizeof text, "I%d\n%d\n", (int)op->mt_op, (int)op->mt_count);
  if (!no_writes_pending(handle) || !do_command(handle, text)) return -1;
  intmax_t status = get_status(handle);
  return status < 0 ? -1 : status > INT_MAX ? INT_MAX : (int)status;
}
