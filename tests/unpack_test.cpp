#include "unpack.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

struct Inspection {
    int status;
    std::string output;
    std::string errors;
};

// Runs -l or -t in-process on `archive`, the way a fuzz target would.
Inspection Inspect(UnpackMode mode, const Bytes& archive) {
    char* output = nullptr;
    char* errors = nullptr;
    std::size_t outputSize = 0;
    std::size_t errorsSize = 0;
    std::FILE* out = open_memstream(&output, &outputSize);
    std::FILE* err = open_memstream(&errors, &errorsSize);
    const int status = InspectArchiveBytes(mode, archive.data(), archive.size(), out, err);
    std::fclose(out);
    std::fclose(err);
    Inspection result{status, std::string(output, outputSize), std::string(errors, errorsSize)};
    std::free(output);
    std::free(errors);
    return result;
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
