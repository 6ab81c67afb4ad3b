// The writer's public API driven by a sequence of calls decoded from the
// input: settings, a way to create the archive, then adds of buffers, of
// files and of many files at once (with files compressed ahead of their
// turn), names and entries the writer must refuse, files that cannot be
// read, calls out of turn, a storage that fails, and a finish or none.
//
// Each script runs under the settings it asks for and, when those differ,
// once more one file at a time on one thread: both runs must give the same
// statuses, failures, events, carry and archive bytes.  A model that knows
// only the header's contract predicts every status and builds the archive
// that must come out: a finished archive is exactly that, and reads back
// with the entries accepted, in order, with their bytes; an unfinished one
// holds the entries written so far after the provisional header and reads
// as unfinished.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <vector>

#include "quarrin.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t HEADER_SIZE = 4;
constexpr unsigned char PROVISIONAL_HEADER[HEADER_SIZE] = {0x00, 0x01, 0x00, 0x01};
// The smallest entry too large to store, and the smallest input too large
// to compress.
constexpr std::uint64_t TOO_LARGE_TO_STORE = std::uint64_t{1} << 31;
constexpr std::uint64_t TOO_LARGE_TO_COMPRESS = std::uint64_t{1} << 32;
// Bounds that keep one input to a few milliseconds.
constexpr std::size_t MAX_RAW_CONTENT = 512;
constexpr std::size_t MAX_PATTERN_CONTENT = 12000;  // about three times the ring
constexpr std::size_t MAX_FILES_AT_ONCE = 8;

// Stops the run at a broken promise, naming the line that states it.
void Check(bool promise, int line = __builtin_LINE()) {
    if (promise) return;
    std::fprintf(stderr, "fuzz_writer.cpp:%d: a promise does not hold\n", line);
    std::abort();
}

bool TakesCompressedPath(std::uint64_t size, std::uint32_t threshold) { return threshold != 0 && size > threshold; }

std::uint64_t SizeOnDisk(const std::string& path) {
    struct stat facts;
    Check(stat(path.c_str(), &facts) == 0);
    return static_cast<std::uint64_t>(facts.st_size);
}

// ---- The script -----------------------------------------------------------

enum class SinkKind { CALLBACK, DESCRIPTOR, PATH, UNCREATABLE_PATH };

struct Settings {
    std::uint32_t threshold = 0;
    unsigned threads = 1;
    int workersAhead = 0;
    std::size_t aheadBytes = 0;
    bool events = false;

    bool OneAtATime() const { return threads == 1 && workersAhead == 0; }
};

enum class FileKind { REGULAR, MISSING, FOLDER, TOO_LARGE, ARCHIVE };

// How quarrin_writer_add_files is told a file's size.
enum class GivenSize { EXACT, UNKNOWN, FLIPPED };

struct FileSpec {
    FileKind kind = FileKind::REGULAR;
    std::size_t slot = 0;  // REGULAR: which scratch file
    GivenSize given = GivenSize::EXACT;
};

enum class CallKind {
    ADD_BUFFER,
    ADD_FILE,
    ADD_FILES,
    ADD_TOO_LARGE_BUFFER,
    FILL_DIRECTORY,  // empty entries up to QUARRIN_MAX_ENTRIES
    SET_AFTER_CREATE,
    CREATE_AGAIN,
    FAIL_WRITES,  // the callback's storage fails every write from now on
    FINISH
};

struct Call {
    CallKind kind = CallKind::FINISH;
    std::string name;                // ADD_BUFFER, ADD_FILE: any bytes, NULs too
    Bytes data;                      // ADD_BUFFER
    std::vector<FileSpec> files;     // ADD_FILE: one; ADD_FILES: each with its name
    std::vector<std::string> names;  // ADD_FILES: NUL-terminated as the API takes them
    int error = 0;                   // FAIL_WRITES
};

struct Script {
    Settings settings;
    SinkKind sink = SinkKind::CALLBACK;
    bool callsBeforeCreate = false;
    std::vector<Bytes> fileContents;  // the scratch files' bytes, by slot
    std::vector<Call> calls;
};

// Bytes from the input, or a longer run grown from a few of them: long
// enough to reach the coder's references and the files worked on ahead.
Bytes ConsumeContent(FuzzedDataProvider& input) {
    if (input.ConsumeBool())
        return input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(0, MAX_RAW_CONTENT));
    const Bytes seed = input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(1, 16));
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, MAX_PATTERN_CONTENT);
    const auto noise = input.ConsumeIntegral<std::uint8_t>();
    Bytes content(length);
    std::uint32_t state = noise;
    for (std::size_t i = 0; i < length && !seed.empty(); ++i) {
        state = state * 1103515245u + 12345u;
        content[i] = seed[i % seed.size()];
        // Now and then a byte that breaks the repeats, as often as `noise` asks.
        if ((state >> 24) < noise / 4) content[i] = static_cast<unsigned char>(state >> 16);
    }
    return content;
}

// A name of 0 to 14 bytes: most within the record's 12, some too long, some
// empty, some with a NUL.
std::string ConsumeName(FuzzedDataProvider& input) {
    return input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, QUARRIN_MAX_NAME_LENGTH + 2));
}

// `archiveMayBeAdded`: whether the archive, a file, may be the file added;
// it is added at most once a script, since each time doubles it.
FileSpec ConsumeFileSpec(FuzzedDataProvider& input, Script& script, bool& archiveMayBeAdded) {
    FileSpec file;
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: file.kind = FileKind::MISSING; break;
        case 1: file.kind = FileKind::FOLDER; break;
        case 2: file.kind = FileKind::TOO_LARGE; break;
        case 3:
            file.kind = archiveMayBeAdded ? FileKind::ARCHIVE : FileKind::REGULAR;
            archiveMayBeAdded = false;
            break;
        default: file.kind = FileKind::REGULAR; break;
    }
    if (file.kind == FileKind::REGULAR) {
        file.slot = script.fileContents.size();
        script.fileContents.push_back(ConsumeContent(input));
        file.given = static_cast<GivenSize>(input.ConsumeIntegralInRange(0, 2));
    } else {
        // The size such a file has, or none: whether it is compressed is
        // then the model's to know from the file alone.
        file.given = input.ConsumeBool() ? GivenSize::EXACT : GivenSize::UNKNOWN;
    }
    return file;
}

// The size quarrin_writer_add_files is told for a regular file of `size`
// bytes (FLIPPED: one that takes the other path than the file's own).
std::uint64_t GivenSizeOfRegular(const FileSpec& file, std::uint64_t size, std::uint32_t threshold) {
    if (file.given == GivenSize::UNKNOWN) return QUARRIN_SIZE_UNKNOWN;
    if (file.given == GivenSize::EXACT || threshold == 0) return size;
    return TakesCompressedPath(size, threshold) ? 0 : std::uint64_t{threshold} + 1;
}

Script DecodeScript(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Script script;
    Settings& settings = script.settings;
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: settings.threshold = 0; break;
        case 1: settings.threshold = input.ConsumeIntegralInRange<std::uint32_t>(1, 64); break;
        case 2: settings.threshold = input.ConsumeIntegralInRange<std::uint32_t>(1, 70000); break;
        default: settings.threshold = input.ConsumeIntegral<std::uint32_t>(); break;
    }
    settings.threads = input.ConsumeIntegralInRange(1u, 3u);
    settings.workersAhead = input.ConsumeIntegralInRange(-1, 3);
    settings.aheadBytes = input.ConsumeBool() ? 0 : input.ConsumeIntegralInRange<std::size_t>(1, 1 << 16);
    settings.events = input.ConsumeBool();
    script.sink = static_cast<SinkKind>(input.ConsumeIntegralInRange(0, 3));
    script.callsBeforeCreate = input.ConsumeBool();
    bool archiveMayBeAdded = script.sink == SinkKind::DESCRIPTOR || script.sink == SinkKind::PATH;

    while (input.remaining_bytes() > 0) {
        Call call;
        call.kind = static_cast<CallKind>(input.ConsumeIntegralInRange(0, static_cast<int>(CallKind::FINISH)));
        switch (call.kind) {
            case CallKind::ADD_BUFFER:
                call.name = ConsumeName(input);
                call.data = ConsumeContent(input);
                break;
            case CallKind::ADD_FILE:
                call.name = ConsumeName(input);
                call.files.push_back(ConsumeFileSpec(input, script, archiveMayBeAdded));
                break;
            case CallKind::ADD_FILES: {
                const auto count = input.ConsumeIntegralInRange<std::size_t>(0, MAX_FILES_AT_ONCE);
                for (std::size_t i = 0; i < count; ++i) {
                    call.names.push_back(ConsumeName(input).c_str());
                    call.files.push_back(ConsumeFileSpec(input, script, archiveMayBeAdded));
                }
                break;
            }
            case CallKind::FAIL_WRITES:
                call.error = input.ConsumeBool() ? EIO : ENOSPC;
                break;
            default: break;
        }
        script.calls.push_back(std::move(call));
    }
    return script;
}

// ---- The scratch folder ---------------------------------------------------

// Where a process keeps the files it adds: regular files by slot, a folder,
// a sparse file too large for any entry, the archives, and a path that
// cannot exist.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_writer-XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr);
        root_ = pattern;
        std::filesystem::create_directory(Folder());
        folderSize_ = SizeOnDisk(Folder());
        const int descriptor = open(TooLarge().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Check(descriptor >= 0 && ftruncate(descriptor, static_cast<off_t>(TOO_LARGE_TO_COMPRESS + 1)) == 0);
        close(descriptor);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string Slot(std::size_t slot) const { return (root_ / ("file" + std::to_string(slot))).string(); }
    std::string Missing() const { return (root_ / "missing").string(); }
    std::string Folder() const { return (root_ / "folder").string(); }
    std::string TooLarge() const { return (root_ / "too-large").string(); }
    std::string Archive(bool reference) const {
        return (root_ / (reference ? "reference.qar" : "archive.qar")).string();
    }
    std::string Uncreatable() const { return (root_ / "missing" / "archive.qar").string(); }
    // What the file system says a folder holds: what reading it as a file
    // would find (0: nothing, else EISDIR).
    std::uint64_t FolderSize() const { return folderSize_; }

    void WriteSlot(std::size_t slot, const Bytes& bytes) const {
        std::FILE* file = std::fopen(Slot(slot).c_str(), "wb");
        Check(file != nullptr);
        Check(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
        Check(std::fclose(file) == 0);
    }

private:
    std::filesystem::path root_;
    std::uint64_t folderSize_ = 0;
};

const ScratchFolder& Scratch() {
    static const ScratchFolder scratch;
    return scratch;
}

// Readable address space of TOO_LARGE_TO_COMPRESS bytes that never takes
// memory: what the writer must refuse by its size alone.
const unsigned char* TooLargeBuffer() {
    static void* const mapping = mmap(nullptr, TOO_LARGE_TO_COMPRESS, PROT_READ,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    Check(mapping != MAP_FAILED);
    return static_cast<const unsigned char*>(mapping);
}

std::uint64_t TooLargeBufferSize(std::uint32_t threshold) {
    // Stored when nothing is compressed; otherwise past every threshold.
    return threshold == 0 ? TOO_LARGE_TO_STORE : TOO_LARGE_TO_COMPRESS;
}

// ---- One run --------------------------------------------------------------

// The archive as the callback's caller stores it, checking that the writer
// writes in order from offset 0 and rewrites only the header at offset 0.
struct MemoryArchive {
    Bytes bytes;
    int failingWith = 0;

    static int WriteAt(void* user, std::uint64_t offset, const void* data, std::size_t size) {
        auto& archive = *static_cast<MemoryArchive*>(user);
        Check(offset == archive.bytes.size() ||
              (offset == 0 && size == HEADER_SIZE && archive.bytes.size() >= HEADER_SIZE));
        if (archive.failingWith != 0) return archive.failingWith;
        if (offset + size > archive.bytes.size()) archive.bytes.resize(offset + size);
        std::memcpy(archive.bytes.data() + offset, data, size);
        return 0;
    }
};

struct Event {
    quarrin_event_kind kind;
    std::size_t entry;
    std::string name;
    std::uint64_t bytesRead;
    std::uint64_t streamSize;
    bool operator==(const Event&) const = default;
};

void RecordEvent(void* user, const quarrin_event* event) {
    static_cast<std::vector<Event>*>(user)->push_back(
        {event->kind, event->entry, event->name, event->bytes_read, event->stream_size});
}

// A failure as it can be compared between runs: the archive's path, which
// differs, as "<archive>".
struct FailureSeen {
    quarrin_status status = QUARRIN_OK;
    int errorNumber = 0;
    std::size_t entry = QUARRIN_NO_ENTRY;
    std::string file;
    std::string message;
    bool operator==(const FailureSeen&) const = default;
};

struct CallSeen {
    quarrin_status status = QUARRIN_OK;
    FailureSeen failure;  // quarrin_writer_failure after the call
    std::size_t count = 0;
    bool operator==(const CallSeen&) const = default;
};

struct Transcript {
    std::vector<CallSeen> calls;  // those before the creation, the creation, then the script's
    std::vector<Event> events;
    quarrin_ring ring{};
    std::optional<Bytes> archive;  // none when it could not be created

    bool operator==(const Transcript& other) const {
        return calls == other.calls && events == other.events &&
               std::memcmp(ring.bytes, other.ring.bytes, sizeof ring.bytes) == 0 && archive == other.archive;
    }
};

Bytes ReadWholeFile(const std::string& path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr);
    unsigned char block[1 << 14];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes;
}

class Run {
public:
    Run(const Script& script, const Settings& settings, bool reference)
        : script_(script), archivePath_(Scratch().Archive(reference)), writer_(quarrin_writer_new()) {
        Check(writer_ != nullptr);
        Check(quarrin_writer_set_threshold(writer_, settings.threshold) == QUARRIN_OK);
        Check(quarrin_writer_set_threads(writer_, settings.threads) == QUARRIN_OK);
        Check(quarrin_writer_set_workers_ahead(writer_, settings.workersAhead) == QUARRIN_OK);
        Check(quarrin_writer_set_ahead_bytes(writer_, settings.aheadBytes) == QUARRIN_OK);
        if (settings.events) Check(quarrin_writer_set_events(writer_, RecordEvent, &seen_.events) == QUARRIN_OK);
    }

    Transcript Go() {
        if (script_.callsBeforeCreate) {
            Note(quarrin_writer_add_buffer(writer_, "early", 5, nullptr, 0));
            Note(quarrin_writer_finish(writer_));
        }
        Note(Create());
        for (const Call& call : script_.calls) Note(Make(call));
        Check(quarrin_writer_ring(writer_, &seen_.ring) == QUARRIN_OK);
        quarrin_writer_free(writer_);
        if (script_.sink != SinkKind::UNCREATABLE_PATH) seen_.archive = Archive();
        if (descriptor_ >= 0) close(descriptor_);
        return std::move(seen_);
    }

private:
    quarrin_status Create() {
        switch (script_.sink) {
            case SinkKind::CALLBACK: return quarrin_writer_create_callback(writer_, MemoryArchive::WriteAt, &memory_);
            case SinkKind::DESCRIPTOR:
                descriptor_ = open(archivePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                Check(descriptor_ >= 0);
                return quarrin_writer_create_fd(writer_, descriptor_);
            case SinkKind::PATH: return quarrin_writer_create_path(writer_, archivePath_.c_str());
            case SinkKind::UNCREATABLE_PATH:
                return quarrin_writer_create_path(writer_, Scratch().Uncreatable().c_str());
        }
        return QUARRIN_OK;
    }

    Bytes Archive() const {
        if (script_.sink == SinkKind::CALLBACK) return memory_.bytes;
        return ReadWholeFile(archivePath_);
    }

    std::string PathOf(const FileSpec& file) const {
        switch (file.kind) {
            case FileKind::REGULAR: return Scratch().Slot(file.slot);
            case FileKind::MISSING: return Scratch().Missing();
            case FileKind::FOLDER: return Scratch().Folder();
            case FileKind::TOO_LARGE: return Scratch().TooLarge();
            case FileKind::ARCHIVE: return archivePath_;
        }
        return {};
    }

    std::uint64_t GivenSizeOf(const FileSpec& file) const {
        if (file.kind == FileKind::REGULAR)
            return GivenSizeOfRegular(file, script_.fileContents[file.slot].size(), script_.settings.threshold);
        if (file.given == GivenSize::UNKNOWN) return QUARRIN_SIZE_UNKNOWN;
        // A missing file is said to be one that takes the compressed path.
        if (file.kind == FileKind::MISSING) return std::uint64_t{script_.settings.threshold} + 1;
        return SizeOnDisk(PathOf(file));
    }

    quarrin_status Make(const Call& call) {
        switch (call.kind) {
            case CallKind::ADD_BUFFER:
                return quarrin_writer_add_buffer(writer_, call.name.data(), call.name.size(), call.data.data(),
                                                 call.data.size());
            case CallKind::ADD_FILE:
                return quarrin_writer_add_file(writer_, call.name.data(), call.name.size(),
                                               PathOf(call.files[0]).c_str());
            case CallKind::ADD_FILES: {
                std::vector<std::string> paths;
                for (const FileSpec& file : call.files) paths.push_back(PathOf(file));
                std::vector<quarrin_file> files;
                for (std::size_t i = 0; i < call.files.size(); ++i)
                    files.push_back({call.names[i].c_str(), paths[i].c_str(), GivenSizeOf(call.files[i])});
                return quarrin_writer_add_files(writer_, files.data(), files.size());
            }
            case CallKind::ADD_TOO_LARGE_BUFFER:
                return quarrin_writer_add_buffer(writer_, "large", 5, TooLargeBuffer(),
                                                 TooLargeBufferSize(script_.settings.threshold));
            case CallKind::FILL_DIRECTORY: {
                quarrin_status status = QUARRIN_OK;
                while (status == QUARRIN_OK && quarrin_writer_count(writer_) < QUARRIN_MAX_ENTRIES)
                    status = quarrin_writer_add_buffer(writer_, "fill", 4, nullptr, 0);
                return status;
            }
            case CallKind::SET_AFTER_CREATE: {
                // Each is refused alike; the first that is not gives the status.
                const quarrin_status statuses[] = {
                    quarrin_writer_set_threshold(writer_, 1), quarrin_writer_set_threads(writer_, 1),
                    quarrin_writer_set_events(writer_, nullptr, nullptr), quarrin_writer_set_workers_ahead(writer_, 0),
                    quarrin_writer_set_ahead_bytes(writer_, 1)};
                for (const quarrin_status status : statuses)
                    if (status != QUARRIN_ERROR_BAD_STATE) return status;
                return QUARRIN_ERROR_BAD_STATE;
            }
            case CallKind::CREATE_AGAIN:
                return quarrin_writer_create_callback(writer_, MemoryArchive::WriteAt, &memory_);
            case CallKind::FAIL_WRITES: memory_.failingWith = call.error; return QUARRIN_OK;
            case CallKind::FINISH: return quarrin_writer_finish(writer_);
        }
        return QUARRIN_OK;
    }

    void Note(quarrin_status status) {
        quarrin_failure failure;
        quarrin_writer_failure(writer_, &failure);
        Check(std::strlen(failure.message) < QUARRIN_MESSAGE_SIZE);
        std::string file = failure.file == nullptr ? "" : failure.file;
        if (file == archivePath_) file = "<archive>";
        seen_.calls.push_back({status,
                               {failure.status, failure.error_number, failure.entry, std::move(file), failure.message},
                               quarrin_writer_count(writer_)});
    }

    const Script& script_;
    const std::string archivePath_;
    quarrin_writer* writer_;
    MemoryArchive memory_;
    int descriptor_ = -1;
    Transcript seen_;
};

// ---- The model ------------------------------------------------------------

struct ModelEntry {
    std::string name;
    bool compressed = false;
    Bytes content;
    Bytes packed;  // the bytes the archive holds for it
};

void PutLittleEndian(Bytes& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// What the header promises, call by call: the status of each, the details
// of its failure, the entries accepted and the carry.  Where the contract
// leaves a choice (an entry of no bytes on a storage that fails), it takes
// the run's.
class Model {
public:
    Model(const Script& script, const Transcript& run) : script_(script), run_(run) {}

    void CheckRun() {
        std::size_t index = 0;
        if (script_.callsBeforeCreate) {
            CheckCall(run_.calls[index++], QUARRIN_ERROR_BAD_STATE);
            CheckCall(run_.calls[index++], QUARRIN_ERROR_BAD_STATE);
        }
        const CallSeen& created = run_.calls[index++];
        if (script_.sink == SinkKind::UNCREATABLE_PATH) {
            CheckCall(created, Fail(QUARRIN_ERROR_OPEN, ENOENT, Scratch().Uncreatable(), QUARRIN_NO_ENTRY, created));
        } else {
            CheckCall(created, QUARRIN_OK);
        }
        for (const Call& call : script_.calls) {
            const CallSeen& seen = run_.calls[index++];
            CheckCall(seen, Expect(call, seen));
        }
        Check(std::memcmp(run_.ring.bytes, ring_.bytes, sizeof ring_.bytes) == 0);
        if (script_.settings.events) CheckEvents();
        if (run_.archive) CheckArchive(*run_.archive);
    }

private:
    enum class State { OPEN, FAILED, FINISHED };

    bool Failing() const { return script_.sink == SinkKind::CALLBACK && failingWith_ != 0; }

    // The status, the count and the failure a call leaves: a call out of
    // turn leaves the one before it.
    void CheckCall(const CallSeen& seen, quarrin_status expected) {
        Check(seen.status == expected && seen.count == entries_.size());
        if (expected == QUARRIN_ERROR_BAD_STATE)
            Check(seen.failure == lastFailure_);
        else if (expected != QUARRIN_OK)
            Check(seen.failure.status == expected);
        lastFailure_ = seen.failure;
    }

    // A refusal or a failure of the entry that would be next; a failure
    // leaves the writer failed.
    quarrin_status Refuse(quarrin_status status, const CallSeen& seen) {
        Check(seen.failure.entry == entries_.size());
        return status;
    }
    quarrin_status FailEntry(quarrin_status status, int errorNumber, const std::string& file, const CallSeen& seen) {
        return Fail(status, errorNumber, file, entries_.size(), seen);
    }
    // `file` empty: not checked.
    quarrin_status Fail(quarrin_status status, int errorNumber, const std::string& file, std::size_t entry,
                        const CallSeen& seen) {
        Check(seen.failure.entry == entry && seen.failure.errorNumber == errorNumber);
        if (!file.empty()) Check(seen.failure.file == file);
        state_ = State::FAILED;
        failedWith_ = status;
        return status;
    }

    // The stream a compression of `content` gives from the carry the last
    // one left, as a one-thread quarrin_compress makes it.
    Bytes Compress(const Bytes& content) {
        Bytes stream(quarrin_compress_bound(content.size()));
        std::size_t streamSize = 0;
        quarrin_compress_params params{1, &ring_, nullptr, nullptr};
        Check(quarrin_compress(content.data(), content.size(), stream.data(), stream.size(), &streamSize, &params) ==
              QUARRIN_OK);
        stream.resize(streamSize);
        return stream;
    }

    // An entry that reaches the archive, unless the storage fails it (one of
    // no bytes has nothing to write: the run's count says whether it went in).
    quarrin_status Accept(const std::string& name, const Bytes& content, bool compressed, const CallSeen& seen) {
        ModelEntry entry{name, compressed, content, compressed ? Compress(content) : content};
        if (Failing() && (!entry.packed.empty() || seen.count == entries_.size()))
            return FailEntry(QUARRIN_ERROR_WRITE, failingWith_, "", seen);
        entries_.push_back(std::move(entry));
        return QUARRIN_OK;
    }

    // The archive's bytes as they stand: the provisional header, then the
    // entries so far.
    Bytes ArchiveSoFar() const {
        Bytes bytes(PROVISIONAL_HEADER, PROVISIONAL_HEADER + HEADER_SIZE);
        for (const ModelEntry& entry : entries_) bytes.insert(bytes.end(), entry.packed.begin(), entry.packed.end());
        return bytes;
    }

    Bytes FinishedArchive() const {
        Bytes bytes;
        PutLittleEndian(bytes, entries_.size(), 2);
        PutLittleEndian(bytes, 0x0100, 2);
        for (const ModelEntry& entry : entries_) bytes.insert(bytes.end(), entry.packed.begin(), entry.packed.end());
        for (const ModelEntry& entry : entries_) {
            const std::size_t start = bytes.size();
            bytes.insert(bytes.end(), entry.name.begin(), entry.name.end());
            bytes.resize(start + QUARRIN_MAX_NAME_LENGTH + 1, 0);
            bytes.push_back(entry.compressed ? 1 : 0);
            PutLittleEndian(bytes, entry.packed.size(), 4);
        }
        return bytes;
    }

    // A name's refusal, in the header's order of precedence, or the full
    // directory's.
    quarrin_status RefusalOf(const std::string& name) const {
        if (name.empty()) return QUARRIN_ERROR_EMPTY_NAME;
        if (name.size() > QUARRIN_MAX_NAME_LENGTH) return QUARRIN_ERROR_NAME_TOO_LONG;
        if (name.find('\0') != std::string::npos) return QUARRIN_ERROR_NAME_WITH_NUL;
        if (entries_.size() >= QUARRIN_MAX_ENTRIES) return QUARRIN_ERROR_TOO_MANY_ENTRIES;
        return QUARRIN_OK;
    }

    // One file added under `name`, whose size was `sizeAtCall` when the
    // call was made (QUARRIN_SIZE_UNKNOWN: the file's own).
    quarrin_status AddFile(const std::string& name, const FileSpec& file, std::uint64_t sizeAtCall,
                           const CallSeen& seen) {
        if (const quarrin_status refusal = RefusalOf(name); refusal != QUARRIN_OK) return Refuse(refusal, seen);
        const std::uint32_t threshold = script_.settings.threshold;
        switch (file.kind) {
            case FileKind::REGULAR: {
                const Bytes& content = script_.fileContents[file.slot];
                const std::uint64_t size = sizeAtCall == QUARRIN_SIZE_UNKNOWN ? content.size() : sizeAtCall;
                return Accept(name, content, TakesCompressedPath(size, threshold), seen);
            }
            case FileKind::MISSING: return FailEntry(QUARRIN_ERROR_OPEN, ENOENT, Scratch().Missing(), seen);
            case FileKind::FOLDER: {
                const std::uint64_t size = Scratch().FolderSize();
                if (size == 0 && !TakesCompressedPath(size, threshold)) return Accept(name, {}, false, seen);
                return FailEntry(QUARRIN_ERROR_READ, EISDIR, Scratch().Folder(), seen);
            }
            case FileKind::TOO_LARGE:
                return FailEntry(threshold == 0 ? QUARRIN_ERROR_ENTRY_TOO_LARGE : QUARRIN_ERROR_INPUT_TOO_LARGE,
                                 0, Scratch().TooLarge(), seen);
            case FileKind::ARCHIVE: {
                // Read at its turn, as it stands then; its size when the
                // call was made decides whether it is compressed.
                const Bytes content = ArchiveSoFar();
                return Accept(name, content, TakesCompressedPath(sizeAtCall, threshold), seen);
            }
        }
        return QUARRIN_OK;
    }

    // The size a file has when a call starts, as the writer sees it then.
    std::uint64_t SizeAtCall(const FileSpec& file) const {
        return file.kind == FileKind::ARCHIVE ? ArchiveSoFar().size() : QUARRIN_SIZE_UNKNOWN;
    }

    // The size that decides, for a file given to quarrin_writer_add_files.
    std::uint64_t GivenSize(const FileSpec& file) const {
        if (file.kind != FileKind::REGULAR) return SizeAtCall(file);
        return GivenSizeOfRegular(file, script_.fileContents[file.slot].size(), script_.settings.threshold);
    }

    quarrin_status Expect(const Call& call, const CallSeen& seen) {
        switch (call.kind) {
            case CallKind::SET_AFTER_CREATE:
            case CallKind::CREATE_AGAIN: return QUARRIN_ERROR_BAD_STATE;
            case CallKind::FAIL_WRITES: failingWith_ = call.error; return QUARRIN_OK;
            case CallKind::FILL_DIRECTORY:
                if (entries_.size() >= QUARRIN_MAX_ENTRIES) return QUARRIN_OK;
                break;
            default: break;
        }
        if (state_ == State::FAILED) return failedWith_;
        if (state_ == State::FINISHED) return QUARRIN_ERROR_BAD_STATE;
        switch (call.kind) {
            case CallKind::ADD_BUFFER: {
                if (const quarrin_status refusal = RefusalOf(call.name); refusal != QUARRIN_OK)
                    return Refuse(refusal, seen);
                return Accept(call.name, call.data, TakesCompressedPath(call.data.size(), script_.settings.threshold),
                              seen);
            }
            case CallKind::ADD_FILE: return AddFile(call.name, call.files[0], SizeAtCall(call.files[0]), seen);
            case CallKind::ADD_FILES: {
                std::vector<std::uint64_t> sizes;
                for (const FileSpec& file : call.files) sizes.push_back(GivenSize(file));
                for (std::size_t i = 0; i < call.files.size(); ++i)
                    if (const quarrin_status status = AddFile(call.names[i], call.files[i], sizes[i], seen);
                        status != QUARRIN_OK)
                        return status;
                return QUARRIN_OK;
            }
            case CallKind::ADD_TOO_LARGE_BUFFER: {
                if (const quarrin_status refusal = RefusalOf("large"); refusal != QUARRIN_OK)
                    return Refuse(refusal, seen);
                const bool stored = script_.settings.threshold == 0;
                return FailEntry(stored ? QUARRIN_ERROR_ENTRY_TOO_LARGE : QUARRIN_ERROR_INPUT_TOO_LARGE, 0, "", seen);
            }
            case CallKind::FILL_DIRECTORY:
                while (entries_.size() < QUARRIN_MAX_ENTRIES) entries_.push_back({"fill", false, {}, {}});
                return QUARRIN_OK;
            case CallKind::FINISH:
                if (Failing()) return Fail(QUARRIN_ERROR_WRITE, failingWith_, "", QUARRIN_NO_ENTRY, seen);
                state_ = State::FINISHED;
                return QUARRIN_OK;
            default: break;
        }
        return QUARRIN_OK;
    }

    // The events of the entries accepted, in order, as the header lists
    // them; after a failure, only what the failed entry had met.
    void CheckEvents() const {
        std::size_t next = 0;
        const std::vector<Event>& events = run_.events;
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            const ModelEntry& entry = entries_[index];
            auto take = [&](quarrin_event_kind kind) {
                Check(next < events.size() && events[next].kind == kind && events[next].entry == index &&
                      events[next].name == entry.name);
                return events[next++];
            };
            if (!entry.compressed) {
                take(QUARRIN_EVENT_STORING);
                continue;
            }
            take(QUARRIN_EVENT_COMPRESSING);
            std::uint64_t counted = 0;
            while (next < events.size() && events[next].kind == QUARRIN_EVENT_PROGRESS) {
                const Event progress = take(QUARRIN_EVENT_PROGRESS);
                Check(progress.bytesRead > counted && progress.bytesRead <= entry.content.size());
                counted = progress.bytesRead;
            }
            const Event compressed = take(QUARRIN_EVENT_COMPRESSED);
            Check(compressed.bytesRead == entry.content.size() && compressed.streamSize == entry.packed.size());
            take(QUARRIN_EVENT_WRITING);
        }
        for (; next < events.size(); ++next) Check(state_ == State::FAILED && events[next].entry == entries_.size());
    }

    // A finished archive is the model's, byte for byte, and reads back
    // entry by entry; an unfinished one holds the entries written so far
    // and reads as unfinished (unless it is byte for byte what the finish
    // writes, as with 256 entries the provisional header is the final one).
    void CheckArchive(const Bytes& archive) const {
        const Bytes finished = FinishedArchive();
        if (state_ == State::FINISHED) {
            Check(archive == finished);
        } else {
            const Bytes soFar = ArchiveSoFar();
            Check(archive.size() >= soFar.size() && std::equal(soFar.begin(), soFar.end(), archive.begin()));
        }
        quarrin_reader* reader = quarrin_reader_new();
        Check(reader != nullptr);
        const quarrin_status opened = quarrin_reader_open_memory(reader, archive.data(), archive.size());
        if (opened != QUARRIN_OK) {
            Check(state_ != State::FINISHED && opened == QUARRIN_ERROR_UNFINISHED);
            quarrin_reader_free(reader);
            return;
        }
        Check(archive == finished && quarrin_reader_count(reader) == entries_.size());
        Bytes buffer;
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            const ModelEntry& expected = entries_[index];
            quarrin_entry entry;
            Check(quarrin_reader_entry(reader, index, &entry) == QUARRIN_OK);
            Check(std::string(entry.name, entry.name_size) == expected.name);
            Check((entry.compressed != 0) == expected.compressed && entry.packed_size == expected.packed.size());
            buffer.assign(expected.content.size() + 1, 0);
            std::uint64_t extracted = 0;
            Check(quarrin_reader_extract_to_buffer(reader, index, buffer.data(), buffer.size(), &extracted, nullptr) ==
                  QUARRIN_OK);
            Check(extracted == expected.content.size() &&
                  std::equal(expected.content.begin(), expected.content.end(), buffer.begin()));
        }
        quarrin_reader_free(reader);
    }

    const Script& script_;
    const Transcript& run_;
    State state_ = State::OPEN;
    quarrin_status failedWith_ = QUARRIN_OK;
    int failingWith_ = 0;
    FailureSeen lastFailure_;
    std::vector<ModelEntry> entries_;
    quarrin_ring ring_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Script script = DecodeScript(data, size);
    for (std::size_t slot = 0; slot < script.fileContents.size(); ++slot)
        Scratch().WriteSlot(slot, script.fileContents[slot]);
    const Transcript run = Run(script, script.settings, false).Go();
    Model(script, run).CheckRun();
    if (!script.settings.OneAtATime()) {
        Settings oneAtATime = script.settings;
        oneAtATime.threads = 1;
        oneAtATime.workersAhead = 0;
        Check(Run(script, oneAtATime, true).Go() == run);
    }
    return 0;
}
