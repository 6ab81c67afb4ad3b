// The version and the statuses in words.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "quarrin.h"

namespace {

// Checks that the loaded library agrees with its header and with the project on the version, and
// that each status code has a text of its own.
TEST(ApiVersion, RuntimeMatchesTheHeaderAndTheProject) {
    EXPECT_EQ(unsigned{QUARRIN_VERSION_NUMBER}, quarrin_version_number());
    EXPECT_STREQ(QUARRIN_VERSION_STRING, quarrin_version_string());
    // The project's version is MAJOR.MINOR; the library adds its patch level.
    EXPECT_EQ(0u, std::string(quarrin_version_string()).rfind(PROJECT_VERSION_TEXT ".", 0));
}

TEST(ApiStatus, EveryStatusHasATextOfItsOwn) {
    std::set<std::string> texts;
    // The loop needs statuses numbered without gaps; one added behind
    // QUARRIN_ERROR_STREAM_TOO_LARGE must move this bound and the value just past it that is
    // tested below.
    for (int status = QUARRIN_OK; status <= QUARRIN_ERROR_STREAM_TOO_LARGE; ++status) {
        const char* text = quarrin_status_text(static_cast<quarrin_status>(status));
        ASSERT_NE(nullptr, text);
        EXPECT_STRNE("unknown status", text) << status;
        EXPECT_TRUE(texts.insert(text).second) << "two statuses read " << text;
    }
    EXPECT_STREQ("unknown status", quarrin_status_text(static_cast<quarrin_status>(-1)));
    EXPECT_STREQ("unknown status", quarrin_status_text(static_cast<quarrin_status>(QUARRIN_ERROR_STREAM_TOO_LARGE + 1)));
}

}  // namespace
