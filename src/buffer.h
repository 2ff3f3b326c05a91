// The record buffer between the operations and the archive medium.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "common.h"

enum access_mode { ACCESS_READ, ACCESS_WRITE, ACCESS_UPDATE };

// Remote archives are the client handle plus this bias.
enum : int { TPX_BIAS = 1 << 30 };

extern enum access_mode access_mode;
extern union block *record_start;
extern union block *record_end;
extern union block *current_block;
extern off_t record_start_block;
extern off_t records_read;
extern off_t records_written;
extern bool hit_eof;
extern bool read_full_records;
extern bool write_archive_to_stdout;
extern bool time_to_start_writing;
extern int archive;
extern pid_t child_pid;
extern bool dev_null_output;
extern struct stat archive_stat;
extern bool seekable_archive;
extern double bytes_written;
extern double prev_written;

union block *find_next_block();
void set_next_block_after(union block *block);
size_t available_space_after(union block *block);
off_t current_block_ordinal();
void reset_eof();

void open_archive(enum access_mode mode);
void close_archive();
void init_buffer();

void flush_archive();
void flush_read();
void flush_write();
void backspace_output();
off_t seek_archive(off_t size);
void archive_read_error();
void archive_write_error(ssize_t status);
void clear_read_error_count();

void set_start_time();
void set_volume_start_time();
void compute_duration();
void print_total_stats();

bool sys_file_is_archive(struct stat const *st);
void xclose(int fd);
bool is_regular_file(const char *name);
int sys_truncate(int fd);

// Descriptor I/O that retries on EINTR; full_write loops on short writes.
ssize_t safe_read(int fd, void *buf, size_t count);
size_t full_write(int fd, void const *buf, size_t count);
