// The rules on names through the shared library: a name shown so that it
// cannot steer a terminal, the names a record holds (the writer's refusals
// exactly), and which found files an archive takes in what order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quarrin.h"

namespace {

// Gives the library the largest room a shown name can need, then cuts the string to the size it
// reports. The '?' filling would appear in a comparison if that size counted bytes the call had
// not written.
std::string Shown(const std::string& name) {
    std::string shown(QUARRIN_SHOWN_NAME_BOUND(name.size()), '?');
    size_t size = 0;
    EXPECT_EQ(QUARRIN_OK, quarrin_show_name(name.data(), name.size(), shown.data(), shown.size(), &size));
    shown.resize(size);
    return shown;
}

TEST(ApiShowName, KeepsUtf8AndEscapesControlsAndStrayBytes) {
    struct Case {
        const char* title;
        std::string name;
        std::string shown;
    };
    // A literal is split after a hex escape when the next character is itself a hex digit: in
    // "\x81BER" the B and E would be read as part of the escape. The name with a NUL inside needs
    // its length, 9, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"ASCII", "README.TXT", "README.TXT"},
        {"empty", "", ""},
        {"two-byte UTF-8", "\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
        {"C0 controls", std::string("a\x01\t\x1B[2J\0b", 9), "a\\x01\\x09\\x1B[2J\\x00b"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"C1 control as UTF-8 (CSI), each of its bytes", "\xC2\x9B" "1m", "\\xC2\\x9B1m"},
        {"the first printable after C1", "\xC2\xA0", "\xC2\xA0"},
        {"bytes above 127 that are no UTF-8 (a DOS code page)", "\x81" "BER.TXT", "\\x81BER.TXT"},
        {"hexadecimal in upper case", "\xFF\xAB", "\\xFF\\xAB"},
        {"a sequence cut short at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
        {"a sequence cut short by an ASCII byte", "\xE2\x82z", "\\xE2\\x82z"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, Shown(c.name)) << c.title;
}

TEST(ApiShowName, TooLittleRoomGivesTheSizeNeededAndWhatFits) {
    const std::string name = "a\x01";  // "a\x01" is shown in 5 bytes
    // The dashes are markers. The calls are told of 3 bytes only, so the fourth dash must survive.
    char shown[4] = {'-', '-', '-', '-'};
    size_t size = 0;
    EXPECT_EQ(QUARRIN_ERROR_BUFFER_TOO_SMALL, quarrin_show_name(name.data(), name.size(), shown, 3, &size));
    EXPECT_EQ(5u, size);
    // The text is cut at the third byte, in the middle of the escape \x01, and no terminating NUL
    // is added.
    EXPECT_EQ("a\\x-", std::string(shown, 4));
    // No buffer with no room is a valid way to ask for the size.
    EXPECT_EQ(QUARRIN_ERROR_BUFFER_TOO_SMALL, quarrin_show_name(name.data(), name.size(), nullptr, 0, &size));
    EXPECT_EQ(5u, size);
    // The bound is enough for a name of twelve bytes that are all escaped.
    const std::string controls(12, '\x1B');
    std::string room(QUARRIN_SHOWN_NAME_BOUND(controls.size()), '\0');
    EXPECT_EQ(QUARRIN_OK, quarrin_show_name(controls.data(), controls.size(), room.data(), room.size(), &size));
    // Twelve escapes of four bytes each make 48, so a name that is escaped throughout fills the
    // bound exactly.
    EXPECT_EQ(room.size(), size);
}

TEST(ApiShowName, NullWhereAPointerIsNeeded) {
    char shown[8];
    // A value that no call here would give: the refused calls below must leave it as it is.
    size_t size = 7;
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_show_name("a", 1, shown, sizeof shown, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_show_name(nullptr, 1, shown, sizeof shown, &size));
    // A null buffer is refused only when it claims room; with room 0, as further down, it is
    // accepted.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_show_name("a", 1, nullptr, 1, &size));
    EXPECT_EQ(7u, size);
    EXPECT_EQ(QUARRIN_OK, quarrin_show_name(nullptr, 0, nullptr, 0, &size));
    EXPECT_EQ(0u, size);
}

struct FreeWriter {
    void operator()(quarrin_writer* writer) const { quarrin_writer_free(writer); }
};

// Returns 0, which lets the writer go on, and keeps nothing: the test looks only at the writer's
// statuses.
int DiscardArchive(void*, uint64_t, const void*, size_t) { return 0; }

// What check_record_name says of a name is what the writer does with it.
TEST(ApiCheckRecordName, RefusesWhatTheWriterRefuses) {
    struct Case {
        const char* title;
        std::string name;
        quarrin_status status;
    };
    const Case cases[] = {
        {"one byte", "a", QUARRIN_OK},
        {"12 bytes", "abcdefgh.txt", QUARRIN_OK},
        {"12 bytes in UTF-8, 6 characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", QUARRIN_OK},
        {"bytes above 127 and controls", "\x81\x01\x7F", QUARRIN_OK},
        {"a dot name: the writer records it", "..", QUARRIN_OK},
        {"empty", "", QUARRIN_ERROR_EMPTY_NAME},
        {"13 bytes", "abcdefghi.txt", QUARRIN_ERROR_NAME_TOO_LONG},
        {"a NUL", std::string("a\0b", 3), QUARRIN_ERROR_NAME_WITH_NUL},
        {"13 bytes with a NUL: too long first", std::string("abcdefghi\0txt", 13), QUARRIN_ERROR_NAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, quarrin_check_record_name(c.name.data(), c.name.size())) << c.title;
        // A fresh writer for each case, so that one refused name cannot affect the status of the
        // next. The deleter also frees it when the ASSERT below leaves the test early.
        const std::unique_ptr<quarrin_writer, FreeWriter> writer(quarrin_writer_new());
        ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), DiscardArchive, nullptr));
        EXPECT_EQ(c.status, quarrin_writer_add_buffer(writer.get(), c.name.data(), c.name.size(), "x", 1)) << c.title;
    }
    // A null name is a bad argument only if it claims bytes. With size 0 it is judged as an empty
    // name.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_check_record_name(nullptr, 1));
    EXPECT_EQ(QUARRIN_ERROR_EMPTY_NAME, quarrin_check_record_name(nullptr, 0));
}

// The defaults describe an ordinary file, so a test can write just {"b.txt"} and spell out the
// flags only where they matter.
struct Found {
    std::string name;
    bool regular = true;
    bool hidden = false;
};

struct Chosen {
    std::vector<std::string> names;  // taken, in order
    size_t duplicate;                // its index in the list given, or QUARRIN_NO_ENTRY
};

// Runs the library's choice over `files` and turns the indexes it returns back into names. The
// records built here only point into the strings of `files`, which therefore have to stay
// unchanged until the names are collected.
Chosen Choose(const std::vector<Found>& files) {
    std::vector<quarrin_found_file> found;
    for (const Found& file : files)
        found.push_back({file.name.data(), file.name.size(), file.regular ? 1 : 0, file.hidden ? 1 : 0});
    // Room for every file, since all of them may be taken.
    std::vector<size_t> order(files.size());
    size_t taken = 0;
    Chosen chosen{{}, 0};
    EXPECT_EQ(QUARRIN_OK, quarrin_choose_files(found.data(), found.size(), order.data(), &taken, &chosen.duplicate));
    // Only the first `taken` places of `order` count, and each is an index into the list as given.
    // In the first test below "A.TXT" is given fourth and sorts first, so order[0] is 3.
    for (size_t i = 0; i < taken; ++i) chosen.names.push_back(files[order[i]].name);
    return chosen;
}

TEST(ApiChooseFiles, OrdersByTheBytesOfTheNames) {
    const Chosen chosen = Choose({{"b.txt"}, {"\xC3\xA9.txt"}, {"a.txt"}, {"A.TXT"}, {"ab.txt"}, {"a"}, {"Z.DAT"},
                                  {"\x7F"}, {"a\x01"}});
    // Bytes compare as unsigned, so 0xC3 comes after 0x7F, and upper case comes before lower case.
    // A name that begins another goes before it: "a", then "a\x01", then "a.txt".
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "Z.DAT", "a", "a\x01", "a.txt", "ab.txt", "b.txt", "\x7F",
                                        "\xC3\xA9.txt"}),
              chosen.names);
    EXPECT_EQ(QUARRIN_NO_ENTRY, chosen.duplicate);
}

TEST(ApiChooseFiles, LeavesOutHiddenFilesAndWhatIsNoRegularFile) {
    // A leading dot hides a file whatever its flags say, and the hidden flag does so without a
    // dot, as for "marked". The dot inside "a.b" has no effect.
    const Chosen chosen = Choose({{".hidden"}, {"."}, {"..", false}, {"kept.txt"}, {"folder", false},
                                  {"marked", true, true}, {"a.b"}});
    EXPECT_EQ((std::vector<std::string>{"a.b", "kept.txt"}), chosen.names);
}

// The writer refuses these at their turn: choosing takes them.
TEST(ApiChooseFiles, TakesNamesThatNoRecordHolds) {
    const Chosen chosen = Choose({{"thirteen.byte"}, {""}, {std::string("a\0b", 3)}, {"twelve.bytes"}});
    EXPECT_EQ((std::vector<std::string>{"", std::string("a\0b", 3), "thirteen.byte", "twelve.bytes"}),
              chosen.names);
}

TEST(ApiChooseFiles, NamesTheFirstDuplicateInTheArchivesOrder) {
    // Equal names stay in the order given; the duplicate is the later one.
    const Chosen chosen = Choose({{"b"}, {"a"}, {"b"}, {"a"}, {".a"}, {".a"}});
    // Sorted, the indexes are 1, 3, 0, 2. The first name that repeats the one before it is the
    // second "a", index 3, although the second "b" stands earlier in the list, at 2.
    EXPECT_EQ((std::vector<std::string>{"a", "a", "b", "b"}), chosen.names);
    EXPECT_EQ(3u, chosen.duplicate);
    // Hidden twice is no duplicate: neither is taken.
    EXPECT_EQ(QUARRIN_NO_ENTRY, Choose({{".a"}, {".a"}, {"a"}}).duplicate);
    EXPECT_EQ(QUARRIN_NO_ENTRY, Choose({{"a"}, {"a", true, true}}).duplicate);
}

TEST(ApiChooseFiles, NullWhereAPointerIsNeeded) {
    // The second record claims one byte at a null address. Calls with count 1 do not reach it, so
    // each of them tests one bad pointer alone.
    const quarrin_found_file found[] = {{"a", 1, 1, 0}, {nullptr, 1, 1, 0}};
    size_t order[2] = {7, 7};
    size_t taken = 7, duplicate = 7;
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_choose_files(found, 1, order, nullptr, &duplicate));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_choose_files(found, 1, order, &taken, nullptr));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_choose_files(nullptr, 1, order, &taken, &duplicate));
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_choose_files(found, 1, nullptr, &taken, &duplicate));
    // With count 2 the bad record is included. The good one before it must not leave a trace in
    // `order` or the counts.
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, quarrin_choose_files(found, 2, order, &taken, &duplicate));
    EXPECT_EQ(7u, taken);
    EXPECT_EQ(7u, duplicate);
    EXPECT_EQ(7u, order[0]);
    // With no files both arrays may be null, but the two results are still written.
    EXPECT_EQ(QUARRIN_OK, quarrin_choose_files(nullptr, 0, nullptr, &taken, &duplicate));
    EXPECT_EQ(0u, taken);
    EXPECT_EQ(QUARRIN_NO_ENTRY, duplicate);
    // A NULL name of size 0 is the empty name: taken, before any other.
    const quarrin_found_file unnamed[] = {{"a", 1, 1, 0}, {nullptr, 0, 1, 0}};
    EXPECT_EQ(QUARRIN_OK, quarrin_choose_files(unnamed, 2, order, &taken, &duplicate));
    EXPECT_EQ(2u, taken);
    EXPECT_EQ(1u, order[0]);
    EXPECT_EQ(0u, order[1]);
}

}  // namespace
