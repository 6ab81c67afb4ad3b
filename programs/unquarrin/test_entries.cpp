/*
 * Decodes the selected entries without keeping their bytes and sums up the archive in a closing
 * verdict. For each entry, prepare leaves a problem or an extracted size in the outcome, and
 * finish turns that into a line and a count of failures, from which the verdict and exit status
 * follow.
 */
#include "unquarrin/test_entries.h"

#include "unquarrin/entries_ahead.h"
#include "unquarrin/entry_output.h"
#include "unquarrin/name_conversion.h"


int TestEntries(quarrin_reader* reader, const char* archiveName, const std::vector<UnpackEntry>& entries,
                const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    std::size_t failed = 0;
    EntryWork work;
    work.prepare = [&](const UnpackEntry& entry, EntryOutcome& outcome, bool) {
        // A refused name settles the outcome: the entry is then not decoded, and only the name's
        // problem is reported.
        outcome.problem = EntryNameRefusal(entry);
        if (!outcome.problem)
            outcome.problem = ExtractEntry(reader, entry, nullptr, nullptr, &outcome.extractedSize, options);
    };
    work.finish = [&](const UnpackEntry& entry, EntryOutcome& outcome) {
        if (outcome.problem) {
            ReportError(errors, entry.name, outcome.problem.reason);
            ++failed;
        } else if (options.quiet) {
            // no line for an entry that is sound
        } else if (entry.compressed) {
            PrintText(out, "%s: ok, compressed, %s expand to %llu\n", Printable(entry.name).c_str(),
                         CountOf(entry.size, "byte", "bytes").c_str(),
                         static_cast<unsigned long long>(outcome.extractedSize));
        } else {
            PrintText(out, "%s: ok, stored, %s\n", Printable(entry.name).c_str(),
                         CountOf(entry.size, "byte", "bytes").c_str());
        }
        // A failed entry does not end the run, so the verdict covers the whole selection.
        return TurnEnd::NEXT;
    };
    RunInArchiveOrder(entries, options, work);
    if (failed != 0) {
        PrintText(out, "%s: damaged, %zu of %s failed\n", archiveName, failed,
                     CountOf(entries.size(), "entry", "entries").c_str());
        return UNQUARRIN_FAILED;
    }
    // Printed under `quiet` as well, which silences only the lines of sound entries.
    PrintText(out, "%s: sound, %s\n", archiveName, CountOf(entries.size(), "entry", "entries").c_str());
    return UNQUARRIN_DONE;
}
