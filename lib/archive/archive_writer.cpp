#include "archive/archive_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "archive/entry_names.h"
#include "file_io.h"
#include "file_system.h"
#include "processors.h"

namespace quarrin {

namespace {

constexpr std::uint64_t MAX_ENTRY_SIZE = INT32_MAX;  // the record's size is a signed 32-bit number

// A block of malloc'ed bytes, freed however the routine is left.
using MallocBlock = std::unique_ptr<unsigned char, decltype(&std::free)>;

// The header an archive holds until it is finished: the version word twice.
struct ProvisionalHeader {
    unsigned char bytes[HEADER_SIZE];
    ProvisionalHeader() {
        PutUint16(bytes, ARCHIVE_VERSION);
        PutUint16(bytes + 2, ARCHIVE_VERSION);
    }
};

}  // namespace

ArchiveSink::ArchiveSink(ArchiveSink&& other) noexcept { *this = std::move(other); }

ArchiveSink& ArchiveSink::operator=(ArchiveSink&& other) noexcept {
    if (this != &other) {
        CloseOwned();
        descriptor_ = std::exchange(other.descriptor_, -1);
        owned_ = std::exchange(other.owned_, false);
        spare_ = std::exchange(other.spare_, -1);
        writeAt_ = std::exchange(other.writeAt_, nullptr);
        user_ = std::exchange(other.user_, nullptr);
        offset_ = std::exchange(other.offset_, 0);
    }
    return *this;
}

ArchiveSink::~ArchiveSink() { CloseOwned(); }

// The archive of a writer that did not finish is left as it stands, and a
// failed close cannot make it any less finished.
void ArchiveSink::CloseOwned() {
    if (spare_ >= 0) CloseFile(std::exchange(spare_, -1));
    if (owned_ && descriptor_ >= 0) CloseFile(std::exchange(descriptor_, -1));
    owned_ = false;
}

int ArchiveSink::Append(const void* bytes, std::size_t size) {
    int error;
    if (writeAt_ != nullptr)
        error = size == 0 ? 0 : writeAt_(user_, offset_, bytes, size);
    else
        error = WriteAll(descriptor_, bytes, size);
    if (error == 0) offset_ += size;
    return error;
}

int ArchiveSink::WriteAtStart(const void* bytes, std::size_t size) {
    if (writeAt_ != nullptr) return writeAt_(user_, 0, bytes, size);
    if (const int error = SeekToStart(descriptor_); error != 0) return error;
    return WriteAll(descriptor_, bytes, size);
}

int ArchiveSink::SetLength(std::uint64_t length) {
    if (writeAt_ != nullptr) return ENOTSUP;
    FileFacts facts;
    if (const int error = DescribeOpenFile(descriptor_, &facts); error != 0) return error;
    return facts.regular ? SetFileLength(descriptor_, length) : ENOTSUP;
}

int ArchiveSink::HoldSpareDescriptor() {
    if (!owned_ || descriptor_ < 0 || spare_ >= 0) return 0;
    return DuplicateDescriptor(descriptor_, &spare_);
}

int ArchiveSink::Close() {
    if (!owned_ || descriptor_ < 0) return 0;
    owned_ = false;
    const int error = CloseFile(std::exchange(descriptor_, -1));
    // Nothing was written through the spare: the close before it reported
    // on every write.
    if (error == 0 && spare_ >= 0) CloseFile(std::exchange(spare_, -1));
    return error;
}

void ArchiveSink::PutBack(const void* start, std::size_t size, std::uint64_t length) {
    const int descriptor = descriptor_ >= 0 ? descriptor_ : spare_;
    if (writeAt_ != nullptr || descriptor < 0) return;
    if (SeekToStart(descriptor) == 0 && WriteAll(descriptor, start, size) == 0) SetFileLength(descriptor, length);
}

FileIdentity ArchiveSink::Identity() const { return descriptor_ >= 0 ? IdentifyOpenFile(descriptor_) : FileIdentity{}; }

quarrin_status ArchiveWriter::SetThreshold(std::uint32_t threshold) {
    if (state_ != State::NEW) return QUARRIN_ERROR_BAD_STATE;
    threshold_ = threshold;
    return QUARRIN_OK;
}

quarrin_status ArchiveWriter::SetSettings(const WriterSettings& settings) {
    if (state_ != State::NEW) return QUARRIN_ERROR_BAD_STATE;
    settings_ = settings;
    return QUARRIN_OK;
}

quarrin_status ArchiveWriter::SetEvents(EventHandler events) {
    if (state_ != State::NEW) return QUARRIN_ERROR_BAD_STATE;
    events_ = std::move(events);
    return QUARRIN_OK;
}

quarrin_status ArchiveWriter::Usable() const {
    switch (state_) {
        case State::OPEN: return QUARRIN_OK;
        case State::FAILED: return failure_.status();
        case State::NEW:
        case State::FINISHED: break;
    }
    return QUARRIN_ERROR_BAD_STATE;
}

quarrin_status ArchiveWriter::Fail(Failure failure) {
    failure_ = std::move(failure);
    state_ = State::FAILED;
    return failure_.status();
}

quarrin_status ArchiveWriter::FailUnexpectedly(quarrin_status status) {
    if (state_ == State::FAILED) return failure_.status();
    return Fail(Failure::Of(status).WithEntry(state_ == State::OPEN ? Count() : QUARRIN_NO_ENTRY));
}

quarrin_status ArchiveWriter::CheckEntryFits(std::string_view fileName) {
    quarrin_status status = CheckRecordName(fileName);
    if (status == QUARRIN_OK && Count() >= MAX_ENTRIES) status = QUARRIN_ERROR_TOO_MANY_ENTRIES;
    // A refusal: the writer goes on as before, with the details kept.
    if (status != QUARRIN_OK) failure_ = Failure::Of(status).WithEntry(Count());
    return status;
}

void ArchiveWriter::Emit(quarrin_event_kind kind, std::uint64_t bytesRead, std::uint64_t streamSize) {
    if (!events_) return;
    const quarrin_event event{kind, Count(), currentName_.c_str(), bytesRead, streamSize};
    events_(event);
}

quarrin_status ArchiveWriter::WriteToArchive(const void* data, std::size_t count) {
    const int error = archive_.Append(data, count);
    return error == 0 ? QUARRIN_OK : FailArchiveWrite(error, Count());
}

// `size` fits the record: the callers refuse an entry of 2 GiB or more.
quarrin_status ArchiveWriter::WriteEntry(std::string_view fileName, std::uint8_t flags, const unsigned char* data,
                                         std::size_t size) {
    if (const quarrin_status written = WriteToArchive(data, size); written != QUARRIN_OK) return written;
    DirectoryRecord record{};
    fileName.copy(record.fileName, MAX_NAME_LENGTH);  // fits: CheckEntryFits saw to it
    record.flags = flags;
    record.size = static_cast<std::int32_t>(size);
    records_.push_back(record);
    return QUARRIN_OK;
}

quarrin_status ArchiveWriter::InitArchive(ArchiveSink sink, const std::string& path, int createError) {
    if (state_ != State::NEW) return QUARRIN_ERROR_BAD_STATE;
    archiveName_ = path;
    state_ = State::OPEN;
    if (createError != 0) return Fail(Failure::Open(archiveName_, createError));
    archive_ = std::move(sink);
    const ProvisionalHeader provisional;
    const int error = archive_.Append(provisional.bytes, sizeof provisional.bytes);
    return error == 0 ? QUARRIN_OK : FailArchiveWrite(error, QUARRIN_NO_ENTRY);
}

quarrin_status ArchiveWriter::StoreFile(std::string_view fileName, const char* path) {
    Emit(QUARRIN_EVENT_STORING);
    int descriptor = -1;
    if (const int error = OpenForReading(path, &descriptor); error != 0) return FailEntry(Failure::Open(path, error));
    struct CloseDescriptor {
        int descriptor;
        ~CloseDescriptor() { CloseFile(descriptor); }
    } closeDescriptor{descriptor};
    FileFacts facts;
    if (const int error = DescribeOpenFile(descriptor, &facts); error != 0) return FailEntry(Failure::Read(path, error));
    const std::uint64_t fileSize = facts.size;
    if (fileSize > MAX_ENTRY_SIZE) return FailEntry(Failure::Of(QUARRIN_ERROR_ENTRY_TOO_LARGE).WithFile(path));
    MallocBlock contents(static_cast<unsigned char*>(std::malloc(fileSize == 0 ? 1 : fileSize)), &std::free);
    if (contents == nullptr) return FailEntry(Failure::Of(QUARRIN_ERROR_NO_MEMORY).WithFile(path));
    int error = 0;
    const std::size_t got = ReadUpTo(descriptor, contents.get(), fileSize, &error);
    if (error != 0) return FailEntry(Failure::Read(path, error));
    if (got < fileSize) return FailEntry(Failure::Of(QUARRIN_ERROR_FILE_SHRANK).WithFile(path));
    return WriteEntry(fileName, ENTRY_STORED, contents.get(), fileSize);
}

quarrin_status ArchiveWriter::WriteCompressedEntry(std::string_view fileName, const unsigned char* stream,
                                                   std::size_t size) {
    Emit(QUARRIN_EVENT_WRITING);
    return WriteEntry(fileName, ENTRY_COMPRESSED, stream, size);
}

EncodeSettings ArchiveWriter::EncodeSettingsNow() const {
    EncodeSettings encode;
    encode.threads = static_cast<int>(settings_.threads);
    return encode;
}

quarrin_status ArchiveWriter::CompressAtItsTurn(
    std::string_view fileName, const std::string& path,
    const std::function<CompressedFile(Coder&, const ProgressReport&)>& encode) {
    Emit(QUARRIN_EVENT_COMPRESSING);
    if (coder_ == nullptr) coder_ = std::make_unique<Coder>();
    const ProgressReport progress = [this](std::uint64_t bytesRead) { Emit(QUARRIN_EVENT_PROGRESS, bytesRead); };
    CompressedFile compressed;
    try {
        compressed = encode(*coder_, progress);
    } catch (const std::system_error& error) {
        return FailEntry(Failure::Of(QUARRIN_ERROR_THREAD, error.code().value()));
    }
    const MallocBlock block(compressed.block, &std::free);
    if (compressed.encoded)
        Emit(QUARRIN_EVENT_COMPRESSED, compressed.statistics.inputLength, compressed.statistics.streamLength);
    if (compressed.failure) return FailEntry(std::move(compressed.failure).WithFile(path));
    carriedRing_ = compressed.endCarry;
    return WriteCompressedEntry(fileName, block.get(), compressed.size);
}

quarrin_status ArchiveWriter::TakeEntryCompressedAhead(PreparedEntry& entry, std::string_view fileName) {
    Emit(QUARRIN_EVENT_COMPRESSING);
    for (const std::uint64_t bytesRead : entry.counts) Emit(QUARRIN_EVENT_PROGRESS, bytesRead);
    if (entry.encoded) Emit(QUARRIN_EVENT_COMPRESSED, entry.statistics.inputLength, entry.statistics.streamLength);
    if (entry.failure) return FailEntry(std::move(entry.failure).WithFile(entry.path));
    carriedRing_ = entry.endCarry;
    return WriteCompressedEntry(fileName, entry.block, entry.size);
}

// A file that cannot be examined is taken as stored, and fails when it is
// opened.
std::uint64_t ArchiveWriter::SizeNow(const char* path) {
    FileFacts facts;
    return DescribeFile(path, &facts) == 0 ? facts.size : 0;
}

quarrin_status ArchiveWriter::AddEntry(std::string_view fileName, const std::string& path, std::uint64_t size) {
    currentName_.assign(fileName);
    if (!TakesCompressedPath(size, threshold_)) return StoreFile(fileName, path.c_str());
    const EncodeSettings encode = EncodeSettingsNow();
    return CompressAtItsTurn(fileName, path, [&](Coder& coder, const ProgressReport& progress) {
        return EncodeFile(coder, path.c_str(), carriedRing_, encode, progress);
    });
}

quarrin_status ArchiveWriter::AddPath(std::string_view fileName, const char* path) {
    if (const quarrin_status usable = Usable(); usable != QUARRIN_OK) return usable;
    if (const quarrin_status fits = CheckEntryFits(fileName); fits != QUARRIN_OK) return fits;
    return AddEntry(fileName, path, SizeNow(path));
}

quarrin_status ArchiveWriter::AddBuffer(std::string_view fileName, const unsigned char* data, std::size_t size) {
    if (const quarrin_status usable = Usable(); usable != QUARRIN_OK) return usable;
    if (const quarrin_status fits = CheckEntryFits(fileName); fits != QUARRIN_OK) return fits;
    currentName_.assign(fileName);
    if (!TakesCompressedPath(size, threshold_)) {
        Emit(QUARRIN_EVENT_STORING);
        if (size > MAX_ENTRY_SIZE) return FailEntry(Failure::Of(QUARRIN_ERROR_ENTRY_TOO_LARGE));
        return WriteEntry(fileName, ENTRY_STORED, data, size);
    }
    const EncodeSettings encode = EncodeSettingsNow();
    return CompressAtItsTurn(fileName, "", [&](Coder& coder, const ProgressReport& progress) {
        return EncodeBytes(coder, data, size, carriedRing_, encode, progress);
    });
}

int ArchiveWriter::FileWorkers() const {
    if (settings_.oneAtATime) return 0;
    if (settings_.fileWorkers > 0) return settings_.fileWorkers;
    // None ahead of its turn on a single processor, where threads gain nothing.
    const int processors = settings_.threads > 0 ? static_cast<int>(settings_.threads) : AvailableProcessors();
    return processors > 1 ? processors : 0;
}

quarrin_status ArchiveWriter::AddFiles(const std::vector<WriterFile>& files) {
    if (const quarrin_status usable = Usable(); usable != QUARRIN_OK) return usable;
    // The files the writer takes: up to the first it would refuse.
    std::vector<ListedFile> listed;
    bool anyCompressed = false;
    for (const WriterFile& file : files) {
        if (CheckRecordName(file.name) != QUARRIN_OK || Count() + listed.size() >= MAX_ENTRIES) break;
        const std::uint64_t size = file.size == QUARRIN_SIZE_UNKNOWN ? SizeNow(file.path.c_str()) : file.size;
        listed.push_back({file.path, size});
        anyCompressed = anyCompressed || TakesCompressedPath(size, threshold_);
    }
    const int workers = FileWorkers();
    std::unique_ptr<CompressionAhead> ahead;
    if (workers > 0 && anyCompressed) {
        try {
            ahead = std::make_unique<CompressionAhead>(listed, threshold_, workers,
                                                       settings_.aheadBytes > 0 ? settings_.aheadBytes : AHEAD_BYTES,
                                                       archive_.Identity(), carriedRing_);
        } catch (const std::system_error& error) {
            return FailEntry(Failure::Of(QUARRIN_ERROR_THREAD, error.code().value()));
        }
    }
    for (std::size_t turn = 0; turn < files.size(); ++turn) {
        const WriterFile& file = files[turn];
        if (turn == listed.size()) return CheckEntryFits(file.name);
        const ListedFile& entry = listed[turn];
        quarrin_status status;
        if (!TakesCompressedPath(entry.size, threshold_)) {
            status = AddEntry(file.name, entry.path, entry.size);
        } else if (const std::unique_ptr<PreparedEntry> prepared = ahead ? ahead->TakeTurn(turn) : nullptr) {
            currentName_ = file.name;
            status = TakeEntryCompressedAhead(*prepared, file.name);
        } else {
            status = AddEntry(file.name, entry.path, entry.size);
            if (status == QUARRIN_OK && ahead) ahead->ResumeAfter(turn, carriedRing_);
        }
        if (status != QUARRIN_OK) return status;
    }
    return QUARRIN_OK;
}

// The order of the last writes keeps an archive unfinished until it is
// whole, wherever the run stops (killed, or failing) before the end:
//  1. A spare descriptor is taken first, through which a close that fails
//     can still undo the directory and the header.
//  2. The file reaches its whole length (where the archive is a regular
//     file), zeros where the directory goes, so that until the directory is
//     whole its last record reads as zeros, which no directory holds.
//     Written from its start onto the entries instead, a directory cut
//     short after its 256th record, with empty entries after it, would read
//     under the provisional header (a count of 256) as a sound archive of
//     256 entries.
//  3. The directory, whole under the provisional header, still reads as
//     unfinished: the 256 records that header counts would have to account
//     for fewer bytes than the entries' own records do (fewer than 256
//     entries) or for more than all the entries hold (more than 256).  With
//     256 entries the provisional header is the final one.
//  4. The final header, then the close.
// A failure from the directory on puts the provisional header back and
// cuts the file to its entries, so that the archive never reads as whole
// behind a failure (with 256 entries the directory alone would make it so).
quarrin_status ArchiveWriter::CloseArchive() {
    if (const quarrin_status usable = Usable(); usable != QUARRIN_OK) return usable;
    std::vector<unsigned char> directory(records_.size() * ENTRY_RECORD_SIZE);
    for (std::size_t i = 0; i < records_.size(); ++i) PackRecord(records_[i], directory.data() + i * ENTRY_RECORD_SIZE);
    if (const int error = archive_.HoldSpareDescriptor(); error != 0) return FailArchiveWrite(error, QUARRIN_NO_ENTRY);
    const std::uint64_t dataEnd = archive_.Appended();
    // A file that cannot be lengthened takes its directory in order all the same.
    if (!directory.empty()) archive_.SetLength(dataEnd + directory.size());
    const ProvisionalHeader provisional;
    const auto failLate = [&](int error) {
        archive_.PutBack(provisional.bytes, sizeof provisional.bytes, dataEnd);
        return FailArchiveWrite(error, QUARRIN_NO_ENTRY);
    };
    if (const int error = archive_.Append(directory.data(), directory.size()); error != 0) return failLate(error);
    unsigned char header[HEADER_SIZE];
    PutUint16(header, static_cast<std::uint16_t>(records_.size()));
    PutUint16(header + 2, ARCHIVE_VERSION);
    if (const int error = archive_.WriteAtStart(header, sizeof header); error != 0) return failLate(error);
    if (const int error = archive_.Close(); error != 0) return failLate(error);
    state_ = State::FINISHED;
    return QUARRIN_OK;
}

}  // namespace quarrin
