// Entry point of the card check programs (quil_ut_npu, quil_ut_rt_memory, quil_ut_rt_engine):
// one card, chosen by its position in the runtime's card list, active on the main thread for the
// whole GoogleTest run.
//
//   <program> [-d|--device INDEX] [GoogleTest options]
#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "quil_rt_api.h"

int main(int argc, char** argv) {
    int32_t index = 0;
    static const option options[] = {{"device", required_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0}};
    // GoogleTest's own flags are unknown here: they are skipped and read by GoogleTest below.
    for (;;) {
        const int c = getopt_long(argc, argv, "d:", options, nullptr);
        if (c == -1) break;
        if (c == 'd') index = static_cast<int32_t>(std::strtol(optarg, nullptr, 10));
    }

    if (const quilError rc = quilInit(""); rc != 0) {
        std::printf("quil init fail, ret = 0x%x\n", static_cast<unsigned>(rc));
        return 1;
    }
    quilrtDeviceList list{};
    if (quilrtGetDeviceList(&list) != 0 || list.num == 0) {
        std::printf("no device is connected\n");
        quilFinalize();
        return 1;
    }
    const uint32_t listed = list.num < QUIL_MAX_DEVICE_COUNT ? list.num : QUIL_MAX_DEVICE_COUNT;
    if (static_cast<uint32_t>(index) >= listed) {
        std::printf("device index %d is out of connected device num %d\n", index, static_cast<int>(list.num));
        quilFinalize();
        return 1;
    }
    const s32 device = list.devices[index];
    std::printf("device index: %d, bus number: %d\n", index, device);
    std::fflush(stdout);
    if (const quilError rc = quilrtSetDevice(device); rc != 0) {
        std::printf("active device, ret = 0x%x\n", static_cast<unsigned>(rc));
        quilFinalize();
        return 1;
    }

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::cout << (result == 0 ? "============= UT PASS =============" : "============= UT FAIL =============")
              << std::endl;

    quilrtResetDevice(device);
    quilFinalize();
    return result;
}
