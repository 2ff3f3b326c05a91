// Program entry: everything else lives in the library.
#include "tar.h"

int main(int argc, char **argv) { return tar_main(argc, argv); }
