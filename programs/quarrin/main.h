// The archive builder's command line, a client of the library's writer.
//
// Usage: Quarrin source_file archive [-<compress threshold>]
// Every file that the wildcard pattern source_file matches goes into the
// archive, stored, or compressed when a threshold is given and the file is
// larger than it.  Output goes to standard output, printed from the
// writer's events; any failure ends the run with its message and exit
// status 255, leaving the archive unfinished.
#ifndef QUARRIN_QUARRIN_MAIN_H
#define QUARRIN_QUARRIN_MAIN_H

#include <cstddef>

#include "quarrin.h"

// The threshold from the third argument: its first character is skipped
// whatever it is, the rest is read as atoi(3) reads (white space, sign,
// digits; no digits give 0).  Values beyond int are clamped.
int ParseThreshold(const char* argument);

// How a run shares its work, for tests: the writer's workers ahead (-1:
// as the processors say; 0: each file at its turn) and its bound on the
// bytes ahead (0: the library's).  When `ringLeft` is not null it gets the
// ring bytes the run's last compression left.
struct RunSettings {
    int workersAhead = -1;
    std::size_t aheadBytes = 0;
    quarrin_ring* ringLeft = nullptr;
};

// The whole run with `settings`; returns the exit status.
int QuarrinMain(int argc, char** argv, const RunSettings& settings);

// The whole run as the executable makes it; its entry point only forwards to this.
int QuarrinMain(int argc, char** argv);

#endif  // QUARRIN_QUARRIN_MAIN_H
