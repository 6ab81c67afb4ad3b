#include "unquarrin/print_entries.h"

#include "unquarrin/entry_output.h"

int PrintEntries(std::FILE* archive, const std::vector<ArchiveEntry>& entries, const UnpackOptions& options,
                 std::FILE* out, std::FILE* errors) {
    int status = UNQUARRIN_DONE;
    for (const ArchiveEntry& entry : entries) {
        std::uint64_t extracted = 0;
        if (ArchiveProblem problem = Expand(archive, entry, out, &extracted, options)) {
            ReportError(errors, entry.name, problem.reason);
            status = UNQUARRIN_FAILED;
        }
        // Once the output has failed, every byte after is lost as well; the
        // caller reports the loss when it flushes.
        if (std::ferror(out)) return UNQUARRIN_FAILED;
    }
    return status;
}

