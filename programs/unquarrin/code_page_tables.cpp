/*
 * Looks up DOS code page tables by name and converts bytes through them to UTF-16 units, then to
 * UTF-8.
 */
#include "unquarrin/code_page_tables.h"

#include <algorithm>

#include "utf16.h"

namespace {

const CodePageTable TABLES[] = {
#include "unquarrin/code_page_tables.inc"
};

// Folds only `name`, and only ASCII letters, so "cp437" finds "CP437" while a lower-case table
// name would match nothing.
bool SameLetters(std::string_view upper, std::string_view name) {
    return std::ranges::equal(upper, name, [](char a, char b) {
        return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
    });
}

}  // namespace

std::span<const CodePageTable> CodePageTables() { return TABLES; }

const CodePageTable* FindCodePageTable(std::string_view name) {
    for (const CodePageTable& table : TABLES)
        if (SameLetters(table.name, name)) return &table;
    return nullptr;
}

std::string CodePageTableNames() {
    std::string names;
    for (const CodePageTable& table : TABLES) {
        if (!names.empty()) names += ", ";
        names += table.name;
    }
    return names;
}

bool ConvertByTable(const CodePageTable& table, std::string_view bytes, std::string* converted) {
    std::u16string units;
    units.reserve(bytes.size());
    for (const char byte : bytes) {
        // Where char is signed, byte 0x80 would index at -128 without the cast.
        const char16_t unit = table.characters[static_cast<unsigned char>(byte)];
        // Leaves before the assignment below, which keeps *converted untouched on failure.
        if (unit == NO_CHARACTER) return false;
        units.push_back(unit);
    }
    *converted = quarrin::Utf8FromUtf16(units);
    return true;
}
