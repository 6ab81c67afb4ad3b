// Linked into the executable of the tests that start no thread, which the
// ThreadSanitizer pass leaves out: this pthread_create takes the place of
// the C library's for every caller in the process (std::thread included),
// and a test that starts a thread there stops the run with its name rather
// than escape that pass.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) noexcept {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr,
                 "%s.%s starts a thread: its file belongs with the tests that ThreadSanitizer runs, "
                 "not in the executable labelled no-threads\n",
                 test ? test->test_suite_name() : "(no test)", test ? test->name() : "(outside the tests)");
    std::fflush(stderr);
    std::abort();
}

namespace {

TEST(NoThreadGuard, AThreadStartedHereStopsTheRunAndNamesTheTest) {
    EXPECT_DEATH(std::thread([] {}).join(), "NoThreadGuard\\.AThreadStartedHereStopsTheRunAndNamesTheTest starts a thread");
}

}  // namespace
