// Deleting members from an archive in place, or as a filter.
#pragma once

void delete_archive_members();
