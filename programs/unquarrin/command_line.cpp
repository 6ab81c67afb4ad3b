#include "unquarrin/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/console.h"
#include "unquarrin/entry_output.h"
#include "unquarrin/name_conversion.h"
#include "unquarrin/unpack.h"

namespace {

constexpr const char* USAGE =
    "Usage: unquarrin -l [-q] [-O CODEPAGE] ARCHIVE [PATTERN...] [-x PATTERN...]\n"
    "                                                     list the entries\n"
    "       unquarrin -t [-q] [-O CODEPAGE] ARCHIVE [PATTERN...] [-x PATTERN...]\n"
    "                                                     test the archive and the entries\n"
    "       unquarrin -p [-q] [-O CODEPAGE] ARCHIVE [PATTERN...] [-x PATTERN...]\n"
    "                                                     write the entries to standard output\n"
    "       unquarrin [-f] [-q] [-O CODEPAGE] [-d DIR] ARCHIVE [PATTERN...] [-x PATTERN...]\n"
    "                                                     extract the entries\n"
    "       unquarrin -h | --help                         print this text\n"
    "       unquarrin --version                           print the version\n"
    "  PATTERN        an entry name, or a pattern with *, ? and [...] (quote it);\n"
    "                 the entries it matches are selected, all without one\n"
    "  -x PATTERN...  leave out the entries that these match\n"
    "  -f             replace files that already exist (otherwise they are skipped)\n"
    "  -q             no line for an entry tested or extracted well, no progress\n"
    "  -O CODEPAGE    the names are in this DOS code page (CP437, CP850, CP866, ...):\n"
    "                 show, match and create them in UTF-8\n"
    "  -d DIR         extract into DIR, created with its missing parents if need be\n"
    "                 (default: the current folder)\n"
    "Exit status: 0 when everything asked for was done; 1 when the archive is\n"
    "damaged, an entry was not extracted, a pattern matched no entry or standard\n"
    "output failed; 2 for a wrong command line.\n";

// "unquarrin MAJOR.MINOR": the library's version without its patch level.
std::string VersionLine() {
    const std::string version = quarrin_version_string();
    return "unquarrin " + version.substr(0, version.rfind('.')) + "\n";
}

// The results are the point of every run: losing any of them is a failure.
int FinishOutput(std::FILE* out, std::FILE* errors, int status) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return status;
    ReportError(errors, "standard output", std::strerror(errno));
    return UNQUARRIN_FAILED;
}

int UsageError(std::FILE* errors, const std::string& reason) {
    ReportError(errors, reason);
    WriteText(errors, USAGE);
    return UNQUARRIN_USAGE;
}

// Says that memory ran out, about `subject` when there is one; when even
// the words cannot be made, a fixed text in their form.
void ReportNoMemory(std::FILE* errors, const char* subject) {
    try {
        if (subject != nullptr)
            ReportError(errors, subject, quarrin_status_text(QUARRIN_ERROR_NO_MEMORY));
        else
            ReportError(errors, quarrin_status_text(QUARRIN_ERROR_NO_MEMORY));
    } catch (const std::bad_alloc&) {
        WriteWithoutAllocating(errors, "unquarrin: out of memory\n");
    }
}

// The whole command line; sets *archiveName once it is known.  Memory that
// runs out in the program's own work throws.
int RunCommandLine(int argc, char** argv, std::FILE* out, std::FILE* errors, const UnpackTestSettings& testSettings,
                   const char** archiveName) {
    struct ModeOption {
        const char* option;
        UnpackMode mode;
    };
    constexpr ModeOption MODE_OPTIONS[] = {
        {"-l", UnpackMode::LIST}, {"-t", UnpackMode::TEST}, {"-p", UnpackMode::PRINT}};
    UnpackOptions options;
    options.testSettings = testSettings;
    std::unique_ptr<NameConverter> names;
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
            WriteText(out, USAGE);
            return FinishOutput(out, errors, UNQUARRIN_DONE);
        } else if (argument == "--version") {
            WriteText(out, VersionLine());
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
        } else if (argument == "-O") {
            if (next + 1 >= argc) return UsageError(errors, "-O needs a code page");
            const std::string codePage = argv[++next];
            NameConverter::Refusal refusal;
            names = NameConverter::Open(codePage, &refusal);
            if (names == nullptr && refusal.unknown) return UsageError(errors, codePage + ": " + refusal.reason);
            if (names == nullptr) {
                ReportError(errors, codePage, refusal.reason);
                return UNQUARRIN_FAILED;
            }
            options.names = names.get();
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
    *archiveName = argv[next++];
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
    const bool printingOnTerminal = options.mode == UnpackMode::PRINT && IsTerminal(out);
    if (!options.quiet && !printingOnTerminal && IsTerminal(errors)) options.progress = errors;

    const std::unique_ptr<quarrin_reader, decltype(&quarrin_reader_free)> reader(quarrin_reader_new(),
                                                                                 quarrin_reader_free);
    const quarrin_status opened =
        reader == nullptr ? QUARRIN_ERROR_NO_MEMORY : quarrin_reader_open_path(reader.get(), *archiveName);
    // An archive that cannot be opened at all has no verdict.
    if (opened == QUARRIN_ERROR_OPEN || opened == QUARRIN_ERROR_NO_MEMORY) {
        ReportError(errors, *archiveName,
                    reader == nullptr ? std::string("cannot open: ") + std::strerror(ENOMEM)
                                      : ProblemOfOpening(reader.get(), opened).reason);
        return UNQUARRIN_FAILED;
    }
    const int status = UnpackArchive(reader.get(), opened, *archiveName, options, out, errors);
    return FinishOutput(out, errors, status);
}

}  // namespace

int UnquarrinMain(int argc, char** argv, std::FILE* out, std::FILE* errors, const UnpackTestSettings& testSettings) {
    // The library reports memory that runs out in its own work, entry by
    // entry; the program's own may run out anywhere, on a worker too, whose
    // exception comes to this thread at the entry's turn.  On the way out
    // the workers stop and every pending file is dropped.
    const char* archiveName = nullptr;
    try {
        return RunCommandLine(argc, argv, out, errors, testSettings, &archiveName);
    } catch (const std::bad_alloc&) {
        ReportNoMemory(errors, archiveName);
        std::fflush(out);
        return UNQUARRIN_FAILED;
    }
}
