#include "quarrin/fatal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "support/format_text.h"

using namespace quarrin;

namespace {

constexpr int EXIT_FAILURE_STATUS = 255;  // -1 as an exit code

// The printf-style message.
__attribute__((format(printf, 1, 2))) std::string FormatFailure(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = FormatArguments(format, arguments);
    va_end(arguments);
    return message;
}

// The messages of the failures to open and to read, which the stored and the
// compressed path share.
std::string OpenFailure(const char* fileName, int errorNumber) {
    return FormatFailure("Could not open the file %s! Errno is : %d Lamer...\n", fileName, errorNumber);
}

std::string ReadFailure(const char* fileName, int errorNumber) {
    return FormatFailure("Could not read the file %s! %s Lamer...\n", fileName, std::strerror(errorNumber));
}

}  // namespace

std::string AllocationFailure() { return "Couldn't allocate enough memory to read in the file! Lamer...\n"; }

std::string CompressionFailureMessage(const char* fileName, const CompressionFailure& failure) {
    using Cause = CompressionFailure::Cause;
    switch (failure.cause) {
        case Cause::NONE: return "";
        case Cause::OPEN: return OpenFailure(fileName, failure.errorNumber);
        case Cause::READ: return ReadFailure(fileName, failure.errorNumber);
        case Cause::ALLOCATION: return AllocationFailure();
        case Cause::TOO_LARGE_TO_COMPRESS:
            return FormatFailure("The file %s is too large to compress (4 GiB or more)! Lamer...\n", fileName);
        case Cause::TOO_LARGE_TO_RECORD:
            return FormatFailure("The compressed file %s is too large to record (2 GiB or more)! Lamer...\n",
                                 fileName);
    }
    return "";
}

void FailWith(const std::string& message) {
    std::fputs(message.c_str(), stdout);
    // Threads that compress ahead may still be at work: the process ends
    // at once, with what it printed flushed, rather than tear down the
    // streams and the heap under them.
    std::fflush(nullptr);
    _exit(EXIT_FAILURE_STATUS);
}

void FailRun(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string message = FormatArguments(format, arguments);
    va_end(arguments);
    FailWith(message);
}

std::thread StartCompressorThread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        FailThreadStart(error);
    }
}

void FailThreadStart(const std::system_error& error) {
    FailRun("Couldn't start the compressor's threads: %s! Lamer...\n", error.what());
}

void FailOpen(const char* fileName, int errorNumber) { FailWith(OpenFailure(fileName, errorNumber)); }

void FailAllocation() { FailWith(AllocationFailure()); }

void FailRead(const char* fileName, int errorNumber) { FailWith(ReadFailure(fileName, errorNumber)); }
