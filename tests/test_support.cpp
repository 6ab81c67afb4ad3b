/*
 * Makes repeatable inputs, handles scratch files and builds expected archives by hand, using plain
 * byte vectors throughout. The generators depend only on their size and seed, so two calls with
 * the same arguments give equal bytes. File paths pass through one UTF-8 conversion before they
 * reach the file system. Failures to open a file throw, while cleanup and existence checks swallow
 * their errors.
 */
#include "test_support.h"

#include "archive/archive_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

using namespace quarrin;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes WordsText(std::size_t size, unsigned seed) {
    static const char* const words[] = {"int ", "return ", "struct ", "(void)", ";\n", "  ", "const ", "char* ",
                                        "#include ", "<stdio.h>\n", "x", "y", "0", "1", "{\n", "}\n"};
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const char* word = words[random() % std::size(words)];
        bytes.insert(bytes.end(), word, word + std::strlen(word));
    }
    // Whole words are appended, so the last may run past `size`; the cut here can leave it
    // partial.
    bytes.resize(size);
    return bytes;
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

std::string NumberedName(const std::string& prefix, int number) {
    // Built by appending: g++ 12 misreads `"literal" + std::to_string(...)`
    // inlined in a loop as overlapping copies (-Wrestrict).
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

TempDir::~TempDir() {
    // Every call below takes the error code, because an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    // Make every folder writable again so that tests which removed the
    // write bit can still be cleaned up.
    for (auto it = std::filesystem::recursive_directory_iterator(PathFromUtf8(path_), ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The bits are added before the increment, which is what opens the folder to descend into
        // it. Links are left out since changing permissions follows them, perhaps to a folder
        // outside this one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(PathFromUtf8(path_), ignored);
}

void WriteFile(const std::string& path, const Bytes& contents) {
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both
    // opening and writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& contents) { WriteFile(path, ToBytes(contents)); }

Bytes ReadFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(PathFromUtf8(path), ignored);
}

std::filesystem::path PathFromUtf8(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

Bytes Patched(Bytes bytes, std::size_t offset, const Bytes& replacement) {
    // Overwrites in place and never grows the vector: `offset` plus the replacement's size must
    // not exceed the size of `bytes`.
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<long>(offset));
    return bytes;
}

Bytes ExpectedArchive(const std::vector<ExpectedEntry>& entries) {
    // The count goes low byte first: 300 entries begin 2C 01 00 01.
    Bytes archive = {static_cast<unsigned char>(entries.size()), static_cast<unsigned char>(entries.size() >> 8), 0x00,
                     0x01};
    for (const ExpectedEntry& entry : entries) archive.insert(archive.end(), entry.data.begin(), entry.data.end());
    for (const ExpectedEntry& entry : entries) {
        // Zeros pad the name, which must fit in the 13 bytes before the flags. The size follows
        // low byte first: 3000 becomes B8 0B 00 00.
        Bytes record(18, 0);
        std::copy(entry.name.begin(), entry.name.end(), record.begin());
        record[13] = entry.flags;
        const std::size_t size = entry.data.size();
        for (int i = 0; i < 4; ++i) record[14 + i] = static_cast<unsigned char>(size >> (8 * i));
        archive.insert(archive.end(), record.begin(), record.end());
    }
    return archive;
}

Bytes SpacesStream(std::size_t groups) {
    // Each reference copies the 18 bytes at ring position 0xFDC, the last
    // spaces before the first write position: spaces again once the output
    // has come round to them.
    const Bytes group = {0x00, 0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF,
                         0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF, 0xDC, 0xFF};
    Bytes stream;
    stream.reserve(groups * group.size());
    for (std::size_t i = 0; i < groups; ++i) stream.insert(stream.end(), group.begin(), group.end());
    return stream;
}

// Nine bytes become eleven, with flags before the first and the ninth. A short last group still
// gets a full 0xFF, and empty input gives an empty stream.
Bytes LiteralStream(const Bytes& bytes) {
    Bytes stream;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (at % 8 == 0) stream.push_back(0xFF);
        stream.push_back(bytes[at]);
    }
    return stream;
}
