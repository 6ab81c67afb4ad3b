#include <string>
#include <vector>

#include "common/console.h"
#include "common/program_entry.h"
#include "utf16.h"

// The entry point that -municode makes the C runtime call: the arguments as
// Windows holds them, in UTF-16, so that no name is lost to a code page.
extern "C" int wmain(int argc, wchar_t** argv) {
    PrepareStandardStreams();
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(quarrin::Utf8FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return ProgramMain(argc, pointers.data());
}
