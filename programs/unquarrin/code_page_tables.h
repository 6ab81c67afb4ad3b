// The DOS code pages that the page offers, as the project's own tables
// (web/codepages.js, read by the build): each byte's character.  They are
// unquarrin's conversion where the system has none that gives exactly
// these characters, and the yardstick that a system's conversion is held to.
#ifndef QUARRIN_UNQUARRIN_CODE_PAGE_TABLES_H
#define QUARRIN_UNQUARRIN_CODE_PAGE_TABLES_H

#include <array>
#include <span>
#include <string>
#include <string_view>

// The unit of a table for a byte that the code page leaves undefined; a
// noncharacter, so that no code page has it.
inline constexpr char16_t NO_CHARACTER = 0xFFFF;

inline constexpr std::size_t BYTE_VALUES = 256;

struct CodePageTable {
    std::string_view name;                         // "CP437", ...: upper case
    std::array<char16_t, BYTE_VALUES> characters;  // by byte; NO_CHARACTER where there is none
};

// Every table, in the page's order.
std::span<const CodePageTable> CodePageTables();

// The table whose name is `name` in any case ("CP437", "cp437"); null when
// there is none.
const CodePageTable* FindCodePageTable(std::string_view name);

// The tables' names, in order, joined by ", ".
std::string CodePageTableNames();

// `bytes` as UTF-8 into *converted; false, *converted untouched, when a byte
// has no character in the code page.
bool ConvertByTable(const CodePageTable& table, std::string_view bytes, std::string* converted);

#endif  // QUARRIN_UNQUARRIN_CODE_PAGE_TABLES_H
