// The writer's part of the public API: a handle around an ArchiveWriter.
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "api/api_support.h"
#include "archive/archive_writer.h"
#include "file_system.h"
#include "processors.h"
#include "quarrin.h"

// The type behind the C handle. It holds the ArchiveWriter by value, so deleting the handle
// destroys the writer with it.
struct quarrin_writer {
    quarrin::ArchiveWriter writer;
};

namespace {

using quarrin::ArchiveWriter;

// Runs `body` on the writer; what escapes it (memory, threads) leaves the
// writer failed with its status.
template <typename Body>
quarrin_status OnWriter(quarrin_writer* handle, Body&& body) noexcept {
    // Tested before the lambda below touches handle->writer. The entry points that come through
    // OnWriter rely on this for their own null check.
    if (handle == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    const quarrin_status status = quarrin::CallSafely([&] { return body(handle->writer); });
    // CallSafely turns exceptions into just these two statuses, so they mark a body that broke off
    // midway. A body that returns one of them itself is treated alike; other statuses pass through
    // unchanged.
    if (status == QUARRIN_ERROR_NO_MEMORY || status == QUARRIN_ERROR_THREAD)
        return handle->writer.FailUnexpectedly(status);
    return status;
}

// Changes the writer's settings before the archive is created.
template <typename Change>
quarrin_status ChangeSettings(quarrin_writer* handle, Change&& change) noexcept {
    // Reads, changes and writes back the whole settings, so a setter alters only the fields
    // `change` touches and keeps what earlier setters stored. The result is whatever SetSettings
    // answers.
    return OnWriter(handle, [&](ArchiveWriter& writer) {
        quarrin::WriterSettings settings = writer.Settings();
        change(settings);
        return writer.SetSettings(settings);
    });
}

}  // namespace

extern "C" {

// With no memory for the handle the caller gets null, not an exception crossing into C.
quarrin_writer* quarrin_writer_new(void) { return new (std::nothrow) quarrin_writer; }

// delete accepts null, so freeing a handle that was never made does nothing.
void quarrin_writer_free(quarrin_writer* writer) { delete writer; }

quarrin_status quarrin_writer_set_threshold(quarrin_writer* writer, uint32_t threshold) {
    return OnWriter(writer, [&](ArchiveWriter& w) { return w.SetThreshold(threshold); });
}

quarrin_status quarrin_writer_set_threads(quarrin_writer* writer, unsigned threads) {
    return ChangeSettings(writer, [&](quarrin::WriterSettings& settings) { settings.threads = static_cast<unsigned>(quarrin::CappedThreads(threads)); });
}

quarrin_status quarrin_writer_set_events(quarrin_writer* writer, quarrin_event_fn events, void* user) {
    return OnWriter(writer, [&](ArchiveWriter& w) {
        quarrin::EventHandler handler;
        // Both values are captured by copy, because the parameters end with this call while the
        // handler goes on to the writer. What `user` points at must live as long as events can
        // come. A null `events` passes an empty handler.
        if (events != nullptr) handler = [events, user](const quarrin_event& event) { events(user, &event); };
        return w.SetEvents(std::move(handler));
    });
}

quarrin_status quarrin_writer_create_path(quarrin_writer* writer, const char* path) {
    if (path == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return OnWriter(writer, [&](ArchiveWriter& w) {
        // Asked before the file system is touched, so that a call in the wrong state does not
        // create or overwrite a file.
        if (!w.AwaitsArchive()) return QUARRIN_ERROR_BAD_STATE;
        int descriptor = -1;
        const int createError = quarrin::CreateForWriting(path, &descriptor);
        // A failed creation does not return early: its error goes to the writer along with the
        // path, and InitArchive decides the status.
        return w.InitArchive(quarrin::ArchiveSink(descriptor, true), path, createError);
    });
}

quarrin_status quarrin_writer_create_fd(quarrin_writer* writer, int fd) {
    if (fd < 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return OnWriter(writer, [&](ArchiveWriter& w) {
        if (!w.AwaitsArchive()) return QUARRIN_ERROR_BAD_STATE;
        // The archive is the descriptor's whole file: what a longer file held
        // past it would stand where the directory must end the archive.
        quarrin::FileFacts facts;
        int error = quarrin::SeekToStart(fd);
        // Only a regular file has a length to cut, so pipes and devices are left alone. A failed
        // seek skips the cut, and its error is the one passed on.
        if (error == 0 && quarrin::DescribeOpenFile(fd, &facts) == 0 && facts.regular)
            error = quarrin::SetFileLength(fd, 0);
        return w.InitArchive(quarrin::ArchiveSink(fd, false), "", error);
    });
}

quarrin_status quarrin_writer_create_callback(quarrin_writer* writer, quarrin_write_at_fn write_at, void* user) {
    if (write_at == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return OnWriter(writer, [&](ArchiveWriter& w) { return w.InitArchive(quarrin::ArchiveSink(write_at, user), ""); });
}

quarrin_status quarrin_writer_add_buffer(quarrin_writer* writer, const char* name, size_t name_size, const void* data,
                                         size_t size) {
    // A null pointer is accepted only with a size of 0, so an empty entry needs no buffer.
    if ((name == nullptr && name_size > 0) || (data == nullptr && size > 0)) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return OnWriter(writer, [&](ArchiveWriter& w) {
        // The name's length comes from name_size and not from a NUL, so a NUL byte inside the name
        // reaches AddBuffer instead of silently shortening it.
        return w.AddBuffer(std::string_view(name == nullptr ? "" : name, name_size),
                           static_cast<const unsigned char*>(data), size);
    });
}

quarrin_status quarrin_writer_add_file(quarrin_writer* writer, const char* name, size_t name_size, const char* path) {
    if ((name == nullptr && name_size > 0) || path == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return OnWriter(writer, [&](ArchiveWriter& w) {
        return w.AddPath(std::string_view(name == nullptr ? "" : name, name_size), path);
    });
}

quarrin_status quarrin_writer_add_files(quarrin_writer* writer, const quarrin_file* files, size_t count) {
    if (files == nullptr && count > 0) return QUARRIN_ERROR_INVALID_ARGUMENT;
    // The whole list is checked before the writer sees it: a null in the last element means that
    // none of the files is added.
    for (size_t i = 0; i < count; ++i)
        if (files[i].name == nullptr || files[i].path == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    return OnWriter(writer, [&](ArchiveWriter& w) {
        // Built inside the body, so that running out of memory here becomes a status and does not
        // throw into C.
        std::vector<quarrin::WriterFile> list;
        list.reserve(count);
        for (size_t i = 0; i < count; ++i) list.push_back({files[i].name, files[i].path, files[i].size});
        return w.AddFiles(list);
    });
}

quarrin_status quarrin_writer_finish(quarrin_writer* writer) {
    return OnWriter(writer, [](ArchiveWriter& w) { return w.CloseArchive(); });
}

size_t quarrin_writer_count(const quarrin_writer* writer) { return writer == nullptr ? 0 : writer->writer.Count(); }

void quarrin_writer_failure(const quarrin_writer* writer, quarrin_failure* failure) {
    // With no writer to ask for its last failure, a temporary one supplies the status.
    if (writer == nullptr) {
        quarrin::ExportFailure(quarrin::Failure::Of(QUARRIN_ERROR_INVALID_ARGUMENT), failure);
        return;
    }
    quarrin::ExportFailure(writer->writer.LastFailure(), failure);
}

quarrin_status quarrin_writer_set_workers_ahead(quarrin_writer* writer, int workers) {
    return ChangeSettings(writer, [&](quarrin::WriterSettings& settings) {
        // One number covers three cases: 0 sets oneAtATime, 3 gives fileWorkers = 3, and a
        // negative such as -1 gives oneAtATime = false with fileWorkers = 0.
        settings.oneAtATime = workers == 0;
        settings.fileWorkers = workers > 0 ? workers : 0;
    });
}

quarrin_status quarrin_writer_set_ahead_bytes(quarrin_writer* writer, size_t bytes) {
    return ChangeSettings(writer, [&](quarrin::WriterSettings& settings) { settings.aheadBytes = bytes; });
}

quarrin_status quarrin_writer_ring(const quarrin_writer* writer, quarrin_ring* ring) {
    if (writer == nullptr || ring == nullptr) return QUARRIN_ERROR_INVALID_ARGUMENT;
    const quarrin::RingCarry& carry = writer->writer.CarriedRing();
    // Stops the build if the public struct and RingCarry ever differ in size, as the memcpy below
    // would then read past the carry or copy only part of it.
    static_assert(sizeof ring->bytes == quarrin::RingCarry::SIZE);
    std::memcpy(ring->bytes, carry.bytes.data(), sizeof ring->bytes);
    return QUARRIN_OK;
}

}  // extern "C"
