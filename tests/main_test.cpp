/*
 * Feeds a table of argument strings to ParseThreshold and compares each result with a fixed
 * integer; every row runs as a test of its own.
 */
#include "quarrin/main.h"

#include <gtest/gtest.h>

struct ThresholdCase {
    const char* argument;
    int expected;
};

// Found by GoogleTest through argument lookup; the quotes keep the empty argument visible.
void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << '"' << c.argument << '"'; }

class ThresholdParse : public testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdParse, SkipsTheFirstCharacterThenReadsLikeAtoi) {
    EXPECT_EQ(GetParam().expected, ParseThreshold(GetParam().argument));
}

// "1500" loses its 1 and gives 500; "-99999999999" ends at the int maximum.
INSTANTIATE_TEST_SUITE_P(Arguments, ThresholdParse,
                         testing::Values(ThresholdCase{"-0", 0}, ThresholdCase{"-", 0}, ThresholdCase{"-x", 0},
                                         ThresholdCase{"/0", 0}, ThresholdCase{"500", 0}, ThresholdCase{"1500", 500},
                                         ThresholdCase{"-12abc", 12}, ThresholdCase{"--5", -5},
                                         ThresholdCase{"- +42", 42}, ThresholdCase{"", 0},
                                         ThresholdCase{"-99999999999", 2147483647}));
