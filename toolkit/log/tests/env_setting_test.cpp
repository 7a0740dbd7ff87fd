// A setting from the environment: a whole number in its range, else the default, refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "env_setting.hpp"

TEST(env_setting, takes_a_whole_number_in_its_range_and_refuses_anything_else) {
    // An empty value counts as unset: the default, not refused. Both ends of the range are
    // accepted, 10001 is one past the top, and the last row does not fit in a long.
    struct row {
        const char* value;  // null: unset
        long want;
        bool refused;
    } rows[] = {{nullptr, 50, false}, {"", 50, false},      {"0", 0, false},     {"10000", 10000, false},
                {"7", 7, false},      {"10001", 50, true},  {"-5", 50, true},    {"abc", 50, true},
                {"5x", 50, true},     {"99999999999999999999", 50, true}};
    for (const row& r : rows) {
        if (r.value) ::setenv("QUIL_TEST_SETTING", r.value, 1);
        else ::unsetenv("QUIL_TEST_SETTING");
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the row.
        bool refused = !r.refused;
        EXPECT_EQ(quil::env_setting("QUIL_TEST_SETTING", 0, 10000, 50, &refused), r.want) << (r.value ? r.value : "unset");
        EXPECT_EQ(refused, r.refused) << (r.value ? r.value : "unset");
    }
    ::unsetenv("QUIL_TEST_SETTING");
}
