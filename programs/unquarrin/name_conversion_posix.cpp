#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "unquarrin/name_conversion.h"

namespace {

const iconv_t NO_DESCRIPTOR = reinterpret_cast<iconv_t>(-1);
const std::size_t CONVERSION_FAILED = static_cast<std::size_t>(-1);
// A UTF-8 character takes at most 4 bytes, whatever one byte of the code
// page stands for; a stateful code page may add a shift at the end.
constexpr std::size_t UTF8_BYTES_PER_INPUT_BYTE = 4;
constexpr std::size_t SHIFT_ROOM = 16;

}  // namespace

// An open iconv descriptor from the code page to UTF-8.
struct NameConverter::CodePage {
    iconv_t descriptor;
};

void NameConverter::FreeCodePage::operator()(CodePage* conversion) const {
    iconv_close(conversion->descriptor);
    delete conversion;
}

std::unique_ptr<NameConverter> NameConverter::Open(const std::string& codePage, Refusal* refusal) {
    const iconv_t descriptor = iconv_open("UTF-8", codePage.c_str());
    if (descriptor == NO_DESCRIPTOR) {
        // Anything but EINVAL is the system's failure (memory, descriptors).
        refusal->unknown = errno == EINVAL;
        refusal->reason = refusal->unknown ? std::string("unknown code page (iconv -l lists them)")
                                           : std::string("cannot convert from it: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<NameConverter>(new NameConverter(codePage, CodePagePointer(new CodePage{descriptor})));
}

bool NameConverter::Convert(const std::string& name, std::string* converted) const {
    const iconv_t descriptor = conversion_->descriptor;
    // Every name starts from the initial shift state.
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    std::string input = name;
    std::string output(name.size() * UTF8_BYTES_PER_INPUT_BYTE + SHIFT_ROOM, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    if (iconv(descriptor, &in, &inLeft, &out, &outLeft) == CONVERSION_FAILED) return false;
    if (iconv(descriptor, nullptr, nullptr, &out, &outLeft) == CONVERSION_FAILED) return false;
    output.resize(output.size() - outLeft);
    *converted = std::move(output);
    return true;
}
