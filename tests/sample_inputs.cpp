#include "sample_inputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "lzss/lzss.h"

using namespace quarrin;

namespace {

namespace fs = std::filesystem;

constexpr unsigned char WORST_CASE_MARKER = 0x80;

// Regular files below `folder`, sorted byte-wise; symbolic links are left
// out, so a file is taken once, under its own name.
std::vector<std::string> SortedRegularFiles(const std::string& folder, bool recursive) {
    std::vector<std::string> paths;
    std::error_code ignored;
    auto collect = [&](const fs::directory_entry& entry) {
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) paths.push_back(entry.path().string());
    };
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) collect(entry);
    } else {
        for (const auto& entry : fs::directory_iterator(folder, ignored)) collect(entry);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Appends up to `size` - out.size() bytes of the file at `path` to `out`.
void AppendFilePrefix(const std::string& path, std::size_t size, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    const std::size_t start = out.size();
    out.resize(size);
    in.read(reinterpret_cast<char*>(out.data() + start), static_cast<std::streamsize>(size - start));
    out.resize(start + static_cast<std::size_t>(in.gcount()));
}

bool IsElfFile(const std::string& path) {
    Bytes magic;
    AppendFilePrefix(path, 4, magic);
    return magic == Bytes{0x7F, 'E', 'L', 'F'};
}

// The largest ELF file of `paths` (the first of the largest, in their order), or "".
std::string LargestElfFile(const std::vector<std::string>& paths) {
    std::string largest;
    std::uintmax_t largestSize = 0;
    std::error_code ignored;
    for (const std::string& path : paths) {
        const std::uintmax_t size = fs::file_size(path, ignored);
        if (size != static_cast<std::uintmax_t>(-1) && size > largestSize && IsElfFile(path)) {
            largest = path;
            largestSize = size;
        }
    }
    return largest;
}

// The first `size` bytes of the file at `path`; `missing` says why when there is no path.
Bytes PrefixOf(const std::string& path, const char* missing, std::size_t size) {
    if (path.empty()) throw std::runtime_error(missing);
    Bytes bytes;
    AppendFilePrefix(path, size, bytes);
    return bytes;
}

}  // namespace

Bytes HeaderText(std::size_t size) {
    Bytes text;
    text.reserve(size);
    for (const std::string& path : SortedRegularFiles("/usr/include", true)) {
        if (text.size() >= size) break;
        AppendFilePrefix(path, size, text);
    }
    return text;
}

std::string LargestExecutable() { return LargestElfFile(SortedRegularFiles("/usr/bin", false)); }

Bytes ExecutableBytes(std::size_t size) { return PrefixOf(LargestExecutable(), "no ELF executable in /usr/bin", size); }

std::string LargestSharedLibrary() {
    std::vector<std::string> libraries = SortedRegularFiles("/usr/lib", true);
    std::erase_if(libraries, [](const std::string& path) {
        return fs::path(path).filename().string().find(".so") == std::string::npos;
    });
    return LargestElfFile(libraries);
}

Bytes SharedLibraryBytes(std::size_t size) {
    return PrefixOf(LargestSharedLibrary(), "no ELF shared library in /usr/lib", size);
}

Bytes TreeWorstCase(std::size_t size) {
    constexpr std::size_t RECORD_SIZE = MAX_MATCH;  // one key per record
    constexpr int COUNTER_BITS = 64;
    Bytes bytes(size, 0);
    std::uint64_t counter = 0;
    for (std::size_t record = 0; record < size; record += RECORD_SIZE, ++counter) {
        bytes[record] = WORST_CASE_MARKER;
        // The counter's low 8 bytes end the record; the bytes above them stay 0.
        for (int shift = 0; shift < COUNTER_BITS; shift += 8) {
            const std::size_t at = record + RECORD_SIZE - 1 - static_cast<std::size_t>(shift / 8);
            if (at < size) bytes[at] = static_cast<unsigned char>(counter >> shift);
        }
    }
    return bytes;
}

std::uint64_t WriteHeaderFolder(const std::string& folder, std::size_t count) {
    std::uint64_t total = 0;
    std::size_t written = 0;
    for (const std::string& path : SortedRegularFiles("/usr/include", true)) {
        if (written == count) break;
        char name[32];
        std::snprintf(name, sizeof name, "H%07zu.H", written++);
        fs::copy_file(path, fs::path(folder) / name, fs::copy_options::overwrite_existing);
        total += fs::file_size(path);
    }
    return total;
}
