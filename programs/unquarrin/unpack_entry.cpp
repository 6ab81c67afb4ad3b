/*
 * Copies a reader's directory into entries that own their name bytes, and turns the library's
 * failure records into problems in words.
 */
#include "unquarrin/unpack_entry.h"

std::vector<UnpackEntry> ReadEntries(const quarrin_reader* reader) {
    std::vector<UnpackEntry> entries;
    const std::size_t count = quarrin_reader_count(reader);
    entries.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        quarrin_entry entry;
        // The first entry that cannot be read ends the list, which may then be shorter than
        // `count`.
        if (quarrin_reader_entry(reader, index, &entry) != QUARRIN_OK) break;
        const std::string name(entry.name, entry.name_size);
        entries.push_back({name, entry.compressed != 0, entry.packed_size, entry.offset, entry.record_offset, index,
                           name});
    }
    return entries;
}

EntryProblem ProblemOf(const quarrin_failure& failure) {
    if (failure.status == QUARRIN_OK) return {};
    return {failure.message[0] != '\0' ? std::string(failure.message) : quarrin_status_text(failure.status)};
}

EntryProblem ProblemOfOpening(const quarrin_reader* reader, quarrin_status opened) {
    quarrin_failure failure;
    quarrin_reader_failure(reader, &failure);
    // Without this, ProblemOf would take a failed opening with no recorded failure for no problem.
    if (failure.status == QUARRIN_OK) failure.status = opened;
    return ProblemOf(failure);
}
