/*
 * Converts entry names in place and turns a failed conversion into a refusal: ConvertNames records
 * the reason in the entry, and EntryNameRefusal returns it before the name itself is checked.
 */
#include "unquarrin/name_conversion.h"

#include <cerrno>
#include <cstring>
#include <utility>

NameConverter::NameConverter(std::string codePage, CodePagePointer conversion)
    : codePage_(std::move(codePage)), conversion_(std::move(conversion)) {}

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
    // The reason includes the code page's name, which may be long, so it is cut to
    // QUARRIN_MESSAGE_SIZE - 1 bytes.
    if (!entry.unconvertedName.empty()) return {entry.unconvertedName.substr(0, QUARRIN_MESSAGE_SIZE - 1)};
    const quarrin_status status = quarrin_check_name(entry.name.data(), entry.name.size());
    if (status == QUARRIN_OK) return {};
    return {std::string("refused: ") + quarrin_status_text(status)};
}
