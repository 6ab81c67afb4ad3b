#include "quarrin/main.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "quarrin/compression_ahead.h"
#include "quarrin/dir_search.h"
#include "quarrin/fatal.h"
#include "lzss/lzss.h"
#include "support/file_io.h"
#include "support/processors.h"

using namespace quarrin;

int compress;
FILEINFO fileList[MAX_ENTRIES];
std::int16_t archIndex;
int archRefNum;
const std::uint16_t version = ARCHIVE_VERSION;
RingCarry carriedRing;

namespace {

// How far the allocator grows a thread's heap at a time.  Each growth
// changes the process's mappings, which stalls every other thread's page
// faults meanwhile; by the default 128 KiB the compressing threads' buffers
// made the heaps grow and shrink all the time (reading one 850 KB file ahead
// took 25 ms instead of 3).  Room that is never touched costs no memory.
constexpr int HEAP_GROWTH = 64 << 20;

// Bytes held for files read and compressed ahead of their turn, at most.
constexpr std::size_t AHEAD_BYTES = 32 << 20;

char message[81];
const char* archiveName;  // for the messages of failed archive writes

constexpr std::uint64_t MAX_ENTRY_SIZE = INT32_MAX;  // the record's size is a signed 32-bit number

void FailArchiveWrite(int errorNumber) {
    FailRun("Couldn't write the file: %s! %s Lamer...\n", archiveName, std::strerror(errorNumber));
}

// write(2) until every byte is out; a short write is retried, so only a real
// failure (disk full, I/O error) ends the run.
void WriteToArchive(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t written = write(archRefNum, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            FailArchiveWrite(errno);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// The whole file: a failed read, or a file that ends before `count`, ends
// the run.
void ReadWholeFile(int handle, const char* path, unsigned char* buffer, std::size_t count) {
    int error = 0;
    const std::size_t got = ReadUpTo(handle, buffer, count, &error);
    if (error != 0) FailRead(path, error);
    if (got < count) FailRun("The file %s shrank while it was read! Lamer...\n", path);
}

void RecordEntry(const char* fileName, std::uint8_t flags, int size) {
    FILEINFO& record = fileList[archIndex];
    std::strcpy(record.fileName, fileName);  // fits: the driver checked the length
    record.flags = flags;
    record.size = size;
}

// Refuses a match that the directory cannot record: a name longer than the
// name field (shortening it could give two entries one name), or one more
// entry than the table holds.
void CheckEntryFits(const std::string& fileName) {
    if (fileName.size() > MAX_NAME_LENGTH)
        FailRun("The name of the file %s is longer than %zu bytes! Lamer...\n", fileName.c_str(), MAX_NAME_LENGTH);
    if (static_cast<std::size_t>(archIndex) >= MAX_ENTRIES)
        FailRun("Too many files: an archive holds at most %zu! Lamer...\n", MAX_ENTRIES);
}

// "adr.txt" gets the address of QuarrinMain, the routine that the
// executable's main forwards to (C++ does not allow taking the address of
// main itself): lower-case hexadecimal, no prefix, no newline.  Failures here
// are deliberately ignored; the run goes on without the side file.
void WriteEntryAddress() {
    std::snprintf(message, sizeof message, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&QuarrinMain)));
    const int fh = open("adr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fh < 0) return;
    if (write(fh, message, std::strlen(message)) < 0) {
        // ignored, as above
    }
    close(fh);
}

// How many files are compressed side by side: one per processor, or none
// ahead of its turn on a single processor, where threads gain nothing.
int FileWorkers() {
    if (encodeTestSettings.oneAtATime) return 0;
    if (encodeTestSettings.fileWorkers > 0) return encodeTestSettings.fileWorkers;
    const int processors = AvailableProcessors();
    return processors > 1 ? processors : 0;
}

std::size_t AheadBytes() { return encodeTestSettings.aheadBytes > 0 ? encodeTestSettings.aheadBytes : AHEAD_BYTES; }

}  // namespace

int ParseThreshold(const char* argument) {
    if (argument[0] == '\0') return 0;  // nothing to skip, nothing to read
    const long long value = std::strtoll(argument + 1, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void InitArchive(const char* fileName) {
    archiveName = fileName;
    // A data file: no execute bits.
    archRefNum = open(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (archRefNum < 0) FailRun("Couldn't create the file: %s! Lamer...\n", fileName);
    unsigned char provisional[HEADER_SIZE];
    PutUint16(provisional, version);
    PutUint16(provisional + 2, version);
    WriteToArchive(provisional, sizeof provisional);
}

void AddFile(const char* path, const char* fileName) {
    std::printf("Archiving the file: %s\n", fileName);
    const int handle = open(path, O_RDONLY);
    if (handle < 0) FailOpen(path, errno);
    struct stat status;
    if (fstat(handle, &status) != 0) FailRead(path, errno);
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize > MAX_ENTRY_SIZE) FailRun("The file %s is too large to archive (2 GiB or more)! Lamer...\n", path);
    RecordEntry(fileName, ENTRY_STORED, static_cast<int>(fileSize));
    auto* workMem = static_cast<unsigned char*>(std::malloc(fileSize));
    if (workMem == nullptr && fileSize != 0) FailAllocation();
    ReadWholeFile(handle, path, workMem, fileSize);
    WriteToArchive(workMem, fileSize);
    close(handle);
    std::free(workMem);
}

void AddFileRam(const char* fileName, const unsigned char* mem, int size) {
    std::printf("Archiving compressed file: %s\n", fileName);
    RecordEntry(fileName, ENTRY_COMPRESSED, size);
    WriteToArchive(mem, static_cast<std::size_t>(size));
}

void CloseArchive() {
    const std::size_t count = static_cast<std::size_t>(archIndex);
    auto* directory = static_cast<unsigned char*>(std::malloc(count * ENTRY_RECORD_SIZE + 1));
    if (directory == nullptr) FailAllocation();
    for (std::size_t i = 0; i < count; ++i) PackRecord(fileList[i], directory + i * ENTRY_RECORD_SIZE);
    WriteToArchive(directory, count * ENTRY_RECORD_SIZE);
    std::free(directory);
    if (lseek(archRefNum, 0, SEEK_SET) != 0) FailArchiveWrite(errno);
    unsigned char header[HEADER_SIZE];
    PutUint16(header, static_cast<std::uint16_t>(archIndex));
    PutUint16(header + 2, version);
    WriteToArchive(header, sizeof header);
    // A failed close can be the first report of a failed write.
    if (close(archRefNum) != 0) FailArchiveWrite(errno);
}

int QuarrinMain(int argc, char** argv) {
    mallopt(M_TOP_PAD, HEAP_GROWTH);
    archIndex = 0;
    carriedRing = RingCarry{};
    WriteEntryAddress();
    if (argc < 3 || argc > 4) {
        std::printf("Quarrin v2.0. LZSS file archiver\n");
        std::printf("Usage: Quarrin source_file archive [-<compress threshold>]\n");
        return 0;
    }
    compress = argc == 4 ? ParseThreshold(argv[3]) : 0;
    InitArchive(argv[2]);
    SearchRecord fi;
    int rc = FindFirst(argv[1], &fi);
    if (rc != 0) {
        std::printf("No such file(s) exist! Lamer...\n");
        return 0;
    }
    const int workers = FileWorkers();
    std::unique_ptr<CompressionAhead> ahead;
    if (workers > 0)
        ahead = std::make_unique<CompressionAhead>(MatchesFromHere(fi), compress, workers, AheadBytes(),
                                                   IdentifyOpenFile(archRefNum), IdentifyFile("adr.txt"),
                                                   carriedRing);
    const auto coder = std::make_unique<Coder>();  // for the files compressed at their turn
    while (rc == 0) {
        const SearchMatch& match = fi.current;
        const auto turn = static_cast<std::size_t>(archIndex);
        CheckEntryFits(match.name);
        if (!TakesCompressedPath(match.size, compress)) {
            AddFile(match.path.c_str(), match.name.c_str());
        } else if (const std::unique_ptr<PreparedEntry> entry = ahead ? ahead->TakeTurn(turn) : nullptr) {
            std::fwrite(entry->console.data(), 1, entry->console.size(), stdout);
            if (!entry->failure.empty()) FailWith(entry->failure);
            AddFileRam(match.name.c_str(), entry->block, entry->size);
            carriedRing = entry->endCarry;
        } else {
            int size = static_cast<int>(std::min<std::uint64_t>(match.size, INT32_MAX));
            LoadCarry(*coder, carriedRing);
            CompressionFailure failure;
            unsigned char* where = nullptr;
            try {
                where = EncodeFile(*coder, match.path.c_str(), &size, &failure);
            } catch (const std::system_error& error) {
                FailThreadStart(error);
            }
            if (where == nullptr) FailWith(CompressionFailureMessage(match.path.c_str(), failure));
            carriedRing = TakeCarry(*coder);
            if (ahead) ahead->ResumeAfter(turn, carriedRing);
            AddFileRam(match.name.c_str(), where, size);
            std::free(where);
        }
        ++archIndex;
        rc = FindNext(&fi);
    }
    CloseArchive();
    return 0;
}
