/*
 * Takes an opened archive from its directory to an exit status: the entries are read, renamed if
 * asked, narrowed to the selection and handed to the function for the mode. InspectArchiveBytes
 * feeds the same path from memory, with a reader of its own.
 */
#include "unquarrin/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unquarrin/entry_output.h"
#include "unquarrin/extract_entries.h"
#include "unquarrin/list_entries.h"
#include "unquarrin/print_entries.h"
#include "unquarrin/test_entries.h"
#include "unquarrin/unpack_entry.h"

namespace {

int RunMode(quarrin_reader* reader, const char* archiveName, const std::vector<UnpackEntry>& entries,
            const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    switch (options.mode) {
        case UnpackMode::LIST: return ListEntries(reader, entries, options, out, errors);
        case UnpackMode::TEST: return TestEntries(reader, archiveName, entries, options, out, errors);
        case UnpackMode::PRINT: return PrintEntries(reader, entries, options, out, errors);
        // Leaves the switch for the call below, so every path returns a value.
        case UnpackMode::EXTRACT: break;
    }
    return ExtractEntries(reader, entries, options, out, errors);
}

}  // namespace

int UnpackArchive(quarrin_reader* reader, quarrin_status opened, const char* archiveName,
                  const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    if (opened != QUARRIN_OK) {
        ReportError(errors, archiveName, ProblemOfOpening(reader, opened).reason);
        if (options.mode == UnpackMode::TEST) PrintText(out, "%s: damaged\n", archiveName);
        return UNQUARRIN_FAILED;
    }
    std::vector<UnpackEntry> entries = ReadEntries(reader);
    // Comes before the patterns are matched, so they are compared with the converted names.
    if (options.names != nullptr) options.names->ConvertNames(&entries);
    int status = UNQUARRIN_DONE;
    // An unmatched pattern does not stop the run: the entries that other patterns select are still
    // worked on.
    for (const std::string& pattern : PatternsMatchingNothing(options.selection, entries)) {
        ReportError(errors, pattern, "matches no entry");
        status = UNQUARRIN_FAILED;
    }
    const std::vector<UnpackEntry> selected = SelectEntries(options.selection, entries);
    // The larger status wins, so a run that ends well cannot hide an unmatched pattern; this needs
    // UNQUARRIN_DONE to stay below the failure values.
    return std::max(status, RunMode(reader, archiveName, selected, options, out, errors));
}

int InspectArchiveBytes(UnpackMode mode, const unsigned char* data, std::size_t size, std::FILE* out,
                        std::FILE* errors) {
    // Refused before a reader exists, so the data is not looked at.
    if (mode == UnpackMode::EXTRACT) return UNQUARRIN_USAGE;
    const std::unique_ptr<quarrin_reader, decltype(&quarrin_reader_free)> reader(quarrin_reader_new(),
                                                                                 quarrin_reader_free);
    if (reader == nullptr) {
        ReportError(errors, "(memory)", std::string("cannot open: ") + std::strerror(ENOMEM));
        return UNQUARRIN_FAILED;
    }
    UnpackOptions options;
    options.mode = mode;
    // A fuzzing run, which calls this for every input, wants no threads.
    options.testSettings.oneAtATime = true;
    // A failed opening is not handled here, since UnpackArchive reports it and gives the verdict.
    const quarrin_status opened = quarrin_reader_open_memory(reader.get(), data, size);
    return UnpackArchive(reader.get(), opened, "(memory)", options, out, errors);
}
