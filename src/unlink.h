// Files removed once they are safely in the archive (--remove-files).
#pragma once

// Queue NAME (a directory when IS_DIR) for removal once one more record
// has reached the archive; first removes what is due already, unless an
// append is guarded or the output is safe only at close (then everything
// waits for finish_deferred_unlinks). From the first entry on, a fatal
// error or SIGINT, SIGTERM or SIGHUP says that what is queued was kept.
void queue_deferred_unlink(const char *name, bool is_dir);
// Remove every due entry, or with FORCE every entry; a directory that is
// not yet empty stays queued unless forced, then it is reported.
void flush_deferred_unlinks(bool force);
// Remove everything still queued (reporting what cannot go) and free the
// queue; the adding operation calls it once the archive is closed.
void finish_deferred_unlinks();
// The archive was not completed (it could not be closed): remove nothing
// more, say that the files were kept, and free the queue.
void keep_deferred_unlinks();
