/*
 * Starts the archiver with the process's arguments.
 */
#include "quarrin/main.h"

using namespace quarrin;

// Returns 0 even for wrong usage; failures exit inside the call.
int main(int argc, char** argv) { return QuarrinMain(argc, argv); }
