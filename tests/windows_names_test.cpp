// The names that extraction refuses on Windows, checked on every system: a
// drive or stream, a device, an end that Windows drops, a character that it
// allows in no name.
#include "unquarrin/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsNames, NamesThatWindowsWouldTakeForSomethingElseAreRefusedWithTheReason) {
    struct Case {
        std::string name;
        const char* reason;  // empty: allowed
    };
    const char* const DRIVE_OR_STREAM = "refused: Windows takes a name with \":\" for a drive or a stream of another file";
    const char* const ENDING = "refused: Windows drops the dot or space that ends a name";
    const char* const NOT_UTF8 =
        "refused: Windows names files in Unicode, and the name is not UTF-8 (-O converts a code page)";
    const Case cases[] = {
        {"A.TXT", ""},
        {"read me.txt", ""},
        {".hidden", ""},
        {"x\x7F", ""},                    // DEL is no control character to Windows
        {"\xC3\xBC" "ber.txt", ""},       // UTF-8
        {"C:x", DRIVE_OR_STREAM},
        {"a:b", DRIVE_OR_STREAM},
        {"file.txt:", DRIVE_OR_STREAM},
        {"CON", "refused: Windows takes the name for the device CON"},
        {"con", "refused: Windows takes the name for the device CON"},
        {"Prn.txt", "refused: Windows takes the name for the device PRN"},
        {"aux.tar.gz", "refused: Windows takes the name for the device AUX"},
        {"NUL .txt", "refused: Windows takes the name for the device NUL"},
        {"COM1", "refused: Windows takes the name for the device COM1"},
        {"lpt9.log", "refused: Windows takes the name for the device LPT9"},
        {"COM\xC2\xB9", "refused: Windows takes the name for the device COM\xC2\xB9"},
        {"COM0", ""},
        {"COM10", ""},
        {"LPT", ""},
        {"CONSOLE", ""},
        {"NULL.TXT", ""},
        {"A.CON", ""},
        {"name.", ENDING},
        {"name ", ENDING},
        {"...", ENDING},
        {"CON.", ENDING},                 // the end is reported first
        {std::string("a\x01" "b"), "refused: Windows allows no control character (\\x01) in a name"},
        {"tab\t", "refused: Windows allows no control character (\\x09) in a name"},
        {"\x1F", "refused: Windows allows no control character (\\x1F) in a name"},
        {"a<b", "refused: Windows allows no \"<\" in a name"},
        {"a>b", "refused: Windows allows no \">\" in a name"},
        {"say\"hi\"", "refused: Windows allows no \"\"\" in a name"},
        {"a|b", "refused: Windows allows no \"|\" in a name"},
        {"why?", "refused: Windows allows no \"?\" in a name"},
        {"*.*", "refused: Windows allows no \"*\" in a name"},
        {"a?:b", "refused: Windows allows no \"?\" in a name"},  // the first character that Windows refuses
        {"\xEF\xBF\xBD.txt", ""},         // U+FFFD itself
        {"a\x81", NOT_UTF8},              // a name in a DOS code page, not converted
        {"\xC0\xAE\xC0\xAE", NOT_UTF8},   // ".." written overlong
        {"\xED\xA0\x80", NOT_UTF8},        // a surrogate
        {"a\xC3", NOT_UTF8},              // cut off
        {"C:\x81", NOT_UTF8},             // reported before the ":"
    };
    for (const Case& c : cases) EXPECT_EQ(c.reason, WindowsNameRefusal(c.name).reason) << c.name;
}

}  // namespace
