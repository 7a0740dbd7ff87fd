#pragma once

// One emulated card with the test partitions for a suite of decoder cases run in card
// processes: the decoder driver's switches are reset before each case (then set to the suite's
// own) and after it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "card_check.hpp"
#include "zv_sys_api.h"

namespace zv::test {

class vdec_card_suite : public card_suite {
protected:
    using switch_list = std::vector<std::pair<std::string, std::string>>;

    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        card_suite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(vdec_control("reset"), "ok");
        for (const auto& [key, value] : switches()) ASSERT_EQ(vdec_control(key, value), "ok") << key << "=" << value;
    }
    void TearDown() override { vdec_control("reset"); }

    // The decoder driver's switches the suite sets after the reset, in order.
    virtual switch_list switches() const { return {}; }

    // A switch or the statistics ("") of the decoder driver ("/dev/zv_vdec").
    static std::string vdec_control(const std::string& key, const std::string& value = std::string()) {
        return s_platform->node_control(1, "/dev/zv_vdec", key, value);
    }

    // Runs `fn` in a process of card 1 that has started the system library, as the decoder's
    // processes have (a suite that also starts the decoder module has its own).
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

}  // namespace zv::test
