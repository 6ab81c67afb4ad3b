/*
 * Turns names, problems and counts into the text that unquarrin's modes print, and extracts one
 * entry through the reader, with or without a progress line.
 */
#include "unquarrin/entry_output.h"

#include "unquarrin/entry_progress.h"

namespace {

constexpr const char* PROGRAM = "unquarrin";

}  // namespace

std::string Printable(const std::string& name) {
    // Sized for the longest form the name can take, then cut to the size the library reports.
    std::string shown(QUARRIN_SHOWN_NAME_BOUND(name.size()), '\0');
    std::size_t size = 0;
    quarrin_show_name(name.data(), name.size(), shown.data(), shown.size(), &size);  // fits: the bound
    shown.resize(size);
    return shown;
}

void ReportError(std::FILE* errors, const std::string& subject, const std::string& reason) {
    PrintText(errors, "%s: %s: %s\n", PROGRAM, Printable(subject).c_str(), reason.c_str());
}

void ReportError(std::FILE* errors, const std::string& reason) {
    PrintText(errors, "%s: %s\n", PROGRAM, reason.c_str());
}

// Zero takes the plural: "0 bytes".
std::string CountOf(std::uint64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

EntryProblem ExtractEntry(quarrin_reader* reader, const UnpackEntry& entry, quarrin_write_fn write, void* user,
                          std::uint64_t* extractedSize, const UnpackOptions& options) {
    // RunInArchiveOrder's workers ask ShowsProgress too and leave such entries to their turn, so
    // both must get the same answer or a worker would draw the line.
    if (ShowsProgress(entry, options))
        return ExtractEntryShowingProgress(reader, entry, write, user, extractedSize, options.progress,
                                           Printable(entry.name));
    quarrin_failure failure;
    quarrin_reader_extract(reader, entry.index, write, user, nullptr, nullptr, extractedSize, &failure);
    return ProblemOf(failure);
}

bool ShowsProgress(const UnpackEntry& entry, const UnpackOptions& options) {
    // The minimum also keeps entry.size, the divisor of the percentage, above zero.
    return options.progress != nullptr && entry.size >= PROGRESS_MINIMUM_SIZE;
}
