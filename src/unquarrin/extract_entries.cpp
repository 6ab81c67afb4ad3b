#include "unquarrin/extract_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "unquarrin/entries_ahead.h"
#include "unquarrin/entry_output.h"

namespace {

// What mkdir(1) gives a new folder, less the umask.
constexpr mode_t NEW_FOLDER_MODE = 0777;

constexpr const char* EXISTS_REASON = "already exists, not overwritten (-f replaces it)";

// Failures that other files written at the same moment can cause (a disk
// or quota that fills up, descriptors or memory that run out): met ahead of
// the turn, they may not be what a run one entry at a time would meet.
bool MayBeOthersDoing(int error) {
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Writes an entry's bytes into its pending file; after a failed write the
// expansion goes on, so that damage is still found and reported first.
class FileSink : public ByteSink {
public:
    explicit FileSink(PendingFile& file) : file_(file) {}
    bool Put(const unsigned char* bytes, std::size_t size) override {
        if (error_ == 0) error_ = file_.Write(bytes, size);
        return true;
    }
    int error() const { return error_; }

private:
    PendingFile& file_;
    int error_ = 0;
};

bool Exists(int folder, const std::string& name) {
    struct stat existing;
    // A link counts as an existing file, wherever it points or whether it
    // points anywhere: it is skipped, or with -f replaced.
    return fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
}

void Fail(EntryOutcome& outcome, const std::string& what, int error) {
    outcome.failure = what + std::strerror(error);
    outcome.failureError = error;
    outcome.file.Drop();
}

// Writes the entry into a pending file in the open folder.  Whether its name
// is taken is only asked at its turn: entries before it may take it.
void PrepareFile(std::FILE* archive, int folder, const ArchiveEntry& entry, EntryExpander& expander,
                 EntryOutcome& outcome, const UnpackOptions& options, bool atTurn) {
    if ((outcome.problem = CheckEntryName(entry.name))) {
        outcome.nameRefused = true;
        return;
    }
    if (atTurn && !options.overwrite && Exists(folder, entry.name)) {
        outcome.exists = true;
        return;
    }
    if (const int error = outcome.file.Create(folder, unpackTestSettings.namedTemporaries))
        return Fail(outcome, "cannot create a temporary file in " + options.folder + ": ", error);
    FileSink sink(outcome.file);
    outcome.problem = Expand(expander, archive, entry, &sink, &outcome.extractedSize, options);
    if (outcome.problem) {
        outcome.file.Drop();
    } else if (const int error = sink.error() != 0 ? sink.error() : outcome.file.Complete()) {
        Fail(outcome, "cannot write: ", error);
    }
}

// At the entry's turn: its file put in place, or what stopped it reported.
// False when it was not extracted.
bool FinishFile(int folder, const ArchiveEntry& entry, EntryOutcome& outcome, const UnpackOptions& options,
                std::FILE* out, std::FILE* errors) {
    std::string failure = outcome.problem ? outcome.problem.reason : outcome.failure;
    if (!outcome.nameRefused && (outcome.exists || (!failure.empty() && !options.overwrite &&
                                                    Exists(folder, entry.name))))
        failure = EXISTS_REASON;
    if (failure.empty()) {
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
        std::fprintf(out, "%s: extracted, %s\n", Printable(entry.name).c_str(),
                     CountOf(outcome.extractedSize, "byte", "bytes").c_str());
    return true;
}

// Creates `path` and every folder missing above it, as mkdir -p does; false,
// with the problem reported, when one cannot be created or a part of the
// path exists and is not a folder (a link to a folder counts as one).
bool CreateFolders(const std::string& path, std::FILE* errors) {
    for (std::size_t end = 0; end != std::string::npos;) {
        end = path.find('/', path.find_first_not_of('/', end));
        const std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), NEW_FOLDER_MODE) == 0) continue;
        const int error = errno;
        struct stat status;
        if (error == EEXIST && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        ReportError(errors, folder,
                    error == EEXIST ? std::string("exists and is not a folder")
                                    : std::string("cannot create the folder: ") + std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

int ExtractEntries(std::FILE* archive, const std::vector<ArchiveEntry>& entries, const UnpackOptions& options,
                   std::FILE* out, std::FILE* errors) {
    if (!CreateFolders(options.folder, errors)) return UNQUARRIN_FAILED;
    // O_PATH: the *at calls need no read permission on the folder, so a
    // write-only drop folder works.
    const int folder = open(options.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        ReportError(errors, options.folder, std::string("cannot open the folder: ") + std::strerror(errno));
        return UNQUARRIN_FAILED;
    }
    int status = UNQUARRIN_DONE;
    EntryWork work;
    work.prepare = [&](const ArchiveEntry& entry, EntryExpander& expander, EntryOutcome& outcome, bool atTurn) {
        PrepareFile(archive, folder, entry, expander, outcome, options, atTurn);
    };
    work.finish = [&](const ArchiveEntry& entry, EntryOutcome& outcome) {
        if (outcome.preparedAhead && MayBeOthersDoing(outcome.failureError)) return TurnEnd::REDO_ALONE;
        if (!FinishFile(folder, entry, outcome, options, out, errors)) status = UNQUARRIN_FAILED;
        return TurnEnd::NEXT;
    };
    RunInArchiveOrder(archive, entries, options, work);
    close(folder);
    return status;
}
