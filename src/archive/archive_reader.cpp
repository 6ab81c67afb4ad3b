/*
 * Turns an archive file into a checked list of entries and then gives back each entry's bytes. A
 * caller opens a stream with OpenArchiveFile or OpenMemoryStream, has ReadArchiveDirectory fill
 * the entry list, and hands the entries to an EntryExpander or to ExpandEntry. The offsets and
 * sizes that the directory pass works out are what expansion later reads by, so the list must come
 * from the same archive. Faults travel back as ArchiveProblem values, where an empty one tests
 * false and means success.
 */
#include "archive/archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "archive/archive_format.h"

namespace quarrin {

namespace {

// The attribute lets the compiler check the arguments from the fourth on against the format in the
// third.
ArchiveProblem Problem(ArchiveFault fault, std::uint64_t offset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

ArchiveProblem Problem(ArchiveFault fault, std::uint64_t offset, const char* format, ...) {
    // The extra byte is for the NUL; vsnprintf cuts longer text there instead of running past the
    // buffer.
    char reason[ArchiveProblem::REASON_LIMIT + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    return {fault, offset, reason};
}

// A read that fell short at `offset`: the system's reason when there is one
// (`error`), otherwise the file ended there (it shrank after its length was
// taken).
ArchiveProblem ReadFailure(int error, std::uint64_t offset) {
    // The copy of errno is passed in as a plain number, so callers that read without a stdio
    // stream can share this wording.
    if (error != 0) return Problem(ArchiveFault::CANNOT_READ, offset, "cannot read at offset %llu: %s",
                                   static_cast<unsigned long long>(offset), std::strerror(error));
    return Problem(ArchiveFault::CANNOT_READ, offset, "the file ends early, at offset %llu",
                   static_cast<unsigned long long>(offset));
}

// errno is looked at only when the stream's error flag is set. After a plain end of file it may
// still hold a value from some earlier call, which would give a false reason.
ArchiveProblem ReadFailure(std::FILE* file, std::uint64_t offset) {
    return ReadFailure(std::ferror(file) ? errno : 0, offset);
}

ArchiveProblem SeekTo(std::FILE* file, std::uint64_t offset) {
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return Problem(ArchiveFault::CANNOT_READ, offset, "cannot seek to offset %llu: %s",
                       static_cast<unsigned long long>(offset), std::strerror(errno));
    return {};
}

ArchiveProblem ReadAt(std::FILE* file, std::uint64_t offset, unsigned char* buffer, std::size_t count) {
    if (ArchiveProblem problem = SeekTo(file, offset)) return problem;
    // A short count is a failure here because callers ask for ranges inside the length they have
    // already measured.
    if (std::fread(buffer, 1, count, file) != count) return ReadFailure(file, offset);
    return {};
}

// The first fault of one directory record, or none.
ArchiveProblem CheckRecord(const FILEINFO& record, std::size_t index, std::uint64_t recordOffset) {
    const auto at = static_cast<unsigned long long>(recordOffset);
    // This test has to come before anything treats the name as a C string: the empty-name test and
    // the std::string built in ReadDirectory both rely on a NUL inside the field.
    if (std::memchr(record.fileName, '\0', NAME_FIELD_SIZE) == nullptr)
        return Problem(ArchiveFault::NAME_NOT_TERMINATED, recordOffset,
                       "directory record %zu (offset %llu): the name has no NUL within its %zu bytes", index, at,
                       NAME_FIELD_SIZE);
    if (record.fileName[0] == '\0')
        return Problem(ArchiveFault::EMPTY_NAME, recordOffset, "directory record %zu (offset %llu): the name is empty",
                       index, at);
    if (record.flags != ENTRY_STORED && record.flags != ENTRY_COMPRESSED)
        return Problem(ArchiveFault::BAD_FLAGS, recordOffset,
                       "directory record %zu (offset %llu): flags %u, neither %u (stored) nor %u (compressed)", index,
                       at, record.flags, ENTRY_STORED, ENTRY_COMPRESSED);
    // The record's size is signed. Refusing negative values here makes the later cast to uint32_t
    // keep the value unchanged.
    if (record.size < 0)
        return Problem(ArchiveFault::NEGATIVE_SIZE, recordOffset,
                       "directory record %zu (offset %llu): negative size %ld", index, at,
                       static_cast<long>(record.size));
    return {};
}

// The directory of `count` records that ends the file of `length` bytes.
ArchiveProblem ReadDirectory(std::FILE* file, std::uint64_t length, std::size_t count,
                             std::vector<ArchiveEntry>* entries) {
    // Widened before multiplying, so the product is computed in 64 bits whatever the width of
    // size_t.
    const std::uint64_t directorySize = std::uint64_t{count} * ENTRY_RECORD_SIZE;
    // The subtraction cannot wrap, because ReadArchiveDirectory has already refused files shorter
    // than the header.
    if (length - HEADER_SIZE < directorySize)
        return Problem(ArchiveFault::DIRECTORY_TRUNCATED, length,
                       "truncated: the header announces %zu entries, whose directory takes %llu bytes, but only %llu "
                       "bytes follow the header",
                       count, static_cast<unsigned long long>(directorySize),
                       static_cast<unsigned long long>(length - HEADER_SIZE));
    const std::uint64_t directoryStart = length - directorySize;
    std::vector<unsigned char> directory(directorySize);
    if (ArchiveProblem problem = ReadAt(file, directoryStart, directory.data(), directory.size())) return problem;

    entries->clear();
    // Records hold no data offset, so each is derived from the sizes before it. Sizes 10, 0 and 5
    // give offsets HEADER_SIZE, HEADER_SIZE + 10 and HEADER_SIZE + 10, and the directory must then
    // start at HEADER_SIZE + 15.
    std::uint64_t dataOffset = HEADER_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t recordOffset = directoryStart + i * ENTRY_RECORD_SIZE;
        const FILEINFO record = UnpackRecord(&directory[i * ENTRY_RECORD_SIZE]);
        if (ArchiveProblem problem = CheckRecord(record, i, recordOffset)) return problem;
        const auto size = static_cast<std::uint32_t>(record.size);
        entries->push_back({record.fileName, record.flags, size, dataOffset, recordOffset});
        dataOffset += size;
    }
    // Equality rules out both a gap before the directory and entries that would run into it. It
    // also means that every entry's range lies inside the data area.
    if (dataOffset != directoryStart)
        return Problem(ArchiveFault::SIZES_DO_NOT_ADD_UP, directoryStart,
                       "the entry sizes add up to %llu bytes, but %llu bytes stand between the header and the "
                       "directory",
                       static_cast<unsigned long long>(dataOffset - HEADER_SIZE),
                       static_cast<unsigned long long>(directoryStart - HEADER_SIZE));
    return {};
}

// Reads up to `count` bytes at `offset` into `buffer`: how many, fewer only
// at the end of the file or when a read fails (*error then holds its errno).
std::size_t ReadArchiveAt(std::FILE* file, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                          int* error) {
    *error = 0;
    // A stream from fmemopen has no descriptor, and fileno returns -1 for it; such streams take
    // the seek-and-read path, which moves the shared stream position.
    const int descriptor = fileno(file);
    if (descriptor < 0) {
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            *error = errno;
            return 0;
        }
        const std::size_t got = std::fread(buffer, 1, count, file);
        if (got < count && std::ferror(file)) *error = errno;
        return got;
    }
    std::size_t got = 0;
    while (got < count) {
        // pread takes its own offset and leaves the file position alone. It may return fewer bytes
        // than asked, so the loop continues from offset + got, and a call interrupted by a signal
        // is simply repeated.
        const ssize_t n = pread(descriptor, buffer + got, count - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // End of file leaves *error at zero, which ReadFailure later words as a file that ends
            // early.
            break;
        } else if (errno != EINTR) {
            *error = errno;
            break;
        }
    }
    return got;
}

// Takes the bytes of an entry that is only counted.
class CountingSink : public ByteSink {
public:
    // Returning true keeps the decoder going to the end of the entry, so the count is complete and
    // a cut stream is still noticed.
    bool Put(const unsigned char*, std::size_t) override { return true; }
};

}  // namespace

std::FILE* OpenMemoryStream(const unsigned char* data, std::size_t size) {
    static unsigned char none;  // fmemopen wants a buffer even for no bytes
    // Casting away const is sound because mode "rb" gives a stream that is never written to.
    return fmemopen(size == 0 ? &none : const_cast<unsigned char*>(data), size, "rb");
}

ArchiveProblem OpenArchiveFile(const char* path, std::FILE** file) {
    *file = std::fopen(path, "rb");
    if (*file == nullptr) return Problem(ArchiveFault::CANNOT_OPEN, 0, "cannot open: %s", std::strerror(errno));
    struct stat status;
    // fopen(3) opens a folder for reading without complaint.
    if (fstat(fileno(*file), &status) == 0 && S_ISDIR(status.st_mode)) {
        // Closed and set to null, so that after a failure the caller has nothing to close.
        std::fclose(*file);
        *file = nullptr;
        return Problem(ArchiveFault::CANNOT_OPEN, 0, "cannot open: %s", std::strerror(EISDIR));
    }
    return {};
}

ArchiveProblem ReadArchiveDirectory(std::FILE* file, std::vector<ArchiveEntry>* entries) {
    entries->clear();
    if (fseeko(file, 0, SEEK_END) != 0)
        return Problem(ArchiveFault::CANNOT_READ, 0, "cannot seek: %s", std::strerror(errno));
    // The length comes from the stream itself rather than from fstat, so memory streams work too.
    const off_t end = ftello(file);
    if (end < 0) return Problem(ArchiveFault::CANNOT_READ, 0, "cannot seek: %s", std::strerror(errno));
    const auto length = static_cast<std::uint64_t>(end);
    if (length < HEADER_SIZE)
        return Problem(ArchiveFault::TOO_SHORT, 0, "too short: %llu bytes, less than the %zu-byte header",
                       static_cast<unsigned long long>(length), HEADER_SIZE);

    unsigned char header[HEADER_SIZE];
    if (ArchiveProblem problem = ReadAt(file, 0, header, sizeof header)) return problem;
    const std::uint16_t count = GetUint16(header);
    const std::uint16_t versionWord = GetUint16(header + 2);
    if (versionWord != ARCHIVE_VERSION)
        return Problem(ArchiveFault::BAD_VERSION, 2, "not a Quarrin archive: version word 0x%04x, not 0x%04x",
                       versionWord, ARCHIVE_VERSION);

    // An archive with exactly ARCHIVE_VERSION entries has the same header as an unfinished one.
    // The directory is therefore tried first, and only its failure decides; a read failure keeps
    // its own fault, since it says nothing about the structure.
    ArchiveProblem problem = ReadDirectory(file, length, count, entries);
    // While the archiver works, the header holds the version word twice.  A
    // run that ended early leaves it so, with no directory behind the data.
    if (problem && problem.fault != ArchiveFault::CANNOT_READ && count == ARCHIVE_VERSION) {
        entries->clear();
        return Problem(ArchiveFault::UNFINISHED, 0,
                       "unfinished: the header still reads 00 01 00 01 and no directory fits, so the archiver stopped "
                       "before it wrote the directory");
    }
    // ReadDirectory may have added some entries before it met a bad record; callers get a full
    // list or an empty one.
    if (problem) entries->clear();
    return problem;
}

ArchiveProblem CheckEntryName(const std::string& name) {
    if (name.empty()) return Problem(ArchiveFault::EMPTY_NAME, 0, "refused: the name is empty");
    // Whole names are compared, so a name such as "..a" passes.
    if (name == "." || name == "..")
        return Problem(ArchiveFault::DOT_NAME, 0, "refused: the name stands for a folder, not a file");
    // front() needs the non-empty name ensured above. The separator test below would also catch a
    // leading slash, but this one reports the more exact fault.
    if (name.front() == '/') return Problem(ArchiveFault::ABSOLUTE_NAME, 0, "refused: an absolute name would leave the folder");
    if (name.find_first_of("/\\") != std::string::npos)
        return Problem(ArchiveFault::NAME_WITH_SEPARATOR, 0, "refused: a name with a path separator could leave the folder");
    return {};
}

// The buffer is left uninitialised, since each piece is read into it before any of it is passed
// on.
EntryExpander::EntryExpander() : input_(std::make_unique_for_overwrite<unsigned char[]>(READ_PIECE)) {}

ArchiveProblem EntryExpander::Expand(std::FILE* file, const ArchiveEntry& entry, ByteSink* sink,
                                     std::uint64_t* extractedSize, const ReadProgress& progress) {
    *extractedSize = 0;
    // With nothing to deliver, the directory's size is already the answer, so no byte is read and
    // progress is not called.
    if (entry.flags == ENTRY_STORED && sink == nullptr) {
        *extractedSize = entry.size;
        return {};
    }
    const bool compressed = entry.flags == ENTRY_COMPRESSED;
    CountingSink counter;
    ByteSink& out = sink != nullptr ? *sink : counter;
    // The decoder is kept from one entry to the next, so it must be restarted before the first
    // Feed.
    if (compressed) decoder_.Start();
    std::uint64_t read = 0;
    ArchiveProblem problem;
    while (read < entry.size) {
        // An entry of 300000 bytes is read as 131072, 131072 and 37856 bytes.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(READ_PIECE, entry.size - read));
        int error = 0;
        const std::size_t got = ReadArchiveAt(file, entry.dataOffset + read, input_.get(), wanted, &error);
        // Whatever arrived is passed on before the short read is examined, so bytes ahead of a
        // failure still reach the sink.
        const bool more = compressed ? decoder_.Feed(input_.get(), got, out) : out.Put(input_.get(), got);
        read += got;
        if (progress) progress(read);
        // A sink that wants no more ends the run here, ahead of the short-read test and without
        // Finish, so neither a read failure nor a cut stream is reported.
        if (!more) {
            *extractedSize = compressed ? decoder_.Expanded() : read;
            return {};
        }
        if (got < wanted) {
            // read already includes the bytes just received, so the offset named is that of the
            // first missing byte.
            problem = ReadFailure(error, entry.dataOffset + read);
            break;
        }
    }
    if (!compressed) {
        *extractedSize = read;
        return problem;
    }
    // After a failed read the items before it still go out.
    const bool complete = decoder_.Finish(out);
    *extractedSize = decoder_.Expanded();
    // The read failure goes first: a stream missing its tail may well look cut, but that would be
    // only a consequence.
    if (problem) return problem;
    if (!complete)
        return Problem(ArchiveFault::STREAM_CUT, entry.dataOffset + entry.size,
                       "the compressed stream ends inside an item (archive offset %llu)",
                       static_cast<unsigned long long>(entry.dataOffset + entry.size));
    return {};
}

bool StreamSink::Put(const unsigned char* bytes, std::size_t size) {
    // The returned count can be ignored because the stream's error flag stays set until it is
    // cleared, so ferror still tells after later writes.
    std::fwrite(bytes, 1, size, out_);
    // Expansion goes on after a failed write, so that damage is still found
    // and reported first.
    return true;
}

ArchiveProblem ExpandEntry(std::FILE* file, const ArchiveEntry& entry, std::FILE* out,
                           std::uint64_t* extractedSize) {
    const auto expander = std::make_unique<EntryExpander>();
    StreamSink sink(out);
    // A null stream becomes a null sink, which makes Expand count instead of write; the StreamSink
    // is then never called.
    return expander->Expand(file, entry, out != nullptr ? &sink : nullptr, extractedSize);
}

}  // namespace quarrin
