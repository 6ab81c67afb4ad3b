#include "quarrin/main.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "common/console.h"
#include "quarrin/address_file.h"
#include "quarrin/dir_search.h"
#include "quarrin/failure_message.h"
#include "quarrin/heap_tuning.h"

namespace {

constexpr int EXIT_FAILURE_STATUS = 255;  // -1 as an exit code

// The side file gets the address of QuarrinMain, the routine that the
// executable's entry point forwards to (C++ does not allow taking the
// address of main itself): lower-case hexadecimal, no prefix, no newline.
void WriteEntryAddress() {
    int (*const entry)(int, char**) = &QuarrinMain;
    char address[2 * sizeof(std::uintptr_t) + 1];  // hexadecimal digits and the NUL
    std::snprintf(address, sizeof address, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(entry)));
    WriteAddressFile(address);
}

// The console text of the writer's events.
void PrintEvent(void*, const quarrin_event* event) {
    switch (event->kind) {
        case QUARRIN_EVENT_STORING: PrintText(stdout, "Archiving the file: %s\n", event->name); break;
        case QUARRIN_EVENT_COMPRESSING: WriteText(stdout, "\n\r"); break;
        case QUARRIN_EVENT_PROGRESS: PrintText(stdout, "%12lld\r", static_cast<long long>(event->bytes_read)); break;
        case QUARRIN_EVENT_COMPRESSED:
            // An empty input shows no statistics.
            if (event->bytes_read == 0) break;
            PrintText(stdout, "In : %lld bytes\n", static_cast<long long>(event->bytes_read));
            PrintText(stdout, "Out: %lld bytes\n", static_cast<long long>(event->stream_size));
            PrintText(stdout, "Out/In: %.3f\n",
                      static_cast<double>(event->stream_size) / static_cast<double>(event->bytes_read));
            break;
        case QUARRIN_EVENT_WRITING: PrintText(stdout, "Archiving compressed file: %s\n", event->name); break;
    }
}

struct FreeWriter {
    void operator()(quarrin_writer* writer) const { quarrin_writer_free(writer); }
};
using WriterHandle = std::unique_ptr<quarrin_writer, FreeWriter>;

// Prints the message of the writer's failure; `matches` are the files added,
// in order, from the archive's first entry.
int FailRun(const quarrin_writer* writer, const std::vector<SearchMatch>& matches) {
    quarrin_failure failure;
    quarrin_writer_failure(writer, &failure);
    const std::string name = failure.entry < matches.size() ? matches[failure.entry].name : "";
    WriteText(stdout, FailureMessage(failure, name));
    return EXIT_FAILURE_STATUS;
}

// Says that memory ran out, needing none for it.
int FailForMemory() {
    WriteWithoutAllocating(stdout, NO_MEMORY_MESSAGE);
    return EXIT_FAILURE_STATUS;
}

// The run; memory that runs out in the program's own work throws.
int ArchiveMatches(int argc, char** argv, const RunSettings& settings) {
    TuneHeapForThreads();
    WriteEntryAddress();
    if (argc < 3 || argc > 4) {
        WriteText(stdout, "Quarrin v2.0. LZSS file archiver\n");
        WriteText(stdout, "Usage: Quarrin source_file archive [-<compress threshold>]\n");
        return 0;
    }
    const int compress = argc == 4 ? ParseThreshold(argv[3]) : 0;
    const WriterHandle writer(quarrin_writer_new());
    if (writer == nullptr) return FailForMemory();
    // Before the archive is created, none of these can fail.
    quarrin_writer_set_threshold(writer.get(), static_cast<std::uint32_t>(compress));
    quarrin_writer_set_events(writer.get(), PrintEvent, nullptr);
    quarrin_writer_set_workers_ahead(writer.get(), settings.workersAhead);
    quarrin_writer_set_ahead_bytes(writer.get(), settings.aheadBytes);
    if (quarrin_writer_create_path(writer.get(), argv[2]) != QUARRIN_OK) return FailRun(writer.get(), {});
    SearchRecord fi;
    if (FindFirst(argv[1], &fi) != 0) {
        // The archive stays as it is: the provisional header alone.
        if (fi.failure.error != 0) {
            WriteText(stdout, SearchFailureMessage(fi.failure.path, fi.failure.error));
            return EXIT_FAILURE_STATUS;
        }
        WriteText(stdout, "No such file(s) exist! Lamer...\n");
        return 0;
    }
    const std::vector<SearchMatch> matches = MatchesFromHere(fi);
    std::vector<quarrin_file> files;
    files.reserve(matches.size());
    for (const SearchMatch& match : matches) files.push_back({match.name.c_str(), match.path.c_str(), match.size});
    const quarrin_status added = quarrin_writer_add_files(writer.get(), files.data(), files.size());
    if (settings.ringLeft != nullptr) quarrin_writer_ring(writer.get(), settings.ringLeft);
    if (added != QUARRIN_OK || quarrin_writer_finish(writer.get()) != QUARRIN_OK)
        return FailRun(writer.get(), matches);
    return 0;
}

}  // namespace

int ParseThreshold(const char* argument) {
    if (argument[0] == '\0') return 0;  // nothing to skip, nothing to read
    const long long value = std::strtoll(argument + 1, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int QuarrinMain(int argc, char** argv, const RunSettings& settings) {
    // The library reports memory that runs out in its own work as a status;
    // the program's own (the search, the list of matches, a message being
    // made) may run out anywhere.  The writer is freed on the way out,
    // which leaves the archive unfinished.
    try {
        return ArchiveMatches(argc, argv, settings);
    } catch (const std::bad_alloc&) {
        return FailForMemory();
    }
}

int QuarrinMain(int argc, char** argv) { return QuarrinMain(argc, argv, RunSettings{}); }
