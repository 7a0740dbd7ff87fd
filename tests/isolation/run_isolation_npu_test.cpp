// The NPU proxy's runs on another process's card block: every run is refused with the engine's
// illegal-parameter status before the NPU starts, the victim's bytes stay, and both workers serve
// on.
#include <functional>
#include <type_traits>

#include "quil_npu_api.h"
#include "run_isolation.hpp"

namespace {

using namespace run_isolation;

constexpr s32 engine_illegal = static_cast<s32>(0x80060084u);

// The NPU proxy's three runs with the victim's block as an output or input.
TEST_F(RunIsolation, NpuProxyRunsOnAnotherProcesssBlockAreRefused) {
    ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
    ASSERT_EQ(QUIL_ENGINE_Init(&attr), 0);
    const std::string model = echo_of(64);
    block image(model.size()), input(64), output(64);
    ASSERT_TRUE(image.put(std::vector<uint8_t>(model.begin(), model.end())));
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateHandle(&h, image.addr(), static_cast<u32>(model.size())), 0);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateContextV2(h, &ctx), 0);
    ZV_ENGINE_IO_T io{};
    std::remove_pointer_t<decltype(io.pInputs)> in{}, out{};
    io.pInputs = &in;
    io.nInputSize = 1;
    io.pOutputs = &out;
    io.nOutputSize = 1;
    const auto set = [&](u64 in_phy, u32 in_size, u64 out_phy, u32 out_size) {
        in.phyAddr = in_phy;
        in.nSize = in_size;
        out.phyAddr = out_phy;
        out.nSize = out_size;
    };
    const std::function<s32()> runs[] = {
        [&] { return QUIL_ENGINE_RunSync(h, &io); },
        [&] { return QUIL_ENGINE_RunSyncV2(h, ctx, &io); },
        [&] { return QUIL_ENGINE_RunGroupIOSync(h, ctx, 0, &io); },
    };
    const auto data = pattern(64, 5);
    ASSERT_TRUE(input.put(data));
    for (size_t k = 0; k < 3; ++k)
        for (bool as_input : {false, true}) {
            SCOPED_TRACE("run " + std::to_string(k) + (as_input ? ", the victim's block as the input" : ", as the output"));
            if (as_input)
                set(m_victim_phy, 64, output.phy(), 64);
            else
                set(input.phy(), 64, m_victim_phy, 64);
            EXPECT_EQ(runs[k](), engine_illegal);
            EXPECT_TRUE(victim_untouched());
            set(input.phy(), 64, output.phy(), 64);
            ASSERT_EQ(QUIL_ENGINE_RunSyncV2(h, ctx, &io), 0) << "this process's own buffers run";
            std::vector<uint8_t> want(data);
            for (auto& b : want)
                b = static_cast<uint8_t>(b + 1);
            EXPECT_EQ(output.get(64), want);
        }
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
    EXPECT_EQ(QUIL_ENGINE_Deinit(), 0);
}

}  // namespace
