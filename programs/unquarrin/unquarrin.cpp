#include <cstdio>

#include "unquarrin/command_line.h"
#include "unquarrin/pending_file.h"

int main(int argc, char** argv) {
    RemoveTemporariesOnInterrupt();
    return UnquarrinMain(argc, argv, stdout, stderr);
}
