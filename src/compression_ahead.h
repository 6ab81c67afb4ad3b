// Files compressed ahead of their turn, side by side on worker threads.
//
// A compression's stream depends only on its file's bytes and on the carry
// (lzss/coder.h) that the compression before it left, and that carry
// follows from the bytes alone.  So a reader thread reads the files that
// will be compressed, in search order, ahead of their turn, works out the
// carry each will start from, and hands them to a pool of workers, each with
// a coder of its own.  The driver still writes every entry, record and
// console line in search order; a failure met ahead is kept with the file's
// entry and only reported at its turn, exactly where a one-at-a-time run
// would meet it.
//
// Some files are left to be compressed at their turn, and nothing after them
// is read until then: a large file (the parallel encoder gives it every
// processor then), and the archive itself or "adr.txt" (the archive grows
// while the run writes it).  Work ahead is bounded by a number of files and
// by the bytes held for them.
#ifndef QUARRIN_COMPRESSION_AHEAD_H
#define QUARRIN_COMPRESSION_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dir_search.h"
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

// A compressed entry made ahead of its turn.
struct PreparedEntry {
    std::size_t turn = 0;                    // its match's place in the search order
    std::string path;                        // where the file was read from
    std::unique_ptr<unsigned char[]> input;  // freed once it is compressed
    std::size_t inputSize = 0;
    int readError = 0;                       // the errno of a read that failed part-way
    RingCarry startCarry;                    // the carry its compression starts from
    RingCarry endCarry;                      // the carry it leaves
    std::string console;                     // "\n\r" and the encoder's lines
    unsigned char* block = nullptr;          // the stream (malloc'ed); freed with the entry
    int size = 0;                            // the stream's length
    std::string failure;                     // when not empty: the run ends here, after the console text
    std::size_t heldBytes = 0;               // what it counts against the bound on work ahead
    bool done = false;                       // set by the worker, under the pool's lock

    ~PreparedEntry();
};

// The workers and the queue that hands them entries to compress.
class CompressionPool {
public:
    explicit CompressionPool(int workers);
    // Stops the workers; entries still queued are dropped.
    ~CompressionPool();
    CompressionPool(const CompressionPool&) = delete;
    CompressionPool& operator=(const CompressionPool&) = delete;

    void Submit(PreparedEntry* entry);
    // Waits until the entry's compression is done.
    void WaitFor(const PreparedEntry& entry);

private:
    std::vector<std::unique_ptr<Coder>> coders_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<PreparedEntry*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The work ahead over the search's matches: the reader thread and the pool.
class CompressionAhead {
public:
    // `matches` in search order; `threshold` as the driver parsed it; files
    // that are `archive` or `sideFile` are compressed at their turn.
    CompressionAhead(std::vector<SearchMatch> matches, int threshold, int workers, std::size_t aheadBytes,
                     FileIdentity archive, FileIdentity sideFile);
    // Stops the reader and the workers; work ahead is dropped.
    ~CompressionAhead();
    CompressionAhead(const CompressionAhead&) = delete;
    CompressionAhead& operator=(const CompressionAhead&) = delete;

    // For the turn of match `turn`, which takes the compressed path: its
    // entry once it is compressed, or null when it is to be compressed at its
    // turn, after which ResumeAfter must be called.
    std::unique_ptr<PreparedEntry> TakeTurn(std::size_t turn);

    // After match `turn` was compressed at its turn, leaving `carry`: reading
    // ahead goes on after it.
    void ResumeAfter(std::size_t turn, const RingCarry& carry);

    // Files this large or larger are compressed at their turn.
    static constexpr std::uint64_t LARGE_FILE = 1 << 20;

private:
    // What the reader does with one match.
    // What the reader does after a match: go on to the next, or stop there.
    enum class Step { GO_ON, STOP };

    // The reader thread's loop.
    void Read();
    // Match `planned_`: an entry read ahead in `entry` (when it takes the
    // compressed path and is not left to its turn), and whether to go on.
    Step ReadMatch(const SearchMatch& match, std::unique_ptr<PreparedEntry>& entry);

    const std::vector<SearchMatch> matches_;
    const int threshold_;
    const std::size_t maxEntries_;
    const std::size_t aheadBytes_;
    const FileIdentity archive_;
    const FileIdentity sideFile_;

    // The reader's own: the next match to read, and the carry it starts from.
    std::size_t planned_ = 0;
    RingCarry plannedCarry_;

    // Shared by the reader and the driver, under mutex_.
    std::mutex mutex_;
    std::condition_variable readerWakes_;
    std::condition_variable driverWakes_;
    std::deque<std::unique_ptr<PreparedEntry>> entries_;  // in search order
    std::size_t heldBytes_ = 0;
    bool stopped_ = false;       // the reader waits at match stoppedAt_ for its turn
    std::size_t stoppedAt_ = 0;
    bool resume_ = false;        // the driver asks to go on from resumeTurn_
    std::size_t resumeTurn_ = 0;
    RingCarry resumeCarry_;
    bool quitting_ = false;

    CompressionPool pool_;  // after the entries: its workers stop before they go
    std::thread reader_;
};

#endif  // QUARRIN_COMPRESSION_AHEAD_H
