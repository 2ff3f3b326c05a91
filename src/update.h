// Appending (-r), updating (-u) and concatenating (-A) in place.
#pragma once

// -r, -u, -A: find the end of the members, then write the new members
// (-u: only files newer than their last member; -A: the archives' members)
// and the end of the archive over it.
void update_archive();
