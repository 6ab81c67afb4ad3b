/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Utf8SequenceAt alone decides what is
 * well-formed UTF-8: DecodeUtf8 turns its 0 into a replacement and a step of one byte, which keeps
 * the conversion moving through malformed text, while IsWellFormedUtf8 stops there.
 */
#include "utf16.h"

namespace quarrin {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool IsSurrogate(char32_t point) { return point >= 0xD800 && point <= 0xDFFF; }

// The code point that starts at text[*at], moving *at past it; REPLACEMENT
// (past one byte) when no well-formed sequence starts there.
char32_t DecodeUtf8(std::string_view text, std::size_t* at) {
    char32_t point;
    const std::size_t length = Utf8SequenceAt(text.substr(*at), &point);
    *at += length == 0 ? 1 : length;
    return length == 0 ? REPLACEMENT : point;
}

// Expects a code point that is no surrogate and at most U+10FFFF, and checks neither. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void EncodeUtf8(char32_t point, std::string* out) {
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (point >> 6)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, char32_t* codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // `minimum` is the smallest code point that needs this length: C0 80 decodes to 0, below
        // 0x80, and is refused as overlong.
        length = 2, minimum = 0x80, *codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, *codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, *codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) return 0;
        *codePoint = (*codePoint << 6) | (byte & 0x3F);
    }
    // *codePoint has been written even when the result is 0, so callers must go by the length.
    return *codePoint < minimum || *codePoint > 0x10FFFF || IsSurrogate(*codePoint) ? 0 : length;
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string wide;
    // Room enough: no sequence gives more UTF-16 units than it has bytes.
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t point = DecodeUtf8(text, &at);
        if (point < 0x10000) {
            wide.push_back(static_cast<char16_t>(point));
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            wide.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        }
    }
    return wide;
}

bool IsWellFormedUtf8(std::string_view text) {
    char32_t point;
    for (std::size_t at = 0, length; at < text.size(); at += length)
        if ((length = Utf8SequenceAt(text.substr(at), &point)) == 0) return false;
    return true;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string narrow;
    // Only a starting size, since one unit can take three bytes.
    narrow.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        char32_t point = text[at];
        // A high surrogate pairs only with a low one right after it, so D83D DE00 gives U+1F600.
        // Otherwise it alone is replaced, and the next unit is judged by itself.
        if (point >= 0xD800 && point <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            ++at;
        } else if (IsSurrogate(point)) {
            point = REPLACEMENT;
        }
        EncodeUtf8(point, &narrow);
    }
    return narrow;
}

}  // namespace quarrin
