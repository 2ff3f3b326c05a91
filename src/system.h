// Child processes: compression filters, --to-command, scripts and the
// volume-prompt shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common.h"

// Start the compressor for writing; afterwards `archive` is the pipe that
// takes the uncompressed archive. Returns the child's process id.
pid_t sys_child_open_for_compress();

// Start the decompressor for reading; afterwards `archive` is the pipe that
// yields the uncompressed archive. Returns the child's process id.
pid_t sys_child_open_for_uncompress();

// Wait for the compressor child PID (0: none) when the archive is closed,
// and end the run if it failed. EOF: the reader had met the end of data.
void sys_wait_for_child(pid_t pid, bool eof);

// Make TO a copy of FROM and close FROM; failures are fatal.
void xdup2(int from, int to);

// The interactive shell of the volume prompt.
void sys_spawn_shell();

// Start the --to-command process for one member; returns the descriptor
// to write the member's data into.
int sys_exec_command(const char *file_name, int typechar, tar_stat *st);
// Wait for the --to-command process and judge how it ended; FILE_NAME is
// the member it was given.
void sys_wait_command(const char *file_name);

// Run the --info-script for the next volume. A line the script writes on
// TAR_FD replaces *ARCHIVE_NAME when it exits with 0. Returns the script's
// exit code, or -1 when it did not exit normally.
int sys_exec_info_script(const char **archive_name, int volume_number);

// Run a checkpoint exec script and wait for it; its status is ignored.
void sys_exec_checkpoint_script(const char *script_name, const char *archive_name,
                                int checkpoint_number);

// The member's environment for the --to-command process (exposed for the
// unit tests, which run it in the test process).
void stat_to_env(const char *file_name, int typechar, tar_stat *st);

// Split TEXT into words as the shell splits them: blanks separate words;
// single quotes keep everything; inside double quotes a backslash escapes
// only $ ` " \\ and a newline; elsewhere a backslash escapes the next
// character. No expansion. False on an unmatched quote or a trailing
// backslash, or when there are no words.
bool split_command_words(const char *text, std::vector<std::string> &words);
