// Writing an archive: Quarrin's writer as a value.
//
// The writer keeps the threshold, the directory records so far, where the
// bytes go (a descriptor or the caller's callback) and the ring bytes the
// last compression left.  Entries are written in the order they are added;
// the directory and the final header at the end (CloseArchive).
//
// Failures are values.  A refused entry (a name that is empty, longer than
// MAX_NAME_LENGTH or holding a NUL; one entry past MAX_ENTRIES) is returned
// before any byte of it is written, and the writer goes on as before.  Any
// other failure leaves the writer failed: every later call returns that
// status, and the archive is left as Quarrin leaves it (the provisional
// header 00 01 00 01, no directory).  The failure's details name the entry
// and the file (the archive, or the file the entry is read from).
//
// Events (quarrin.h) are passed to the caller on the calling thread, in
// order, for entries compressed ahead of their turn too, at their turn.
#ifndef QUARRIN_ARCHIVE_ARCHIVE_WRITER_H
#define QUARRIN_ARCHIVE_ARCHIVE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "archive/archive_format.h"
#include "archive/compression_ahead.h"
#include "lzss/coder.h"
#include "lzss/lzss.h"
#include "quarrin.h"

namespace quarrin {

// How a writer shares its work.  `threads` as for Encode (0: every
// processor the process may use); `fileWorkers` > 0 compresses that many
// files ahead whatever the processors, `oneAtATime` compresses each file at
// its turn, and `aheadBytes` > 0 replaces the bound on the bytes held for
// files read ahead.
struct WriterSettings {
    unsigned threads = 0;
    int fileWorkers = 0;
    bool oneAtATime = false;
    std::size_t aheadBytes = 0;
};

// Bytes held for files read and compressed ahead of their turn, at most,
// unless the settings say otherwise.
inline constexpr std::size_t AHEAD_BYTES = 32 << 20;

// Where an archive's bytes go: a descriptor (closed by the writer when it
// opened it) or the caller's write-at callback.  Writes go on in order from
// offset 0; the header is written at offset 0 again at the end.
class ArchiveSink {
public:
    ArchiveSink() = default;
    ArchiveSink(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
    ArchiveSink(quarrin_write_at_fn writeAt, void* user) : writeAt_(writeAt), user_(user) {}
    ArchiveSink(ArchiveSink&& other) noexcept;
    ArchiveSink& operator=(ArchiveSink&& other) noexcept;
    ~ArchiveSink();

    // Each returns 0 or the errno of the failure.
    int Append(const void* bytes, std::size_t size);
    int WriteAtStart(const void* bytes, std::size_t size);

    // The bytes appended so far.
    std::uint64_t Appended() const { return offset_; }

    // Where the archive is a regular file behind a descriptor: makes it
    // `length` bytes long, cutting it or adding zero bytes past its end,
    // and returns 0 or the errno of the failure.  ENOTSUP for a callback
    // or a file of another kind, whose length stays as the writes make it.
    int SetLength(std::uint64_t length);

    // For the descriptor the writer opened (nothing to do for the others):
    // takes a second descriptor on the file, through which PutBack still
    // reaches it once Close has failed.
    int HoldSpareDescriptor();

    // Closes the descriptor the writer opened; 0 for the others.  A failed
    // close can be the first report of a write the system deferred (as a
    // network file system does); the spare descriptor then stays open for
    // PutBack.
    int Close();

    // For a failure late in the finish, where the archive is a file: the
    // `size` bytes at `start` written at offset 0 again and the file cut
    // to `length` bytes, through whichever descriptor is still open, as
    // far as the system lets it.
    void PutBack(const void* start, std::size_t size, std::uint64_t length);

    // Which file the archive is, when it is one.
    FileIdentity Identity() const;

private:
    void CloseOwned();

    int descriptor_ = -1;
    bool owned_ = false;
    int spare_ = -1;  // a second descriptor on the owned file, from HoldSpareDescriptor to a Close that succeeds
    quarrin_write_at_fn writeAt_ = nullptr;
    void* user_ = nullptr;
    std::uint64_t offset_ = 0;
};

// A file to add with AddFiles: its name, its path and the size that decides
// whether it is compressed (QUARRIN_SIZE_UNKNOWN: the size it has now).
struct WriterFile {
    std::string name;
    std::string path;
    std::uint64_t size = QUARRIN_SIZE_UNKNOWN;
};

using EventHandler = std::function<void(const quarrin_event& event)>;

class ArchiveWriter {
public:
    ArchiveWriter() = default;
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Before InitArchive: QUARRIN_ERROR_BAD_STATE after it.
    quarrin_status SetThreshold(std::uint32_t threshold);
    quarrin_status SetSettings(const WriterSettings& settings);
    quarrin_status SetEvents(EventHandler events);
    const WriterSettings& Settings() const { return settings_; }

    // Whether InitArchive may still be called: a caller that must touch the
    // file first (create it, empty it) asks this before, so that a refused
    // second creation leaves every file as it was.
    bool AwaitsArchive() const { return state_ == State::NEW; }

    // Starts the archive with the provisional header 00 01 00 01 in `sink`;
    // `path` names it in failures (may be empty).  `createError` non-zero:
    // the archive could not be created (QUARRIN_ERROR_OPEN with it).
    quarrin_status InitArchive(ArchiveSink sink, const std::string& path, int createError = 0);

    // An entry of the file at `path`, stored or compressed by its size now.
    quarrin_status AddPath(std::string_view fileName, const char* path);
    // An entry of the `size` bytes at `data`.
    quarrin_status AddBuffer(std::string_view fileName, const unsigned char* data, std::size_t size);
    // The files in order, as AddPath with each one's size as given, the
    // compressions done ahead on the workers the settings allow.
    quarrin_status AddFiles(const std::vector<WriterFile>& files);

    // Writes the directory and the final header, and closes the archive.
    quarrin_status CloseArchive();

    // For what escaped a call (memory, threads): the writer fails with
    // `status` unless it has failed already; returns its status.
    quarrin_status FailUnexpectedly(quarrin_status status);

    std::size_t Count() const { return records_.size(); }
    const Failure& LastFailure() const { return failure_; }
    // The ring bytes the last compression left, which the next starts from.
    const RingCarry& CarriedRing() const { return carriedRing_; }

private:
    enum class State { NEW, OPEN, FINISHED, FAILED };

    // The refusals that leave the writer as it was: a bad name, a full directory.
    quarrin_status CheckEntryFits(std::string_view fileName);
    // Open and not failed: QUARRIN_OK, else the status every call returns.
    quarrin_status Usable() const;
    // Records a failure that leaves the writer failed; returns its status.
    quarrin_status Fail(Failure failure);
    // The same for a failure of the entry being added, which it names.
    quarrin_status FailEntry(Failure failure) {
        failure.WithEntry(Count());
        return Fail(std::move(failure));
    }
    quarrin_status FailArchiveWrite(int errorNumber, std::size_t entry) {
        return Fail(Failure::Write(archiveName_, errorNumber).WithEntry(entry));
    }

    void Emit(quarrin_event_kind kind, std::uint64_t bytesRead = 0, std::uint64_t streamSize = 0);
    quarrin_status WriteToArchive(const void* data, std::size_t count);
    // Writes the `size` bytes at `data` as the next entry's and records it.
    quarrin_status WriteEntry(std::string_view fileName, std::uint8_t flags, const unsigned char* data,
                              std::size_t size);

    // A stored entry of the file at `path`, read whole at its turn.
    quarrin_status StoreFile(std::string_view fileName, const char* path);
    // A compressed entry of the `size`-byte stream at `stream`.
    quarrin_status WriteCompressedEntry(std::string_view fileName, const unsigned char* stream, std::size_t size);
    // An entry stored or compressed at its turn, as its size says.
    quarrin_status AddEntry(std::string_view fileName, const std::string& path, std::uint64_t size);
    // The compressed path at the entry's turn, on the writer's own coder:
    // `encode` compresses from the carried ring with the progress given;
    // failures name `path`.
    quarrin_status CompressAtItsTurn(std::string_view fileName, const std::string& path,
                                     const std::function<CompressedFile(Coder&, const ProgressReport&)>& encode);
    static std::uint64_t SizeNow(const char* path);
    EncodeSettings EncodeSettingsNow() const;
    // An entry compressed ahead, at its turn: its events, then its failure
    // or its stream.
    quarrin_status TakeEntryCompressedAhead(PreparedEntry& entry, std::string_view fileName);
    // How many files are compressed side by side ahead of their turn.
    int FileWorkers() const;

    std::uint32_t threshold_ = 0;           // larger files are compressed; 0: none is
    std::vector<DirectoryRecord> records_;  // one per entry written so far
    ArchiveSink archive_;
    RingCarry carriedRing_;

    WriterSettings settings_;
    EventHandler events_;
    State state_ = State::NEW;
    Failure failure_;
    std::string archiveName_;
    std::string currentName_;  // the entry the events are about, NUL-terminated
    std::unique_ptr<Coder> coder_;  // for the compressions at their turn
};

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_ARCHIVE_WRITER_H
