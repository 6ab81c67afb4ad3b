/*
 * Reads archives from a descriptor, from memory or through a callback, and expands their entries
 * into a sink. The three kinds of source answer the same two questions, the length and the bytes
 * at an offset, so the directory parser and the expander need not know which they have. Opening
 * checks the header and the whole directory and works out where each entry starts; only then can
 * entries be expanded or read packed. A Failure that tests false means success. Expanders are kept
 * in a pool under a mutex, so each running call has its own decoder and buffer.
 */
#include "archive/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/archive_format.h"
#include "file_io.h"
#include "file_system.h"
#include "printf_format.h"

namespace quarrin {

namespace {

// The archive's fault at `offset`, in words formatted as printf does them,
// with the errno where the system gave one (else 0); a message longer than
// a quarrin_failure holds is cut to fit.
Failure ArchiveFault(quarrin_status status, int errorNumber, std::uint64_t offset, const char* format, ...)
    QUARRIN_PRINTF_FORMAT(4, 5);

Failure ArchiveFault(quarrin_status status, int errorNumber, std::uint64_t offset, const char* format, ...) {
    char message[QUARRIN_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf ends the text with a NUL even when it has to cut it, so `message` is a proper C
    // string in either case.
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    return Failure::InArchive(status, offset, message, errorNumber);
}

// What the system refused (`error`), at the archive's start.
Failure SystemFault(quarrin_status status, int error, const char* what) {
    // For faults that belong to no place inside the archive, such as a failed open or seek; the
    // offset is therefore 0.
    return ArchiveFault(status, error, 0, "%s: %s", what, std::strerror(error));
}

// A read that fell short at `offset`: the system's reason when there is one
// (`error`), otherwise the archive ended there (it shrank after its length
// was taken).
Failure ReadFailure(int error, std::uint64_t offset) {
    // %llu needs exactly this type, and std::uint64_t is unsigned long on some platforms.
    const auto at = static_cast<unsigned long long>(offset);
    if (error == 0) return ArchiveFault(QUARRIN_ERROR_READ, 0, offset, "the file ends early, at offset %llu", at);
    return ArchiveFault(QUARRIN_ERROR_READ, error, offset, "cannot read at offset %llu: %s", at, std::strerror(error));
}

// Treats a short read as a failure, for the parts that are useless when incomplete: header and
// directory. The offset reported is where the read began, not where the bytes ran out.
Failure ReadExactly(const ArchiveSource& source, std::uint64_t offset, unsigned char* buffer, std::size_t count) {
    int error = 0;
    if (source.ReadAt(offset, buffer, count, &error) != count) return ReadFailure(error, offset);
    return {};
}

// Reads through a file descriptor. `owned` decides who closes it: true for a file opened here by
// path, false for a descriptor that stays the caller's.
class DescriptorArchive : public ArchiveSource {
public:
    DescriptorArchive(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
    ~DescriptorArchive() override {
        if (owned_) CloseFile(descriptor_);
    }
    // A copy would hold the same descriptor, and an owning pair would close it twice.
    DescriptorArchive(const DescriptorArchive&) = delete;
    DescriptorArchive& operator=(const DescriptorArchive&) = delete;

    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count, int* error) const override {
        return ReadUpToAt(descriptor_, offset, buffer, count, error);
    }

    // The end found by seeking, as for any file that can seek (a pipe
    // cannot); the descriptor's own offset is put back for its owner.
    Failure Length(std::uint64_t* length) const override {
        if (const int error = LengthBySeeking(descriptor_, length); error != 0)
            return SystemFault(QUARRIN_ERROR_READ, error, "cannot seek");
        return {};
    }

private:
    int descriptor_;
    bool owned_;
};

// An archive that lies in memory. Only the pointer is kept, so the caller's bytes must outlive
// this object.
class MemoryArchive : public ArchiveSource {
public:
    MemoryArchive(const void* data, std::size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

    // The error parameter has no name because memory gives no system error. After a short read the
    // caller's 0 stands, which ReadFailure words as an early end.
    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count, int*) const override {
        // Also keeps size_ - offset below from wrapping round. With 10 bytes, a read of 8 at
        // offset 7 gets 3, and one at offset 10 gets 0.
        if (offset >= size_) return 0;
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        if (got > 0) std::memcpy(buffer, data_ + offset, got);  // a read of nothing may come with no buffer
        return got;
    }

    Failure Length(std::uint64_t* length) const override {
        *length = size_;
        return {};
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// An archive behind the caller's read callback. The size is what the caller stated, and Length
// repeats it without asking the callback.
class CallbackArchive : public ArchiveSource {
public:
    CallbackArchive(quarrin_read_at_fn readAt, void* user, std::uint64_t size)
        : readAt_(readAt), user_(user), size_(size) {}

    // The callback is asked until the bytes are in, it gives none (the end)
    // or it fails; it is never asked past the archive's size.
    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count, int* error) const override {
        if (offset >= size_) return 0;
        // Clips the request to the archive's end; the test above ensures that the subtraction
        // cannot wrap.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        std::size_t done = 0;
        while (done < count) {
            std::size_t got = 0;
            // Each round asks only for what is still missing. For 8 bytes at offset 0, a callback
            // that gives 5 is next asked for 3 at offset 5.
            const int failed = readAt_(user_, offset + done, buffer + done, count - done, &got);
            // The min holds `done` at `count` even if the callback claims more than it was asked
            // for. Bytes that come with a failure are counted too, so this stands before the test
            // of `failed`.
            done += std::min(got, count - done);
            // The callback's own non-zero result becomes the error number, which ReadFailure later
            // puts into words with strerror.
            if (failed != 0) {
                *error = failed;
                break;
            }
            // Without this stop, a callback that has nothing more to give would be asked for ever.
            if (got == 0) break;
        }
        return done;
    }

    Failure Length(std::uint64_t* length) const override {
        *length = size_;
        return {};
    }

private:
    quarrin_read_at_fn readAt_;
    void* user_;
    std::uint64_t size_;
};

// The first fault of one directory record, or none.
Failure CheckRecord(const DirectoryRecord& record, std::size_t index, std::uint64_t recordOffset) {
    const auto at = static_cast<unsigned long long>(recordOffset);
    Failure failure;
    // Tested first, because the tests and ReadDirectory after it take the name as a C string,
    // which needs its NUL. The chain stops at the first match, so a record with several faults
    // reports one.
    if (std::memchr(record.fileName, '\0', NAME_FIELD_SIZE) == nullptr)
        failure = ArchiveFault(QUARRIN_ERROR_NAME_NOT_TERMINATED, 0, recordOffset,
                               "directory record %zu (offset %llu): the name has no NUL within its %zu bytes",
                               index, at, NAME_FIELD_SIZE);
    else if (record.fileName[0] == '\0')
        failure = ArchiveFault(QUARRIN_ERROR_EMPTY_NAME, 0, recordOffset,
                               "directory record %zu (offset %llu): the name is empty", index, at);
    else if (record.flags != ENTRY_STORED && record.flags != ENTRY_COMPRESSED)
        failure = ArchiveFault(QUARRIN_ERROR_BAD_FLAGS, 0, recordOffset,
                               "directory record %zu (offset %llu): flags %u, neither %u (stored) nor %u (compressed)",
                               index, at, record.flags, ENTRY_STORED, ENTRY_COMPRESSED);
    else if (record.size < 0)
        failure = ArchiveFault(QUARRIN_ERROR_NEGATIVE_SIZE, 0, recordOffset,
                               "directory record %zu (offset %llu): negative size %ld", index, at,
                               static_cast<long>(record.size));
    // The branches meet here so that the record's index is attached in one place; a sound record
    // passes through as well, with `failure` still empty.
    failure.WithEntry(index);
    return failure;
}

// The directory of `count` records that ends the archive of `length` bytes.
Failure ReadDirectory(const ArchiveSource& source, std::uint64_t length, std::size_t count,
                      std::vector<ArchiveEntry>* entries) {
    // Sample figures: an archive of 100 bytes with 2 entries has a directory of 36 bytes that
    // starts at offset 64, which leaves 60 bytes of data from offset 4 to 63.
    const std::uint64_t directorySize = std::uint64_t{count} * ENTRY_RECORD_SIZE;
    // ReadArchiveDirectory has already refused a length below HEADER_SIZE, so this subtraction
    // cannot wrap. The test must precede directoryStart, which would wrap if the directory were
    // larger than the archive.
    if (length - HEADER_SIZE < directorySize)
        return ArchiveFault(QUARRIN_ERROR_DIRECTORY_TRUNCATED, 0, length,
                            "truncated: the header announces %zu entries, whose directory takes %llu bytes, but "
                            "only %llu bytes follow the header",
                            count, static_cast<unsigned long long>(directorySize),
                            static_cast<unsigned long long>(length - HEADER_SIZE));
    const std::uint64_t directoryStart = length - directorySize;
    // Allocated only once the directory is known to fit the length. The count comes from a 16-bit
    // field, so this is at most 65535 * 18 = 1179630 bytes.
    std::vector<unsigned char> directory(directorySize);
    if (Failure failure = ReadExactly(source, directoryStart, directory.data(), directory.size())) return failure;

    entries->clear();
    entries->reserve(count);
    // Entries carry no offset on disk, so a running sum gives each its place. With sizes 20 and 40
    // the entries start at 4 and 24, and the sum ends at 64.
    std::uint64_t dataOffset = HEADER_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t recordOffset = directoryStart + i * ENTRY_RECORD_SIZE;
        const DirectoryRecord record = UnpackRecord(&directory[i * ENTRY_RECORD_SIZE]);
        if (Failure failure = CheckRecord(record, i, recordOffset)) return failure;
        // CheckRecord has refused negative sizes, so the cast keeps the value.
        const auto size = static_cast<std::uint32_t>(record.size);
        entries->push_back({record.fileName, record.flags, size, dataOffset, recordOffset});
        dataOffset += size;
    }
    // The data must end exactly where the directory starts, with no gap and no overlap. For an
    // archive without entries this means a length of just the 4 header bytes.
    if (dataOffset != directoryStart)
        return ArchiveFault(QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP, 0, directoryStart,
                            "the entry sizes add up to %llu bytes, but %llu bytes stand between the header and the "
                            "directory",
                            static_cast<unsigned long long>(dataOffset - HEADER_SIZE),
                            static_cast<unsigned long long>(directoryStart - HEADER_SIZE));
    return {};
}

// The sink asked to stop: the status says it all.
Failure StoppedBySink() { return Failure::Of(QUARRIN_ERROR_CALLBACK); }

// Counts what it takes and passes it on to `sink`, or only counts when that
// is null.
class CountingSink : public ByteSink {
public:
    explicit CountingSink(ByteSink* sink) : sink_(sink) {}
    bool Put(const unsigned char* bytes, std::size_t size) override {
        // A Put that the sink refuses is not counted at all. Expand relies on this to tell a stop
        // by the sink from a damaged stream.
        if (sink_ != nullptr && !sink_->Put(bytes, size)) return false;
        taken_ += size;
        return true;
    }
    std::uint64_t taken() const { return taken_; }

private:
    ByteSink* sink_;
    std::uint64_t taken_ = 0;
};

}  // namespace

// On failure *source stays empty, since it is reset first and set only at the end; on success the
// new source owns the descriptor.
Failure OpenArchiveFile(const char* path, std::unique_ptr<ArchiveSource>* source) {
    source->reset();
    int descriptor = -1;
    if (const int error = OpenForReading(path, &descriptor); error != 0)
        return SystemFault(QUARRIN_ERROR_OPEN, error, "cannot open");
    // A folder may open for reading without complaint.
    if (FileFacts facts; DescribeOpenFile(descriptor, &facts) == 0 && facts.directory) {
        // No DescriptorArchive owns the descriptor yet, so it has to be closed by hand here.
        CloseFile(descriptor);
        return SystemFault(QUARRIN_ERROR_OPEN, EISDIR, "cannot open");
    }
    *source = std::make_unique<DescriptorArchive>(descriptor, true);
    return {};
}

// The descriptor remains the caller's: it must stay open while the source is used, and the source
// does not close it.
std::unique_ptr<ArchiveSource> DescriptorSource(int descriptor) {
    return std::make_unique<DescriptorArchive>(descriptor, false);
}

std::unique_ptr<ArchiveSource> MemorySource(const void* data, std::size_t size) {
    return std::make_unique<MemoryArchive>(data, size);
}

// Both the callback and what `user` points at are used on later reads, so they must last as long
// as the source.
std::unique_ptr<ArchiveSource> CallbackSource(quarrin_read_at_fn readAt, void* user, std::uint64_t size) {
    return std::make_unique<CallbackArchive>(readAt, user, size);
}

// Works from the outside in: length, header, version word, directory. Each step relies on the one
// before it, and after a failure `entries` is empty.
Failure ReadArchiveDirectory(const ArchiveSource& source, std::vector<ArchiveEntry>* entries) {
    entries->clear();
    std::uint64_t length = 0;
    if (Failure failure = source.Length(&length)) return failure;
    if (length < HEADER_SIZE)
        return ArchiveFault(QUARRIN_ERROR_TOO_SHORT, 0, 0, "too short: %llu bytes, less than the %zu-byte header",
                            static_cast<unsigned long long>(length), HEADER_SIZE);

    unsigned char header[HEADER_SIZE];
    if (Failure failure = ReadExactly(source, 0, header, sizeof header)) return failure;
    const std::uint16_t count = GetUint16(header);
    const std::uint16_t versionWord = GetUint16(header + 2);
    // Checked before the count is used, so that a foreign file is reported as such and not as an
    // archive with a broken directory.
    if (versionWord != ARCHIVE_VERSION)
        return ArchiveFault(QUARRIN_ERROR_BAD_VERSION, 0, 2, "not a Quarrin archive: version word 0x%04x, not 0x%04x",
                            versionWord, ARCHIVE_VERSION);

    // A finished archive of 256 entries has the same four header bytes as an unfinished one,
    // because 00 01 reads as 0x0100 = 256. The directory is therefore tried first, and only its
    // failure can mean unfinished. A read error keeps its own status, as it says nothing about the
    // archive's content.
    Failure failure = ReadDirectory(source, length, count, entries);
    // While the archiver works, the header holds the version word twice.  A
    // run that ended early leaves it so, with no directory behind the data.
    if (failure && failure.status() != QUARRIN_ERROR_READ && count == ARCHIVE_VERSION) {
        entries->clear();
        return ArchiveFault(QUARRIN_ERROR_UNFINISHED, 0, 0,
                            "unfinished: the header still reads 00 01 00 01 and no directory fits, so the archiver "
                            "stopped before it wrote the directory");
    }
    // ReadDirectory may have added some records before it met a bad one; a partial list must not
    // reach the caller.
    if (failure) entries->clear();
    return failure;
}

// Tells whether a name can stand as a bare file name in a folder. Length is not judged here, so a
// name of 20 bytes can pass.
quarrin_status ValidateEntryName(std::string_view name) {
    if (name.empty()) return QUARRIN_ERROR_EMPTY_NAME;
    // A NUL would cut the name the system is given short.
    if (name.find('\0') != std::string_view::npos) return QUARRIN_ERROR_NAME_WITH_NUL;
    if (name == "." || name == "..") return QUARRIN_ERROR_DOT_NAME;
    // Must come before the search for separators, which would also match: "/a" is reported as
    // absolute, "a/b" and "\a" as names with a separator.
    if (name.front() == '/') return QUARRIN_ERROR_ABSOLUTE_NAME;
    if (name.find_first_of("/\\") != std::string_view::npos) return QUARRIN_ERROR_NAME_WITH_SEPARATOR;
    return QUARRIN_OK;
}

// The buffer is left uninitialised, which is enough because only the bytes a read has just
// delivered are used from it.
EntryExpander::EntryExpander() : input_(std::make_unique_for_overwrite<unsigned char[]>(READ_PIECE)) {}

Failure EntryExpander::Expand(const ArchiveSource& source, const ArchiveEntry& entry, ByteSink* sink,
                              std::uint64_t* extractedSize, const ReadProgress& progress) {
    *extractedSize = 0;
    // A stored entry's expanded size is its size on disk, so with no sink there is nothing to
    // read. A compressed entry must still be decoded in full to learn its size.
    if (entry.flags == ENTRY_STORED && sink == nullptr) {
        *extractedSize = entry.size;
        return {};
    }
    const bool compressed = entry.flags == ENTRY_COMPRESSED;
    CountingSink out(sink);
    // Expanders are reused through the pool, so the decoder may still hold the state of an earlier
    // entry.
    if (compressed) decoder_.Start();
    std::uint64_t read = 0;
    Failure failure;
    while (read < entry.size) {
        // Asks for at most one piece and never past the entry's end, where the next entry or the
        // directory begins. An entry of size 0 skips the loop.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(READ_PIECE, entry.size - read));
        int error = 0;
        const std::size_t got = source.ReadAt(entry.dataOffset + read, input_.get(), wanted, &error);
        // What a short read did deliver is passed on before the shortfall is looked at, so the
        // caller gets all the output there is.
        const bool more = compressed ? decoder_.Feed(input_.get(), got, out) : out.Put(input_.get(), got);
        read += got;
        if (progress) progress(read);
        // Comes before the test for a short read, so when both happen in one round the sink's stop
        // is what gets reported.
        if (!more) {
            *extractedSize = out.taken();
            return StoppedBySink();
        }
        if (got < wanted) {
            // `read` already includes the bytes that came, so the offset names the first missing
            // byte.
            failure = ReadFailure(error, entry.dataOffset + read);
            break;
        }
    }
    // After a failed read the items before it still go out.
    const bool complete = !compressed || decoder_.Finish(out);
    *extractedSize = out.taken();
    // The read failure goes first: a stream that broke off for lack of input would otherwise be
    // reported as cut.
    if (failure) return failure;
    // Finish can push out more bytes, and the sink may refuse them. CountingSink's total then
    // stays behind the decoder's, which marks a stop by the sink and not a fault in the stream.
    if (compressed && out.taken() < decoder_.Expanded())
        return StoppedBySink();
    if (!complete)
        return ArchiveFault(QUARRIN_ERROR_STREAM_CUT, 0, entry.dataOffset + entry.size,
                            "the compressed stream ends inside an item (archive offset %llu)",
                            static_cast<unsigned long long>(entry.dataOffset + entry.size));
    return {};
}

// Drops the archive held before, even if the new one turns out to be bad. The source is kept only
// on success; otherwise it is destroyed with the parameter, which closes a descriptor it owns.
Failure ArchiveReader::Open(std::unique_ptr<ArchiveSource> source) {
    Close();
    Failure failure = ReadArchiveDirectory(*source, &entries_);
    if (!failure) source_ = std::move(source);
    return failure;
}

void ArchiveReader::Close() {
    source_.reset();
    entries_.clear();
}

// Needs a successful Open and an index below the number of entries; neither is checked. The
// expander is taken out of the pool for the whole call, so calls that overlap share the source but
// not a decoder or buffer.
Failure ArchiveReader::Expand(std::size_t index, ByteSink* sink, std::uint64_t* extractedSize,
                              const ReadProgress& progress) {
    std::unique_ptr<EntryExpander> expander = TakeExpander();
    Failure failure = expander->Expand(*source_, entries_[index], sink, extractedSize, progress);
    // Returned after a failure too, since Expand starts the decoder afresh for each compressed
    // entry.
    GiveBack(std::move(expander));
    return failure;
}

// Gives an entry's bytes as they lie in the archive, without decoding. As in Expand, the archive
// must be open and the index valid.
Failure ArchiveReader::ReadPacked(std::size_t index, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                                  std::size_t* got) const {
    const ArchiveEntry& entry = entries_[index];
    *got = 0;
    // Reading at or past the entry's end succeeds with 0 bytes, so a caller can loop until it gets
    // none.
    if (offset >= entry.size) return {};
    // For an entry of 100 bytes, a request for 50 at offset 90 is cut to 10; getting those 10 is a
    // full success.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size - offset));
    int error = 0;
    *got = source_->ReadAt(entry.dataOffset + offset, buffer, wanted, &error);
    // The bytes that did arrive stay in the buffer and in *got, and the failure points just behind
    // them.
    if (*got < wanted) return ReadFailure(error, entry.dataOffset + offset + *got);
    return {};
}

std::unique_ptr<EntryExpander> ArchiveReader::TakeExpander() {
    {
        // The lock covers only the pool. It is released before a new expander is made, so that
        // allocation does not hold up other callers.
        std::lock_guard lock(poolMutex_);
        if (!pool_.empty()) {
            std::unique_ptr<EntryExpander> expander = std::move(pool_.back());
            pool_.pop_back();
            return expander;
        }
    }
    return std::make_unique<EntryExpander>();
}

void ArchiveReader::GiveBack(std::unique_ptr<EntryExpander> expander) {
    std::lock_guard lock(poolMutex_);
    // The limit bounds the memory kept after a burst of parallel calls; an expander beyond it is
    // freed with the parameter.
    if (pool_.size() < POOL_LIMIT) pool_.push_back(std::move(expander));
}

}  // namespace quarrin
