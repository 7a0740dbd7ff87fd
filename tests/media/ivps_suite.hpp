#pragma once

// Image-processing suites end to end: the media suite with the image-processing proxy started
// before each case and ended after it.

#include "media_suite.hpp"
#include "quil_ivps_api.h"

namespace media_e2e {

class ivps_suite : public suite {
protected:
    void SetUp() override {
        suite::SetUp();
        if (set_up_ended())
            return;
        ASSERT_EQ(QUIL_IVPS_Init(), 0);
    }
    void TearDown() override {
        if (rt_e2e::real_card_built() && s_platform)
            QUIL_IVPS_Deinit();
        suite::TearDown();
    }
};

}  // namespace media_e2e
