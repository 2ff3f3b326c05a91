// Program entry: everything else lives in the library.
int tar_main(int argc, char **argv);

int main(int argc, char **argv) { return tar_main(argc, argv); }
