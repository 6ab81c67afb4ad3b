// Ending a Quarrin run on a failure.
//
// The archiver has no error values: the routine that meets a failure prints
// its message on standard output and ends the process with status -1 (exit
// code 255), leaving the archive unfinished.  Every message ends " Lamer...\n".
#ifndef QUARRIN_FATAL_H
#define QUARRIN_FATAL_H

// Prints the printf-style message and exits with status -1.
[[noreturn]] void FailRun(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The failures that the stored and the compressed path share.
[[noreturn]] void FailOpen(const char* fileName, int errorNumber);
[[noreturn]] void FailAllocation();
[[noreturn]] void FailRead(const char* fileName, int errorNumber);

#endif  // QUARRIN_FATAL_H
