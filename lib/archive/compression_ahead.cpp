#include "archive/compression_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "file_io.h"
#include "file_system.h"

namespace quarrin {

namespace {

// Enough files ahead that the other workers go on while one compresses a
// file many times the size of the rest, which the driver must wait for.
// (Measured on 3000 headers of 4 KB median and up to 1 MiB, 15 workers: 8
// per worker ran 1.7 times as long as 128; the bound in bytes holds the
// memory.)
constexpr int QUEUED_PER_WORKER = 128;

constexpr std::size_t NO_JOB = SIZE_MAX;

// One entry for each file of `files` that takes the compressed path, in
// order; (*turnJobs)[turn] is the entry of file `turn`.
std::vector<std::unique_ptr<PreparedEntry>> CompressedEntries(const std::vector<ListedFile>& files,
                                                              std::uint32_t threshold,
                                                              std::vector<std::size_t>* turnJobs) {
    std::vector<std::unique_ptr<PreparedEntry>> entries;
    for (std::size_t turn = 0; turn < files.size(); ++turn) {
        // A stored file is read at its turn and leaves the ring alone.
        if (!TakesCompressedPath(files[turn].size, threshold)) continue;
        (*turnJobs)[turn] = entries.size();
        entries.push_back(std::make_unique<PreparedEntry>());
        entries.back()->path = files[turn].path;
    }
    return entries;
}

std::vector<std::unique_ptr<Coder>> MakeCoders(int count) {
    std::vector<std::unique_ptr<Coder>> coders;
    for (int c = 0; c < count; ++c) coders.push_back(std::make_unique<Coder>());
    return coders;
}

bool SameFile(const FileIdentity& a, std::uint64_t device, std::uint64_t inode) {
    return a.known && a.device == device && a.inode == inode;
}

// Compresses an entry read ahead on a worker's coder from the carry `start`,
// as EncodeFile would have at its turn, keeping its running count.
void CompressEntry(Coder& coder, PreparedEntry& entry, const RingCarry& start) {
    // Every processor has a compression of its own already.
    EncodeSettings onCallingThread;
    onCallingThread.threads = 1;
    const ProgressReport keepCount = [&entry](std::uint64_t bytesRead) { entry.counts.push_back(bytesRead); };
    // The carry it leaves is known already: the next job started from it.
    CompressedFile compressed =
        EncodeBytes(coder, entry.input.get(), entry.inputSize, start, onCallingThread, keepCount);
    entry.input.reset();  // only the stream waits for the turn
    entry.encoded = compressed.encoded;
    entry.statistics = compressed.statistics;
    entry.block = compressed.block;
    entry.size = compressed.size;
    // A read that failed part-way fails the entry first, as it would at its turn.
    entry.failure = entry.readError != 0 ? Failure::Of(QUARRIN_ERROR_READ, entry.readError) : std::move(compressed.failure);
    if (entry.block == nullptr) return;
    // A stream is usually far shorter than its bound: what it does not use
    // goes back while it waits for its turn.
    auto* fitted = static_cast<unsigned char*>(std::realloc(entry.block, entry.size == 0 ? 1 : entry.size));
    if (fitted != nullptr) entry.block = fitted;
}

}  // namespace

bool TakesCompressedPath(std::uint64_t size, std::uint32_t threshold) { return threshold != 0 && size > threshold; }

FileIdentity IdentifyOpenFile(int descriptor) {
    FileFacts facts;
    if (DescribeOpenFile(descriptor, &facts) != 0 || !facts.identified) return {};
    return {facts.volume, facts.index, true};
}

PreparedEntry::~PreparedEntry() { std::free(block); }

CompressionAhead::CompressionAhead(const std::vector<ListedFile>& files, std::uint32_t threshold, int workers,
                                   std::size_t aheadBytes, FileIdentity archive, const RingCarry& start)
    : archive_(archive),
      startCarry_(start),
      turnJobs_(files.size(), NO_JOB),
      entries_(CompressedEntries(files, threshold, &turnJobs_)),
      endCarries_(entries_.size()),
      carried_(entries_.size(), false),
      idleCoders_(MakeCoders(workers)),
      pool_(0, entries_.size(), workers,
            {.jobsAhead = static_cast<std::size_t>(workers) * QUEUED_PER_WORKER, .bytesAhead = aheadBytes},
            [this](std::size_t job) { return Prepare(job); }) {
    if (pool_.Workers() < workers) {
        Stop();
        throw std::system_error(pool_.StartFailure());
    }
}

CompressionAhead::~CompressionAhead() { Stop(); }

void CompressionAhead::Stop() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    carryKnown_.notify_all();
    pool_.Stop();
}

std::size_t CompressionAhead::Prepare(std::size_t job) {
    PreparedEntry& entry = *entries_[job];
    ReadEntry(entry);
    // After a failure, or a read that failed part-way, the writer fails at
    // this file's turn: no later job is worth starting.
    if (entry.failure || entry.readError != 0) pool_.EndAt(job + 1);
    // Nothing to compress; an entry left to its turn gets its carry then.
    if (entry.failure || entry.atItsTurn) return 0;
    RingCarry start;
    std::unique_ptr<Coder> coder;
    {
        std::unique_lock lock(mutex_);
        carryKnown_.wait(lock, [&] { return quitting_ || StartIsKnown(job); });
        if (quitting_) return 0;
        start = job == 0 ? startCarry_ : endCarries_[job - 1];
        endCarries_[job] = entry.endCarry = CarryAfter(start, entry.input.get(), entry.inputSize);
        carried_[job] = true;
        coder = std::move(idleCoders_.back());
        idleCoders_.pop_back();
    }
    carryKnown_.notify_all();
    // The coder goes back however the compression ends (memory running out
    // is thrown at the entry's turn).
    struct GiveBack {
        CompressionAhead& ahead;
        std::unique_ptr<Coder>& coder;
        ~GiveBack() {
            std::lock_guard lock(ahead.mutex_);
            ahead.idleCoders_.push_back(std::move(coder));
        }
    } giveBack{*this, coder};
    CompressEntry(*coder, entry, start);
    // Only the stream waits for the turn now.
    return entry.size;
}

void CompressionAhead::ReadEntry(PreparedEntry& entry) const {
    CompressionSource source = OpenForCompression(entry.path.c_str());
    Failure failure = std::move(source.failure);
    if (!failure) {
        entry.atItsTurn = source.length >= LARGE_FILE || SameFile(archive_, source.device, source.inode);
        if (entry.atItsTurn) {
            CloseFile(source.descriptor);
            return;
        }
        const auto length = static_cast<std::size_t>(source.length);
        try {
            entry.input = std::make_unique_for_overwrite<unsigned char[]>(length == 0 ? 1 : length);
            // A file that shrank is compressed as it is now.
            entry.inputSize = ReadUpTo(source.descriptor, entry.input.get(), length, &entry.readError);
        } catch (const std::bad_alloc&) {
            failure = Failure::Of(QUARRIN_ERROR_NO_MEMORY);
        }
    }
    if (source.descriptor >= 0) CloseFile(source.descriptor);
    entry.failure = std::move(failure);
}

std::unique_ptr<PreparedEntry> CompressionAhead::TakeTurn(std::size_t turn) {
    const std::size_t job = turnJobs_[turn];
    pool_.TakeTurn(job);
    // An entry left to its turn stays, unread, until ResumeAfter.
    if (entries_[job]->atItsTurn) return nullptr;
    return std::move(entries_[job]);
}

void CompressionAhead::ResumeAfter(std::size_t turn, const RingCarry& carry) {
    const std::size_t job = turnJobs_[turn];
    entries_[job].reset();
    {
        std::lock_guard lock(mutex_);
        endCarries_[job] = carry;
        carried_[job] = true;
    }
    carryKnown_.notify_all();
}

}  // namespace quarrin
