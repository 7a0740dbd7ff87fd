#pragma once

// Test fixture: every test runs on a fresh emulated platform with one card.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu_fixture.hpp"

namespace quil::emu::testing {

class platform_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_platform = platform::start(1, &error);
        ASSERT_TRUE(m_platform) << error;
    }
    void TearDown() override {
        if (m_platform) {
            EXPECT_TRUE(m_platform->stop());
        }
    }

    std::unique_ptr<platform> m_platform;
};

}  // namespace quil::emu::testing
