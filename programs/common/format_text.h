// printf-style formatting into a string, for text that is printed later
// (console lines kept for their turn, failure messages kept with an entry).
#ifndef QUARRIN_COMMON_FORMAT_TEXT_H
#define QUARRIN_COMMON_FORMAT_TEXT_H

#include <cstdarg>
#include <string>

namespace quarrin {

// The printf-style text of `format` with `arguments`.
std::string FormatArguments(const char* format, va_list arguments);

}  // namespace quarrin

#endif  // QUARRIN_COMMON_FORMAT_TEXT_H
