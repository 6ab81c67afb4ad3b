// What a call of the library's layers ran into: success, or a failure with
// its details, as every layer returns one and a handle keeps it; the public
// API hands it out as a quarrin_failure.
//
// The status, errno, entry and offset are held in the value itself; only
// the texts (the file, the message) are on the heap, shared by the copies of
// a failure and never changed once made.  So success, a failure without
// texts, a copy of any failure and an entry added to one allocate nothing:
// running out of memory is reported, and kept by a handle, without memory.
#ifndef QUARRIN_COMMON_FAILURE_H
#define QUARRIN_COMMON_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "quarrin.h"

namespace quarrin {

class Failure {
public:
    // Success.
    Failure() = default;

    // `status`, with the errno where the system gave one; QUARRIN_OK gives
    // success.
    static Failure Of(quarrin_status status, int errorNumber = 0) {
        Failure failure;
        if (status != QUARRIN_OK) {
            failure.status_ = status;
            failure.errorNumber_ = errorNumber;
        }
        return failure;
    }
    // The file could not be opened, read or written: the system's errno.
    static Failure Open(std::string file, int errorNumber) {
        return Of(QUARRIN_ERROR_OPEN, errorNumber).WithFile(std::move(file));
    }
    static Failure Read(std::string file, int errorNumber) {
        return Of(QUARRIN_ERROR_READ, errorNumber).WithFile(std::move(file));
    }
    static Failure Write(std::string file, int errorNumber) {
        return Of(QUARRIN_ERROR_WRITE, errorNumber).WithFile(std::move(file));
    }
    // A fault at `offset` in an archive, in words (`message`).
    static Failure InArchive(quarrin_status status, std::uint64_t offset, std::string message, int errorNumber = 0) {
        Failure failure = Of(status, errorNumber);
        if (failure) {
            failure.offset_ = offset;
            failure.texts_ = std::make_shared<const Texts>(Texts{std::string(), std::move(message)});
        }
        return failure;
    }

    Failure(const Failure&) = default;
    Failure& operator=(const Failure&) = default;
    // A failure moved from is success.
    Failure(Failure&& other) noexcept { *this = std::move(other); }
    Failure& operator=(Failure&& other) noexcept {
        if (this != &other) {
            status_ = std::exchange(other.status_, QUARRIN_OK);
            errorNumber_ = std::exchange(other.errorNumber_, 0);
            entry_ = std::exchange(other.entry_, QUARRIN_NO_ENTRY);
            offset_ = std::exchange(other.offset_, 0);
            texts_ = std::move(other.texts_);
        }
        return *this;
    }
    ~Failure() = default;

    // Whether this is a failure.
    explicit operator bool() const { return status_ != QUARRIN_OK; }

    quarrin_status status() const { return status_; }
    int errorNumber() const { return errorNumber_; }
    // The entry concerned, or QUARRIN_NO_ENTRY.
    std::size_t entry() const { return entry_; }
    // Where in the archive the fault lies; 0 when none applies.
    std::uint64_t offset() const { return offset_; }
    // The file concerned; empty when none applies.
    const std::string& file() const { return texts_ ? texts_->file : NoText(); }
    // The failure in words; empty where the status says it all.
    const std::string& message() const { return texts_ ? texts_->message : NoText(); }

    // The failure with the entry or the file it concerns; success stays as
    // it is.  Only a file allocates.
    Failure& WithEntry(std::size_t entry) & {
        if (*this) entry_ = entry;
        return *this;
    }
    Failure WithEntry(std::size_t entry) && { return std::move(WithEntry(entry)); }
    Failure& WithFile(std::string file) & {
        if (*this) texts_ = std::make_shared<const Texts>(Texts{std::move(file), std::string(message())});
        return *this;
    }
    Failure WithFile(std::string file) && { return std::move(WithFile(std::move(file))); }

private:
    struct Texts {
        std::string file;
        std::string message;
    };

    static const std::string& NoText() {
        static const std::string empty;
        return empty;
    }

    quarrin_status status_ = QUARRIN_OK;
    int errorNumber_ = 0;
    std::size_t entry_ = QUARRIN_NO_ENTRY;
    std::uint64_t offset_ = 0;
    std::shared_ptr<const Texts> texts_;  // null: no file and no message
};

}  // namespace quarrin

#endif  // QUARRIN_COMMON_FAILURE_H
