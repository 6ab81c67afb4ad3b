// The version, the statuses in words and the hand-over of a failure.
#include <algorithm>
#include <cstring>

#include "api/api_support.h"
#include "quarrin.h"

namespace quarrin {

void ExportFailure(const Failure& failure, quarrin_failure* out) {
    if (out == nullptr) return;
    out->status = failure.status();
    out->error_number = failure.errorNumber();
    out->entry = failure.entry();
    out->offset = failure.offset();
    // A missing file is told as a null pointer, so a C caller tests the pointer and not for an
    // empty string. The characters are borrowed, and a change to the Failure's string may move
    // them.
    out->file = failure.file().empty() ? nullptr : failure.file().c_str();
    // One byte is kept back for the NUL. In a field of 8 bytes, a 10-byte message would keep its
    // first 7 bytes and a 3-byte one all 3. The cut counts bytes, so it can fall inside a
    // multi-byte character.
    const std::size_t size = std::min(failure.message().size(), sizeof out->message - 1);
    std::memcpy(out->message, failure.message().data(), size);
    // memcpy brings no terminator; bytes of the field behind this NUL keep whatever *out held
    // before.
    out->message[size] = '\0';
}

}  // namespace quarrin

extern "C" {

// The value is fixed when the library is compiled, so a caller can compare it with the
// QUARRIN_VERSION_NUMBER of its own header.
unsigned quarrin_version_number(void) { return QUARRIN_VERSION_NUMBER; }

const char* quarrin_version_string(void) { return QUARRIN_VERSION_STRING; }

// Each text is a string literal: the pointer stays valid for the whole run and must not be freed.
// The words depend on the status alone; offsets and system errors travel in quarrin_failure.
const char* quarrin_status_text(quarrin_status status) {
    switch (status) {
        case QUARRIN_OK: return "success";
        case QUARRIN_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case QUARRIN_ERROR_BAD_STATE: return "the handle is not open, or is finished";
        case QUARRIN_ERROR_BUFFER_TOO_SMALL: return "the output does not fit the buffer";
        case QUARRIN_ERROR_CALLBACK: return "stopped by the caller's callback";
        case QUARRIN_ERROR_NO_MEMORY: return "out of memory";
        case QUARRIN_ERROR_THREAD: return "a thread could not be started";
        case QUARRIN_ERROR_OPEN: return "cannot open the file";
        case QUARRIN_ERROR_READ: return "cannot read the file";
        case QUARRIN_ERROR_WRITE: return "cannot write the archive";
        case QUARRIN_ERROR_FILE_SHRANK: return "the file shrank while it was read";
        case QUARRIN_ERROR_TOO_SHORT: return "too short to be an archive";
        case QUARRIN_ERROR_BAD_VERSION: return "not an archive: wrong version word";
        case QUARRIN_ERROR_UNFINISHED: return "unfinished archive: no directory";
        case QUARRIN_ERROR_DIRECTORY_TRUNCATED: return "truncated: the directory does not fit";
        case QUARRIN_ERROR_NAME_NOT_TERMINATED: return "a name in the directory is not terminated";
        case QUARRIN_ERROR_BAD_FLAGS: return "a directory record has bad flags";
        case QUARRIN_ERROR_NEGATIVE_SIZE: return "a directory record has a negative size";
        case QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP: return "the entry sizes do not fill the archive";
        case QUARRIN_ERROR_STREAM_CUT: return "the compressed stream ends inside an item";
        case QUARRIN_ERROR_EMPTY_NAME: return "the name is empty";
        case QUARRIN_ERROR_NAME_TOO_LONG: return "the name is longer than 12 bytes";
        case QUARRIN_ERROR_NAME_WITH_NUL: return "the name holds a NUL byte";
        case QUARRIN_ERROR_ABSOLUTE_NAME: return "an absolute name would leave the folder";
        case QUARRIN_ERROR_NAME_WITH_SEPARATOR: return "a name with a path separator could leave the folder";
        case QUARRIN_ERROR_DOT_NAME: return "the name stands for a folder, not a file";
        case QUARRIN_ERROR_TOO_MANY_ENTRIES: return "too many entries: an archive holds at most 20000";
        case QUARRIN_ERROR_ENTRY_TOO_LARGE: return "too large to archive (2 GiB or more)";
        case QUARRIN_ERROR_INPUT_TOO_LARGE: return "too large to compress (4 GiB or more)";
        case QUARRIN_ERROR_STREAM_TOO_LARGE: return "the compressed stream is too large to record (2 GiB or more)";
    }
    // Reached by a value that matches no case, so the result is never null. A new status needs its
    // own case above, or it ends here.
    return "unknown status";
}

}  // extern "C"
