// A device node of an emulated card (one card per test suite), opened for each test by this
// process as a process of card 1.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "emu_fixture.hpp"
#include "quil_dev.h"

namespace zv_test {

// `Derived::k_device` is the node's path.
template <class Derived>
class card_device_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(1, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        ::setenv("QUIL_EMU_CARD", "1", 1);  // this process is a process of card 1
        m_fd = quil_dev_open(Derived::k_device, O_RDWR);
        ASSERT_GE(m_fd, 0) << strerror(errno);
    }
    void TearDown() override {
        if (m_fd >= 0) quil_dev_close(m_fd);  // the driver frees what this process still holds
        ::unsetenv("QUIL_EMU_CARD");
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    int m_fd = -1;
};

}  // namespace zv_test
