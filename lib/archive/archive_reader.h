// Reading an archive: its structure checked, its entries found, each entry's
// original bytes recovered.
//
// The format has no magic number and no checksum, so structure is all there
// is to check: the header, a directory that exactly fills the end of the
// archive, sound records, and compressed streams that end on an item
// boundary.  Nothing here prints or exits: every problem comes back as a
// Failure (common/failure.h) that says what is wrong and where (its offset
// in the archive, its message with the values found, the directory record
// at fault as its entry), and the caller decides what to say.
//
// The archive's bytes come from an ArchiveSource, read at an offset, so that
// several threads can read entries of one archive at once: a descriptor
// (pread), memory, or a caller's callback.
#ifndef QUARRIN_ARCHIVE_ARCHIVE_READER_H
#define QUARRIN_ARCHIVE_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "lzss/decoder.h"
#include "quarrin.h"

namespace quarrin {

struct ArchiveEntry {
    std::string name;           // the record's name bytes, up to its NUL
    std::uint8_t flags;         // ENTRY_STORED or ENTRY_COMPRESSED
    std::uint32_t size;         // bytes in the data area
    std::uint64_t dataOffset;   // where those bytes start in the archive
    std::uint64_t recordOffset; // where the entry's directory record starts
};

// Where an archive's bytes are read from.  Reads may come from several
// threads at once.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // Up to `count` bytes at `offset` into `buffer`: how many, fewer only at
    // the end of the archive or when a read fails (*error then holds its
    // errno, and is left alone otherwise).
    virtual std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count,
                               int* error) const = 0;
    // The archive's length into *length, or why it cannot be had.
    virtual Failure Length(std::uint64_t* length) const = 0;
};

// The file at `path`, opened for reading into *source, which closes it.  A
// folder is refused with QUARRIN_ERROR_OPEN, like a file the system will not
// open.
Failure OpenArchiveFile(const char* path, std::unique_ptr<ArchiveSource>* source);

// The open descriptor `descriptor`, read with pread(2); the caller keeps it
// open while the source lives, and closes it.
std::unique_ptr<ArchiveSource> DescriptorSource(int descriptor);

// The `size` bytes at `data`, which must outlive the source.
std::unique_ptr<ArchiveSource> MemorySource(const void* data, std::size_t size);

// `size` bytes read through the caller's `readAt` with `user`.
std::unique_ptr<ArchiveSource> CallbackSource(quarrin_read_at_fn readAt, void* user, std::uint64_t size);

// Reads the header and the directory of the archive in `source` and checks
// the structure: at least the header, the version word, a directory that
// exactly fills the end of the archive, records with a terminated non-empty
// name, flags 0 or 1 and a size that is not negative.  On success *entries
// holds one entry per record, in directory order; on a failure it is empty.
// A failure on a provisional header (00 01 00 01) is reported as
// QUARRIN_ERROR_UNFINISHED: the archiver stopped before writing its directory.
Failure ReadArchiveDirectory(const ArchiveSource& source, std::vector<ArchiveEntry>* entries);

// Whether `name` can be created inside the extraction folder and nowhere
// else: QUARRIN_OK, or QUARRIN_ERROR_EMPTY_NAME, _NAME_WITH_NUL, _DOT_NAME
// ("." and ".."), _ABSOLUTE_NAME or _NAME_WITH_SEPARATOR ("/" or "\").
quarrin_status ValidateEntryName(std::string_view name);

// How far an expansion has got: called after each piece of an entry's
// archive bytes is read, with the count of its bytes read so far.
using ReadProgress = std::function<void(std::uint64_t bytesRead)>;

// Expands entries, one at a time, keeping its buffers from one to the next;
// one thread uses an expander at a time.  The archive's bytes are read
// READ_PIECE at a time.
class EntryExpander {
public:
    static constexpr std::size_t READ_PIECE = 128 * 1024;

    EntryExpander();

    // Passes the original bytes of `entry` to `sink`, or only counts them
    // when `sink` is null, and sets *extractedSize to the bytes the sink
    // took.  A stored entry's count needs no reading; a compressed entry is
    // decoded to its end, and QUARRIN_ERROR_STREAM_CUT comes back when its
    // stream stops inside an item (what came before has been passed on).
    // Each entry is expanded as if it were the first of a run: ring
    // positions that a stream reads before writing them hold zeros,
    // whichever entries were expanded before (Encode's streams never read
    // them unwritten).  QUARRIN_ERROR_CALLBACK where the sink asks to stop.
    Failure Expand(const ArchiveSource& source, const ArchiveEntry& entry, ByteSink* sink, std::uint64_t* extractedSize,
                   const ReadProgress& progress = {});

private:
    StreamDecoder decoder_;
    std::unique_ptr<unsigned char[]> input_;
};

// An archive open on a source, its directory read and checked, shared by the
// threads that expand its entries.  Open and Close are for one thread while
// no other uses the reader; Expand may run on many at once.
class ArchiveReader {
public:
    // Checks the archive in `source` and keeps it; on a failure the reader
    // holds no archive.
    Failure Open(std::unique_ptr<ArchiveSource> source);
    void Close();

    bool IsOpen() const { return source_ != nullptr; }
    const ArchiveSource& source() const { return *source_; }
    const std::vector<ArchiveEntry>& entries() const { return entries_; }

    // EntryExpander::Expand of entry `index` (in range), on an expander
    // taken from the reader's pool for the call.
    Failure Expand(std::size_t index, ByteSink* sink, std::uint64_t* extractedSize, const ReadProgress& progress = {});

    // Up to `count` of entry `index`'s bytes as the archive holds them, from
    // `offset` within the entry, into `buffer`; *got is how many (fewer only
    // at the entry's end, or with the problem of a read that failed).
    Failure ReadPacked(std::size_t index, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                       std::size_t* got) const;

private:
    // Idle expanders kept for later calls, at most: one per thread that
    // reads at once, on any machine the tools run on.
    static constexpr std::size_t POOL_LIMIT = 64;

    std::unique_ptr<EntryExpander> TakeExpander();
    void GiveBack(std::unique_ptr<EntryExpander> expander);

    std::unique_ptr<ArchiveSource> source_;
    std::vector<ArchiveEntry> entries_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<EntryExpander>> pool_;  // under poolMutex_
};

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_ARCHIVE_READER_H
