#include "compression_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "archive_format.h"
#include "fatal.h"
#include "lzss/lzss.h"

namespace {

// Enough entries ahead that the other workers go on while one compresses a
// file many times the size of the rest, which the driver must wait for.
// (Measured on 3000 headers of 4 KB median and up to 1 MiB, 15 workers: 8
// per worker ran 1.7 times as long as 128; the bound in bytes holds the
// memory.)
constexpr int QUEUED_PER_WORKER = 128;

bool SameFile(const FileIdentity& a, std::uint64_t device, std::uint64_t inode) {
    return a.known && a.device == device && a.inode == inode;
}

// Compresses an entry read ahead on a worker's coder, as EncodeFile would
// have at its turn.
void CompressEntry(Coder& coder, PreparedEntry& entry) {
    const std::size_t blockSize = MaxStreamSize(entry.inputSize);
    auto* block = static_cast<unsigned char*>(std::malloc(blockSize == 0 ? 1 : blockSize));
    if (block == nullptr) {
        entry.failure = AllocationFailure();
        return;
    }
    coder.console.buffered = true;
    coder.console.text.clear();
    LoadCarry(coder, entry.startCarry);
    PrepareCoderForBytes(coder, entry.input.get(), entry.inputSize, block, blockSize);
    // Every processor has a compression of its own already.
    EncodeOnCallingThread(coder);
    entry.console += coder.console.text;
    entry.failure = EncodeFailure(entry.path.c_str(), entry.readError, coder.encodeSize);
    entry.block = block;
    entry.size = static_cast<int>(coder.encodeSize);
    coder.putMem = nullptr;
    entry.input.reset();  // only the stream waits for the turn
}

// read(2) until `count` bytes are in or the file ends; a failure's errno
// goes to *error.  Returns the bytes read.
std::size_t ReadUpTo(int descriptor, unsigned char* buffer, std::size_t count, int* error) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = read(descriptor, buffer + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *error = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

bool TakesCompressedPath(std::uint64_t size, int threshold) {
    return threshold != 0 && size > static_cast<std::uint32_t>(threshold);
}

FileIdentity IdentifyFile(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) return {};
    return {status.st_dev, status.st_ino, true};
}

FileIdentity IdentifyOpenFile(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return {};
    return {status.st_dev, status.st_ino, true};
}

PreparedEntry::~PreparedEntry() { std::free(block); }

CompressionPool::CompressionPool(int workers) {
    for (int w = 0; w < workers; ++w) coders_.push_back(std::make_unique<Coder>());
    for (int w = 0; w < workers; ++w)
        threads_.push_back(StartCompressorThread([this, w] {
            Coder& coder = *coders_[static_cast<std::size_t>(w)];
            for (;;) {
                PreparedEntry* entry;
                {
                    std::unique_lock lock(mutex_);
                    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                    if (stopping_) return;
                    entry = queue_.front();
                    queue_.pop_front();
                }
                CompressEntry(coder, *entry);
                std::lock_guard lock(mutex_);
                entry->done = true;
                finished_.notify_all();
            }
        }));
}

CompressionPool::~CompressionPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void CompressionPool::Submit(PreparedEntry* entry) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(entry);
    }
    queued_.notify_one();
}

void CompressionPool::WaitFor(const PreparedEntry& entry) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return entry.done; });
}

CompressionAhead::CompressionAhead(std::vector<SearchMatch> matches, int threshold, int workers,
                                   std::size_t aheadBytes, FileIdentity archive, FileIdentity sideFile)
    : matches_(std::move(matches)),
      threshold_(threshold),
      maxEntries_(static_cast<std::size_t>(workers) * QUEUED_PER_WORKER),
      aheadBytes_(aheadBytes),
      archive_(archive),
      sideFile_(sideFile),
      pool_(workers),
      reader_(StartCompressorThread([this] { Read(); })) {}

CompressionAhead::~CompressionAhead() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    readerWakes_.notify_one();
    reader_.join();
}

void CompressionAhead::Read() {
    std::unique_lock lock(mutex_);
    for (;;) {
        readerWakes_.wait(lock, [this] {
            return quitting_ || resume_ ||
                   (!stopped_ && planned_ < matches_.size() && entries_.size() < maxEntries_ &&
                    heldBytes_ < aheadBytes_);
        });
        if (quitting_) return;
        if (resume_) {
            planned_ = resumeTurn_;
            plannedCarry_ = resumeCarry_;
            stopped_ = resume_ = false;
            continue;
        }
        // The files are read without the lock: the driver goes on meanwhile.
        lock.unlock();
        std::unique_ptr<PreparedEntry> entry;
        const Step step = ReadMatch(matches_[planned_], entry);
        lock.lock();
        if (entry) {
            heldBytes_ += entry->heldBytes;
            if (entry->failure.empty()) pool_.Submit(entry.get());
            entries_.push_back(std::move(entry));
        }
        if (step == Step::STOP) {
            stopped_ = true;
            stoppedAt_ = planned_;
        } else {
            ++planned_;
        }
        driverWakes_.notify_one();
    }
}

CompressionAhead::Step CompressionAhead::ReadMatch(const SearchMatch& match, std::unique_ptr<PreparedEntry>& entry) {
    // The run ends at a file that the directory cannot record.
    if (planned_ >= MAX_ENTRIES || match.name.size() > MAX_NAME_LENGTH) return Step::STOP;
    // A stored file is read at its turn and leaves the ring alone.
    if (!TakesCompressedPath(match.size, threshold_)) return Step::GO_ON;
    CompressionSource source = OpenForCompression(match.path.c_str());
    if (source.failure.empty()) {
        const bool leftToItsTurn = source.length >= LARGE_FILE || SameFile(archive_, source.device, source.inode) ||
                                   SameFile(sideFile_, source.device, source.inode);
        if (leftToItsTurn) {
            std::fclose(source.file);
            return Step::STOP;
        }
    }
    entry = std::make_unique<PreparedEntry>();
    entry->turn = planned_;
    entry->path = match.path;
    entry->console = "\n\r";
    if (source.failure.empty()) {
        const auto length = static_cast<std::size_t>(source.length);
        try {
            entry->input = std::make_unique_for_overwrite<unsigned char[]>(length == 0 ? 1 : length);
            // A file that shrank is compressed as it is now.
            entry->inputSize = ReadUpTo(fileno(source.file), entry->input.get(), length, &entry->readError);
        } catch (const std::bad_alloc&) {
            source.failure = AllocationFailure();
        }
    }
    if (source.file != nullptr) std::fclose(source.file);
    entry->failure = std::move(source.failure);
    // The input now, the stream once it is compressed: count the two.
    entry->heldBytes = entry->inputSize + MaxStreamSize(entry->inputSize);
    // Nothing to compress after a failure: the run ends at this turn.
    if (!entry->failure.empty()) {
        entry->done = true;
        return Step::STOP;
    }
    entry->startCarry = plannedCarry_;
    plannedCarry_ = entry->endCarry = CarryAfter(plannedCarry_, entry->input.get(), entry->inputSize);
    // After a failed read the run ends at this file's turn.
    return entry->readError != 0 ? Step::STOP : Step::GO_ON;
}

std::unique_ptr<PreparedEntry> CompressionAhead::TakeTurn(std::size_t turn) {
    std::unique_ptr<PreparedEntry> entry;
    {
        std::unique_lock lock(mutex_);
        const auto entryIsHere = [&] { return !entries_.empty() && entries_.front()->turn == turn; };
        driverWakes_.wait(lock, [&] { return entryIsHere() || (stopped_ && stoppedAt_ == turn); });
        if (!entryIsHere()) return nullptr;
        entry = std::move(entries_.front());
        entries_.pop_front();
        heldBytes_ -= entry->heldBytes;
    }
    readerWakes_.notify_one();
    pool_.WaitFor(*entry);
    return entry;
}

void CompressionAhead::ResumeAfter(std::size_t turn, const RingCarry& carry) {
    {
        std::lock_guard lock(mutex_);
        resume_ = true;
        resumeTurn_ = turn + 1;
        resumeCarry_ = carry;
    }
    readerWakes_.notify_one();
}
