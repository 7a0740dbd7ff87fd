// The card program quil_ivps_selftest, mode gdc (rotation, lens and user-map jobs on pattern
// frames), run as a process of an emulated card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "emu_fixture.hpp"

namespace {

TEST(quil_ivps_selftest, gdc_mode_passes_on_a_card) {
    std::string error;
    quil::emu::testing::platform::options o;
    o.files = {{"modules.conf", "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"}};
    auto platform = quil::emu::testing::platform::start(o, &error);
    ASSERT_TRUE(platform) << error;
    auto child = quil::emu::testing::run_as_card(1, [] {
        ::execl(QUIL_IVPS_SELFTEST, QUIL_IVPS_SELFTEST, "gdc", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(child->wait(120000), 0);
}

}  // namespace
