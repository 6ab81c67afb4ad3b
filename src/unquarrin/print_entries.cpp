#include "unquarrin/print_entries.h"

#include "unquarrin/entries_ahead.h"
#include "unquarrin/entry_output.h"

using namespace quarrin;

namespace {

// An entry expanded ahead of its turn is held in memory up to this size;
// a larger one is expanded again at its turn, straight to the output.
constexpr std::size_t LARGEST_HELD_ENTRY = 1 << 20;

// Keeps an entry's bytes for its turn, unless there are too many.
class HeldBytes : public ByteSink {
public:
    explicit HeldBytes(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    bool Put(const unsigned char* bytes, std::size_t size) override {
        if (bytes_.size() + size > LARGEST_HELD_ENTRY) return false;
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return true;
    }

private:
    std::vector<unsigned char>& bytes_;
};

}  // namespace

int PrintEntries(std::FILE* archive, const std::vector<ArchiveEntry>& entries, const UnpackOptions& options,
                 std::FILE* out, std::FILE* errors) {
    int status = UNQUARRIN_DONE;
    EntryWork work;
    work.prepare = [&](const ArchiveEntry& entry, EntryExpander& expander, EntryOutcome& outcome, bool atTurn) {
        if (atTurn) {
            StreamSink sink(out);
            outcome.problem = Expand(expander, archive, entry, &sink, &outcome.extractedSize, options);
            return;
        }
        HeldBytes held(outcome.bytes);
        outcome.problem = Expand(expander, archive, entry, &held, &outcome.extractedSize, options);
        if (outcome.extractedSize > outcome.bytes.size()) {
            outcome.leftToTurn = true;
            std::vector<unsigned char>().swap(outcome.bytes);
        }
    };
    work.finish = [&](const ArchiveEntry& entry, EntryOutcome& outcome) {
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
    RunInArchiveOrder(archive, entries, options, work);
    return status;
}
