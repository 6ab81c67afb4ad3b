// The LZSS decoder, at memory speed.
//
// A compressed stream (lzss.h) is expanded into a window of memory: the ring
// of 4096 bytes as it stood before the first item lies just before the
// output, so that a reference is a copy from some distance back in one run of
// memory, made 16 bytes at a time when it lies 16 or more bytes back and byte
// by byte otherwise (then it covers bytes it is producing itself, each one
// stored before the next is fetched, as the ring does).  The output leaves
// the window in pieces of PIECE_SIZE bytes, the last RING_SIZE of them kept
// for the references that follow, so memory stays the same for a stream of
// any length.  The stream may come in pieces of any size too: an item cut
// between two pieces is finished with the next.
#ifndef QUARRIN_LZSS_DECODER_H
#define QUARRIN_LZSS_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lzss/match_forest.h"

namespace quarrin {

// Where expanded bytes go, in order, a piece at a time.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes the next `size` bytes (valid during the call only).  Returns
    // false to stop the expansion there.
    virtual bool Put(const unsigned char* bytes, std::size_t size) = 0;
};

class StreamDecoder {
public:
    // Output bytes handed on to the sink at once, at most.
    static constexpr std::size_t PIECE_SIZE = 256 * 1024;
    // The items of a group (one flag byte's) and the most they expand to;
    // one call of a sink's Put is given a piece and the group that filled
    // it, at most.
    static constexpr int GROUP_ITEMS = 8;
    static constexpr std::size_t MAX_GROUP_OUTPUT = GROUP_ITEMS * MAX_MATCH;
    static constexpr std::size_t LARGEST_PUT = PIECE_SIZE + MAX_GROUP_OUTPUT;
    // Ring positions RING_START.. that no item has written yet.
    static constexpr int UNWRITTEN_SIZE = RING_SIZE - RING_START;

    StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Starts a stream afresh, on a ring whose positions 0..RING_START - 1
    // hold spaces and RING_START.. the UNWRITTEN_SIZE bytes at `unwritten`
    // (zeros, as in a new coder, when null).
    void Start(const unsigned char* unwritten = nullptr);

    // Expands the items in the next `size` bytes of the stream; full pieces
    // go to `sink` as they fill.  False when the sink asked to stop: the
    // expansion has ended, and Finish passes nothing more on.
    bool Feed(const unsigned char* input, std::size_t size, ByteSink& sink);

    // After the stream's last byte: passes the rest of the output to `sink`.
    // Returns false when the stream ended inside an item (a flag byte with
    // no item after it, or half a reference), which produced nothing.
    bool Finish(ByteSink& sink);

    // Bytes expanded so far, passed on or not.
    std::uint64_t Expanded() const { return passedOn_ + (out_ - RING_SIZE); }

    // The ring as expanding byte by byte would have left it: RING_SIZE bytes.
    void CopyRing(unsigned char* ring) const;

private:
    // Whole groups while both a group's longest form and its largest output fit.
    const unsigned char* DecodeGroups(const unsigned char* in, const unsigned char* end);
    // One byte of an item that may be cut short.
    void DecodeByte(unsigned char byte);
    // The reference to ring `position` of `length` bytes, at the output.
    void CopyReference(int position, int length);
    // Hands the output on and keeps its last RING_SIZE bytes before the next.
    bool PassOn(ByteSink& sink);

    std::unique_ptr<unsigned char[]> window_;
    std::size_t out_ = RING_SIZE;   // where the next output byte goes in the window
    unsigned ringBase_ = RING_START;  // the ring position of window_[0], as (index + ringBase_) & RING_MASK
    std::uint64_t passedOn_ = 0;
    // The flag byte of the group, shifted once per item, over a marker of
    // eight 1-bits: bit 8 clear means the next byte is a flag byte.
    unsigned flags_ = 0;
    int halfReference_ = -1;  // the first byte of a reference whose second is still to come
    bool groupEmpty_ = false;  // a flag byte read, no item after it yet
    bool stopped_ = false;
};

}  // namespace quarrin

#endif  // QUARRIN_LZSS_DECODER_H
