#include "unquarrin/entry_output.h"

#include "unquarrin/entry_progress.h"

namespace {

constexpr const char* PROGRAM = "unquarrin";
constexpr char32_t FIRST_PRINTABLE = 0x20;
constexpr char32_t DELETE_CHARACTER = 0x7F;
constexpr char32_t LAST_C1_CONTROL = 0x9F;

// The length of the well-formed UTF-8 sequence at `text` (at most `left`
// bytes), storing its code point; 0 when the bytes there are not one.
std::size_t Utf8SequenceAt(const unsigned char* text, std::size_t left, char32_t* codePoint) {
    const unsigned char lead = text[0];
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, *codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, *codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, *codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (length > left) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        *codePoint = (*codePoint << 6) | (text[i] & 0x3F);
    }
    const bool surrogate = *codePoint >= 0xD800 && *codePoint <= 0xDFFF;
    return *codePoint < minimum || *codePoint > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

// Names come from the archive, which comes from anywhere: control
// characters (C0, DEL and C1, which some terminals take as CSI) and bytes
// that are not UTF-8 are shown as \xNN so that they cannot steer the
// terminal.
std::string Printable(const std::string& name) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        char32_t codePoint = 0;
        std::size_t length = Utf8SequenceAt(bytes + at, name.size() - at, &codePoint);
        const bool control =
            codePoint < FIRST_PRINTABLE || (codePoint >= DELETE_CHARACTER && codePoint <= LAST_C1_CONTROL);
        if (length != 0 && !control) {
            shown.append(name, at, length);
        } else {
            if (length == 0) length = 1;  // a stray byte: escape it alone
            for (std::size_t i = 0; i < length; ++i) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[at + i]);
                shown += escaped;
            }
        }
        at += length;
    }
    return shown;
}

void ReportError(std::FILE* errors, const std::string& subject, const std::string& reason) {
    std::fprintf(errors, "%s: %s: %s\n", PROGRAM, Printable(subject).c_str(), reason.c_str());
}

void ReportError(std::FILE* errors, const std::string& reason) {
    std::fprintf(errors, "%s: %s\n", PROGRAM, reason.c_str());
}

std::string CountOf(std::uint64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

EntryProblem ExtractEntry(quarrin_reader* reader, const UnpackEntry& entry, quarrin_write_fn write, void* user,
                          std::uint64_t* extractedSize, const UnpackOptions& options) {
    if (ShowsProgress(entry, options))
        return ExtractEntryShowingProgress(reader, entry, write, user, extractedSize, options.progress,
                                           Printable(entry.name));
    quarrin_failure failure;
    quarrin_reader_extract(reader, entry.index, write, user, nullptr, nullptr, extractedSize, &failure);
    return ProblemOf(failure);
}

bool ShowsProgress(const UnpackEntry& entry, const UnpackOptions& options) {
    return options.progress != nullptr && entry.size >= PROGRESS_MINIMUM_SIZE;
}
