#include "unquarrin/entry_progress.h"

#include <sys/types.h>

namespace {

constexpr int FULL_PERCENT = 100;

// What the stream that ExpandEntry reads through stands on.  It forwards
// every read and seek to the archive itself and keeps the position, so each
// read can tell how much of the entry has gone by without a system call.
struct ProgressSource {
    std::FILE* archive;
    const ArchiveEntry& entry;
    std::FILE* terminal;
    const std::string& label;
    std::uint64_t position = 0;  // in the archive, just after the last byte read
    int shownPercent = -1;       // none shown yet
    std::size_t shownWidth = 0;  // bytes of the line on the terminal
};

void ShowPercent(ProgressSource& source) {
    const std::uint64_t start = source.entry.dataOffset;
    const std::uint64_t read = source.position > start ? source.position - start : 0;
    // Read-ahead may pass the entry's end; the line never claims more than all.
    const std::uint64_t share = read >= source.entry.size ? FULL_PERCENT : read * FULL_PERCENT / source.entry.size;
    const int percent = static_cast<int>(share);
    if (percent == source.shownPercent) return;
    source.shownPercent = percent;
    const int width = std::fprintf(source.terminal, "\r%s: %d%%", source.label.c_str(), percent);
    if (width > 0) source.shownWidth = static_cast<std::size_t>(width) - 1;
    std::fflush(source.terminal);
}

void ClearLine(const ProgressSource& source) {
    if (source.shownPercent < 0) return;
    std::fprintf(source.terminal, "\r%s\r", std::string(source.shownWidth, ' ').c_str());
    std::fflush(source.terminal);
}

ssize_t ReadAndShow(void* cookie, char* buffer, std::size_t size) {
    ProgressSource& source = *static_cast<ProgressSource*>(cookie);
    const std::size_t got = std::fread(buffer, 1, size, source.archive);
    // The error number of the failed read stays for the reader's message.
    if (got == 0 && std::ferror(source.archive)) return -1;
    source.position += got;
    ShowPercent(source);
    return static_cast<ssize_t>(got);
}

int SeekArchive(void* cookie, off64_t* offset, int whence) {
    ProgressSource& source = *static_cast<ProgressSource*>(cookie);
    if (fseeko(source.archive, *offset, whence) != 0) return -1;
    const off_t position = ftello(source.archive);
    if (position < 0) return -1;
    source.position = static_cast<std::uint64_t>(position);
    *offset = position;
    return 0;
}

}  // namespace

ArchiveProblem ExpandEntryShowingProgress(std::FILE* archive, const ArchiveEntry& entry, std::FILE* out,
                                          std::uint64_t* extractedSize, std::FILE* terminal,
                                          const std::string& label) {
    if (terminal == nullptr || entry.size < PROGRESS_MINIMUM_SIZE)
        return ExpandEntry(archive, entry, out, extractedSize);
    ProgressSource source{archive, entry, terminal, label};
    const cookie_io_functions_t functions = {ReadAndShow, nullptr, SeekArchive, nullptr};
    std::FILE* watched = fopencookie(&source, "rb", functions);
    // Without the stream the entry is still expanded, only unwatched.
    if (watched == nullptr) return ExpandEntry(archive, entry, out, extractedSize);
    const ArchiveProblem problem = ExpandEntry(watched, entry, out, extractedSize);
    std::fclose(watched);
    ClearLine(source);
    return problem;
}
