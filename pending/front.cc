// Stand-ins until the front end lands.
#include "common.h"
