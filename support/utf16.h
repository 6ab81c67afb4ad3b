// UTF-8, the text of every name and path inside the programs and the
// library: its sequences read one at a time (as the library shows names and
// the programs check them), and converted to and from UTF-16, the text of
// Windows's wide calls.
//
// Neither direction fails: what is not well-formed (a byte that starts no
// UTF-8 sequence, an overlong or cut-off one, a lone surrogate) becomes
// U+FFFD, so a name the system hands over is always shown, and a name with
// no UTF-16 form never names an existing file by accident.
#ifndef QUARRIN_SUPPORT_UTF16_H
#define QUARRIN_SUPPORT_UTF16_H

#include <string>
#include <string_view>

namespace quarrin {

// The length of the well-formed UTF-8 sequence that starts the non-empty
// `text`, with its code point in *codePoint; 0 when the bytes there start
// none (a stray or overlong byte, a sequence cut short, a surrogate, a code
// point past U+10FFFF).
std::size_t Utf8SequenceAt(std::string_view text, char32_t* codePoint);

std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

// Whether `text` is well-formed UTF-8, so that Utf16FromUtf8 replaces none
// of it.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace quarrin

#endif  // QUARRIN_SUPPORT_UTF16_H
