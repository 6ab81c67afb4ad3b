// Decoding through the public API: a stream at once into a buffer, or in
// pieces with its output to a callback or to the caller's buffer, on the
// StreamDecoder, whose memory stays the same for a stream of any length.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "api/api_support.h"
#include "api/sinks.h"
#include "lzss/decoder.h"
#include "quarrin.h"

namespace {

// The input the buffer form gives the StreamDecoder at once: its output,
// at most 144 bytes from every 17, stays well below one piece of the
// decoder's, so that one slice passes at most one piece on.
constexpr std::size_t DECODE_SLICE = 16 * 1024;
static_assert(DECODE_SLICE * 9 < quarrin::StreamDecoder::PIECE_SIZE);

// Fills the room of an output buffer and holds back what does not fit, for
// the next call.
class RoomSink : public quarrin::ByteSink {
public:
    RoomSink(std::vector<unsigned char>& held, unsigned char* room, std::size_t size)
        : held_(held), room_(room), left_(size) {}
    bool Put(const unsigned char* bytes, std::size_t size) override {
        const std::size_t fits = std::min(size, left_);
        if (fits > 0) std::memcpy(room_, bytes, fits);
        room_ += fits;
        left_ -= fits;
        held_.insert(held_.end(), bytes + fits, bytes + size);
        return true;
    }
    std::size_t left() const { return left_; }

    // Moves held bytes from `from` on into the room; returns the new `from`.
    std::size_t Drain(std::size_t from) {
        const std::size_t moved = std::min(held_.size() - from, left_);
        if (moved > 0) std::memcpy(room_, held_.data() + from, moved);
        room_ += moved;
        left_ -= moved;
        return from + moved;
    }

private:
    std::vector<unsigned char>& held_;
    unsigned char* room_;
    std::size_t left_;
};

}  // namespace

struct quarrin_decoder {
    quarrin::StreamDecoder decoder;
    // The buffer form: output the caller had no room for yet, from heldFrom on.
    std::vector<unsigned char> held;
    std::size_t heldFrom = 0;
    bool finished = false;  // the stream's last byte is in
    bool cut = false;       // and it ended inside an item
    bool stopped = false;   // the caller's callback asked to stop

    void Reset() {
        decoder.Start();
        held.clear();
        heldFrom = 0;
        finished = cut = stopped = false;
    }
};

extern "C" {

quarrin_status quarrin_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                  size_t* dst_size) {
    if ((src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0) || dst_size == nullptr)
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    return quarrin::CallSafely([&] {
        quarrin::StreamDecoder decoder;
        quarrin::BufferSink sink(dst, dst_capacity);
        decoder.Feed(static_cast<const unsigned char*>(src), src_size, sink);
        const bool complete = decoder.Finish(sink);
        *dst_size = sink.total();
        if (!complete) return QUARRIN_ERROR_STREAM_CUT;
        return sink.total() > dst_capacity ? QUARRIN_ERROR_BUFFER_TOO_SMALL : QUARRIN_OK;
    });
}

quarrin_decoder* quarrin_decoder_new(void) {
    try {
        return new quarrin_decoder();
    } catch (...) {
        return nullptr;
    }
}

void quarrin_decoder_free(quarrin_decoder* decoder) { delete decoder; }

void quarrin_decoder_reset(quarrin_decoder* decoder) {
    if (decoder != nullptr) decoder->Reset();
}

quarrin_status quarrin_decoder_feed(quarrin_decoder* decoder, const void* input, size_t size, quarrin_write_fn write,
                                    void* user) {
    if (decoder == nullptr || write == nullptr || (input == nullptr && size != 0))
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    if (decoder->finished) return QUARRIN_ERROR_BAD_STATE;
    if (decoder->stopped) return QUARRIN_ERROR_CALLBACK;
    return quarrin::CallSafely([&] {
        quarrin::CallbackSink sink(write, user);
        decoder->decoder.Feed(static_cast<const unsigned char*>(input), size, sink);
        decoder->stopped = sink.refused();
        return decoder->stopped ? QUARRIN_ERROR_CALLBACK : QUARRIN_OK;
    });
}

quarrin_status quarrin_decoder_finish(quarrin_decoder* decoder, quarrin_write_fn write, void* user) {
    if (decoder == nullptr || write == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    if (decoder->stopped) return QUARRIN_ERROR_CALLBACK;
    if (decoder->finished) return decoder->cut ? QUARRIN_ERROR_STREAM_CUT : QUARRIN_OK;
    return quarrin::CallSafely([&] {
        quarrin::CallbackSink sink(write, user);
        decoder->cut = !decoder->decoder.Finish(sink);
        decoder->finished = true;
        decoder->stopped = sink.refused();
        if (decoder->stopped) return QUARRIN_ERROR_CALLBACK;
        return decoder->cut ? QUARRIN_ERROR_STREAM_CUT : QUARRIN_OK;
    });
}

quarrin_status quarrin_decoder_decode(quarrin_decoder* decoder, const void** input, size_t* input_size, int end,
                                      void* output, size_t* output_size, int* done) {
    if (decoder == nullptr || input == nullptr || input_size == nullptr || output_size == nullptr ||
        done == nullptr || (*input == nullptr && *input_size != 0) || (output == nullptr && *output_size != 0))
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    // Nothing written until the call says otherwise.
    const std::size_t room = std::exchange(*output_size, 0);
    return quarrin::CallSafely([&] {
        // Room for what one slice or the finish holds back, made before any
        // input is taken: a call that runs out of memory has changed nothing.
        decoder->held.reserve(quarrin::StreamDecoder::LARGEST_PUT);
        RoomSink sink(decoder->held, static_cast<unsigned char*>(output), room);
        const auto* in = static_cast<const unsigned char*>(*input);
        std::size_t inLeft = *input_size;
        quarrin_status status = QUARRIN_OK;
        *done = 0;
        for (;;) {
            decoder->heldFrom = sink.Drain(decoder->heldFrom);
            if (decoder->heldFrom < decoder->held.size()) break;  // no room left
            decoder->held.clear();
            decoder->heldFrom = 0;
            if (decoder->finished) {
                if (decoder->cut)
                    status = QUARRIN_ERROR_STREAM_CUT;
                else
                    *done = 1;
                break;
            }
            if (inLeft > 0) {
                const std::size_t slice = std::min(inLeft, DECODE_SLICE);
                decoder->decoder.Feed(in, slice, sink);
                in += slice;
                inLeft -= slice;
            } else if (end) {
                decoder->cut = !decoder->decoder.Finish(sink);
                decoder->finished = true;
            } else {
                break;  // more input is needed
            }
        }
        *input = in;
        *input_size = inLeft;
        *output_size = room - sink.left();
        return status;
    });
}

}  // extern "C"
