#include "unquarrin/entry_progress.h"

#include "common/console.h"

namespace {

constexpr int FULL_PERCENT = 100;

class ProgressLine {
public:
    ProgressLine(std::FILE* terminal, const UnpackEntry& entry, const std::string& label)
        : terminal_(terminal), entry_(entry), label_(label) {}

    // Every figure up to the share read is shown, in order, however far one
    // piece of the entry took it.
    void Show(std::uint64_t read) {
        const int percent = static_cast<int>(read * FULL_PERCENT / entry_.size);
        if (percent == shownPercent_) return;
        while (shownPercent_ < percent) {
            const int width = PrintText(terminal_, "\r%s: %d%%", label_.c_str(), ++shownPercent_);
            if (width > 0) shownWidth_ = static_cast<std::size_t>(width) - 1;
        }
        std::fflush(terminal_);
    }

    // Blanks the line, so that whatever is printed next starts on a clean one.
    void Clear() const {
        if (shownPercent_ < 0) return;
        PrintText(terminal_, "\r%s\r", std::string(shownWidth_, ' ').c_str());
        std::fflush(terminal_);
    }

private:
    std::FILE* terminal_;
    const UnpackEntry& entry_;
    const std::string& label_;
    int shownPercent_ = -1;      // none shown yet
    std::size_t shownWidth_ = 0;  // bytes of the line on the terminal
};

}  // namespace

EntryProblem ExtractEntryShowingProgress(quarrin_reader* reader, const UnpackEntry& entry, quarrin_write_fn write,
                                         void* user, std::uint64_t* extractedSize, std::FILE* terminal,
                                         const std::string& label) {
    ProgressLine line(terminal, entry, label);
    const quarrin_progress_fn show = [](void* shown, std::uint64_t read) {
        static_cast<ProgressLine*>(shown)->Show(read);
    };
    quarrin_failure failure;
    quarrin_reader_extract(reader, entry.index, write, user, show, &line, extractedSize, &failure);
    line.Clear();
    return ProblemOf(failure);
}
