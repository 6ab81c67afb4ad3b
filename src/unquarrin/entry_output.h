// What unquarrin's modes share in what they print: names shown so that they
// cannot steer a terminal, problems reported as "unquarrin: SUBJECT: reason",
// counts with their noun, and an entry expanded with its progress line.
#ifndef QUARRIN_UNQUARRIN_ENTRY_OUTPUT_H
#define QUARRIN_UNQUARRIN_ENTRY_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_reader.h"
#include "unquarrin/unpack_options.h"

// `name` with control characters (C0, DEL, C1) and bytes that are not UTF-8
// written as \xNN.
std::string Printable(const std::string& name);

// "unquarrin: SUBJECT: reason" (the subject shown Printable), or
// "unquarrin: reason", on `errors`.
void ReportError(std::FILE* errors, const std::string& subject, const std::string& reason);
void ReportError(std::FILE* errors, const std::string& reason);

// "1 byte", "2 bytes": `count` with the noun in the number it needs.
std::string CountOf(std::uint64_t count, const char* singular, const char* plural);

// The expander's Expand, with a progress line when the options ask for one.
quarrin::ArchiveProblem Expand(quarrin::EntryExpander& expander, std::FILE* archive, const quarrin::ArchiveEntry& entry, quarrin::ByteSink* sink,
                      std::uint64_t* extractedSize, const UnpackOptions& options);

// Whether expanding `entry` shows a progress line.
bool ShowsProgress(const quarrin::ArchiveEntry& entry, const UnpackOptions& options);

#endif  // QUARRIN_UNQUARRIN_ENTRY_OUTPUT_H
