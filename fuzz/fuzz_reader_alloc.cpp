// The reader and the decoder on arbitrary bytes with one allocation failing
// (or it and every one after it).  The input's first byte chooses the mode
// and what the rest is, an archive or a stream; the next two choose which
// allocation fails.  Every call gives what it gives with memory to spare
// (computed first, with nothing failing), or QUARRIN_ERROR_NO_MEMORY; a
// reader whose opening ran out of memory is open on nothing and says so, and
// one that is open extracts as before once memory is back; a decoder into a
// buffer that ran out of memory goes on where it stopped.  The sanitizers
// catch a leak or a bad access on any of these paths.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "allocation_failure.h"
#include "quarrin.h"

namespace {

void Check(bool promise) {
    if (!promise) std::abort();
}

// Output gathered into room made before the window: nothing it does
// allocates while allocations are counted.
struct Gathered {
    std::vector<unsigned char> bytes;
};

int Gather(void* user, const void* bytes, std::size_t size) {
    auto* gathered = static_cast<Gathered*>(user);
    if (gathered->bytes.size() + size > gathered->bytes.capacity()) return 1;  // more than it gave before
    const auto* first = static_cast<const unsigned char*>(bytes);
    gathered->bytes.insert(gathered->bytes.end(), first, first + size);
    return 0;
}

// The most a stream of `size` bytes decodes to: a group of eight
// references, 17 bytes, gives 144.
std::size_t MostDecoded(std::size_t size) { return size * 9 + 1; }

// What an entry gives with nothing failing.
struct Entry {
    quarrin_status status;
    std::vector<unsigned char> bytes;
};

void FuzzReader(const unsigned char* archive, std::size_t size, std::uint64_t nth, AllocationFailureMode mode) {
    quarrin_reader* reference = quarrin_reader_new();
    Check(reference != nullptr);
    const quarrin_status opened = quarrin_reader_open_memory(reference, archive, size);
    std::vector<Entry> entries(quarrin_reader_count(reference));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        quarrin_entry entry;
        Check(quarrin_reader_entry(reference, i, &entry) == QUARRIN_OK);
        Gathered all;
        all.bytes.reserve(entry.compressed ? MostDecoded(entry.packed_size) : entry.packed_size);
        entries[i].status = quarrin_reader_extract(reference, i, Gather, &all, nullptr, nullptr, nullptr, nullptr);
        entries[i].bytes = std::move(all.bytes);
    }
    quarrin_reader_free(reference);

    std::vector<quarrin_status> extracted(entries.size(), QUARRIN_OK), buffered(entries.size(), QUARRIN_OK);
    std::vector<Gathered> gathered(entries.size());
    std::vector<std::vector<unsigned char>> buffers(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        gathered[i].bytes.reserve(entries[i].bytes.size());
        buffers[i].resize(entries[i].bytes.size());
    }
    quarrin_reader* reader = nullptr;
    quarrin_status failingOpen = QUARRIN_OK;
    CountAllocations(nth, mode, [&] {
        reader = quarrin_reader_new();
        if (reader == nullptr) return;
        failingOpen = quarrin_reader_open_memory(reader, archive, size);
        if (failingOpen != QUARRIN_OK) return;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            extracted[i] = quarrin_reader_extract(reader, i, Gather, &gathered[i], nullptr, nullptr, nullptr, nullptr);
            std::uint64_t given = 0;
            buffered[i] = quarrin_reader_extract_to_buffer(reader, i, buffers[i].data(), buffers[i].size(), &given,
                                                           nullptr);
        }
    });
    if (reader == nullptr) return;
    quarrin_failure failure;
    if (failingOpen != opened) {
        Check(failingOpen == QUARRIN_ERROR_NO_MEMORY);
        quarrin_reader_failure(reader, &failure);
        Check(failure.status == QUARRIN_ERROR_NO_MEMORY && quarrin_reader_count(reader) == 0);
    } else if (opened == QUARRIN_OK) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            Check(extracted[i] == QUARRIN_ERROR_NO_MEMORY || extracted[i] == entry.status);
            Check(buffered[i] == QUARRIN_ERROR_NO_MEMORY || buffered[i] == entry.status);
            if (extracted[i] == entry.status) Check(gathered[i].bytes == entry.bytes);
            if (buffered[i] == entry.status) Check(buffers[i] == entry.bytes);
            // Memory is back: the reader is still open on the archive.
            Gathered again;
            again.bytes.reserve(entry.bytes.size());
            Check(quarrin_reader_extract(reader, i, Gather, &again, nullptr, nullptr, nullptr, nullptr) == entry.status);
            Check(again.bytes == entry.bytes);
        }
    }
    quarrin_reader_free(reader);
}

// The stream's output with nothing failing, and the status of its end.
struct Decoded {
    quarrin_status status = QUARRIN_OK;
    std::vector<unsigned char> bytes;
};

Decoded DecodeWithMemory(const unsigned char* stream, std::size_t size) {
    Decoded decoded;
    quarrin_decoder* decoder = quarrin_decoder_new();
    Check(decoder != nullptr);
    Gathered all;
    all.bytes.reserve(MostDecoded(size));
    Check(quarrin_decoder_feed(decoder, stream, size, Gather, &all) == QUARRIN_OK);
    decoded.status = quarrin_decoder_finish(decoder, Gather, &all);
    decoded.bytes = std::move(all.bytes);
    quarrin_decoder_free(decoder);
    return decoded;
}

void FuzzDecoder(const unsigned char* stream, std::size_t size, std::uint64_t nth, AllocationFailureMode mode) {
    const Decoded expected = DecodeWithMemory(stream, size);

    // At once into a buffer.
    std::vector<unsigned char> whole(expected.bytes.size());
    std::size_t wholeSize = 0;
    quarrin_status status = QUARRIN_OK;
    CountAllocations(nth, mode, [&] { status = quarrin_decompress(stream, size, whole.data(), whole.size(), &wholeSize); });
    Check(status == QUARRIN_ERROR_NO_MEMORY || status == expected.status);
    if (status == expected.status) Check(wholeSize == whole.size() && whole == expected.bytes);

    // Into little room at a time, calling again after a failure.
    std::vector<unsigned char> output(expected.bytes.size() + 1);
    const void* input = stream;
    std::size_t inputLeft = size;
    std::size_t written = 0;
    int done = 0;
    std::size_t failures = 0;
    quarrin_decoder* decoder = nullptr;
    constexpr std::size_t MOST_FAILURES = 4;
    CountAllocations(nth, mode, [&] {
        decoder = quarrin_decoder_new();
        if (decoder == nullptr) return;
        while (done == 0 && failures < MOST_FAILURES && written <= expected.bytes.size()) {
            std::size_t room = std::min<std::size_t>(1000, output.size() - written);
            status = quarrin_decoder_decode(decoder, &input, &inputLeft, 1, output.data() + written, &room, &done);
            written += room;
            if (status == QUARRIN_ERROR_NO_MEMORY) ++failures;
            else if (status != QUARRIN_OK) break;
        }
    });
    if (decoder == nullptr) return;
    quarrin_decoder_free(decoder);
    Check(written <= expected.bytes.size());
    Check(std::memcmp(output.data(), expected.bytes.data(), written) == 0);
    if (failures == MOST_FAILURES) return;
    Check(written == expected.bytes.size());
    Check(expected.status == QUARRIN_OK ? done == 1 : status == expected.status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    constexpr std::size_t CHOICE_BYTES = 3;
    if (size < CHOICE_BYTES) return 0;
    const AllocationFailureMode mode =
        (data[0] & 1) != 0 ? AllocationFailureMode::THE_NTH_AND_AFTER : AllocationFailureMode::ONLY_THE_NTH;
    const std::uint64_t nth = 1 + (data[1] | static_cast<std::uint64_t>(data[2]) << 8);
    if ((data[0] & 2) != 0)
        FuzzDecoder(data + CHOICE_BYTES, size - CHOICE_BYTES, nth, mode);
    else
        FuzzReader(data + CHOICE_BYTES, size - CHOICE_BYTES, nth, mode);
    return 0;
}
