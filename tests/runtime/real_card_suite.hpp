#pragma once

// A suite over one emulated card running the card's own daemon and worker.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "card_side.hpp"
#include "emu_fixture.hpp"

namespace rt_e2e {

// One card per suite; every case is skipped when the build lacks the card's worker. A derived
// SetUp calls this one first and returns when it skipped or failed.
class real_card_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_card(card_options(1, false)); }
    // Starts the suite's card with options `o` (nothing when the build lacks the card's worker).
    static void start_card(quil::emu::testing::platform::options o) {
        if (!real_card_built())
            return;
        std::string error;
        s_platform = quil::emu::testing::platform::start(o, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    // The suite's card with watchdogs patient enough for big frames on a loaded machine.
    static void start_patient_card() {
        auto o = card_options(1, false);
        o.files.push_back({"card1/modules.conf", patient_engines});
        start_card(o);
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        if (!real_card_built())
            GTEST_SKIP() << "the card's worker is not built";
        ASSERT_TRUE(s_platform);
    }
    bool set_up_ended() const { return IsSkipped() || HasFatalFailure(); }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

}  // namespace rt_e2e
