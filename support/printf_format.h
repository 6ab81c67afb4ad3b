// The attribute that has the compiler check a function's printf-style
// format against its arguments.  On Windows the programs format through
// MinGW's own C99 printf (as glibc formats), whose checks MinGW names.
#ifndef QUARRIN_SUPPORT_PRINTF_FORMAT_H
#define QUARRIN_SUPPORT_PRINTF_FORMAT_H

#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define QUARRIN_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#else
#define QUARRIN_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#endif

#endif  // QUARRIN_SUPPORT_PRINTF_FORMAT_H
