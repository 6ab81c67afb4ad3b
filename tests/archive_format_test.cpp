/*
 * Checks the fixed layout of a directory record against bytes written out by hand, so the same
 * mistake in PackRecord and UnpackRecord cannot cancel out.
 */
#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quarrin;

TEST(ArchiveFormat, RecordIsEighteenLittleEndianBytes) {
    DirectoryRecord record{};
    std::strcpy(record.fileName, "ABCDEFGH.TXT");
    record.flags = ENTRY_COMPRESSED;
    record.size = 0x12345678;
    unsigned char bytes[ENTRY_RECORD_SIZE];
    PackRecord(record, bytes);
    // The name takes bytes 0 to 12, twelve characters and a NUL; the flags take byte 13; the size
    // takes bytes 14 to 17, lowest byte first.
    const unsigned char expected[ENTRY_RECORD_SIZE] = {'A', 'B', 'C', 'D', 'E', 'F',  'G',  'H',  '.',
                                                       'T', 'X', 'T', 0,   1,   0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

    const DirectoryRecord back = UnpackRecord(bytes);
    EXPECT_STREQ("ABCDEFGH.TXT", back.fileName);
    EXPECT_EQ(ENTRY_COMPRESSED, back.flags);
    EXPECT_EQ(0x12345678, back.size);
}

TEST(ArchiveFormat, NegativeSizeSurvivesTheRoundTrip) {
    unsigned char bytes[ENTRY_RECORD_SIZE] = {};
    bytes[14] = 0xFF;
    bytes[15] = 0xFF;
    bytes[16] = 0xFF;
    bytes[17] = 0xFF;
    EXPECT_EQ(-1, UnpackRecord(bytes).size);
    EXPECT_EQ(0x0100, GetUint16(reinterpret_cast<const unsigned char*>("\x00\x01")));
}
