// The header's rules for arguments and turns, function by function, through
// the shared library: NULL where a pointer is needed, NULL where the header
// says it may be, and calls out of turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quarrin.h"
#include "test_support.h"

namespace {

// A call and the status the header promises for it.
struct Case {
    // Streamed after a failed check; the cases share one source line there, so this names which of
    // them failed.
    const char* title;
    // Held as a function so that the call is made when ExpectStatuses reaches it, not while the
    // table is being built. The lambdas capture by reference, so a case sees what earlier cases
    // did to the handles and variables they share.
    std::function<quarrin_status()> call;
    // Compared for equality: a refusal with another error than this one fails the case too.
    quarrin_status status;
};

// Runs the cases in table order. EXPECT_EQ does not stop at a mismatch, so one run shows each
// wrong status, but the cases after a mismatch work on whatever state it left behind.
void ExpectStatuses(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.status, c.call()) << c.title;
}

// One stored entry, "abc".
const Bytes ARCHIVE = ExpectedArchive({{"A.TXT", 0, ToBytes("abc")}});
// Four bytes long: the tables pass its size as a literal 4 in many cases, which must change along
// with it. The calls given these bytes are refused for another argument or for their turn.
const Bytes STREAM = {0x07, 'a', 'b', 'c'};

// Reads ARCHIVE, whatever `user` is.
int ReadArchive(void*, uint64_t offset, void* buffer, size_t size, size_t* got) {
    *got = offset < ARCHIVE.size() ? std::min(size, static_cast<size_t>(ARCHIVE.size() - offset)) : 0;
    std::memcpy(buffer, ARCHIVE.data() + offset, *got);
    // Reaching the end is no error: the callback still succeeds and tells of it through a short or
    // zero *got. With an offset 2 bytes before the end and a size of 10, *got is 2.
    return 0;
}

// Reports success and drops the bytes, so a writer can be created, filled and finished with no
// file behind it.
int WriteNowhere(void*, uint64_t, const void*, size_t) { return 0; }
// Reports success for whatever it is given, so a status other than QUARRIN_OK does not come from
// the callback.
int TakeOutput(void*, const void*, size_t) { return 0; }
// Needed for its address: each set_events case that passes it expects a refusal, on a NULL writer,
// a created one or one whose creation failed.
void OnEvent(void*, const quarrin_event*) {}

// The handles every table works on: a reader open on ARCHIVE, a writer
// created on WriteNowhere, a decoder, and a writer not created yet.
struct Handles {
    // The initializers make the four handles before the constructor's body runs, which then opens
    // this one and creates `writer`.
    quarrin_reader* reader = quarrin_reader_new();
    quarrin_writer* writer = quarrin_writer_new();
    // Left uncreated for the creation cases with a NULL path or callback. On `writer` a creation
    // is out of turn already, so a refusal there would not show that the argument was looked at.
    quarrin_writer* newWriter = quarrin_writer_new();
    quarrin_decoder* decoder = quarrin_decoder_new();

    // Uses EXPECT because the ASSERT macros return from the function they stand in, which a
    // constructor does not allow. A failed setup is therefore reported, but the test body still
    // runs.
    Handles() {
        // ARCHIVE has static storage, so its bytes outlive the reader whether or not the reader
        // keeps pointing at them.
        EXPECT_EQ(QUARRIN_OK, quarrin_reader_open_memory(reader, ARCHIVE.data(), ARCHIVE.size()));
        EXPECT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer, WriteNowhere, nullptr));
    }
    // Also runs when an ASSERT leaves a test early. Handles are freed in whatever state the test
    // left them: a writer may be created but not finished, or never created.
    ~Handles() {
        quarrin_reader_free(reader);
        quarrin_writer_free(writer);
        quarrin_writer_free(newWriter);
        quarrin_decoder_free(decoder);
    }
    // The struct owns raw handles: a copy would free each of them a second time.
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
};

// Each case leaves out one pointer the call needs; the other NULLs it passes are optional ones,
// such as `user` or `params`. A pointer that comes with a size is refused when the size is not 0:
// compress with a NULL source and size 3 is invalid here, while the same NULL with size 0 is taken
// in NullWhereTheHeaderAllowsItIsTaken.
TEST(ApiArguments, NullWhereAPointerIsNeededIsAnInvalidArgument) {
    Handles h;
    char out[64];
    size_t size = 0;
    uint64_t size64 = 0;
    int done = 0;
    const void* input = STREAM.data();
    // Its own address is valid, so passing it tests the pointer that `input` points to, apart from
    // the case where `input` itself is NULL.
    const void* noInput = nullptr;
    // Shared by the decode cases. The one with a NULL *input is invalid because this is still 4,
    // so the refused decode calls before it must not count any input as taken.
    size_t inputSize = STREAM.size();
    quarrin_entry entry;
    quarrin_ring ring;
    // Two one-element file lists, each with a single pointer missing, so that the name and the
    // path are tested apart.
    const quarrin_file noName = {nullptr, "f", 1};
    // Also stands in as a valid list for the NULL writer case, where a count of 0 means its
    // missing path is not what is refused.
    const quarrin_file noPath = {"f", nullptr, 1};
    const quarrin_status INVALID = QUARRIN_ERROR_INVALID_ARGUMENT;
    // The cases share the handles of `h`, so a refused call must leave its handle as it was for
    // the cases below it. The reader, for one, goes through refused openings before its entry and
    // extract cases.
    ExpectStatuses({
        {"compress: dst_size", [&] { return quarrin_compress("abc", 3, out, sizeof out, nullptr, nullptr); }, INVALID},
        {"compress: src with a size", [&] { return quarrin_compress(nullptr, 3, out, sizeof out, &size, nullptr); },
         INVALID},
        {"compress: dst with a capacity", [&] { return quarrin_compress("abc", 3, nullptr, 8, &size, nullptr); },
         INVALID},
        {"decompress: dst_size", [&] { return quarrin_decompress(STREAM.data(), 4, out, sizeof out, nullptr); },
         INVALID},
        {"decompress: src with a size", [&] { return quarrin_decompress(nullptr, 4, out, sizeof out, &size); },
         INVALID},
        {"decompress: dst with a capacity", [&] { return quarrin_decompress(STREAM.data(), 4, nullptr, 8, &size); },
         INVALID},
        {"feed: decoder", [&] { return quarrin_decoder_feed(nullptr, STREAM.data(), 4, TakeOutput, nullptr); },
         INVALID},
        {"feed: input with a size", [&] { return quarrin_decoder_feed(h.decoder, nullptr, 4, TakeOutput, nullptr); },
         INVALID},
        {"feed: write", [&] { return quarrin_decoder_feed(h.decoder, STREAM.data(), 4, nullptr, nullptr); }, INVALID},
        {"finish: decoder", [&] { return quarrin_decoder_finish(nullptr, TakeOutput, nullptr); }, INVALID},
        {"finish: write", [&] { return quarrin_decoder_finish(h.decoder, nullptr, nullptr); }, INVALID},
        {"decode: decoder",
         [&] { return quarrin_decoder_decode(nullptr, &input, &inputSize, 1, out, &size, &done); }, INVALID},
        {"decode: input", [&] { return quarrin_decoder_decode(h.decoder, nullptr, &inputSize, 1, out, &size, &done); },
         INVALID},
        {"decode: input_size", [&] { return quarrin_decoder_decode(h.decoder, &input, nullptr, 1, out, &size, &done); },
         INVALID},
        {"decode: *input with a size",
         [&] { return quarrin_decoder_decode(h.decoder, &noInput, &inputSize, 1, out, &size, &done); }, INVALID},
        {"decode: output with room",
         [&] {
             // Set inside the call because `size` starts at 0 and earlier cases pass it too. With
             // no room a NULL output is allowed, so the case needs a room above 0 at the moment it
             // runs.
             size = 8;
             return quarrin_decoder_decode(h.decoder, &input, &inputSize, 1, nullptr, &size, &done);
         },
         INVALID},
        {"decode: output_size",
         [&] { return quarrin_decoder_decode(h.decoder, &input, &inputSize, 1, out, nullptr, &done); }, INVALID},
        {"decode: done", [&] { return quarrin_decoder_decode(h.decoder, &input, &inputSize, 1, out, &size, nullptr); },
         INVALID},
        {"check_name: name with a size", [&] { return quarrin_check_name(nullptr, 1); }, INVALID},
        {"open_path: reader", [&] { return quarrin_reader_open_path(nullptr, "a.qar"); }, INVALID},
        {"open_path: path", [&] { return quarrin_reader_open_path(h.reader, nullptr); }, INVALID},
        {"open_fd: reader", [&] { return quarrin_reader_open_fd(nullptr, 0); }, INVALID},
        {"open_memory: reader", [&] { return quarrin_reader_open_memory(nullptr, ARCHIVE.data(), 4); }, INVALID},
        {"open_memory: data with a size", [&] { return quarrin_reader_open_memory(h.reader, nullptr, 4); }, INVALID},
        {"open_callback: reader", [&] { return quarrin_reader_open_callback(nullptr, ReadArchive, nullptr, 4); },
         INVALID},
        {"open_callback: read_at", [&] { return quarrin_reader_open_callback(h.reader, nullptr, nullptr, 4); },
         INVALID},
        {"entry: reader", [&] { return quarrin_reader_entry(nullptr, 0, &entry); }, INVALID},
        {"entry: entry", [&] { return quarrin_reader_entry(h.reader, 0, nullptr); }, INVALID},
        {"extract: reader",
         [&] { return quarrin_reader_extract(nullptr, 0, TakeOutput, nullptr, nullptr, nullptr, &size64, nullptr); },
         INVALID},
        {"extract_to_buffer: reader",
         [&] { return quarrin_reader_extract_to_buffer(nullptr, 0, out, sizeof out, &size64, nullptr); }, INVALID},
        {"extract_to_buffer: buffer with a capacity",
         [&] { return quarrin_reader_extract_to_buffer(h.reader, 0, nullptr, 8, &size64, nullptr); }, INVALID},
        {"read_packed: reader", [&] { return quarrin_reader_read_packed(nullptr, 0, 0, out, 3, &size, nullptr); },
         INVALID},
        {"read_packed: buffer with a size",
         [&] { return quarrin_reader_read_packed(h.reader, 0, 0, nullptr, 3, &size, nullptr); }, INVALID},
        {"set_threshold: writer", [&] { return quarrin_writer_set_threshold(nullptr, 1); }, INVALID},
        {"set_threads: writer", [&] { return quarrin_writer_set_threads(nullptr, 1); }, INVALID},
        {"set_events: writer", [&] { return quarrin_writer_set_events(nullptr, OnEvent, nullptr); }, INVALID},
        {"set_workers_ahead: writer", [&] { return quarrin_writer_set_workers_ahead(nullptr, 1); }, INVALID},
        {"set_ahead_bytes: writer", [&] { return quarrin_writer_set_ahead_bytes(nullptr, 1); }, INVALID},
        {"create_path: writer", [&] { return quarrin_writer_create_path(nullptr, "a.qar"); }, INVALID},
        {"create_path: path", [&] { return quarrin_writer_create_path(h.newWriter, nullptr); }, INVALID},
        {"create_fd: writer", [&] { return quarrin_writer_create_fd(nullptr, 1); }, INVALID},
        {"create_callback: writer", [&] { return quarrin_writer_create_callback(nullptr, WriteNowhere, nullptr); },
         INVALID},
        {"create_callback: write_at", [&] { return quarrin_writer_create_callback(h.newWriter, nullptr, nullptr); },
         INVALID},
        {"add_buffer: writer", [&] { return quarrin_writer_add_buffer(nullptr, "a", 1, "x", 1); }, INVALID},
        {"add_buffer: name with a size", [&] { return quarrin_writer_add_buffer(h.writer, nullptr, 1, "x", 1); },
         INVALID},
        {"add_buffer: data with a size", [&] { return quarrin_writer_add_buffer(h.writer, "a", 1, nullptr, 1); },
         INVALID},
        {"add_file: writer", [&] { return quarrin_writer_add_file(nullptr, "a", 1, "f"); }, INVALID},
        {"add_file: name with a size", [&] { return quarrin_writer_add_file(h.writer, nullptr, 1, "f"); }, INVALID},
        {"add_file: path", [&] { return quarrin_writer_add_file(h.writer, "a", 1, nullptr); }, INVALID},
        {"add_files: writer", [&] { return quarrin_writer_add_files(nullptr, &noPath, 0); }, INVALID},
        {"add_files: files with a count", [&] { return quarrin_writer_add_files(h.writer, nullptr, 1); }, INVALID},
        {"add_files: a file's name", [&] { return quarrin_writer_add_files(h.writer, &noName, 1); }, INVALID},
        {"add_files: a file's path", [&] { return quarrin_writer_add_files(h.writer, &noPath, 1); }, INVALID},
        {"finish: writer", [&] { return quarrin_writer_finish(nullptr); }, INVALID},
        {"ring: writer", [&] { return quarrin_writer_ring(nullptr, &ring); }, INVALID},
        {"ring: ring", [&] { return quarrin_writer_ring(h.writer, nullptr); }, INVALID},
    });
    // Refused, the calls changed nothing: the writers took no entry and can
    // still be created and finished.
    EXPECT_EQ(0u, quarrin_writer_count(h.writer));
    // A creation refused for its arguments does not use up the writer's turn. One that failed to
    // open its file does: CallsOutOfTurnAreABadState finds the settings refused after it.
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_create_callback(h.newWriter, WriteNowhere, nullptr));
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_finish(h.writer));
}

// An entry call on a NULL reader fills the caller's failure as any failure
// would, naming the entry asked for, and sets its count to 0.
TEST(ApiArguments, AnEntryCallOnANullReaderFillsTheFailure) {
    // A real buffer with its true size, so that the NULL reader is the one thing wrong with the
    // calls that take it.
    char out[8];
    // Wraps three calls with different parameters into one shape, taking the failure and the count
    // to fill, so that the loop below can make the same checks on each.
    const std::vector<std::pair<const char*, std::function<quarrin_status(quarrin_failure*, uint64_t*)>>> calls = {
        {"extract",
         [](quarrin_failure* failure, uint64_t* count) {
             // Entry 5, not 0: a failure that was merely zeroed would not match the check on its
             // entry.
             return quarrin_reader_extract(nullptr, 5, TakeOutput, nullptr, nullptr, nullptr, count, failure);
         }},
        {"extract_to_buffer",
         [&](quarrin_failure* failure, uint64_t* count) {
             // The buffer has room and is not NULL, which leaves the reader as the reason for the
             // refusal.
             return quarrin_reader_extract_to_buffer(nullptr, 5, out, sizeof out, count, failure);
         }},
        {"read_packed",
         [&](quarrin_failure* failure, uint64_t* count) {
             // This call counts in size_t and the other two in uint64_t, so a local takes the
             // result and is copied out. It starts at 99, not 0, so that the 0 checked below must
             // have been written by the call.
             size_t got = 99;
             const quarrin_status status = quarrin_reader_read_packed(nullptr, 5, 0, out, sizeof out, &got, failure);
             *count = got;
             return status;
         }},
    };
    for (const auto& [title, call] : calls) {
        // Adds the call's title to the failures of this round, since the checks below are the same
        // lines for all three calls.
        SCOPED_TRACE(title);
        quarrin_failure failure;
        // Fills the struct with bytes that are not 0. Several fields are expected to be 0 or NULL,
        // and on a zeroed struct those checks would pass even if the call had written nothing.
        std::memset(&failure, 0x5A, sizeof failure);
        // Not 0 for the same reason: the last check of the round must see a 0 that the call
        // stored.
        uint64_t count = 99;
        EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, call(&failure, &count));
        EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, failure.status);
        EXPECT_EQ(5u, failure.entry);
        EXPECT_EQ(0, failure.error_number);
        EXPECT_EQ(0u, failure.offset);
        EXPECT_EQ(nullptr, failure.file);
        EXPECT_STREQ("", failure.message);
        EXPECT_EQ(0u, count);
    }
}

// A NULL that is taken does not always mean QUARRIN_OK: it counts as an empty name, an empty
// archive or a buffer without room, and the call answers for that. A NULL name of size 0 gives
// QUARRIN_ERROR_EMPTY_NAME, not QUARRIN_ERROR_INVALID_ARGUMENT.
TEST(ApiArguments, NullWhereTheHeaderAllowsItIsTaken) {
    Handles h;
    char out[64];
    size_t size = 0;
    uint64_t size64 = 0;
    int done = 0;
    const void* noInput = nullptr;
    // A size of 0 is what makes the NULL beside it legal. Both this and `noRoom` are passed by
    // address, as decode reads and updates them.
    size_t noInputSize = 0;
    size_t noRoom = 0;
    quarrin_compress_params params = {1, nullptr, nullptr, nullptr};
    // A reader of its own, because opening no bytes fails and would disturb the archive that the
    // extract cases need in h.reader. The callback case then opens this same reader, so a failed
    // opening must not prevent the next one.
    quarrin_reader* other = quarrin_reader_new();
    // Settings are refused once a writer is created, and h.writer is created already. This one
    // takes set_events first and its creation after, so those two cases must keep their order.
    quarrin_writer* callbackWriter = quarrin_writer_new();
    // The decoder is fed and asked to decode but not finished, since a feed after the finish is
    // out of turn.
    ExpectStatuses({
        {"compress: params", [&] { return quarrin_compress("abc", 3, out, sizeof out, &size, nullptr); }, QUARRIN_OK},
        {"compress: ring and progress", [&] { return quarrin_compress("abc", 3, out, sizeof out, &size, &params); },
         QUARRIN_OK},
        {"compress: nothing at all", [&] { return quarrin_compress(nullptr, 0, nullptr, 0, &size, nullptr); },
         QUARRIN_OK},
        {"decompress: nothing at all", [&] { return quarrin_decompress(nullptr, 0, nullptr, 0, &size); }, QUARRIN_OK},
        {"feed: no input and user", [&] { return quarrin_decoder_feed(h.decoder, nullptr, 0, TakeOutput, nullptr); },
         QUARRIN_OK},
        {"decode: no input and no room",
         [&] { return quarrin_decoder_decode(h.decoder, &noInput, &noInputSize, 0, nullptr, &noRoom, &done); },
         QUARRIN_OK},
        {"check_name: no name", [&] { return quarrin_check_name(nullptr, 0); }, QUARRIN_ERROR_EMPTY_NAME},
        {"open_memory: no bytes", [&] { return quarrin_reader_open_memory(other, nullptr, 0); },
         QUARRIN_ERROR_TOO_SHORT},
        {"open_callback: user",
         [&] { return quarrin_reader_open_callback(other, ReadArchive, nullptr, ARCHIVE.size()); }, QUARRIN_OK},
        {"extract: write, progress, extracted_size and failure",
         [&] { return quarrin_reader_extract(h.reader, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         QUARRIN_OK},
        {"extract_to_buffer: extracted_size and failure",
         [&] { return quarrin_reader_extract_to_buffer(h.reader, 0, out, sizeof out, nullptr, nullptr); },
         QUARRIN_OK},
        {"extract_to_buffer: no room, to learn the size",
         [&] { return quarrin_reader_extract_to_buffer(h.reader, 0, nullptr, 0, &size64, nullptr); },
         QUARRIN_ERROR_BUFFER_TOO_SMALL},
        {"read_packed: got and failure",
         [&] { return quarrin_reader_read_packed(h.reader, 0, 0, out, 3, nullptr, nullptr); }, QUARRIN_OK},
        {"read_packed: no room", [&] { return quarrin_reader_read_packed(h.reader, 0, 0, nullptr, 0, &size, nullptr); },
         QUARRIN_OK},
        {"set_events: events and user", [&] { return quarrin_writer_set_events(callbackWriter, nullptr, nullptr); },
         QUARRIN_OK},
        {"create_callback: user", [&] { return quarrin_writer_create_callback(callbackWriter, WriteNowhere, nullptr); },
         QUARRIN_OK},
        {"add_buffer: no data", [&] { return quarrin_writer_add_buffer(h.writer, "a", 1, nullptr, 0); }, QUARRIN_OK},
        {"add_buffer: no name", [&] { return quarrin_writer_add_buffer(h.writer, nullptr, 0, "x", 1); },
         QUARRIN_ERROR_EMPTY_NAME},
        {"add_file: no name", [&] { return quarrin_writer_add_file(h.writer, nullptr, 0, "f"); },
         QUARRIN_ERROR_EMPTY_NAME},
        {"add_files: no files", [&] { return quarrin_writer_add_files(h.writer, nullptr, 0); }, QUARRIN_OK},
    });
    // Written by the extract_to_buffer case without room, the one case here that passes size64.
    // The call fails with QUARRIN_ERROR_BUFFER_TOO_SMALL and still gives the size of "abc", 3, so
    // a caller can ask for the size first and extract afterwards.
    EXPECT_EQ(3u, size64);
    // Of the four add cases on this writer one adds an entry, the one without data. The two
    // without a name are refused, and a list of no files adds nothing.
    EXPECT_EQ(1u, quarrin_writer_count(h.writer));
    // A refused name does not spoil the archive: the writer can still be finished.
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_finish(h.writer));

    // The calls that return no status.
    quarrin_failure failure;
    // With no handle to hold a failure, the call fills in one that reports the NULL handle itself.
    quarrin_reader_failure(nullptr, &failure);
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, failure.status);
    quarrin_writer_failure(nullptr, &failure);
    EXPECT_EQ(QUARRIN_ERROR_INVALID_ARGUMENT, failure.status);
    // Nowhere to put the failure: these two calls have nothing to check and pass by returning.
    quarrin_reader_failure(h.reader, nullptr);
    quarrin_writer_failure(h.writer, nullptr);
    // A NULL handle counts as one without entries.
    EXPECT_EQ(0u, quarrin_reader_count(nullptr));
    EXPECT_EQ(0u, quarrin_writer_count(nullptr));
    // As with free(), NULL is accepted and nothing happens. A crash is the only way these four
    // lines can fail.
    quarrin_decoder_reset(nullptr);
    quarrin_decoder_free(nullptr);
    quarrin_reader_free(nullptr);
    quarrin_writer_free(nullptr);
    quarrin_reader_free(other);
    // Freed after its creation without a finish, which the call must allow.
    quarrin_writer_free(callbackWriter);
}

// The arguments are valid throughout, so the turn alone explains each refusal. Four states are
// covered: a reader never opened, a writer not created, a writer created or whose creation failed,
// and a decoder already finished.
TEST(ApiArguments, CallsOutOfTurnAreABadState) {
    Handles h;
    char out[8];
    // Starts at 99 so that the 0 expected after the table must come from the read_packed case, the
    // one that passes it.
    size_t size = 99;
    uint64_t size64 = 99;
    quarrin_entry entry;
    quarrin_reader* neverOpened = quarrin_reader_new();
    quarrin_writer* notCreated = quarrin_writer_new();
    // A third state, neither new nor created: after a creation that failed, the settings are
    // refused just as they are after one that succeeded.
    quarrin_writer* failedCreation = quarrin_writer_new();
    TempDir dir;
    // The file really exists, so add_file and add_files cannot fail for want of it and the missing
    // creation is what they report.
    WriteFile(dir / "f", "x");
    const std::string file = dir / "f";
    const quarrin_file files[] = {{"f", file.c_str(), 1}};
    // The directory "no" is not there, so the archive cannot be opened. ASSERT, because the cases
    // on `failedCreation` mean nothing unless this creation failed.
    ASSERT_EQ(QUARRIN_ERROR_OPEN, quarrin_writer_create_path(failedCreation, (dir / "no/such.qar").c_str()));
    quarrin_failure failure;
    // A decoder that was fed nothing finishes without an error. This ends its turn, which the feed
    // case at the end of the table relies on.
    ASSERT_EQ(QUARRIN_OK, quarrin_decoder_finish(h.decoder, TakeOutput, nullptr));
    const quarrin_status BAD = QUARRIN_ERROR_BAD_STATE;
    ExpectStatuses({
        {"entry, never opened", [&] { return quarrin_reader_entry(neverOpened, 0, &entry); }, BAD},
        {"extract, never opened",
         [&] {
             // The one case that passes `failure`, so the check after the table reads what this
             // call left there. The struct is not initialized before.
             return quarrin_reader_extract(neverOpened, 0, TakeOutput, nullptr, nullptr, nullptr, &size64, &failure);
         },
         BAD},
        {"extract_to_buffer, never opened",
         [&] { return quarrin_reader_extract_to_buffer(neverOpened, 0, out, sizeof out, &size64, nullptr); }, BAD},
        {"read_packed, never opened",
         [&] { return quarrin_reader_read_packed(neverOpened, 0, 0, out, sizeof out, &size, nullptr); }, BAD},
        {"add_buffer before the creation", [&] { return quarrin_writer_add_buffer(notCreated, "a", 1, "x", 1); }, BAD},
        {"add_file before the creation", [&] { return quarrin_writer_add_file(notCreated, "f", 1, file.c_str()); },
         BAD},
        {"add_files before the creation", [&] { return quarrin_writer_add_files(notCreated, files, 1); }, BAD},
        {"finish before the creation", [&] { return quarrin_writer_finish(notCreated); }, BAD},
        {"set_threshold once created", [&] { return quarrin_writer_set_threshold(h.writer, 1); }, BAD},
        {"set_threads once created", [&] { return quarrin_writer_set_threads(h.writer, 1); }, BAD},
        {"set_events once created", [&] { return quarrin_writer_set_events(h.writer, OnEvent, nullptr); }, BAD},
        {"set_workers_ahead once created", [&] { return quarrin_writer_set_workers_ahead(h.writer, 1); }, BAD},
        {"set_ahead_bytes once created", [&] { return quarrin_writer_set_ahead_bytes(h.writer, 1); }, BAD},
        {"set_threshold after a failed creation", [&] { return quarrin_writer_set_threshold(failedCreation, 1); }, BAD},
        {"set_threads after a failed creation", [&] { return quarrin_writer_set_threads(failedCreation, 1); }, BAD},
        {"set_events after a failed creation",
         [&] { return quarrin_writer_set_events(failedCreation, OnEvent, nullptr); }, BAD},
        {"set_workers_ahead after a failed creation",
         [&] { return quarrin_writer_set_workers_ahead(failedCreation, 1); }, BAD},
        {"set_ahead_bytes after a failed creation", [&] { return quarrin_writer_set_ahead_bytes(failedCreation, 1); },
         BAD},
        {"a second creation", [&] { return quarrin_writer_create_callback(h.writer, WriteNowhere, nullptr); }, BAD},
        {"feed after the finish", [&] { return quarrin_decoder_feed(h.decoder, STREAM.data(), 4, TakeOutput, nullptr); },
         BAD},
    });
    // The entry calls report it as their failure, with no count.
    EXPECT_EQ(BAD, failure.status);
    // The calls were given 99 here, so they set their counts to 0 even when they refuse to run.
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, size64);
    EXPECT_EQ(0u, quarrin_reader_count(neverOpened));
    // Nothing changed: a writer not created yet still takes its settings.
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_set_ahead_bytes(notCreated, 1));
    // The writer already created is unharmed too: after five refused settings and a refused second
    // creation it still takes an entry. It is not finished; the destructor of `h` frees it as it
    // is.
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(h.writer, "a", 1, "x", 1));
    quarrin_reader_free(neverOpened);
    quarrin_writer_free(notCreated);
    quarrin_writer_free(failedCreation);
}

// A creation refused because the writer has its archive already touches no
// file: neither the path it names nor the descriptor it is given.
TEST(ApiArguments, ARefusedSecondCreationLeavesTheFilesAsTheyWere) {
    TempDir dir;
    const std::string archive = dir / "first.qar";
    const std::string keep = dir / "keep.txt";
    // Content to lose: a creation that opened this path for writing before checking its turn could
    // empty or overwrite it.
    WriteFile(keep, "fifteen bytes!!");
    quarrin_writer* writer = quarrin_writer_new();
    // Gives the writer its archive, which is what makes the two creations below out of turn.
    // Without it they would be accepted, hence ASSERT.
    ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_path(writer, archive.c_str()));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_create_path(writer, keep.c_str()));
    // Read before the descriptor is opened, so that a change made by the refused path is told
    // apart from one made through the descriptor.
    EXPECT_EQ(ToBytes("fifteen bytes!!"), ReadFile(keep));
    const int fd = OpenForUpdate(keep);
    ASSERT_GE(fd, 0);
    // Moves to offset 4, neither the start nor the end of the 15 bytes, so that a rewind to 0 or a
    // seek to 15 by the refused call would show.
    ASSERT_EQ(4, lseek(fd, 4, SEEK_SET));
    EXPECT_EQ(QUARRIN_ERROR_BAD_STATE, quarrin_writer_create_fd(writer, fd));
    // Moving by 0 from the current position changes nothing and returns the offset. It also shows
    // that the descriptor is still open: lseek would return -1 on a closed one.
    EXPECT_EQ(4, lseek(fd, 0, SEEK_CUR));
    // The refused writer did not take the descriptor over, so closing it is left to the test.
    close(fd);
    EXPECT_EQ(ToBytes("fifteen bytes!!"), ReadFile(keep));
    // The refusals must not harm the archive in progress either: it takes an entry, is finished,
    // and its file is compared byte for byte with the one expected for that single entry.
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_add_buffer(writer, "a", 1, "x", 1));
    EXPECT_EQ(QUARRIN_OK, quarrin_writer_finish(writer));
    EXPECT_EQ(ExpectedArchive({{"a", 0, ToBytes("x")}}), ReadFile(archive));
    quarrin_writer_free(writer);
}

}  // namespace
