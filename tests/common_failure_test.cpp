/*
 * Checks what a Failure carries for each way of making it, and that a copy keeps its details when
 * the original is gone. Each test goes through ExpectDetails, which takes all seven details out of
 * a Failure and compares them with a hand-written set, so a detail that should have kept its
 * default is noticed too.
 */
#include "common/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

using namespace quarrin;

namespace {

// What a quarrin_failure would be given.
struct Details {
    bool failed;
    quarrin_status status;
    int errorNumber;
    std::size_t entry;
    std::uint64_t offset;
    std::string file;
    std::string message;
};

Details DetailsOf(const Failure& failure) {
    return {static_cast<bool>(failure), failure.status(), failure.errorNumber(), failure.entry(), failure.offset(),
            failure.file(), failure.message()};
}

// Uses EXPECT rather than ASSERT, so that one run shows every detail that differs; title names the
// case.
void ExpectDetails(const Details& expected, const Failure& failure, const char* title) {
    const Details found = DetailsOf(failure);
    EXPECT_EQ(expected.failed, found.failed) << title;
    EXPECT_EQ(expected.status, found.status) << title;
    EXPECT_EQ(expected.errorNumber, found.errorNumber) << title;
    EXPECT_EQ(expected.entry, found.entry) << title;
    EXPECT_EQ(expected.offset, found.offset) << title;
    EXPECT_EQ(expected.file, found.file) << title;
    EXPECT_EQ(expected.message, found.message) << title;
}

const Details SUCCESS = {false, QUARRIN_OK, 0, QUARRIN_NO_ENTRY, 0, "", ""};

TEST(Failure, SuccessStaysSuccessWhateverIsAdded) {
    ExpectDetails(SUCCESS, Failure(), "default");
    // The status decides: with QUARRIN_OK the error number EIO, and below it the offset 9 and the
    // words, are dropped.
    ExpectDetails(SUCCESS, Failure::Of(QUARRIN_OK, EIO), "status OK");
    ExpectDetails(SUCCESS, Failure::InArchive(QUARRIN_OK, 9, "words"), "status OK at an offset");
    ExpectDetails(SUCCESS, Failure().WithEntry(3).WithFile("A.TXT"), "an entry and a file added");
}

TEST(Failure, EachConstructorKeepsItsDetails) {
    // InArchive sets no error number, and Open, Read and Write set no offset, so those details are
    // expected to stay 0.
    const struct {
        const char* title;
        Failure failure;
        Details expected;
    } cases[] = {
        {"Of", Failure::Of(QUARRIN_ERROR_THREAD, EAGAIN),
         {true, QUARRIN_ERROR_THREAD, EAGAIN, QUARRIN_NO_ENTRY, 0, "", ""}},
        {"Open", Failure::Open("in.txt", ENOENT),
         {true, QUARRIN_ERROR_OPEN, ENOENT, QUARRIN_NO_ENTRY, 0, "in.txt", ""}},
        {"Read", Failure::Read("in.txt", EIO), {true, QUARRIN_ERROR_READ, EIO, QUARRIN_NO_ENTRY, 0, "in.txt", ""}},
        {"Write", Failure::Write("a.qar", ENOSPC).WithEntry(4),
         {true, QUARRIN_ERROR_WRITE, ENOSPC, 4, 0, "a.qar", ""}},
        {"InArchive", Failure::InArchive(QUARRIN_ERROR_BAD_VERSION, 2, "version word 0x0200").WithEntry(1),
         {true, QUARRIN_ERROR_BAD_VERSION, 0, 1, 2, "", "version word 0x0200"}},
    };
    for (const auto& c : cases) ExpectDetails(c.expected, c.failure, c.title);
}

// A handle keeps a copy of a failure that the call which made it drops.
TEST(Failure, ACopyOutlivesItsOriginal) {
    const Details expected = {true, QUARRIN_ERROR_READ, EIO, 7, 0, "in.txt", ""};
    Failure kept;
    // kept starts as a success and assigned as a failure, so assignment is tried both onto an
    // empty target and onto details it must replace.
    Failure assigned = Failure::Of(QUARRIN_ERROR_OPEN);
    {
        const Failure original = Failure::Read("in.txt", EIO).WithEntry(7);
        kept = original;
        assigned = original;
    }
    ExpectDetails(expected, kept, "assigned to success");
    ExpectDetails(expected, assigned, "assigned to a failure");
    const Failure copied(kept);
    // Resetting kept after copying it shows that copied has details of its own.
    kept = Failure();
    ExpectDetails(expected, copied, "copied");
    ExpectDetails(SUCCESS, kept, "success assigned");
    // Only the target is compared; assigned is not read again after the move.
    Failure moved = std::move(assigned);
    ExpectDetails(expected, moved, "moved");
}

}  // namespace
