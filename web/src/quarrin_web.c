/* quarrin_web.c: what the page's worker calls in the library compiled to
 * WebAssembly, on the public API alone.
 *
 * The archive is read and written through callbacks into the worker's
 * JavaScript (Module.quarrinReadAt, .quarrinWrite, .quarrinWriteAt,
 * .quarrinProgress), so that an archive never has to fit the WebAssembly
 * memory whole: the worker reads it piece by piece from a Blob or an array.
 * `source` and `sink` are numbers of the worker's own that say which archive
 * or output a callback is for.  Everything runs on one thread: the writer is
 * told so, and nothing here starts another. */
#include <emscripten.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include "quarrin.h"

/* Fills `buffer` with up to `size` bytes at `offset` of the source; returns
 * how many, or -1 when the source cannot be read there. */
EM_JS(double, quarrin_web_read_at, (int source, double offset, void* buffer, size_t size), {
    return Module["quarrinReadAt"](source, offset, buffer, size);
});
/* Takes `size` bytes of output; returns 0 to go on. */
EM_JS(int, quarrin_web_write, (int sink, const void* bytes, size_t size), {
    return Module["quarrinWrite"](sink, bytes, size);
});
/* Takes `size` bytes of archive at `offset`; returns 0 to go on. */
EM_JS(int, quarrin_web_write_at, (int sink, double offset, const void* bytes, size_t size), {
    return Module["quarrinWriteAt"](sink, offset, bytes, size);
});
/* How far a piece of work has come: `done` bytes, of entry `entry`. */
EM_JS(void, quarrin_web_progress, (int sink, double entry, double done), {
    Module["quarrinProgress"](sink, entry, done);
});

/* A source or sink number travels in the callbacks' user pointer. */
static int NumberOf(void* user) { return (int)(intptr_t)user; }
static void* UserOf(int number) { return (void*)(intptr_t)number; }

static int ReadAt(void* user, uint64_t offset, void* buffer, size_t size, size_t* got) {
    const double read = quarrin_web_read_at(NumberOf(user), (double)offset, buffer, size);
    if (read < 0) return EIO; /* the Blob could not be read */
    *got = (size_t)read;
    return 0;
}

static int Write(void* user, const void* bytes, size_t size) { return quarrin_web_write(NumberOf(user), bytes, size); }

static int WriteAt(void* user, uint64_t offset, const void* bytes, size_t size) {
    return quarrin_web_write_at(NumberOf(user), (double)offset, bytes, size) == 0 ? 0 : EIO;
}

/* An extraction's progress: the entry's archive bytes read so far (a sink
 * serves one entry, so no entry number goes with it). */
static void ExtractProgress(void* user, uint64_t bytes_read) {
    quarrin_web_progress(NumberOf(user), -1, (double)bytes_read);
}

/* A writer's progress: the input bytes of entry `entry` taken so far, 0 as
 * a stored entry starts. */
static void WriterEvent(void* user, const quarrin_event* event) {
    if (event->kind == QUARRIN_EVENT_PROGRESS || event->kind == QUARRIN_EVENT_STORING)
        quarrin_web_progress(NumberOf(user), (double)event->entry, (double)event->bytes_read);
}

/* Opens `reader` on the `size` bytes of `source` and checks the structure. */
EMSCRIPTEN_KEEPALIVE quarrin_status quarrin_web_open(quarrin_reader* reader, int source, double size) {
    return quarrin_reader_open_callback(reader, ReadAt, UserOf(source), (uint64_t)size);
}

/* Entry `index` as four numbers into `fields`: the name's address and
 * length, 1 when compressed, and the bytes it takes in the archive. */
EMSCRIPTEN_KEEPALIVE quarrin_status quarrin_web_entry(const quarrin_reader* reader, size_t index, double* fields) {
    quarrin_entry entry;
    const quarrin_status status = quarrin_reader_entry(reader, index, &entry);
    if (status != QUARRIN_OK) return status;
    fields[0] = (double)(uintptr_t)entry.name;
    fields[1] = (double)entry.name_size;
    fields[2] = entry.compressed;
    fields[3] = entry.packed_size;
    return QUARRIN_OK;
}

/* Entry `index`'s bytes to `sink` (only counted unless `keep`), with its
 * progress; the extracted size into fields[0], this call's failure into
 * *failure. */
EMSCRIPTEN_KEEPALIVE quarrin_status quarrin_web_extract(quarrin_reader* reader, size_t index, int sink, int keep,
                                                        double* fields, quarrin_failure* failure) {
    uint64_t extracted = 0;
    const quarrin_status status = quarrin_reader_extract(reader, index, keep ? Write : NULL, UserOf(sink),
                                                         ExtractProgress, UserOf(sink), &extracted, failure);
    fields[0] = (double)extracted;
    return status;
}

/* A writer on one thread with `threshold`, writing its archive to `sink`
 * and its progress too; NULL when memory runs out or it cannot start. */
EMSCRIPTEN_KEEPALIVE quarrin_writer* quarrin_web_writer_new(uint32_t threshold, int sink) {
    quarrin_writer* writer = quarrin_writer_new();
    if (writer == NULL) return NULL;
    if (quarrin_writer_set_threshold(writer, threshold) != QUARRIN_OK ||
        quarrin_writer_set_threads(writer, 1) != QUARRIN_OK ||
        quarrin_writer_set_events(writer, WriterEvent, UserOf(sink)) != QUARRIN_OK ||
        quarrin_writer_create_callback(writer, WriteAt, UserOf(sink)) != QUARRIN_OK) {
        quarrin_writer_free(writer);
        return NULL;
    }
    return writer;
}

/* A zeroed quarrin_failure for the calls that fill one, freed with free(). */
EMSCRIPTEN_KEEPALIVE quarrin_failure* quarrin_web_failure_new(void) { return calloc(1, sizeof(quarrin_failure)); }

/* The fields of a failure that the worker shows: its status and the
 * message in words. */
EMSCRIPTEN_KEEPALIVE quarrin_status quarrin_web_failure_status(const quarrin_failure* failure) {
    return failure->status;
}
EMSCRIPTEN_KEEPALIVE const char* quarrin_web_failure_message(const quarrin_failure* failure) {
    return failure->message;
}

/* The files the worker was given, `count` names back to back at `names`
 * (name i of sizes[i] bytes), as an archive takes them: their indices into
 * order[] (room for `count`) in the archive's order, how many into
 * fields[0], and into fields[1] the index of a name given twice, or -1.
 * The browser hands over regular files alone, and marks none hidden. */
EMSCRIPTEN_KEEPALIVE quarrin_status quarrin_web_choose_files(const char* names, const uint32_t* sizes, size_t count,
                                                             size_t* order, double* fields) {
    quarrin_found_file* found = malloc((count == 0 ? 1 : count) * sizeof *found);
    if (found == NULL) return QUARRIN_ERROR_NO_MEMORY;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        found[i] = (quarrin_found_file){names + at, sizes[i], 1, 0};
        at += sizes[i];
    }
    size_t taken = 0;
    size_t duplicate = QUARRIN_NO_ENTRY;
    const quarrin_status status = quarrin_choose_files(found, count, order, &taken, &duplicate);
    free(found);
    fields[0] = (double)taken;
    fields[1] = duplicate == QUARRIN_NO_ENTRY ? -1 : (double)duplicate;
    return status;
}

/* The status of a name too long for a record, which the worker refuses
 * with the name's length in UTF-8. */
EMSCRIPTEN_KEEPALIVE quarrin_status quarrin_web_status_name_too_long(void) { return QUARRIN_ERROR_NAME_TOO_LONG; }
