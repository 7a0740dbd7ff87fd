#pragma once

// A decoder suite whose cases run in card processes that start the decoder module, as decoding
// programs do, over the driver mode the case is instantiated with ("cmdbuf", "register").

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "vdec_card_suite.hpp"
#include "zv_vdec_api.h"

extern "C" void ZV_VdecLogSetTap(void (*tap)(ZV_S32 level, const ZV_CHAR* line));

namespace zv::test {

// The suites' log tap: lines up to the level VDEC_TEST_LOG names go to stderr.
inline void vdec_env_tap(ZV_S32 level, const ZV_CHAR* line) {
    const char* env = std::getenv("VDEC_TEST_LOG");
    if (env && level <= std::atoi(env)) std::fprintf(stderr, "%s", line);
}

class vdec_module_suite : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}}; }

    // Runs `fn` in a process of card 1 with the system library and the decoder module started,
    // which it ends again when `fn` succeeds (a failed end is 201).
    static int on_vdec_card(std::function<int()> fn) {
        return on_card(
            [fn] {
                ZV_VdecLogSetTap(vdec_env_tap);
                if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                const int rc = fn();
                if (rc == 0 && ZV_VDEC_Deinit() != 0) return 201;
                ZV_SYS_Deinit();
                return rc;
            },
            600000);
    }
};

}  // namespace zv::test
