// Appending (-r), updating (-u) and concatenating (-A) in place.
#pragma once

void update_archive();
