/*
 * Keeps building a failure's text apart from ending the process, so a message can be held as a
 * string and reported later. The Fail functions all end in FailWith, which prints the text and
 * exits, so none of them returns. A thread that cannot be started ends the run the same way.
 */
#include "fatal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "format_text.h"

namespace {

constexpr int EXIT_FAILURE_STATUS = 255;  // -1 as an exit code

}  // namespace

std::string FormatFailure(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = FormatArguments(format, arguments);
    va_end(arguments);
    return message;
}

std::string OpenFailure(const char* fileName, int errorNumber) {
    return FormatFailure("Could not open the file %s! Errno is : %d Lamer...\n", fileName, errorNumber);
}

std::string AllocationFailure() { return "Couldn't allocate enough memory to read in the file! Lamer...\n"; }

std::string ReadFailure(const char* fileName, int errorNumber) {
    return FormatFailure("Could not read the file %s! %s Lamer...\n", fileName, std::strerror(errorNumber));
}

// Takes finished text and prints it with fputs, so a percent sign in a file name comes out
// unchanged.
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
    // Released before FailWith, which never comes back here.
    va_end(arguments);
    FailWith(message);
}

// Only std::system_error, which std::thread throws when no thread can be started, is caught. The
// handler needs no return value because FailRun does not return.
std::thread StartCompressorThread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        FailRun("Couldn't start the compressor's threads: %s! Lamer...\n", error.what());
    }
}

void FailOpen(const char* fileName, int errorNumber) { FailWith(OpenFailure(fileName, errorNumber)); }

void FailAllocation() { FailWith(AllocationFailure()); }

void FailRead(const char* fileName, int errorNumber) { FailWith(ReadFailure(fileName, errorNumber)); }
