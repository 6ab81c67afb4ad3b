#include "unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>

#include "archive_format.h"
#include "archive_reader.h"
#include "entry_progress.h"

namespace {

constexpr const char* PROGRAM = "unquarrin";
constexpr const char* USAGE =
    "Usage: unquarrin -l [-q] ARCHIVE [PATTERN...] [-x PATTERN...]  list the entries\n"
    "       unquarrin -t [-q] ARCHIVE [PATTERN...] [-x PATTERN...]  test the archive and the entries\n"
    "       unquarrin -p [-q] ARCHIVE [PATTERN...] [-x PATTERN...]  write the entries to standard output\n"
    "       unquarrin [-f] [-q] [-d DIR] ARCHIVE [PATTERN...] [-x PATTERN...]\n"
    "                                                     extract the entries\n"
    "       unquarrin -h | --help                         print this text\n"
    "       unquarrin --version                           print the version\n"
    "  PATTERN        an entry name, or a pattern with *, ? and [...] (quote it);\n"
    "                 the entries it matches are selected, all without one\n"
    "  -x PATTERN...  leave out the entries that these match\n"
    "  -f             replace files that already exist (otherwise they are skipped)\n"
    "  -q             no line for an entry tested or extracted well, no progress\n"
    "  -d DIR         extract into DIR, created with its missing parents if need be\n"
    "                 (default: the current folder)\n"
    "Exit status: 0 when everything asked for was done; 1 when the archive is\n"
    "damaged, an entry was not extracted, a pattern matched no entry or standard\n"
    "output failed; 2 for a wrong command line.\n";

constexpr const char* VERSION_LINE = "unquarrin " QUARRIN_VERSION "\n";

// Attempts at a fresh temporary name before giving up: only leftovers of
// earlier runs that had this process's id can be in the way.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr char32_t FIRST_PRINTABLE = 0x20;
constexpr char32_t DELETE_CHARACTER = 0x7F;
constexpr char32_t LAST_C1_CONTROL = 0x9F;
// What mkdir(1) gives a new folder, less the umask.
constexpr mode_t NEW_FOLDER_MODE = 0777;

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

// "1 byte", "2 bytes": `count` with the noun in the number it needs.
std::string CountOf(std::uint64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

const char* MethodName(const ArchiveEntry& entry) {
    return entry.flags == ENTRY_COMPRESSED ? "compressed" : "stored";
}

// Bytes in the archive per byte extracted, as the archiver prints it; an
// empty file has no ratio.
std::string Ratio(std::uint64_t archived, std::uint64_t extracted) {
    if (extracted == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(archived) / static_cast<double>(extracted));
    return text;
}

// ExpandEntry, with a progress line when the options ask for one.
ArchiveProblem Expand(std::FILE* archive, const ArchiveEntry& entry, std::FILE* out, std::uint64_t* extractedSize,
                      const UnpackOptions& options) {
    return ExpandEntryShowingProgress(archive, entry, out, extractedSize, options.progress, Printable(entry.name));
}

void PrintListLine(std::FILE* out, const std::string& label, std::uint64_t archived, const std::string& extracted,
                   const std::string& ratio) {
    std::fprintf(out, "%-24s  %12llu  %12s  %s\n", label.c_str(), static_cast<unsigned long long>(archived),
                 extracted.c_str(), ratio.c_str());
}

int ListEntries(std::FILE* archive, const std::vector<ArchiveEntry>& entries, const UnpackOptions& options,
                std::FILE* out, std::FILE* errors) {
    int status = UNQUARRIN_DONE;
    std::uint64_t totalArchived = 0;
    std::uint64_t totalExtracted = 0;
    for (const ArchiveEntry& entry : entries) {
        std::uint64_t extracted = 0;
        const ArchiveProblem problem = Expand(archive, entry, nullptr, &extracted, options);
        char label[64];
        std::snprintf(label, sizeof label, "%-12s  %s", Printable(entry.name).c_str(), MethodName(entry));
        totalArchived += entry.size;
        if (problem) {
            ReportError(errors, entry.name, problem.reason);
            PrintListLine(out, label, entry.size, "damaged", "-");
            status = UNQUARRIN_FAILED;
            continue;
        }
        totalExtracted += extracted;
        PrintListLine(out, label, entry.size, std::to_string(extracted), Ratio(entry.size, extracted));
    }
    // With a damaged entry the total size when extracted is unknown.
    const std::string label = CountOf(entries.size(), "entry", "entries");
    if (status == UNQUARRIN_DONE)
        PrintListLine(out, label, totalArchived, std::to_string(totalExtracted), Ratio(totalArchived, totalExtracted));
    else
        PrintListLine(out, label, totalArchived, "damaged", "-");
    return status;
}

int TestEntries(std::FILE* archive, const char* archiveName, const std::vector<ArchiveEntry>& entries,
                const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    std::size_t failed = 0;
    for (const ArchiveEntry& entry : entries) {
        std::uint64_t extracted = 0;
        ArchiveProblem problem = CheckEntryName(entry.name);
        if (!problem) problem = Expand(archive, entry, nullptr, &extracted, options);
        if (problem) {
            ReportError(errors, entry.name, problem.reason);
            ++failed;
        } else if (options.quiet) {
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

// The entries' bytes one after the other, names unchecked: nothing is created.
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

// The temporary being written, for RemoveTemporaryAndStop: a run that is
// interrupted leaves no partial file behind either.  Plain storage that the
// handler can read at any moment: the name is complete before the flag is set.
volatile std::sig_atomic_t temporaryActive = 0;
int temporaryFolder = -1;
char temporaryPath[64];

void RemoveTemporaryAndStop(int signalNumber) {
    if (temporaryActive) unlinkat(temporaryFolder, temporaryPath, 0);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void TrackTemporary(int folder, const std::string& name) {
    std::snprintf(temporaryPath, sizeof temporaryPath, "%s", name.c_str());
    temporaryFolder = folder;
    temporaryActive = 1;
}

// A file created exclusively in the extraction folder under a hidden name
// that no entry is expected to have; O_EXCL never follows a link.  On
// success the file is tracked for RemoveTemporaryAndStop until the caller
// clears temporaryActive.
int CreateTemporary(int folder, std::string* temporaryName) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        *temporaryName = ".unquarrin-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        // Tracked before it exists, so that no moment is left in which an
        // interrupt would leave it behind.
        TrackTemporary(folder, *temporaryName);
        const int fd = openat(folder, temporaryName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        temporaryActive = 0;
        if (errno != EEXIST) return fd;
    }
    return -1;
}

// Moves the finished temporary to `name`.  Without `overwrite` the move must
// not replace anything that appeared meanwhile: renameat2 with
// RENAME_NOREPLACE, or where the file system lacks it a hard link, both of
// which fail on an existing name.  A rename replaces a link itself, never its
// target.
bool PlaceTemporary(int folder, const std::string& temporaryName, const std::string& name, bool overwrite) {
    if (overwrite) return renameat(folder, temporaryName.c_str(), folder, name.c_str()) == 0;
    if (renameat2(folder, temporaryName.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (linkat(folder, temporaryName.c_str(), folder, name.c_str(), 0) != 0) return false;
    unlinkat(folder, temporaryName.c_str(), 0);
    return true;
}

constexpr const char* EXISTS_REASON = "already exists, not overwritten (-f replaces it)";

// Extracts one entry into the open folder; false when it was not extracted.
// Every failure removes the temporary, so no half-written file is left.
bool ExtractEntry(std::FILE* archive, const ArchiveEntry& entry, int folder, const UnpackOptions& options,
                  std::FILE* out, std::FILE* errors) {
    if (ArchiveProblem problem = CheckEntryName(entry.name)) {
        ReportError(errors, entry.name, problem.reason);
        return false;
    }
    struct stat existing;
    // A link counts as an existing file, wherever it points or whether it
    // points anywhere: it is skipped, or with -f replaced by the rename.
    if (!options.overwrite && fstatat(folder, entry.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        ReportError(errors, entry.name, EXISTS_REASON);
        return false;
    }
    std::string temporaryName;
    const int fd = CreateTemporary(folder, &temporaryName);
    if (fd < 0) {
        ReportError(errors, entry.name,
                    "cannot create a temporary file in " + options.folder + ": " + std::strerror(errno));
        return false;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        temporaryActive = 0;
        const int error = errno;
        close(fd);
        unlinkat(folder, temporaryName.c_str(), 0);
        ReportError(errors, entry.name, std::string("cannot write: ") + std::strerror(error));
        return false;
    }
    std::uint64_t extracted = 0;
    const ArchiveProblem problem = Expand(archive, entry, stream, &extracted, options);
    std::string failure;
    if (problem) failure = problem.reason;
    // Data that stdio has not written yet can still fail at the flush or the
    // close, so every one of them is checked.
    if (failure.empty() && (std::ferror(stream) || std::fflush(stream) != 0))
        failure = std::string("cannot write: ") + std::strerror(errno);
    if (std::fclose(stream) != 0 && failure.empty()) failure = std::string("cannot write: ") + std::strerror(errno);
    if (failure.empty() && !PlaceTemporary(folder, temporaryName, entry.name, options.overwrite))
        failure = errno == EEXIST ? std::string(EXISTS_REASON)
                                  : std::string("cannot rename into place: ") + std::strerror(errno);
    if (!failure.empty()) unlinkat(folder, temporaryName.c_str(), 0);
    temporaryActive = 0;
    if (!failure.empty()) {
        ReportError(errors, entry.name, failure);
        return false;
    }
    if (!options.quiet)
        std::fprintf(out, "%s: extracted, %s\n", Printable(entry.name).c_str(),
                     CountOf(extracted, "byte", "bytes").c_str());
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
    for (const ArchiveEntry& entry : entries)
        if (!ExtractEntry(archive, entry, folder, options, out, errors)) status = UNQUARRIN_FAILED;
    close(folder);
    return status;
}

int RunMode(std::FILE* archive, const char* archiveName, const std::vector<ArchiveEntry>& entries,
            const UnpackOptions& options, std::FILE* out, std::FILE* errors) {
    switch (options.mode) {
        case UnpackMode::LIST: return ListEntries(archive, entries, options, out, errors);
        case UnpackMode::TEST: return TestEntries(archive, archiveName, entries, options, out, errors);
        case UnpackMode::PRINT: return PrintEntries(archive, entries, options, out, errors);
        case UnpackMode::EXTRACT: break;
    }
    return ExtractEntries(archive, entries, options, out, errors);
}

// The results are the point of every run: losing any of them is a failure.
int FinishOutput(std::FILE* out, std::FILE* errors, int status) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return status;
    ReportError(errors, "standard output", std::strerror(errno));
    return UNQUARRIN_FAILED;
}

int UsageError(std::FILE* errors, const std::string& reason) {
    ReportError(errors, reason);
    std::fputs(USAGE, errors);
    return UNQUARRIN_USAGE;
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
    int status = UNQUARRIN_DONE;
    for (const std::string& pattern : PatternsMatchingNothing(options.selection, entries)) {
        ReportError(errors, pattern, "matches no entry");
        status = UNQUARRIN_FAILED;
    }
    const std::vector<ArchiveEntry> selected = SelectEntries(options.selection, entries);
    return std::max(status, RunMode(archive, archiveName, selected, options, out, errors));
}

int InspectArchiveBytes(UnpackMode mode, const unsigned char* data, std::size_t size, std::FILE* out,
                        std::FILE* errors) {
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

void RemoveTemporaryOnInterrupt() {
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action {};
        sigaction(signalNumber, nullptr, &action);
        if (action.sa_handler == SIG_IGN) continue;  // started immune (nohup): stay so
        action.sa_handler = RemoveTemporaryAndStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signalNumber, &action, nullptr);
    }
}

int UnquarrinMain(int argc, char** argv, std::FILE* out, std::FILE* errors) {
    struct ModeOption {
        const char* option;
        UnpackMode mode;
    };
    constexpr ModeOption MODE_OPTIONS[] = {
        {"-l", UnpackMode::LIST}, {"-t", UnpackMode::TEST}, {"-p", UnpackMode::PRINT}};
    UnpackOptions options;
    const char* modeOption = nullptr;
    bool folderGiven = false;
    int next = 1;
    for (; next < argc; ++next) {
        const std::string argument = argv[next];
        if (argument == "--") {
            ++next;
            break;
        }
        if (argument.size() < 2 || argument[0] != '-') break;  // "-" alone is a name like any other
        const auto mode = std::find_if(std::begin(MODE_OPTIONS), std::end(MODE_OPTIONS),
                                       [&argument](const ModeOption& m) { return argument == m.option; });
        if (argument == "-h" || argument == "--help") {
            std::fputs(USAGE, out);
            return FinishOutput(out, errors, UNQUARRIN_DONE);
        } else if (argument == "--version") {
            std::fputs(VERSION_LINE, out);
            return FinishOutput(out, errors, UNQUARRIN_DONE);
        } else if (mode != std::end(MODE_OPTIONS)) {
            if (modeOption != nullptr && options.mode != mode->mode)
                return UsageError(errors, "-l, -t and -p exclude each other");
            options.mode = mode->mode;
            modeOption = mode->option;
        } else if (argument == "-f") {
            options.overwrite = true;
        } else if (argument == "-q") {
            options.quiet = true;
        } else if (argument == "-d") {
            if (next + 1 >= argc) return UsageError(errors, "-d needs a folder");
            options.folder = argv[++next];
            folderGiven = true;
        } else if (argument == "-x") {
            return UsageError(errors, "-x comes after the archive and its patterns");
        } else {
            return UsageError(errors, argument + ": unknown option");
        }
    }
    if (next >= argc) return UsageError(errors, "no archive given");
    const char* archiveName = argv[next++];
    // Every word after the first -x is an exclude, as with unzip.
    char** const end = argv + argc;
    char** const exclude =
        std::find_if(argv + next, end, [](const char* word) { return std::strcmp(word, "-x") == 0; });
    options.selection.patterns.assign(argv + next, exclude);
    if (exclude != end) {
        if (exclude + 1 == end) return UsageError(errors, "-x needs a pattern");
        options.selection.excludes.assign(exclude + 1, end);
    }
    if (modeOption != nullptr && (options.overwrite || folderGiven))
        return UsageError(errors, std::string(modeOption) + " extracts nothing: -f and -d go with extraction only");
    // Progress is for a person watching; a log or a pipe gets none of it, nor
    // does a terminal that shows the bytes of -p, where it would overwrite them.
    const bool printingOnTerminal = options.mode == UnpackMode::PRINT && isatty(fileno(out));
    if (!options.quiet && !printingOnTerminal && isatty(fileno(errors))) options.progress = errors;

    std::FILE* archive = nullptr;
    if (ArchiveProblem problem = OpenArchiveFile(archiveName, &archive)) {
        ReportError(errors, archiveName, problem.reason);
        return UNQUARRIN_FAILED;
    }
    const int status = UnpackArchive(archive, archiveName, options, out, errors);
    std::fclose(archive);
    return FinishOutput(out, errors, status);
}
