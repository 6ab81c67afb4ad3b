/*
 * Sets up the interrupt cleanup first, then runs the command line on the standard streams.
 */
#include <cstdio>

#include "common/program_entry.h"
#include "unquarrin/command_line.h"
#include "unquarrin/pending_file.h"

int ProgramMain(int argc, char** argv) {
    RemoveTemporariesOnInterrupt();
    return UnquarrinMain(argc, argv, stdout, stderr);
}
