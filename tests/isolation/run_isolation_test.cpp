// Engine runs through the runtime engine API on another process's card block: every run is
// refused before the NPU starts, the victim's bytes stay, and both workers serve on.
#include "quil_rt_engine_api.h"
#include "run_isolation.hpp"

namespace {

using namespace run_isolation;

// quilrtEngineExecute with the victim's block as an output or input, or with an output of this
// process too small for the model's 256 KiB tensor.
TEST_F(RunIsolation, EngineRunsOnAnotherProcesssBlockAreRefused) {
    constexpr u64 big = 256 * 1024;
    ASSERT_EQ(quilrtEngineInit(QUIL_VNPU_ENABLE), 0);
    const std::string model = echo_of(static_cast<int64_t>(big));
    block image(model.size()), input(big), output(big), small(4096);
    ASSERT_TRUE(image.put(std::vector<uint8_t>(model.begin(), model.end())));
    u64 id = 0, context = 0;
    quilrtEngineIOInfo info = nullptr;
    quilrtEngineIO io = nullptr;
    ASSERT_EQ(quilrtEngineLoadFromMem(image.addr(), model.size(), &id), 0);
    ASSERT_EQ(quilrtEngineCreateContext(id, &context), 0);
    ASSERT_EQ(quilrtEngineGetIOInfo(id, &info), 0);
    ASSERT_EQ(quilrtEngineCreateIO(info, &io), 0);
    const auto victim = reinterpret_cast<void*>(static_cast<uintptr_t>(m_victim_phy));
    struct row {
        const char* name;
        bool input;
        void* addr;
        u64 size;
    };
    const row rows[] = {
        {"output: the victim's block", false, victim, 64},
        {"output: the victim's block as the whole tensor", false, victim, big},
        {"input: the victim's block (a read)", true, victim, big},
        {"output: 4 KiB of this process for the 256 KiB tensor", false, small.addr(), 4096},
    };
    const auto data = pattern(big, 7);
    ASSERT_TRUE(input.put(data));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(quilrtEngineSetInputBufferByIndex(io, 0, r.input ? r.addr : input.addr(), r.input ? r.size : big), 0);
        ASSERT_EQ(quilrtEngineSetOutputBufferByIndex(io, 0, r.input ? output.addr() : r.addr, r.input ? big : r.size), 0);
        EXPECT_EQ(quilrtEngineExecute(id, context, 0, io), QUIL_ERR_ENGINE_EXECUTE_FAIL);
        EXPECT_TRUE(victim_untouched());
        // this process's own buffers run
        ASSERT_EQ(quilrtEngineSetInputBufferByIndex(io, 0, input.addr(), big), 0);
        ASSERT_EQ(quilrtEngineSetOutputBufferByIndex(io, 0, output.addr(), big), 0);
        ASSERT_EQ(quilrtEngineExecute(id, context, 0, io), 0);
        std::vector<uint8_t> want(data);
        for (auto& b : want)
            b = static_cast<uint8_t>(b + 1);
        EXPECT_EQ(output.get(big), want);
    }
    EXPECT_EQ(quilrtEngineDestroyIO(io), 0);
    EXPECT_EQ(quilrtEngineDestroyIOInfo(info), 0);
    EXPECT_EQ(quilrtEngineUnload(id), 0);
    EXPECT_EQ(quilrtEngineFinalize(), 0);
}

}  // namespace
