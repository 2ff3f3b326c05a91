// Compressed archives written inside the process. gzip and bzip2 cut the
// archive into pieces of a fixed size that worker threads compress on
// their own, and the main thread writes the results in order; xz and zstd
// use their libraries' own worker threads. The pieces, and so the bytes
// written, depend only on the data and the level, never on the number of
// threads. Every write of the output happens on the main thread, so a
// failure is reported and ends the run as any write to the archive does.
#include "compress.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common.h"
#include "lazylib.h"
#include "medium.h"
#include "misc.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sysio.h"

#ifdef TAR_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef TAR_HAVE_BZ2
#include <bzlib.h>
#endif
#ifdef TAR_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef TAR_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

enum format { F_GZIP, F_BZIP2, F_XZ, F_ZSTD, F_NONE };

struct format_entry {
  const char *program;
  bool built;
  int min_level, max_level, default_level;
};

const format_entry formats[] = {
#ifdef TAR_HAVE_ZLIB
    {"gzip", true, 1, 9, 6},
#else
    {"gzip", false, 1, 9, 6},
#endif
#ifdef TAR_HAVE_BZ2
    {"bzip2", true, 1, 9, 9},
#else
    {"bzip2", false, 1, 9, 9},
#endif
#ifdef TAR_HAVE_LZMA
    {"xz", true, 0, 9, 6},
#else
    {"xz", false, 0, 9, 6},
#endif
#ifdef TAR_HAVE_ZSTD
    {"zstd", true, 1, 19, 3},
#else
    {"zstd", false, 1, 19, 3},
#endif
};

// Levels the compressor programs without a library here take as "-N".
struct program_levels {
  const char *program;
  int min_level, max_level;
};
const program_levels other_programs[] = {{"lzip", 0, 9}, {"lzma", 0, 9}, {"lzop", 1, 9}};

format format_of_program(const char *program) {
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; i++)
    if (strcmp(program, formats[i].program) == 0) return static_cast<format>(i);
  return F_NONE;
}

int level_for(format f) {
  return compress_level_option >= 0 ? compress_level_option : formats[f].default_level;
}

// The threads to use: --compress-threads, or every processor this process
// may run on.
unsigned thread_count() {
  if (compress_threads_option > 0) return (unsigned)compress_threads_option;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// ------------------------------------------------------------------
// The output: the archive file or standard output written as the bytes
// come, or whole records (the last padded with zeros) for devices, pipes
// and remote archives, as the intermediate process cuts them.

struct output {
  int fd = -1;
  bool reblock = false;
  std::vector<char> record;  // reblock: the record being filled
  size_t record_fill = 0;
  bool failed = false;
  int failed_errno = 0;

  // Write N bytes; false (and failed) when they could not all go out.
  bool put(const void *p, size_t n) {
    if (failed) return false;
    const char *c = static_cast<const char *>(p);
    if (!reblock) {
      if (n && full_write(fd, c, n) != n) return fail();
      return true;
    }
    while (n) {
      size_t k = std::min(n, record.size() - record_fill);
      memcpy(record.data() + record_fill, c, k);
      record_fill += k;
      c += k;
      n -= k;
      if (record_fill == record.size() && !flush_record()) return false;
    }
    return true;
  }
  bool flush_record() {
    if (tpxwrite(fd, record.data(), record.size()) != record.size()) return fail();
    record_fill = 0;
    return true;
  }
  bool finish() {
    if (!failed && reblock && record_fill) {
      memset(record.data() + record_fill, 0, record.size() - record_fill);
      return flush_record();
    }
    return !failed;
  }
  bool fail() {
    if (errno == 0) errno = ENOSPC;
    failed = true;
    failed_errno = errno;
    return false;
  }
};

// ------------------------------------------------------------------
// One compressor: takes the archive's bytes, writes the compressed stream.

class encoder {
 public:
  virtual ~encoder() = default;
  // Take N bytes; false when the output failed.
  virtual bool write(const unsigned char *p, size_t n) = 0;
  // End the stream; false when the output failed.
  virtual bool finish() = 0;
  output out;
};

// ------------------------------------------------------------------
// Pieces compressed on worker threads (gzip, bzip2).

struct piece {
  std::vector<unsigned char> in;
  size_t in_len = 0;
  std::vector<unsigned char> dict;  // gzip: the 32 KiB before the piece
  std::vector<unsigned char> out;
  size_t out_len = 0;
  uint32_t crc = 0;
  bool last = false;
  bool done = false;
};

// Every piece in memory is one of: being filled (one), waiting for or in
// the hands of a worker, or compressed and waiting to be written. At most
// PIECES_PER_THREAD pieces per worker exist, so memory stays bounded
// whatever the size of the archive.
enum : unsigned { PIECES_PER_THREAD = 2 };

class piece_encoder : public encoder {
 public:
  piece_encoder(size_t piece_size, unsigned threads)
      : piece_size_(piece_size), threads_(threads), max_pieces_(threads * PIECES_PER_THREAD + 1) {}

  // Start the workers; false when no thread could be started.
  bool start() {
    try {
      for (unsigned i = 0; i < threads_; i++) workers_.emplace_back(&piece_encoder::work, this);
    } catch (const std::system_error &) {
      stop_workers();
      return false;
    }
    cur_ = take_piece(nullptr);
    return true;
  }

  // The workers call the derived class: its destructor stops them.
  ~piece_encoder() override {
    for (piece *p : all_) delete p;
  }

  // A full piece is handed on only when more bytes come, so that the
  // last one is known as such.
  bool write(const unsigned char *p, size_t n) override {
    while (n) {
      if (full_ && !submit(false)) return false;
      size_t room = std::min(n, piece_size_ - cur_->in_len);
      size_t k = cut(p, room);
      memcpy(cur_->in.data() + cur_->in_len, p, k);
      cur_->in_len += k;
      p += k;
      n -= k;
      full_ = k < room || cur_->in_len == piece_size_;
    }
    return true;
  }

  bool finish() override {
    if (!submit(true)) return false;
    while (!inflight_.empty())
      if (!write_front(true)) return false;
    return trailer() && out.finish();
  }

 protected:
  // How many of the N bytes at P fit in the current piece (a format may
  // end a piece before its size).
  virtual size_t cut(const unsigned char *, size_t n) { return n; }
  // A new piece starts; PREV is the one before it, if any, still whole.
  virtual void begin_piece(piece *, const piece *) {}
  // Compress P (on a worker thread; STATE is the worker's own).
  virtual void compress(piece *p, void *&state) = 0;
  virtual void free_state(void *state) = 0;
  // Before the first piece's output, and after the last one.
  virtual bool header() { return true; }
  virtual bool trailer() { return true; }
  // Called in order for each compressed piece before it is written.
  virtual void account(const piece *) {}

  // Let the workers finish what they hold and end.
  void stop_workers();

  size_t piece_size_;
  piece *cur_ = nullptr;

 private:
  piece *take_piece(const piece *prev) {
    piece *p;
    if (!spare_.empty()) {
      p = spare_.back();
      spare_.pop_back();
    } else {
      p = new piece;
      p->in.resize(piece_size_);
      all_.push_back(p);
    }
    p->in_len = 0;
    p->out_len = 0;
    p->last = false;
    p->done = false;
    begin_piece(p, prev);
    return p;
  }

  // Hand the current piece to the workers and start the next one.
  bool submit(bool last) {
    piece *p = cur_;
    p->last = last;
    full_ = false;
    if (!last) cur_ = take_piece(p);
    {
      std::lock_guard<std::mutex> lock(m_);
      todo_.push_back(p);
      inflight_.push_back(p);
    }
    work_cv_.notify_one();
    // Write what is ready; wait when every piece is in use.
    while (!inflight_.empty() && (inflight_.size() + 1 >= max_pieces_ || front_done()))
      if (!write_front(true)) return false;
    return true;
  }

  bool front_done() {
    std::lock_guard<std::mutex> lock(m_);
    return inflight_.front()->done;
  }

  // Write the oldest piece, waiting for it when WAIT.
  bool write_front(bool wait) {
    piece *p;
    {
      std::unique_lock<std::mutex> lock(m_);
      p = inflight_.front();
      if (!p->done) {
        if (!wait) return true;
        done_cv_.wait(lock, [p] { return p->done; });
      }
      inflight_.pop_front();
    }
    if (!header_written_) {
      header_written_ = true;
      if (!header()) return false;
    }
    account(p);
    bool ok = out.put(p->out.data(), p->out_len);
    // The piece after P has its own copy of the bytes it refers back to.
    spare_.push_back(p);
    return ok;
  }

  void work() {
    void *state = nullptr;
    for (;;) {
      piece *p;
      {
        std::unique_lock<std::mutex> lock(m_);
        work_cv_.wait(lock, [this] { return stop_ || !todo_.empty(); });
        if (todo_.empty()) break;
        p = todo_.front();
        todo_.pop_front();
      }
      compress(p, state);
      {
        std::lock_guard<std::mutex> lock(m_);
        p->done = true;
      }
      done_cv_.notify_all();
    }
    if (state) free_state(state);
  }

  unsigned threads_;
  size_t max_pieces_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<piece *> todo_;      // waiting for a worker
  std::deque<piece *> inflight_;  // submitted, in archive order
  std::vector<piece *> spare_;
  std::vector<piece *> all_;
  bool stop_ = false;
  bool header_written_ = false;
  bool full_ = false;
};

void piece_encoder::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread &t : workers_) t.join();
  workers_.clear();
}

#ifdef TAR_HAVE_ZLIB
// gzip: one member whose deflate stream is the pieces' streams one after
// the other. Each piece but the last ends on a byte boundary with an
// empty stored block, and each but the first may refer back into the
// 32 KiB before it, given to zlib as its dictionary; the CRC-32 is
// combined from the pieces'.
enum : size_t { GZIP_PIECE = 256 << 10, GZIP_WINDOW = 32 << 10 };

class gzip_encoder : public piece_encoder {
 public:
  gzip_encoder(int level, unsigned threads) : piece_encoder(GZIP_PIECE, threads), level_(level) {}
  ~gzip_encoder() override { stop_workers(); }

 protected:
  void begin_piece(piece *next, const piece *prev) override {
    next->dict.clear();
    if (!prev) return;
    size_t n = std::min(prev->in_len, (size_t)GZIP_WINDOW);
    next->dict.assign(prev->in.begin() + (prev->in_len - n), prev->in.begin() + prev->in_len);
  }

  void compress(piece *p, void *&state) override {
    z_stream *z = static_cast<z_stream *>(state);
    if (!z) {
      z = new z_stream{};
      if (deflateInit2(z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) xalloc_die();
      state = z;
    } else
      deflateReset(z);
    if (!p->dict.empty()) deflateSetDictionary(z, p->dict.data(), (uInt)p->dict.size());
    size_t bound = p->in_len + p->in_len / 8 + 1024;
    if (p->out.size() < bound) p->out.resize(bound);
    z->next_in = p->in.data();
    z->avail_in = (uInt)p->in_len;
    p->out_len = 0;
    int flush = p->last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (p->out_len == p->out.size()) p->out.resize(p->out.size() * 2);
      z->next_out = p->out.data() + p->out_len;
      z->avail_out = (uInt)(p->out.size() - p->out_len);
      int r = deflate(z, flush);
      p->out_len = p->out.size() - z->avail_out;
      if (p->last ? r == Z_STREAM_END : z->avail_out != 0) break;
    }
    p->crc = (uint32_t)crc32(0, p->in.data(), (uInt)p->in_len);
  }
  void free_state(void *state) override {
    z_stream *z = static_cast<z_stream *>(state);
    deflateEnd(z);
    delete z;
  }

  bool header() override {
    // No name, no time (as gzip writes a stream it reads from a pipe), the
    // level's flag, Unix.
    unsigned char h[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    h[8] = level_ == 9 ? 2 : level_ == 1 ? 4 : 0;
    return out.put(h, sizeof h);
  }
  void account(const piece *p) override {
    crc_ = (uint32_t)crc32_combine(crc_, p->crc, (z_off_t)p->in_len);
    size_ += p->in_len;
  }
  bool trailer() override {
    unsigned char t[8];
    for (int i = 0; i < 4; i++) t[i] = (unsigned char)(crc_ >> (8 * i));
    for (int i = 0; i < 4; i++) t[4 + i] = (unsigned char)(size_ >> (8 * i));
    return out.put(t, sizeof t);
  }

 private:
  int level_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};
#endif

#ifdef TAR_HAVE_BZ2
// bzip2: each piece is a whole bzip2 stream of one block, the streams one
// after the other (every bzip2 reader reads them as one). A piece ends
// where its bytes, after bzip2's first run-length step, fill the block,
// or at twice the block size where long runs shrink that much.
class bzip2_encoder : public piece_encoder {
 public:
  bzip2_encoder(int level, unsigned threads)
      : piece_encoder(level * 200000, threads), level_(level), block_max_(level * 100000 - 19) {}
  ~bzip2_encoder() override { stop_workers(); }

 protected:
  void begin_piece(piece *, const piece *) override {
    runs_ = 0;
    run_len_ = 0;
  }

  // Runs of one byte value up to 255 long; one of 4 or more takes 5
  // bytes of the block, a shorter one its length.
  static size_t run_cost(size_t len) { return len < 4 ? len : 5; }

  size_t cut(const unsigned char *p, size_t n) override {
    size_t i = 0;
    for (; i < n; i++) {
      unsigned c = p[i];
      size_t total;
      if (run_len_ && c == run_ch_ && run_len_ < 255)
        total = runs_ + run_cost(run_len_ + 1);
      else
        total = runs_ + run_cost(run_len_) + 1;
      if (total >= block_max_) break;
      if (run_len_ && c == run_ch_ && run_len_ < 255)
        run_len_++;
      else {
        runs_ += run_cost(run_len_);
        run_ch_ = c;
        run_len_ = 1;
      }
    }
    return i;
  }

  void compress(piece *p, void *&) override {
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, level_, 0, 30) != BZ_OK) xalloc_die();
    size_t bound = p->in_len + p->in_len / 100 + 600;
    if (p->out.size() < bound) p->out.resize(bound);
    s.next_in = reinterpret_cast<char *>(p->in.data());
    s.avail_in = (unsigned)p->in_len;
    p->out_len = 0;
    for (;;) {
      if (p->out_len == p->out.size()) p->out.resize(p->out.size() * 2);
      s.next_out = reinterpret_cast<char *>(p->out.data() + p->out_len);
      s.avail_out = (unsigned)(p->out.size() - p->out_len);
      int r = BZ2_bzCompress(&s, BZ_FINISH);
      p->out_len = p->out.size() - s.avail_out;
      if (r == BZ_STREAM_END) break;
      if (r != BZ_FINISH_OK) xalloc_die();
    }
    BZ2_bzCompressEnd(&s);
  }
  void free_state(void *) override {}

 private:
  int level_;
  size_t block_max_;
  size_t runs_ = 0, run_len_ = 0;
  unsigned run_ch_ = 0;
};
#endif

// ------------------------------------------------------------------
// Libraries with their own workers (xz, zstd): the main thread feeds them
// and writes what they give back.

enum : size_t { STREAM_OUT = 1 << 20 };

#ifdef TAR_HAVE_LZMA
// xz: liblzma's multi-threaded encoder, whose blocks (of its default size
// for the preset) do not depend on the number of threads. Threads are
// fewer where the encoder would take more than a quarter of the memory.
class xz_encoder : public encoder {
 public:
  bool start(int level, unsigned threads) {
    lzma_mt mt{};
    mt.preset = (uint32_t)level;
    mt.check = LZMA_CHECK_CRC64;
    mt.threads = threads;
    uint64_t limit = lzma_physmem() / 4;
    while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > limit) mt.threads--;
    if (lzma_stream_encoder_mt(&s_, &mt) != LZMA_OK) return false;
    buf_.resize(STREAM_OUT);
    return true;
  }
  ~xz_encoder() override { lzma_end(&s_); }
  bool write(const unsigned char *p, size_t n) override { return code(p, n, LZMA_RUN); }
  bool finish() override { return code(nullptr, 0, LZMA_FINISH) && out.finish(); }

 private:
  bool code(const unsigned char *p, size_t n, lzma_action action) {
    s_.next_in = p;
    s_.avail_in = n;
    for (;;) {
      s_.next_out = buf_.data();
      s_.avail_out = buf_.size();
      lzma_ret r = lzma_code(&s_, action);
      if (r != LZMA_OK && r != LZMA_STREAM_END) xalloc_die();
      if (!out.put(buf_.data(), buf_.size() - s_.avail_out)) return false;
      if (action == LZMA_FINISH ? r == LZMA_STREAM_END : s_.avail_in == 0 && s_.avail_out != 0)
        return true;
    }
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  std::vector<unsigned char> buf_;
};
#endif

#ifdef TAR_HAVE_ZSTD
// zstd: libzstd with workers; with one worker or many its output is the
// same. The frame carries a checksum, as the zstd program writes it.
class zstd_encoder : public encoder {
 public:
  bool start(int level, unsigned threads) {
    c_ = ZSTD_createCCtx();
    if (!c_) return false;
    ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c_, ZSTD_c_nbWorkers, (int)threads))) return false;
    buf_.resize(STREAM_OUT);
    return true;
  }
  ~zstd_encoder() override { ZSTD_freeCCtx(c_); }
  bool write(const unsigned char *p, size_t n) override { return code(p, n, ZSTD_e_continue); }
  bool finish() override { return code(nullptr, 0, ZSTD_e_end) && out.finish(); }

 private:
  bool code(const unsigned char *p, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{p, n, 0};
    for (;;) {
      ZSTD_outBuffer o{buf_.data(), buf_.size(), 0};
      size_t left = ZSTD_compressStream2(c_, &o, &in, mode);
      if (ZSTD_isError(left)) xalloc_die();
      if (!out.put(buf_.data(), o.pos)) return false;
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
    }
  }
  ZSTD_CCtx *c_ = nullptr;
  std::vector<unsigned char> buf_;
};
#endif

encoder *make_encoder(format f, unsigned threads) {
  int level = level_for(f);
  (void)level;  // unused in a build without any of the libraries
  (void)threads;
  switch (f) {
#ifdef TAR_HAVE_ZLIB
    case F_GZIP: {
      auto *e = new gzip_encoder(level, threads);
      if (e->start()) return e;
      delete e;
      return nullptr;
    }
#endif
#ifdef TAR_HAVE_BZ2
    case F_BZIP2: {
      auto *e = new bzip2_encoder(level, threads);
      if (e->start()) return e;
      delete e;
      return nullptr;
    }
#endif
#ifdef TAR_HAVE_LZMA
    case F_XZ: {
      auto *e = new xz_encoder;
      if (e->start(level, threads)) return e;
      delete e;
      return nullptr;
    }
#endif
#ifdef TAR_HAVE_ZSTD
    case F_ZSTD: {
      auto *e = new zstd_encoder;
      if (e->start(level, threads)) return e;
      delete e;
      return nullptr;
    }
#endif
    default:
      return nullptr;
  }
}

encoder *active;
std::string active_name;

void output_failed() {
  errno = active->out.failed_errno;
  stream_report.write_error(0);
}

}  // namespace

bool compress_start(const char *name, bool *backed_up) {
  *backed_up = false;
  if (!use_compress_program_option || compress_program_is_command) return false;
  format f = format_of_program(use_compress_program_option);
  if (f == F_NONE || !formats[f].built || !encoder_library_ready(formats[f].program)) return false;

  // Opened as the compressor child opens it: a regular file (or a name
  // not yet there) is written as the stream comes, anything else in whole
  // records.
  bool remote = tpx_name_is_remote(name);
  bool direct = !remote && is_regular_file(name);
  int fd;
  if (direct && strcmp(name, "-") == 0)
    fd = STDOUT_FILENO;
  else if (direct) {
    fd = open_archive_truncating(name, O_WRONLY, backed_up);
    if (fd < 0) {
      int e = errno;
      if (*backed_up) undo_last_backup();
      errno = e;
      open_fatal(name);
    }
  } else if (strcmp(name, "-") == 0)
    fd = STDOUT_FILENO;
  else {
    fd = tpxopen(name, O_WRONLY | O_CREAT | O_TRUNC, 0666, rsh_command_option);
    if (fd < 0) open_fatal(name);
  }

  encoder *e = make_encoder(f, thread_count());
  if (!e) {
    // No thread or no encoder to be had: the program compresses instead,
    // into the file just made.
    if (fd != STDOUT_FILENO) tpxclose(fd);
    return false;
  }
  e->out.fd = fd;
  e->out.reblock = !direct;
  if (!direct) e->out.record.resize(record_size);
  active = e;
  active_name = name;
  archive = fd;
  archive_write_sink = compress_write;
  return true;
}

size_t compress_write(const void *buf, size_t size) {
  if (!active->write(static_cast<const unsigned char *>(buf), size)) {
    errno = active->out.failed_errno;
    return 0;
  }
  return size;
}

void compress_finish() {
  encoder *e = active;
  if (!e) return;
  archive_write_sink = nullptr;
  if (!e->finish()) output_failed();
  active = nullptr;
  delete e;
}

bool compressing_in_process() {
  return active != nullptr;
}

std::string compress_formats() {
  std::string list;
  for (const auto &f : formats)
    if (f.built) {
      if (!list.empty()) list += ' ';
      list += f.program;
    }
  return list.empty() ? "none" : list;
}

void check_compress_level() {
  if (compress_level_option < 0 || !use_compress_program_option) return;
  const char *program = use_compress_program_option;
  int lo = -1, hi = -1;
  if (!compress_program_is_command) {
    format f = format_of_program(program);
    if (f != F_NONE) {
      lo = formats[f].min_level;
      hi = formats[f].max_level;
    }
    for (const auto &o : other_programs)
      if (strcmp(program, o.program) == 0) {
        lo = o.min_level;
        hi = o.max_level;
      }
  }
  if (lo < 0)
    USAGE_ERROR((0, 0, "%s: Compression level cannot be set for this program", quote(program)));
  if (compress_level_option < lo || compress_level_option > hi)
    USAGE_ERROR((0, 0, "%d: Invalid compression level for %s (%d to %d)", compress_level_option,
                 program, lo, hi));
}
