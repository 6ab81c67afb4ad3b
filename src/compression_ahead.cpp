#include "compression_ahead.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "archive_format.h"
#include "fatal.h"
#include "lzss/lzss.h"

namespace {

// Enough entries queued that no worker waits while the driver writes out
// the one whose turn it is, even when the files are small.
constexpr int QUEUED_PER_WORKER = 8;

bool SameFile(const FileIdentity& a, std::uint64_t device, std::uint64_t inode) {
    return a.known && a.device == device && a.inode == inode;
}

// Compresses an entry read ahead on a worker's coder, as EncodeFile would
// have at its turn.
void CompressEntry(Coder& coder, PreparedEntry& entry) {
    const std::size_t blockSize = MaxStreamSize(entry.input.size());
    auto* block = static_cast<unsigned char*>(std::malloc(blockSize == 0 ? 1 : blockSize));
    if (block == nullptr) {
        entry.failure = AllocationFailure();
        return;
    }
    coder.console.buffered = true;
    coder.console.text.clear();
    LoadCarry(coder, entry.startCarry);
    PrepareCoderForBytes(coder, entry.input.data(), entry.input.size(), block, blockSize);
    Encode(coder);
    entry.console += coder.console.text;
    entry.failure = EncodeFailure(entry.path.c_str(), entry.readError, coder.encodeSize);
    entry.block = block;
    entry.size = static_cast<int>(coder.encodeSize);
    coder.putMem = nullptr;
    entry.input = {};  // only the stream waits for the turn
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
    try {
        for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] {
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
        });
    } catch (const std::system_error& error) {
        FailRun("Couldn't start the compressor's threads: %s! Lamer...\n", error.what());
    }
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
      pool_(workers) {}

void CompressionAhead::PlanFrom(std::size_t turn, const RingCarry& carry) {
    if (planned_ < turn) {
        // The file the plan stopped at had its turn: go on after it.
        planned_ = turn;
        plannedCarry_ = carry;
        stopped_ = false;
    }
    while (!stopped_ && planned_ < matches_.size() && entries_.size() < maxEntries_ && heldBytes_ < aheadBytes_) {
        const SearchMatch& match = matches_[planned_];
        // The run ends at a file that the directory cannot record.
        if (planned_ >= MAX_ENTRIES || match.name.size() > MAX_NAME_LENGTH) {
            stopped_ = true;
            break;
        }
        // A stored file is read at its turn and leaves the ring alone.
        if (TakesCompressedPath(match.size, threshold_) && !ReadAhead(match)) {
            stopped_ = true;
            break;
        }
        ++planned_;
    }
}

bool CompressionAhead::ReadAhead(const SearchMatch& match) {
    auto entry = std::make_unique<PreparedEntry>();
    entry->turn = planned_;
    entry->path = match.path;
    entry->console = "\n\r";
    CompressionSource source = OpenForCompression(match.path.c_str());
    if (source.failure.empty()) {
        const bool leftToItsTurn = source.length >= ParallelEncodeMinimum() ||
                                   SameFile(archive_, source.device, source.inode) ||
                                   SameFile(sideFile_, source.device, source.inode);
        if (leftToItsTurn) {
            std::fclose(source.file);
            return false;
        }
        try {
            entry->input.resize(static_cast<std::size_t>(source.length));
            const std::size_t got = std::fread(entry->input.data(), 1, entry->input.size(), source.file);
            if (got < entry->input.size() && std::ferror(source.file)) entry->readError = errno;
            entry->input.resize(got);  // a file that shrank is compressed as it is now
        } catch (const std::bad_alloc&) {
            source.failure = AllocationFailure();
        }
    }
    if (source.file != nullptr) std::fclose(source.file);
    entry->failure = std::move(source.failure);
    PreparedEntry* queued = entry.get();
    // The input now, the stream once it is compressed: count the two.
    entry->heldBytes = entry->input.size() + MaxStreamSize(entry->input.size());
    heldBytes_ += entry->heldBytes;
    entries_.push_back(std::move(entry));
    if (!queued->failure.empty()) {
        // Nothing to compress: the run ends at this turn.
        queued->done = true;
        stopped_ = true;
        return true;
    }
    queued->startCarry = plannedCarry_;
    plannedCarry_ = queued->endCarry = CarryAfter(plannedCarry_, queued->input.data(), queued->input.size());
    // After a failed read the run ends at this file's turn.
    if (queued->readError != 0) stopped_ = true;
    pool_.Submit(queued);
    return true;
}

std::unique_ptr<PreparedEntry> CompressionAhead::TakeTurn(std::size_t turn) {
    if (entries_.empty() || entries_.front()->turn != turn) return nullptr;
    std::unique_ptr<PreparedEntry> entry = std::move(entries_.front());
    entries_.pop_front();
    pool_.WaitFor(*entry);
    heldBytes_ -= entry->heldBytes;
    return entry;
}
