#include "unquarrin/name_conversion.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const iconv_t NO_DESCRIPTOR = reinterpret_cast<iconv_t>(-1);
const std::size_t CONVERSION_FAILED = static_cast<std::size_t>(-1);
// A UTF-8 character takes at most 4 bytes, whatever one byte of the code
// page stands for; a stateful code page may add a shift at the end.
constexpr std::size_t UTF8_BYTES_PER_INPUT_BYTE = 4;
constexpr std::size_t SHIFT_ROOM = 16;

}  // namespace

std::unique_ptr<NameConverter> NameConverter::Open(const std::string& codePage) {
    const iconv_t descriptor = iconv_open("UTF-8", codePage.c_str());
    if (descriptor == NO_DESCRIPTOR) return nullptr;
    return std::unique_ptr<NameConverter>(new NameConverter(codePage, descriptor));
}

NameConverter::~NameConverter() { iconv_close(descriptor_); }

bool NameConverter::Convert(const std::string& name, std::string* converted) const {
    // Every name starts from the initial shift state.
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    std::string input = name;
    std::string output(name.size() * UTF8_BYTES_PER_INPUT_BYTE + SHIFT_ROOM, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    if (iconv(descriptor_, &in, &inLeft, &out, &outLeft) == CONVERSION_FAILED) return false;
    if (iconv(descriptor_, nullptr, nullptr, &out, &outLeft) == CONVERSION_FAILED) return false;
    output.resize(output.size() - outLeft);
    *converted = std::move(output);
    return true;
}

void NameConverter::ConvertNames(std::vector<UnpackEntry>* entries) const {
    for (UnpackEntry& entry : *entries) {
        std::string converted;
        if (Convert(entry.name, &converted))
            entry.name = std::move(converted);
        else
            entry.unconvertedName = "refused: the name is not in code page " + codePage_ + ": " + std::strerror(errno);
    }
}

EntryProblem EntryNameRefusal(const UnpackEntry& entry) {
    if (!entry.unconvertedName.empty()) return {entry.unconvertedName.substr(0, QUARRIN_MESSAGE_SIZE - 1)};
    const quarrin_status status = quarrin_check_name(entry.name.data(), entry.name.size());
    if (status == QUARRIN_OK) return {};
    return {std::string("refused: ") + quarrin_status_text(status)};
}
