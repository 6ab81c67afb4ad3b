// Reading an archive: its structure checked, its entries found, each entry's
// original bytes recovered.
//
// The format has no magic number and no checksum, so structure is all there
// is to check: the header, a directory that exactly fills the end of the
// file, sound records, and compressed streams that end on an item boundary.
// Nothing here prints or exits: every problem comes back as an ArchiveProblem
// value that says what is wrong and where, and the caller decides what to say.
#ifndef QUARRIN_ARCHIVE_ARCHIVE_READER_H
#define QUARRIN_ARCHIVE_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lzss/decoder.h"

namespace quarrin {

enum class ArchiveFault {
    NONE,
    CANNOT_OPEN,          // the system refused to open the file, or it is a folder
    CANNOT_READ,          // a read or seek failed, or the file ended sooner than it did a moment ago
    TOO_SHORT,            // fewer bytes than the header
    BAD_VERSION,          // the version word is not ARCHIVE_VERSION
    UNFINISHED,           // the provisional header, and no directory that fits
    DIRECTORY_TRUNCATED,  // the file is too short for the directory the header announces
    NAME_NOT_TERMINATED,  // no NUL within a record's name field
    EMPTY_NAME,
    BAD_FLAGS,            // neither ENTRY_STORED nor ENTRY_COMPRESSED
    NEGATIVE_SIZE,
    SIZES_DO_NOT_ADD_UP,  // the data area is not exactly the sum of the entry sizes
    STREAM_CUT,           // a compressed stream ends inside an item
    ABSOLUTE_NAME,        // unsafe to extract: starts with "/"
    NAME_WITH_SEPARATOR,  // unsafe to extract: holds "/" or "\"
    DOT_NAME,             // unsafe to extract: "." or ".."
    NAME_NOT_CONVERTED,   // the name is not in the character set it was to be converted from
};

struct ArchiveProblem {
    // A reason longer than this is cut to this many bytes.
    static constexpr std::size_t REASON_LIMIT = 255;

    ArchiveFault fault = ArchiveFault::NONE;
    std::uint64_t offset = 0;  // where in the archive the fault lies
    std::string reason;        // the fault in words, with the values found
    explicit operator bool() const { return fault != ArchiveFault::NONE; }
};

struct ArchiveEntry {
    std::string name;
    std::uint8_t flags;         // ENTRY_STORED or ENTRY_COMPRESSED
    std::uint32_t size;         // bytes in the data area
    std::uint64_t dataOffset;   // where those bytes start in the archive
    std::uint64_t recordOffset; // where the entry's directory record starts
    // Set by a caller that converts names from another character set and
    // found this one not in it: why, in words.  The name keeps its bytes.
    std::string unconvertedName = {};
};

// A read-only stream over `size` bytes at `data`, which must outlive it; for
// archives held in memory.  Null when the system refuses.
std::FILE* OpenMemoryStream(const unsigned char* data, std::size_t size);

// Opens `path` for reading into *file (the caller closes it).  A folder is
// refused with CANNOT_OPEN, like a file the system will not open.
ArchiveProblem OpenArchiveFile(const char* path, std::FILE** file);

// Reads the header and the directory of the archive open in `file` (any
// seekable stream, fmemopen(3) included) and checks the structure: at least
// the header, the version word, a directory that exactly fills the end of the
// file, records with a terminated non-empty name, flags 0 or 1 and a size
// that is not negative.  On success *entries holds one entry per record, in
// directory order.  A failure on a provisional header (00 01 00 01) is
// reported as UNFINISHED: the archiver stopped before writing its directory.
ArchiveProblem ReadArchiveDirectory(std::FILE* file, std::vector<ArchiveEntry>* entries);

// Whether `name` can be created inside the extraction folder and nowhere
// else: absolute names, names with "/" or "\", "." and ".." cannot, nor
// can an empty one.
ArchiveProblem CheckEntryName(const std::string& name);

// How far an expansion has got: called after each piece of an entry's
// archive bytes is read, with the count of its bytes read so far.
using ReadProgress = std::function<void(std::uint64_t bytesRead)>;

// Expands entries, one at a time, keeping its buffers from one to the next.
// The archive's bytes are read READ_PIECE at a time: with pread(2) when the
// stream has a descriptor, so that expanders on several threads can share
// one archive (each thread with an expander of its own), or else through the
// stream itself.
class EntryExpander {
public:
    static constexpr std::size_t READ_PIECE = 128 * 1024;

    EntryExpander();

    // Passes the original bytes of `entry` to `sink`, or only counts them
    // when `sink` is null, and sets *extractedSize.  A stored entry's count
    // needs no reading; a compressed entry is decoded to its end, and
    // STREAM_CUT comes back when its stream stops inside an item (what came
    // before has been passed on).  Each entry is expanded as if it were the
    // first of a run: ring positions that a stream reads before writing them
    // hold zeros, whichever entries were expanded before (Encode's streams
    // never read them unwritten).  Stops, with no problem, where the sink
    // asks to.
    ArchiveProblem Expand(std::FILE* file, const ArchiveEntry& entry, ByteSink* sink, std::uint64_t* extractedSize,
                          const ReadProgress& progress = {});

private:
    StreamDecoder decoder_;
    std::unique_ptr<unsigned char[]> input_;
};

// Writes the original bytes of `entry` to `out`, or only counts them when
// `out` is null, with an expander of its own (EntryExpander::Expand).
// Failed writes are left to the caller to find with ferror(out).
ArchiveProblem ExpandEntry(std::FILE* file, const ArchiveEntry& entry, std::FILE* out,
                           std::uint64_t* extractedSize);

// A sink that writes to a stream, leaving failed writes for ferror(3).
class StreamSink : public ByteSink {
public:
    explicit StreamSink(std::FILE* out) : out_(out) {}
    bool Put(const unsigned char* bytes, std::size_t size) override;

private:
    std::FILE* out_;
};

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_ARCHIVE_READER_H
