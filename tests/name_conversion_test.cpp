// The code pages that unquarrin converts names from (-O) against the page's
// own tables.  On POSIX systems the conversion is iconv's, so this holds the
// system's iconv to the tables byte for byte; on Windows the tables are the
// conversion, looked up by name.
#include "unquarrin/name_conversion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "unquarrin/code_page_tables.h"

namespace {

// A name converted, or nothing when it is not in the code page.
std::optional<std::string> ByTable(const CodePageTable& table, const std::string& name) {
    std::string converted;
    if (!ConvertByTable(table, name, &converted)) return std::nullopt;
    return converted;
}

// As ByTable, through the converter; a name not in the code page sets errno
// to EILSEQ, which the refusal of the name shows.
std::optional<std::string> ByConverter(const NameConverter& converter, const std::string& name) {
    std::string converted;
    errno = 0;
    if (converter.Convert(name, &converted)) return converted;
    EXPECT_EQ(EILSEQ, errno) << name;
    return std::nullopt;
}

TEST(NameConversion, EveryByteOfEachTablesCodePageConvertsAsItsTableSays) {
    for (const CodePageTable& table : CodePageTables()) {
        const std::string page(table.name);
        NameConverter::Refusal refusal;
        const auto converter = NameConverter::Open(page, &refusal);
        ASSERT_NE(nullptr, converter) << page << ": " << refusal.reason;
        std::string definedBytes;
        for (std::size_t value = 0; value < BYTE_VALUES; ++value) {
            const std::string byte(1, static_cast<char>(value));
            const std::optional<std::string> byTable = ByTable(table, byte);
            EXPECT_EQ(byTable.has_value(), table.characters[value] != NO_CHARACTER) << page << " byte " << value;
            EXPECT_EQ(byTable, ByConverter(*converter, byte)) << page << " byte " << value;
            if (byTable.has_value()) definedBytes += byte;
        }
        // A name of many bytes converts as its bytes one by one do.
        ASSERT_NE(std::nullopt, ByTable(table, definedBytes)) << page;
        EXPECT_EQ(ByTable(table, definedBytes), ByConverter(*converter, definedBytes)) << page;
    }
}

TEST(NameConversion, TablesAreFoundByNameInAnyCase) {
    EXPECT_EQ("CP437, CP737, CP850, CP852, CP855, CP857, CP860, CP861, CP862, CP863, CP864, CP865, CP866, CP869",
              CodePageTableNames());
    for (const char* name : {"CP437", "cp437", "Cp437"}) {
        const CodePageTable* table = FindCodePageTable(name);
        ASSERT_NE(nullptr, table) << name;
        EXPECT_EQ("CP437", table->name);
    }
    for (const char* name : {"", "CP", "CP43", "CP4370", "437", "CP9999", "UTF-8"})
        EXPECT_EQ(nullptr, FindCodePageTable(name)) << name;
}

}  // namespace
