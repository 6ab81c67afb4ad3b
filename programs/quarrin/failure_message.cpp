#include "quarrin/failure_message.h"

#include <cstdarg>
#include <cstring>

#include "common/format_text.h"
#include "printf_format.h"

namespace {

// The printf-style message.
QUARRIN_PRINTF_FORMAT(1, 2) std::string FormatFailure(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = quarrin::FormatArguments(format, arguments);
    va_end(arguments);
    return message;
}

}  // namespace

std::string SearchFailureMessage(const std::string& path, int error) {
    return FormatFailure("Could not search for the files: %s! %s Lamer...\n", path.c_str(), std::strerror(error));
}

std::string FailureMessage(const quarrin_failure& failure, const std::string& entryName) {
    const char* file = failure.file != nullptr ? failure.file : "";
    const char* reason = std::strerror(failure.error_number);
    switch (failure.status) {
        case QUARRIN_ERROR_OPEN:
            // Without an entry, it is the archive that could not be created.
            if (failure.entry == QUARRIN_NO_ENTRY) return FormatFailure("Couldn't create the file: %s! Lamer...\n", file);
            return FormatFailure("Could not open the file %s! Errno is : %d Lamer...\n", file, failure.error_number);
        case QUARRIN_ERROR_READ: return FormatFailure("Could not read the file %s! %s Lamer...\n", file, reason);
        case QUARRIN_ERROR_WRITE: return FormatFailure("Couldn't write the file: %s! %s Lamer...\n", file, reason);
        case QUARRIN_ERROR_FILE_SHRANK: return FormatFailure("The file %s shrank while it was read! Lamer...\n", file);
        case QUARRIN_ERROR_ENTRY_TOO_LARGE:
            return FormatFailure("The file %s is too large to archive (2 GiB or more)! Lamer...\n", file);
        case QUARRIN_ERROR_INPUT_TOO_LARGE:
            return FormatFailure("The file %s is too large to compress (4 GiB or more)! Lamer...\n", file);
        case QUARRIN_ERROR_STREAM_TOO_LARGE:
            return FormatFailure("The compressed file %s is too large to record (2 GiB or more)! Lamer...\n", file);
        case QUARRIN_ERROR_NO_MEMORY: return std::string(NO_MEMORY_MESSAGE);
        case QUARRIN_ERROR_NAME_TOO_LONG:
            return FormatFailure("The name of the file %s is longer than %d bytes! Lamer...\n", entryName.c_str(),
                                 QUARRIN_MAX_NAME_LENGTH);
        case QUARRIN_ERROR_TOO_MANY_ENTRIES:
            return FormatFailure("Too many files: an archive holds at most %d! Lamer...\n", QUARRIN_MAX_ENTRIES);
        case QUARRIN_ERROR_THREAD:
            return FormatFailure("Couldn't start the compressor's threads: %s! Lamer...\n", reason);
        default: break;
    }
    return FormatFailure("%s: %s! Lamer...\n", file, quarrin_status_text(failure.status));
}
