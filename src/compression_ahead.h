// Files compressed ahead of their turn, side by side on worker threads.
//
// A compression's stream depends only on its file's bytes and on the carry
// (coder.h) that the compression before it left, and that carry follows
// from the bytes alone.  So the driver reads the files that will be
// compressed ahead of their turn, in search order, works out the carry each
// will start from, and hands them to a pool of workers, each with a coder of
// its own.  The driver still writes every entry, record and console line in
// search order; a failure met ahead is kept with the file's entry and only
// reported at its turn, exactly where a one-at-a-time run would meet it.
//
// Some files are left to be compressed at their turn, and nothing after them
// is planned until then: a file as large as the parallel encoder's minimum
// (it gets every processor then), and the archive itself or "adr.txt" (the
// archive grows while the run writes it).  Work ahead is bounded by a number
// of files and by the bytes held for them.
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
    std::size_t turn = 0;        // its match's place in the search order
    std::string path;            // where the file was read from
    std::vector<unsigned char> input;
    int readError = 0;           // the errno of a read that failed part-way
    RingCarry startCarry;        // the carry its compression starts from
    RingCarry endCarry;          // the carry it leaves
    std::string console;         // "\n\r" and the encoder's lines
    unsigned char* block = nullptr;  // the stream (malloc'ed); freed with the entry
    int size = 0;                // the stream's length
    std::string failure;         // when not empty: the run ends here, after the console text
    std::size_t heldBytes = 0;   // what it counts against the bound on work ahead
    bool done = false;           // set by the worker, under the pool's lock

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
    void Work();

    std::vector<std::unique_ptr<Coder>> coders_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<PreparedEntry*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The plan of the work ahead over the search's matches.
class CompressionAhead {
public:
    // `matches` in search order; `threshold` as the driver parsed it; files
    // that are `archive` or `sideFile` are compressed at their turn.
    CompressionAhead(std::vector<SearchMatch> matches, int threshold, int workers, std::size_t aheadBytes,
                     FileIdentity archive, FileIdentity sideFile);

    // Before the turn of match `turn`, which starts from `carry`: reads and
    // queues the files after it, as far as the bounds allow.
    void PlanFrom(std::size_t turn, const RingCarry& carry);

    // The entry of match `turn` when it was made ahead, once it is done;
    // null when the file is compressed at its turn.
    std::unique_ptr<PreparedEntry> TakeTurn(std::size_t turn);

private:
    // Reads the file of match `planned_` ahead; false when it is left to its turn.
    bool ReadAhead(const SearchMatch& match);

    std::vector<SearchMatch> matches_;
    int threshold_;
    std::size_t maxEntries_;
    std::size_t aheadBytes_;
    FileIdentity archive_;
    FileIdentity sideFile_;
    std::size_t planned_ = 0;       // the first match not planned yet
    RingCarry plannedCarry_;        // the carry that match starts from
    bool stopped_ = false;          // nothing more is planned until the turn after planned_
    std::size_t heldBytes_ = 0;
    std::deque<std::unique_ptr<PreparedEntry>> entries_;  // in search order
    CompressionPool pool_;          // last: its workers stop before the entries go
};

#endif  // QUARRIN_COMPRESSION_AHEAD_H
