#include "unquarrin/entry_progress.h"

using namespace quarrin;

namespace {

constexpr int FULL_PERCENT = 100;

// The expander reads an entry a piece at a time, and a piece is less than
// one per cent of any entry large enough to show its progress: every figure
// is reached on the way, whatever the entry's size.
static_assert(EntryExpander::READ_PIECE * FULL_PERCENT <= PROGRESS_MINIMUM_SIZE);

class ProgressLine {
public:
    ProgressLine(std::FILE* terminal, const ArchiveEntry& entry, const std::string& label)
        : terminal_(terminal), entry_(entry), label_(label) {}

    void Show(std::uint64_t read) {
        const int percent = static_cast<int>(read * FULL_PERCENT / entry_.size);
        if (percent == shownPercent_) return;
        while (shownPercent_ < percent) {
            const int width = std::fprintf(terminal_, "\r%s: %d%%", label_.c_str(), ++shownPercent_);
            if (width > 0) shownWidth_ = static_cast<std::size_t>(width) - 1;
        }
        std::fflush(terminal_);
    }

    // Blanks the line, so that whatever is printed next starts on a clean one.
    void Clear() const {
        if (shownPercent_ < 0) return;
        std::fprintf(terminal_, "\r%s\r", std::string(shownWidth_, ' ').c_str());
        std::fflush(terminal_);
    }

private:
    std::FILE* terminal_;
    const ArchiveEntry& entry_;
    const std::string& label_;
    int shownPercent_ = -1;      // none shown yet
    std::size_t shownWidth_ = 0;  // bytes of the line on the terminal
};

}  // namespace

ArchiveProblem ExpandEntryShowingProgress(EntryExpander& expander, std::FILE* archive, const ArchiveEntry& entry,
                                          ByteSink* sink, std::uint64_t* extractedSize, std::FILE* terminal,
                                          const std::string& label) {
    ProgressLine line(terminal, entry, label);
    const ArchiveProblem problem =
        expander.Expand(archive, entry, sink, extractedSize, [&line](std::uint64_t read) { line.Show(read); });
    line.Clear();
    return problem;
}
