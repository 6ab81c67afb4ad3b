#include "unquarrin/unpack.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct Inspection {
    int status;
    std::string output;
    std::string errors;
};

// Runs -l or -t in-process on `archive`, the way a fuzz target would.
Inspection Inspect(UnpackMode mode, const Bytes& archive) {
    CapturedStream out;
    CapturedStream err;
    const int status = InspectArchiveBytes(mode, archive.data(), archive.size(), out.stream(), err.stream());
    return {status, out.Finish(), err.Finish()};
}

// Stored, compressed, empty, and a compressed entry whose stream reads ring
// positions before writing them.
const Bytes MIXED = ExpectedArchive({{"A.TXT", 0, ToBytes("abc")},
                                     {"SPACES.DAT", 1, {0x00, 0xDC, 0xFF}},
                                     {"EMPTY", 0, {}},
                                     {"ZEROS", 1, {0x00, 0xF0, 0xFF}}});

TEST(Unpack, ListShowsEachEntryThenTheTotal) {
    const Inspection list = Inspect(UnpackMode::LIST, MIXED);
    EXPECT_EQ(0, list.status);
    EXPECT_EQ("", list.errors);
    EXPECT_EQ(
        "A.TXT         stored                 3             3  1.000\n"
        "SPACES.DAT    compressed             3            18  0.167\n"
        "EMPTY         stored                 0             0  -\n"
        "ZEROS         compressed             3            18  0.167\n"
        "4 entries                            9            39  0.231\n",
        list.output);
}

TEST(Unpack, ListMarksADamagedEntryAndEscapesControlBytes) {
    const Inspection list =
        Inspect(UnpackMode::LIST, ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}, {"\x1b[2J", 1, {0x01, 'a', 0xEE}}}));
    EXPECT_EQ(1, list.status);
    EXPECT_EQ(
        "A.TXT         stored                 3             3  1.000\n"
        "\\x1B[2J       compressed             3       damaged  -\n"
        "2 entries                            6       damaged  -\n",
        list.output);
    EXPECT_EQ("unquarrin: \\x1B[2J: the compressed stream ends inside an item (archive offset 10)\n", list.errors);
}

TEST(Unpack, NamesShowUtf8AndEscapeControlsAndStrayBytes) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},          // UTF-8 stays as it is
        {"\xC5\x9B.txt", "\xC5\x9B.txt"},                // a continuation byte 0x9B inside a character
        {"\x9B" "31m", "\\x9B31m"},                     // a lone 0x9B: CSI on some terminals
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},             // U+009B, the same control as a character
        {"a\x7F" "b", "a\\x7Fb"},                       // DEL
        {"\xE2\x82", "\\xE2\\x82"},                      // a sequence cut short
        {"\xC0\xAF", "\\xC0\\xAF"},                      // an overlong "/"
    };
    for (const Case& c : cases) {
        const Inspection test = Inspect(UnpackMode::TEST, ExpectedArchive({{c.name, 0, ToBytes("x")}}));
        EXPECT_EQ(std::string(c.shown) + ": ok, stored, 1 byte\n", test.output.substr(0, test.output.find('\n') + 1))
            << c.shown;
    }
}

// Whatever the bytes, -l and -t end with status 0 or 1 and never crash or
// read out of bounds (the sanitizer build watches for that): every prefix
// of a sound archive, and every byte of it changed.
TEST(Unpack, AnyBytesGiveAStatusAndNeverACrash) {
    std::vector<Bytes> variants;
    for (std::size_t length = 0; length < MIXED.size(); ++length)
        variants.emplace_back(MIXED.begin(), MIXED.begin() + static_cast<long>(length));
    for (std::size_t offset = 0; offset < MIXED.size(); ++offset) {
        for (const unsigned char value : {0x00, 0x01, 0x7F, 0xFF}) {
            Bytes changed = MIXED;
            changed[offset] = value;
            variants.push_back(changed);
        }
    }
    for (const Bytes& variant : variants) {
        for (const UnpackMode mode : {UnpackMode::LIST, UnpackMode::TEST}) {
            const Inspection run = Inspect(mode, variant);
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
            EXPECT_EQ(run.status == 1, !run.errors.empty()) << run.errors;  // a failure always says why
        }
    }
}

TEST(Unpack, BytesAreNeverExtracted) {
    EXPECT_EQ(UNQUARRIN_USAGE, Inspect(UnpackMode::EXTRACT, MIXED).status);
}

}  // namespace
