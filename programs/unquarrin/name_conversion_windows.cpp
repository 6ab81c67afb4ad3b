#include <cerrno>

#include "unquarrin/code_page_tables.h"
#include "unquarrin/name_conversion.h"

// The page's own tables rather than MultiByteToWideChar: a name then shows,
// matches and is refused exactly as on the page and through iconv, whereas
// the system's conversion of these code pages differs from them in places
// (Wine's gives characters to bytes that CP864 and CP869 leave undefined).
struct NameConverter::CodePage {
    const CodePageTable& table;
};

std::unique_ptr<NameConverter> NameConverter::Open(const std::string& codePage, Refusal* refusal) {
    const CodePageTable* table = FindCodePageTable(codePage);
    if (table == nullptr) {
        refusal->unknown = true;
        refusal->reason = "unknown code page (known: " + CodePageTableNames() + ")";
        return nullptr;
    }
    return std::unique_ptr<NameConverter>(new NameConverter(codePage, CodePagePointer(new CodePage{*table})));
}

void NameConverter::FreeCodePage::operator()(CodePage* conversion) const { delete conversion; }

bool NameConverter::Convert(const std::string& name, std::string* converted) const {
    if (ConvertByTable(conversion_->table, name, converted)) return true;
    errno = EILSEQ;
    return false;
}
