#pragma once

// Image-processing suites end to end: the media suite with the image-processing proxy started
// before each case and ended after it; a one-channel group on a pool of the test started and
// dropped.

#include <functional>
#include <initializer_list>

#include "media_suite.hpp"
#include "quil_ivps_api.h"

namespace media_e2e {

// Group `g` takes pipeline `p`, its group and channel 0 draw from `pool`, channel 0 is enabled
// and the group started: 0, or the code of the first call that failed.
inline ZV_S32 start_user_pool_group(IVPS_GRP g, const ZV_IVPS_PIPELINE_ATTR_T* p, ZV_POOL pool) {
    ZV_IVPS_POOL_ATTR_T user{};
    user.ePoolSrc = POOL_SOURCE_USER;
    user.PoolId = pool;
    for (auto step : std::initializer_list<std::function<ZV_S32()>>{
             [&] { return QUIL_IVPS_SetPipelineAttr(g, p); },
             [&] { return QUIL_IVPS_SetGrpPoolAttr(g, &user); }, [&] { return QUIL_IVPS_SetChnPoolAttr(g, 0, &user); },
             [&] { return QUIL_IVPS_EnableChn(g, 0); }, [&] { return QUIL_IVPS_StartGrp(g); }})
        if (const ZV_S32 rc = step())
            return rc;
    return 0;
}

// The group of start_user_pool_group stopped, its channel disabled, the group destroyed.
inline void drop_group(IVPS_GRP g) {
    EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
    EXPECT_EQ(QUIL_IVPS_DisableChn(g, 0), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
}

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
