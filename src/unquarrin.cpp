/*
 * Hands the process's arguments and standard streams to UnquarrinMain, whose result becomes the
 * exit status.
 */
#include <cstdio>

#include "unpack.h"

int main(int argc, char** argv) {
    RemoveTemporaryOnInterrupt();
    return UnquarrinMain(argc, argv, stdout, stderr);
}
