// Compressed archives decoded inside the process. One thread runs the
// library's decoder over the archive's bytes and hands decoded buffers to
// the record buffer through a small ring, so decoding and parsing overlap.
// The framing rules after a stream ends (concatenated members, padding,
// trailing data) follow what each compressor program does with -d.
#include "decompress.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common.h"
#include "medium.h"
#include "paxerror.h"
#include "quotearg.h"
#include "sysio.h"

#ifdef TAR_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#elif defined TAR_HAVE_ZLIB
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
#include <zstd_errors.h>
#endif

namespace {

// Decoded bytes move in slots of SLOT_BYTES; the decoder runs at most
// NSLOTS slots ahead of the reader. Compressed input is read IN_BYTES at a
// time from files and pipes, a record at a time from devices.
enum : size_t { NSLOTS = 4, SLOT_BYTES = 256 << 10, IN_BYTES = 256 << 10 };
// Decoded bytes the reader still takes after the end of the archive to
// learn how the stream ends; about what a pipe to a child would hold.
enum : size_t { DRAIN_LIMIT = 1 << 20 };

const char *const CORRUPT = "Compressed data is corrupt";
const char *const TRUNCATED = "Unexpected end of input";
const char *const NOT_FORMAT = "File format not recognized";
const char *const NO_MEMORY = "Cannot allocate memory";

enum step_result { STEP_MORE, STEP_END, STEP_FAIL };

struct step_io {
  const unsigned char *in;
  size_t in_len;
  unsigned char *out;
  size_t out_len;
  bool input_end;  // no input beyond IN will come

  // Move past USED bytes of input and MADE bytes of output.
  void advance(size_t used, size_t made) {
    in += used;
    in_len -= used;
    out += made;
    out_len -= made;
  }
};

// One format's decoder. step decodes what it can, advancing IO: STEP_MORE
// asks for more input or room; STEP_END means the stream and what follows
// it were judged complete; STEP_FAIL sets message. At the end of input a
// step either makes progress or does not return STEP_MORE.
class decoder {
 public:
  virtual ~decoder() = default;
  virtual step_result step(step_io &io) = 0;
  const char *message = nullptr;  // the failure, or a remark at the end
  bool remark_fails = false;      // the remark ends the run
};

#if defined TAR_HAVE_ISAL || defined TAR_HAVE_ZLIB
// What follows a gzip member, as gzip -d judges it: a 0x1F byte starts the
// next member, zero bytes to the end are padding, anything else is
// trailing garbage, which gzip reports with exit status 2. The member
// decoders below share it.
class gzip_framing : public decoder {
  bool scanning = false;  // judging the bytes after the last member
  bool garbage = false;

 protected:
  bool in_member = true;
  virtual void next_member() = 0;
  // After a member: whether a new one starts at IO; otherwise *RESULT is
  // how the step ends.
  bool between_members(step_io &io, step_result *result) {
    if (!scanning && io.in_len == 0) {
      *result = io.input_end ? STEP_END : STEP_MORE;
      return false;
    }
    if (!scanning && io.in[0] == 0x1F) {
      next_member();
      in_member = true;
      return true;
    }
    scanning = true;
    for (size_t i = 0; i < io.in_len && !garbage; i++) garbage = io.in[i] != 0;
    io.in += io.in_len;
    io.in_len = 0;
    *result = STEP_END;
    if (!io.input_end) {
      *result = STEP_MORE;
    } else if (garbage) {
      message = "decompression OK, trailing garbage ignored";
      remark_fails = true;
    }
    return false;
  }
};
#endif

#ifdef TAR_HAVE_ISAL
// gzip members decoded with ISA-L's igzip, which checks each member's
// header, CRC32 and length as zlib does, several times faster.
class gzip_decoder : public gzip_framing {
  // About 85 KiB: kept off the decoding thread's stack.
  inflate_state s;
  bool flags_checked = false;

  void next_member() override {
    isal_inflate_reset(&s);
    s.crc_flag = ISAL_GZIP;
    flags_checked = false;
  }

 public:
  gzip_decoder() {
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP;
  }
  step_result step(step_io &io) override {
    step_result result;
    if (!in_member && !between_members(io, &result)) return result;
    // igzip ignores the reserved header flags, which zlib and gzip refuse.
    if (!flags_checked && io.in_len < 4 && !io.input_end) return STEP_MORE;
    if (!flags_checked && io.in_len >= 4 && (io.in[3] & 0xE0)) {
      message = CORRUPT;
      return STEP_FAIL;
    }
    flags_checked = true;
    s.next_in = const_cast<unsigned char *>(io.in);
    s.avail_in = static_cast<uint32_t>(std::min<size_t>(io.in_len, UINT32_MAX));
    s.next_out = io.out;
    s.avail_out = static_cast<uint32_t>(std::min<size_t>(io.out_len, UINT32_MAX));
    int r = isal_inflate(&s);
    size_t used = s.next_in - io.in, made = s.next_out - io.out;
    io.advance(used, made);
    if (r != ISAL_DECOMP_OK) {
      message = CORRUPT;
      return STEP_FAIL;
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      in_member = false;
      return STEP_MORE;
    }
    if (used == 0 && made == 0 && io.input_end && io.in_len == 0) {
      message = TRUNCATED;
      return STEP_FAIL;
    }
    return STEP_MORE;
  }
};
#elif defined TAR_HAVE_ZLIB
// gzip members decoded with zlib.
class gzip_decoder : public gzip_framing {
  z_stream z{};

  void next_member() override { inflateReset(&z); }

 public:
  gzip_decoder() {
    if (inflateInit2(&z, 15 + 16) != Z_OK) xalloc_die();
  }
  ~gzip_decoder() override { inflateEnd(&z); }
  step_result step(step_io &io) override {
    step_result result;
    if (!in_member && !between_members(io, &result)) return result;
    z.next_in = const_cast<unsigned char *>(io.in);
    z.avail_in = static_cast<uInt>(std::min<size_t>(io.in_len, UINT32_MAX));
    z.next_out = io.out;
    z.avail_out = static_cast<uInt>(std::min<size_t>(io.out_len, UINT32_MAX));
    int r = inflate(&z, Z_NO_FLUSH);
    size_t used = z.next_in - io.in, made = z.next_out - io.out;
    io.advance(used, made);
    switch (r) {
      case Z_STREAM_END:
        in_member = false;
        return STEP_MORE;
      case Z_OK:
      case Z_BUF_ERROR:
        if (used == 0 && made == 0 && io.input_end && io.in_len == 0) break;
        return STEP_MORE;
      case Z_MEM_ERROR:
        message = NO_MEMORY;
        return STEP_FAIL;
      default:
        message = CORRUPT;
        return STEP_FAIL;
    }
    message = TRUNCATED;
    return STEP_FAIL;
  }
};
#endif

#ifdef TAR_HAVE_BZ2
// bzip2 streams one after another; anything after the last one that does
// not start another is ignored with a warning, as bzip2 does.
class bzip2_decoder : public decoder {
  bz_stream s{};
  bool in_stream = false;
  bool ended = false;  // the rest of the input is being skipped

  void begin() {
    s = bz_stream{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) xalloc_die();
    in_stream = true;
  }

 public:
  bzip2_decoder() { begin(); }
  ~bzip2_decoder() override {
    if (in_stream) BZ2_bzDecompressEnd(&s);
  }
  step_result step(step_io &io) override {
    if (ended) {
      io.in += io.in_len;
      io.in_len = 0;
      return io.input_end ? STEP_END : STEP_MORE;
    }
    if (!in_stream) {
      if (io.in_len == 0 && io.input_end) return STEP_END;
      if (io.in_len < 3 && !io.input_end) return STEP_MORE;  // the next magic, whole
      if (io.in_len >= 3 && memcmp(io.in, "BZh", 3) == 0) {
        begin();
      } else {
        message = "trailing garbage after EOF ignored";
        ended = true;
        return STEP_MORE;
      }
    }
    s.next_in = const_cast<char *>(reinterpret_cast<const char *>(io.in));
    s.avail_in = static_cast<unsigned>(std::min<size_t>(io.in_len, UINT32_MAX));
    s.next_out = reinterpret_cast<char *>(io.out);
    s.avail_out = static_cast<unsigned>(std::min<size_t>(io.out_len, UINT32_MAX));
    int r = BZ2_bzDecompress(&s);
    size_t used = reinterpret_cast<const unsigned char *>(s.next_in) - io.in;
    size_t made = reinterpret_cast<unsigned char *>(s.next_out) - io.out;
    io.advance(used, made);
    switch (r) {
      case BZ_STREAM_END:
        BZ2_bzDecompressEnd(&s);
        in_stream = false;
        return STEP_MORE;
      case BZ_OK:
        if (used == 0 && made == 0 && io.input_end && io.in_len == 0) {
          message = TRUNCATED;
          return STEP_FAIL;
        }
        return STEP_MORE;
      case BZ_MEM_ERROR:
        message = NO_MEMORY;
        return STEP_FAIL;
      default:
        message = CORRUPT;
        return STEP_FAIL;
    }
  }
};
#endif

#ifdef TAR_HAVE_BZ2
// bzip2 archives of many streams (what this program, lbzip2 and pbzip2
// write) decoded on several threads. The input is cut where a stream
// seems to start; each worker decodes one piece as whole streams. A piece
// counts only when its streams end exactly at its end, which makes its
// start and the next one's true starts: the bytes are then those the
// one-thread decoder gives. Anything else (a false start, damage, a
// stream longer than a piece may be, trailing data, a piece that decodes
// to more than a job may hold) hands the rest of the input, from that
// piece on, to the one-thread decoder, which judges it as always.
enum : size_t {
  PBZ_PIECE_MAX = 4 << 20,  // compressed bytes of one piece
  PBZ_OUT_MAX = 16 << 20,   // decoded bytes of one piece
};

class parallel_bzip2_decoder : public decoder {
  struct job {
    std::string in;
    std::string out;
    size_t out_pos = 0;
    bool done = false, failed = false;
  };

  std::vector<std::thread> workers;
  std::mutex m;
  std::condition_variable work_cv, done_cv;
  std::deque<job *> todo, jobs;  // waiting for a worker; all, in order
  bool stop = false;
  size_t max_jobs;
  std::string cur;       // input not yet handed on, from cur_off
  size_t cur_off = 0;    // where the piece being gathered starts in cur
  size_t scanned = 1;    // cur has no stream start before this, past cur_off
  bool blocked = false;  // cur holds a stream start, but max_jobs are out
  bool any_input = false;
  bzip2_decoder *seq = nullptr;  // once the one-thread decoder took over
  std::string pending;           // bytes it has still to be given
  size_t pending_pos = 0;

  static bool decode(job *j) {
    const char *p = j->in.data();
    size_t left = j->in.size();
    while (left) {
      if (left < 4 || memcmp(p, "BZh", 3) != 0) return false;
      bz_stream s{};
      if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
      s.next_in = const_cast<char *>(p);
      s.avail_in = static_cast<unsigned>(left);
      int r = BZ_OK;
      do {
        size_t have = j->out.size();
        if (have >= PBZ_OUT_MAX) break;
        size_t room = std::min<size_t>(256 << 10, PBZ_OUT_MAX - have);
        j->out.resize(have + room);
        s.next_out = j->out.data() + have;
        s.avail_out = static_cast<unsigned>(room);
        r = BZ2_bzDecompress(&s);
        j->out.resize(have + room - s.avail_out);
      } while (r == BZ_OK && (s.avail_in || s.avail_out == 0));
      size_t used = left - s.avail_in;
      BZ2_bzDecompressEnd(&s);
      if (r != BZ_STREAM_END) return false;
      p += used;
      left -= used;
    }
    return true;
  }

  void work() {
    for (;;) {
      job *j;
      {
        std::unique_lock<std::mutex> lock(m);
        work_cv.wait(lock, [this] { return stop || !todo.empty(); });
        if (stop) return;
        j = todo.front();
        todo.pop_front();
      }
      bool ok = decode(j);
      {
        std::lock_guard<std::mutex> lock(m);
        j->failed = !ok;
        j->done = true;
      }
      done_cv.notify_all();
    }
  }

  void stop_workers() {
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    work_cv.notify_all();
    for (std::thread &t : workers) t.join();
    workers.clear();
  }

  void dispatch(std::string &&piece) {
    job *j = new job;
    j->in = std::move(piece);
    {
      std::lock_guard<std::mutex> lock(m);
      todo.push_back(j);
      jobs.push_back(j);
    }
    work_cv.notify_one();
  }

  // Hand on each piece a stream start ends, while fewer than max_jobs are
  // out: a small piece may decode to much, so their number is what bounds
  // the memory.
  void cut_pieces() {
    static const char sig[] = "\x31\x41\x59\x26\x53\x59";
    blocked = false;
    for (;;) {
      size_t at = std::string::npos;
      for (size_t i = cur.find("BZh", scanned); i != std::string::npos;
           i = cur.find("BZh", i + 1)) {
        if (i + 10 > cur.size()) break;
        if (cur[i + 3] >= '1' && cur[i + 3] <= '9' && memcmp(cur.data() + i + 4, sig, 6) == 0) {
          at = i;
          break;
        }
      }
      if (at == std::string::npos) {
        scanned = std::max(scanned, cur.size() > 10 ? cur.size() - 9 : 1);
        return;
      }
      if (jobs.size() >= max_jobs) {
        blocked = true;
        scanned = at;
        return;
      }
      dispatch(cur.substr(cur_off, at - cur_off));
      cur_off = at;
      scanned = at + 1;
    }
  }

  // Gather input into pieces.
  void take(step_io &io) {
    if (cur_off) {
      cur.erase(0, cur_off);
      scanned -= cur_off;
      cur_off = 0;
    }
    cur.append(reinterpret_cast<const char *>(io.in), io.in_len);
    io.advance(io.in_len, 0);
    any_input = true;
    cut_pieces();
  }

  // The one-thread decoder takes the input from the first piece still
  // waiting to be written on.
  void fall_back() {
    stop_workers();
    for (job *j : jobs) {
      pending += j->in;
      delete j;
    }
    jobs.clear();
    todo.clear();
    pending.append(cur, cur_off, std::string::npos);
    cur.clear();
    cur_off = 0;
    blocked = false;
    seq = new bzip2_decoder;
  }

  // The one-thread decoder's step: first over what the pieces held, topped
  // up with new input while less than a piece of it is left.
  step_result seq_step(step_io &io) {
    step_result r = STEP_MORE;
    if (pending_pos == pending.size()) {
      std::string().swap(pending);
      pending_pos = 0;
      r = seq->step(io);
    } else {
      if (pending.size() - pending_pos < PBZ_PIECE_MAX && io.in_len) {
        pending.erase(0, pending_pos);
        pending_pos = 0;
        pending.append(reinterpret_cast<const char *>(io.in), io.in_len);
        io.advance(io.in_len, 0);
      }
      // A step may only change the decoder's state (a stream ended, the
      // rest is to be skipped): step again before reporting no progress.
      for (int idle = 0;
           idle < 2 && r == STEP_MORE && io.out_len && pending_pos < pending.size();) {
        step_io sub{reinterpret_cast<const unsigned char *>(pending.data()) + pending_pos,
                    pending.size() - pending_pos, io.out, io.out_len,
                    io.input_end && io.in_len == 0};
        r = seq->step(sub);
        size_t used = pending.size() - pending_pos - sub.in_len;
        size_t made = io.out_len - sub.out_len;
        pending_pos += used;
        io.advance(0, made);
        idle = used || made ? 0 : idle + 1;
      }
    }
    message = seq->message;
    remark_fails = seq->remark_fails;
    return r;
  }

 public:
  explicit parallel_bzip2_decoder(unsigned threads) : max_jobs(2 * threads) {
    try {
      for (unsigned i = 0; i < threads; i++)
        workers.emplace_back(&parallel_bzip2_decoder::work, this);
    } catch (const std::system_error &) {
      stop_workers();
      seq = new bzip2_decoder;
    }
  }
  ~parallel_bzip2_decoder() override {
    stop_workers();
    for (job *j : jobs) delete j;
    delete seq;
  }

  step_result step(step_io &io) override {
    for (;;) {
      if (seq) return seq_step(io);
      bool at_end = io.input_end && io.in_len == 0;
      if (!jobs.empty()) {
        job *j = jobs.front();
        bool done;
        {
          std::unique_lock<std::mutex> lock(m);
          // Wait when nothing else can be done: the input is all taken
          // or as many pieces as allowed are out.
          if (!j->done && (io.in_len == 0 || jobs.size() >= max_jobs) &&
              (at_end || jobs.size() >= max_jobs || cur.size() - cur_off >= PBZ_PIECE_MAX))
            done_cv.wait(lock, [j] { return j->done; });
          done = j->done;
        }
        if (done) {
          if (j->failed) {
            fall_back();
            continue;
          }
          size_t n = std::min(io.out_len, j->out.size() - j->out_pos);
          memcpy(io.out, j->out.data() + j->out_pos, n);
          io.advance(0, n);
          j->out_pos += n;
          if (j->out_pos == j->out.size()) {
            jobs.pop_front();
            delete j;
            continue;
          }
          return STEP_MORE;  // no room left
        }
      }
      if (blocked) {
        if (jobs.size() < max_jobs) {
          cut_pieces();
          continue;
        }
      } else if (io.in_len && jobs.size() < max_jobs) {
        take(io);
        // One stream longer than a piece may be: no gain in waiting.
        if (!blocked && cur.size() - cur_off > PBZ_PIECE_MAX) {
          fall_back();
          continue;
        }
        continue;
      }
      if (at_end) {
        if (blocked) continue;  // waits above
        if (cur.size() > cur_off) {
          dispatch(cur.substr(cur_off));
          cur.clear();
          cur_off = 0;
          scanned = 1;
          continue;
        }
        if (jobs.empty()) {
          if (any_input) return STEP_END;
          fall_back();  // empty input: judged as always
          continue;
        }
        continue;  // waits above
      }
      if (io.in_len == 0) return STEP_MORE;  // more input, please
    }
  }
};
#endif

#ifdef TAR_HAVE_LZMA
// A stream whose header asks for more than this (a dictionary of
// gigabytes costs as much) is refused, not obeyed.
constexpr uint64_t LZMA_MEMLIMIT = uint64_t{256} << 20;

// xz streams (concatenated, with padding, several blocks decoded in
// parallel where the library can) and the older lzma format, after whose
// end nothing may follow.
class lzma_decoder : public decoder {
  lzma_stream s = LZMA_STREAM_INIT;
  bool alone;
  bool ended = false;

 public:
  explicit lzma_decoder(bool lzma_alone) : alone(lzma_alone) {
    lzma_ret r;
    if (alone) {
      r = lzma_alone_decoder(&s, LZMA_MEMLIMIT);
    } else {
#if LZMA_VERSION >= 50040002
      lzma_mt mt{};
      mt.flags = LZMA_CONCATENATED;
      mt.threads = std::clamp<uint32_t>(lzma_cputhreads(), 1, 8);
      // Each thread holds a whole block: past this the decoder runs fewer
      // threads (down to one) rather than fail.
      mt.memlimit_threading = std::min<uint64_t>(LZMA_MEMLIMIT, lzma_physmem() / 8);
      mt.memlimit_stop = LZMA_MEMLIMIT;
      r = lzma_stream_decoder_mt(&s, &mt);
#else
      r = lzma_stream_decoder(&s, LZMA_MEMLIMIT, LZMA_CONCATENATED);
#endif
    }
    if (r != LZMA_OK) xalloc_die();
  }
  ~lzma_decoder() override {
    lzma_end(&s);
  }
  step_result step(step_io &io) override {
    if (ended) {
      if (io.in_len > 0) {
        message = CORRUPT;
        return STEP_FAIL;
      }
      return io.input_end ? STEP_END : STEP_MORE;
    }
    s.next_in = io.in;
    s.avail_in = io.in_len;
    s.next_out = io.out;
    s.avail_out = io.out_len;
    lzma_ret r = lzma_code(&s, io.input_end ? LZMA_FINISH : LZMA_RUN);
    size_t used = s.next_in - io.in, made = s.next_out - io.out;
    io.advance(used, made);
    switch (r) {
      case LZMA_OK:
        if (used == 0 && made == 0 && io.input_end && io.in_len == 0) {
          message = TRUNCATED;
          return STEP_FAIL;
        }
        return STEP_MORE;
      case LZMA_STREAM_END:
        if (!alone) return STEP_END;
        ended = true;
        return STEP_MORE;
      case LZMA_BUF_ERROR:
        message = TRUNCATED;
        return STEP_FAIL;
      case LZMA_MEM_ERROR:
        message = NO_MEMORY;
        return STEP_FAIL;
      case LZMA_MEMLIMIT_ERROR:
        message = "Memory usage limit reached";
        return STEP_FAIL;
      case LZMA_FORMAT_ERROR:
        message = NOT_FORMAT;
        return STEP_FAIL;
      case LZMA_OPTIONS_ERROR:
        message = "Unsupported options";
        return STEP_FAIL;
      default:
        message = CORRUPT;
        return STEP_FAIL;
    }
  }
};
#endif

#ifdef TAR_HAVE_ZSTD
// zstd frames (and skippable frames) one after another; anything else
// after them is an error, as zstd has it, except zero bytes to the end:
// the record padding this archiver itself writes to remote archives and
// devices, which no frame can start with.
class zstd_decoder : public decoder {
  ZSTD_DStream *d;
  bool frame_open = true;  // no input at all is a stream cut short
  bool padding = false;

 public:
  zstd_decoder() : d(ZSTD_createDStream()) {
    if (!d) xalloc_die();
    ZSTD_initDStream(d);
  }
  ~zstd_decoder() override { ZSTD_freeDStream(d); }
  step_result step(step_io &io) override {
    if (io.in_len == 0 && io.input_end && !frame_open) return STEP_END;
    if (!frame_open && (padding || (io.in_len > 0 && io.in[0] == 0))) {
      padding = true;
      for (size_t i = 0; i < io.in_len; i++)
        if (io.in[i] != 0) {
          message = NOT_FORMAT;
          return STEP_FAIL;
        }
      io.in += io.in_len;
      io.in_len = 0;
      return io.input_end ? STEP_END : STEP_MORE;
    }
    ZSTD_inBuffer in{io.in, io.in_len, 0};
    ZSTD_outBuffer out{io.out, io.out_len, 0};
    size_t r = ZSTD_decompressStream(d, &out, &in);
    io.advance(in.pos, out.pos);
    if (ZSTD_isError(r)) {
      switch (ZSTD_getErrorCode(r)) {
        case ZSTD_error_prefix_unknown:
          message = NOT_FORMAT;
          break;
        case ZSTD_error_memory_allocation:
          message = NO_MEMORY;
          break;
        case ZSTD_error_frameParameter_windowTooLarge:
          message = "Memory usage limit reached";
          break;
        default:
          message = CORRUPT;
      }
      return STEP_FAIL;
    }
    frame_open = r != 0;
    if (in.pos == 0 && out.pos == 0 && io.input_end && io.in_len == 0) {
      if (!frame_open) return STEP_END;
      message = TRUNCATED;
      return STEP_FAIL;
    }
    return STEP_MORE;
  }
};
#endif

enum format { F_GZIP, F_BZIP2, F_XZ, F_LZMA, F_ZSTD, F_NONE };

struct format_entry {
  const char *program;
  bool built;
};

const format_entry formats[] = {
#if defined TAR_HAVE_ISAL || defined TAR_HAVE_ZLIB
    {"gzip", true},
#else
    {"gzip", false},
#endif
#ifdef TAR_HAVE_BZ2
    {"bzip2", true},
#else
    {"bzip2", false},
#endif
#ifdef TAR_HAVE_LZMA
    {"xz", true},    {"lzma", true},
#else
    {"xz", false},    {"lzma", false},
#endif
#ifdef TAR_HAVE_ZSTD
    {"zstd", true},
#else
    {"zstd", false},
#endif
};

decoder *make_decoder(format f) {
  switch (f) {
#if defined TAR_HAVE_ISAL || defined TAR_HAVE_ZLIB
    case F_GZIP:
      return new gzip_decoder;
#endif
#ifdef TAR_HAVE_BZ2
    case F_BZIP2: {
      cpu_set_t set;
      unsigned n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
      if (n > 1) return new parallel_bzip2_decoder(std::min(n, 64u));
      return new bzip2_decoder;
    }
#endif
#ifdef TAR_HAVE_LZMA
    case F_XZ:
      return new lzma_decoder(false);
    case F_LZMA:
      return new lzma_decoder(true);
#endif
#ifdef TAR_HAVE_ZSTD
    case F_ZSTD:
      return new zstd_decoder;
#endif
    default:
      abort();
  }
}

// Whether the start of a file can be F's stream; otherwise the program
// decides what to make of it (gzip -d, for one, reads more than gzip).
bool starts_like(format f, const unsigned char *p, size_t n) {
  switch (f) {
    case F_GZIP:
      return n >= 2 && p[0] == 0x1F && p[1] == 0x8B;
    case F_BZIP2:
      return n >= 3 && memcmp(p, "BZh", 3) == 0;
    case F_XZ:
      return n >= 6 && memcmp(p,
                              "\xFD"
                              "7zXZ\0",
                              6) == 0;
    case F_LZMA:
      return n >= 1 && p[0] < 225;  // the properties byte
    case F_ZSTD:
      return n >= 4 && ((p[0] == 0x28 && p[1] == 0xB5 && p[2] == 0x2F && p[3] == 0xFD) ||
                        ((p[0] & 0xF0) == 0x50 && p[1] == 0x2A && p[2] == 0x4D && p[3] == 0x18));
    default:
      return false;
  }
}

// The ring between the decoding thread and the reader. Slots from head on
// (ready of them) hold decoded bytes; the thread fills the next free one.
// Allocated once per archive and left alone when the run ends in a fatal
// error, so an exit never waits for or destroys the running thread.
struct ring {
  std::mutex m;
  std::condition_variable ready_cv, free_cv;
  unsigned char *slot[NSLOTS];
  size_t slot_len[NSLOTS];
  size_t head = 0, ready = 0, head_pos = 0;
  bool finished = false;  // the thread published its last slot
  bool stop = false;      // the reader let go
  step_result result = STEP_END;
  const char *message = nullptr;
  bool remark_fails = false;
  int read_errno = 0;

  int fd;  // a local descriptor or a remote handle
  size_t read_size;
  std::string first_bytes;  // read before decoding began, taken first
  size_t first_used = 0;
  decoder *dec;
  std::string name;
  std::thread *thread = nullptr;
};

ring *active;

void *page_alloc(size_t size) {
  void *p = aligned_alloc(4096, size);
  if (!p) xalloc_die();
  return p;
}

// The next compressed bytes: what was read before decoding began, then
// the archive itself.
ssize_t source_read(ring *r, unsigned char *buf, size_t size) {
  if (r->first_used < r->first_bytes.size()) {
    size_t n = std::min(size, r->first_bytes.size() - r->first_used);
    memcpy(buf, r->first_bytes.data() + r->first_used, n);
    r->first_used += n;
    return n;
  }
  return tpxread(r->fd, buf, size);
}

// The decoding thread: fill slots until the stream ends, fails, or the
// reader stops.
void decode_loop(ring *r) {
  unsigned char *in = static_cast<unsigned char *>(page_alloc(IN_BYTES));
  size_t in_pos = 0, in_len = 0;
  bool input_end = false;
  step_result result = STEP_MORE;
  const char *message = nullptr;
  int read_errno = 0;

  while (result == STEP_MORE) {
    unsigned char *out;
    {
      std::unique_lock<std::mutex> lock(r->m);
      r->free_cv.wait(lock, [r] { return r->stop || r->ready < NSLOTS; });
      if (r->stop) break;
      out = r->slot[(r->head + r->ready) % NSLOTS];
    }
    step_io io{in + in_pos, in_len, out, SLOT_BYTES, input_end};
    while (io.out_len > 0 && result == STEP_MORE) {
      if (io.in_len == 0 && !input_end) {
        ssize_t got = source_read(r, in, std::min<size_t>(r->read_size, IN_BYTES));
        if (got < 0) {
          read_errno = errno;
          result = STEP_FAIL;
          break;
        }
        io.in = in;
        io.in_len = got;
        input_end = io.input_end = got == 0;
      }
      size_t in_before = io.in_len, out_before = io.out_len;
      result = r->dec->step(io);
      if (result != STEP_MORE || io.in_len != in_before || io.out_len != out_before) continue;
      if (input_end) {
        result = STEP_FAIL;  // no progress possible: the stream is cut short
        r->dec->message = TRUNCATED;
        break;
      }
      // The decoder needs to look further ahead than the input it has.
      if (io.in_len == IN_BYTES) {
        result = STEP_FAIL;
        r->dec->message = CORRUPT;
        break;
      }
      memmove(in, io.in, io.in_len);
      ssize_t got = source_read(r, in + io.in_len, IN_BYTES - io.in_len);
      if (got < 0) {
        read_errno = errno;
        result = STEP_FAIL;
        break;
      }
      io.in = in;
      io.in_len += got;
      input_end = io.input_end = got == 0;
    }
    in_pos = io.in - in;
    in_len = io.in_len;
    message = r->dec->message;

    std::lock_guard<std::mutex> lock(r->m);
    r->slot_len[(r->head + r->ready) % NSLOTS] = SLOT_BYTES - io.out_len;
    r->ready++;
    if (result != STEP_MORE) {
      r->finished = true;
      r->result = result;
      r->message = message;
      r->remark_fails = r->dec->remark_fails;
      r->read_errno = read_errno;
    }
    r->ready_cv.notify_one();
  }
  free(in);
}

[[noreturn]] void report_failure(ring *r) {
  if (r->read_errno)
    FATAL_ERROR((0, r->read_errno, "%s: Cannot read", quotearg_colon(r->name.c_str())));
  FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(r->name.c_str()), r->message));
}

format format_of_program(const char *program) {
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; i++)
    if (formats[i].built && strcmp(program, formats[i].program) == 0) return static_cast<format>(i);
  return F_NONE;
}

}  // namespace

bool decompress_can_read(const char *program) {
  return !compress_program_is_command && format_of_program(program) != F_NONE;
}

bool decompress_start(const char *name, int fd, const char *head, size_t len, bool always) {
  if (!use_compress_program_option || compress_program_is_command) return false;
  format f = format_of_program(use_compress_program_option);
  if (f == F_NONE) return false;
  if (!always && !starts_like(f, reinterpret_cast<const unsigned char *>(head), len)) return false;

  // Files, pipes and remote archives are read in large pieces (each request
  // to a remote server is a round trip; a remote tape still answers one
  // record per read); local devices a record at a time.
  struct stat st;
  bool local = fd < TPX_BIAS;
  bool large = !local || (fstat(fd, &st) == 0 &&
                          (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)));

  ring *r = new ring;
  r->fd = fd;
  r->read_size = large ? (size_t)IN_BYTES : std::min<size_t>(record_size, IN_BYTES);
  r->first_bytes.assign(head, len);
  r->dec = make_decoder(f);
  r->name = name;
  for (auto &s : r->slot) s = static_cast<unsigned char *>(page_alloc(SLOT_BYTES));
  try {
    r->thread = new std::thread(decode_loop, r);
  } catch (const std::system_error &) {
    // No thread to be had: the child decompresses instead.
    delete r->dec;
    for (auto s : r->slot) free(s);
    delete r;
    return false;
  }
  active = r;
  archive = fd;
  archive_read_source = decompress_read;
  return true;
}

ssize_t decompress_read(void *buf, size_t size) {
  ring *r = active;
  unsigned char *dst = static_cast<unsigned char *>(buf);
  size_t done = 0;
  std::unique_lock<std::mutex> lock(r->m);
  r->ready_cv.wait(lock, [r] { return r->ready > 0 || r->finished; });
  while (done < size && r->ready > 0) {
    size_t n = std::min(size - done, r->slot_len[r->head] - r->head_pos);
    memcpy(dst + done, r->slot[r->head] + r->head_pos, n);
    done += n;
    r->head_pos += n;
    if (r->head_pos == r->slot_len[r->head]) {
      r->head = (r->head + 1) % NSLOTS;
      r->head_pos = 0;
      r->ready--;
      r->free_cv.notify_one();
    }
  }
  if (done == 0 && r->ready == 0 && r->result == STEP_FAIL) {
    lock.unlock();
    report_failure(r);
  }
  return done;
}

void decompress_finish() {
  ring *r = active;
  if (!r) return;
  archive_read_source = nullptr;
  active = nullptr;

  // Take what is left of the stream, as a child still writing into the pipe
  // would have been read, to learn how it ends.
  size_t drained = 0;
  bool judged = false;
  {
    std::unique_lock<std::mutex> lock(r->m);
    for (;;) {
      r->ready_cv.wait(lock, [r] { return r->ready > 0 || r->finished; });
      if (r->ready == 0) {
        judged = true;
        break;
      }
      drained += r->slot_len[r->head] - r->head_pos;
      r->head = (r->head + 1) % NSLOTS;
      r->head_pos = 0;
      r->ready--;
      r->free_cv.notify_one();
      if (drained > DRAIN_LIMIT) break;
    }
    r->stop = true;
    r->free_cv.notify_one();
  }
  r->thread->join();
  delete r->thread;
  delete r->dec;
  for (auto s : r->slot) free(s);

  if (judged && r->result == STEP_FAIL) report_failure(r);
  if (judged && r->message) {
    if (r->remark_fails) FATAL_ERROR((0, 0, "%s: %s", quotearg_colon(r->name.c_str()), r->message));
    WARN((0, 0, "%s: %s", quotearg_colon(r->name.c_str()), r->message));
  }
  delete r;
}

std::string decompress_formats() {
  std::string list;
  for (const auto &f : formats)
    if (f.built) {
      if (!list.empty()) list += ' ';
      list += f.program;
#ifdef TAR_HAVE_ISAL
      if (strcmp(f.program, "gzip") == 0) list += " (igzip)";
#endif
    }
  return list.empty() ? "none" : list;
}
