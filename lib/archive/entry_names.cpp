#include "archive/entry_names.h"

#include <algorithm>

#include "archive/archive_format.h"
#include "utf16.h"

namespace quarrin {

// The public header states these limits for callers; the format holds them.
static_assert(QUARRIN_MAX_NAME_LENGTH == MAX_NAME_LENGTH);
static_assert(QUARRIN_MAX_ENTRIES == MAX_ENTRIES);
static_assert(QUARRIN_SHOWN_NAME_BOUND(1) == SHOWN_BYTES_PER_BYTE);

namespace {

constexpr char32_t FIRST_PRINTABLE = 0x20;
constexpr char32_t DELETE_CHARACTER = 0x7F;
constexpr char32_t LAST_C1_CONTROL = 0x9F;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// C1 controls are among them: some terminals take 0x9B as CSI.
bool IsControl(char32_t codePoint) {
    return codePoint < FIRST_PRINTABLE || (codePoint >= DELETE_CHARACTER && codePoint <= LAST_C1_CONTROL);
}

std::string_view NameOf(const quarrin_found_file& file) {
    return {file.name == nullptr ? "" : file.name, file.name_size};
}

// Appends to the `capacity` bytes at `out`, counting in *length what does
// not fit too.
void Put(char* out, std::size_t capacity, std::size_t* length, char byte) {
    if (*length < capacity) out[*length] = byte;
    ++*length;
}

}  // namespace

quarrin_status CheckRecordName(std::string_view name) {
    if (name.empty()) return QUARRIN_ERROR_EMPTY_NAME;
    if (name.size() > MAX_NAME_LENGTH) return QUARRIN_ERROR_NAME_TOO_LONG;
    if (name.find('\0') != std::string_view::npos) return QUARRIN_ERROR_NAME_WITH_NUL;
    return QUARRIN_OK;
}

std::size_t ShowName(std::string_view name, char* shown, std::size_t capacity) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t length = 0;
    for (std::size_t at = 0; at < name.size();) {
        char32_t codePoint = 0;
        std::size_t sequence = Utf8SequenceAt(name.substr(at), &codePoint);
        if (sequence != 0 && !IsControl(codePoint)) {
            for (std::size_t i = 0; i < sequence; ++i) Put(shown, capacity, &length, name[at + i]);
        } else {
            if (sequence == 0) sequence = 1;  // a stray byte: escaped alone
            for (std::size_t i = 0; i < sequence; ++i) {
                Put(shown, capacity, &length, '\\');
                Put(shown, capacity, &length, 'x');
                Put(shown, capacity, &length, HEX_DIGITS[bytes[at + i] >> 4]);
                Put(shown, capacity, &length, HEX_DIGITS[bytes[at + i] & 0x0F]);
            }
        }
        at += sequence;
    }
    return length;
}

std::size_t ChooseFiles(std::span<const quarrin_found_file> found, std::size_t* order) {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].regular != 0 && found[i].hidden == 0 && !NameOf(found[i]).starts_with('.')) order[taken++] = i;
    // std::char_traits<char> compares as memcmp does, bytes as unsigned
    // values; the index breaks a tie, so that equal names stay in order.
    std::sort(order, order + taken, [found](std::size_t a, std::size_t b) {
        const int byName = NameOf(found[a]).compare(NameOf(found[b]));
        return byName != 0 ? byName < 0 : a < b;
    });
    return taken;
}

std::size_t FirstDuplicate(std::span<const quarrin_found_file> found, std::span<const std::size_t> order) {
    for (std::size_t i = 1; i < order.size(); ++i)
        if (NameOf(found[order[i - 1]]) == NameOf(found[order[i]])) return order[i];
    return QUARRIN_NO_ENTRY;
}

}  // namespace quarrin
