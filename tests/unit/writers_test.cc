#include "writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "paxerror.h"

namespace {

// The bytes of job I: distinct for every job and offset.
char pattern(size_t i, size_t off) {
  return static_cast<char>(i * 131 + off / 512 + off);
}

// Jobs written by one writer into a pipe come out in order and whole: the
// data of a job still queued or being written is never handed out again.
// The pipe holds less than a job, so the writer stalls on it while the
// next buffers are claimed.
TEST(WritersTest, DataOfJobsInFlightIsNeverReused) {
  setenv("TAR_WRITERS", "1", 1);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::atomic<bool> go{false};
  std::string got;
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    char b[65536];
    ssize_t n;
    while ((n = read(p[0], b, sizeof b)) > 0) got.append(b, n);
  });

  const size_t K = 1024;
  // First exactly fill the data region with jobs the writer has not been
  // woken for, then claim more while they are still queued; then members
  // of every size a writer takes, so that the region wraps many times and
  // the end is often too small for the next one.
  std::vector<size_t> sizes(4, WRITERS_DATA / 4);
  for (size_t n : {size_t{4096}, size_t{0}, size_t{1}, WRITERS_MAX_MEMBER, WRITERS_MAX_MEMBER,
                   WRITERS_MAX_MEMBER - 1, size_t{4097}, 200 * K, 200 * K, 200 * K})
    sizes.push_back(n);
  std::mt19937 rng(11);
  for (int i = 0; i < 400; i++) sizes.push_back(rng() % (WRITERS_MAX_MEMBER + 1));

  std::string want;
  struct timespec ts[2] = {{1262347200, 0}, {1262347200, 0}};
  int saved_status = exit_status;
  for (size_t i = 0; i < sizes.size(); i++) {
    if (i == 4) go = true;
    char *buf = writers_claim(sizes[i]);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(buf) % 4096, 0u);
    for (size_t off = 0; off < sizes[i]; off++) buf[off] = pattern(i, off);
    for (size_t off = 0; off < sizes[i]; off++) want += pattern(i, off);
    if (i % 7 == 3) {
      // A claim given back leaves nothing behind.
      writers_cancel();
      buf = writers_claim(sizes[i]);
      for (size_t off = 0; off < sizes[i]; off++) buf[off] = pattern(i, off);
    }
    writers_submit(dup(p[1]), "pipe", 0644, ts);
  }
  writers_drain();
  close(p[1]);
  reader.join();
  close(p[0]);
  writers_stop();
  EXPECT_EQ(exit_status, saved_status);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                  got.begin();
}

// Failures of jobs still queued come out before the next diagnostic, each
// once and whole, and do not disturb that diagnostic's quoted name, also
// when both names are longer than a quoting slot holds at first.
TEST(WritersTest, QueuedFailuresComeFirstAndWhole) {
  setenv("TAR_WRITERS", "1", 1);
  std::string queued = "q/" + std::string(400, 'Q');
  std::string next = "n/" + std::string(300, 'N');
  struct timespec ts[2] = {{1262347200, 0}, {1262347200, 0}};
  int saved_status = exit_status;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) {
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    memset(writers_claim(100), 'x', 100);
    writers_submit(fd, (queued + std::to_string(i)).c_str(), 0644, ts);
  }
  errno = ENOSPC;
  write_error(next.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  writers_stop();
  std::string tail = ": Cannot write: No space left on device\n";
  std::string want;
  for (int i = 0; i < 3; i++)
    want += std::string(program_invocation_name) + ": " + queued + std::to_string(i) + tail;
  want += std::string(program_invocation_name) + ": " + next + tail;
  EXPECT_EQ(err, want);
  EXPECT_EQ(exit_status, 2);
  exit_status = saved_status;
}

}  // namespace
