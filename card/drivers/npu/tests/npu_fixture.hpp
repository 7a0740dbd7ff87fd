// The drivers' card kernel inside the test process (zv_cmm loaded) with the NPU hardware model,
// and zv_npu brought to the state its probe leaves (windows mapped, clocks found and selected,
// powered, interrupts requested, bandwidth limiters registered, default IR-drop configuration).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "npu_dev.h"
#include "npu_log.h"
#include "quil_kernel.hpp"
#include "quil_npu_hw.hpp"
#include "zv_kernel_fixture.hpp"

namespace zv_npu_test {

inline ZV_OSAL_PLATFORM_DEVICE_T* g_pdev = nullptr;

class npu_fixture : public zv_test::kernel_fixture {
protected:
    void SetUp() override {
        boot("zv_npu_test", {"zv_cmm.cmmpool=anonymous,0,0x50000000,64M"}, false);
        ASSERT_TRUE(m_kernel);
        int err = 0;
        m_model = quil::hw::npu::install(*m_kernel, &err);
        ASSERT_TRUE(m_model) << err;
        g_pdev = nullptr;
        m_driver.probe = [](ZV_OSAL_PLATFORM_DEVICE_T* pdev) {
            g_pdev = pdev;
            return 0;
        };
        m_driver.remove = [](ZV_OSAL_PLATFORM_DEVICE_T*) { return 0; };
        m_driver.name = "npu";
        std::snprintf(m_match[0].compatible, sizeof m_match[0].compatible, "%s", "zenvra,npu");
        m_driver.of_match_table = m_match;
        ASSERT_EQ(ZV_OSAL_DEV_platform_driver_register(&m_driver), 0);
        ASSERT_NE(g_pdev, nullptr);
        ASSERT_EQ(npu_dev_vnpu_source_alloc(), 0);
        ASSERT_EQ(npu_mmap_reg(), 0);
        ASSERT_EQ(npu_mmap_ocm(), 0);
        ASSERT_EQ(npu_mmap_pmu_reg(), 0);
        ASSERT_EQ(npu_mmap_pll_reg(), 0);
        ASSERT_EQ(set_npu_irq_id(g_pdev), 0);
        ASSERT_EQ(npu_devm_clk_get(g_pdev), 0);
        ASSERT_EQ(npu_power_on(), 0);
        npu_glb_clk_mux_select(1);
        npu_fab_clk_mux_select(4);
        ASSERT_EQ(npu_eu_clk_mux_select(4), 0);
        npu_clk_mux_save();
        npu_ir_drop_conf_t conf{200, 0, 0, 50, 0, 0, 0, 1, 100, 100, 100, 100};
        ASSERT_EQ(npu_set_ir_drop_conf(&conf), 0u);
        npu_dev_init_crc_conf();
        ASSERT_EQ(npu_interrupt_init(), 0);
        ASSERT_EQ(npu_dev_bw_limiter_init(), 0);
        m_ready = true;
    }

    void TearDown() override {
        if (m_ready) {
            npu_deinit();
            npu_dev_bw_limiter_deinit();
            npu_interrupt_deinit();
            npu_munmap_pll_reg();
            npu_munmap_pmu_reg();
            npu_munmap_ocm();
            npu_munmap_reg();
            npu_dev_vnpu_source_release();
            npu_reserve_error_context(false);
            npu_dev_init_crc_conf();
            g_npu_log_level = NPU_LOG_DBG;
            ZV_OSAL_DEV_platform_driver_unregister(&m_driver);
        }
        m_model.reset();  // the driver no longer touches the NPU; the kernel still lives
        kernel_fixture::TearDown();
    }

    // A register word of the NPU window, read or written directly (not through the accessors).
    volatile uint32_t& npu_word(uint64_t off) {
        return *reinterpret_cast<volatile uint32_t*>(m_kernel->phys(NPU_REG_PHYS + off, 4));
    }
    uint32_t eu_word(uint32_t eu, uint32_t off) { return npu_reg_read(npu_eu_block(eu), off); }
    std::string control(const std::string& key, const std::string& value = "") { return m_model->control(key, value); }
    // A statistic of the model ("starts", "resets", ...).
    unsigned long stat(const std::string& name) {
        std::string s = control("");
        auto at = s.find(name + "=");
        return at == std::string::npos ? 0 : std::stoul(s.substr(at + name.size() + 1));
    }
    int vnpu_state(uint32_t v) { return ZV_OSAL_SYNC_atomic_read(&g_npu_dev.vnpu[v].vnpu_sta); }
    // Waits (bounded) until `pred` holds.
    static bool eventually(const std::function<bool()>& pred, int ms = 60000) {
        for (int i = 0; i < ms; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }

    std::unique_ptr<quil::hw::npu::model> m_model;
    ZV_OSAL_PLATFORM_DRIVER_T m_driver{};
    ZV_OSAL_OF_DEVICE_ID_T m_match[2]{};
    bool m_ready = false;
};

}  // namespace zv_npu_test
