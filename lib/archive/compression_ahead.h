// Files compressed ahead of their turn, side by side on worker threads.
//
// A compression's stream depends only on its file's bytes and on the carry
// (lzss/coder.h) that the compression before it left, and that carry
// follows from the bytes alone.  So the workers take the files that will be
// compressed in order, each reads its file, works out its carry from the
// one before as soon as that is known (a read, not a compression, after it)
// and compresses on a coder of its own.  The writer still writes
// every entry and passes on every event in order; what a compression ahead
// met (its running count, its statistics, its failure) is kept with the
// entry and handed over only at its turn, exactly where a one-at-a-time run
// meets it.
//
// Some files are left to be compressed at their turn by the writer, which
// then hands their carry on: a large file (the encoder gives it every
// processor then), and the archive itself (it grows while the writer writes
// it).  Work ahead is bounded by a number of files and by the bytes the
// streams waiting for their turn hold; what the workers have in hand (a
// file under LARGE_FILE and its stream each) comes on top.
#ifndef QUARRIN_ARCHIVE_COMPRESSION_AHEAD_H
#define QUARRIN_ARCHIVE_COMPRESSION_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/failure.h"
#include "lzss/coder.h"
#include "lzss/lzss.h"
#include "work_ahead.h"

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
    Failure failure;                         // when set: the writer fails here, after the events before it

    PreparedEntry() = default;
    PreparedEntry(const PreparedEntry&) = delete;
    PreparedEntry& operator=(const PreparedEntry&) = delete;
    ~PreparedEntry();
};

// The compressions ahead, for one list of files, on the pool of
// support/work_ahead.h: a job per file that takes the compressed path, in
// order.  A job reads its file, waits for the carry of the job before it
// (the writer's own compressions at their turn give theirs), works out its
// own carry and compresses.  The writer calls TakeTurn (and ResumeAfter) in
// the list's order, from one thread.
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
    // A job on a worker: the bytes its entry then holds for its turn.
    std::size_t Prepare(std::size_t job);
    // Opens and reads the entry's file, or finds it is left to its turn.
    void ReadEntry(PreparedEntry& entry) const;
    // Under mutex_: the carry that job `job` starts from, once it is known.
    bool StartIsKnown(std::size_t job) const { return job == 0 || carried_[job - 1]; }
    void Stop();

    const FileIdentity archive_;
    const RingCarry startCarry_;
    std::vector<std::size_t> turnJobs_;  // the job of each turn (for those that have one)
    // One per job: a worker fills it before the pool marks the job done, the
    // writer takes it at its turn (or, left to its turn, drops it at ResumeAfter).
    std::vector<std::unique_ptr<PreparedEntry>> entries_;

    // Shared by the workers and the writer, under mutex_.
    std::mutex mutex_;
    std::condition_variable carryKnown_;  // jobs wait here for the carry of the job before
    std::vector<RingCarry> endCarries_;   // the carry each job leaves, where carried_
    std::vector<bool> carried_;
    std::vector<std::unique_ptr<Coder>> idleCoders_;  // a coder for each worker not compressing
    bool quitting_ = false;

    WorkAhead pool_;  // last: its workers stop before the rest goes
};

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_COMPRESSION_AHEAD_H
