#include "unquarrin/print_entries.h"

#include "unquarrin/entries_ahead.h"
#include "unquarrin/entry_output.h"


namespace {

// An entry expanded ahead of its turn is held in memory up to this size;
// a larger one is expanded again at its turn, straight to the output.
constexpr std::size_t LARGEST_HELD_ENTRY = 1 << 20;

// Keeps an entry's bytes for its turn, unless there are too many.
class HeldBytes {
public:
    explicit HeldBytes(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    bool Put(const unsigned char* bytes, std::size_t size) {
        if (bytes_.size() + size > LARGEST_HELD_ENTRY) {
            overflowed_ = true;
            return false;
        }
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return true;
    }

    bool overflowed() const { return overflowed_; }

private:
    std::vector<unsigned char>& bytes_;
    bool overflowed_ = false;
};

// Writes to a stream, leaving failed writes for ferror(3): the entry is
// still read to its end, so that damage is still found and reported first.
class StreamSink {
public:
    explicit StreamSink(std::FILE* out) : out_(out) {}
    bool Put(const unsigned char* bytes, std::size_t size) {
        std::fwrite(bytes, 1, size, out_);
        return true;
    }

private:
    std::FILE* out_;
};

}  // namespace

int PrintEntries(quarrin_reader* reader, const std::vector<UnpackEntry>& entries, const UnpackOptions& options,
                 std::FILE* out, std::FILE* errors) {
    int status = UNQUARRIN_DONE;
    EntryWork work;
    work.prepare = [&](const UnpackEntry& entry, EntryOutcome& outcome, bool atTurn) {
        if (atTurn) {
            StreamSink sink(out);
            outcome.problem = ExtractEntry(reader, entry, &sink, &outcome.extractedSize, options);
            return;
        }
        HeldBytes held(outcome.bytes);
        outcome.problem = ExtractEntry(reader, entry, &held, &outcome.extractedSize, options);
        if (held.overflowed()) {
            outcome.problem = {};
            outcome.leftToTurn = true;
            std::vector<unsigned char>().swap(outcome.bytes);
        }
    };
    work.finish = [&](const UnpackEntry& entry, EntryOutcome& outcome) {
        if (!outcome.bytes.empty()) std::fwrite(outcome.bytes.data(), 1, outcome.bytes.size(), out);
        if (outcome.problem) {
            ReportError(errors, entry.name, outcome.problem.reason);
            status = UNQUARRIN_FAILED;
        }
        // Once the output has failed, every byte after is lost as well; the
        // caller reports the loss when it flushes.
        if (!std::ferror(out)) return TurnEnd::NEXT;
        status = UNQUARRIN_FAILED;
        return TurnEnd::STOP;
    };
    RunInArchiveOrder(entries, options, work);
    return status;
}
