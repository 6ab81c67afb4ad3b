#include "fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void FailRun(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::exit(-1);
}

void FailOpen(const char* fileName, int errorNumber) {
    FailRun("Could not open the file %s! Errno is : %d Lamer...\n", fileName, errorNumber);
}

void FailAllocation() { FailRun("Couldn't allocate enough memory to read in the file! Lamer...\n"); }

void FailRead(const char* fileName, int errorNumber) {
    FailRun("Could not read the file %s! %s Lamer...\n", fileName, std::strerror(errorNumber));
}
