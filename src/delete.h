// Deleting members from an archive in place, or as a filter.
#pragma once

// --delete: rewrite the archive without the members the names select,
// in place (or from standard input to standard output), then truncate it.
void delete_archive_members();
