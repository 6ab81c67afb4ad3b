/*
 * Moves hand over the descriptor and slot and set the source's to -1, so one object at a time owns
 * the pending file.
 */
#include "unquarrin/pending_file.h"

#include "file_io.h"

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(other.folder_), descriptor_(other.descriptor_), slot_(other.slot_) {
    other.descriptor_ = other.slot_ = -1;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is dropped before its descriptor and slot are overwritten and lost.
        Drop();
        folder_ = other.folder_;
        descriptor_ = other.descriptor_;
        slot_ = other.slot_;
        other.descriptor_ = other.slot_ = -1;
    }
    return *this;
}

int PendingFile::Write(const unsigned char* bytes, std::size_t size) {
    return quarrin::WriteAll(descriptor_, bytes, size);
}
