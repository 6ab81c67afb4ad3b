#include "archive/compression_ahead.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "support/file_io.h"

namespace quarrin {

namespace {

// Enough files ahead that the other workers go on while one compresses a
// file many times the size of the rest, which the driver must wait for.
// (Measured on 3000 headers of 4 KB median and up to 1 MiB, 15 workers: 8
// per worker ran 1.7 times as long as 128; the bound in bytes holds the
// memory.)
constexpr int QUEUED_PER_WORKER = 128;

constexpr std::size_t NO_JOB = SIZE_MAX;

bool SameFile(const FileIdentity& a, std::uint64_t device, std::uint64_t inode) {
    return a.known && a.device == device && a.inode == inode;
}

// Compresses an entry read ahead on a worker's coder from the carry `start`,
// as EncodeFile would have at its turn, keeping its running count.
void CompressEntry(Coder& coder, PreparedEntry& entry, const RingCarry& start) {
    const std::size_t blockSize = MaxStreamSize(entry.inputSize);
    auto* block = static_cast<unsigned char*>(std::malloc(blockSize == 0 ? 1 : blockSize));
    if (block == nullptr) {
        entry.failure = {QUARRIN_ERROR_NO_MEMORY, 0};
        return;
    }
    LoadCarry(coder, start);
    PrepareCoderForBytes(coder, entry.input.get(), entry.inputSize, block, blockSize);
    coder.progress = [&entry](std::uint64_t bytesRead) { entry.counts.push_back(bytesRead); };
    // Every processor has a compression of its own already.
    entry.statistics = EncodeOnCallingThread(coder);
    coder.progress = nullptr;
    entry.encoded = true;
    entry.failure = EncodeFailure(entry.readError, coder.encodeSize);
    entry.size = static_cast<std::size_t>(coder.encodeSize);
    // A stream is usually far shorter than its bound: what it does not use
    // goes back while it waits for its turn.
    const std::size_t used = entry.size == 0 ? 1 : entry.size;
    auto* fitted = static_cast<unsigned char*>(std::realloc(block, used));
    entry.block = fitted != nullptr ? fitted : block;
    coder.putMem = nullptr;
    entry.input.reset();  // only the stream waits for the turn
}

}  // namespace

bool TakesCompressedPath(std::uint64_t size, std::uint32_t threshold) { return threshold != 0 && size > threshold; }

FileIdentity IdentifyOpenFile(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return {};
    return {status.st_dev, status.st_ino, true};
}

PreparedEntry::~PreparedEntry() { std::free(block); }

CompressionAhead::CompressionAhead(const std::vector<ListedFile>& files, std::uint32_t threshold, int workers,
                                   std::size_t aheadBytes, FileIdentity archive, const RingCarry& start)
    : archive_(archive),
      maxAhead_(static_cast<std::size_t>(workers) * QUEUED_PER_WORKER),
      aheadBytes_(aheadBytes),
      readyEnough_(static_cast<std::size_t>(workers)),
      startCarry_(start),
      turnJobs_(files.size(), NO_JOB) {
    for (std::size_t turn = 0; turn < files.size(); ++turn) {
        // A stored file is read at its turn and leaves the ring alone.
        if (!TakesCompressedPath(files[turn].size, threshold)) continue;
        turnJobs_[turn] = entries_.size();
        entries_.push_back(std::make_unique<PreparedEntry>());
        entries_.back()->path = files[turn].path;
    }
    endCarries_.resize(entries_.size());
    endJob_ = entries_.size();
    for (int w = 0; w < workers; ++w) coders_.push_back(std::make_unique<Coder>());
    try {
        for (int w = 0; w < workers; ++w)
            workers_.emplace_back([this, w] { Work(*coders_[static_cast<std::size_t>(w)]); });
    } catch (...) {
        Stop();
        throw;
    }
}

CompressionAhead::~CompressionAhead() { Stop(); }

void CompressionAhead::Stop() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    workToDo_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void CompressionAhead::Work(Coder& coder) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Out of work, a worker still waits for the end: the writer stops
        // the workers when its list is done or it fails.
        workToDo_.wait(lock, [this] { return quitting_ || CompressionIsReady() || ReadingIsAllowed(); });
        if (quitting_) return;
        // Files are read ahead of the compressions until one per worker is
        // ready to compress: a compression then never waits for the carry
        // of the file before it (and for the thread that reads that file to
        // wake up).
        const bool compress =
            CompressionIsReady() && (!ReadingIsAllowed() || carriedJobs_ - nextToCompress_ >= readyEnough_);
        if (compress) {
            const std::size_t job = nextToCompress_++;
            PreparedEntry& entry = *entries_[job];
            const RingCarry start = job == 0 ? startCarry_ : endCarries_[job - 1];
            lock.unlock();
            CompressEntry(coder, entry, start);
            lock.lock();
            // Only the stream waits for the turn now.
            heldBytes_ -= entry.heldBytes;
            entry.heldBytes = entry.size;
            heldBytes_ += entry.heldBytes;
            entry.done = true;
            entryDone_.notify_all();
            continue;
        }
        const std::size_t job = nextJob_++;
        PreparedEntry& entry = *entries_[job];
        // Files are read without the lock: the other workers go on meanwhile.
        lock.unlock();
        ReadEntry(entry);
        lock.lock();
        heldBytes_ += entry.heldBytes;
        // After a failure, or a read that failed part-way, the writer fails
        // at this file's turn: no later job is worth doing.
        if (entry.failure || entry.readError != 0) endJob_ = std::min(endJob_, job + 1);
        if (entry.atItsTurn || entry.failure) {
            entry.done = true;  // nothing to compress
            entryDone_.notify_all();
        } else {
            entry.read = true;
            PassCarriesOn();
        }
    }
}

bool CompressionAhead::CompressionIsReady() {
    // Entries left to their turn have nothing to compress; once the driver
    // has handed their carry on, they are gone.
    while (nextToCompress_ < carriedJobs_ && (!entries_[nextToCompress_] || entries_[nextToCompress_]->atItsTurn))
        ++nextToCompress_;
    return nextToCompress_ < std::min(carriedJobs_, endJob_);
}

bool CompressionAhead::ReadingIsAllowed() const {
    return nextJob_ < endJob_ && nextJob_ < takenJobs_ + maxAhead_ && heldBytes_ < aheadBytes_;
}

void CompressionAhead::PassCarriesOn() {
    const std::size_t before = carriedJobs_;
    while (carriedJobs_ < endJob_ && entries_[carriedJobs_] && entries_[carriedJobs_]->read) {
        PreparedEntry& entry = *entries_[carriedJobs_];
        const RingCarry& start = carriedJobs_ == 0 ? startCarry_ : endCarries_[carriedJobs_ - 1];
        endCarries_[carriedJobs_++] = entry.endCarry = CarryAfter(start, entry.input.get(), entry.inputSize);
    }
    if (carriedJobs_ != before) workToDo_.notify_all();
}

void CompressionAhead::ReadEntry(PreparedEntry& entry) const {
    CompressionSource source = OpenForCompression(entry.path.c_str());
    CompressionFailure failure = source.failure;
    if (!failure) {
        entry.atItsTurn = source.length >= LARGE_FILE || SameFile(archive_, source.device, source.inode);
        if (entry.atItsTurn) {
            std::fclose(source.file);
            return;
        }
        const auto length = static_cast<std::size_t>(source.length);
        try {
            entry.input = std::make_unique_for_overwrite<unsigned char[]>(length == 0 ? 1 : length);
            // A file that shrank is compressed as it is now.
            entry.inputSize = ReadUpTo(fileno(source.file), entry.input.get(), length, &entry.readError);
        } catch (const std::bad_alloc&) {
            failure = {QUARRIN_ERROR_NO_MEMORY, 0};
        }
    }
    if (source.file != nullptr) std::fclose(source.file);
    entry.failure = failure;
    // The input now, the stream once it is compressed: count the two.
    entry.heldBytes = entry.inputSize + MaxStreamSize(entry.inputSize);
}

std::unique_ptr<PreparedEntry> CompressionAhead::TakeTurn(std::size_t turn) {
    const std::size_t job = turnJobs_[turn];
    std::unique_ptr<PreparedEntry> entry;
    {
        std::unique_lock lock(mutex_);
        entryDone_.wait(lock, [&] { return entries_[job]->done; });
        ++takenJobs_;
        heldBytes_ -= entries_[job]->heldBytes;
        // An entry left to its turn stays, unread, until ResumeAfter: the
        // carries are not handed on past it before.
        if (!entries_[job]->atItsTurn) entry = std::move(entries_[job]);
    }
    workToDo_.notify_one();
    return entry;
}

void CompressionAhead::ResumeAfter(std::size_t turn, const RingCarry& carry) {
    const std::size_t job = turnJobs_[turn];
    std::lock_guard lock(mutex_);
    entries_[job].reset();
    endCarries_[job] = carry;
    ++carriedJobs_;
    PassCarriesOn();
}

}  // namespace quarrin
