/*
 * Fills a buffer from a descriptor, adding up short reads and keeping the count so far when a
 * later one fails.
 */
#include "quarrin/read_file.h"

#include <unistd.h>

#include <cerrno>

std::size_t ReadUpTo(int descriptor, unsigned char* buffer, std::size_t count, int* error) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = read(descriptor, buffer + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *error = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}
