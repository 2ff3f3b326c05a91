// Writer threads for extraction (see writers.h).
//
// Jobs sit in a ring in member order, their data in one mapped region
// used as a byte ring in the same order. Workers take them in order and
// record what each call answered; the main thread reaps finished jobs from
// the front and reports their failures exactly as writing in place would
// have. While jobs are in flight every diagnostic first drains them (the
// hook run before a diagnostic is formatted), so messages keep the member
// order and each is printed on its own.
#include "writers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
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

constexpr size_t RING = 32;  // jobs in flight at most
constexpr size_t PAGE = 4096;
// Bytes of job data in flight at most. Mapped apart from the heap, so its
// pages are all it ever costs: freed buffers between heap allocations
// raised the heap's high-water mark instead.
constexpr size_t DATA = WRITERS_DATA;
static_assert(2 * WRITERS_MAX_MEMBER <= DATA && DATA % PAGE == 0);
// Jobs gathered before an idle worker is woken: a wake-up per job cost
// more than the calls it moved off the main thread.
constexpr size_t BATCH = 8;

struct job {
  int fd = -1;
  std::string file_name;
  char *buf = nullptr;
  size_t end = 0;  // data position just past this job's pages
  size_t size = 0;
  mode_t mode = 0;  // the file's mode as created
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
  // Data positions grow without bound; the region holds [data_head,
  // data_tail) modulo DATA, each job's pages in one piece.
  char *data = nullptr;
  size_t data_head = 0;
  size_t data_tail = 0;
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
  j.utime_errno = 0;
  if (j.written == j.size)
    j.utime_errno = futimens(j.fd, j.ts) != 0 ? errno : 0;
  else
    fchmod(j.fd, incomplete_file_mode(j.mode));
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

// Report job J's failure as writing in place would have, then recycle
// it. A file is named once: its first failure is the one that counts.
void report(job &j) {
  reporting = true;
  if (j.written != j.size) {
    errno = j.write_errno;
    if (errno)
      write_error(j.file_name.c_str());
    else
      write_error_details(j.file_name.c_str(), j.written, j.size);
  } else if (j.utime_errno) {
    errno = j.utime_errno;
    utime_error(j.file_name.c_str());
  } else if (j.close_errno) {
    errno = j.close_errno;
    close_error(j.file_name.c_str());
  }
  reporting = false;
  j.done = false;
}

// A child process has a copy of the queue but none of the threads: its
// diagnostics must not wait for them.
void forget_in_child() {
  the_pool = nullptr;
  if (before_diagnostic_hook == writers_drain) before_diagnostic_hook = nullptr;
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
    p->data_head = j.end;
    p->head++;
    lock.unlock();
    report(j);
    lock.lock();
  }
}

pool *start() {
  if (!the_pool) {
    the_pool = new pool;
    void *m = mmap(nullptr, DATA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) xalloc_die();
    the_pool->data = static_cast<char *>(m);
    for (int i = 0; i < wanted_threads(); i++) the_pool->threads.emplace_back(worker, the_pool);
    static bool atfork_set;
    if (!atfork_set) pthread_atfork(nullptr, nullptr, forget_in_child);
    atfork_set = true;
    before_diagnostic_hook = writers_drain;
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
  // File data goes through page-aligned buffers only.
  size_t pages = (size + PAGE - 1) / PAGE * PAGE;
  size_t at;
  for (;;) {
    // Nothing in flight: start again at the front, on pages already used.
    if (p->head == p->tail) p->data_head = p->data_tail = 0;
    at = p->data_tail;
    // Go back to the front once half the region is free there: pages past
    // the middle are then touched only when that much is in flight, and
    // there is room for the largest member without waiting. A job's pages
    // never straddle the end either.
    bool front_free = p->data_head / DATA == at / DATA && p->data_head % DATA >= DATA / 2;
    if (at % DATA && (front_free || at % DATA + pages > DATA)) at += DATA - at % DATA;
    if (p->tail - p->head < RING && at + pages - p->data_head <= DATA) break;
    reap(p, true);
  }
  job &j = p->ring[p->tail % RING];
  j.buf = p->data + at % DATA;
  j.end = at + pages;
  claimed_size = size;
  return j.buf;
}

void writers_cancel() {}

void writers_submit(int fd, const char *file_name, mode_t mode, struct timespec const ts[2]) {
  pool *p = the_pool;
  job &j = p->ring[p->tail % RING];
  j.fd = fd;
  j.file_name = file_name;
  j.size = claimed_size;
  j.mode = mode;
  j.ts[0] = ts[0];
  j.ts[1] = ts[1];
  std::lock_guard<std::mutex> lock(p->mu);
  p->data_tail = j.end;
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
  munmap(p->data, DATA);
  if (before_diagnostic_hook == writers_drain) before_diagnostic_hook = nullptr;
  the_pool = nullptr;
  delete p;
}
