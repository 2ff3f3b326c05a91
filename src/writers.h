// Writer threads for extraction: the data, times and close of freshly
// created regular files, overlapped with the creation of the next ones.
// The caller keeps all naming, overwrite and error logic and calls in
// member order; failures are reported on the calling thread, in member
// order, before any later diagnostic.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>

// Whether writer threads may be used at all in this run (TAR_WRITERS=0 in
// the environment turns them off; TAR_WRITERS=N asks for N).
bool writers_enabled();
// Largest member handed to a writer; bigger ones are written in place.
constexpr size_t WRITERS_MAX_MEMBER = 128 * 1024;
// Bytes of member data the writers hold at most.
constexpr size_t WRITERS_DATA = 256 * 1024;
// A buffer of SIZE bytes (at most WRITERS_MAX_MEMBER) for the next job;
// waits while too much is in flight. Valid until writers_submit or
// writers_cancel.
char *writers_claim(size_t size);
// Give the claimed buffer, filled, to a writer: write it to FD, set the
// times TS through FD, close FD. FILE_NAME names the file in reports; MODE
// is the mode FD was created with. A file whose data cannot all be written
// gets no times, and its mode is cut as incomplete_file_mode says.
void writers_submit(int fd, const char *file_name, mode_t mode, struct timespec const ts[2]);
// The mode of a file created with MODE whose data did not all arrive: at
// most the owner's read and write bits, so that it is neither run nor
// taken for the member, and shows no more to others than it did.
inline mode_t incomplete_file_mode(mode_t mode) {
  return mode & (S_IRUSR | S_IWUSR);
}
// Give the claimed buffer back unused.
void writers_cancel();
// Wait for every job and report its failures; nothing is in flight after.
void writers_drain();
// Drain and end the threads (before exit; they start again when needed).
void writers_stop();
