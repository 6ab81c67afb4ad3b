/*
 * Reads small archives, mostly built in memory with offsets that can be worked out by hand, and
 * checks the entries, faults and expanded bytes that come back. A Failure converts to true when
 * something went wrong, so EXPECT_FALSE around a call means that it succeeded. The directory is
 * read first; the entries it yields then tell the expander where their data lies.
 */
#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "archive/archive_format.h"
#include "lzss/lzss.h"
#include "test_support.h"

using namespace quarrin;

namespace {

Failure ReadBytes(const Bytes& archive, std::vector<ArchiveEntry>* entries) {
    return ReadArchiveDirectory(*MemorySource(archive.data(), archive.size()), entries);
}

// Two entries: A.TXT stored (abc) and B.DAT compressed (abc as a stream).
// Data at 4 and 7, directory at 11; record 1 starts at 29, its flags at 42
// and its size at 43.
const Bytes GOOD = ExpectedArchive({{"A.TXT", ENTRY_STORED, ToBytes("abc")},
                                    {"B.DAT", ENTRY_COMPRESSED, {0x07, 'a', 'b', 'c'}}});
constexpr std::size_t RECORD_1 = 29;

TEST(ArchiveReader, YieldsEveryEntryWithWhereItsDataStarts) {
    std::vector<ArchiveEntry> entries;
    ASSERT_FALSE(ReadBytes(GOOD, &entries));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("A.TXT", entries[0].name);
    EXPECT_EQ(ENTRY_STORED, entries[0].flags);
    EXPECT_EQ(3u, entries[0].size);
    EXPECT_EQ(4u, entries[0].dataOffset);
    EXPECT_EQ(11u, entries[0].recordOffset);
    EXPECT_EQ("B.DAT", entries[1].name);
    EXPECT_EQ(ENTRY_COMPRESSED, entries[1].flags);
    EXPECT_EQ(4u, entries[1].size);
    EXPECT_EQ(7u, entries[1].dataOffset);
    EXPECT_EQ(RECORD_1, entries[1].recordOffset);
}

TEST(ArchiveReader, ArchivesThatAreSound) {
    std::vector<ArchiveEntry> entries;
    EXPECT_FALSE(ReadBytes({0x00, 0x00, 0x00, 0x01}, &entries));  // no entries at all
    EXPECT_TRUE(entries.empty());

    // A header of 00 01 00 01 is also the count 256: with 256 records that
    // fit, the archive is finished, not unfinished.
    std::vector<ExpectedEntry> many;
    // The entries are empty, so the file is 4 + 256 * 18 = 4612 bytes, and only the records that
    // follow tell its header from the provisional one in the damage cases below.
    for (int i = 0; i < 256; ++i) many.push_back({NumberedName("F", i), ENTRY_STORED, {}});
    EXPECT_FALSE(ReadBytes(ExpectedArchive(many), &entries));
    EXPECT_EQ(256u, entries.size());
}

struct DamageCase {
    const char* title;
    Bytes archive;
    quarrin_status fault;
    std::uint64_t offset;
};

TEST(ArchiveReader, EachStructuralFaultIsReportedWithWhereItIs) {
    // The directory is expected where the records, counted back from the end, begin: 48 - 2 * 18 =
    // 12, while data of 3 and 4 bytes ends at 11. The patched size 5 gives the opposite mismatch,
    // data ending at 12 against a directory at 11.
    Bytes extraByte = GOOD;
    extraByte.insert(extraByte.begin() + 4, 'x');
    const DamageCase cases[] = {
        {"empty file", {}, QUARRIN_ERROR_TOO_SHORT, 0},
        {"three bytes", {0x01, 0x00, 0x00}, QUARRIN_ERROR_TOO_SHORT, 0},
        {"version word", {0x00, 0x00, 0x01, 0x00}, QUARRIN_ERROR_BAD_VERSION, 2},
        {"provisional header alone", {0x00, 0x01, 0x00, 0x01}, QUARRIN_ERROR_UNFINISHED, 0},
        {"provisional header and data", {0x00, 0x01, 0x00, 0x01, 'a', 'b', 'c'}, QUARRIN_ERROR_UNFINISHED, 0},
        {"directory cut short", Bytes(GOOD.begin(), GOOD.begin() + 30), QUARRIN_ERROR_DIRECTORY_TRUNCATED, 30},
        {"a byte too many in the data", extraByte, QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP, 12},
        {"size one too large", Patched(GOOD, RECORD_1 + 14, {5}), QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP, 11},
        {"name without NUL", Patched(GOOD, RECORD_1, ToBytes("ABCDEFGHIJKLM")), QUARRIN_ERROR_NAME_NOT_TERMINATED,
         RECORD_1},
        {"empty name", Patched(GOOD, RECORD_1, {0}), QUARRIN_ERROR_EMPTY_NAME, RECORD_1},
        {"flags 2", Patched(GOOD, RECORD_1 + 13, {2}), QUARRIN_ERROR_BAD_FLAGS, RECORD_1},
        {"negative size", Patched(GOOD, RECORD_1 + 14, {0xFF, 0xFF, 0xFF, 0xFF}), QUARRIN_ERROR_NEGATIVE_SIZE,
         RECORD_1},
    };
    for (const DamageCase& c : cases) {
        // Starts with one entry, so that the emptiness check below proves the reader cleared the
        // vector, not just that it added nothing.
        std::vector<ArchiveEntry> entries(1);
        const Failure failure = ReadBytes(c.archive, &entries);
        EXPECT_EQ(c.fault, failure.status()) << c.title << ": " << failure.message();
        EXPECT_EQ(c.offset, failure.offset()) << c.title;
        EXPECT_FALSE(failure.message().empty()) << c.title;
        EXPECT_TRUE(entries.empty()) << c.title;  // a damaged directory yields nothing
    }
}

TEST(ArchiveReader, ReasonsCarryTheValuesFound) {
    std::vector<ArchiveEntry> entries;
    EXPECT_EQ("directory record 1 (offset 29): flags 7, neither 0 (stored) nor 1 (compressed)",
              ReadBytes(Patched(GOOD, RECORD_1 + 13, {7}), &entries).message());
    EXPECT_EQ("not a Quarrin archive: version word 0x0200, not 0x0100",
              ReadBytes({0x00, 0x00, 0x00, 0x02}, &entries).message());
}

TEST(ArchiveReader, FilesThatCannotBeOpened) {
    TempDir dir;
    std::unique_ptr<ArchiveSource> file;
    EXPECT_EQ(QUARRIN_ERROR_OPEN, OpenArchiveFile((dir / "missing.qar").c_str(), &file).status());
    const Failure folder = OpenArchiveFile(dir.path().c_str(), &file);
    EXPECT_EQ(QUARRIN_ERROR_OPEN, folder.status());
    EXPECT_EQ("cannot open: Is a directory", folder.message());
    EXPECT_EQ(nullptr, file);
}

struct NameCase {
    const char* name;
    quarrin_status fault;
};

TEST(ArchiveReader, NamesThatWouldLeaveTheFolderAreRefused) {
    // A leading slash decides first, so /tmp/x is absolute rather than a name with a separator.
    // Only the exact names . and .. are dot names; ../x is refused for its separator.
    const NameCase cases[] = {
        {"A.TXT", QUARRIN_OK},
        {"..x", QUARRIN_OK},
        {".hidden", QUARRIN_OK},
        {"", QUARRIN_ERROR_EMPTY_NAME},
        {".", QUARRIN_ERROR_DOT_NAME},
        {"..", QUARRIN_ERROR_DOT_NAME},
        {"/tmp/x", QUARRIN_ERROR_ABSOLUTE_NAME},
        {"/", QUARRIN_ERROR_ABSOLUTE_NAME},
        {"../x", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {"a/b", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {"a\\b", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
        {"x/", QUARRIN_ERROR_NAME_WITH_SEPARATOR},
    };
    for (const NameCase& c : cases) EXPECT_EQ(c.fault, ValidateEntryName(c.name)) << '"' << c.name << '"';
}

struct Expansion {
    Failure failure;
    std::uint64_t size;
    std::string bytes;  // what was written
};

// Keeps every byte it takes.
class StringSink : public ByteSink {
public:
    explicit StringSink(std::string& bytes) : bytes_(bytes) {}
    bool Put(const unsigned char* bytes, std::size_t size) override {
        bytes_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }

private:
    std::string& bytes_;
};

// With write false the expander gets a null sink and only counts, so size is reported while bytes
// stays empty. Each call uses a new EntryExpander.
Expansion ExpandFrom(const ArchiveSource& source, const ArchiveEntry& entry, bool write = true) {
    EntryExpander expander;
    Expansion result;
    StringSink sink(result.bytes);
    result.failure = expander.Expand(source, entry, write ? &sink : nullptr, &result.size);
    return result;
}

Expansion Expand(const Bytes& archive, const ArchiveEntry& entry, bool write = true) {
    return ExpandFrom(*MemorySource(archive.data(), archive.size()), entry, write);
}

TEST(ArchiveReader, ExpandsStoredAndCompressedEntries) {
    std::vector<ArchiveEntry> entries;
    ASSERT_FALSE(ReadBytes(GOOD, &entries));
    for (const ArchiveEntry& entry : entries) {
        // B.DAT holds 4 bytes, the flag byte 0x07 and three literals, so its expanded size 3
        // differs from entry.size; A.TXT is 3 bytes either way.
        const Expansion written = Expand(GOOD, entry);
        EXPECT_FALSE(written.failure) << entry.name;
        EXPECT_EQ("abc", written.bytes) << entry.name;
        EXPECT_EQ(3u, written.size) << entry.name;
        const Expansion counted = Expand(GOOD, entry, false);
        EXPECT_FALSE(counted.failure) << entry.name;
        EXPECT_EQ(3u, counted.size) << entry.name;
    }
}

TEST(ArchiveReader, StreamCutInsideAnItemIsDamaged) {
    // C.DAT: a literal, then only the first byte of a reference.
    const Bytes archive = ExpectedArchive({{"C.DAT", ENTRY_COMPRESSED, {0x01, 'a', 0xEE}}});
    std::vector<ArchiveEntry> entries;
    ASSERT_FALSE(ReadBytes(archive, &entries));  // the directory itself is sound
    const Expansion cut = Expand(archive, entries[0]);
    EXPECT_EQ(QUARRIN_ERROR_STREAM_CUT, cut.failure.status());
    // The stream fills archive bytes 4 to 6, so 7 is its end, where the second byte of the
    // reference would have been.
    EXPECT_EQ(7u, cut.failure.offset());
    EXPECT_EQ("the compressed stream ends inside an item (archive offset 7)", cut.failure.message());
}

TEST(ArchiveReader, ExpansionDoesNotDependOnTheEntriesBeforeIt) {
    // The first stream writes ring positions 4078 onwards; the second reads
    // them before writing them, and must still see them as at program start.
    const Bytes archive = ExpectedArchive({{"RUN", ENTRY_COMPRESSED, {0x05, 'a', 0xEE, 0xFF, 'a'}},
                                           {"UNWRITTEN", ENTRY_COMPRESSED, {0x00, 0xF0, 0xFF}}});
    std::vector<ArchiveEntry> entries;
    ASSERT_FALSE(ReadBytes(archive, &entries));
    const std::string alone = Expand(archive, entries[1]).bytes;
    // F0 FF refers to ring position 0xFF0 = 4080 with length 15 + 3 = 18: positions 4080 to 4095
    // start as NUL, then the copy wraps to 0 and 1, which start as spaces. Output is written from
    // 4078, two positions behind the reading, so nothing is overwritten before it is read.
    EXPECT_EQ(std::string(16, '\0') + "  ", alone);
    // The literal goes to position 4078, EE FF copies 18 bytes from that same position, each
    // written just before it is read, and the last literal makes 1 + 18 + 1 = 20.
    EXPECT_EQ(std::string(20, 'a'), Expand(archive, entries[0]).bytes);
    EXPECT_EQ(alone, Expand(archive, entries[1]).bytes);
}

TEST(ArchiveReader, ArchiveThatShrinksAfterItsDirectoryWasRead) {
    Bytes literals;  // large enough that the data is not still in the stream's buffer
    while (literals.size() < 200000) {
        // A flag byte of 0xFF announces eight literals, so the same bytes are a valid stream for
        // the compressed archive and plain data for the stored one.
        literals.push_back(0xFF);
        literals.insert(literals.end(), 8, 'x');
    }
    TempDir dir;
    const std::string path = dir / "shrinks.qar";
    for (const Bytes& archive : {ExpectedArchive({{"STORED", ENTRY_STORED, literals}}),
                                 ExpectedArchive({{"COMPRESSED", ENTRY_COMPRESSED, literals}})}) {
        WriteFile(path, archive);
        std::unique_ptr<ArchiveSource> file;
        ASSERT_FALSE(OpenArchiveFile(path.c_str(), &file));
        std::vector<ArchiveEntry> entries;
        ASSERT_FALSE(ReadArchiveDirectory(*file, &entries));
        // The cut must come after the open and the directory read, so that the entry still
        // promises its full size. One byte of its data is left, and the expansion must end in a
        // read error, not in QUARRIN_ERROR_STREAM_CUT.
        std::filesystem::resize_file(path, entries.back().dataOffset + 1);
        const Failure failure = ExpandFrom(*file, entries.back()).failure;
        EXPECT_EQ(QUARRIN_ERROR_READ, failure.status()) << entries.back().name;
    }
}

}  // namespace
