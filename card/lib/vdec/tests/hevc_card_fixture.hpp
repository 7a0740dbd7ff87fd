#pragma once

// The HEVC core's card tests: the decoder's log lines, instances made on the emulated card's
// decoder, and a fixture that runs each case on one card in both driver modes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "hevc_instance.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace hevc_card {

// Every decoder log line, kept for the cases to search (VDEC_TEST_LOG also prints errors).
inline std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}
inline std::vector<std::string>& log_lines() {
    static std::vector<std::string> v;
    return v;
}
inline void tap(ZV_S32 level, const ZV_CHAR* line) {
    if (level <= 4 && std::getenv("VDEC_TEST_LOG")) std::fprintf(stderr, "%s", line);
    std::lock_guard<std::mutex> lock(log_mutex());
    log_lines().emplace_back(line);
}
inline void clear_log() {
    std::lock_guard<std::mutex> lock(log_mutex());
    log_lines().clear();
}
inline bool logged(const std::string& needle) {
    std::lock_guard<std::mutex> lock(log_mutex());
    for (const auto& l : log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// An instance on the card's decoder for group `grp`: the wrapper and instance, or nulls with
// the result in `rc`.
struct Inst {
    DARUDEDWL* dwl = nullptr;
    HevcDecContainer* dec = nullptr;
    ZV_S32 rc = 0;
};
inline Inst create(ZV_U32 grp, const HevcDecInitConfig& cfg) {
    Inst i;
    DwlInitRecord rec{grp, ZV_ID_VDEC, HEVC_CLIENT_TYPE, -1, static_cast<ZV_U8>(cfg.multi_core ? 1 : 0)};
    i.dwl = DWLInit(&rec);
    if (!i.dwl) {
        i.rc = -100;
        return i;
    }
    i.rc = HevcDecInit(&i.dec, i.dwl, &cfg);
    return i;
}
inline int destroy(Inst& i) {
    if (i.dec) {
        i.dec->storage.ps.active_sps = nullptr;  // the tests' own records
        i.dec->storage.ps.active_pps = nullptr;
        HevcDecRelease(i.dec);
    }
    CARD_CHECK_EQ(DWLRelease(i.dwl), 0);
    return 0;
}
inline HevcDecInitConfig base_cfg(ZV_U32 grp) {
    HevcDecInitConfig c{};
    c.grp = grp;
    c.error_flags = 4;
    return c;
}

// Reference buffers of the DPB from card memory (the module's pools are not set up here).
inline ZV_S32 card_ref_alloc(const ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* b, ZV_U32) {
    std::memset(b, 0, sizeof(*b));
    return DWLMallocLinear(static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(dwl)), size, b);
}
inline ZV_VOID card_ref_free(const ZV_VOID* dwl, DwlLinearBuf* b) {
    DWLFreeLinear(static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(dwl)), b);
}

// One emulated card for the suite; each case in the driver mode of its parameter, two cores.
class fixture : public zv::test::card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        card_suite::SetUp();
        ASSERT_EQ(sw("reset", ""), "ok");
        ASSERT_EQ(sw("mode", GetParam()), "ok");
        ASSERT_EQ(sw("cores", "2"), "ok");
    }
    void TearDown() override {
        sw("reset", "");
        EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "holdings"), 0);
    }
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
    static std::string sw(const std::string& key, const std::string& value) {
        return s_platform->node_control(1, "/dev/zv_vdec", key, value);
    }
    bool cmdbuf() const { return std::string(GetParam()) == "cmdbuf"; }
};

}  // namespace hevc_card
