// Temporary program entry until the front end lands.
#include <cstdio>
int tar_main(int, char **) {
  std::puts("tar (KVT tar) 1.23");
  return 0;
}
