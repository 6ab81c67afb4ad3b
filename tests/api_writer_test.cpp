// The writer through the shared library: its archives byte for byte the
// built Quarrin's, with the console text rebuilt from its events, on 1, 2
// and 8 threads through every way to add entries; refusals that leave it
// usable; failures that leave it failed and the archive unfinished, each
// write of the archive failing in turn among them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarrin.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Drives the writer of the shared library through its C calls and compares what it leaves with the
// built program's archives, with hand-written bytes or with a run on one thread. A Writer frees
// its handle at the end of its scope; NewWriter makes it and sets its options, which has to happen
// before an archive is created, and then come the adds and the finish. The archive often goes to
// memory through callbacks that write at an offset and can be told to fail. Refusals are followed
// by a finish that succeeds, failures usually by further calls that must repeat the same status.
struct FreeWriter {
    void operator()(quarrin_writer* writer) const { quarrin_writer_free(writer); }
};
using Writer = std::unique_ptr<quarrin_writer, FreeWriter>;

// The console text Quarrin prints for the events.
void PrintLikeQuarrin(void* user, const quarrin_event* event) {
    // The user pointer is the console string given to NewWriter; text is appended, so the order of
    // the events counts in the comparison.
    auto* text = static_cast<std::string*>(user);
    char line[128];
    switch (event->kind) {
        case QUARRIN_EVENT_STORING: std::snprintf(line, sizeof line, "Archiving the file: %s\n", event->name); break;
        case QUARRIN_EVENT_COMPRESSING: std::snprintf(line, sizeof line, "\n\r"); break;
        // Right-aligned in twelve columns and ended by a carriage return: 4096 becomes eight
        // spaces and the number.
        case QUARRIN_EVENT_PROGRESS: std::snprintf(line, sizeof line, "%12ld\r", static_cast<long>(event->bytes_read)); break;
        case QUARRIN_EVENT_COMPRESSED:
            // An empty input prints no summary, as the ratio would divide by zero; the line must
            // still be an empty text for the append after the switch.
            line[0] = '\0';
            if (event->bytes_read > 0)
                std::snprintf(line, sizeof line, "In : %ld bytes\nOut: %ld bytes\nOut/In: %.3f\n",
                              static_cast<long>(event->bytes_read), static_cast<long>(event->stream_size),
                              static_cast<double>(event->stream_size) / static_cast<double>(event->bytes_read));
            break;
        case QUARRIN_EVENT_WRITING:
            std::snprintf(line, sizeof line, "Archiving compressed file: %s\n", event->name);
            break;
    }
    *text += line;
}

// An archive in memory, through the write-at callback; it fails with
// `failWith` once `room` bytes would be passed.
struct MemoryArchive {
    Bytes bytes;
    size_t room = SIZE_MAX;
    int failWith = ENOSPC;
};

// Returns 0 for success or an errno, which the writer hands on as the error_number of its failure.
int WriteToMemory(void* user, uint64_t offset, const void* data, size_t size) {
    auto* archive = static_cast<MemoryArchive*>(user);
    // Refused as a whole, before a byte is copied. With a room of 4 the header at offset 0 fits,
    // since 0 + 4 does not pass 4, but one byte at offset 4 makes 5 and fails.
    if (offset + size > archive->room) return archive->failWith;
    // Grows only: the finish writes to the header at the front again, and that must not cut off
    // what lies behind it.
    if (archive->bytes.size() < offset + size) archive->bytes.resize(offset + size);
    std::memcpy(archive->bytes.data() + offset, data, size);
    return 0;
}

// The options are set here because the writer refuses them once it has an archive. EXPECT is used
// since ASSERT returns without a value, which a function giving back a Writer cannot do. The
// console has to outlive the calls that raise events.
Writer NewWriter(uint32_t threshold, unsigned threads, std::string* console) {
    Writer writer(quarrin_writer_new());
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_threshold(writer.get(), threshold));
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_threads(writer.get(), threads));
    if (console != nullptr) {
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_events(writer.get(), PrintLikeQuarrin, console));
    }
    return writer;
}

// The struct is copied out, but its file member is still a pointer, so the tests read it while the
// writer is alive.
quarrin_failure FailureOf(const quarrin_writer* writer) {
    quarrin_failure failure;
    quarrin_writer_failure(writer, &failure);
    return failure;
}

// Files of every size that matters to the coder, random bytes, runs, one
// large enough to be compressed at its turn; named "*.d" in sorted order.
std::vector<std::string> WriteMixedFolder(const TempDir& dir) {
    // An entry is compressed only if it is longer than the threshold, so 100 and 101 fall on
    // either side of the threshold 100 used below, and 4096 and 4113 on either side of 4096.
    const size_t sizes[] = {0, 1, 2, 17, 18, 19, 35, 100, 101, 4077, 4078, 4095, 4096, 4113, 5000, 9000, 20, 60000};
    std::vector<std::pair<std::string, Bytes>> files;
    for (size_t i = 0; i < std::size(sizes); ++i) files.push_back({NumberedName("a", 10 + static_cast<int>(i)) + ".d", WordsText(sizes[i], static_cast<unsigned>(i))});
    files.push_back({"b.random.d", RandomBytes(30000, 5)});
    files.push_back({"b.spaces.d", Bytes(7000, ' ')});
    files.push_back({"b.zeros.d", Bytes(20000, 0)});
    files.push_back({"c.large.d", WordsText((1 << 20) + 5, 9)});
    // Twelve more entries of 100, 400 and so on up to 3400 bytes, which sort behind the large one
    // and so give the threads work beyond it.
    for (int i = 0; i < 12; ++i) files.push_back({NumberedName("z", 10 + i) + ".d", WordsText(100 + i * 300, 20 + i)});
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        WriteFile(dir / name, bytes);
        names.push_back(name);
    }
    // This must be the order in which the program takes "*.d", since the order of the entries is
    // part of the archive's bytes.
    std::sort(names.begin(), names.end());
    return names;
}

// ADD_FILES_IN_PARTS: add_files for a first part, one entry by add_buffer,
// add_files for the rest, so that the ring passes between the calls.
enum class Way { ADD_FILES, ADD_FILE, ADD_BUFFER, ADD_FILES_IN_PARTS };

// Three thresholds, three thread counts and four ways make 36 archives, compared with only three
// runs of the program. Neither the number of threads nor the split into calls may show in the
// bytes or the console text.
TEST(ApiWriterThreads, ArchivesAreQuarrinsOnAnyThreadsThroughEveryWayToAdd) {
    TempDir dir;
    const std::vector<std::string> names = WriteMixedFolder(dir);
    for (const char* threshold : {"-0", "-100", "-4096"}) {
        // The archive's name does not match "*.d", so the result of one threshold is not an input
        // of the next.
        const RunResult quarrin = RunProcess({QUARRIN_PATH, "*.d", "q.qar", threshold}, dir.path());
        ASSERT_EQ(0, quarrin.exitStatus);
        const Bytes expected = ReadFile(dir / "q.qar");
        // Skips the dash, so that "-4096" gives 4096.
        const auto parsed = static_cast<uint32_t>(std::atoi(threshold + 1));
        for (unsigned threads : {1u, 2u, 8u})
            for (Way way : {Way::ADD_FILES, Way::ADD_FILE, Way::ADD_BUFFER, Way::ADD_FILES_IN_PARTS}) {
                SCOPED_TRACE(std::string(threshold) + ", " + std::to_string(threads) + " threads, way " +
                             std::to_string(static_cast<int>(way)));
                std::string console;
                const Writer writer = NewWriter(parsed, threads, &console);
                MemoryArchive archive;
                ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
                std::vector<std::string> paths;
                // Filled completely before pointers to these texts are taken; a later push_back
                // could move the strings and leave the pointers dangling.
                for (const std::string& name : names) paths.push_back(dir / name);
                if (way == Way::ADD_FILES || way == Way::ADD_FILES_IN_PARTS) {
                    std::vector<quarrin_file> files;
                    for (size_t i = 0; i < names.size(); ++i)
                        files.push_back({names[i].c_str(), paths[i].c_str(), QUARRIN_SIZE_UNKNOWN});
                    // The folder has 34 names. In parts, 17 go first, the one at index 17 goes as
                    // a buffer and the last 16 follow; ADD_FILES takes the 34 in one call and
                    // skips the block below.
                    const size_t middle = way == Way::ADD_FILES ? files.size() : files.size() / 2;
                    ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_files(writer.get(), files.data(), middle));
                    if (middle < files.size()) {
                        const Bytes data = ReadFile(paths[middle]);
                        ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer.get(), names[middle].data(),
                                                                        names[middle].size(), data.data(), data.size()));
                        ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_files(writer.get(), files.data() + middle + 1,
                                                                       files.size() - middle - 1));
                    }
                } else {
                    for (size_t i = 0; i < names.size(); ++i) {
                        const Bytes data = ReadFile(paths[i]);
                        ASSERT_EQ(QUARRIN_OK,
                                  way == Way::ADD_FILE
                                      ? quarrin_writer_add_file(writer.get(), names[i].data(), names[i].size(), paths[i].c_str())
                                      : quarrin_writer_add_buffer(writer.get(), names[i].data(), names[i].size(),
                                                                  data.data(), data.size()));
                    }
                }
                ASSERT_EQ(QUARRIN_OK, quarrin_writer_finish(writer.get()));
                EXPECT_EQ(names.size(), quarrin_writer_count(writer.get()));
                EXPECT_EQ(expected, archive.bytes);
                // Events must come in the order of the entries even where threads compress ahead,
                // or this text would differ from the program's.
                EXPECT_EQ(quarrin.output, console);
            }
    }
}

// A path and a descriptor give the callback's bytes.
TEST(ApiWriter, APathAndADescriptorHoldTheSameArchive) {
    TempDir dir;
    WriteFile(dir / "in", WordsText(5000, 1));
    const Bytes data = ReadFile(dir / "in");
    // The calls in here are not checked one by one: an archive cut short by any of them could not
    // equal the finished files below.
    const Bytes expected = [&] {
        const Writer writer = NewWriter(100, 1, nullptr);
        MemoryArchive archive;
        quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive);
        quarrin_writer_add_buffer(writer.get(), "in", 2, data.data(), data.size());
        quarrin_writer_finish(writer.get());
        return archive.bytes;
    }();
    const Writer byPath = NewWriter(100, 1, nullptr);
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_path(byPath.get(), (dir / "p.qar").c_str()));
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_file(byPath.get(), "in", 2, (dir / "in").c_str()));
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_finish(byPath.get()));
    EXPECT_EQ(expected, ReadFile(dir / "p.qar"));
    // A descriptor on a longer file: the archive is the whole file after.
    WriteFile(dir / "f.qar", Bytes(100000, 'J'));
    // The mode "r+b" opens the file without emptying it, so the writer itself has to remove the
    // 'J' bytes beyond its archive.
    std::FILE* file = std::fopen((dir / "f.qar").c_str(), "r+b");
    ASSERT_NE(nullptr, file);
    const Writer byFd = NewWriter(100, 1, nullptr);
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_fd(byFd.get(), fileno(file)));
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_file(byFd.get(), "in", 2, (dir / "in").c_str()));
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_finish(byFd.get()));
    // The test opened the file and closes it, but only after the finish, because the writer was
    // given its descriptor.
    std::fclose(file);
    EXPECT_EQ(expected, ReadFile(dir / "f.qar"));
}

// The archive a writer creates is closed in the programs its caller starts.
TEST(ApiWriter, TheArchiveIsNotLeftOpenInProgramsStarted) {
    TempDir dir;
    const std::string path = dir / "c.qar";
    const Writer writer = NewWriter(0, 1, nullptr);
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_path(writer.get(), path.c_str()));
    // Checked before the finish, while the archive is still open. An empty list would fail as well
    // as a true in it.
    EXPECT_EQ(std::vector<bool>{false}, InheritanceOfDescriptorsOn(path));
}

// A file that cannot be opened behind files compressed ahead and a large one
// compressed at its turn: the same status, entry, events and unfinished
// archive on any number of threads and with any bound on the work ahead.
TEST(ApiWriterThreads, AFailureAheadIsMetAtItsTurnAsOnOneThread) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> listed;  // name, path
    // The lengths asked for run from 2000 to 2000 + 300 * 19 = 7700, well above the threshold of
    // 100 set below, so these files are compressed.
    for (int i = 0; i < 20; ++i) {
        const std::string name = NumberedName("s", 10 + i);
        WriteFile(dir / name, WordsText(2000 + 300 * i, static_cast<unsigned>(i)));
        listed.push_back({name, dir / name});
    }
    WriteFile(dir / "large", WordsText((1 << 20) + 7, 40));
    listed.insert(listed.begin() + 5, {"large", dir / "large"});
    // This position counts the insertion before it: five small files, the large one at 5, six
    // small ones, then the missing one at 12, which is the entry the failure must name.
    listed.insert(listed.begin() + 12, {"missing", dir / "missing"});
    std::vector<quarrin_file> files;
    // Done after the insertions, since those move the strings these pointers refer to. The same
    // size of 5000 is given for each file, the large and the missing one included, so it is not
    // exact.
    for (const auto& [name, path] : listed) files.push_back({name.c_str(), path.c_str(), 5000});

    struct Outcome {
        quarrin_status status;
        size_t entry;
        std::string console;
        Bytes archive;
    };
    // The console is part of the outcome, so it lives as long as the writer's calls need it. The
    // archive is copied after the finish, so that a byte written there would be noticed too.
    const auto run = [&](unsigned threads, size_t aheadBytes) {
        Outcome outcome;
        const Writer writer = NewWriter(100, threads, &outcome.console);
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_ahead_bytes(writer.get(), aheadBytes));
        MemoryArchive archive;
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
        outcome.status = quarrin_writer_add_files(writer.get(), files.data(), files.size());
        outcome.entry = FailureOf(writer.get()).entry;
        EXPECT_EQ(outcome.status, quarrin_writer_finish(writer.get()));  // the failure stays
        outcome.archive = archive.bytes;
        return outcome;
    };
    // One thread sets the standard. The checks that follow tie it to the open error at entry 12,
    // since runs that are wrong in the same way would otherwise pass.
    const Outcome expected = run(1, 0);
    ASSERT_EQ(QUARRIN_ERROR_OPEN, expected.status);
    ASSERT_EQ(12u, expected.entry);
    for (unsigned threads : {2u, 8u})
        for (size_t aheadBytes : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, bound " + std::to_string(aheadBytes));
            const Outcome outcome = run(threads, aheadBytes);
            EXPECT_EQ(expected.status, outcome.status);
            EXPECT_EQ(expected.entry, outcome.entry);
            // Files behind the missing one may already have been compressed by other threads, yet
            // they must leave no event here and no byte in the archive.
            EXPECT_EQ(expected.console, outcome.console);
            EXPECT_EQ(expected.archive, outcome.archive);
        }
}

// Every refused name in every way to add: its status, nothing written, and
// the writer goes on to give the archive of the entries it took.
TEST(ApiWriter, RefusedNamesLeaveTheWriterUsable) {
    TempDir dir;
    WriteFile(dir / "x", "abc");
    struct Refused {
        std::string name;
        quarrin_status status;
    };
    // The second name is 13 bytes long. The third needs its explicit length of 3: built from the
    // literal alone it would end at the NUL and be just "a".
    const Refused refused[] = {{"", QUARRIN_ERROR_EMPTY_NAME},
                               {"thirteen.byte", QUARRIN_ERROR_NAME_TOO_LONG},
                               {std::string("a\0b", 3), QUARRIN_ERROR_NAME_WITH_NUL}};
    for (const Refused& r : refused)
        for (Way way : {Way::ADD_FILES, Way::ADD_FILE, Way::ADD_BUFFER}) {
            if (way == Way::ADD_FILES && r.status == QUARRIN_ERROR_NAME_WITH_NUL) continue;  // names end at their NUL
            SCOPED_TRACE(quarrin_status_text(r.status) + std::string(", way ") + std::to_string(static_cast<int>(way)));
            std::string console;
            const Writer writer = NewWriter(1, 1, &console);
            MemoryArchive archive;
            ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
            ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer.get(), "first", 5, "12", 2));
            const std::string path = dir / "x";
            quarrin_status status;
            if (way == Way::ADD_FILES) {
                // The refusal falls in the middle: "ok" before it is kept, and "never" behind it
                // is not added.
                const quarrin_file files[] = {{"ok", path.c_str(), 3}, {r.name.c_str(), path.c_str(), 3}, {"never", path.c_str(), 3}};
                status = quarrin_writer_add_files(writer.get(), files, 3);
            } else if (way == Way::ADD_FILE) {
                status = quarrin_writer_add_file(writer.get(), r.name.data(), r.name.size(), path.c_str());
            } else {
                status = quarrin_writer_add_buffer(writer.get(), r.name.data(), r.name.size(), "abc", 3);
            }
            EXPECT_EQ(r.status, status);
            // "first" is entry 0 and add_files also takes "ok", so the refused entry would have
            // been number 2 there and number 1 in the other ways.
            const size_t taken = way == Way::ADD_FILES ? 2 : 1;
            EXPECT_EQ(taken, quarrin_writer_count(writer.get()));
            const quarrin_failure failure = FailureOf(writer.get());
            EXPECT_EQ(r.status, failure.status);
            EXPECT_EQ(taken, failure.entry);
            // A refusal is reported but does not stick, unlike a failed open or write, so the next
            // proper entry is taken.
            ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer.get(), "last", 4, "z", 1));
            ASSERT_EQ(QUARRIN_OK, quarrin_writer_finish(writer.get()));
            std::vector<ExpectedEntry> entries;
            // With a threshold of 1 these two bytes are compressed: 0x03 has one bit set for each
            // of the two plain bytes behind it, as 0x07 has for three.
            entries.push_back({"first", 1, {0x03, '1', '2'}});
            if (way == Way::ADD_FILES) entries.push_back({"ok", 1, {0x07, 'a', 'b', 'c'}});
            // One byte is not longer than the threshold of 1, so it is stored as it is.
            entries.push_back({"last", 0, ToBytes("z")});
            EXPECT_EQ(ExpectedArchive(entries), archive.bytes);
        }
}

TEST(ApiWriter, TheEntryLimitIsARefusal) {
    const Writer writer = NewWriter(0, 1, nullptr);
    MemoryArchive archive;
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
    // A null pointer is accepted together with a length of 0; such entries add no contents to the
    // archive.
    for (int i = 0; i < QUARRIN_MAX_ENTRIES; ++i) ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer.get(), "e", 1, nullptr, 0));
    const size_t before = archive.bytes.size();
    EXPECT_EQ(QUARRIN_ERROR_TOO_MANY_ENTRIES, quarrin_writer_add_buffer(writer.get(), "e", 1, "x", 1));
    // The path cannot be opened, so getting the limit's status shows that the limit is tested
    // before the file is.
    const quarrin_file one = {"e", "/nonexistent", 1};
    EXPECT_EQ(QUARRIN_ERROR_TOO_MANY_ENTRIES, quarrin_writer_add_files(writer.get(), &one, 1));
    EXPECT_EQ(before, archive.bytes.size());
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_finish(writer.get()));
    // Four bytes of header and 18 for each entry, with nothing for contents: 20000 entries give
    // 360004 bytes.
    EXPECT_EQ(4u + 18u * QUARRIN_MAX_ENTRIES, archive.bytes.size());
    // The finish puts the count into the first two bytes, low byte first: 0x20 and 0x4E make
    // 0x4E20, which is 20000.
    EXPECT_EQ((Bytes{0x20, 0x4E, 0x00, 0x01}), Bytes(archive.bytes.begin(), archive.bytes.begin() + 4));
}

// The header as the creation writes it. Read low byte first its count is 0x0100, or 256, until the
// finish replaces it with the real one.
const Bytes UNFINISHED = {0x00, 0x01, 0x00, 0x01};

// A failure leaves the writer failed: every later call gives its status,
// and the archive stays as Quarrin leaves it, also after the writer goes.
TEST(ApiWriter, AFailureStaysAndLeavesTheArchiveUnfinished) {
    TempDir dir;
    const std::string missing = dir / "missing";
    struct Case {
        const char* title;
        uint32_t threshold;
        size_t room;
        quarrin_status status;
        int errorNumber;
        Bytes left;  // the archive's bytes after the writer is freed
    };
    // The "k" is a single byte and therefore stored even with threshold 1, which leaves it plain
    // behind the header in the first two cases. In the third the header fits and the write of "k"
    // itself fails.
    const Case cases[] = {
        {"a stored file that cannot be opened", 0, SIZE_MAX, QUARRIN_ERROR_OPEN, ENOENT, Bytes{0x00, 0x01, 0x00, 0x01, 'k'}},
        {"a file to compress that cannot be opened", 1, SIZE_MAX, QUARRIN_ERROR_OPEN, ENOENT, Bytes{0x00, 0x01, 0x00, 0x01, 'k'}},
        {"a write that fails", 0, 4, QUARRIN_ERROR_WRITE, ENOSPC, UNFINISHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Writer writer = NewWriter(c.threshold, 1, nullptr);
        MemoryArchive archive;
        archive.room = c.room;
        ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
        quarrin_status status = quarrin_writer_add_buffer(writer.get(), "kept", 4, "k", 1);
        // Where the write fails, the first call has already met the failure, and its status is the
        // one to check.
        if (status == QUARRIN_OK) status = quarrin_writer_add_file(writer.get(), "gone", 4, missing.c_str());
        EXPECT_EQ(c.status, status);
        const quarrin_failure failure = FailureOf(writer.get());
        EXPECT_EQ(c.status, failure.status);
        EXPECT_EQ(c.errorNumber, failure.error_number);
        if (c.status == QUARRIN_ERROR_OPEN) {
            ASSERT_NE(nullptr, failure.file);
            EXPECT_EQ(missing, failure.file);
            // Entries are counted from 0 and "kept" took that number, so the file that cannot be
            // opened is entry 1.
            EXPECT_EQ(1u, failure.entry);
        }
        // In the first two cases the memory would still take this entry, so only the writer's own
        // failed state can turn it away.
        EXPECT_EQ(c.status, quarrin_writer_add_buffer(writer.get(), "more", 4, "m", 1));
        const quarrin_file file = {"f", missing.c_str(), 0};
        EXPECT_EQ(c.status, quarrin_writer_add_files(writer.get(), &file, 1));
        EXPECT_EQ(c.status, quarrin_writer_finish(writer.get()));
        // Compared after the later calls and the finish, none of which may add a byte or put in a
        // final count.
        EXPECT_EQ(c.left, archive.bytes);
    }
    // A path the writer created and did not finish: closed as it stands.
    Writer writer = NewWriter(0, 1, nullptr);
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_path(writer.get(), (dir / "u.qar").c_str()));
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer.get(), "a", 1, "xy", 2));
    // Frees the writer without a finish. The file is read only after this, once it has been
    // closed.
    writer.reset();
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x01, 'x', 'y'}), ReadFile(dir / "u.qar"));
    // An archive that cannot be created.
    writer = NewWriter(0, 1, nullptr);
    // Its parent folders do not exist, hence ENOENT. Unlike a bad argument, this leaves the writer
    // failed, and the finish below repeats the status.
    const std::string uncreatable = dir / "no/such/folder.qar";
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_writer_create_path(writer.get(), uncreatable.c_str()));
    const quarrin_failure failure = FailureOf(writer.get());
    EXPECT_EQ(ENOENT, failure.error_number);
    EXPECT_EQ(QUARRIN_NO_ENTRY, failure.entry);
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_writer_finish(writer.get()));
}

// A folder opens as a file and fails at its read, as Quarrin would report it,
// whether it is stored or compressed, added alone or with others.
TEST(ApiWriter, AFolderToAddIsAReadThatFails) {
    TempDir dir;
    struct stat status;
    ASSERT_EQ(0, stat(dir.path().c_str(), &status));
    // A folder that reports no length may not be read at all, and then there is no read to fail.
    if (status.st_size == 0) GTEST_SKIP() << "this file system gives folders no length to read";
    const std::string folder = dir.path();
    const std::string kept = dir / "kept";
    WriteFile(kept, "k");
    const quarrin_file files[] = {{"kept", kept.c_str(), QUARRIN_SIZE_UNKNOWN},
                                  {"folder", folder.c_str(), QUARRIN_SIZE_UNKNOWN}};
    for (const uint32_t threshold : {0u, 1u}) {
        for (const bool together : {false, true}) {
            SCOPED_TRACE(std::string(together ? "add_files" : "add_file") + ", threshold " + std::to_string(threshold));
            const Writer writer = NewWriter(threshold, 2, nullptr);
            MemoryArchive archive;
            ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
            // Added singly, "kept" has to succeed before the folder is tried. If it does not,
            // QUARRIN_ERROR_OPEN takes the place of a result and fails the check below.
            const quarrin_status added =
                together ? quarrin_writer_add_files(writer.get(), files, 2)
                         : quarrin_writer_add_file(writer.get(), "kept", 4, kept.c_str()) == QUARRIN_OK
                               ? quarrin_writer_add_file(writer.get(), "folder", 6, folder.c_str())
                               : QUARRIN_ERROR_OPEN;
            EXPECT_EQ(QUARRIN_ERROR_READ, added);
            const quarrin_failure failure = FailureOf(writer.get());
            // On POSIX systems a folder can be opened for reading, but read gives EISDIR, so the
            // status is that of a read and not of an open.
            EXPECT_EQ(EISDIR, failure.error_number);
            EXPECT_EQ(1u, failure.entry);
            ASSERT_NE(nullptr, failure.file);
            EXPECT_EQ(folder, failure.file);
        }
    }
}

TEST(ApiWriter, CallsOutOfTurnAndBadArgumentsGiveTheirStatus) {
    const Writer writer = NewWriter(0, 1, nullptr);
    MemoryArchive archive;
    // Without an archive there is nothing to add to or to finish. These calls do not spoil the
    // writer, as the creation below still succeeds.
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_add_buffer(writer.get(), "a", 1, "x", 1));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_finish(writer.get()));
    // Bad arguments are turned away without making the writer failed, so a proper creation can
    // follow on the same one.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_create_callback(writer.get(), nullptr, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_create_path(writer.get(), nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_create_fd(writer.get(), -1));
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_create_callback(writer.get(), WriteToMemory, &archive));
    // The options are fixed from the creation on, even while no entry has been added.
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_set_threshold(writer.get(), 5));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_set_threads(writer.get(), 2));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_set_events(writer.get(), nullptr, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_set_workers_ahead(writer.get(), 2));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_add_buffer(writer.get(), nullptr, 1, "x", 1));
    // Null is refused because the length is 1; with a length of 0 it is taken, as the test of the
    // entry limit needs.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_add_buffer(writer.get(), "a", 1, nullptr, 1));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_add_file(writer.get(), "a", 1, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_add_files(writer.get(), nullptr, 1));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_writer_add_buffer(nullptr, "a", 1, "x", 1));
    // Only the header is there: the refused calls left neither a byte nor an entry.
    EXPECT_EQ(UNFINISHED, archive.bytes);
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_finish(writer.get()));
    // A writer finishes once. Later calls are out of turn, which is a different status from a
    // failure that stays.
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_finish(writer.get()));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_add_buffer(writer.get(), "a", 1, "x", 1));
    // With no entries the count goes from 256 to 0 and nothing follows the header.
    EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0x01}), archive.bytes);
    quarrin_writer_free(nullptr);
}

// An archive through the write-at callback whose call `failAt` (from 1)
// fails with `failWith`; the bytes written before it are kept.
struct FailingArchive {
    Bytes bytes;
    // Counts the failing call too. After a run in which none fails it is the number of writes
    // there are to try.
    size_t calls = 0;
    size_t failAt = SIZE_MAX;
    int failWith = EIO;
};

int WriteUntilFailure(void* user, uint64_t offset, const void* data, size_t size) {
    auto* archive = static_cast<FailingArchive*>(user);
    // Only this one call fails. A write after it would succeed and change the archive, so the
    // writer has to stop by itself.
    if (++archive->calls == archive->failAt) return archive->failWith;
    if (archive->bytes.size() < offset + size) archive->bytes.resize(offset + size);
    std::memcpy(archive->bytes.data() + offset, data, size);
    return 0;
}

// Each write of the archive failing in turn, through every way to add an
// entry and the finish: the call that meets it gives QUARRIN_ERROR_WRITE
// with the callback's errno, every later call the same, and what was
// written is never a sound archive.  With no write failing, the archive is
// whole.
TEST(ApiWriterThreads, EachWriteThatFailsLeavesTheWriterFailedAndTheArchiveUnfinished) {
    TempDir dir;
    const Bytes text = WordsText(9000, 3);
    WriteFile(dir / "stored", ToBytes("kept as it is"));
    WriteFile(dir / "packed", text);
    const std::string stored = dir / "stored";
    const std::string packed = dir / "packed";
    // A stored entry lies between two compressed ones: the packed text is longer than the
    // threshold of 100 set below, the other is not.
    const quarrin_file ahead[] = {{"ahead.1", packed.c_str(), QUARRIN_SIZE_UNKNOWN},
                                  {"ahead.2", stored.c_str(), QUARRIN_SIZE_UNKNOWN},
                                  {"ahead.3", packed.c_str(), QUARRIN_SIZE_UNKNOWN}};
    // Each step gives its status; the run stops at the first that fails.
    const std::vector<std::function<quarrin_status(quarrin_writer*)>> steps = {
        [&](quarrin_writer* w) { return quarrin_writer_add_buffer(w, "buffer", 6, "stored", 6); },
        [&](quarrin_writer* w) { return quarrin_writer_add_buffer(w, "packed", 6, text.data(), text.size()); },
        [&](quarrin_writer* w) { return quarrin_writer_add_file(w, "file", 4, packed.c_str()); },
        [&](quarrin_writer* w) { return quarrin_writer_add_files(w, ahead, std::size(ahead)); },
        [&](quarrin_writer* w) { return quarrin_writer_finish(w); },
    };
    // The archive comes in by reference, so the caller picks the failing call beforehand and looks
    // at the bytes afterwards. The creation can fail as well: write 1 belongs to it, and then no
    // step is run.
    const auto run = [&](FailingArchive& archive) {
        const Writer writer = NewWriter(100, 2, nullptr);
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_workers_ahead(writer.get(), 2));
        quarrin_status status = quarrin_writer_create_callback(writer.get(), WriteUntilFailure, &archive);
        for (size_t step = 0; status == QUARRIN_OK && step < steps.size(); ++step) status = steps[step](writer.get());
        if (status != QUARRIN_OK) {
            const quarrin_failure failure = FailureOf(writer.get());
            EXPECT_EQ(status, failure.status);
            EXPECT_EQ(archive.failWith, failure.error_number);
            EXPECT_EQ(status, quarrin_writer_add_buffer(writer.get(), "later", 5, "x", 1));
            EXPECT_EQ(status, quarrin_writer_finish(writer.get()));
        }
        return status;
    };
    FailingArchive whole;
    // This run measures the writes. Its count ends the loop below, which relies on each run making
    // the same number of them although two threads are at work.
    ASSERT_EQ(QUARRIN_OK, run(whole));
    quarrin_reader* reader = quarrin_reader_new();
    ASSERT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader, whole.bytes.data(), whole.bytes.size()));
    // Three entries come from the single calls and three from add_files, which makes 6.
    EXPECT_EQ(std::size(ahead) + 3, quarrin_reader_count(reader));
    for (size_t failAt = 1; failAt <= whole.calls; ++failAt) {
        SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(whole.calls));
        FailingArchive archive;
        archive.failAt = failAt;
        // Odd calls fail with EIO and even ones with ENOSPC, so an errno that does not come from
        // the callback would be noticed.
        archive.failWith = failAt % 2 == 0 ? ENOSPC : EIO;
        // As each number in turn must give this status, no write may have its result ignored,
        // those of the finish included.
        EXPECT_EQ(QUARRIN_ERROR_WRITE, run(archive));
        EXPECT_NE(QUARRIN_OK, quarrin_reader_open_memory(reader, archive.bytes.data(), archive.bytes.size()));
    }
    quarrin_reader_free(reader);
}

// A descriptor the writer cannot write from its start is refused at the
// creation, with the system's errno, before a byte goes to it.
TEST(ApiWriter, ADescriptorThatCannotSeekIsRefused) {
    int ends[2];
    MakePipe(ends);
    const Writer writer = NewWriter(0, 1, nullptr);
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_writer_create_fd(writer.get(), ends[1]));
    const quarrin_failure failure = FailureOf(writer.get());
    EXPECT_EQ(QUARRIN_ERROR_OPEN, failure.status);
    // A pipe has no position to move to, and ESPIPE is the errno for that.
    EXPECT_EQ(ESPIPE, failure.error_number);
    // The failed creation sticks, so these calls repeat its status instead of reporting a call out
    // of turn.
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_writer_add_buffer(writer.get(), "a", 1, "x", 1));
    EXPECT_EQ(QUARRIN_ERROR_OPEN, quarrin_writer_finish(writer.get()));
    // The write end has to be closed before the read, which would otherwise wait on an empty pipe;
    // it returns 0 only when no write end is left. The writer still exists here, so it must not
    // hold a copy of that end either.
    close(ends[1]);
    char byte;
    EXPECT_EQ(0, read(ends[0], &byte, 1));  // nothing was written to it
    close(ends[0]);
}

}  // namespace
