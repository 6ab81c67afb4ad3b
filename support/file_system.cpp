/*
 * Opens a path as a C stream over a descriptor, setting *stream only on success.
 */
#include "file_system.h"

#include <cerrno>

namespace quarrin {

int OpenStreamForReading(const char* path, std::FILE** stream) {
    int descriptor = -1;
    if (const int error = OpenForReading(path, &descriptor); error != 0) return error;
    std::FILE* opened = fdopen(descriptor, "rb");
    if (opened == nullptr) {
        // Closing may change errno, so it is saved first.
        const int error = errno;
        CloseFile(descriptor);
        return error;
    }
    *stream = opened;
    return 0;
}

}  // namespace quarrin
