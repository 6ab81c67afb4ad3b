// Files compressed ahead of their turn, side by side on worker threads.
//
// A compression's stream depends only on its file's bytes and on the carry
// (lzss/coder.h) that the compression before it left, and that carry
// follows from the bytes alone.  So the workers read the files that will be
// compressed ahead of their turn, in order; whoever has just read one works
// out the carries of every file read so far in order, and a worker
// compresses the next file whose carry is known, on a coder of its own.
// Files are read ahead until one per worker is ready to compress, so that a
// compression never waits for the file before it.  The writer still writes
// every entry and passes on every event in order; what a compression ahead
// met (its running count, its statistics, its failure) is kept with the
// entry and handed over only at its turn, exactly where a one-at-a-time run
// meets it.
//
// Some files are left to be compressed at their turn by the writer, which
// then hands their carry on: a large file (the encoder gives it every
// processor then), and the archive itself (it grows while the writer writes
// it).  Work ahead is bounded by a number of files and by the bytes held
// for them.
#ifndef QUARRIN_ARCHIVE_COMPRESSION_AHEAD_H
#define QUARRIN_ARCHIVE_COMPRESSION_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lzss/coder.h"
#include "lzss/lzss.h"

namespace quarrin {

// Whether an entry of this size is compressed under `threshold`: both are
// taken as unsigned 32-bit numbers, and 0 compresses nothing.
bool TakesCompressedPath(std::uint64_t size, std::uint32_t threshold);

// A device and inode number: which file a descriptor is, whatever its name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;
};
FileIdentity IdentifyOpenFile(int descriptor);

// A file in the writer's list: where it is read from and the size that
// decides whether it is compressed.
struct ListedFile {
    std::string path;
    std::uint64_t size = 0;
};

// One file that takes the compressed path, as a worker prepares it.
struct PreparedEntry {
    std::string path;                        // where the file is read from
    std::unique_ptr<unsigned char[]> input;  // freed once it is compressed
    std::size_t inputSize = 0;
    int readError = 0;                       // the errno of a read that failed part-way
    bool atItsTurn = false;                  // left to the writer
    RingCarry endCarry;                      // the carry its compression leaves
    std::vector<std::uint64_t> counts;       // its running count, for its turn
    bool encoded = false;                    // the encoder ran: `statistics` are its
    EncodeStatistics statistics;
    unsigned char* block = nullptr;          // the stream (malloc'ed); freed with the entry
    std::size_t size = 0;                    // the stream's length
    CompressionFailure failure;              // when set: the writer fails here, after the events before it
    std::size_t heldBytes = 0;               // what it counts against the bound on work ahead
    bool read = false;                       // its bytes are in: its carry can follow
    bool done = false;                       // ready for its turn

    PreparedEntry() = default;
    PreparedEntry(const PreparedEntry&) = delete;
    PreparedEntry& operator=(const PreparedEntry&) = delete;
    ~PreparedEntry();
};

// The scheduling of the compressions ahead, for one list of files.  The
// writer calls TakeTurn (and ResumeAfter) in the list's order, from one
// thread; the workers are this object's own.
class CompressionAhead {
public:
    // `files` in order, every one of which the writer takes in turn (the
    // list ends before a file it refuses), the first starting from the
    // carry `start`; `threshold` as the writer has it; a file that is
    // `archive` is compressed at its turn.  Starts `workers` threads: a
    // thread that cannot be started throws std::system_error, after those
    // started have been joined.
    CompressionAhead(const std::vector<ListedFile>& files, std::uint32_t threshold, int workers,
                     std::size_t aheadBytes, FileIdentity archive, const RingCarry& start);
    // Stops the workers; work ahead is dropped.
    ~CompressionAhead();
    CompressionAhead(const CompressionAhead&) = delete;
    CompressionAhead& operator=(const CompressionAhead&) = delete;

    // For the turn of file `turn`, which takes the compressed path: its
    // entry once it is compressed, or null when the writer is to compress it
    // at its turn and then call ResumeAfter.
    std::unique_ptr<PreparedEntry> TakeTurn(std::size_t turn);

    // After file `turn` was compressed at its turn, leaving `carry`.
    void ResumeAfter(std::size_t turn, const RingCarry& carry);

    // Files this large or larger are compressed at their turn.
    static constexpr std::uint64_t LARGE_FILE = 1 << 20;

private:
    // A worker's loop, on its own coder: it reads the next file, or
    // compresses the next one whose carry is known.
    void Work(Coder& coder);
    // Under the lock: whether the job at nextToCompress_ (moved past the
    // entries with nothing to compress) can be compressed now, and whether
    // another file may be read ahead.
    bool CompressionIsReady();
    bool ReadingIsAllowed() const;
    // Works out the carry of every job from carriedJobs_ on whose file is
    // read, in order: whoever holds the lock hands the carries on, so no
    // job waits for the thread of the one before it to wake up.
    void PassCarriesOn();
    // Opens and reads the entry's file, or finds it is left to its turn.
    void ReadEntry(PreparedEntry& entry) const;
    void Stop();

    const FileIdentity archive_;
    const std::size_t maxAhead_;
    const std::size_t aheadBytes_;
    const std::size_t readyEnough_;  // compressions ready before reading stops
    const RingCarry startCarry_;
    std::vector<std::size_t> turnJobs_;  // the job of each turn (for those that have one)

    // Shared by the workers and the writer, under mutex_.
    std::mutex mutex_;
    std::condition_variable workToDo_;      // workers wait here for a file to read or to compress
    std::condition_variable entryDone_;     // the writer waits here for its turn's entry
    std::vector<std::unique_ptr<PreparedEntry>> entries_;  // one per job, until its turn
    std::vector<RingCarry> endCarries_;     // the carry each job leaves, below carriedJobs_
    std::size_t carriedJobs_ = 0;           // the jobs whose carry is known, from the first
    std::size_t nextJob_ = 0;               // the next job whose file a worker reads
    std::size_t nextToCompress_ = 0;        // the next job a worker compresses
    std::size_t takenJobs_ = 0;             // jobs whose turn has come
    std::size_t heldBytes_ = 0;
    std::size_t endJob_;                    // no job from here on is worth doing: the writer fails before
    bool quitting_ = false;

    std::vector<std::unique_ptr<Coder>> coders_;
    std::vector<std::thread> workers_;
};

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_COMPRESSION_AHEAD_H
