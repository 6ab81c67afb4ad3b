/* quarrin_example ARCHIVE NEW_ARCHIVE [FILE...]: lists ARCHIVE, writes its
 * first entry to standard output, and packs the FILEs into NEW_ARCHIVE,
 * compressing those larger than 100 bytes, as Quarrin ... -100 would. */
#include <stdio.h>
#include <string.h>

#include <quarrin.h>

static int write_out(void* user, const void* bytes, size_t size) {
    /* A short write returns 1, which stops the extraction with QUARRIN_ERROR_CALLBACK. */
    return fwrite(bytes, 1, size, (FILE*)user) == size ? 0 : 1;
}

static int fail(const char* file, quarrin_status status) {
    fprintf(stderr, "quarrin_example: %s: %s\n", file, quarrin_status_text(status));
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage", QUARRIN_ERROR_INVALID_ARGUMENT);
    quarrin_reader* reader = quarrin_reader_new();
    /* A NULL reader from a failed allocation needs no test of its own: this call then returns
       QUARRIN_ERROR_INVALID_ARGUMENT, which skips the listing and the extraction. */
    quarrin_status status = quarrin_reader_open_path(reader, argv[1]);
    for (size_t i = 0; status == QUARRIN_OK && i < quarrin_reader_count(reader); ++i) {
        quarrin_entry entry;
        status = quarrin_reader_entry(reader, i, &entry);
        /* The listing goes to standard error because standard output carries the first entry's
           bytes. */
        fprintf(stderr, "%-12s %-10s %u\n", entry.name, entry.compressed ? "compressed" : "stored", entry.packed_size);
    }
    if (status == QUARRIN_OK && quarrin_reader_count(reader) > 0)
        status = quarrin_reader_extract(reader, 0, write_out, stdout, NULL, NULL, NULL, NULL);
    quarrin_reader_free(reader);
    if (status != QUARRIN_OK) return fail(argv[1], status);

    quarrin_writer* writer = quarrin_writer_new();
    /* The threshold must be set before the archive is created; a file of exactly 100 bytes is
       still stored. */
    status = quarrin_writer_set_threshold(writer, 100);
    if (status == QUARRIN_OK) status = quarrin_writer_create_path(writer, argv[2]);
    for (int i = 3; status == QUARRIN_OK && i < argc; ++i) {
        /* Only the part after the last slash is kept, so "src/a.h" is added as "a.h"; a result
           over 12 bytes is refused and ends the loop. */
        const char* name = strrchr(argv[i], '/') != NULL ? strrchr(argv[i], '/') + 1 : argv[i];
        status = quarrin_writer_add_file(writer, name, strlen(name), argv[i]);
    }
    /* Skipped after a failure, which leaves NEW_ARCHIVE with its provisional header and no
       directory. */
    if (status == QUARRIN_OK) status = quarrin_writer_finish(writer);
    quarrin_writer_free(writer);
    return status == QUARRIN_OK ? 0 : fail(argv[2], status);
}
