// The standard streams as both programs print to them, the same bytes on
// every platform.
//
// Text reaches a file or a pipe as its bytes: UTF-8, each line ended by
// "\n" alone (Windows's streams are put in binary mode, so that "\n\r"
// stays two bytes).  A console of Windows gets the characters those bytes
// spell through its wide calls, so that every name shows as it is.  Bytes
// that are not text (an entry's own, for unquarrin -p) go through the stream
// with fwrite(3), never converted.
#ifndef QUARRIN_COMMON_CONSOLE_H
#define QUARRIN_COMMON_CONSOLE_H

#include <cstdio>
#include <string_view>

#include "printf_format.h"

// Puts standard output and error in the mode the programs print in; the
// entry point calls it before anything is printed.
void PrepareStandardStreams();

// Whether `stream` is a terminal (on Windows, a console): a person watches it.
bool IsTerminal(std::FILE* stream);

// Prints `text` on `stream`, after whatever the stream holds still.  False
// when it was lost; the stream's error flag (ferror(3)) is then set, as
// after a failed fwrite.
bool WriteText(std::FILE* stream, std::string_view text);

// fprintf(3) for text, as WriteText prints it: the bytes printed, or a
// negative value when they were lost.
int PrintText(std::FILE* stream, const char* format, ...) QUARRIN_PRINTF_FORMAT(2, 3);

// Prints the ASCII `text` on `stream` without allocating any memory, for the
// words that say memory ran out: what the stream holds goes first, then the
// text straight to its descriptor.  A failure is not reported: nothing
// would be left to report it with.
void WriteWithoutAllocating(std::FILE* stream, std::string_view text);

#endif  // QUARRIN_COMMON_CONSOLE_H
