/*
 * Arranges the interrupt cleanup before the command line starts any work.
 */
#include <cstdio>

#include "unquarrin/command_line.h"
#include "unquarrin/extract_entries.h"

int main(int argc, char** argv) {
    RemoveTemporaryOnInterrupt();
    return UnquarrinMain(argc, argv, stdout, stderr);
}
