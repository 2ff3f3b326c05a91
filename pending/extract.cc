// Stand-ins until the incremental module lands.
#include "common.h"

void purge_directory(const char *directory_name);

[[gnu::weak]] void purge_directory(const char *) {}
