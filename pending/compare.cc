// Stand-ins for what comparing needs before its neighbours land.
#include "common.h"
[[gnu::weak]] bool removed_prefixes_p() { return false; }
