/*
 * Tests a name against the Windows rules in a fixed order and words the first one broken as a
 * problem; a name that breaks none gives an empty problem. The encoding is tested first, then each
 * byte, then the last byte, and last the part that could name a device. It works on the string
 * alone and asks nothing of the file system.
 */
#include "unquarrin/windows_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "utf16.h"

namespace {

constexpr unsigned char LAST_CONTROL_CHARACTER = 0x1F;
constexpr const char* FORBIDDEN_CHARACTERS = "<>\"|?*";
constexpr const char* DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL"};
constexpr const char* NUMBERED_DEVICE_NAMES[] = {"COM", "LPT"};
// The digits a numbered device takes: 1 to 9, and the superscripts ¹, ²
// and ³ in UTF-8.
constexpr const char* DEVICE_NUMBERS[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                          "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The device that `name` stands for on Windows, or empty: its part before
// the first dot, less the spaces that end it, compared as a device name.
std::string DeviceNamed(const std::string& name) {
    std::string_view base(name);
    base = base.substr(0, base.find('.'));
    // For "con .txt" the base goes from "con " to "con". When only spaces are left, npos + 1 wraps
    // to 0 and the base becomes empty, which matches no device.
    base = base.substr(0, base.find_last_not_of(' ') + 1);
    for (const char* device : DEVICE_NAMES)
        if (SameIgnoringCase(base, device)) return device;
    for (const char* device : NUMBERED_DEVICE_NAMES) {
        const std::size_t prefix = std::strlen(device);
        if (base.size() <= prefix || !SameIgnoringCase(base.substr(0, prefix), device)) continue;
        const std::string_view number = base.substr(prefix);
        // The whole rest must be one listed number: "com1" gives "COM1", while "COM10" leaves "10"
        // and is no device.
        if (std::find(std::begin(DEVICE_NUMBERS), std::end(DEVICE_NUMBERS), number) != std::end(DEVICE_NUMBERS))
            return std::string(device) + std::string(number);
    }
    return {};
}

EntryProblem Refused(const std::string& reason) { return {"refused: " + reason}; }

}  // namespace

EntryProblem WindowsNameRefusal(const std::string& name) {
    if (!quarrin::IsWellFormedUtf8(name))
        return Refused("Windows names files in Unicode, and the name is not UTF-8 (-O converts a code page)");
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC2 would be negative and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= LAST_CONTROL_CHARACTER) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02X", byte);
            return Refused(std::string("Windows allows no control character (") + shown + ") in a name");
        }
        if (c == ':') return Refused("Windows takes a name with \":\" for a drive or a stream of another file");
        // strchr also finds the NUL that ends the list, but a zero byte has already been refused
        // as a control character.
        if (std::strchr(FORBIDDEN_CHARACTERS, c) != nullptr)
            return Refused(std::string("Windows allows no \"") + c + "\" in a name");
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return Refused("Windows drops the dot or space that ends a name");
    if (const std::string device = DeviceNamed(name); !device.empty())
        return Refused("Windows takes the name for the device " + device);
    return {};
}
