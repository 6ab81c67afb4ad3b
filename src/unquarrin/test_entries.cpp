/*
 * Expands each entry with a null sink, so that only the outcome matters. A failing entry is
 * reported and the loop goes on, so one run names every entry that fails; the closing line and the
 * returned status both follow from the count of failures.
 */
#include "unquarrin/test_entries.h"

#include "archive/archive_format.h"
#include "unquarrin/entry_output.h"

int TestEntries(std::FILE* archive, const char* archiveName, const std::vector<ArchiveEntry>& entries,
                const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    std::size_t failed = 0;
    for (const ArchiveEntry& entry : entries) {
        std::uint64_t extracted = 0;
        ArchiveProblem problem = CheckEntryName(entry);
        // A name that is refused keeps the entry from being expanded, so an entry is reported and
        // counted once at most.
        if (!problem) problem = Expand(archive, entry, nullptr, &extracted, options);
        if (problem) {
            ReportError(errors, entry.name, problem.reason);
            ++failed;
        } else if (options.quiet) {
            // Quiet drops only the line of a good entry: failures and the closing line still
            // appear.
            continue;
        } else if (entry.flags == ENTRY_COMPRESSED) {
            std::fprintf(out, "%s: ok, compressed, %s expand to %llu\n", Printable(entry.name).c_str(),
                         CountOf(entry.size, "byte", "bytes").c_str(), static_cast<unsigned long long>(extracted));
        } else {
            std::fprintf(out, "%s: ok, stored, %s\n", Printable(entry.name).c_str(),
                         CountOf(entry.size, "byte", "bytes").c_str());
        }
    }
    if (failed != 0) {
        std::fprintf(out, "%s: damaged, %zu of %s failed\n", archiveName, failed,
                     CountOf(entries.size(), "entry", "entries").c_str());
        return UNQUARRIN_FAILED;
    }
    std::fprintf(out, "%s: sound, %s\n", archiveName, CountOf(entries.size(), "entry", "entries").c_str());
    return UNQUARRIN_DONE;
}

