// What unquarrin's modes share in what they print (through the console of
// common/console.h, which this header brings): names shown so that they
// cannot steer a terminal, problems reported as "unquarrin: SUBJECT: reason",
// counts with their noun, and an entry extracted through the reader with its
// progress line.
#ifndef QUARRIN_UNQUARRIN_ENTRY_OUTPUT_H
#define QUARRIN_UNQUARRIN_ENTRY_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/console.h"
#include "quarrin.h"
#include "unquarrin/unpack_entry.h"
#include "unquarrin/unpack_options.h"

// `name` as the library shows a name (quarrin_show_name): control
// characters (C0, DEL, C1) and bytes that are not UTF-8 written as \xNN, so
// that a name from an archive cannot steer the terminal.
std::string Printable(const std::string& name);

// "unquarrin: SUBJECT: reason" (the subject shown Printable), or
// "unquarrin: reason", on `errors`.
void ReportError(std::FILE* errors, const std::string& subject, const std::string& reason);
void ReportError(std::FILE* errors, const std::string& reason);

// "1 byte", "2 bytes": `count` with the noun in the number it needs.
std::string CountOf(std::uint64_t count, const char* singular, const char* plural);

// Passes the original bytes of `entry` to `sink`, or only counts them when
// `sink` is null, with a progress line when the options ask for one; sets
// *extractedSize to the bytes the sink took.  A `Sink` has
// `bool Put(const unsigned char* bytes, std::size_t size)`, false to stop the
// extraction there (which then returns a problem, QUARRIN_ERROR_CALLBACK's).
template <typename Sink>
EntryProblem ExtractEntry(quarrin_reader* reader, const UnpackEntry& entry, Sink* sink, std::uint64_t* extractedSize,
                          const UnpackOptions& options);

// The same with the library's callback form: `write` null only counts.
EntryProblem ExtractEntry(quarrin_reader* reader, const UnpackEntry& entry, quarrin_write_fn write, void* user,
                          std::uint64_t* extractedSize, const UnpackOptions& options);

// Whether extracting `entry` shows a progress line.
bool ShowsProgress(const UnpackEntry& entry, const UnpackOptions& options);

template <typename Sink>
EntryProblem ExtractEntry(quarrin_reader* reader, const UnpackEntry& entry, Sink* sink, std::uint64_t* extractedSize,
                          const UnpackOptions& options) {
    const quarrin_write_fn put = [](void* user, const void* bytes, std::size_t size) {
        return static_cast<Sink*>(user)->Put(static_cast<const unsigned char*>(bytes), size) ? 0 : 1;
    };
    return ExtractEntry(reader, entry, sink != nullptr ? put : nullptr, sink, extractedSize, options);
}

#endif  // QUARRIN_UNQUARRIN_ENTRY_OUTPUT_H
