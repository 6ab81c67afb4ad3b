#include "lzss/lzss.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "lzss/block_replay.h"
#include "lzss/decoder.h"
#include "lzss/encode_test_options.h"
#include "lzss/serial_encoder.h"
#include "lzss/time_split_encoder.h"
#include "lzss/tuning.h"
#include "file_system.h"
#include "processors.h"

namespace quarrin {

namespace {

// Less input than this is compressed on the calling thread: threads do not
// pay for themselves on less (docs/performance.md, "Decisions").
constexpr std::size_t PARALLEL_MINIMUM_MANY_PROCESSORS = 256 * 1024;  // 4 processors or more
constexpr std::size_t PARALLEL_MINIMUM_FEW_PROCESSORS = 1 << 20;
constexpr int MANY_PROCESSORS = 4;
// The serial encoder reads its input a block at a time instead of a byte
// at a time; the first read, of the minimum, also decides between the paths.
constexpr std::size_t INPUT_BLOCK_SIZE = PARALLEL_MINIMUM_FEW_PROCESSORS;

// The memory a compression of `size` bytes on `workers` may give the split
// in time's chunks (tuning.h).
std::uint64_t MemoryBudget(std::uint64_t size, int workers) {
    const double total = tuning::MEMORY_PER_INPUT_BYTE * static_cast<double>(size) + tuning::MEMORY_FIXED +
                         static_cast<double>(tuning::MEMORY_PER_WORKER) * workers;
    return static_cast<std::uint64_t>(total) - tuning::MEMORY_BESIDE_CHUNKS;
}

// How the input of `size` bytes is split in time over `workers`, unless
// `forced` says otherwise.
TimeSplit ChooseTimeSplit(std::uint64_t size, int workers, const EncodeTestOptions* forced) {
    TimeSplit split;
    split.workers = workers;
    // Rounded up: a last chunk of a few positions would cost a whole warm-up,
    // on a worker of its own after all the others.
    const auto perWorker = (size + static_cast<std::uint64_t>(workers) - 1) / static_cast<std::uint64_t>(workers);
    split.chunkSize = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(perWorker, tuning::SMALLEST_CHUNK, tuning::LARGEST_CHUNK));
    split.warmUp = workers <= tuning::FEW_WORKERS ? tuning::FEW_WORKERS_WARM_UP : tuning::WARM_UP;
    split.longWarmUp = workers >= tuning::MANY_WORKERS ? tuning::LONG_WARM_UP : split.warmUp;
    split.meetingSteps = tuning::MEETING_STEPS;
    split.inputSize = size;
    const std::uint64_t growsTo = std::min<std::uint64_t>(
        size / (static_cast<std::uint64_t>(workers) * tuning::FEW_WORKERS_CHUNKS_EACH), tuning::FEW_WORKERS_LARGEST_CHUNK);
    if (workers <= tuning::FEW_WORKERS && growsTo > split.chunkSize) {
        split.largestChunk = static_cast<std::size_t>(growsTo);
        split.memoryBudget = MemoryBudget(size, workers);
    }
    if (forced == nullptr) return split;
    if (forced->chunkSize > 0) {
        split.chunkSize = forced->chunkSize;
        const bool grows = forced->largestChunk > forced->chunkSize;
        split.largestChunk = grows ? forced->largestChunk : 0;
        split.memoryBudget = grows ? forced->memoryBudget : 0;
    }
    if (forced->warmUp) {
        split.warmUp = *forced->warmUp;
        split.longWarmUp = tuning::FORCED_LONG_WARM_UP_FACTOR * *forced->warmUp;
    }
    if (forced->meetingSteps > 0) split.meetingSteps = forced->meetingSteps;
    if (forced->lanes) split.lanes = *forced->lanes ? LaneChoice::ALWAYS : LaneChoice::NEVER;
    split.repairsStopUnchecked = forced->repairsStopUnchecked;
    split.lanesStartEmpty = forced->lanesStartEmpty;
    if (forced->tokens) split.tokens = *forced->tokens;
    split.tokensBroken = forced->tokensBroken;
    split.tokenStartsAwaited = forced->tokenStartsAwaited;
    split.counts = forced->counts;
    return split;
}

// Whether one tree holds most of the work of input like `sample`, so that
// its repairs would chain through the file: on two processors such a file
// is compressed serially, where the split in time would lose to one
// processor, unless it holds one byte value alone, whose trees agree at
// once (docs/performance.md, "Decisions").
bool HeavyTreeChains(const unsigned char* sample, std::size_t size) {
    const Costs costs = EstimateCosts(sample, size);
    return ByteValuesUsed(costs) > 1 && HeaviestShare(costs) > tuning::MOST_WORK_SHARE;
}

// Input shorter than this is always compressed on the calling thread, with
// `processors` to use.
std::size_t ParallelEncodeMinimum(int processors) {
    return processors >= MANY_PROCESSORS ? PARALLEL_MINIMUM_MANY_PROCESSORS : PARALLEL_MINIMUM_FEW_PROCESSORS;
}

constexpr std::int64_t MAX_RECORDED_SIZE = INT32_MAX;  // a directory record's size is signed 32-bit

// Gives the coder an input block no larger than its input, so that a small
// file costs no more, and reads up to `wanted` bytes into it.
void ReadFirstBlock(Coder& coder, std::size_t wanted) {
    const auto blockSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(coder.inputLimit, 1, INPUT_BLOCK_SIZE));
    if (coder.inputBlock.size() < blockSize) coder.inputBlock.resize(blockSize);
    coder.inputNext = 0;
    coder.inputEnd = ReadInput(coder, coder.inputBlock.data(), std::min(wanted, coder.inputBlock.size()));
}

}  // namespace

EncodeStatistics Encode(Coder& coder, const EncodeSettings& settings) { return Encode(coder, settings, nullptr); }

EncodeStatistics Encode(Coder& coder, const EncodeSettings& settings, const EncodeTestOptions* forced) {
    // The one place where the machine is asked: below, the count is a parameter.
    const int processors = settings.threads > 0 ? settings.threads : AvailableProcessors();
    const std::size_t minimum = ParallelEncodeMinimum(processors);
    ReadFirstBlock(coder, minimum);
    const int forcedWorkers = forced != nullptr ? forced->workers : 0;
    const bool forcedSerial = forced != nullptr && forced->serial;
    int workers = forcedWorkers;
    if (workers == 0 && coder.inputEnd == minimum && !forcedSerial) {
        workers = processors;
        if (workers <= tuning::FEW_WORKERS && HeavyTreeChains(coder.inputBlock.data(), coder.inputEnd))
            workers = 1;
    }
    if (forcedWorkers > 0 || workers > 1) {
        EncodeSplitInTime(coder, coder.inputBlock.data(), coder.inputEnd,
                          ChooseTimeSplit(coder.inputEnd + coder.inputLimit, workers, forced));
    } else {
        EncodeSerially(coder);
    }
    return StatisticsOf(coder);
}

CarriedEncode EncodeFromCarry(Coder& coder, const RingCarry& start, const EncodeSettings& settings,
                              const ProgressReport& progress) {
    struct ClearProgress {
        Coder& coder;
        ~ClearProgress() { coder.progress = nullptr; }
    } clearProgress{coder};
    LoadCarry(coder, start);
    coder.progress = progress;
    const EncodeStatistics statistics = Encode(coder, settings);
    return {statistics, TakeCarry(coder)};
}

namespace {

// WriteStreamByte's rules, a piece at a time.
class CoderSink : public ByteSink {
public:
    explicit CoderSink(Coder& coder) : coder_(coder) {}
    bool Put(const unsigned char* bytes, std::size_t size) override {
        if (coder_.outputBlock != nullptr) {
            const auto used = static_cast<std::uint64_t>(coder_.outputSize);
            if (used < coder_.outputBlockSize)
                std::memcpy(coder_.outputBlock + used, bytes, std::min<std::uint64_t>(size, coder_.outputBlockSize - used));
        }
        coder_.outputSize += static_cast<std::int64_t>(size);
        return true;
    }

private:
    Coder& coder_;
};

// The coder's input is read this much at a time.
constexpr std::size_t DECODE_INPUT_BLOCK = 64 * 1024;

}  // namespace

bool Decode(Coder& coder) {
    auto decoder = std::make_unique<StreamDecoder>();
    decoder->Start(coder.forest.ring + RING_START);
    CoderSink sink(coder);
    if (coder.inputBlock.size() < DECODE_INPUT_BLOCK) coder.inputBlock.resize(DECODE_INPUT_BLOCK);
    for (std::size_t got; (got = ReadInput(coder, coder.inputBlock.data(), coder.inputBlock.size())) > 0;)
        decoder->Feed(coder.inputBlock.data(), got, sink);
    const bool complete = decoder->Finish(sink);
    decoder->CopyRing(coder.forest.ring);
    return complete;
}

CompressionSource OpenForCompression(const char* path) {
    CompressionSource source;
    if (const int error = OpenForReading(path, &source.descriptor); error != 0) {
        source.failure = Failure::Of(QUARRIN_ERROR_OPEN, error);
        return source;
    }
    FileFacts facts;
    if (const int error = DescribeOpenFile(source.descriptor, &facts); error != 0) {
        source.failure = Failure::Of(QUARRIN_ERROR_READ, error);
    } else if (facts.size > UINT32_MAX) {
        source.failure = Failure::Of(QUARRIN_ERROR_INPUT_TOO_LARGE);
    } else {
        // The length as opened is what gets compressed, so a file that grows
        // meanwhile cannot push the stream past its block.
        source.length = facts.size;
        source.device = facts.volume;
        source.inode = facts.index;
        return source;
    }
    CloseFile(source.descriptor);
    source.descriptor = -1;
    return source;
}

namespace {

// After a compression: the failure when a read failed (`readError` is its
// error number) or the stream is too long to record (2 GiB or more).
Failure EncodeFailure(int readError, std::int64_t streamSize) {
    if (readError != 0) return Failure::Of(QUARRIN_ERROR_READ, readError);
    if (streamSize > MAX_RECORDED_SIZE) return Failure::Of(QUARRIN_ERROR_STREAM_TOO_LARGE);
    return {};
}

// A block for the stream of `length` bytes of input, freed unless released.
using StreamBlock = std::unique_ptr<unsigned char, decltype(&std::free)>;
StreamBlock NewStreamBlock(std::uint64_t length) {
    const std::size_t blockSize = MaxStreamSize(length);
    return {static_cast<unsigned char*>(std::malloc(blockSize == 0 ? 1 : blockSize)), &std::free};
}

// After EncodeFromCarry into `block`: the statistics, and the stream with
// its end carry, or the failure of a read (`readError`) or of a stream too
// long to record.
void FinishCompressedFile(CompressedFile& result, const CarriedEncode& encoded, Coder& coder, StreamBlock& block,
                          int readError) {
    result.encoded = true;
    result.statistics = encoded.statistics;
    result.failure = EncodeFailure(readError, coder.outputSize);
    if (result.failure) return;
    result.endCarry = encoded.endCarry;
    result.size = static_cast<std::size_t>(coder.outputSize);
    result.block = block.release();
}

}  // namespace

CompressedFile EncodeFile(Coder& coder, const char* path, const RingCarry& start, const EncodeSettings& settings,
                          const ProgressReport& progress) {
    CompressedFile result;
    CompressionSource source = OpenForCompression(path);
    if (source.failure) {
        result.failure = std::move(source.failure);
        return result;
    }
    // However this returns or throws, the file is closed and the coder is
    // left pointing at neither it nor the block.
    struct CloseInput {
        Coder& coder;
        int descriptor;
        ~CloseInput() {
            CloseFile(descriptor);
            coder.inputDescriptor = -1;
            coder.outputBlock = nullptr;  // the caller owns the block, or it is gone
        }
    } closeInput{coder, source.descriptor};
    StreamBlock block = NewStreamBlock(source.length);
    if (block == nullptr) {
        result.failure = Failure::Of(QUARRIN_ERROR_NO_MEMORY);
        return result;
    }
    PrepareCoder(coder, source.descriptor, source.length, block.get(), MaxStreamSize(source.length));
    const CarriedEncode encoded = EncodeFromCarry(coder, start, settings, progress);
    FinishCompressedFile(result, encoded, coder, block, coder.inputError);
    return result;
}

CompressedFile EncodeBytes(Coder& coder, const unsigned char* input, std::size_t size, const RingCarry& start,
                           const EncodeSettings& settings, const ProgressReport& progress) {
    CompressedFile result;
    if (static_cast<std::uint64_t>(size) > UINT32_MAX) {
        result.failure = Failure::Of(QUARRIN_ERROR_INPUT_TOO_LARGE);
        return result;
    }
    StreamBlock block = NewStreamBlock(size);
    if (block == nullptr) {
        result.failure = Failure::Of(QUARRIN_ERROR_NO_MEMORY);
        return result;
    }
    struct ForgetBlock {
        Coder& coder;
        ~ForgetBlock() { coder.outputBlock = nullptr; }
    } forgetBlock{coder};
    PrepareCoderForBytes(coder, input, size, block.get(), MaxStreamSize(size));
    const CarriedEncode encoded = EncodeFromCarry(coder, start, settings, progress);
    FinishCompressedFile(result, encoded, coder, block, 0);
    return result;
}

}  // namespace quarrin
