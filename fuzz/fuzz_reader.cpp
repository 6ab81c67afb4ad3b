// The reader's public API on arbitrary bytes: no crash, no read or write out
// of bounds, and what it promises holds: a sound open gives entries that lie
// inside the input, back to back, every extraction gives the same size to a
// callback, counted and into a buffer, and every name is shown without a
// byte that could steer a terminal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrin.h"

namespace {

struct Counted {
    std::uint64_t bytes = 0;
};

int Count(void* user, const void*, std::size_t size) {
    static_cast<Counted*>(user)->bytes += size;
    return 0;
}

void Check(bool promise) {
    if (!promise) std::abort();
}

// The name as shown fits the bound and holds no control character: no C0
// byte, no DEL, and no C1 control in UTF-8 (C2 80 to C2 9F).
void CheckShownName(const quarrin_entry& entry) {
    char shown[QUARRIN_SHOWN_NAME_BOUND(QUARRIN_MAX_NAME_LENGTH)];
    std::size_t size = 0;
    Check(quarrin_show_name(entry.name, entry.name_size, shown, sizeof shown, &size) == QUARRIN_OK);
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        Check(byte >= 0x20 && byte != 0x7F);
        const auto next = i + 1 < size ? static_cast<unsigned char>(shown[i + 1]) : 0;
        Check(!(byte == 0xC2 && next >= 0x80 && next <= 0x9F));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    quarrin_reader* reader = quarrin_reader_new();
    if (reader == nullptr) return 0;
    const quarrin_status opened = quarrin_reader_open_memory(reader, data, size);
    quarrin_failure failure;
    quarrin_reader_failure(reader, &failure);
    Check(failure.status == opened);
    if (opened != QUARRIN_OK) {
        Check(quarrin_reader_count(reader) == 0);
        Check(failure.offset <= size);
        quarrin_reader_free(reader);
        return 0;
    }
    const std::size_t count = quarrin_reader_count(reader);
    std::uint64_t next = 4;  // the header's size: entries start after it, back to back
    std::vector<unsigned char> buffer;
    for (std::size_t i = 0; i < count; ++i) {
        quarrin_entry entry;
        Check(quarrin_reader_entry(reader, i, &entry) == QUARRIN_OK);
        Check(entry.name_size >= 1 && entry.name_size <= QUARRIN_MAX_NAME_LENGTH);
        Check(std::strlen(entry.name) == entry.name_size);
        Check(entry.offset == next && entry.offset + entry.packed_size <= size);
        Check(entry.record_offset + 18 <= size && entry.record_offset >= entry.offset + entry.packed_size);
        next = entry.offset + entry.packed_size;

        Counted counted;
        std::uint64_t given = 0;
        const quarrin_status toCallback =
            quarrin_reader_extract(reader, i, Count, &counted, nullptr, nullptr, &given, &failure);
        Check(toCallback == failure.status && given == counted.bytes);
        Check(toCallback == QUARRIN_OK || (entry.compressed && toCallback == QUARRIN_ERROR_STREAM_CUT &&
                                           failure.offset == entry.offset + entry.packed_size && failure.entry == i));
        std::uint64_t countedOnly = 0;
        Check(quarrin_reader_extract(reader, i, nullptr, nullptr, nullptr, nullptr, &countedOnly, nullptr) ==
              toCallback);
        Check(countedOnly == given);

        // Into a buffer one byte short of the size, then into one that fits.
        buffer.assign(given, 0);
        std::uint64_t full = 0;
        if (given > 0) {
            const quarrin_status small =
                quarrin_reader_extract_to_buffer(reader, i, buffer.data(), given - 1, &full, nullptr);
            Check(full == given &&
                  small == (toCallback == QUARRIN_OK ? QUARRIN_ERROR_BUFFER_TOO_SMALL : toCallback));
        }
        Check(quarrin_reader_extract_to_buffer(reader, i, buffer.data(), buffer.size(), &full, nullptr) == toCallback);
        Check(full == given);
        Check(quarrin_check_name(entry.name, entry.name_size) != QUARRIN_ERROR_EMPTY_NAME);
        CheckShownName(entry);
    }
    Check(next + 18 * std::uint64_t{count} == size);
    quarrin_reader_free(reader);
    return 0;
}
