// The configuration reader and the process-level calls that need no card.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config.hpp"
#include "quil_rt_api.h"
#include "quil_rt_type_internal.h"

namespace {

using quil::rt::runtime_config;

TEST(Config, DmaBufSize) {
    struct row {
        const char* value;  // JSON text of the member
        uint32_t expected;  // from a start of 0x200000
    };
    const row rows[] = {
        {"4194304", 0x400000},       {"\"0x400000\"", 0x400000},   {"\"0X400000\"", 0x400000},
        {"\"4194304\"", 0x400000},   {"\"40000a\"", 0x40000a},     {"\"400000\"", 0x200000},
        {"1048575", 0x200000},       {"\"0xFFFFF\"", 0x200000},    {"1048576", 0x100000},
        {"-1", 0x200000},            {"0", 0x200000},              {"\"0x100000000\"", 0x200000},
        {"\"\"", 0x200000},          {"\"zz\"", 0x200000},         {"\"99999999999999999999999\"", 0x200000},
        {"\"  0x300000\"", 0x200000}, {"\"  3145728\"", 0x300000}, {"true", 0x200000},
        {"4294967296.5", 0x200000},  {"1e300", 0x200000},
    };
    for (const row& r : rows) {
        runtime_config c;
        c.dma_buf_size = 0x200000;
        ASSERT_TRUE(quil::rt::parse_config(std::string("{\"dma buf size\": ") + r.value + "}", c)) << r.value;
        EXPECT_EQ(c.dma_buf_size, r.expected) << r.value;
    }
}

TEST(Config, EngineTimeoutTakesPositiveNumbersOnly) {
    struct row {
        const char* member;  // JSON member
        int32_t expected;    // -1: the default, no time-out
    };
    const row rows[] = {
        {"\"engine timeout\": 500", 500}, {"\"Engine Timeout\": 1", 1},   {"\"engine timeout\": 0", -1},
        {"\"engine timeout\": -5", -1}, {"\"engine timeout\": \"9\"", -1}, {"\"timeout\": 7", -1},
        {"\"engine timeout\": 1e300", INT32_MAX},
    };
    for (const row& r : rows) {
        runtime_config c;
        ASSERT_TRUE(quil::rt::parse_config(std::string("{") + r.member + "}", c)) << r.member;
        EXPECT_EQ(c.engine_timeout_ms, r.expected) << r.member;
    }
}

TEST(Config, LogMembersAnyCaseAndTypesChecked) {
    runtime_config c;
    ASSERT_TRUE(quil::rt::parse_config(
        R"({"LOG": {"Host": {"PATH": "/tmp/x/log.txt", "level": 9.7}, "device": {"Level": -3}}, "other": 1})", c));
    EXPECT_EQ(c.log_path, "/tmp/x/log.txt");
    EXPECT_EQ(c.host_log_level, 9);
    EXPECT_EQ(c.card_log_level, -3);

    runtime_config d;
    ASSERT_TRUE(quil::rt::parse_config(R"({"log": {"host": {"path": 5, "level": "1"}, "device": [1]}})", d));
    EXPECT_EQ(d.log_path, "/tmp/quil/quil_logs.txt");
    EXPECT_EQ(d.host_log_level, 2);
    EXPECT_EQ(d.card_log_level, 2);

    runtime_config e;
    EXPECT_FALSE(quil::rt::parse_config("", e));
    EXPECT_FALSE(quil::rt::parse_config("{\"log\": ", e));
}

TEST(Config, LoadedOncePerProcess) {
    EXPECT_EQ(quilrtConfigLoad(nullptr), 0);
    EXPECT_EQ(quilrtConfigLoad("/nonexistent/quil.json"), QUIL_ERR_CONFIG_LOAD);
    char name[] = "/tmp/quil-rt-config.XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream(name) << "";
    }
    EXPECT_EQ(quilrtConfigLoad(name), QUIL_ERR_CONFIG_LOAD) << "an empty file";
    {
        std::ofstream(name) << R"({"log": {"device": {"level": 4}}, "dma buf size": "0x800000"})";
    }
    EXPECT_EQ(quilrtConfigLoad(name), 0);
    EXPECT_EQ(quilrtConfigGetLogLevel(1), 4);
    EXPECT_EQ(quilrtConfigGetLogLevel(0), 2);
    EXPECT_EQ(quilrtConfigGetDmaBufSize(), 0x800000u);
    {
        std::ofstream(name) << R"({"dma buf size": "0x200000"})";
    }
    EXPECT_EQ(quilrtConfigLoad(name), 0) << "a second load changes nothing";
    EXPECT_EQ(quilrtConfigGetDmaBufSize(), 0x800000u);
    std::remove(name);
}

TEST(Runtime, ConstantsAndFinalizeWithoutInit) {
    s32 a = 0, b = 0, c = 0;
    EXPECT_EQ(quilrtGetVersion(&a, &b, &c), 0);
    EXPECT_EQ(a * 100 + b * 10 + c, 100);
    EXPECT_EQ(quilrtGetVersion(&a, nullptr, &c), QUIL_ERR_DEVICE_NULL_POINTER);
    EXPECT_STREQ(quilrtGetSocName(), "VK460N");
    EXPECT_EQ(quilFinalize(), 0);
    EXPECT_EQ(quilFinalize(), 0);
    EXPECT_EQ(quilrtSetDevice(0), QUIL_ERR_DEVICE_INVALID_ID) << "no card is known before quilInit";
    u32 count = 7;
    EXPECT_EQ(quilrtGetDeviceCount(&count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(quilrtGetDeviceUtilizationRate(0, nullptr), QUIL_ERR_DEVICE_UNSUPPORT);
    s32 device = 0;
    EXPECT_EQ(quilrtGetDevice(&device), QUIL_ERR_DEVICE_NO_ACTIVE_DEVICE);
    EXPECT_EQ(quilSetLogLevel(9), 0);
}

}  // namespace
