#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/console.h"
#include "common/format_text.h"
#include "file_io.h"
#include "utf16.h"

namespace {

// WriteConsoleW is given at most this many UTF-16 units at once: older
// consoles refuse a call larger than the buffer they share with the process.
constexpr std::size_t MOST_UNITS_AT_ONCE = 8192;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The console that `stream` shows on, or null when it goes to a file, a
// pipe or another device (NUL is a character device, yet no console).
HANDLE ConsoleOf(std::FILE* stream) {
    const std::intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1) return nullptr;
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) ? reinterpret_cast<HANDLE>(handle) : nullptr;
}

// Shows the characters of the UTF-8 `text` on `console`; false when the
// console refused them.
bool ShowOnConsole(HANDLE console, std::string_view text) {
    const std::u16string characters = quarrin::Utf16FromUtf8(text);
    const auto* units = reinterpret_cast<const wchar_t*>(characters.data());
    std::size_t shown = 0;
    while (shown < characters.size()) {
        std::size_t count = std::min(characters.size() - shown, MOST_UNITS_AT_ONCE);
        // A character of two units is never split between two calls.
        if (count > 1 && shown + count < characters.size() && IsHighSurrogate(characters[shown + count - 1])) --count;
        DWORD written = 0;
        if (!WriteConsoleW(console, units + shown, static_cast<DWORD>(count), &written, nullptr) || written == 0)
            return false;
        shown += written;
    }
    return true;
}

// Prints `text` on `stream`, shown on `console` when that is not null (the
// console the stream shows on) after the bytes the stream still holds.
bool PrintOn(HANDLE console, std::FILE* stream, std::string_view text) {
    if (console != nullptr) {
        std::fflush(stream);
        if (ShowOnConsole(console, text)) return true;
        // A console that refuses the text gets its bytes through the
        // stream, which then records the failure for ferror(3).
    }
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace

// Binary mode: the C runtime's text mode would make every "\n" a "\r\n".
void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(std::FILE* stream) { return ConsoleOf(stream) != nullptr; }

bool WriteText(std::FILE* stream, std::string_view text) { return PrintOn(ConsoleOf(stream), stream, text); }

// ASCII shows the same through the descriptor as through the console's
// wide calls, which would need the text in UTF-16 first.
void WriteWithoutAllocating(std::FILE* stream, std::string_view text) {
    std::fflush(stream);
    quarrin::WriteAll(_fileno(stream), text.data(), text.size());
}

// Only a console's text is formatted here first; a file or a pipe gets it
// from the C runtime's printf, as on POSIX.
int PrintText(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int printed;
    if (const HANDLE console = ConsoleOf(stream)) {
        const std::string text = quarrin::FormatArguments(format, arguments);
        printed = PrintOn(console, stream, text) ? static_cast<int>(text.size()) : -1;
    } else {
        printed = std::vfprintf(stream, format, arguments);
    }
    va_end(arguments);
    return printed;
}
