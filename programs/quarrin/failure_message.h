// The words of a failed Quarrin run: the message it prints on standard
// output before it ends with status 255, leaving the archive unfinished.
// Every message ends " Lamer...\n".
#ifndef QUARRIN_QUARRIN_FAILURE_MESSAGE_H
#define QUARRIN_QUARRIN_FAILURE_MESSAGE_H

#include <string>
#include <string_view>

#include "quarrin.h"

// The message when memory runs out, wherever in the run: a fixed text, so
// that it can be printed with no memory to spare.
inline constexpr std::string_view NO_MEMORY_MESSAGE = "Couldn't allocate enough memory to read in the file! Lamer...\n";

// The message for the writer's failure `failure`; `entryName` is the name
// of the entry it concerns (for a refused name).
std::string FailureMessage(const quarrin_failure& failure, const std::string& entryName);

// The message for a search that failed: the folder that could not be read,
// or the matching file that could not be examined, with the errno's words.
std::string SearchFailureMessage(const std::string& path, int error);

#endif  // QUARRIN_QUARRIN_FAILURE_MESSAGE_H
