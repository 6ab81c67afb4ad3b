/*
 * Prints text through the C streams, except the out-of-memory words, which go straight to the
 * descriptor.
 */
#include <unistd.h>

#include <cstdarg>

#include "common/console.h"
#include "file_io.h"

// A POSIX stream passes its bytes on as they are.
void PrepareStandardStreams() {}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool WriteText(std::FILE* stream, std::string_view text) {
    // A short count means a loss; an empty text succeeds, as 0 equals 0.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

int PrintText(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int printed = std::vfprintf(stream, format, arguments);
    va_end(arguments);
    return printed;
}

void WriteWithoutAllocating(std::FILE* stream, std::string_view text) {
    // Without this flush, bytes still buffered would come out after the text, which bypasses the
    // buffer.
    std::fflush(stream);
    quarrin::WriteAll(fileno(stream), text.data(), text.size());
}
