#include "unquarrin/extract_entries.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "file_system.h"
#include "unquarrin/entries_ahead.h"
#include "unquarrin/entry_output.h"
#include "unquarrin/name_conversion.h"

namespace {

constexpr const char* EXISTS_REASON = "already exists, not overwritten (-f replaces it)";

// Writes an entry's bytes into its pending file; after a failed write the
// expansion goes on, so that damage is still found and reported first.
class FileSink {
public:
    explicit FileSink(PendingFile& file) : file_(file) {}
    bool Put(const unsigned char* bytes, std::size_t size) {
        if (error_ == 0) error_ = file_.Write(bytes, size);
        return true;
    }
    int error() const { return error_; }

private:
    PendingFile& file_;
    int error_ = 0;
};

void Fail(EntryOutcome& outcome, const std::string& what, int error) {
    outcome.failure = what + std::strerror(error);
    outcome.failureError = error;
    outcome.file.Drop();
}

// Writes the entry into a pending file in the open folder.  Whether its name
// is taken is only asked at its turn (entries before it may take it), by
// putting the file in place, which refuses a name that is taken.
void PrepareFile(quarrin_reader* reader, const ExtractionFolder& folder, const UnpackEntry& entry,
                 EntryOutcome& outcome, const UnpackOptions& options) {
    if ((outcome.problem = EntryNameRefusal(entry)) || (outcome.problem = folder.Refusal(entry.name))) {
        outcome.nameRefused = true;
        return;
    }
    if (const int error = outcome.file.Create(folder, options.testSettings.namedTemporaries))
        return Fail(outcome, "cannot create a temporary file in " + options.folder + ": ", error);
    FileSink sink(outcome.file);
    outcome.problem = ExtractEntry(reader, entry, &sink, &outcome.extractedSize, options);
    if (outcome.problem) {
        outcome.file.Drop();
    } else if (const int error = sink.error() != 0 ? sink.error() : outcome.file.Complete()) {
        Fail(outcome, "cannot write: ", error);
    }
}

// Ahead of the entry's turn: its complete file put in place, or the name
// found taken.
void PlaceAhead(const UnpackEntry& entry, EntryOutcome& outcome) {
    const int error = outcome.file.Place(entry.name, false);
    if (error == 0) {
        outcome.placed = true;
    } else if (error == EEXIST) {
        outcome.exists = true;
        outcome.file.Drop();
    } else {
        Fail(outcome, "cannot rename into place: ", error);
    }
}

// `name` with ASCII letters in lower case.
std::string FoldCase(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Whether `name` may name the file of another name that FoldCase keeps
// apart: beyond ASCII, a file system that ignores case folds by Unicode's
// tables (É and é), and with a "~" it may be another file's short name on
// Windows ("LONGNA~1.TXT").
bool MayNameAnotherFile(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return c == '~' || static_cast<unsigned char>(c) >= 0x80; });
}

// The names that more than one entry has, or could have on a file system
// that ignores case or gives short names: an entry with one of them is put
// in place only at its turn, after the entries before it, so that which of
// them stands is the same on any number of processors.
std::set<std::string> NamesThatRecur(const std::vector<UnpackEntry>& entries) {
    std::set<std::string> seen, recurring;
    for (const UnpackEntry& entry : entries) {
        const std::string folded = FoldCase(entry.name);
        if (!seen.insert(folded).second || MayNameAnotherFile(entry.name)) recurring.insert(folded);
    }
    return recurring;
}

// At the entry's turn: its file put in place, or what stopped it reported.
// False when it was not extracted.
bool FinishFile(const ExtractionFolder& folder, const UnpackEntry& entry, EntryOutcome& outcome, const UnpackOptions& options,
                std::FILE* out, std::FILE* errors) {
    std::string failure = outcome.problem ? outcome.problem.reason : outcome.failure;
    // A link counts as an existing file, wherever it points or whether it
    // points anywhere: it is skipped, or with -f replaced.
    if (!outcome.nameRefused && (outcome.exists || (!failure.empty() && !options.overwrite &&
                                                    folder.Holds(entry.name))))
        failure = EXISTS_REASON;
    if (failure.empty() && !outcome.placed) {
        if (const int error = outcome.file.Place(entry.name, options.overwrite))
            failure = error == EEXIST ? std::string(EXISTS_REASON)
                                      : std::string("cannot rename into place: ") + std::strerror(error);
    }
    outcome.file.Drop();
    if (!failure.empty()) {
        ReportError(errors, entry.name, failure);
        return false;
    }
    if (!options.quiet)
        PrintText(out, "%s: extracted, %s\n", Printable(entry.name).c_str(),
                     CountOf(outcome.extractedSize, "byte", "bytes").c_str());
    return true;
}

// Creates `path` and every folder missing above it, as mkdir -p does; false,
// with the problem reported, when one cannot be created or a part of the
// path exists and is not a folder (a link to a folder counts as one).
bool CreateFolders(const std::string& path, std::FILE* errors) {
    const char* separators = FolderSeparators();
    for (std::size_t end = FolderRootSize(path); end != std::string::npos;) {
        end = path.find_first_of(separators, path.find_first_not_of(separators, end));
        const std::string folder = path.substr(0, end);
        const int error = CreateFolder(folder);
        if (error == 0) continue;
        quarrin::FileFacts facts;
        const int examined = error == EEXIST ? quarrin::DescribeFile(folder.c_str(), &facts) : 0;
        if (error == EEXIST && examined == 0 && facts.directory) continue;
        // A link to nothing, or round in a loop, is there and is no folder.
        const bool unexamined = examined != 0 && examined != ENOENT && examined != ELOOP;
        ReportError(errors, folder,
                    error != EEXIST ? std::string("cannot create the folder: ") + std::strerror(error)
                    : unexamined    ? std::string("cannot examine the folder: ") + std::strerror(examined)
                                    : std::string("exists and is not a folder"));
        return false;
    }
    return true;
}

}  // namespace

int ExtractEntries(quarrin_reader* reader, const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                   std::FILE* out, std::FILE* errors) {
    if (!CreateFolders(options.folder, errors)) return UNQUARRIN_FAILED;
    ExtractionFolder folder;
    if (const int error = folder.Open(options.folder)) {
        ReportError(errors, options.folder, std::string("cannot open the folder: ") + std::strerror(error));
        return UNQUARRIN_FAILED;
    }
    int status = UNQUARRIN_DONE;
    // A file whose name no earlier entry can take is put in place by the
    // worker that wrote it: at its turn the folder is the same either way, and
    // the calling thread is left with the messages.  Not with -f, whose
    // replacements could not be taken back, nor once a disk has filled up,
    // where the order of the files decides which of them fit.
    const std::set<std::string> recurring = NamesThatRecur(entries);
    std::atomic<bool> placeAhead = !options.overwrite;
    EntryWork work;
    work.prepare = [&](const UnpackEntry& entry, EntryOutcome& outcome, bool atTurn) {
        PrepareFile(reader, folder, entry, outcome, options);
        if (!atTurn && placeAhead.load() && outcome.file.IsOpen() && !recurring.count(FoldCase(entry.name)))
            PlaceAhead(entry, outcome);
    };
    work.finish = [&](const UnpackEntry& entry, EntryOutcome& outcome) {
        // Met ahead of the turn, such a failure may not be what a run one
        // entry at a time would meet.
        if (outcome.preparedAhead && MayComeFromOtherFiles(outcome.failureError)) {
            placeAhead.store(false);
            return TurnEnd::REDO_ALONE;
        }
        if (!FinishFile(folder, entry, outcome, options, out, errors)) status = UNQUARRIN_FAILED;
        return TurnEnd::NEXT;
    };
    work.undo = [&](const UnpackEntry& entry, EntryOutcome& outcome) {
        if (outcome.placed) folder.Remove(entry.name);
    };
    RunInArchiveOrder(entries, options, work);
    return status;
}
