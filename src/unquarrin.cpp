#include <cstdio>

#include "unpack.h"

int main(int argc, char** argv) { return UnquarrinMain(argc, argv, stdout, stderr); }
