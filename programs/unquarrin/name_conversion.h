// Names written in a DOS code page, converted to UTF-8 with iconv(3) (-O).
//
// An archive made on DOS holds its names in the code page of that machine:
// 0x81 is "ü" in code page 437 and in 850.  Converted, such a name is shown,
// matched against patterns and created as UTF-8, and goes through every
// check that any other name goes through.
#ifndef QUARRIN_UNQUARRIN_NAME_CONVERSION_H
#define QUARRIN_UNQUARRIN_NAME_CONVERSION_H

#include <iconv.h>

#include <memory>
#include <string>
#include <vector>

#include "unquarrin/unpack_entry.h"

class NameConverter {
public:
    // A converter from `codePage` (any name iconv knows: "CP437", "CP850",
    // "CP866", ...) to UTF-8; null, with errno set, when iconv knows no such
    // code page or cannot open it.
    static std::unique_ptr<NameConverter> Open(const std::string& codePage);
    ~NameConverter();
    NameConverter(const NameConverter&) = delete;
    NameConverter& operator=(const NameConverter&) = delete;

    // `name` in UTF-8 into *converted; false, with errno set, when its bytes
    // are not a name in the code page.
    bool Convert(const std::string& name, std::string* converted) const;

    // Converts every entry's name; an entry whose name does not convert keeps
    // its bytes and is marked, so that it is reported and not created.
    void ConvertNames(std::vector<UnpackEntry>* entries) const;

private:
    NameConverter(std::string codePage, iconv_t descriptor)
        : codePage_(std::move(codePage)), descriptor_(descriptor) {}

    std::string codePage_;
    iconv_t descriptor_;
};

// Why the entry's name is refused, or no problem: first when ConvertNames
// could not convert it, then when it could be created anywhere but inside
// the extraction folder (quarrin_check_name): "refused: " and why.
EntryProblem EntryNameRefusal(const UnpackEntry& entry);

#endif  // QUARRIN_UNQUARRIN_NAME_CONVERSION_H
