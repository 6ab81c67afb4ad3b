#include "unquarrin/list_entries.h"

#include <algorithm>
#include <string>

#include "unquarrin/entries_ahead.h"
#include "unquarrin/entry_output.h"


namespace {

const char* MethodName(const UnpackEntry& entry) {
    return entry.compressed ? "compressed" : "stored";
}

// Bytes in the archive per byte extracted, as the archiver prints it; an
// empty file has no ratio.
std::string Ratio(std::uint64_t archived, std::uint64_t extracted) {
    if (extracted == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(archived) / static_cast<double>(extracted));
    return text;
}

// The columns a name takes, for names that are 12 bytes or fewer.
constexpr std::size_t NAME_COLUMNS = 12;
constexpr std::size_t LABEL_COLUMNS = 24;

// `text` (shown UTF-8) with spaces after it up to `columns` characters: a
// name converted from a code page has more bytes than characters.
std::string PadToColumns(const std::string& text, std::size_t columns) {
    const auto characters = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
    return characters >= columns ? text : text + std::string(columns - characters, ' ');
}

void PrintListLine(std::FILE* out, const std::string& label, std::uint64_t archived, const std::string& extracted,
                   const std::string& ratio) {
    PrintText(out, "%s  %12llu  %12s  %s\n", PadToColumns(label, LABEL_COLUMNS).c_str(),
                 static_cast<unsigned long long>(archived), extracted.c_str(), ratio.c_str());
}

}  // namespace

int ListEntries(quarrin_reader* reader, const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                std::FILE* out, std::FILE* errors) {
    int status = UNQUARRIN_DONE;
    std::uint64_t totalArchived = 0;
    std::uint64_t totalExtracted = 0;
    EntryWork work;
    work.prepare = [&](const UnpackEntry& entry, EntryOutcome& outcome, bool) {
        outcome.problem = ExtractEntry(reader, entry, nullptr, nullptr, &outcome.extractedSize, options);
    };
    work.finish = [&](const UnpackEntry& entry, EntryOutcome& outcome) {
        const std::string label = PadToColumns(Printable(entry.name), NAME_COLUMNS) + "  " + MethodName(entry);
        totalArchived += entry.size;
        if (outcome.problem) {
            ReportError(errors, entry.name, outcome.problem.reason);
            PrintListLine(out, label, entry.size, "damaged", "-");
            status = UNQUARRIN_FAILED;
            return TurnEnd::NEXT;
        }
        totalExtracted += outcome.extractedSize;
        PrintListLine(out, label, entry.size, std::to_string(outcome.extractedSize),
                      Ratio(entry.size, outcome.extractedSize));
        return TurnEnd::NEXT;
    };
    RunInArchiveOrder(entries, options, work);
    // With a damaged entry the total size when extracted is unknown.
    const std::string label = CountOf(entries.size(), "entry", "entries");
    if (status == UNQUARRIN_DONE)
        PrintListLine(out, label, totalArchived, std::to_string(totalExtracted), Ratio(totalArchived, totalExtracted));
    else
        PrintListLine(out, label, totalArchived, "damaged", "-");
    return status;
}
