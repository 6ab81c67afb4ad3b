// Names written in a DOS code page, converted to UTF-8 (-O).
//
// An archive made on DOS holds its names in the code page of that machine:
// 0x81 is "ü" in code page 437 and in 850.  Converted, such a name is shown,
// matched against patterns and created as UTF-8, and goes through every
// check that any other name goes through.
//
// Which code pages there are is the system's side: on POSIX systems every
// one that iconv(3) knows ("CP437", "CP850", "IBM037", "UTF-8", ...); on
// Windows the page's tables (code_page_tables.h), by name in any case.
#ifndef QUARRIN_UNQUARRIN_NAME_CONVERSION_H
#define QUARRIN_UNQUARRIN_NAME_CONVERSION_H

#include <memory>
#include <string>
#include <vector>

#include "unquarrin/unpack_entry.h"

class NameConverter {
public:
    // Why there is no converter from a code page.
    struct Refusal {
        std::string reason;    // in words: "unknown code page (...)", "cannot convert from it: ..."
        bool unknown = false;  // the system knows no such code page, rather than failed to open it
    };

    // A converter from `codePage` to UTF-8; null, with *refusal set, when
    // there is none.
    static std::unique_ptr<NameConverter> Open(const std::string& codePage, Refusal* refusal);
    NameConverter(const NameConverter&) = delete;
    NameConverter& operator=(const NameConverter&) = delete;

    // `name` in UTF-8 into *converted; false, with errno set, when its bytes
    // are not a name in the code page.
    bool Convert(const std::string& name, std::string* converted) const;

    // Converts every entry's name; an entry whose name does not convert keeps
    // its bytes and is marked, so that it is reported and not created.
    void ConvertNames(std::vector<UnpackEntry>* entries) const;

private:
    // The system's side of one conversion, defined and freed by it.
    struct CodePage;
    struct FreeCodePage {
        void operator()(CodePage* conversion) const;
    };
    using CodePagePointer = std::unique_ptr<CodePage, FreeCodePage>;

    NameConverter(std::string codePage, CodePagePointer conversion);

    std::string codePage_;
    CodePagePointer conversion_;
};

// Why the entry's name is refused, or no problem: first when ConvertNames
// could not convert it, then when it could be created anywhere but inside
// the extraction folder (quarrin_check_name): "refused: " and why.
EntryProblem EntryNameRefusal(const UnpackEntry& entry);

#endif  // QUARRIN_UNQUARRIN_NAME_CONVERSION_H
