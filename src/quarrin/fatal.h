// Ending a Quarrin run on a failure.
//
// The archiver has no error values: the routine that meets a failure prints
// its message on standard output and ends the process with status -1 (exit
// code 255), leaving the archive unfinished.  Every message ends " Lamer...\n".
// Work done ahead of its turn keeps a failure as its message, to end the run
// with when the turn comes.
#ifndef QUARRIN_QUARRIN_FATAL_H
#define QUARRIN_QUARRIN_FATAL_H

#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "lzss/lzss.h"

// The message of a failure to allocate, which the stored and the compressed
// path share.
std::string AllocationFailure();
// The message of what stopped the compression of `fileName`; "" for none.
std::string CompressionFailureMessage(const char* fileName, const quarrin::CompressionFailure& failure);

// Prints the message and ends the process at once with status -1.
[[noreturn]] void FailWith(const std::string& message);
// Prints the printf-style message and exits with status -1.
[[noreturn]] void FailRun(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A thread of the compressor running `body`; the run ends when it cannot be
// started.
std::thread StartCompressorThread(std::function<void()> body);
// Ends the run on a thread of the compressor that could not be started.
[[noreturn]] void FailThreadStart(const std::system_error& error);

[[noreturn]] void FailOpen(const char* fileName, int errorNumber);
[[noreturn]] void FailAllocation();
[[noreturn]] void FailRead(const char* fileName, int errorNumber);

#endif  // QUARRIN_QUARRIN_FATAL_H
