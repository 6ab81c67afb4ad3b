// What a call of the library's layers ran into: success, or a failure with
// its details, as every layer returns one and a handle keeps it; the public
// API hands it out as a quarrin_failure.
//
// Success is the default value and holds no details, so making, returning
// and dropping it allocates nothing: it comes back from every entry.  A
// failure keeps its details on the heap; copying one copies them.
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
        if (status != QUARRIN_OK) failure.details_ = std::make_unique<Details>(status, errorNumber);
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
            failure.details_->offset = offset;
            failure.details_->message = std::move(message);
        }
        return failure;
    }

    Failure(const Failure& other) : details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}
    Failure& operator=(const Failure& other) {
        if (this != &other) details_ = other.details_ ? std::make_unique<Details>(*other.details_) : nullptr;
        return *this;
    }
    Failure(Failure&&) noexcept = default;
    Failure& operator=(Failure&&) noexcept = default;
    ~Failure() = default;

    // Whether this is a failure.
    explicit operator bool() const { return details_ != nullptr; }

    quarrin_status status() const { return details_ ? details_->status : QUARRIN_OK; }
    int errorNumber() const { return details_ ? details_->errorNumber : 0; }
    // The entry concerned, or QUARRIN_NO_ENTRY.
    std::size_t entry() const { return details_ ? details_->entry : QUARRIN_NO_ENTRY; }
    // Where in the archive the fault lies; 0 when none applies.
    std::uint64_t offset() const { return details_ ? details_->offset : 0; }
    // The file concerned; empty when none applies.
    const std::string& file() const { return details_ ? details_->file : NoText(); }
    // The failure in words; empty where the status says it all.
    const std::string& message() const { return details_ ? details_->message : NoText(); }

    // The failure with the entry or the file it concerns; success stays as
    // it is.
    Failure& WithEntry(std::size_t entry) & {
        if (details_) details_->entry = entry;
        return *this;
    }
    Failure WithEntry(std::size_t entry) && { return std::move(WithEntry(entry)); }
    Failure& WithFile(std::string file) & {
        if (details_) details_->file = std::move(file);
        return *this;
    }
    Failure WithFile(std::string file) && { return std::move(WithFile(std::move(file))); }

private:
    struct Details {
        Details(quarrin_status status, int errorNumber) : status(status), errorNumber(errorNumber) {}

        quarrin_status status;
        int errorNumber;
        std::size_t entry = QUARRIN_NO_ENTRY;
        std::uint64_t offset = 0;
        std::string file;
        std::string message;
    };

    static const std::string& NoText() {
        static const std::string empty;
        return empty;
    }

    std::unique_ptr<Details> details_;  // null: success
};

}  // namespace quarrin

#endif  // QUARRIN_COMMON_FAILURE_H
