#include "common/program_entry.h"
#include "quarrin/main.h"

int ProgramMain(int argc, char** argv) { return QuarrinMain(argc, argv); }
