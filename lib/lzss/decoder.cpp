#include "lzss/decoder.h"

#include <cstring>

namespace quarrin {

namespace {

constexpr unsigned GROUP_MARKER = 0xFF00;   // eight 1-bits above the flag byte
constexpr unsigned NEXT_IS_ITEM = 0x100;    // what the marker leaves while items remain
constexpr std::ptrdiff_t MAX_GROUP_BYTES = 1 + StreamDecoder::GROUP_ITEMS * 2;  // a flag byte and eight references
// A reference 16 or more bytes back is copied 16 bytes at a time, so it may
// write up to this many bytes past its end (overwritten by what follows).
constexpr std::size_t COPY_STEP = 16;
constexpr std::size_t COPY_OVERSHOOT = 2 * COPY_STEP;
constexpr std::size_t PASS_ON_AT = RING_SIZE + StreamDecoder::PIECE_SIZE;
constexpr std::size_t WINDOW_SIZE = PASS_ON_AT + StreamDecoder::MAX_GROUP_OUTPUT + COPY_OVERSHOOT;

// Copies the reference to ring `position` of `length` bytes to `out`, in the
// window whose index 0 is ring position `ringBase`; returns the end of the
// copy.  The ring's write position is that of `out`, and the byte at the
// write position itself is the oldest of the ring, RING_SIZE bytes back.
inline unsigned char* CopyMatch(unsigned char* out, const unsigned char* window, unsigned ringBase, int position,
                                int length) {
    const unsigned writePosition = static_cast<unsigned>(out - window) + ringBase;
    std::size_t distance = (writePosition - static_cast<unsigned>(position)) & RING_MASK;
    if (distance == 0) distance = RING_SIZE;
    const unsigned char* from = out - distance;
    if (distance >= COPY_STEP) {
        // Each step reads only bytes already in place: they lie 16 or more back.
        std::memcpy(out, from, COPY_STEP);
        if (length > static_cast<int>(COPY_STEP)) std::memcpy(out + COPY_STEP, from + COPY_STEP, COPY_STEP);
    } else {
        // The source overlaps the bytes being produced: one at a time.
        for (int k = 0; k < length; ++k) out[k] = from[k];
    }
    return out + length;
}

inline int ReferencePosition(unsigned char b0, unsigned char b1) { return b0 | ((b1 & 0xF0) << 4); }
inline int ReferenceLength(unsigned char b1) { return (b1 & 0x0F) + MATCH_THRESHOLD + 1; }

}  // namespace

StreamDecoder::StreamDecoder() : window_(std::make_unique_for_overwrite<unsigned char[]>(WINDOW_SIZE)) { Start(); }

void StreamDecoder::Start(const unsigned char* unwritten) {
    // Window index w stands for ring position (w + RING_START) & RING_MASK:
    // the unwritten positions first, then the spaces up to RING_START - 1.
    for (int w = 0; w < UNWRITTEN_SIZE; ++w) window_[static_cast<std::size_t>(w)] = unwritten ? unwritten[w] : 0;
    std::memset(window_.get() + UNWRITTEN_SIZE, ' ', RING_START);
    out_ = RING_SIZE;
    ringBase_ = RING_START;
    passedOn_ = 0;
    flags_ = 0;
    halfReference_ = -1;
    groupEmpty_ = false;
    stopped_ = false;
}

const unsigned char* StreamDecoder::DecodeGroups(const unsigned char* in, const unsigned char* end) {
    unsigned char* const window = window_.get();
    unsigned char* out = window + out_;
    while (end - in >= MAX_GROUP_BYTES && out < window + PASS_ON_AT) {
        const unsigned flags = *in++;
        for (int k = 0; k < GROUP_ITEMS; ++k) {
            if ((flags >> k) & 1) {
                *out++ = *in++;
            } else {
                out = CopyMatch(out, window, ringBase_, ReferencePosition(in[0], in[1]), ReferenceLength(in[1]));
                in += 2;
            }
        }
        flags_ = 0;
        groupEmpty_ = false;
    }
    out_ = static_cast<std::size_t>(out - window);
    return in;
}

void StreamDecoder::DecodeByte(unsigned char byte) {
    if (halfReference_ >= 0) {
        const auto first = static_cast<unsigned char>(halfReference_);
        halfReference_ = -1;
        CopyReference(ReferencePosition(first, byte), ReferenceLength(byte));
    } else if ((flags_ & NEXT_IS_ITEM) == 0) {
        flags_ = byte | GROUP_MARKER;
        groupEmpty_ = true;
        return;
    } else if (flags_ & 1) {
        window_[out_++] = byte;
    } else {
        halfReference_ = byte;
        return;
    }
    flags_ >>= 1;
    groupEmpty_ = false;
}

void StreamDecoder::CopyReference(int position, int length) {
    unsigned char* const window = window_.get();
    out_ = static_cast<std::size_t>(CopyMatch(window + out_, window, ringBase_, position, length) - window);
}

bool StreamDecoder::Feed(const unsigned char* input, std::size_t size, ByteSink& sink) {
    if (stopped_) return false;
    const unsigned char* in = input;
    const unsigned char* const end = input + size;
    while (in < end) {
        if (out_ >= PASS_ON_AT && !PassOn(sink)) return false;
        if (halfReference_ < 0 && (flags_ & NEXT_IS_ITEM) == 0 && end - in >= MAX_GROUP_BYTES)
            in = DecodeGroups(in, end);
        else
            DecodeByte(*in++);
    }
    return true;
}

bool StreamDecoder::Finish(ByteSink& sink) {
    if (!stopped_) PassOn(sink);
    return halfReference_ < 0 && !groupEmpty_;
}

bool StreamDecoder::PassOn(ByteSink& sink) {
    const std::size_t produced = out_ - RING_SIZE;
    if (produced == 0) return true;
    if (!sink.Put(window_.get() + RING_SIZE, produced)) {
        stopped_ = true;
        return false;
    }
    std::memmove(window_.get(), window_.get() + produced, RING_SIZE);
    ringBase_ = (ringBase_ + static_cast<unsigned>(produced)) & RING_MASK;
    passedOn_ += produced;
    out_ = RING_SIZE;
    return true;
}

void StreamDecoder::CopyRing(unsigned char* ring) const {
    for (std::size_t w = out_ - RING_SIZE; w < out_; ++w) ring[(w + ringBase_) & RING_MASK] = window_[w];
}

}  // namespace quarrin
