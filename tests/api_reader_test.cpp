// Reading archives through the public API: the four ways to open one, every
// structure fault with its record and offset, entries' details and bytes to
// a callback or a buffer, failures of the caller's callbacks, the name
// check, and many threads reading one archive at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quarrin.h"
#include "test_support.h"

namespace {

struct ReaderDeleter {
    void operator()(quarrin_reader* reader) const { quarrin_reader_free(reader); }
};
using Reader = std::unique_ptr<quarrin_reader, ReaderDeleter>;

// Throws when no reader can be made, so tests may use the result without a check of their own.
Reader NewReader() {
    Reader reader(quarrin_reader_new());
    if (reader == nullptr) throw std::bad_alloc();
    return reader;
}

// Copies out the failure the reader keeps as its last. A call that fills in a failure of its own
// does not need this, which matters when several threads share a reader.
quarrin_failure FailureOf(const quarrin_reader* reader) {
    quarrin_failure failure;
    quarrin_reader_failure(reader, &failure);
    return failure;
}

// Two entries: A.TXT stored (abc) and B.DAT compressed (abc as a stream).
// Data at 4 and 7, directory at 11; record 1 starts at 29, its flags at 42
// and its size at 43.
const Bytes GOOD = ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"B.DAT", 1, {0x07, 'a', 'b', 'c'}}});
// A record takes 18 bytes: 13 for the name with its NUL, one for the flags and four for the size.
// So record 1 starts at 11 + 18 = 29, and the patches below reach its flags at +13 and its size at
// +14.
constexpr std::size_t RECORD_1 = 29;

TEST(ApiReader, EachStructureFaultGivesItsStatusRecordAndOffset) {
    Bytes extraByte = GOOD;
    // The extra byte moves the directory from 11 to 12 while the recorded sizes still end the data
    // at 11.
    extraByte.insert(extraByte.begin() + 4, 'x');
    struct Case {
        const char* title;
        Bytes archive;
        quarrin_status status;
        std::size_t entry;
        std::uint64_t offset;
    };
    // Faults of the archive as a whole carry QUARRIN_NO_ENTRY. Faults in a record carry its index
    // and the offset where the record starts, not that of the wrong byte: bad flags at 42 are
    // reported at 29. When the sizes do not add up, the offset is where the archive's length puts
    // the directory: 48 - 2 * 18 = 12 with the extra byte, and 47 - 36 = 11 with the wrong size.
    const Case cases[] = {
        {"empty", {}, QUARRIN_ERROR_TOO_SHORT, QUARRIN_NO_ENTRY, 0},
        {"three bytes", {0x01, 0x00, 0x00}, QUARRIN_ERROR_TOO_SHORT, QUARRIN_NO_ENTRY, 0},
        {"version word", {0x00, 0x00, 0x01, 0x00}, QUARRIN_ERROR_BAD_VERSION, QUARRIN_NO_ENTRY, 2},
        {"unfinished", {0x00, 0x01, 0x00, 0x01, 'a', 'b'}, QUARRIN_ERROR_UNFINISHED, QUARRIN_NO_ENTRY, 0},
        {"directory cut short", Bytes(GOOD.begin(), GOOD.begin() + 30), QUARRIN_ERROR_DIRECTORY_TRUNCATED,
         QUARRIN_NO_ENTRY, 30},
        {"a byte too many", extraByte, QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP, QUARRIN_NO_ENTRY, 12},
        {"size one too large", Patched(GOOD, RECORD_1 + 14, {5}), QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP,
         QUARRIN_NO_ENTRY, 11},
        {"name without NUL", Patched(GOOD, RECORD_1, ToBytes("ABCDEFGHIJKLM")), QUARRIN_ERROR_NAME_NOT_TERMINATED, 1,
         RECORD_1},
        {"empty name", Patched(GOOD, 11, {0}), QUARRIN_ERROR_EMPTY_NAME, 0, 11},
        {"flags 2", Patched(GOOD, RECORD_1 + 13, {2}), QUARRIN_ERROR_BAD_FLAGS, 1, RECORD_1},
        {"negative size", Patched(GOOD, RECORD_1 + 14, {0xFF, 0xFF, 0xFF, 0xFF}), QUARRIN_ERROR_NEGATIVE_SIZE, 1,
         RECORD_1},
    };
    const Reader reader = NewReader();
    for (const Case& c : cases) {
        // Each case starts from a reader that holds a sound archive, so the checks below show that
        // a failed open also drops what was open before.
        ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), GOOD.data(), GOOD.size()));
        EXPECT_EQ(c.status, quarrin_reader_open_memory(reader.get(), c.archive.data(), c.archive.size())) << c.title;
        const quarrin_failure failure = FailureOf(reader.get());
        EXPECT_EQ(c.status, failure.status) << c.title;
        EXPECT_EQ(c.entry, failure.entry) << c.title;
        EXPECT_EQ(c.offset, failure.offset) << c.title;
        // A structure fault comes from the bytes, not from a system call, so there is no errno;
        // and an archive in memory has no file to name.
        EXPECT_EQ(0, failure.error_number) << c.title;
        EXPECT_EQ(nullptr, failure.file) << c.title;
        EXPECT_STRNE("", failure.message) << c.title;
        // Open on no archive now.
        EXPECT_EQ(0u, quarrin_reader_count(reader.get())) << c.title;
        quarrin_entry entry;
        // With nothing open the state is reported, not an index out of range.
        EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_reader_entry(reader.get(), 0, &entry)) << c.title;
        EXPECT_EQ(QUARRIN_ERROR_BAD_STATE,
                  quarrin_reader_extract(reader.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            << c.title;
    }
    // The patched bytes are a temporary that ends with this statement, so the message compared
    // next is one the reader has kept by itself.
    ASSERT_EQ(QUARRIN_ERROR_BAD_FLAGS,
              quarrin_reader_open_memory(reader.get(), Patched(GOOD, RECORD_1 + 13, {7}).data(), GOOD.size()));
    EXPECT_STREQ("directory record 1 (offset 29): flags 7, neither 0 (stored) nor 1 (compressed)",
                 FailureOf(reader.get()).message);
    // A sound archive opened again clears the failure.
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), GOOD.data(), GOOD.size()));
    EXPECT_EQ(QUARRIN_OK, FailureOf(reader.get()).status);
}

TEST(ApiReader, EntriesGiveTheirRawNamesFlagsSizesAndOffsets) {
    // Three shapes of name and data: plain, a byte above 127, and a name of 12 bytes, the longest
    // that leaves room for the NUL in its field. The last entry has no data.
    const Bytes archive =
        ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"\x81" "BER.TXT", 1, {0x07, 'a', 'b', 'c'}},
                         {"TWELVE.CHARS", 0, {}}});
    const Reader reader = NewReader();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), archive.data(), archive.size()));
    ASSERT_EQ(3u, quarrin_reader_count(reader.get()));
    struct Expected {
        std::string name;
        int compressed;
        std::uint32_t size;
        std::uint64_t offset, record;
    };
    // The data runs from 4 by 3, 4 and 0 bytes, which gives offsets 4, 7 and 11. The directory
    // also begins at 11, so the empty entry's offset equals the offset of the first record; the
    // records follow 18 bytes apart.
    const Expected expected[] = {
        {"A.TXT", 0, 3, 4, 11}, {"\x81" "BER.TXT", 1, 4, 7, 29}, {"TWELVE.CHARS", 0, 0, 11, 47}};
    for (std::size_t i = 0; i < 3; ++i) {
        quarrin_entry entry;
        ASSERT_EQ(QUARRIN_OK, quarrin_reader_entry(reader.get(), i, &entry));
        EXPECT_EQ(expected[i].name, std::string(entry.name, entry.name_size));
        // The name has a NUL after its last byte as well as a size. Later tests rely on this when
        // they use entry.name as a C string.
        EXPECT_EQ('\0', entry.name[entry.name_size]);
        EXPECT_EQ(expected[i].compressed, entry.compressed);
        EXPECT_EQ(expected[i].size, entry.packed_size);
        EXPECT_EQ(expected[i].offset, entry.offset);
        EXPECT_EQ(expected[i].record, entry.record_offset);
    }
    quarrin_entry entry;
    // Index 3 equals the count, the first one out of range.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_entry(reader.get(), 3, &entry));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_entry(reader.get(), 0, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_entry(nullptr, 0, &entry));
    EXPECT_EQ(0u, quarrin_reader_count(nullptr));
}

// Reads a Bytes archive for quarrin_reader_open_callback, giving the bytes
// before `failFrom` and failing with `error` there.
struct CallbackArchive {
    Bytes bytes;
    // The default lies beyond any archive, so nothing fails unless a test sets it.
    std::uint64_t failFrom = UINT64_MAX;
    // Handed back to the reader unchanged as the callback's result.
    int error = EIO;
    std::size_t largestAsk = 1;  // each call gives at most this many bytes, to test short reads
};

// Reports through `got` how much it gave and returns 0, or returns the error with `got` at 0. It
// changes nothing in the archive it reads from, so several threads can call it on the same one at
// once.
int ReadCallbackArchive(void* user, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    const auto* archive = static_cast<const CallbackArchive*>(user);
    *got = 0;
    // Tested before the end of the bytes, so a failure wins where both apply. A read that begins
    // earlier is shortened to stop at this point: with failFrom 13, a request for 8 bytes at 10
    // gives 3, and the next one, at 13, fails.
    if (offset >= archive->failFrom) return archive->error;
    // At the end the answer is success with no bytes, as with read().
    if (offset >= archive->bytes.size()) return 0;
    *got = std::min({size, archive->largestAsk, static_cast<std::size_t>(archive->bytes.size() - offset),
                     static_cast<std::size_t>(archive->failFrom - offset)});
    std::memcpy(buffer, archive->bytes.data() + offset, *got);
    return 0;
}

// An archive Quarrin made of `files`, with every file over 10 bytes compressed.
Bytes ArchiveByQuarrin(const std::map<std::string, Bytes>& files) {
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    for (const auto& [name, bytes] : files) WriteFile(dir / ("in/" + name), bytes);
    const RunResult run = RunProcess({QUARRIN_PATH, "in/*", "archive.out", "-10"}, dir.path());
    // The helper has to return an archive, so it throws with the program's output instead of
    // recording a failure and going on with nothing to return.
    if (run.exitStatus != 0) throw std::runtime_error("Quarrin failed: " + run.output);
    return ReadFile(dir / "archive.out");
}

// Contents chosen for their different shapes: no bytes, fewer than the 10 above which files are
// compressed, repeating text, bytes with no pattern, and one long run of a single byte.
std::map<std::string, Bytes> SampleFiles() {
    std::string text;
    // The text repeats itself every 97 lines and is at least 300000 bytes long.
    for (int line = 0; text.size() < 300000; ++line) text += "line " + std::to_string(line % 97) + " of the text\n";
    return {{"empty", {}}, {"small.txt", ToBytes("tiny")}, {"text.txt", ToBytes(text)},
            {"random.bin", RandomBytes(200000, 9)}, {"spaces", Bytes(5000, ' ')}};
}

// Collects the pieces of one extraction in a std::string, which can hold NULs. Returning 0 asks
// for the next piece.
int AppendTo(void* user, const void* bytes, std::size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The four ways to open one archive, each in a reader of its own.
struct OpenWays {
    // Has to stay declared before `path`, whose initializer uses it: members are built in the
    // order of their declaration.
    TempDir dir;
    std::string path;
    int fd = -1;
    CallbackArchive callback;
    Bytes bytes;

    // Puts the same bytes behind all four ways: on disk for the path and the descriptor, and in
    // two copies for the memory and the callback.
    explicit OpenWays(const Bytes& archive) : path(dir / "archive.qar"), bytes(archive) {
        WriteFile(path, archive);
        fd = OpenForReading(path);
        callback.bytes = archive;
        // Less than most requests for the larger files need, so the reader has to put its data
        // together from short reads.
        callback.largestAsk = 1000;
    }
    // The descriptor is closed here and not by a reader, so this object has to outlive the readers
    // opened from it. The tests do this by making each reader inside the loop over the ways.
    ~OpenWays() { close(fd); }

    // Each function holds `this` and hands out pointers to the members, so it is valid only while
    // this object stays where it is.
    std::vector<std::pair<std::string, std::function<quarrin_status(quarrin_reader*)>>> Ways() {
        return {{"path", [this](quarrin_reader* r) { return quarrin_reader_open_path(r, path.c_str()); }},
                {"fd", [this](quarrin_reader* r) { return quarrin_reader_open_fd(r, fd); }},
                {"memory", [this](quarrin_reader* r) { return quarrin_reader_open_memory(r, bytes.data(), bytes.size()); }},
                {"callback", [this](quarrin_reader* r) {
                     // The total size is passed along because the callback has no means of telling
                     // it.
                     return quarrin_reader_open_callback(r, ReadCallbackArchive, &callback, bytes.size());
                 }}};
    }
};

TEST(ApiReader, EveryWayToOpenGivesQuarrinsFilesBack) {
    const std::map<std::string, Bytes> files = SampleFiles();
    OpenWays ways(ArchiveByQuarrin(files));
    for (const auto& [way, open] : ways.Ways()) {
        const Reader reader = NewReader();
        ASSERT_EQ(QUARRIN_OK, open(reader.get())) << way;
        ASSERT_EQ(files.size(), quarrin_reader_count(reader.get())) << way;
        for (std::size_t i = 0; i < files.size(); ++i) {
            quarrin_entry entry;
            ASSERT_EQ(QUARRIN_OK, quarrin_reader_entry(reader.get(), i, &entry));
            // Looked up by name, not by index, so the test does not depend on the order of the
            // archive. A name that was not put in makes at() throw.
            const Bytes& original = files.at(entry.name);
            // Of the samples, "empty" and "small.txt" with its 4 bytes are stored; the other three
            // are compressed.
            EXPECT_EQ(original.size() > 10, entry.compressed == 1) << way << " " << entry.name;
            std::string bytes;
            std::uint64_t size = 0;
            EXPECT_EQ(QUARRIN_OK, quarrin_reader_extract(reader.get(), i, AppendTo, &bytes, nullptr, nullptr, &size,
                                                         nullptr))
                << way << " " << entry.name;
            EXPECT_EQ(std::string(original.begin(), original.end()), bytes) << way << " " << entry.name;
            EXPECT_EQ(original.size(), size) << way << " " << entry.name;
        }
        // Only an archive opened by path has a file to name, and the name is given even though
        // nothing has failed.
        EXPECT_EQ(way == "path" ? ways.path : "",
                  FailureOf(reader.get()).file == nullptr ? "" : FailureOf(reader.get()).file);
    }
}

TEST(ApiReader, FilesThatCannotBeOpenedNameTheFileAndTheCause) {
    TempDir dir;
    const Reader reader = NewReader();
    const std::string missing = dir / "missing.qar";
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_reader_open_path(reader.get(), missing.c_str()));
    quarrin_failure failure = FailureOf(reader.get());
    EXPECT_EQ(ENOENT, failure.error_number);
    EXPECT_EQ(missing, failure.file);
    EXPECT_STREQ("cannot open: No such file or directory", failure.message);

    // POSIX lets a directory be opened for reading, yet it is reported here as a file that cannot
    // be opened, with EISDIR as the cause.
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_reader_open_path(reader.get(), dir.path().c_str()));
    failure = FailureOf(reader.get());
    EXPECT_EQ(EISDIR, failure.error_number);
    EXPECT_STREQ("cannot open: Is a directory", failure.message);

    int pipeEnds[2];
    MakePipe(pipeEnds);
    // A pipe has no offsets to read at, hence ESPIPE. The status is READ, not OPEN, because the
    // descriptor was open already.
    EXPECT_EQ(QUARRIN_ERROR_READ, quarrin_reader_open_fd(reader.get(), pipeEnds[0]));
    EXPECT_EQ(ESPIPE, FailureOf(reader.get()).error_number);
    // The refused descriptor still belongs to the caller, who closes both ends.
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_open_path(reader.get(), nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_open_path(nullptr, missing.c_str()));
    // Arguments that cannot be right are told apart from files that cannot be opened: none of
    // these gives QUARRIN_ERROR_OPEN.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_open_fd(reader.get(), -1));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_open_memory(reader.get(), nullptr, 4));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_reader_open_callback(reader.get(), nullptr, nullptr, 4));
}

TEST(ApiReader, ACallbackThatFailsGivesReadWithItsErrno) {
    // At the directory, while opening: the failure's own, not unfinished.
    CallbackArchive atOpen{GOOD, 11, EIO, 1000};
    const Reader reader = NewReader();
    // The directory starts at 11, so the bytes before it can be read and the failure meets the
    // first read of the records.
    EXPECT_EQ(QUARRIN_ERROR_READ, quarrin_reader_open_callback(reader.get(), ReadCallbackArchive, &atOpen, GOOD.size()));
    EXPECT_EQ(EIO, FailureOf(reader.get()).error_number);

    // Within an entry's bytes, after the bytes before it have gone out.
    const Bytes literals = {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 'i', 'j'};
    // STORED takes the ten bytes from 4 and PACKED the twelve from 14. In PACKED a byte 0xFF
    // stands before each group of up to eight literal bytes.
    const Bytes archive = ExpectedArchive({{"STORED", 0, ToBytes("0123456789")}, {"PACKED", 1, literals}});
    for (const std::size_t entryIndex : {0, 1}) {
        const std::uint64_t start = entryIndex == 0 ? 4 : 14;
        // One byte for each call, so that the failure falls on an exact offset.
        CallbackArchive failing{archive, UINT64_MAX, EACCES, 1};
        ASSERT_EQ(QUARRIN_OK,
                  quarrin_reader_open_callback(reader.get(), ReadCallbackArchive, &failing, archive.size()));
        // This takes effect although the archive is already open, because the callback looks at
        // the struct itself on each call.
        failing.failFrom = start + 9;  // the directory was read; the entry fails past its ninth byte
        std::string bytes;
        quarrin_failure failure;
        EXPECT_EQ(QUARRIN_ERROR_READ, quarrin_reader_extract(reader.get(), entryIndex, AppendTo, &bytes, nullptr,
                                                             nullptr, nullptr, &failure));
        EXPECT_EQ(EACCES, failure.error_number);
        EXPECT_EQ(entryIndex, failure.entry);
        EXPECT_EQ(start + 9, failure.offset);
        // Nine bytes were read in both cases. In the stored entry they are nine bytes of output;
        // in the packed one the first is the 0xFF, which leaves eight letters.
        EXPECT_EQ(entryIndex == 0 ? "012345678" : "abcdefgh", bytes);
        EXPECT_EQ(QUARRIN_ERROR_READ, FailureOf(reader.get()).status);  // kept as the reader's last
    }
}

TEST(ApiReader, ADamagedStreamIsCutWithItsOffsetAfterWhatCameBefore) {
    // In C.DAT the flag byte 0x01 marks one literal, the 'a'. The next item needs more than the
    // single byte 0xEE that is left.
    const Bytes archive = ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"C.DAT", 1, {0x01, 'a', 0xEE}}});
    const Reader reader = NewReader();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), archive.data(), archive.size()));
    std::string bytes;
    std::uint64_t size = 0;
    quarrin_failure failure;
    EXPECT_EQ(QUARRIN_ERROR_STREAM_CUT,
              quarrin_reader_extract(reader.get(), 1, AppendTo, &bytes, nullptr, nullptr, &size, &failure));
    EXPECT_EQ("a", bytes);
    // The size counts what was passed on before the cut.
    EXPECT_EQ(1u, size);
    EXPECT_EQ(QUARRIN_ERROR_STREAM_CUT, failure.status);
    EXPECT_EQ(1u, failure.entry);
    // The end of the entry's data: the stream starts at 7 and has 3 bytes.
    EXPECT_EQ(10u, failure.offset);
    EXPECT_STREQ("the compressed stream ends inside an item (archive offset 10)", failure.message);
    char buffer[4];
    // Four bytes are more than the one that comes out, so a full buffer cannot hide the cut. The
    // last argument may be null when the caller does not want the details.
    EXPECT_EQ(QUARRIN_ERROR_STREAM_CUT,
              quarrin_reader_extract_to_buffer(reader.get(), 1, buffer, sizeof buffer, &size, nullptr));
    // A sound entry afterwards: its own call reports success.
    EXPECT_EQ(QUARRIN_OK, quarrin_reader_extract(reader.get(), 0, nullptr, nullptr, nullptr, nullptr, &size, &failure));
    EXPECT_EQ(QUARRIN_OK, failure.status);
    EXPECT_EQ(3u, size);
}

// A result other than 0 ends the extraction; here the very first piece is refused.
int StopAtOnce(void*, const void*, std::size_t) { return 1; }

// Records the running count of archive bytes read, in the order of the calls.
void CountProgress(void* user, std::uint64_t read) { static_cast<std::vector<std::uint64_t>*>(user)->push_back(read); }

TEST(ApiReader, ExtractionCountsStopsShowsProgressAndFillsBuffers) {
    const Bytes big = RandomBytes(300000, 4);
    Bytes literals;
    // Packs without compressing: a byte 0xFF, then eight literals, and so on. The 300000 bytes
    // become 300000 + 37500 = 337500.
    for (std::size_t i = 0; i < big.size(); ++i) {
        if (i % 8 == 0) literals.push_back(0xFF);
        literals.push_back(big[i]);
    }
    const Bytes archive = ExpectedArchive({{"STORED", 0, big}, {"PACKED", 1, literals}});
    const Reader reader = NewReader();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), archive.data(), archive.size()));
    const std::string expected(big.begin(), big.end());
    for (const std::size_t index : {0, 1}) {
        std::uint64_t size = 0;
        std::vector<std::uint64_t> progress;
        // With no write callback the entry is still gone through, and its unpacked size is given.
        EXPECT_EQ(QUARRIN_OK, quarrin_reader_extract(reader.get(), index, nullptr, nullptr, CountProgress, &progress,
                                                     &size, nullptr));
        EXPECT_EQ(big.size(), size) << index;
        if (index == 1) {  // a stored entry is counted without reading it
            ASSERT_FALSE(progress.empty());
            // Progress counts packed bytes, so it ends at 337500 and not at 300000. It may repeat
            // a value but must not go back.
            EXPECT_EQ(literals.size(), progress.back());
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        }

        quarrin_failure failure;
        EXPECT_EQ(QUARRIN_ERROR_CALLBACK, quarrin_reader_extract(reader.get(), index, StopAtOnce, nullptr, nullptr,
                                                                 nullptr, &size, &failure));
        EXPECT_EQ(QUARRIN_ERROR_CALLBACK, failure.status);
        // A piece that was refused is not counted.
        EXPECT_EQ(0u, size);

        // Exactly as large as the entry, which must be enough: no room is asked for a NUL.
        std::string buffer(big.size(), '\0');
        EXPECT_EQ(QUARRIN_OK, quarrin_reader_extract_to_buffer(reader.get(), index, buffer.data(), buffer.size(),
                                                               &size, nullptr));
        EXPECT_EQ(expected, buffer);
        // The call is told of 1000 bytes; the eight '#' after them would show a write past the
        // end.
        std::string small(1000 + 8, '#');
        EXPECT_EQ(QUARRIN_ERROR_BUFFER_TOO_SMALL,
                  quarrin_reader_extract_to_buffer(reader.get(), index, small.data(), 1000, &size, &failure));
        // The size is that of the whole entry, not of the part that fitted, so a caller can try
        // again with enough room.
        EXPECT_EQ(big.size(), size);
        EXPECT_EQ(expected.substr(0, 1000), small.substr(0, 1000));
        EXPECT_EQ("########", small.substr(1000));
        EXPECT_EQ(QUARRIN_ERROR_BUFFER_TOO_SMALL, failure.status);
    }
    std::uint64_t size = 0;
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT,
              quarrin_reader_extract_to_buffer(reader.get(), 0, nullptr, 10, &size, nullptr));
    quarrin_failure failure;
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT,
              quarrin_reader_extract(reader.get(), 2, nullptr, nullptr, nullptr, nullptr, &size, &failure));
    // The failure gives the index that was asked for, although the archive has only entries 0 and
    // 1.
    EXPECT_EQ(2u, failure.entry);
}

// Output that refuses its call `stopAt` (from 1), counting what it took
// before.
struct StoppingOutput {
    std::size_t calls = 0;
    // By default no call is refused, which lets the same type count the pieces of a whole
    // extraction.
    std::size_t stopAt = SIZE_MAX;
    std::uint64_t taken = 0;
};

// The call is counted before the comparison, so stopAt 1 refuses the first piece. The refused
// piece raises `calls` but not `taken`.
int TakeUntilStop(void* user, const void*, std::size_t size) {
    auto* output = static_cast<StoppingOutput*>(user);
    if (++output->calls == output->stopAt) return 1;
    output->taken += size;
    return 0;
}

// The caller's `write` asking to stop at each of its calls in turn, the last
// piece of a stream (passed on at its end) among them: QUARRIN_ERROR_CALLBACK
// with the count of what it took, and the reader goes on as before.
TEST(ApiReader, AWriteThatStopsAtAnyPieceIsACallbackFailure) {
    const Bytes big = RandomBytes(600000, 8);
    const Bytes archive =
        ExpectedArchive({{"STORED", 0, big}, {"PACKED", 1, LiteralStream(big)}, {"SHORT", 1, {0x07, 'a', 'b', 'c'}}});
    const Reader reader = NewReader();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), archive.data(), archive.size()));
    for (const std::size_t index : {0, 1, 2}) {
        // A first run without a stop finds how many pieces the entry comes in; the loop then stops
        // at each of them in turn.
        StoppingOutput whole;
        ASSERT_EQ(QUARRIN_OK, quarrin_reader_extract(reader.get(), index, TakeUntilStop, &whole, nullptr, nullptr,
                                                     nullptr, nullptr));
        for (std::size_t stopAt = 1; stopAt <= whole.calls; ++stopAt) {
            SCOPED_TRACE("entry " + std::to_string(index) + ", stopped at piece " + std::to_string(stopAt) + " of " +
                         std::to_string(whole.calls));
            StoppingOutput stopping;
            stopping.stopAt = stopAt;
            // Starts at a value no count can have, so that stopping at the first piece has to
            // write a real 0.
            std::uint64_t size = UINT64_MAX;
            quarrin_failure failure;
            EXPECT_EQ(QUARRIN_ERROR_CALLBACK, quarrin_reader_extract(reader.get(), index, TakeUntilStop, &stopping,
                                                                     nullptr, nullptr, &size, &failure));
            EXPECT_EQ(QUARRIN_ERROR_CALLBACK, failure.status);
            EXPECT_EQ(index, failure.entry);
            // The library's count must agree with the callback's own, piece by piece.
            EXPECT_EQ(stopping.taken, size);
            EXPECT_EQ(stopAt, stopping.calls);  // not asked again once it stopped
        }
        // Once all the stops are done, the same reader must still give the entry whole.
        std::uint64_t size = 0;
        EXPECT_EQ(QUARRIN_OK, quarrin_reader_extract(reader.get(), index, nullptr, nullptr, nullptr, nullptr, &size,
                                                     nullptr));
        EXPECT_EQ(whole.taken, size);
    }
}

// A callback's archive that gives no more bytes before the size it was
// opened with: a read that ends early, with the offset, at the directory
// and inside an entry alike (after the bytes before it have gone out).
TEST(ApiReader, ACallbackArchiveShorterThanItsSizeEndsEarly) {
    const Reader reader = NewReader();
    // Its error is 0, so the callback does not report a failure: past the end it just gives no
    // bytes.
    CallbackArchive shorter{GOOD, UINT64_MAX, 0, 1000};
    // The size claims one record more than there is: 47 + 18 = 65 bytes.
    EXPECT_EQ(QUARRIN_ERROR_READ,
              quarrin_reader_open_callback(reader.get(), ReadCallbackArchive, &shorter, GOOD.size() + 18));
    quarrin_failure failure = FailureOf(reader.get());
    EXPECT_EQ(0, failure.error_number);
    // 65 - 36 = 29, the place where the reader looks for the directory. The bytes run out at 47,
    // but for the directory the offset given is that of its start.
    EXPECT_EQ(GOOD.size() + 18 - 2 * 18, failure.offset);  // where the size puts the two records
    EXPECT_EQ(0u, quarrin_reader_count(reader.get()));

    const Bytes literals = {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 'i', 'j'};
    const Bytes archive = ExpectedArchive({{"STORED", 0, ToBytes("0123456789")}, {"PACKED", 1, literals}});
    for (const std::size_t entryIndex : {0, 1}) {
        const std::uint64_t start = entryIndex == 0 ? 4 : 14;
        // Opened at its true size, so the directory is found and only the entry's bytes are cut
        // afterwards.
        CallbackArchive cut{archive, UINT64_MAX, 0, 1000};
        ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_callback(reader.get(), ReadCallbackArchive, &cut, archive.size()));
        // Cuts the bytes at 13 for the stored entry and at 23 for the packed one. Here the offset
        // reported is the exact point where they end.
        cut.bytes.resize(start + 9);  // the directory was read; the entry's bytes end past their ninth
        std::string bytes;
        EXPECT_EQ(QUARRIN_ERROR_READ, quarrin_reader_extract(reader.get(), entryIndex, AppendTo, &bytes, nullptr,
                                                             nullptr, nullptr, &failure));
        EXPECT_EQ(0, failure.error_number);
        EXPECT_EQ(start + 9, failure.offset);
        EXPECT_EQ("the file ends early, at offset " + std::to_string(start + 9), failure.message);
        EXPECT_EQ(entryIndex == 0 ? "012345678" : "abcdefgh", bytes);
    }
}

TEST(ApiReader, PackedBytesAreTheEntrysBytesInTheArchive) {
    const Reader reader = NewReader();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), GOOD.data(), GOOD.size()));
    struct Case {
        std::size_t index;
        std::uint64_t offset;
        std::size_t size;
        std::string bytes;
    };
    // The bytes come as they lie in the archive, with the 0x07 of the packed entry still in front.
    // A range past the entry's four bytes is shortened, so 5 bytes from 3 give just "c", and an
    // offset at or beyond the end is a success with no bytes.
    const Case cases[] = {
        {1, 0, 10, std::string("\x07" "abc")}, {1, 1, 2, "ab"}, {1, 3, 5, "c"}, {1, 4, 5, ""}, {1, 99, 5, ""},
        {0, 0, 3, "abc"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // A value no case gives, so the calls that find nothing have to set it to 0.
        std::size_t got = 99;
        EXPECT_EQ(QUARRIN_OK, quarrin_reader_read_packed(reader.get(), c.index, c.offset, buffer, c.size, &got, nullptr));
        EXPECT_EQ(c.bytes, std::string(buffer, got)) << c.index << " " << c.offset;
    }
}

TEST(ApiReader, NamesThatWouldLeaveTheFolderAreRefused) {
    struct Case {
        std::string name;
        quarrin_status status;
    };
    // Where several rules apply, the cases fix which is reported: a NUL comes before a leading
    // slash, and a leading slash before a separator further on. Only the whole names "." and ".."
    // are dot names, so "..x" passes. A backslash counts as a separator too.
    const Case cases[] = {
        {"A.TXT", QUARRIN_OK},
        {"..x", QUARRIN_OK},
        {".hidden", QUARRIN_OK},
        {"\x81" "BER.TXT", QUARRIN_OK},
        {"", QUARRIN_ERROR_EMPTY_NAME},
        {".", QUARRIN_ERROR_DOT_NAME},
        {"..", QUARRIN_ERROR_DOT_NAME},
        {"/tmp/x", QUARRIN_ERROR_ABSOLUTE_NAME},
        {"/", QUARRIN_ERROR_ABSOLUTE_NAME},
        {"../x", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {"a/b", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {"a\\b", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {"x/", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {std::string("a\0b", 3), QUARRIN_ERROR_NAME_WITH_NUL},
        {std::string("/\0", 2), QUARRIN_ERROR_NAME_WITH_NUL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, quarrin_check_name(c.name.data(), c.name.size())) << '"' << c.name << '"';
    EXPECT_EQ(QUARRIN_ERROR_EMPTY_NAME, quarrin_check_name(nullptr, 0));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_check_name(nullptr, 1));
}

// Many threads on one open reader, opened each way: each extracts every
// entry, to a callback and into a buffer.
TEST(ApiReaderThreads, EightThreadsReadEveryEntryOfOneArchive) {
    std::map<std::string, Bytes> files = SampleFiles();
    // Thirty more files, from 1000 up to 1000 + 997 * 29 = 29913 bytes, so that the threads meet
    // entries of many lengths.
    for (int i = 0; i < 30; ++i) files[NumberedName("f", i)] = RandomBytes(1000 + 997 * i, 20 + i);
    Bytes archive = ArchiveByQuarrin(files);
    OpenWays ways(archive);
    for (const auto& [way, open] : ways.Ways()) {
        const Reader reader = NewReader();
        ASSERT_EQ(QUARRIN_OK, open(reader.get())) << way;
        const std::size_t count = quarrin_reader_count(reader.get());
        // Filled before the threads start and only read by them.
        std::vector<std::string> names(count);
        for (std::size_t i = 0; i < count; ++i) {
            quarrin_entry entry;
            ASSERT_EQ(QUARRIN_OK, quarrin_reader_entry(reader.get(), i, &entry));
            names[i] = entry.name;
        }
        // One count for each thread, so no two threads write to the same element. The checks
        // themselves wait until the threads have been joined.
        std::vector<int> mismatches(8, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t k = 0; k < count; ++k) {
                    // With the 35 files here, thread 1 begins at entry 5 and thread 6 at 30, so
                    // that different entries are being read at the same time.
                    const std::size_t i = (k + static_cast<std::size_t>(t) * 5) % count;  // each from its own start
                    const Bytes& original = files.at(names[i]);
                    std::string bytes;
                    std::uint64_t size = 0;
                    // Local to the call: the reader's own last failure could come from another
                    // thread.
                    quarrin_failure failure;
                    if (quarrin_reader_extract(reader.get(), i, AppendTo, &bytes, nullptr, nullptr, &size, &failure) !=
                            QUARRIN_OK ||
                        bytes != std::string(original.begin(), original.end()) || failure.status != QUARRIN_OK)
                        ++mismatches[static_cast<std::size_t>(t)];
                    // Sized from the original file, so it also covers the empty one, where the
                    // buffer has no room at all.
                    std::string buffer(original.size(), '\0');
                    if (quarrin_reader_extract_to_buffer(reader.get(), i, buffer.data(), buffer.size(), &size,
                                                         nullptr) != QUARRIN_OK ||
                        buffer != bytes)
                        ++mismatches[static_cast<std::size_t>(t)];
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < 8; ++t) EXPECT_EQ(0, mismatches[static_cast<std::size_t>(t)]) << way << " thread " << t;
    }
}

TEST(ApiReaderThreads, FailuresOfThreadsAtOnceAreEachTheirOwn) {
    std::vector<ExpectedEntry> entries;
    for (int i = 0; i < 16; ++i) {
        // Entries alternate between a stream that is cut after one byte and a sound one, so
        // failures and successes run side by side on one reader.
        if (i % 2 == 0)
            entries.push_back({NumberedName("cut", i), 1, {0x01, static_cast<unsigned char>('a' + i), 0xEE}});
        else
            entries.push_back({NumberedName("ok", i), 1, SpacesStream(200 + i)});
    }
    const Bytes archive = ExpectedArchive(entries);
    const Reader reader = NewReader();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader.get(), archive.data(), archive.size()));
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Every thread goes through the 16 entries 20 times, 320 extractions each.
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    quarrin_entry entry;
                    quarrin_reader_entry(reader.get(), i, &entry);
                    quarrin_failure failure;
                    std::uint64_t size = 0;
                    const quarrin_status status = quarrin_reader_extract(reader.get(), i, nullptr, nullptr, nullptr,
                                                                         nullptr, &size, &failure);
                    const bool cut = i % 2 == 0;
                    // A cut entry must give its own index, the end of its own data as the offset,
                    // and one byte of output. A sound one gives 144 bytes for each unit of its
                    // stream's count: for entry 1 that is 201 * 144 = 28944. A value from another
                    // thread's call would not match.
                    const bool right = cut ? status == QUARRIN_ERROR_STREAM_CUT && failure.entry == i &&
                                                 failure.offset == entry.offset + entry.packed_size && size == 1
                                           : status == QUARRIN_OK && size == (200 + i) * 144;
                    if (!right) ++wrong[static_cast<std::size_t>(t)];
                    quarrin_failure last;
                    quarrin_reader_failure(reader.get(), &last);  // any thread's, but whole
                    // Which thread's result this is cannot be known, so the test accepts the two
                    // statuses that extractions here can end with, and no other.
                    if (last.status != QUARRIN_ERROR_STREAM_CUT && last.status != QUARRIN_OK)
                        ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(0, wrong[static_cast<std::size_t>(t)]) << "thread " << t;
}

}  // namespace
