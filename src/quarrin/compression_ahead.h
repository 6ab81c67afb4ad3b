// Files compressed ahead of their turn, side by side on worker threads.
//
// A compression's stream depends only on its file's bytes and on the carry
// (lzss/coder.h) that the compression before it left, and that carry
// follows from the bytes alone.  So the workers read the files that will be
// compressed ahead of their turn, in search order; whoever has just read one
// works out the carries of every file read so far in order, and a worker
// compresses the next file whose carry is known, on a coder of its own.
// Files are read ahead until one per worker is ready to compress, so that a
// compression never waits for the file before it.  The driver still writes
// every entry, record and console line in search order; a failure met ahead
// is kept with the file's entry and only reported at its turn, exactly where
// a one-at-a-time run would meet it.
//
// Some files are left to be compressed at their turn by the driver, which
// then hands their carry on: a large file (the parallel encoder gives it
// every processor then), and the archive itself or "adr.txt" (the archive
// grows while the run writes it).  Work ahead is bounded by a number of files
// and by the bytes held for them.
#ifndef QUARRIN_QUARRIN_COMPRESSION_AHEAD_H
#define QUARRIN_QUARRIN_COMPRESSION_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarrin/dir_search.h"
#include "lzss/coder.h"

// Whether the file of this size (as the search reported it) is compressed
// under `threshold`: both are taken as unsigned 32-bit numbers, and 0
// compresses nothing.
bool TakesCompressedPath(std::uint64_t size, int threshold);

// A device and inode number: which file a path is, whatever its name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;
};
FileIdentity IdentifyFile(const char* path);
FileIdentity IdentifyOpenFile(int descriptor);

// One file that takes the compressed path, as a worker prepares it.
struct PreparedEntry {
    std::string path;                        // where the file is read from
    std::unique_ptr<unsigned char[]> input;  // freed once it is compressed
    std::size_t inputSize = 0;
    int readError = 0;                       // the errno of a read that failed part-way
    bool atItsTurn = false;                  // left to the driver
    quarrin::RingCarry endCarry;                      // the carry its compression leaves
    std::string console;                     // "\n\r" and the encoder's lines
    unsigned char* block = nullptr;          // the stream (malloc'ed); freed with the entry
    int size = 0;                            // the stream's length
    std::string failure;                     // when not empty: the run ends here, after the console text
    std::size_t heldBytes = 0;               // what it counts against the bound on work ahead
    bool read = false;                       // its bytes are in: its carry can follow
    bool done = false;                       // ready for its turn

    ~PreparedEntry();
};

class CompressionAhead {
public:
    // `matches` in search order, the first starting from the carry `start`;
    // `threshold` as the driver parsed it; files that are `archive` or
    // `sideFile` are compressed at their turn.
    CompressionAhead(const std::vector<SearchMatch>& matches, int threshold, int workers, std::size_t aheadBytes,
                     FileIdentity archive, FileIdentity sideFile, const quarrin::RingCarry& start);
    // Stops the workers; work ahead is dropped.
    ~CompressionAhead();
    CompressionAhead(const CompressionAhead&) = delete;
    CompressionAhead& operator=(const CompressionAhead&) = delete;

    // For the turn of match `turn`, which takes the compressed path: its
    // entry once it is compressed, or null when the driver is to compress it
    // at its turn and then call ResumeAfter.
    std::unique_ptr<PreparedEntry> TakeTurn(std::size_t turn);

    // After match `turn` was compressed at its turn, leaving `carry`.
    void ResumeAfter(std::size_t turn, const quarrin::RingCarry& carry);

    // Files this large or larger are compressed at their turn.
    static constexpr std::uint64_t LARGE_FILE = 1 << 20;

private:
    // A worker's loop, on its own coder: it reads the next file, or
    // compresses the next one whose carry is known.
    void Work(quarrin::Coder& coder);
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

    const FileIdentity archive_;
    const FileIdentity sideFile_;
    const std::size_t maxAhead_;
    const std::size_t aheadBytes_;
    const std::size_t readyEnough_;  // compressions ready before reading stops
    const quarrin::RingCarry startCarry_;
    std::vector<std::size_t> turnJobs_;  // the job of each turn (for those that have one)

    // Shared by the workers and the driver, under mutex_.
    std::mutex mutex_;
    std::condition_variable workToDo_;      // workers wait here for a file to read or to compress
    std::condition_variable entryDone_;     // the driver waits here for its turn's entry
    std::vector<std::unique_ptr<PreparedEntry>> entries_;  // one per job, until its turn
    std::vector<quarrin::RingCarry> endCarries_;     // the carry each job leaves, below carriedJobs_
    std::size_t carriedJobs_ = 0;           // the jobs whose carry is known, from the first
    std::size_t nextJob_ = 0;               // the next job whose file a worker reads
    std::size_t nextToCompress_ = 0;        // the next job a worker compresses
    std::size_t takenJobs_ = 0;             // jobs whose turn has come
    std::size_t heldBytes_ = 0;
    std::size_t endJob_;                    // no job from here on is worth doing: the run ends before
    bool quitting_ = false;

    std::vector<std::unique_ptr<quarrin::Coder>> coders_;
    std::vector<std::thread> workers_;
};

#endif  // QUARRIN_QUARRIN_COMPRESSION_AHEAD_H
