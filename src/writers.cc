// Writer threads for extraction (see writers.h).
//
// Jobs sit in a ring in member order. Workers take them in order and
// record what each call answered; the main thread reaps finished jobs from
// the front and reports their failures exactly as writing in place would
// have. While jobs are in flight every diagnostic first drains them (the
// error program-name hook), so messages keep the member order.
#include "writers.h"

#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paxerror.h"
#include "sysio.h"

namespace {

constexpr size_t RING = 32;                 // jobs in flight at most
constexpr size_t BUDGET = 2 * 1024 * 1024;  // bytes in flight at most
constexpr size_t KEEP_BUFFER = 16 * 1024;   // larger buffers are freed after use
constexpr size_t PAGE = 4096;
// Jobs gathered before an idle worker is woken: a wake-up per job cost
// more than the calls it moved off the main thread.
constexpr size_t BATCH = 8;

struct job {
  int fd = -1;
  std::string file_name;
  char *buf = nullptr;
  size_t cap = 0;
  size_t size = 0;
  struct timespec ts[2] = {};
  // Filled by the worker.
  size_t written = 0;
  int write_errno = 0;
  int utime_errno = 0;
  int close_errno = 0;
  bool done = false;
};

struct pool {
  std::mutex mu;
  std::condition_variable work;  // a job was submitted, or stop
  std::condition_variable done;  // a job finished
  std::vector<job> ring = std::vector<job>(RING);
  size_t head = 0;  // oldest job not yet reaped
  size_t take = 0;  // next job for a worker
  size_t tail = 0;  // next free slot
  size_t bytes = 0;
  int idle = 0;  // workers waiting for work
  bool stop = false;
  std::vector<std::thread> threads;
};

pool *the_pool;
bool reporting;  // reaping reports are being written: the hook must not drain
size_t claimed_size;

int wanted_threads() {
  static int n = -1;
  if (n < 0) {
    const char *e = getenv("TAR_WRITERS");
    n = e && *e ? atoi(e) : 2;
    if (n < 0) n = 0;
    if (n > 16) n = 16;
  }
  return n;
}

void run_job(job &j) {
  errno = 0;
  j.written = full_write(j.fd, j.buf, j.size);
  j.write_errno = errno;
  j.utime_errno = futimens(j.fd, j.ts) != 0 ? errno : 0;
  j.close_errno = close(j.fd) != 0 ? errno : 0;
}

void worker(pool *p) {
  std::unique_lock<std::mutex> lock(p->mu);
  for (;;) {
    if (p->take == p->tail && !p->stop) {
      p->idle++;
      p->work.wait(lock, [p] { return p->stop || p->take != p->tail; });
      p->idle--;
    }
    if (p->take == p->tail) return;  // stopping, nothing left
    job &j = p->ring[p->take++ % RING];
    lock.unlock();
    run_job(j);
    lock.lock();
    j.done = true;
    p->done.notify_all();
  }
}

// Every diagnostic passes here first while the pool runs.
void progname_after_drain() {
  if (!reporting) writers_drain();
  fprintf(stderr, "%s: ", program_invocation_name);
}

// Report job J's failures as writing in place would have, then recycle it.
void report(job &j) {
  reporting = true;
  if (j.written != j.size) {
    errno = j.write_errno;
    if (errno)
      write_error(j.file_name.c_str());
    else
      write_error_details(j.file_name.c_str(), j.written, j.size);
  }
  if (j.utime_errno) {
    errno = j.utime_errno;
    utime_error(j.file_name.c_str());
  }
  if (j.close_errno) {
    errno = j.close_errno;
    close_error(j.file_name.c_str());
  }
  reporting = false;
  if (j.cap > KEEP_BUFFER) {
    free(j.buf);
    j.buf = nullptr;
    j.cap = 0;
  }
  j.done = false;
}

// Reap finished jobs from the front; with WAIT, at least the oldest one.
void reap(pool *p, bool wait) {
  std::unique_lock<std::mutex> lock(p->mu);
  if (wait && p->head != p->tail) {
    if (p->idle) p->work.notify_all();
    p->done.wait(lock, [p] { return p->ring[p->head % RING].done; });
  }
  while (p->head != p->tail && p->ring[p->head % RING].done) {
    job &j = p->ring[p->head % RING];
    p->bytes -= j.size;
    p->head++;
    lock.unlock();
    report(j);
    lock.lock();
  }
}

pool *start() {
  if (!the_pool) {
    the_pool = new pool;
    for (int i = 0; i < wanted_threads(); i++) the_pool->threads.emplace_back(worker, the_pool);
    error_print_progname = progname_after_drain;
  }
  return the_pool;
}

}  // namespace

bool writers_enabled() {
  // Another hook owns the diagnostics (the progress line): stay out.
  return wanted_threads() > 0 && (the_pool || !error_print_progname);
}

char *writers_claim(size_t size) {
  pool *p = start();
  reap(p, false);
  while (p->tail - p->head == RING || (p->head != p->tail && p->bytes + size > BUDGET))
    reap(p, true);
  job &j = p->ring[p->tail % RING];
  if (j.cap < size) {
    free(j.buf);
    j.cap = (size + PAGE - 1) / PAGE * PAGE;
    // File data goes through page-aligned buffers only.
    j.buf = static_cast<char *>(aligned_alloc(PAGE, j.cap));
    if (!j.buf) xalloc_die();
  }
  claimed_size = size;
  return j.buf;
}

void writers_cancel() {}

void writers_submit(int fd, const char *file_name, struct timespec const ts[2]) {
  pool *p = the_pool;
  job &j = p->ring[p->tail % RING];
  j.fd = fd;
  j.file_name = file_name;
  j.size = claimed_size;
  j.ts[0] = ts[0];
  j.ts[1] = ts[1];
  std::lock_guard<std::mutex> lock(p->mu);
  p->bytes += j.size;
  p->tail++;
  if (p->idle && p->tail - p->take >= BATCH) p->work.notify_one();
}

void writers_drain() {
  pool *p = the_pool;
  if (!p || reporting) return;
  while (p->head != p->tail) reap(p, true);
}

void writers_stop() {
  pool *p = the_pool;
  if (!p) return;
  writers_drain();
  {
    std::lock_guard<std::mutex> lock(p->mu);
    p->stop = true;
  }
  p->work.notify_all();
  for (std::thread &t : p->threads) t.join();
  for (job &j : p->ring) free(j.buf);
  if (error_print_progname == progname_after_drain) error_print_progname = nullptr;
  the_pool = nullptr;
  delete p;
}
