// Entry point of quarvex-cli; everything else lives in the console library.
#include "cli/cli_run.h"

int main(int argc, char** argv) { return quarvex::cli_main(argc, argv); }
