// The rules on names in the public API: what a record holds, how a name is
// shown, which files an archive takes and in what order.
#include <string_view>

#include "archive/entry_names.h"
#include "quarrin.h"

namespace {

std::string_view BytesOf(const char* name, size_t size) { return {name == nullptr ? "" : name, size}; }

}  // namespace

extern "C" {

quarrin_status quarrin_check_record_name(const char* name, size_t size) {
    if (name == nullptr && size != 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return quarrin::CheckRecordName(BytesOf(name, size));
}

quarrin_status quarrin_show_name(const char* name, size_t size, char* shown, size_t capacity, size_t* shown_size) {
    if (shown_size == nullptr || (name == nullptr && size != 0) || (shown == nullptr && capacity != 0))
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    *shown_size = quarrin::ShowName(BytesOf(name, size), shown, capacity);
    return *shown_size > capacity ? QUARRIN_ERROR_BUFFER_TOO_SMALL : QUARRIN_OK;
}

quarrin_status quarrin_choose_files(const quarrin_found_file* found, size_t count, size_t* order, size_t* taken,
                                    size_t* duplicate) {
    if (taken == nullptr || duplicate == nullptr || (count != 0 && (found == nullptr || order == nullptr)))
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    for (size_t i = 0; i < count; ++i)
        if (found[i].name == nullptr && found[i].name_size != 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    *taken = quarrin::ChooseFiles({found, count}, order);
    *duplicate = quarrin::FirstDuplicate({found, count}, {order, *taken});
    return QUARRIN_OK;
}

}  // extern "C"
