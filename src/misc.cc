// File-system support shared by the archive operations.
#include "misc.h"

// ------------------------------------------------------------------
// Working directory stack (-C)




// ------------------------------------------------------------------
// Status, access times, removal, the deferred removal queue, backups



