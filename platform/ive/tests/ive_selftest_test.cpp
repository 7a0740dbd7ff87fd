// Runs the card program quil_ive_selftest as a process of an emulated card.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "emu_fixture.hpp"

namespace {

TEST(ive_selftest, every_operator_matches_on_the_card) {
    quil::emu::testing::platform::options opts;
    opts.files = {{"modules.conf", "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"}};
    std::string error;
    auto platform = quil::emu::testing::platform::start(opts, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        int status = std::system(QUIL_IVE_SELFTEST);
        // std::system gives a raw wait status: exit code 3 arrives as 0x300 and unpacks to 3,
        // while a signal death or a -1 becomes 100, so neither passes as 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    });
    // A fatal check, because the next line dereferences child.
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(120000), 0);
}

}  // namespace
