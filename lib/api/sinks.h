// Where the API's decoders and expansions put their output: the caller's
// quarrin_write_fn, or the caller's buffer.
#ifndef QUARRIN_API_SINKS_H
#define QUARRIN_API_SINKS_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "lzss/decoder.h"
#include "quarrin.h"

namespace quarrin {

// Passes what it takes on to the caller's callback, in pieces of at most
// PIECE_SIZE bytes (the header's promise); stops once the callback asks to,
// which refused() then tells.
class CallbackSink : public ByteSink {
public:
    static constexpr std::size_t PIECE_SIZE = 256 * 1024;

    CallbackSink(quarrin_write_fn write, void* user) : write_(write), user_(user) {}

    bool Put(const unsigned char* bytes, std::size_t size) override {
        while (size > 0) {
            const std::size_t piece = std::min(size, PIECE_SIZE);
            if (write_(user_, bytes, piece) != 0) {
                refused_ = true;
                return false;
            }
            bytes += piece;
            size -= piece;
        }
        return true;
    }

    bool refused() const { return refused_; }

private:
    quarrin_write_fn write_;
    void* user_;
    bool refused_ = false;
};

// Fills the caller's buffer with as much as fits and counts all it takes, so
// that a caller whose buffer is too small learns the size needed.
class BufferSink : public ByteSink {
public:
    BufferSink(void* buffer, std::size_t capacity) : buffer_(static_cast<unsigned char*>(buffer)), capacity_(capacity) {}

    bool Put(const unsigned char* bytes, std::size_t size) override {
        const std::size_t fits = capacity_ > total_ ? std::min(size, capacity_ - total_) : 0;
        if (fits > 0) std::memcpy(buffer_ + total_, bytes, fits);
        total_ += size;
        return true;
    }

    std::size_t total() const { return total_; }

private:
    unsigned char* buffer_;
    std::size_t capacity_;
    std::size_t total_ = 0;
};

}  // namespace quarrin

#endif  // QUARRIN_API_SINKS_H
