/* quarrin.h: the Quarrin library, one door to its LZSS coder and its archives.
 *
 * An archive is a 4-byte header (entry count, version word 0x0100), the
 * entries' bytes back to back, and a directory of 18-byte records at the end
 * (a NUL-terminated name of at most 12 bytes, a flag byte, a signed 32-bit
 * size), all integers little-endian.  A compressed entry is an LZSS stream
 * over a 4096-byte ring, references of 3 to 18 bytes ("Compress and decode"
 * gives the stream and the ring it starts from).
 *
 * Conventions, for every function below:
 *  - A call that can fail returns a quarrin_status; QUARRIN_OK (0) is
 *    success, and quarrin_status_text names any status.
 *  - Handles are opaque, made by a _new function and released by the _free
 *    function of the same type.  A handle keeps the details of its last
 *    failure (quarrin_reader_failure, quarrin_writer_failure).
 *  - Every pointer is needed unless its function says "may be NULL".  A
 *    pointer that comes with a size (bytes and their count, a buffer and
 *    its capacity) may be NULL when the size is 0; a `user` pointer, which
 *    the library only passes on to the caller's callback, may always be.
 *    A call given a NULL handle, or NULL where a pointer is needed, returns
 *    QUARRIN_ERROR_INVALID_ARGUMENT.  A function that returns no status
 *    says what it does with NULL.
 *  - A call out of turn returns QUARRIN_ERROR_BAD_STATE: an entry call on a
 *    reader with no archive open, a writer's setting once its archive is
 *    created, an entry before the archive is created or after its finish,
 *    and the others each function names.
 *  - A call refused for either reason changes nothing (but a reader's entry
 *    calls report it as they report any failure, below).
 *  - Nothing prints, exits, aborts or throws, whatever the input; running
 *    out of memory is QUARRIN_ERROR_NO_MEMORY like any other failure.
 *  - Sizes and offsets in archives are 64-bit; pointers the library keeps
 *    are said to be so where it keeps them, and otherwise it copies.
 *  - Paths are UTF-8 on every system; on Windows the library opens them
 *    through the wide calls, long paths included.  A descriptor is the C
 *    runtime's (open(2); _open or _wopen on Windows, where it must be
 *    binary).
 *
 * The header compiles as C99 and as C++.  All of the library's C++ is in a
 * namespace of its own and only the names declared here are exported (on
 * Windows quarrin.dll exports them; a program that links the static
 * libquarrin.a there defines QUARRIN_STATIC before including this header).
 */
#ifndef QUARRIN_H
#define QUARRIN_H

#include <stddef.h>
#include <stdint.h>

/* On Windows a program that links the static library (libquarrin.a)
 * defines QUARRIN_STATIC before it includes this header; one that links
 * quarrin.dll through its import library defines nothing. */
#if defined(_WIN32) && defined(QUARRIN_BUILDING_LIBRARY)
#define QUARRIN_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(QUARRIN_STATIC)
#define QUARRIN_API __declspec(dllimport)
#elif defined(QUARRIN_BUILDING_LIBRARY)
#define QUARRIN_API __attribute__((visibility("default")))
#else
#define QUARRIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

/* What a release adds to the one before is marked "Since" in its comment. */
#define QUARRIN_VERSION_MAJOR 2
#define QUARRIN_VERSION_MINOR 2
#define QUARRIN_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define QUARRIN_VERSION_NUMBER \
    (QUARRIN_VERSION_MAJOR * 10000 + QUARRIN_VERSION_MINOR * 100 + QUARRIN_VERSION_PATCH)
#define QUARRIN_VERSION_STRING "2.2.0"

/* The version of the library linked at run time, as QUARRIN_VERSION_NUMBER
 * and QUARRIN_VERSION_STRING give it (a static string). */
QUARRIN_API unsigned quarrin_version_number(void);
QUARRIN_API const char* quarrin_version_string(void);

/* ---- Statuses ----------------------------------------------------------- */

typedef enum quarrin_status {
    QUARRIN_OK = 0,
    /* The caller's side. */
    QUARRIN_ERROR_INVALID_ARGUMENT,  /* a null pointer where one is needed, an index out of range */
    QUARRIN_ERROR_BAD_STATE,         /* a call out of turn: the handle is not open, or is past that step */
    QUARRIN_ERROR_BUFFER_TOO_SMALL,  /* the output does not fit the caller's buffer */
    QUARRIN_ERROR_CALLBACK,          /* a callback of the caller's asked to stop */
    /* The system's side: error_number holds errno where the system gave one. */
    QUARRIN_ERROR_NO_MEMORY,
    QUARRIN_ERROR_THREAD,            /* a thread could not be started */
    QUARRIN_ERROR_OPEN,              /* a file could not be opened or created, or an archive to read is a folder */
    QUARRIN_ERROR_READ,              /* a read, a seek or an examination (stat) failed, as for a folder to add */
    QUARRIN_ERROR_WRITE,             /* a write or a close of the archive failed */
    QUARRIN_ERROR_FILE_SHRANK,       /* a file ended before the size it had when it was opened */
    /* An archive that is not sound (the checks of unquarrin -t). */
    QUARRIN_ERROR_TOO_SHORT,            /* fewer bytes than the header */
    QUARRIN_ERROR_BAD_VERSION,          /* the version word is not 0x0100: not an archive */
    QUARRIN_ERROR_UNFINISHED,           /* header 00 01 00 01 and no directory that fits: the writer stopped */
    QUARRIN_ERROR_DIRECTORY_TRUNCATED,  /* too short for the directory the header announces */
    QUARRIN_ERROR_NAME_NOT_TERMINATED,  /* a record's name has no NUL within its 13 bytes */
    QUARRIN_ERROR_BAD_FLAGS,            /* a record's flag byte is neither 0 (stored) nor 1 (compressed) */
    QUARRIN_ERROR_NEGATIVE_SIZE,        /* a record's size is negative */
    QUARRIN_ERROR_SIZES_DO_NOT_ADD_UP,  /* the entries' sizes do not fill the space before the directory */
    QUARRIN_ERROR_STREAM_CUT,           /* a compressed stream ends inside an item */
    /* Names: refused for writing, or unsafe to create when extracting. */
    QUARRIN_ERROR_EMPTY_NAME,
    QUARRIN_ERROR_NAME_TOO_LONG,        /* more than 12 bytes */
    QUARRIN_ERROR_NAME_WITH_NUL,        /* a NUL byte within the given length */
    QUARRIN_ERROR_ABSOLUTE_NAME,        /* starts with "/" */
    QUARRIN_ERROR_NAME_WITH_SEPARATOR,  /* holds "/" or "\" */
    QUARRIN_ERROR_DOT_NAME,             /* "." or ".." */
    /* Limits of the format. */
    QUARRIN_ERROR_TOO_MANY_ENTRIES,     /* an archive holds at most QUARRIN_MAX_ENTRIES */
    QUARRIN_ERROR_ENTRY_TOO_LARGE,      /* an entry to store of 2 GiB or more */
    QUARRIN_ERROR_INPUT_TOO_LARGE,      /* an input to compress of 4 GiB or more */
    QUARRIN_ERROR_STREAM_TOO_LARGE      /* a compressed stream of 2 GiB or more, which no record can hold */
} quarrin_status;

/* A short English text for `status` (a static string; "unknown status" for a
 * value that is none of the above). */
QUARRIN_API const char* quarrin_status_text(quarrin_status status);

/* The details of a failure, as a handle keeps them. */
#define QUARRIN_NO_ENTRY ((size_t)-1)
#define QUARRIN_MESSAGE_SIZE 256
typedef struct quarrin_failure {
    quarrin_status status;      /* QUARRIN_OK when nothing failed */
    int error_number;           /* errno where the system gave one, else 0 */
    size_t entry;               /* the entry concerned (its index), or QUARRIN_NO_ENTRY */
    uint64_t offset;            /* where in the archive the fault lies; 0 when none applies */
    /* The file concerned: the archive, or the file an entry is read from.  It
     * points into the handle and stays valid until the handle's next call
     * that fails, until the handle opens or creates another archive, or
     * until it is freed; NULL when no file applies. */
    const char* file;
    /* The failure in words with the values found, as unquarrin prints it
     * after "ARCHIVE: " (never longer than QUARRIN_MESSAGE_SIZE - 1); "" where
     * the status says it all. */
    char message[QUARRIN_MESSAGE_SIZE];
} quarrin_failure;

/* ---- Limits of the format ------------------------------------------------ */

#define QUARRIN_MAX_NAME_LENGTH 12
#define QUARRIN_MAX_ENTRIES 20000
/* The bytes of the carry, which one compression leaves to the next (see
 * "Compress and decode"). */
#define QUARRIN_RING_CARRY_SIZE 35

/* ---- Callbacks ----------------------------------------------------------- */

/* Takes the next `size` bytes of output (valid during the call only).
 * Returns 0 to go on; anything else stops the work, which then returns
 * QUARRIN_ERROR_CALLBACK. */
typedef int (*quarrin_write_fn)(void* user, const void* bytes, size_t size);

/* The running count of a compression, as Quarrin prints its count: called
 * after the item (a literal or a reference) that takes the bytes read past
 * 0, then after the one that takes them past 1024, past 2048, and so on,
 * once for each multiple of 1024 passed, with the bytes read so far.  The
 * count runs up to 18 bytes ahead of what is coded, since the coder reads
 * its look-ahead first: the 3 bytes "abc" give one call, with 3, and 2100
 * bytes without a match give 19, 1025 and 2049.  An empty input gives no
 * call. */
typedef void (*quarrin_progress_fn)(void* user, uint64_t bytes_read);

/* ---- Compress and decode ------------------------------------------------- */

/* The stream is a series of groups, each a flag byte and up to eight items:
 * bit k of the flag byte (the least significant first) is 1 when item k is
 * a literal, one byte of output, and 0 when it is a reference, two bytes b0
 * b1 that copy (b1 & 0x0F) + 3 bytes from ring position
 * b0 | (b1 & 0xF0) << 4.  It has no end marker and no length: it ends with
 * its last item (the flag bits of absent items are 0).
 *
 * The ring: 4096 bytes that hold the output written last.  Every byte of
 * output is stored at the write position, which then advances modulo 4096;
 * a reference copies its bytes one at a time, each stored before the next
 * is read, so it may cover the bytes it writes.  Every stream starts from
 * the same ring: positions 0 to 4077 hold spaces (0x20), positions 4078 to
 * 4095 hold zeros, and the write position is 4078.  The coder refers to
 * those spaces: an entry that starts with a run of spaces copies them from
 * the ring (00 00 0F, like 00 DC FF, decodes to 18 spaces); it never
 * refers to positions 4078 to 4095 before it has written them.
 *
 * The carry: a compression refills only positions 0 to 4077 with spaces.
 * The 35 bytes it does not refill (QUARRIN_RING_CARRY_SIZE) take part in its
 * choice between equal matches: ring positions 4078 to 4095, then the 17
 * bytes that the coder keeps after the ring for its comparisons (positions
 * 0 to 16 as the last input wrote them).  What one compression leaves
 * there is the next one's carry: the streams of an archive's entries are
 * byte for byte Quarrin's only when each compression starts from the
 * carry the one before it left, and the first from a carry of zeros.
 * Decoding needs no carry.
 *
 * quarrin_ring holds a carry, in the order above (the name is older than
 * the word: it holds the 35 bytes, not the ring). */
typedef struct quarrin_ring {
    unsigned char bytes[QUARRIN_RING_CARRY_SIZE];
} quarrin_ring;

typedef struct quarrin_compress_params {
    /* Threads to compress on: 0 for every processor the process may run on,
     * 1 for the calling thread alone.  The stream is the same for any. */
    unsigned threads;
    /* May be NULL: the compression then starts from a carry of zeros, as an
     * archive's first does.  Otherwise it starts from the carry in *ring and
     * leaves there the carry for the next compression. */
    quarrin_ring* ring;
    /* May be NULL: the running count, called on the calling thread, in order. */
    quarrin_progress_fn progress;
    void* progress_user;
} quarrin_compress_params;

/* The largest stream `size` bytes can give: one flag byte per eight literals. */
QUARRIN_API uint64_t quarrin_compress_bound(uint64_t size);

/* Compresses the `src_size` bytes at `src` into `dst` (`dst_capacity`
 * bytes) and sets *dst_size to the stream's length.  `params` may be NULL
 * (every processor, a carry of zeros, no progress).  Never writes past
 * `dst_capacity`: a capacity of quarrin_compress_bound(src_size) always
 * fits; with less, QUARRIN_ERROR_BUFFER_TOO_SMALL and *dst_size is the
 * length needed (the carry is left as success would leave it).  An input of
 * 4 GiB or more is QUARRIN_ERROR_INPUT_TOO_LARGE, as for an archive.
 * Thread-safe: any number of compressions may run at once. */
QUARRIN_API quarrin_status quarrin_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                            size_t* dst_size, const quarrin_compress_params* params);

/* Decodes the stream of `src_size` bytes at `src` into `dst` and sets
 * *dst_size to the bytes it gives.  When they do not fit `dst_capacity`,
 * returns QUARRIN_ERROR_BUFFER_TOO_SMALL with *dst_size the size needed
 * (`dst` then holds the first `dst_capacity` bytes); a stream cut inside
 * an item returns QUARRIN_ERROR_STREAM_CUT, whether or not it fits, with
 * everything before the cut decoded (as far as it fits) and counted in
 * *dst_size.  The stream is decoded from the ring that every stream starts
 * from (spaces, then zeros from position 4078).  Thread-safe. */
QUARRIN_API quarrin_status quarrin_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                              size_t* dst_size);

/* An incremental decoder: a stream in pieces of any size, its output in
 * bounded memory (about 600 KiB whatever the stream's length).  One decoder
 * is used by one thread at a time. */
typedef struct quarrin_decoder quarrin_decoder;

/* A new decoder at the start of a stream, or NULL when memory runs out. */
QUARRIN_API quarrin_decoder* quarrin_decoder_new(void);
QUARRIN_API void quarrin_decoder_free(quarrin_decoder* decoder); /* NULL is allowed */
/* Starts a new stream, from the ring every stream starts from; does nothing
 * for NULL. */
QUARRIN_API void quarrin_decoder_reset(quarrin_decoder* decoder);

/* Output to a callback: decodes the next `size` bytes of the stream and
 * passes the output on to `write` as it is produced, in pieces of at most
 * 256 KiB; some of it is held back until later calls or the finish.  After
 * the finish, QUARRIN_ERROR_BAD_STATE until a reset; once `write` has asked
 * to stop, QUARRIN_ERROR_CALLBACK. */
QUARRIN_API quarrin_status quarrin_decoder_feed(quarrin_decoder* decoder, const void* input, size_t size,
                                                quarrin_write_fn write, void* user);
/* After the stream's last byte: passes the rest of the output on.  Returns
 * QUARRIN_ERROR_STREAM_CUT when the stream ended inside an item (a flag
 * byte with no item after it, or half a reference); called again, returns
 * the same. */
QUARRIN_API quarrin_status quarrin_decoder_finish(quarrin_decoder* decoder, quarrin_write_fn write, void* user);

/* Output to a buffer, as zlib's inflate works: takes input from `*input`
 * (`*input_size` bytes, both advanced past what it used) and fills `output`
 * (`*output_size` bytes of room, set to the bytes it wrote).  `end` says
 * that the input given holds the stream's last byte.  Returns QUARRIN_OK
 * with *done set to 1 once the whole stream is out, 0 while more calls are
 * needed (give more room or more input); QUARRIN_ERROR_STREAM_CUT at an end
 * inside an item, once what came before it is out.  QUARRIN_ERROR_NO_MEMORY
 * takes no input and writes nothing (*output_size 0): the call may be made
 * again as it was.  Every pointer is needed (*input may be NULL when
 * *input_size is 0, `output` when *output_size is 0). */
QUARRIN_API quarrin_status quarrin_decoder_decode(quarrin_decoder* decoder, const void** input, size_t* input_size,
                                                  int end, void* output, size_t* output_size, int* done);

/* ---- Names -------------------------------------------------------------- */

/* Whether the `size` bytes at `name` can be created as a file inside an
 * extraction folder and nowhere else, as unquarrin checks every name:
 * QUARRIN_OK, or QUARRIN_ERROR_EMPTY_NAME, _NAME_WITH_NUL (a NUL within
 * `size`, which would cut the name short), _DOT_NAME (".", ".."),
 * _ABSOLUTE_NAME or _NAME_WITH_SEPARATOR ("/" or "\"), in that order of
 * precedence; `name` may be NULL when `size` is 0 (QUARRIN_ERROR_EMPTY_NAME).
 * Thread-safe. */
QUARRIN_API quarrin_status quarrin_check_name(const char* name, size_t size);

/* ---- Reading an archive ------------------------------------------------- */

/* Reads up to `size` bytes at `offset` of the caller's archive into `buffer`
 * and sets *got; fewer only at the archive's end or on a failure.  Returns
 * 0, or an errno value for a failure.  Called from every thread that reads
 * entries of the archive at once. */
typedef int (*quarrin_read_at_fn)(void* user, uint64_t offset, void* buffer, size_t size, size_t* got);

typedef struct quarrin_reader quarrin_reader;

/* A new reader, not open yet, or NULL when memory runs out. */
QUARRIN_API quarrin_reader* quarrin_reader_new(void);
/* Closes what the reader opened itself and frees it; NULL is allowed. */
QUARRIN_API void quarrin_reader_free(quarrin_reader* reader);

/* Open an archive and check its structure: the header (else
 * QUARRIN_ERROR_TOO_SHORT), the version word (_BAD_VERSION), a directory
 * that exactly fills the end of the archive (_UNFINISHED,
 * _DIRECTORY_TRUNCATED, _SIZES_DO_NOT_ADD_UP), records with a terminated
 * name (_NAME_NOT_TERMINATED) that is not empty (_EMPTY_NAME), flags 0 or 1
 * (_BAD_FLAGS) and no negative size (_NEGATIVE_SIZE).  On a failure the
 * status names the fault and quarrin_reader_failure gives the record's
 * index and offset, with the reason in words; the reader is then open on no
 * archive.  An archive that cannot be opened is QUARRIN_ERROR_OPEN (a
 * folder among them, with EISDIR), one that cannot be read QUARRIN_ERROR_READ,
 * each with its errno.  Opening again closes what was open.
 *  _path:     the file at `path`, opened and closed by the reader.
 *  _fd:       the open descriptor `fd`, read at offsets (pread(2), or
 *             ReadFile at an offset on Windows, which moves the descriptor's
 *             own offset too); the caller keeps it open while the reader
 *             is, and closes it (a negative `fd` is
 *             QUARRIN_ERROR_INVALID_ARGUMENT).
 *  _memory:   the `size` bytes at `data`, which must outlive the reader.
 *  _callback: `size` bytes read through `read_at` with `user`. */
QUARRIN_API quarrin_status quarrin_reader_open_path(quarrin_reader* reader, const char* path);
QUARRIN_API quarrin_status quarrin_reader_open_fd(quarrin_reader* reader, int fd);
QUARRIN_API quarrin_status quarrin_reader_open_memory(quarrin_reader* reader, const void* data, size_t size);
QUARRIN_API quarrin_status quarrin_reader_open_callback(quarrin_reader* reader, quarrin_read_at_fn read_at, void* user,
                                                        uint64_t size);

/* The details of the reader's last failure into *failure (status
 * QUARRIN_OK when none); `file` points at the archive's path, or is NULL
 * for an archive not opened by path.  With several threads reading at once
 * it is the last failure of any of them: each entry call also gives its own.
 * Does nothing when `failure` is NULL; a NULL `reader` gives the status
 * QUARRIN_ERROR_INVALID_ARGUMENT. */
QUARRIN_API void quarrin_reader_failure(const quarrin_reader* reader, quarrin_failure* failure);

/* The number of entries of the open archive (0 when none is open, and for
 * NULL). */
QUARRIN_API size_t quarrin_reader_count(const quarrin_reader* reader);

typedef struct quarrin_entry {
    const char* name;       /* the raw name bytes, NUL-terminated, as the record holds them; valid while open */
    size_t name_size;       /* 1 to 12 */
    int compressed;         /* 1: an LZSS stream, 0: stored */
    uint32_t packed_size;   /* bytes the entry occupies in the archive */
    uint64_t offset;        /* where those bytes start in the archive */
    uint64_t record_offset; /* where the entry's directory record starts */
} quarrin_entry;

/* Entry `index` (from 0, in directory order) into *entry:
 * QUARRIN_ERROR_BAD_STATE when no archive is open (the reader was never
 * opened, or its last opening failed), QUARRIN_ERROR_INVALID_ARGUMENT for
 * an index out of range. */
QUARRIN_API quarrin_status quarrin_reader_entry(const quarrin_reader* reader, size_t index, quarrin_entry* entry);

/* The entry calls, everything below, may be called from several threads at
 * once on one open reader.  `failure` may be NULL; otherwise it gets this
 * call's own details (status QUARRIN_OK on success), and the reader keeps
 * any failure as its last.  They return QUARRIN_ERROR_BAD_STATE when no
 * archive is open, as quarrin_reader_entry does, and
 * QUARRIN_ERROR_INVALID_ARGUMENT for an index out of range or a NULL
 * buffer with a size, reported like any failure.  Their counts
 * (*extracted_size, *got) may be NULL, and are 0 after such a status.
 *
 * Passes entry `index`'s original bytes to `write`, in order, in pieces of
 * at most 256 KiB, or only counts them when `write` is NULL (it may be);
 * sets *extracted_size to the bytes given.  `progress` may be NULL;
 * otherwise it is called after each piece of the entry's archive bytes is
 * read, with the count read so far.  A compressed entry is decoded to its end:
 * QUARRIN_ERROR_STREAM_CUT names the offset where its stream stops inside
 * an item, after what came before has been passed on.  QUARRIN_ERROR_READ
 * for an archive that cannot be read there (what came before is passed on
 * too), QUARRIN_ERROR_CALLBACK when `write` asked to stop. */
QUARRIN_API quarrin_status quarrin_reader_extract(quarrin_reader* reader, size_t index, quarrin_write_fn write,
                                                  void* user, quarrin_progress_fn progress, void* progress_user,
                                                  uint64_t* extracted_size, quarrin_failure* failure);

/* The same into `buffer`: *extracted_size is the entry's full size; when
 * that is more than `capacity`, QUARRIN_ERROR_BUFFER_TOO_SMALL and the
 * buffer holds the first `capacity` bytes (`buffer` may be NULL when
 * `capacity` is 0, to learn the size). */
QUARRIN_API quarrin_status quarrin_reader_extract_to_buffer(quarrin_reader* reader, size_t index, void* buffer,
                                                            size_t capacity, uint64_t* extracted_size,
                                                            quarrin_failure* failure);

/* Up to `size` of entry `index`'s bytes as the archive holds them (the
 * stream, for a compressed entry), from `offset` within the entry, into
 * `buffer`; *got is how many (fewer only at the entry's end, none from
 * an offset at or past it). */
QUARRIN_API quarrin_status quarrin_reader_read_packed(quarrin_reader* reader, size_t index, uint64_t offset,
                                                      void* buffer, size_t size, size_t* got,
                                                      quarrin_failure* failure);

/* ---- Writing an archive -------------------------------------------------- */

/* What a writer is doing, for the caller to show; Quarrin prints its console
 * text from these.  In order, for each entry:
 *   stored:     QUARRIN_EVENT_STORING, then its bytes are written;
 *   compressed: QUARRIN_EVENT_COMPRESSING, QUARRIN_EVENT_PROGRESS while it is
 *               compressed, QUARRIN_EVENT_COMPRESSED once its stream is
 *               whole, QUARRIN_EVENT_WRITING before the stream is written.
 * A failure stops the sequence where it is met: a file that cannot be
 * opened or examined, an input of 4 GiB or more, or no memory for its
 * stream, right after COMPRESSING;
 * a read that fails part-way, or a stream too long to record, after
 * COMPRESSED (the statistics of what was read). */
typedef enum quarrin_event_kind {
    QUARRIN_EVENT_STORING,
    QUARRIN_EVENT_COMPRESSING,
    QUARRIN_EVENT_PROGRESS,
    QUARRIN_EVENT_COMPRESSED,
    QUARRIN_EVENT_WRITING
} quarrin_event_kind;

typedef struct quarrin_event {
    quarrin_event_kind kind;
    size_t entry;           /* the entry's index in the archive */
    const char* name;       /* its name, NUL-terminated */
    /* PROGRESS: the input bytes read so far, at the steps that
     * quarrin_progress_fn describes.  COMPRESSED: the input's
     * length (0 for an input that was empty when it was read). */
    uint64_t bytes_read;
    uint64_t stream_size;   /* COMPRESSED: the stream's length */
} quarrin_event;

/* Called on the thread that called the writer, in the order above, for
 * entries compressed ahead of their turn too, at their turn. */
typedef void (*quarrin_event_fn)(void* user, const quarrin_event* event);

/* Writes `size` bytes at `offset` of the caller's archive.  Returns 0, or
 * an errno value for a failure.  The writer writes in order from offset 0,
 * and at its finish writes the 4-byte header at offset 0 again; the
 * archive ends at the last byte it wrote before that (what the caller's
 * storage held past it is no part of the archive, and must go). */
typedef int (*quarrin_write_at_fn)(void* user, uint64_t offset, const void* bytes, size_t size);

typedef struct quarrin_writer quarrin_writer;

/* A new writer, with threshold 0 (everything stored), every processor and
 * no events, or NULL when memory runs out.  One writer is used by one
 * thread at a time. */
QUARRIN_API quarrin_writer* quarrin_writer_new(void);
/* Frees the writer.  An archive it did not finish is left as it stands:
 * its header reads 00 01 00 01 and it has no directory, as Quarrin leaves
 * a run that fails.  A path it created is closed.  NULL is allowed. */
QUARRIN_API void quarrin_writer_free(quarrin_writer* writer);

/* Before the archive is created (QUARRIN_ERROR_BAD_STATE once it is, even
 * when creating it failed): an entry is compressed when its size is greater
 * than `threshold`, unless that is 0 (Quarrin's -<threshold>, both taken as
 * unsigned 32-bit numbers); threads as for quarrin_compress; the caller's
 * events (`events` may be NULL, for none). */
QUARRIN_API quarrin_status quarrin_writer_set_threshold(quarrin_writer* writer, uint32_t threshold);
QUARRIN_API quarrin_status quarrin_writer_set_threads(quarrin_writer* writer, unsigned threads);
QUARRIN_API quarrin_status quarrin_writer_set_events(quarrin_writer* writer, quarrin_event_fn events, void* user);

/* Since 2.2, before the archive is created too: how quarrin_writer_add_files
 * works ahead.  The archive and the events are the same for any setting.
 * How many files it compresses ahead of their turn: -1 (the default, and
 * any number below 0) one per thread the writer may use, and none on one;
 * 0 none, every file compressed at its turn; N > 0 that many, whatever the
 * threads. */
QUARRIN_API quarrin_status quarrin_writer_set_workers_ahead(quarrin_writer* writer, int workers);
/* The bound on the bytes that the streams compressed ahead hold while they
 * wait for their turn: no file is taken ahead past it; 0 for the default,
 * 32 MiB. */
QUARRIN_API quarrin_status quarrin_writer_set_ahead_bytes(quarrin_writer* writer, size_t bytes);

/* Starts the archive with the provisional header 00 01 00 01.
 *  _path:     creates or truncates `path` (mode 0666 less the umask).
 *  _fd:       writes to the descriptor `fd` from its offset 0 on (it must
 *             seek), a regular file truncated first; the caller closes it
 *             after the finish (a negative `fd` is
 *             QUARRIN_ERROR_INVALID_ARGUMENT).
 *  _callback: writes through `write_at` with `user`.
 * A writer creates one archive: a second creation is QUARRIN_ERROR_BAD_STATE.
 * One that fails (QUARRIN_ERROR_OPEN for a path that cannot be created)
 * leaves the writer failed, as below. */
QUARRIN_API quarrin_status quarrin_writer_create_path(quarrin_writer* writer, const char* path);
QUARRIN_API quarrin_status quarrin_writer_create_fd(quarrin_writer* writer, int fd);
QUARRIN_API quarrin_status quarrin_writer_create_callback(quarrin_writer* writer, quarrin_write_at_fn write_at,
                                                          void* user);

/* Adding entries.  A name is `name_size` bytes, 1 to 12 with no NUL, and
 * the archive holds at most QUARRIN_MAX_ENTRIES: a name or an entry that is
 * refused returns its status (QUARRIN_ERROR_EMPTY_NAME, _NAME_TOO_LONG,
 * _NAME_WITH_NUL, _TOO_MANY_ENTRIES) before any byte of it is written, and
 * the writer goes on as before.  Any other failure leaves the writer
 * failed: every later call returns that status, and the archive is left
 * unfinished.  An entry larger than the threshold is compressed, from the
 * carry that the last compression of the archive left, so that the archive
 * is byte for byte Quarrin's for the same files, order and threshold.
 * `name` may be NULL when `name_size` is 0 (QUARRIN_ERROR_EMPTY_NAME).
 *
 * An entry of the `size` bytes at `data`. */
QUARRIN_API quarrin_status quarrin_writer_add_buffer(quarrin_writer* writer, const char* name, size_t name_size,
                                                     const void* data, size_t size);

/* An entry of the file at `path`, stored or compressed by its size now.  A
 * folder is read as a file would be, and its read fails:
 * QUARRIN_ERROR_READ with error_number EISDIR, as Quarrin would report it
 * (where the file system gives folders a size of 0, nothing is read and the
 * entry is empty).  A reader given a folder returns QUARRIN_ERROR_OPEN. */
QUARRIN_API quarrin_status quarrin_writer_add_file(quarrin_writer* writer, const char* name, size_t name_size,
                                                   const char* path);

/* A file for quarrin_writer_add_files.  `size` decides whether it is
 * compressed, as a directory search reported it; QUARRIN_SIZE_UNKNOWN takes
 * the size the file has when quarrin_writer_add_files is called (a file
 * that cannot be examined then is taken as stored, and fails at its turn). */
#define QUARRIN_SIZE_UNKNOWN UINT64_MAX
typedef struct quarrin_file {
    const char* name;  /* NUL-terminated */
    const char* path;
    uint64_t size;
} quarrin_file;

/* The `count` files in order, as if each were added by quarrin_writer_add_file
 * (with its size as given), and with the same archive, events and failures;
 * files to compress are read and compressed ahead of their turn on every
 * thread the writer may use.  A file that is the archive itself is read at
 * its turn, as it stands then.  Stops at the first failure or refusal, with
 * quarrin_writer_failure naming the entry: the files before it are in the
 * archive, none after it.  Every file's name and path is needed. */
QUARRIN_API quarrin_status quarrin_writer_add_files(quarrin_writer* writer, const quarrin_file* files, size_t count);

/* Writes the directory and the final header; for a path, closes the file.
 * A failed close is a failed write (the first report, on some file systems,
 * of a write they deferred).  After a failure of any of these, a file's
 * header is put back to 00 01 00 01 and its directory cut off, so that the
 * archive is left unfinished.  The writer takes no more entries.  On a path or a descriptor of a regular
 * file, the file reaches its whole length before the directory is written,
 * zeros where it is still to come, so that a process stopped in the middle
 * of it leaves an archive that reads as unfinished too. */
QUARRIN_API quarrin_status quarrin_writer_finish(quarrin_writer* writer);

/* The number of entries in the archive so far (0 for NULL). */
QUARRIN_API size_t quarrin_writer_count(const quarrin_writer* writer);

/* The details of the writer's last failure or refusal into *failure: the
 * entry's index, and `file` the archive's path for a failure to create or
 * write it, or the path of the entry's file for a failure to read it.
 * Does nothing when `failure` is NULL; a NULL `writer` gives the status
 * QUARRIN_ERROR_INVALID_ARGUMENT. */
QUARRIN_API void quarrin_writer_failure(const quarrin_writer* writer, quarrin_failure* failure);

/* Since 2.2: the carry that the writer's last compression left, which its
 * next one starts from (zeros before the first), into *ring. */
QUARRIN_API quarrin_status quarrin_writer_ring(const quarrin_writer* writer, quarrin_ring* ring);

/* ---- Names an archive holds, shows and orders (since 2.2) ---------------- */

/* The rules that Quarrin, unquarrin and the page share, for any client that
 * chooses files for an archive or shows its names.  The platform keeps what
 * only it can tell (how a pattern matches, what kind of file a name is,
 * whether it marks a file hidden) and reports it; these decide from that
 * alone.  All are thread-safe. */

/* Whether a directory record holds the `size` bytes at `name`, as the writer
 * checks each entry's name before any byte of it is written: QUARRIN_OK, or
 * QUARRIN_ERROR_EMPTY_NAME, _NAME_TOO_LONG (more than
 * QUARRIN_MAX_NAME_LENGTH bytes) or _NAME_WITH_NUL, in that order of
 * precedence; QUARRIN_ERROR_INVALID_ARGUMENT for a NULL `name` with a
 * `size`. */
QUARRIN_API quarrin_status quarrin_check_record_name(const char* name, size_t size);

/* The most bytes quarrin_show_name gives for a name of `size` bytes. */
#define QUARRIN_SHOWN_NAME_BOUND(size) (4 * (size))

/* The `size` bytes at `name` as unquarrin shows a name, so that no name can
 * steer a terminal: well-formed UTF-8 as it is, and each byte of a control
 * character (C0, DEL, C1) or of what is not UTF-8 as \xNN, in upper-case
 * hexadecimal.  Writes it into `shown` (`capacity` bytes; no NUL is added)
 * and sets *shown_size to its length.  With less room than that,
 * QUARRIN_ERROR_BUFFER_TOO_SMALL: *shown_size is the room needed and `shown`
 * holds the first `capacity` bytes.  QUARRIN_ERROR_INVALID_ARGUMENT for a
 * NULL `shown_size`, or a NULL `name` or `shown` with a size. */
QUARRIN_API quarrin_status quarrin_show_name(const char* name, size_t size, char* shown, size_t capacity,
                                             size_t* shown_size);

/* A file that a search for an archive's files found, as the platform
 * reports it. */
typedef struct quarrin_found_file {
    const char* name;  /* the bare name the archive would record, `name_size` bytes */
    size_t name_size;
    /* 1: a regular file (a symbolic link counts as the file it names); 0: a
     * folder, a device, a FIFO, a socket, a link to nothing, or a file that
     * could not be examined. */
    int regular;
    int hidden;        /* 1: the platform marks the file hidden; 0 where it has no such mark */
} quarrin_found_file;

/* Which of the `count` files at `found` an archive takes, and in what order:
 * the regular files hidden neither by the platform's mark nor by a name
 * that starts with ".", ordered by the bytes of their names as memcmp
 * compares them (a name before any longer one it begins, bytes above 127
 * after ASCII), equal names in the order found.  Fills order[0..*taken)
 * with their indices in `found` (`order` has room for `count`), and sets
 * *duplicate to the index of the first of them whose name equals the one
 * before it in that order, or QUARRIN_NO_ENTRY (a folder never holds two
 * such names; a list of the caller's may).  Names are not checked here: a
 * name that no record holds is taken, and refused by the writer at its
 * turn.  QUARRIN_ERROR_INVALID_ARGUMENT, with nothing set, for a NULL
 * `taken` or `duplicate`, a NULL `found` or `order` with a `count`, or a
 * NULL name with a size. */
QUARRIN_API quarrin_status quarrin_choose_files(const quarrin_found_file* found, size_t count, size_t* order,
                                                size_t* taken, size_t* duplicate);

#ifdef __cplusplus
}
#endif

#endif /* QUARRIN_H */
