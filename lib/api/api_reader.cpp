// The reader's half of the public API: an archive opened four ways, its
// directory, its entries' bytes to the caller's callback or buffer, and the
// name check that extraction makes.  A handle keeps its last failure under a
// lock, since entry calls may come from several threads at once.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "api/api_support.h"
#include "api/sinks.h"
#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "quarrin.h"

using quarrin::ArchiveSource;
using quarrin::Failure;

struct quarrin_reader {
    quarrin::ArchiveReader archive;
    // The archive's path when it was opened by path, otherwise empty; what
    // failures' `file` points at.  Changed only by an opening.
    std::string path;
    mutable std::mutex failureMutex;
    Failure lastFailure;  // under failureMutex; its `file` stays empty (see `path`)
};

namespace {

// Copies `failure` out for the caller, its file the reader's archive.
void Export(const quarrin_reader* reader, const Failure& failure, quarrin_failure* out) {
    quarrin::ExportFailure(failure, out);
    if (out != nullptr) out->file = reader->path.empty() ? nullptr : reader->path.c_str();
}

// Keeps `failure` as the reader's last one (a success replaces nothing but
// an opening's) and gives it to the caller.
quarrin_status Report(quarrin_reader* reader, const Failure& failure, quarrin_failure* out, bool opening) {
    if (failure || opening) {
        std::lock_guard lock(reader->failureMutex);
        reader->lastFailure = failure;
    }
    Export(reader, failure, out);
    return failure.status();
}

// Opens the archive that `makeSource` gives, once the reader holds none.
template <typename MakeSource>
quarrin_status Open(quarrin_reader* reader, const char* path, MakeSource makeSource) {
    if (reader == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    reader->archive.Close();
    reader->path.clear();  // no file named, should memory run out before the path is kept
    Failure failure;
    const quarrin_status thrown = quarrin::CallSafely([&] {
        reader->path = path != nullptr ? path : "";
        std::unique_ptr<ArchiveSource> source;
        failure = makeSource(&source);
        if (!failure) failure = reader->archive.Open(std::move(source));
        return QUARRIN_OK;
    });
    // Memory that ran out is the opening's failure too (kept without memory).
    if (thrown != QUARRIN_OK) failure = Failure::Of(thrown);
    if (failure && reader->archive.IsOpen()) reader->archive.Close();
    return Report(reader, failure, nullptr, true);
}

// Runs an entry call's `body` (which returns a Failure) on a reader that is
// open with an entry `index`, and reports what it found, naming the entry
// whether it failed or not.
template <typename Body>
quarrin_status RunEntryCall(quarrin_reader* reader, std::size_t index, quarrin_failure* out, Body body) {
    if (reader == nullptr) {
        if (out != nullptr) {
            *out = quarrin_failure{};
            out->status = QUARRIN_ERROR_INVALID_ARGUMENT;
            out->entry = index;
        }
        return QUARRIN_ERROR_INVALID_ARGUMENT;
    }
    Failure failure;
    if (!reader->archive.IsOpen()) {
        failure = Failure::Of(QUARRIN_ERROR_BAD_STATE);
    } else if (index >= reader->archive.entries().size()) {
        failure = Failure::Of(QUARRIN_ERROR_INVALID_ARGUMENT);
    } else {
        const quarrin_status thrown = quarrin::CallSafely([&] {
            failure = body(reader->archive.entries()[index]);
            return QUARRIN_OK;
        });
        if (thrown != QUARRIN_OK) failure = Failure::Of(thrown);
    }
    failure.WithEntry(index);
    const quarrin_status status = Report(reader, failure, out, false);
    if (out != nullptr) out->entry = index;
    return status;
}

}  // namespace

extern "C" {

quarrin_reader* quarrin_reader_new(void) { return new (std::nothrow) quarrin_reader(); }

void quarrin_reader_free(quarrin_reader* reader) { delete reader; }

quarrin_status quarrin_reader_open_path(quarrin_reader* reader, const char* path) {
    if (path == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return Open(reader, path, [path](std::unique_ptr<ArchiveSource>* source) {
        return quarrin::OpenArchiveFile(path, source);
    });
}

quarrin_status quarrin_reader_open_fd(quarrin_reader* reader, int fd) {
    if (fd < 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return Open(reader, nullptr, [fd](std::unique_ptr<ArchiveSource>* source) {
        *source = quarrin::DescriptorSource(fd);
        return Failure();
    });
}

quarrin_status quarrin_reader_open_memory(quarrin_reader* reader, const void* data, size_t size) {
    if (data == nullptr && size != 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return Open(reader, nullptr, [data, size](std::unique_ptr<ArchiveSource>* source) {
        *source = quarrin::MemorySource(data, size);
        return Failure();
    });
}

quarrin_status quarrin_reader_open_callback(quarrin_reader* reader, quarrin_read_at_fn read_at, void* user,
                                            uint64_t size) {
    if (read_at == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return Open(reader, nullptr, [read_at, user, size](std::unique_ptr<ArchiveSource>* source) {
        *source = quarrin::CallbackSource(read_at, user, size);
        return Failure();
    });
}

void quarrin_reader_failure(const quarrin_reader* reader, quarrin_failure* failure) {
    if (failure == nullptr) return;
    if (reader == nullptr) {
        *failure = quarrin_failure{};
        failure->status = QUARRIN_ERROR_INVALID_ARGUMENT;
        failure->entry = QUARRIN_NO_ENTRY;
        return;
    }
    std::lock_guard lock(reader->failureMutex);
    Export(reader, reader->lastFailure, failure);
}

size_t quarrin_reader_count(const quarrin_reader* reader) {
    return reader != nullptr && reader->archive.IsOpen() ? reader->archive.entries().size() : 0;
}

quarrin_status quarrin_reader_entry(const quarrin_reader* reader, size_t index, quarrin_entry* entry) {
    if (reader == nullptr || entry == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    if (!reader->archive.IsOpen()) return QUARRIN_ERROR_BAD_STATE;
    if (index >= reader->archive.entries().size()) return QUARRIN_ERROR_INVALID_ARGUMENT;
    const quarrin::ArchiveEntry& found = reader->archive.entries()[index];
    entry->name = found.name.c_str();
    entry->name_size = found.name.size();
    entry->compressed = found.flags == quarrin::ENTRY_COMPRESSED;
    entry->packed_size = found.size;
    entry->offset = found.dataOffset;
    entry->record_offset = found.recordOffset;
    return QUARRIN_OK;
}

quarrin_status quarrin_reader_extract(quarrin_reader* reader, size_t index, quarrin_write_fn write, void* user,
                                      quarrin_progress_fn progress, void* progress_user, uint64_t* extracted_size,
                                      quarrin_failure* failure) {
    std::uint64_t extracted = 0;
    const quarrin_status status = RunEntryCall(reader, index, failure, [&](const quarrin::ArchiveEntry&) {
        quarrin::CallbackSink sink(write, user);
        quarrin::ReadProgress shown;
        if (progress != nullptr) shown = [&](std::uint64_t read) { progress(progress_user, read); };
        return reader->archive.Expand(index, write != nullptr ? &sink : nullptr, &extracted, shown);
    });
    if (extracted_size != nullptr) *extracted_size = extracted;
    return status;
}

quarrin_status quarrin_reader_extract_to_buffer(quarrin_reader* reader, size_t index, void* buffer, size_t capacity,
                                                uint64_t* extracted_size, quarrin_failure* failure) {
    std::uint64_t extracted = 0;
    const quarrin_status status = RunEntryCall(reader, index, failure, [&](const quarrin::ArchiveEntry&) {
        if (buffer == nullptr && capacity != 0) return Failure::Of(QUARRIN_ERROR_INVALID_ARGUMENT);
        quarrin::BufferSink sink(buffer, capacity);
        Failure failure = reader->archive.Expand(index, &sink, &extracted);
        if (!failure && extracted > capacity) failure = Failure::Of(QUARRIN_ERROR_BUFFER_TOO_SMALL);
        return failure;
    });
    if (extracted_size != nullptr) *extracted_size = extracted;
    return status;
}

quarrin_status quarrin_reader_read_packed(quarrin_reader* reader, size_t index, uint64_t offset, void* buffer,
                                          size_t size, size_t* got, quarrin_failure* failure) {
    std::size_t read = 0;
    const quarrin_status status = RunEntryCall(reader, index, failure, [&](const quarrin::ArchiveEntry&) {
        if (buffer == nullptr && size != 0) return Failure::Of(QUARRIN_ERROR_INVALID_ARGUMENT);
        return reader->archive.ReadPacked(index, offset, static_cast<unsigned char*>(buffer), size, &read);
    });
    if (got != nullptr) *got = read;
    return status;
}

quarrin_status quarrin_check_name(const char* name, size_t size) {
    if (name == nullptr && size != 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return quarrin::ValidateEntryName(std::string_view(name == nullptr ? "" : name, size));
}

}  // extern "C"
