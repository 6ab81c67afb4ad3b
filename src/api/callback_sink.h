// The caller's quarrin_write_fn as the sink of a decoder or an expansion.
#ifndef QUARRIN_API_CALLBACK_SINK_H
#define QUARRIN_API_CALLBACK_SINK_H

#include <algorithm>
#include <cstddef>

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

}  // namespace quarrin

#endif  // QUARRIN_API_CALLBACK_SINK_H
