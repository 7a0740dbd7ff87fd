// The card program quil_ivps_selftest (modes core and vpp) run as a process of an emulated card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "emu_fixture.hpp"

namespace {

// Starts an emulated card, runs the self-test program on it in a child process, and judges it by
// its exit status alone: 0 for a known mode, 2 for a mode name it does not know. Each test starts
// a platform of its own, so nothing carries over between modes.
TEST(quil_ivps_selftest, core_mode_passes_on_a_card) {
    std::string error;
    auto platform = quil::emu::testing::platform::start(1, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        ::execl(QUIL_IVPS_SELFTEST, QUIL_IVPS_SELFTEST, "core", static_cast<char*>(nullptr));
        // Reached only if execl failed, because a successful exec replaces the child. A program
        // that can't be started therefore shows up as 127 and not as a pass.
        return 127;
    });
    EXPECT_EQ(child->wait(120000), 0);
}

TEST(quil_ivps_selftest, vpp_mode_passes_on_a_card) {
    std::string error;
    auto platform = quil::emu::testing::platform::start(1, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        ::execl(QUIL_IVPS_SELFTEST, QUIL_IVPS_SELFTEST, "vpp", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(child->wait(120000), 0);
}

TEST(quil_ivps_selftest, tdp_mode_passes_on_a_card) {
    std::string error;
    auto platform = quil::emu::testing::platform::start(1, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        ::execl(QUIL_IVPS_SELFTEST, QUIL_IVPS_SELFTEST, "tdp", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(child->wait(120000), 0);
}

TEST(quil_ivps_selftest, vgp_mode_passes_on_a_card) {
    std::string error;
    auto platform = quil::emu::testing::platform::start(1, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        ::execl(QUIL_IVPS_SELFTEST, QUIL_IVPS_SELFTEST, "vgp", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(child->wait(120000), 0);
}

// The name joins two valid modes, so a program that compared just the first characters would
// accept it. Status 2 also tells a refusal apart from 127, a failed exec.
TEST(quil_ivps_selftest, unknown_mode_is_refused) {
    std::string error;
    auto platform = quil::emu::testing::platform::start(1, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        ::execl(QUIL_IVPS_SELFTEST, QUIL_IVPS_SELFTEST, "tdp-vgp", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(child->wait(60000), 2);
}

}  // namespace
