/*
 * Reads the archive's directory, converts the names, narrows the entries to the selection and
 * hands them to the function for the mode. A directory that cannot be read ends the run before any
 * entry is reached. Bytes in memory are wrapped in a stream and take the same path.
 */
#include "unquarrin/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "unquarrin/entry_output.h"
#include "unquarrin/extract_entries.h"
#include "unquarrin/list_entries.h"
#include "unquarrin/print_entries.h"
#include "unquarrin/test_entries.h"

using namespace quarrin;

namespace {

int RunMode(std::FILE* archive, const char* archiveName, const std::vector<ArchiveEntry>& entries,
            const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    switch (options.mode) {
        case UnpackMode::LIST: return ListEntries(archive, entries, options, out, errors);
        case UnpackMode::TEST: return TestEntries(archive, archiveName, entries, options, out, errors);
        case UnpackMode::PRINT: return PrintEntries(archive, entries, options, out, errors);
        // EXTRACT leaves the switch for the return below it, which gives the function a result on
        // every path.
        case UnpackMode::EXTRACT: break;
    }
    return ExtractEntries(archive, entries, options, out, errors);
}

}  // namespace

int UnpackArchive(std::FILE* archive, const char* archiveName, const UnpackOptions& options, std::FILE* out,
                  std::FILE* errors) {
    std::vector<ArchiveEntry> entries;
    if (ArchiveProblem problem = ReadArchiveDirectory(archive, &entries)) {
        ReportError(errors, archiveName, problem.reason);
        if (options.mode == UnpackMode::TEST) std::fprintf(out, "%s: damaged\n", archiveName);
        return UNQUARRIN_FAILED;
    }
    // Names are converted before any pattern is matched, so the selection and the later messages
    // both work on the converted names.
    if (options.names != nullptr) options.names->ConvertNames(&entries);
    int status = UNQUARRIN_DONE;
    for (const std::string& pattern : PatternsMatchingNothing(options.selection, entries)) {
        ReportError(errors, pattern, "matches no entry");
        status = UNQUARRIN_FAILED;
    }
    const std::vector<ArchiveEntry> selected = SelectEntries(options.selection, entries);
    // A pattern without a match does not stop the other entries from being handled, and the larger
    // status keeps its failure when the mode succeeds. This relies on UNQUARRIN_DONE being the
    // smallest status.
    return std::max(status, RunMode(archive, archiveName, selected, options, out, errors));
}

int InspectArchiveBytes(UnpackMode mode, const unsigned char* data, std::size_t size, std::FILE* out,
                        std::FILE* errors) {
    // Refused before the stream is opened, so nothing has to be closed here.
    if (mode == UnpackMode::EXTRACT) return UNQUARRIN_USAGE;
    std::FILE* archive = OpenMemoryStream(data, size);
    if (archive == nullptr) {
        ReportError(errors, "(memory)", std::string("cannot open: ") + std::strerror(errno));
        return UNQUARRIN_FAILED;
    }
    UnpackOptions options;
    options.mode = mode;
    const int status = UnpackArchive(archive, "(memory)", options, out, errors);
    std::fclose(archive);
    return status;
}

