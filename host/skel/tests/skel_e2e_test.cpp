// libquil_skel end to end over the emulated card: synthetic detection models whose NPU program
// echoes the input's bytes into the outputs, so a frame in card memory that spells chosen output
// tensors gives known boxes, classes and track ids.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_api_models.hpp"
#include "quil_dmadim_api.h"
#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "quil_skel_api.h"
#include "quil_sys_api.h"
#include "real_card_suite.hpp"
#include "skel_pipeline.hpp"
#include "vpp_reference.hpp"

namespace {

using namespace std::chrono_literals;
namespace models = zv::engine_api_test;
namespace mf = quil::test::model_file;

constexpr int32_t kIllegal = QUIL_SKEL_ERR_ILLEGAL_PARAM;
constexpr int32_t kNil = QUIL_SKEL_ERR_NULL_POINTER;
constexpr int32_t kNotInit = QUIL_SKEL_ERR_NOT_INIT;
constexpr int32_t kNotSupport = QUIL_SKEL_ERR_NOT_SUPPORT;
constexpr int32_t kNotFound = QUIL_SKEL_ERR_NOT_FOUND;
constexpr uint32_t kW = 1024, kH = 576;
// NV12 takes one and a half bytes per pixel, here 884736 bytes or 221184 floats. That is enough
// for the largest echoed output, 16 channels x 9216 cells = 147456 floats.
constexpr uint32_t kFrameBytes = kW * kH * 3 / 2;

// A synthetic detection model: NV12 1024x576 in, three f32 NCHW outputs at strides 8, 16, 32,
// each the first bytes of the input.
std::string detection_model(uint32_t channels, uint8_t model_type = 0, int outputs = 3) {
    // The channel count, model type and number of outputs are parameters so that tests can also
    // build models that Create has to refuse.
    models::model_spec s;
    std::vector<models::io> outs;
    const char* names[] = {"out8", "out16", "out32", "out64"};
    for (int k = 0; k < outputs; ++k) {
        // The strides are 8, 16 and 32, and 64 for a fourth output. Both sides of the model input
        // divide evenly by each of them.
        const int64_t stride = 8 << k;
        outs.push_back({names[k], mf::FLOAT, {1, channels, kH / stride, kW / stride}});
        s.outputs.push_back(names[k]);
    }
    // The input is declared as a one-channel byte picture of 864 rows: 576 rows of luma and 288 of
    // interleaved chroma.
    s.npu.push_back({"npu0", {{"images", mf::UINT8, {1, kH * 3 / 2, kW, 1}}}, outs, {1}, model_type, -1});
    s.inputs = {"images"};
    return models::model_file(s);
}

// One object in the stride-8 output: cell (gx, gy), box size, objectness and class scores.
struct object {
    int gx, gy;
    float w, h;
    float obj;
    // For the nine-channel model index 0 is body, 1 is vehicle and 3 is plate; the face model has
    // a single score.
    std::vector<float> scores;  // channel 5 onwards
};

// Frame bytes that the echo model turns into outputs holding `objects`. Rows of the stride-8
// grid from 23 on are used only: lower floats alias the objectness of the other two outputs.
std::vector<uint8_t> frame_bytes(const std::vector<object>& objects) {
    std::vector<float> f(kFrameBytes / 4, 0.0f);
    const size_t cells = (kW / 8) * (kH / 8);
    for (const object& o : objects) {
        // The outputs all start at float 0, so the stride-32 objectness, floats 2304 to 2879,
        // falls on channel 0 of this grid in rows 18 to 22. An x offset of 0.5 written there would
        // look like an object to that output.
        const size_t cell = static_cast<size_t>(o.gy) * (kW / 8) + static_cast<size_t>(o.gx);
        f[0 * cells + cell] = 0.5f;
        f[1 * cells + cell] = 0.25f;  // below every objectness threshold where it aliases
        // The decoder takes the exponential and multiplies by the stride, so a width of 64 is
        // stored as log 8.
        f[2 * cells + cell] = std::log(o.w / 8.0f);
        f[3 * cells + cell] = std::log(o.h / 8.0f);
        f[4 * cells + cell] = o.obj;
        for (size_t j = 0; j < o.scores.size(); ++j) f[(5 + j) * cells + cell] = o.scores[j];
    }
    std::vector<uint8_t> bytes(kFrameBytes, 0);
    // The bytes are the raw float representation, which the model hands back unchanged as its
    // output tensors.
    std::memcpy(bytes.data(), f.data(), f.size() * 4);
    return bytes;
}

// The box the decoder gives for `o` on a 1024x576 frame.
QUIL_SKEL_RECT_T box_of(const object& o) {
    // Repeats the decoder's arithmetic with the offsets 0.5 and 0.25 that frame_bytes writes. Cell
    // (40, 30) with a 64x128 box has its centre at (324, 242), so its corner is (292, 178).
    const float x = (static_cast<float>(o.gx) + 0.5f) * 8 - o.w / 2;
    const float y = (static_cast<float>(o.gy) + 0.25f) * 8 - o.h / 2;
    return {x, y, o.w, o.h};
}

class card_block {
public:
    // A constructor cannot report a failed allocation, so the code is kept and tests ask ok()
    // before using the block.
    explicit card_block(size_t size) : m_size(size) { m_rc = quilrtMalloc(&m_addr, size, QUIL_MEM_MALLOC_NORMAL_ONLY); }
    ~card_block() {
        if (m_addr) quilrtFree(m_addr);
    }
    // The block owns its card memory; a copy would free the same address twice.
    card_block(const card_block&) = delete;
    card_block& operator=(const card_block&) = delete;
    bool ok() const { return m_rc == 0 && m_addr; }
    uint64_t phy() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_addr)); }
    // Copies as many bytes as the vector holds, so the caller must keep it within the size the
    // block was made with.
    quilError put(const std::vector<uint8_t>& bytes) {
        return quilrtMemcpy(m_addr, bytes.data(), bytes.size(), QUIL_MEMCPY_HOST_TO_DEVICE);
    }
    std::vector<uint8_t> get() const {
        std::vector<uint8_t> out(m_size);
        EXPECT_EQ(quilrtMemcpy(out.data(), m_addr, m_size, QUIL_MEMCPY_DEVICE_TO_HOST), 0);
        return out;
    }

private:
    size_t m_size;
    void* m_addr = nullptr;
    quilError m_rc = -1;
};

// Describes a tightly packed picture: the stride equals the width and chroma follows luma directly
// at w x h. The block id stays 0 for plain card memory, and the pool test passes a real one.
ZV_VIDEO_FRAME_T nv12(uint64_t phy, uint32_t w = kW, uint32_t h = kH, uint32_t blk = 0) {
    ZV_VIDEO_FRAME_T f{};
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = quil::skel::kFormatNv12;
    f.u32PicStride[0] = f.u32PicStride[1] = f.u32PicStride[2] = w;
    f.u64PhyAddr[0] = phy;
    f.u64PhyAddr[1] = phy + static_cast<uint64_t>(w) * h;
    f.u32FrameSize = w * h * 3 / 2;
    f.u32BlkId[0] = blk;
    return f;
}

QUIL_SKEL_FRAME_T skel_frame(const ZV_VIDEO_FRAME_T& f, uint64_t id, uint32_t tag = 0) {
    QUIL_SKEL_FRAME_T out{};
    out.nFrameId = id;
    out.nUserTag = tag;
    out.stFrame = f;
    // A made-up address derived from the frame id. The tests do not follow it; they compare it to
    // see that the result belongs to the frame that was sent.
    out.pUserData = reinterpret_cast<void*>(0x1000 + id);
    return out;
}

int32_t send(QUIL_SKEL_HANDLE h, int32_t timeout, const ZV_VIDEO_FRAME_T& f, uint64_t id, uint32_t tag = 0) {
    // The frame record lives just for the duration of this call.
    const QUIL_SKEL_FRAME_T frame = skel_frame(f, id, tag);
    return QUIL_SKEL_SendFrame(h, &frame, timeout);
}

// slots is the number of output sets and depth the number of frames admitted at once. Everything
// else is zero, including the configuration list, so tests set what they need afterwards.
QUIL_SKEL_HANDLE_PARAM_T handle_param(QUIL_SKEL_PPL_E ppl, uint32_t slots = 4, uint32_t depth = 8, uint32_t npu = 0) {
    QUIL_SKEL_HANDLE_PARAM_T p{};
    p.ePPL = ppl;
    p.nFrameDepth = depth;
    p.nSlotCount = slots;
    p.nNpuType = npu;
    return p;
}

// Threads of this process whose name is `name`.
int threads_named(const std::string& name) {
    // Linux lists each thread of the process as a directory under /proc/self/task, and its comm
    // file holds the thread's name.
    int n = 0;
    DIR* dir = ::opendir("/proc/self/task");
    // -1 cannot be mistaken for a real count, so a test that expects 0 threads still fails.
    if (!dir) return -1;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between the listing and this open. The line then stays empty and does
        // not match.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    ::closedir(dir);
    return n;
}

// Waits (bounded) until `n` threads are named `name`; their count then.
int wait_threads_named(const std::string& name, int n) {
    // Polling is needed because a thread just started may not carry its name yet. On a timeout the
    // last count is returned, so the caller's check shows what was found.
    const auto end = std::chrono::steady_clock::now() + 30s;
    int got = threads_named(name);
    while (got != n && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        got = threads_named(name);
    }
    return got;
}

// A model folder in a temp dir, removed at scope exit.
class model_dir {
public:
    explicit model_dir(const std::vector<std::pair<std::string, std::string>>& files) {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/quil_skel_models_XXXXXX";
        m_path = ::mkdtemp(tmpl);
        for (const auto& [name, bytes] : files) {
            // The stream is a temporary, closed at the end of the statement, so the file is
            // complete before the path is handed out.
            std::ofstream(m_path + "/" + name, std::ios::binary) << bytes;
            m_names.push_back(name);
        }
    }
    ~model_dir() {
        // rmdir removes empty directories only, so the files have to go first.
        for (const std::string& n : m_names) ::unlink((m_path + "/" + n).c_str());
        ::rmdir(m_path.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_names;
};

// Results received by the callback, with the thread they came on.
struct inbox {
    // Guards the fields below, which the callback's thread writes and the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::deque<QUIL_SKEL_RESULT_T*> results;
    std::set<std::string> threads;
    QUIL_SKEL_HANDLE handle = nullptr;
    static void callback(QUIL_SKEL_HANDLE h, QUIL_SKEL_RESULT_T* r, void* user) {
        auto* self = static_cast<inbox*>(user);
        char name[32] = {};
        // Records which thread delivers the results. Linux thread names have at most 15
        // characters, so the buffer is ample.
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(self->m);
        self->handle = h;
        self->threads.insert(name);
        self->results.push_back(r);
        self->cv.notify_all();
    }
    QUIL_SKEL_RESULT_T* take() {
        // Waits up to 60 seconds and returns nullptr when nothing came. The predicate also covers
        // a result that arrived before the call. The caller takes over the result and has to
        // release it.
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, 60s, [this] { return !results.empty(); })) return nullptr;
        QUIL_SKEL_RESULT_T* r = results.front();
        results.pop_front();
        return r;
    }
};

const QUIL_SKEL_OBJECT_ITEM_T* find(const QUIL_SKEL_RESULT_T* r, const char* category) {
    // Gives the first object of the category or nullptr, so tests do not depend on the order of
    // the objects. The pointer refers into the result and must not be used after its release.
    for (uint32_t i = 0; i < r->nObjectSize; ++i)
        if (std::strcmp(r->pstObjectItems[i].pstrObjectCategory, category) == 0) return &r->pstObjectItems[i];
    return nullptr;
}

void expect_box(const QUIL_SKEL_RECT_T& got, const QUIL_SKEL_RECT_T& want) {
    EXPECT_NEAR(got.fX, want.fX, 0.05f);
    EXPECT_NEAR(got.fY, want.fY, 0.05f);
    EXPECT_NEAR(got.fW, want.fW, 0.05f);
    EXPECT_NEAR(got.fH, want.fH, 0.05f);
}

// Model files are written once for the suite and shared, while the device, the engine and the
// library start afresh for each test.
class SkelE2E : public rt_e2e::real_card_suite {
protected:
    static void SetUpTestSuite() {
        real_card_suite::SetUpTestSuite();
        // The first model has 4 box channels, the objectness and 4 class scores, 9 in all. The
        // face model needs 16.
        s_models = std::make_unique<model_dir>(std::vector<std::pair<std::string, std::string>>{
            {"hvcp_algo_model_V1.0.0.zvmodel", detection_model(9)},
            {"face_algo_model_V1.0.0.zvmodel", detection_model(16)}});
    }
    static void TearDownTestSuite() {
        s_models.reset();
        real_card_suite::TearDownTestSuite();
    }
    void SetUp() override {
        real_card_suite::SetUp();
        if (set_up_ended()) return;
        // The runtime and the device come first, because the system module and the engine set up
        // afterwards work on the selected card.
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        ASSERT_EQ(QUIL_SYS_Init(), 0);
        engine_mode(ZV_ENGINE_VIRTUAL_NPU_STD);
    }
    // Takes things down from the top: the library first, so that no pipeline still uses the blocks
    // freed next, then the engine, the device and the runtime. Results of calls that may find
    // nothing to end are ignored.
    void TearDown() override {
        if (!rt_e2e::real_card_built() || !s_platform) return;
        (void)QUIL_SKEL_DeInit();
        m_frames.clear();
        m_blocks.clear();  // before the reset: what is still allocated then is the library's
        (void)QUIL_ENGINE_Deinit();
        quilrtResetDevice(1);
        quilFinalize();
    }
    // The mode is fixed when the engine is initialised, so changing it means ending the engine
    // first. On the first call there may be nothing to end, hence the ignored result.
    void engine_mode(ZV_ENGINE_NPU_MODE_T mode) {
        (void)QUIL_ENGINE_Deinit();
        ZV_ENGINE_NPU_ATTR_T attr{mode, {}};
        ASSERT_EQ(QUIL_ENGINE_Init(&attr), 0);
    }
    int32_t init(const std::string& folder) {
        QUIL_SKEL_INIT_PARAM_T p{1, folder.c_str()};
        return QUIL_SKEL_Init(&p);
    }
    // A frame holding `objects` in a card block of the test.
    const ZV_VIDEO_FRAME_T& frame(const std::vector<object>& objects) {
        // The block is kept in the fixture until TearDown, so the card memory outlives the
        // pipeline that reads it asynchronously.
        m_blocks.push_back(std::make_unique<card_block>(kFrameBytes));
        EXPECT_TRUE(m_blocks.back()->ok());
        EXPECT_EQ(m_blocks.back()->put(frame_bytes(objects)), 0);
        // The returned reference stays good when more frames are added, because push_back on a
        // deque does not move the existing elements; a vector could move them.
        m_frames.push_back(nv12(m_blocks.back()->phy()));
        return m_frames.back();
    }
    // Waits up to 60 seconds. On failure it reports the code in hexadecimal and returns nullptr,
    // so callers assert on the pointer before reading it.
    static QUIL_SKEL_RESULT_T* get(QUIL_SKEL_HANDLE h) {
        QUIL_SKEL_RESULT_T* r = nullptr;
        const int32_t rc = QUIL_SKEL_GetResult(h, &r, 60000);
        EXPECT_EQ(rc, 0) << std::hex << rc;
        return rc == 0 ? r : nullptr;
    }

    static inline std::unique_ptr<model_dir> s_models;
    std::vector<std::unique_ptr<card_block>> m_blocks;
    std::deque<ZV_VIDEO_FRAME_T> m_frames;
};

// Every export against the library state: before Init, initialised, after DeInit.
TEST_F(SkelE2E, StateTableOfTheTwelveExports) {
    const QUIL_SKEL_CAPABILITY_T* cap = nullptr;
    const QUIL_SKEL_VERSION_INFO_T* ver = nullptr;
    const QUIL_SKEL_CONFIG_T* cfg = nullptr;
    QUIL_SKEL_RESULT_T* res = nullptr;
    QUIL_SKEL_HANDLE h = nullptr;
    // Its address serves as a handle and as a record that the library never gave out.
    int dummy = 0;
    const QUIL_SKEL_HANDLE_PARAM_T hp = handle_param(QUIL_SKEL_PPL_HVCP);
    QUIL_SKEL_FRAME_T fr{};
    QUIL_SKEL_CONFIG_T list{};
    // Expects one code from every export but Release, which answers the same in each state: a null
    // pointer and an unknown record have their own codes. It runs before the first Init and again
    // after DeInit.
    const auto exports_answer = [&](int32_t code) {
        EXPECT_EQ(QUIL_SKEL_DeInit(), code);
        EXPECT_EQ(QUIL_SKEL_GetCapability(&cap), code);
        EXPECT_EQ(QUIL_SKEL_GetVersion(&ver), code);
        EXPECT_EQ(QUIL_SKEL_Create(&hp, &h), code);
        EXPECT_EQ(QUIL_SKEL_RegisterResultCallback(&dummy, inbox::callback, nullptr), code);
        EXPECT_EQ(QUIL_SKEL_SendFrame(&dummy, &fr, 0), code);
        EXPECT_EQ(QUIL_SKEL_GetResult(&dummy, &res, 0), code);
        EXPECT_EQ(QUIL_SKEL_Destroy(&dummy), code);
        EXPECT_EQ(QUIL_SKEL_GetConfig(&dummy, &cfg), code);
        EXPECT_EQ(QUIL_SKEL_SetConfig(&dummy, &list), code);
        EXPECT_EQ(QUIL_SKEL_Release(nullptr), kNil);
        EXPECT_EQ(QUIL_SKEL_Release(&dummy), kNotFound);
    };
    exports_answer(kNotInit);

    EXPECT_EQ(QUIL_SKEL_Init(nullptr), kNil);
    QUIL_SKEL_INIT_PARAM_T no_path{1, nullptr};
    EXPECT_EQ(QUIL_SKEL_Init(&no_path), kIllegal);
    EXPECT_EQ(init("/nonexistent/skel/models"), kIllegal);
    {
        // The folder exists but holds no file with a known model name. This has another code than
        // a missing folder.
        model_dir only_facewhat({{std::string("facewhat_algo_model_V1.0.0.zvmodel"), std::string("x")}});
        EXPECT_EQ(init(only_facewhat.path()), QUIL_SKEL_ERR_CREATE_FAIL);
    }
    ASSERT_EQ(init(s_models->path()), 0);
    EXPECT_EQ(init(s_models->path()), QUIL_SKEL_ERR_ALREADY_INIT) << "the first initialisation stays";

    // initialised: unknown handles and null arguments
    EXPECT_EQ(QUIL_SKEL_Destroy(&dummy), kNotFound) << "empty map";
    // An unknown handle gives the null-pointer code in these calls, while Destroy answers not
    // found.
    EXPECT_EQ(QUIL_SKEL_SendFrame(&dummy, &fr, 0), kNil);
    EXPECT_EQ(QUIL_SKEL_GetResult(&dummy, &res, 0), kNil);
    EXPECT_EQ(QUIL_SKEL_GetConfig(&dummy, &cfg), kNil);
    EXPECT_EQ(QUIL_SKEL_SetConfig(&dummy, &list), kNil);
    EXPECT_EQ(QUIL_SKEL_RegisterResultCallback(&dummy, inbox::callback, nullptr), kNil);
    EXPECT_EQ(QUIL_SKEL_Create(nullptr, &h), kNil);
    EXPECT_EQ(QUIL_SKEL_Create(&hp, nullptr), kNil);
    EXPECT_EQ(QUIL_SKEL_GetCapability(nullptr), kNil);
    EXPECT_EQ(QUIL_SKEL_GetVersion(nullptr), kNil);
    ASSERT_EQ(QUIL_SKEL_GetCapability(&cap), 0);
    ASSERT_EQ(QUIL_SKEL_GetVersion(&ver), 0);
    ASSERT_EQ(QUIL_SKEL_Create(&hp, &h), 0);
    EXPECT_EQ(QUIL_SKEL_SendFrame(h, nullptr, 0), kNil);
    EXPECT_EQ(QUIL_SKEL_GetResult(h, nullptr, 0), kNil);
    // A timeout of 0 asks without waiting, so an idle pipeline answers at once.
    EXPECT_EQ(QUIL_SKEL_GetResult(h, &res, 0), static_cast<int32_t>(0x80140122)) << "no result yet";
    EXPECT_EQ(QUIL_SKEL_GetConfig(h, nullptr), kNil);
    EXPECT_EQ(QUIL_SKEL_SetConfig(h, nullptr), kNil);
    EXPECT_EQ(QUIL_SKEL_Destroy(&dummy), kNotFound) << "not in the map";
    ASSERT_EQ(QUIL_SKEL_GetConfig(h, &cfg), 0);
    EXPECT_EQ(cfg->nSize, 27u);
    // The list that GetConfig returns must be accepted unchanged by SetConfig.
    EXPECT_EQ(QUIL_SKEL_SetConfig(h, cfg), 0);
    // The three kinds of record share one Release. Each may be released once, and a second attempt
    // is answered as not found. The casts are needed because the library hands the records out as
    // const.
    for (const void* record : {static_cast<const void*>(cap), static_cast<const void*>(ver), static_cast<const void*>(cfg)}) {
        EXPECT_EQ(QUIL_SKEL_Release(const_cast<void*>(record)), 0);
        EXPECT_EQ(QUIL_SKEL_Release(const_cast<void*>(record)), kNotFound) << "released once";
    }
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    EXPECT_EQ(QUIL_SKEL_Destroy(h), kNotFound);
    EXPECT_EQ(QUIL_SKEL_SendFrame(h, &fr, 0), kNil) << "a destroyed handle";
    EXPECT_EQ(QUIL_SKEL_GetResult(h, &res, 0), kNil);

    // DeInit with a pipeline and records still out frees them
    ASSERT_EQ(QUIL_SKEL_Create(&hp, &h), 0);
    // This record is left unreleased on purpose, to see below that DeInit has dropped it.
    ASSERT_EQ(QUIL_SKEL_GetConfig(h, &cfg), 0);
    EXPECT_EQ(QUIL_SKEL_DeInit(), 0);
    EXPECT_EQ(QUIL_SKEL_Release(const_cast<QUIL_SKEL_CONFIG_T*>(cfg)), kNotFound);
    exports_answer(kNotInit);
    ASSERT_EQ(init(s_models->path()), 0) << "a new Init after DeInit";
}

// A folder with a single model is enough for Init; the pipeline kinds without a model are refused
// at Create.
TEST_F(SkelE2E, PipelineKindMustHaveItsModel) {
    model_dir only_hvcp({{"hvcp_algo_model_V1.0.0.zvmodel", detection_model(9)}});
    ASSERT_EQ(init(only_hvcp.path()), 0);
    QUIL_SKEL_HANDLE h = nullptr;
    for (int ppl : {2, 3, 0}) {
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(static_cast<QUIL_SKEL_PPL_E>(ppl));
        EXPECT_EQ(QUIL_SKEL_Create(&p, &h), kNotSupport) << ppl;
    }
    QUIL_SKEL_HANDLE_PARAM_T odd = handle_param(QUIL_SKEL_PPL_HVCP);
    // An odd width is refused, while the zero left by handle_param is accepted in the last Create.
    odd.nWidth = 1921;
    EXPECT_EQ(QUIL_SKEL_Create(&odd, &h), kIllegal);
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
}

// Models the decoder cannot read in full are refused at Create, with nothing left behind.
TEST_F(SkelE2E, ModelsWhoseOutputsDoNotFitTheGridsAreRefused) {
    // The decoder reads exactly three outputs, so two and four are both refused. Eight channels
    // are one short of the nine needed.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"two outputs", detection_model(9, 0, 2)},
             {"four outputs", detection_model(9, 0, 4)},
             {"eight channels", detection_model(8)}}) {
        // The face file has 9 channels in each round: enough for the other pipeline but short of
        // the 16 for faces.
        model_dir dir({{"hvcp_algo_model_V1.0.0.zvmodel", bytes}, {"face_algo_model_V1.0.0.zvmodel", detection_model(9)}});
        ASSERT_EQ(init(dir.path()), 0);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP);
        EXPECT_EQ(QUIL_SKEL_Create(&p, &h), kIllegal) << name;
        p = handle_param(QUIL_SKEL_PPL_FACE);
        EXPECT_EQ(QUIL_SKEL_Create(&p, &h), kIllegal) << "a face model needs 16 channels";
        // A second Init is refused while the library is initialised, so each round has to end
        // before the next folder is loaded.
        EXPECT_EQ(QUIL_SKEL_DeInit(), 0);
    }
}

// Crafted frames give the expected boxes, classes and stable track ids over several frames;
// by GetResult with one output set (decoding on the stage thread) and with four (post pool).
TEST_F(SkelE2E, CraftedFramesGiveBoxesClassesAndTrackIds) {
    ASSERT_EQ(init(s_models->path()), 0);
    for (uint32_t slots : {1u, 4u}) {
        SCOPED_TRACE(slots);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, slots);
        ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
        // With one output set the thread must not exist, which can be checked at once. With four
        // the thread may still be starting, so the count is waited for.
        EXPECT_EQ(slots == 1 ? threads_named("hvcp_post") : wait_threads_named("hvcp_post", 1), slots == 1 ? 0 : 1) << "a post pool only with several output sets";
        std::map<std::string, uint64_t> ids;
        const int frames = 5;
        for (int i = 0; i < frames; ++i) {
            // The body moves one cell, or 8 pixels, per frame. Consecutive 64-pixel boxes overlap
            // by 56 / 72, about 0.78, which lets the tracker connect them.
            object body{40 + i, 30, 64, 128, 0.9f, {0.8f, 0, 0, 0}};
            // The vehicle scores 0.95 x 0.9 = 0.855 and the plate 0.95 x 0.6 = 0.57. Both come
            // from one cell and have the same box, so the weaker one is dropped.
            object vehicle{100, 50, 96, 48, 0.95f, {0, 0.9f, 0, 0.6f}};  // vehicle and plate from one cell
            ASSERT_EQ(send(h, -1, frame({body, vehicle}), 100 + i, 3), 0);
            QUIL_SKEL_RESULT_T* r = get(h);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->nFrameId, 100u + i);
            EXPECT_EQ(r->nUserTag, 3u);
            EXPECT_EQ(r->nOriginalWidth, kW);
            EXPECT_EQ(r->pUserData, reinterpret_cast<void*>(0x1000 + 100 + i));
            ASSERT_EQ(r->nObjectSize, 2u) << "the plate box lies on the vehicle's and is suppressed";
            const QUIL_SKEL_OBJECT_ITEM_T* b = find(r, "body");
            const QUIL_SKEL_OBJECT_ITEM_T* v = find(r, "vehicle");
            ASSERT_TRUE(b && v);
            expect_box(b->stRect, box_of(body));
            expect_box(v->stRect, box_of(vehicle));
            EXPECT_NEAR(b->fConfidence, 0.72f, 1e-3);
            EXPECT_NEAR(v->fConfidence, 0.855f, 1e-3);
            // The state is 0 on the frame that starts a track and 1 on those that continue it.
            EXPECT_EQ(b->eTrackState, i == 0 ? 0u : 1u);
            EXPECT_NE(b->nTrackId, 0u);
            EXPECT_NE(b->nTrackId, v->nTrackId);
            if (i == 0) {
                ids = {{"body", b->nTrackId}, {"vehicle", v->nTrackId}};
            } else {
                EXPECT_EQ(b->nTrackId, ids["body"]) << "a moving box keeps its id";
                EXPECT_EQ(v->nTrackId, ids["vehicle"]);
            }
            EXPECT_EQ(QUIL_SKEL_Release(r), 0);
            EXPECT_EQ(QUIL_SKEL_Release(r), kNotFound) << "Release twice";
        }
        // Checked for the first pipeline only. It relies on no earlier test in the process having
        // started a track; the tests above send no frame that is admitted.
        if (slots == 1) {
            std::set<uint64_t> first{ids["body"], ids["vehicle"]};
            EXPECT_EQ(first, (std::set<uint64_t>{1, 2})) << "a process's first tracker starts at 1";
        }
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    }
}

// An object in the stride-16 output (the echo model's outputs each start at the input's first
// byte): the second output is read where the card wrote it, with one output set and with four.
TEST_F(SkelE2E, AnObjectOfTheStride16OutputIsFoundAtItsBox) {
    ASSERT_EQ(init(s_models->path()), 0);
    // The highest float written is 5 x 2304 + 1310 = 12830, well short of the stride-8 objectness
    // at 4 x 9216 = 36864, so that output finds no object in this frame.
    constexpr size_t cells = (kW / 16) * (kH / 16);
    constexpr int gx = 30, gy = 20;  // cell 1310: beyond the stride-32 output's objectness
    constexpr size_t cell = gy * (kW / 16) + gx;
    std::vector<float> f(kFrameBytes / 4, 0.0f);
    f[0 * cells + cell] = 0.5f;
    f[1 * cells + cell] = 0.25f;
    // Sizes are stored in strides of 16 here: 80 pixels are 5 strides and 160 are 10.
    f[2 * cells + cell] = std::log(80.0f / 16);
    f[3 * cells + cell] = std::log(160.0f / 16);
    f[4 * cells + cell] = 0.9f;
    f[5 * cells + cell] = 0.8f;  // body
    std::vector<uint8_t> bytes(kFrameBytes);
    std::memcpy(bytes.data(), f.data(), kFrameBytes);
    m_blocks.push_back(std::make_unique<card_block>(kFrameBytes));
    ASSERT_TRUE(m_blocks.back()->ok());
    ASSERT_EQ(m_blocks.back()->put(bytes), 0);
    const ZV_VIDEO_FRAME_T frame = nv12(m_blocks.back()->phy());
    // The centre is (30.5 x 16, 20.25 x 16) = (488, 324), so the corner is (448, 244).
    const QUIL_SKEL_RECT_T want{(gx + 0.5f) * 16 - 40, (gy + 0.25f) * 16 - 80, 80, 160};
    for (uint32_t slots : {1u, 4u}) {
        SCOPED_TRACE(slots);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, slots);
        ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
        // The same picture is sent three times, so with several output sets more than the first
        // gets a chance to be read.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(send(h, -1, frame, 10 + i), 0);
            QUIL_SKEL_RESULT_T* r = get(h);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->nObjectSize, 1u);
            EXPECT_STREQ(r->pstObjectItems[0].pstrObjectCategory, "body");
            expect_box(r->pstObjectItems[0].stRect, want);
            EXPECT_NEAR(r->pstObjectItems[0].fConfidence, 0.72f, 1e-3);
            EXPECT_EQ(QUIL_SKEL_Release(r), 0);
        }
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    }
}

// A copy of the outputs to the host that fails gives its frame an empty result: with one output
// set the host buffer still holds the last frame's outputs, which must not be decoded again.
TEST_F(SkelE2E, AFailedCopyOfTheOutputsGivesAnEmptyResult) {
    ASSERT_EQ(init(s_models->path()), 0);
    QUIL_SKEL_HANDLE h = nullptr;
    // One output set means that each frame reuses the same host buffer, which is the situation
    // where old outputs could be decoded again.
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 1);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    const object body{40, 30, 64, 128, 0.9f, {0.8f, 0, 0, 0}};
    // The picture is uploaded before the loop, so that no transfer of the test itself uses up the
    // failure armed below.
    const ZV_VIDEO_FRAME_T& f = frame({body});
    // Reads the state of the emulated card's DMA node, whose text includes the number of refused
    // transfers.
    const auto dma = [] { return s_platform->node_control(1, "/dev/zv_pcie_dma", ""); };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string before = dma();
        // Armed for the middle frame only. The first frame fills the host buffer with a real
        // object, and the third shows that the pipeline recovers.
        if (i == 1) {
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_pcie_dma", "fail_next", "1"), "ok");
        }
        ASSERT_EQ(send(h, -1, f, 20 + i), 0);
        QUIL_SKEL_RESULT_T* r = get(h);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->nFrameId, 20u + i);
        EXPECT_EQ(r->nObjectSize, i == 1 ? 0u : 1u);
        if (i == 1) {
            // Shows that a transfer was really refused, so the empty result has the intended
            // cause.
            EXPECT_NE(dma().find("refused=1"), std::string::npos) << before << " -> " << dma();
        }
        EXPECT_EQ(QUIL_SKEL_Release(r), 0);
    }
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
}

// Results by callback on "skel_res_thread", filters from the configuration, and tracking off.
TEST_F(SkelE2E, ResultsByCallbackWithConfiguredFilters) {
    ASSERT_EQ(init(s_models->path()), 0);
    QUIL_SKEL_HANDLE h = nullptr;
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 4);
    float off = 1.0f, two = 2.0f;  // switches and counts travel as floats
    // The items hold pointers to the two floats, which therefore have to live until Create
    // returns.
    QUIL_SKEL_CONFIG_ITEM_T items[] = {{"track_disable", &off, sizeof off}, {"vehicle_max_target_count", &two, sizeof two}};
    p.stConfig = {2, items};
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    inbox box;
    ASSERT_EQ(QUIL_SKEL_RegisterResultCallback(h, inbox::callback, &box), 0);
    // three vehicles and three plates apart from each other
    std::vector<object> objects;
    // Neighbours are 30 cells or 240 pixels apart and the two rows 160 pixels, far more than the
    // box sizes. No box is suppressed, so the count limit alone decides how many remain.
    for (int k = 0; k < 3; ++k) {
        objects.push_back({10 + 30 * k, 30, 40, 40, 0.9f, {0, 0.9f, 0, 0}});
        objects.push_back({10 + 30 * k, 50, 40, 20, 0.9f, {0, 0, 0, 0.8f}});
    }
    objects.push_back({100, 60, 16, 16, 0.29f, {0.99f, 0, 0, 0}});  // objectness below 0.3
    ASSERT_EQ(send(h, -1, frame(objects), 7), 0);
    QUIL_SKEL_RESULT_T* r = box.take();
    ASSERT_NE(r, nullptr);
    {
        // The callback writes these fields on another thread, so they are read under its mutex.
        std::lock_guard<std::mutex> lock(box.m);
        EXPECT_EQ(box.handle, h);
        EXPECT_EQ(box.threads, (std::set<std::string>{"skel_res_thread"}));
    }
    std::map<std::string, int> per_class;
    // With tracking off each object has state 1 and track id 0.
    for (uint32_t i = 0; i < r->nObjectSize; ++i) {
        ++per_class[r->pstObjectItems[i].pstrObjectCategory];
        EXPECT_EQ(r->pstObjectItems[i].eTrackState, 1u);
        EXPECT_EQ(r->pstObjectItems[i].nTrackId, 0u);
    }
    EXPECT_EQ(per_class, (std::map<std::string, int>{{"vehicle", 2}, {"plate", 2}})) << "one limit for both classes";
    EXPECT_EQ(QUIL_SKEL_Release(r), 0);

    // unregistered: results wait for GetResult again
    ASSERT_EQ(QUIL_SKEL_RegisterResultCallback(h, nullptr, nullptr), 0);
    ASSERT_EQ(send(h, -1, frame({}), 8), 0);
    r = get(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nObjectSize, 0u);
    EXPECT_EQ(QUIL_SKEL_Release(r), 0);
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
}

// A confidence set below the built-in floor is stored as given but filters at the floor (0.3 for
// bodies, 0.5 for faces); one above it is used.
TEST_F(SkelE2E, ConfidenceBelowTheFloorFiltersAtTheFloor) {
    ASSERT_EQ(init(s_models->path()), 0);
    const struct {
        QUIL_SKEL_PPL_E ppl;
        const char* key;
        float low, high;     // below the floor, above it
        // Scores are objectness times class score. The body to keep has 0.9 x 0.6 = 0.54, above
        // the floor of 0.3 but below 0.7; the other has 0.225, above 0.1 but below the floor. For
        // faces the scores are 0.675 and 0.405 around a floor of 0.5.
        object kept, gone;   // passes at the floor; passes at `low` only
    } cases[] = {
        {QUIL_SKEL_PPL_HVCP, "body_confidence", 0.1f, 0.7f, {40, 30, 64, 128, 0.9f, {0.6f, 0, 0, 0}},
         {10, 30, 64, 128, 0.9f, {0.25f, 0, 0, 0}}},
        {QUIL_SKEL_PPL_FACE, "face_confidence", 0.3f, 0.7f, {50, 40, 48, 56, 0.9f, {0.75f}},
         {10, 40, 48, 56, 0.9f, {0.45f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(c.ppl, 1);
        float off = 1.0f;  // untracked: a new track would also need a score of 0.3 (faces 0.5)
        QUIL_SKEL_CONFIG_ITEM_T untracked{"track_disable", &off, sizeof off};
        p.stConfig = {1, &untracked};
        ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
        // Both values are set on the same running pipeline, so the second round also shows that a
        // change applies to the frames sent after it.
        for (float value : {c.low, c.high}) {
            SCOPED_TRACE(value);
            // The item's value pointer is not const, hence the cast.
            QUIL_SKEL_CONFIG_ITEM_T item{c.key, const_cast<float*>(&value), sizeof value};
            const QUIL_SKEL_CONFIG_T list{1, &item};
            ASSERT_EQ(QUIL_SKEL_SetConfig(h, &list), 0);
            const QUIL_SKEL_CONFIG_T* cfg = nullptr;
            ASSERT_EQ(QUIL_SKEL_GetConfig(h, &cfg), 0);
            for (uint32_t i = 0; i < cfg->nSize; ++i) {
                const char* key = cfg->pstItems[i].pstrKey;  // the last entry is empty
                if (key != nullptr && std::strcmp(key, c.key) == 0) {
                    EXPECT_FLOAT_EQ(*static_cast<const float*>(cfg->pstItems[i].pValue), value) << "stored as given";
                }
            }
            EXPECT_EQ(QUIL_SKEL_Release(const_cast<QUIL_SKEL_CONFIG_T*>(cfg)), 0);
            ASSERT_EQ(send(h, -1, frame({c.kept, c.gone}), 1), 0);
            QUIL_SKEL_RESULT_T* r = get(h);
            ASSERT_NE(r, nullptr);
            // at the floor only the kept object passes; at 0.7 neither does
            const uint32_t want = value == c.low ? 1u : 0u;
            EXPECT_EQ(r->nObjectSize, want);
            if (r->nObjectSize == 1) expect_box(r->pstObjectItems[0].stRect, box_of(c.kept));
            EXPECT_EQ(QUIL_SKEL_Release(r), 0);
        }
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    }
}

TEST_F(SkelE2E, FacePipelineGivesFacesWithoutTheUserTag) {
    ASSERT_EQ(init(s_models->path()), 0);
    QUIL_SKEL_HANDLE h = nullptr;
    // an odd size is refused as for the other pipelines
    for (const auto& [w, hh] : {std::pair<uint32_t, uint32_t>{1081, 1920}, {1080, 1919}}) {
        // One case has an odd width and the other an odd height, so each side is checked
        // separately.
        QUIL_SKEL_HANDLE_PARAM_T odd = handle_param(QUIL_SKEL_PPL_FACE, 2);
        odd.nWidth = w;
        odd.nHeight = hh;
        EXPECT_EQ(QUIL_SKEL_Create(&odd, &h), kIllegal) << w << "x" << hh;
    }
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_FACE, 2);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    EXPECT_EQ(wait_threads_named("face_post", 1), 1);
    uint64_t id = 0;
    for (int i = 0; i < 3; ++i) {
        object face{50 + i, 40, 48, 56, 0.9f, {0.9f}};
        object weak{20, 30, 48, 56, 0.49f, {0.99f}};  // objectness below the face threshold 0.5
        // The frame carries the tag 7, yet the face pipeline must report 0 in its result.
        ASSERT_EQ(send(h, -1, frame({face, weak}), i, 7), 0);
        QUIL_SKEL_RESULT_T* r = get(h);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->nUserTag, 0u);
        ASSERT_EQ(r->nObjectSize, 1u);
        EXPECT_STREQ(r->pstObjectItems[0].pstrObjectCategory, "face");
        expect_box(r->pstObjectItems[0].stRect, box_of(face));
        // The first frame sets the id that the next two have to repeat while the face moves 8
        // pixels per frame.
        if (i == 0) id = r->pstObjectItems[0].nTrackId;
        EXPECT_EQ(r->pstObjectItems[0].nTrackId, id);
        EXPECT_EQ(QUIL_SKEL_Release(r), 0);
    }
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
}

// Frames are refused before anything is taken; admitted frames are limited by nFrameDepth.
TEST_F(SkelE2E, FrameChecksAndInFlightAdmission) {
    ASSERT_EQ(init(s_models->path()), 0);
    QUIL_SKEL_HANDLE h = nullptr;
    // A depth of 1 makes the limit easy to reach: a second frame is refused until the first one's
    // result has been taken.
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 4, 1);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    const ZV_VIDEO_FRAME_T good = frame({});
    struct bad_case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*spoil)(ZV_VIDEO_FRAME_T&);
        int32_t code;
    };
    const bad_case cases[] = {
        {"zero width", [](ZV_VIDEO_FRAME_T& f) { f.u32Width = 0; }, kIllegal},
        {"zero size", [](ZV_VIDEO_FRAME_T& f) { f.u32FrameSize = 0; }, kIllegal},
        {"odd width", [](ZV_VIDEO_FRAME_T& f) { f.u32Width = 1023; }, kIllegal},
        {"stride 1928", [](ZV_VIDEO_FRAME_T& f) { f.u32PicStride[0] = 1928; }, kIllegal},
        {"no address", [](ZV_VIDEO_FRAME_T& f) { f.u64PhyAddr[0] = 0; }, kIllegal},
        {"NV21", [](ZV_VIDEO_FRAME_T& f) { f.enImgFormat = quil::skel::kFormatNv21; }, kNotSupport},
    };
    for (const bad_case& c : cases) {
        // Each case spoils a fresh copy, so a refusal has a single cause.
        ZV_VIDEO_FRAME_T f = good;
        c.spoil(f);
        EXPECT_EQ(send(h, 0, f, 1), c.code) << c.name;
    }
    // The place is held until the result is taken, not until the frame is processed. The checks
    // below therefore do not depend on how fast the model runs.
    ASSERT_EQ(send(h, 0, good, 1), 0);
    EXPECT_EQ(send(h, 0, good, 2), static_cast<int32_t>(0x80140123)) << "full";
    // A sender that waits and runs out of time gets another code than one that did not want to
    // wait.
    EXPECT_EQ(send(h, 50, good, 2), static_cast<int32_t>(0x80140127)) << "still full";
    QUIL_SKEL_RESULT_T* r = get(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nFrameId, 1u);
    // Result 1 has been taken but not released. Taking it is what makes room; the release just
    // frees the record.
    EXPECT_EQ(send(h, 0, good, 3), 0) << "room once the result is taken";
    QUIL_SKEL_RESULT_T* r3 = get(h);
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(r3->nFrameId, 3u);
    EXPECT_EQ(QUIL_SKEL_Release(r3), 0);
    // a waiting sender is let in when the caller takes a result on another thread
    ASSERT_EQ(send(h, 0, good, 4), 0);
    // Result 4 is fetched on its own thread because the next send waits without a limit. From a
    // single thread nobody would make room for it.
    auto taker = std::async(std::launch::async, [h] {
        QUIL_SKEL_RESULT_T* x = nullptr;
        const int32_t rc = QUIL_SKEL_GetResult(h, &x, 60000);
        if (rc == 0) QUIL_SKEL_Release(x);
        return rc;
    });
    EXPECT_EQ(send(h, -1, good, 5), 0);
    EXPECT_EQ(taker.get(), 0);
    // the caller holds result 1 past Destroy, and frame 5's result is never taken
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    EXPECT_EQ(QUIL_SKEL_Release(r), 0) << "a result held past Destroy is still freed by its Release";
}

// Pool references of the frame's blocks are given back on every path: a refused frame, a run,
// and a Destroy with results not taken.
TEST_F(SkelE2E, PoolReferencesAreBalancedOnEveryPath) {
    ASSERT_EQ(init(s_models->path()), 0);
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = kFrameBytes;
    // With a single block, a reference that was not given back makes the next GetBlock fail, which
    // turns a leak into a visible error.
    cfg.BlkCnt = 1;
    cfg.MetaSize = 0x100;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
    const ZV_POOL pool = QUIL_POOL_CreatePool(&cfg);
    ASSERT_NE(pool, ZV_INVALID_POOLID);
    const object body{60, 40, 64, 96, 0.9f, {0.9f, 0, 0, 0}};
    const std::vector<uint8_t> picture = frame_bytes({body});

    // the one block of the pool is free again only when every reference is back
    const auto in_block = [&](ZV_POOL from, uint32_t size, const std::function<void(const ZV_VIDEO_FRAME_T&)>& use) {
        // Gets the block, fills it with the picture, lets the caller use it as a frame, and then
        // checks that it can be obtained again.
        const ZV_BLK blk = QUIL_POOL_GetBlock(from, size, nullptr);
        ASSERT_NE(blk, 0u);
        const ZV_U64 phys = QUIL_POOL_Handle2PhysAddr(blk);
        ASSERT_LE(size, picture.size());
        ASSERT_EQ(quilrtMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(phys)), picture.data(), size,
                               QUIL_MEMCPY_HOST_TO_DEVICE),
                  0);
        use(nv12(phys, kW, kH, blk));
        // Drops the test's own reference. The block becomes free here if the library has already
        // given back all of its own.
        EXPECT_EQ(QUIL_POOL_ReleaseBlock(blk), 0);
        const ZV_BLK again = QUIL_POOL_GetBlock(from, size, nullptr);
        EXPECT_NE(again, 0u) << "a reference was left on the block";
        if (again != 0) {
            EXPECT_EQ(QUIL_POOL_ReleaseBlock(again), 0);
        }
    };
    const auto with_block = [&](const std::function<void(const ZV_VIDEO_FRAME_T&)>& use) {
        in_block(pool, kFrameBytes, use);
    };
    QUIL_SKEL_HANDLE h = nullptr;
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 4, 2);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    with_block([&](const ZV_VIDEO_FRAME_T& f) {
        // The stride of 1000 is smaller than the width of 1022, so the frame is refused. The
        // refusal must not leave a reference behind.
        ZV_VIDEO_FRAME_T odd = f;
        odd.u32Width = 1022;
        odd.u32PicStride[0] = 1000;
        EXPECT_EQ(send(h, 0, odd, 1), kIllegal);
        // Two frames share the same block, so it carries several references at once; the third
        // send exceeds the depth of 2.
        ASSERT_EQ(send(h, 0, f, 2), 0);
        EXPECT_EQ(send(h, 0, f, 3), 0);
        EXPECT_EQ(send(h, 0, f, 4), static_cast<int32_t>(0x80140123)) << "full";
        QUIL_SKEL_RESULT_T* r = get(h);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->nObjectSize, 1u) << "the model read the pool block";
        expect_box(r->pstObjectItems[0].stRect, box_of(body));
        EXPECT_EQ(QUIL_SKEL_Release(r), 0);
        r = get(h);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(QUIL_SKEL_Release(r), 0);
    });
    // Neither result is fetched, so the references have to come back through Destroy before the
    // block is checked.
    with_block([&](const ZV_VIDEO_FRAME_T& f) {
        ASSERT_EQ(send(h, -1, f, 5), 0);
        ASSERT_EQ(send(h, -1, f, 6), 0);
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0) << "Destroy with results not taken returns";
    });
    EXPECT_EQ(QUIL_POOL_DestroyPool(pool), 0);

    // a run that fails (the frame claims more bytes than its block holds) still gives back
    // the references and answers the frame
    cfg.BlkSize = 0x10000;
    const ZV_POOL small = QUIL_POOL_CreatePool(&cfg);
    ASSERT_NE(small, ZV_INVALID_POOLID);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    in_block(small, 0x10000, [&](const ZV_VIDEO_FRAME_T& f) {
        // The send succeeds, and the failure shows up later as a result without objects instead of
        // a missing one.
        ASSERT_EQ(send(h, -1, f, 7), 0);
        QUIL_SKEL_RESULT_T* r = get(h);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->nObjectSize, 0u);
        EXPECT_EQ(QUIL_SKEL_Release(r), 0);
    });
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    EXPECT_EQ(QUIL_POOL_DestroyPool(small), 0);
}

// The card's virtual NPU mode decides which npu types Create admits and which affinity mask
// a model of each type gets.
TEST_F(SkelE2E, VirtualNpuRulesAndAffinityMasks) {
    ASSERT_EQ(init(s_models->path()), 0);
    // Pairs a card mode with an npu type requested at Create. The same type can be admitted in one
    // mode and refused in another, such as 4 and 8.
    struct create_case {
        ZV_ENGINE_NPU_MODE_T mode;
        uint32_t npu_type;
        bool admitted;
    };
    const create_case creates[] = {
        {ZV_ENGINE_VIRTUAL_NPU_DISABLE, 0, true},    {ZV_ENGINE_VIRTUAL_NPU_DISABLE, 1, false},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 0, true},        {ZV_ENGINE_VIRTUAL_NPU_STD, 4, true},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 3, false},       {ZV_ENGINE_VIRTUAL_NPU_STD, 8, false},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 8, true}, {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 16, true},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 4, false},
    };
    for (const create_case& c : creates) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " npu type " << c.npu_type);
        // Switching the mode restarts the engine, so no pipeline may be alive here. Each admitted
        // one is destroyed at the end of its round.
        engine_mode(c.mode);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 1, 1, c.npu_type);
        const int32_t rc = QUIL_SKEL_Create(&p, &h);
        EXPECT_EQ(rc, c.admitted ? 0 : kIllegal) << std::hex << rc;
        if (rc == 0) {
            // An admitted type also has to run a frame, so that an accepted but unusable affinity
            // would be noticed.
            ASSERT_EQ(send(h, -1, frame({}), 1), 0) << "the model runs";
            QUIL_SKEL_RESULT_T* r = get(h);
            if (r) {
                EXPECT_EQ(QUIL_SKEL_Release(r), 0);
            }
            EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
        }
    }
    // a model of type 1 is refused under the standard mode at Create
    {
        model_dir big({{"hvcp_algo_model_V1.0.0.zvmodel", detection_model(9, 1)}});
        EXPECT_EQ(QUIL_SKEL_DeInit(), 0);
        ASSERT_EQ(init(big.path()), 0);
        engine_mode(ZV_ENGINE_VIRTUAL_NPU_STD);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP);
        // The default npu type 0 is admitted in this mode according to the table above, so the
        // refusal comes from the type of the model.
        EXPECT_EQ(QUIL_SKEL_Create(&p, &h), kIllegal);
    }

    // the mask table of the model check, per card mode
    struct mask_case {
        ZV_ENGINE_NPU_MODE_T mode;
        int32_t model_type;
        uint32_t npu_type;
        int32_t rc;
        uint32_t mask;
    };
    // With virtual NPUs disabled the mask is 7 whatever npu type is asked for. In standard mode a
    // non-zero type is the mask itself and 0 selects 2. In big-little mode the type's bits sit
    // three places higher: 8 gives 1, 16 gives 2 and 24 gives 3. A model of type 1 there can use
    // mask 1 alone, so a request for 16 is refused.
    const mask_case masks[] = {
        {ZV_ENGINE_VIRTUAL_NPU_DISABLE, 2, 5, 0, 7},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 0, 0, 0, 2},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 0, 4, 0, 4},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 0, 3, 0, 3},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 1, 0, kIllegal, 0},
        {ZV_ENGINE_VIRTUAL_NPU_STD, 2, 0, kIllegal, 0},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 2, 0, kIllegal, 0},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 1, 0, 0, 1},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 1, 8, 0, 1},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 1, 16, kIllegal, 0},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 0, 0, 0, 2},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 0, 16, 0, 2},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 0, 8, 0, 1},
        {ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE, 0, 24, 0, 3},
    };
    // The check is called directly on a pipeline object with a hand-made record, without Create
    // and without loading a model.
    quil::skel::SKEL_HANDLE_RECORD_T record;
    record.nDeviceId = 1;
    quil::skel::CHVCP pipeline(record);
    for (const mask_case& c : masks) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.model_type << " npu " << c.npu_type);
        engine_mode(c.mode);
        // 99 is not an expected mask, so a call that reports success without setting the mask is
        // caught.
        uint32_t mask = 99;
        EXPECT_EQ(pipeline.CheckModelVNpu("m", c.model_type, c.npu_type, mask), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(mask, c.mask);
        }
    }
}

// A frame of another size than the model input goes through the crop-resize on the engine that
// "SKEL_RESIZE_INTF_TYPE" selects; the boxes come back in frame coordinates.
class recording_resizer : public quil::skel::IFrameResizer {
public:
    // Takes the card address of a finished model input, which must stay allocated while this
    // resizer is installed.
    explicit recording_resizer(uint64_t image) : m_image(image) {}
    int32_t CropResize(uint32_t engine, const ZV_VIDEO_FRAME_T& src, ZV_VIDEO_FRAME_T& dst) override {
        // The pipeline calls this while the test thread owns the object, so the recorded lists are
        // shared under the mutex.
        std::lock_guard<std::mutex> lock(m);
        engines.push_back(engine);
        sources.push_back(src.u32Width);
        // Copies the prepared picture instead of scaling, so the decoded box is known in advance
        // and the test can concentrate on the choice of engine and the mapping to frame
        // coordinates.
        return QUIL_DMA_MemCopy(dst.u64PhyAddr[0], m_image, kFrameBytes);
    }
    std::mutex m;
    std::vector<uint32_t> engines;
    std::vector<uint32_t> sources;

private:
    uint64_t m_image;
};

class failing_resizer : public quil::skel::IFrameResizer {
public:
    int32_t CropResize(uint32_t, const ZV_VIDEO_FRAME_T&, ZV_VIDEO_FRAME_T&) override {
        ++calls;
        return static_cast<int32_t>(0x800D0114u);
    }
    // Atomic because the count is raised by the pipeline and read by the test.
    std::atomic<int> calls{0};
};

TEST_F(SkelE2E, OtherFrameSizesAreCropResizedOnTheChosenEngine) {
    ASSERT_EQ(init(s_models->path()), 0);
    // the model input as the resize leaves it: a box reaching past the right edge
    const object body{120, 40, 96, 64, 0.9f, {0.9f, 0, 0, 0}};
    card_block model_input(kFrameBytes);
    ASSERT_TRUE(model_input.ok());
    ASSERT_EQ(model_input.put(frame_bytes({body})), 0);
    recording_resizer resizer(model_input.phy());
    // The resizer is a process-wide setting that refers to a local object. It has to be reset
    // before the object goes out of scope, or later pipelines would call into a dead one.
    quil::skel::SetFrameResizer(&resizer);
    // Nothing is written to this block: the recording resizer ignores the pixels of the source
    // frame.
    card_block big(1920 * 1080 * 3 / 2);
    ASSERT_TRUE(big.ok());
    // Engine 2 is used when the variable is unset. The name is case-sensitive: vgp in lower case
    // is not recognised and gives 0, the same as VPP.
    const struct {
        const char* value;
        uint32_t engine;
    } choices[] = {{nullptr, 2}, {"TDP", 1}, {"VPP", 0}, {"VGP", 2}, {"vgp", 0}};
    for (const auto& c : choices) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            ::setenv("SKEL_RESIZE_INTF_TYPE", c.value, 1);
        else
            ::unsetenv("SKEL_RESIZE_INTF_TYPE");
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 1);
        ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
        ASSERT_EQ(send(h, -1, nv12(big.phy(), 1920, 1080), 1), 0);
        QUIL_SKEL_RESULT_T* r = get(h);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->nObjectSize, 1u);
        const QUIL_SKEL_RECT_T want = box_of(body);
        // 1920 / 1024 and 1080 / 576 are both 1.875, so the frame fills the model input without
        // padding and one factor maps both axes. The left edge at 916 becomes 1717.5.
        const float x1 = want.fX * 1.875f, y1 = want.fY * 1.875f;
        const float x2 = std::min((want.fX + want.fW) * 1.875f, 1919.0f);
        EXPECT_NEAR(r->pstObjectItems[0].stRect.fX, x1, 0.1f);
        EXPECT_NEAR(r->pstObjectItems[0].stRect.fY, y1, 0.1f);
        EXPECT_NEAR(r->pstObjectItems[0].stRect.fW, x2 - x1, 0.1f) << "limited to x 1919";
        EXPECT_NEAR(r->pstObjectItems[0].stRect.fH, want.fH * 1.875f, 0.1f);
        EXPECT_EQ(QUIL_SKEL_Release(r), 0);
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
        std::lock_guard<std::mutex> lock(resizer.m);
        ASSERT_FALSE(resizer.engines.empty());
        // The lists grow over all rounds, so the last entry belongs to the round just run.
        EXPECT_EQ(resizer.engines.back(), c.engine);
        EXPECT_EQ(resizer.sources.back(), 1920u);
    }
    ::unsetenv("SKEL_RESIZE_INTF_TYPE");
    quil::skel::SetFrameResizer(nullptr);

    // a crop-resize that fails: the frame still gets its (empty) result
    failing_resizer failing;
    quil::skel::SetFrameResizer(&failing);
    QUIL_SKEL_HANDLE h = nullptr;
    QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 1);
    ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
    ASSERT_EQ(send(h, -1, nv12(big.phy(), 1920, 1080), 1), 0);
    QUIL_SKEL_RESULT_T* r = get(h);
    ASSERT_NE(r, nullptr);
    // The failure reaches the caller as an empty result, so a waiting GetResult is still answered.
    EXPECT_EQ(r->nObjectSize, 0u);
    EXPECT_EQ(QUIL_SKEL_Release(r), 0);
    EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    quil::skel::SetFrameResizer(nullptr);
    // One call for one frame: a failed resize is not tried again.
    EXPECT_EQ(failing.calls.load(), 1);
}

// A resizer that copies the first model-input bytes of the frame into the model input (so each
// frame's own objects reach the model) and fails for 640-wide frames.
class copying_resizer : public quil::skel::IFrameResizer {
public:
    int32_t CropResize(uint32_t, const ZV_VIDEO_FRAME_T& src, ZV_VIDEO_FRAME_T& dst) override {
        // The width alone selects the failure, so one resizer serves the whole mixed sequence and
        // the outcome of a frame can be read from its size.
        if (src.u32Width == 640) return static_cast<int32_t>(0x800D0114u);
        return QUIL_DMA_MemCopy(dst.u64PhyAddr[0], src.u64PhyAddr[0], kFrameBytes);
    }
};

// Frames in flight come back in their order, each with its own objects: frames of the model's
// size, 1280x720 frames crop-resized into the one model-input frame (two in a row), and frames
// whose crop-resize fails, with two output sets (one run at a time) and with four (two runs).
TEST_F(SkelE2E, FramesInFlightComeBackInOrderWithTheirOwnObjects) {
    ASSERT_EQ(init(s_models->path()), 0);
    copying_resizer resizer;
    quil::skel::SetFrameResizer(&resizer);
    enum kind { direct, resized, failing };
    // Two resized frames in a row compete for the one model-input frame, and the failing one sits
    // between resized ones, so an input left over from a neighbour would show up.
    const kind cycle[] = {direct, resized, resized, failing, resized, direct};
    constexpr int frames = 18;
    std::vector<std::unique_ptr<card_block>> blocks;
    std::vector<ZV_VIDEO_FRAME_T> sent;
    std::vector<QUIL_SKEL_RECT_T> want;
    for (int i = 0; i < frames; ++i) {
        // Each frame's body lies two cells or 16 pixels further right, so a result holding another
        // frame's object misses its expected box by far more than the tolerance.
        const object body{20 + 2 * i, 30, 64, 96, 0.9f, {0.9f, 0, 0, 0}};
        const kind k = cycle[i % 6];
        // The heights are 576, 720 and 360, all 16:9, so no letterbox padding enters the expected
        // boxes.
        const uint32_t w = k == direct ? kW : k == resized ? 1280 : 640, h = w * 9 / 16;
        // The crafted bytes have the length of a model input, which is more than a 640x360 picture
        // needs, so small frames get a larger block.
        blocks.push_back(std::make_unique<card_block>(std::max<size_t>(w * h * 3 / 2, kFrameBytes)));
        ASSERT_TRUE(blocks.back()->ok());
        ASSERT_EQ(blocks.back()->put(frame_bytes({body})), 0);
        sent.push_back(nv12(blocks.back()->phy(), w, h));
        QUIL_SKEL_RECT_T box = box_of(body);
        const float scale = k == resized ? 1.25f : 1.0f;  // 1280x720 fills the model input at 0.8
        // A width of 0 marks the frames whose resize fails; the loop below then expects no
        // objects.
        want.push_back({box.fX * scale, box.fY * scale, k == failing ? 0.0f : box.fW * scale, box.fH * scale});
    }
    for (uint32_t slots : {2u, 4u}) {
        SCOPED_TRACE(slots);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, slots, 8);
        float off = 1.0f;
        QUIL_SKEL_CONFIG_ITEM_T items[] = {{"track_disable", &off, sizeof off}};
        p.stConfig = {1, items};
        ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
        // With four sets the second run worker has to appear, so it is waited for. With two sets
        // no numbered worker may exist.
        EXPECT_EQ(slots == 4 ? wait_threads_named("hvcp_run_2", 1) : threads_named("hvcp_run_1"), slots == 4 ? 1 : 0)
            << "two runs in flight only with three sets or more";
        // The 18 frames exceed the depth of 8, so sending them all before taking a result would
        // block forever. A second thread sends while this one receives.
        auto sender = std::async(std::launch::async, [&] {
            // Returns the number of frames accepted, so a refused send shows up as a smaller
            // count.
            for (int i = 0; i < frames; ++i)
                if (send(h, -1, sent[static_cast<size_t>(i)], 500 + static_cast<uint64_t>(i)) != 0) return i;
            return frames;
        });
        int taken = 0;
        for (; taken < frames; ++taken) {
            // The position in the sequence is the expected index; any reordering shows as a wrong
            // frame id.
            const int i = taken;
            SCOPED_TRACE(i);
            QUIL_SKEL_RESULT_T* r = get(h);
            if (r == nullptr) break;
            EXPECT_EQ(r->nFrameId, 500u + static_cast<uint64_t>(i)) << "results in frame order";
            const QUIL_SKEL_RECT_T& box = want[static_cast<size_t>(i)];
            if (box.fW == 0) {
                EXPECT_EQ(r->nObjectSize, 0u) << "the failed crop-resize";
            } else if (r->nObjectSize != 1) {
                ADD_FAILURE() << r->nObjectSize << " objects";
            } else {
                expect_box(r->pstObjectItems[0].stRect, box);
            }
            EXPECT_EQ(QUIL_SKEL_Release(r), 0);
        }
        // Destroy has to come before waiting for the sender, which may be blocked on a full
        // pipeline that nobody empties any more.
        if (taken < frames) {
            // a sender still waiting for room gives up when the teardown begins
            EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
            (void)sender.get();
            break;
        }
        EXPECT_EQ(sender.get(), frames);
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
    }
    quil::skel::SetFrameResizer(nullptr);
}

// The built-in resizer on the card's VPP, TDP and VGP: a frame into the 1024x576 model
// input, which the test reads back and compares with the engine reference; the frame gets its
// result.
class checking_resizer : public quil::skel::IFrameResizer {
public:
    int32_t CropResize(uint32_t engine, const ZV_VIDEO_FRAME_T& src, ZV_VIDEO_FRAME_T& dst) override {
        // The real resize runs first and its return code is passed on, so the pipeline behaves as
        // it would without this wrapper.
        const int32_t rc = quil::skel::DefaultFrameResizer().CropResize(engine, src, dst);
        std::lock_guard<std::mutex> lock(m);
        calls.push_back({engine, rc});
        if (rc == 0) {
            input.assign(kFrameBytes, 0);
            // The model input is read back before returning, while it still holds this frame's
            // picture.
            EXPECT_EQ(quilrtMemcpy(input.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(dst.u64PhyAddr[0])),
                                   kFrameBytes, QUIL_MEMCPY_DEVICE_TO_HOST),
                      0);
            width = dst.u32Width;
        }
        return rc;
    }
    std::mutex m;
    std::vector<std::pair<uint32_t, int32_t>> calls;
    std::vector<uint8_t> input;
    uint32_t width = 0;
};

// The TDP scaler's rule on NV12: each plane sampled bilinearly at steps in 1/1024 of a pixel.
std::vector<uint8_t> tdp_reference(const uint8_t* in, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh) {
    std::vector<uint8_t> out(ow * oh * 3 / 2);
    // Steps are in units of 1/1024 source pixel: doubling a width of 512 to 1024 gives 512, half a
    // pixel per output pixel.
    const long long hs = (static_cast<long long>(w) << 10) / ow, vs = (static_cast<long long>(h) << 10) / oh;
    auto pos = [](long long i, long long s, long long n) {
        // Aligns the pixel centres and limits the position to the picture. At a step of 512,
        // output 0 lands at -256 and is moved to 0, and output 1 lands at 256, a quarter of the
        // way between the first two pixels.
        return std::min<long long>(std::max<long long>(i * s + s / 2 - 512, 0), (n - 1) * 1024);
    };
    // a plane of pw x ph samples `step` bytes apart in rows of `pitch` bytes, into qw x qh
    auto plane = [&](const uint8_t* src, uint8_t* dst, uint32_t pw, uint32_t ph, uint32_t qw, uint32_t qh,
                     uint32_t step, uint32_t pitch, uint32_t opitch) {
        for (uint32_t y = 0; y < qh; ++y)
            for (uint32_t x = 0; x < qw; ++x) {
                // Chroma can use the luma steps, because both its source and its target are half
                // as large.
                const long long px = pos(x, hs, pw), py = pos(y, vs, ph);
                const uint32_t x0 = static_cast<uint32_t>(px / 1024), y0 = static_cast<uint32_t>(py / 1024);
                // At the right and bottom edge the neighbour is the last pixel itself, so nothing
                // is read outside the plane.
                const uint32_t x1 = std::min(x0 + 1, pw - 1), y1 = std::min(y0 + 1, ph - 1);
                const long long fx = px % 1024, fy = py % 1024;
                auto at = [&](uint32_t xx, uint32_t yy) { return static_cast<long long>(src[yy * pitch + xx * step]); };
                const long long top = at(x0, y0) * (1024 - fx) + at(x1, y0) * fx;
                const long long bot = at(x0, y1) * (1024 - fx) + at(x1, y1) * fx;
                // The two pairs of weights multiply to a total of 1 << 20; adding half of that
                // before the shift rounds to the nearest value.
                const long long v = (top * (1024 - fy) + bot * fy + (1 << 19)) >> 20;
                dst[y * opitch + x * step] = static_cast<uint8_t>(std::min<long long>(255, std::max<long long>(0, v)));
            }
    };
    plane(in, out.data(), w, h, ow, oh, 1, w, ow);
    // The two chroma components are interleaved, so each is scaled as its own plane starting at
    // byte c, with samples 2 bytes apart.
    for (int c = 0; c < 2; ++c)
        plane(in + w * h + c, out.data() + ow * oh + c, w / 2, h / 2, ow / 2, oh / 2, 2, w, ow);
    return out;
}

// The VGP scaler's rule on NV12 (YUV in and out, so no conversion): chroma replicated to every
// pixel, each channel bilinear in 1/64 pixel at the enlarging step (in x 1024 + out / 2) / out,
// horizontally (rounded) then vertically, and chroma averaged over each 2x2 block on writing.
std::vector<uint8_t> vgp_reference(const uint8_t* in, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh) {
    auto taps = [](uint32_t o, uint32_t step, uint32_t n, uint32_t& i0, uint32_t& i1, int& f) {
        // The position is in 1/64 pixel with centres aligned. At a step of 512, output 1 gives 3 x
        // 512 x 32 / 1024 - 32 = 16, a quarter of a pixel.
        long long pos = ((2ll * o + 1) * step * 32 >> 10) - 32;
        pos = std::min<long long>(std::max<long long>(pos, 0), (n - 1) * 64ll);
        // The upper bits give the source pixel and the lower six the weight of its neighbour,
        // which stays inside the picture at the edge.
        i0 = static_cast<uint32_t>(pos >> 6), f = static_cast<int>(pos & 63), i1 = std::min(i0 + 1, n - 1);
    };
    // Adding half the output size rounds the step to the nearest unit, whereas the TDP step is cut
    // off. For 512 to 1024 both give 512.
    const uint32_t fw = (w * 1024 + 512) / ow, fh = (h * 1024 + 512) / oh;
    auto sample = [&](uint32_t x, uint32_t y, int c) {
        // Channel 0 is luma. The others read the interleaved pair that covers the pixel's 2x2
        // block, so x is made even and y is halved.
        return static_cast<int>(c == 0 ? in[y * w + x] : in[w * h + (y / 2) * w + (x & ~1u) + (c - 1)]);
    };
    // mid has the output width but still the source height; full has the output size. Both hold
    // three channels for every pixel.
    std::vector<int> mid(static_cast<size_t>(ow) * h * 3), full(static_cast<size_t>(ow) * oh * 3);
    for (uint32_t x = 0; x < ow; ++x) {
        uint32_t a, b;
        int f;
        taps(x, fw, w, a, b, f);
        for (uint32_t y = 0; y < h; ++y)
            for (int c = 0; c < 3; ++c)
                mid[(y * ow + x) * 3 + c] = (sample(a, y, c) * (64 - f) + sample(b, y, c) * f + 32) >> 6;
    }
    // The vertical pass works on the already rounded results of the horizontal one. Swapping the
    // passes, or rounding once at the end, could change single values and break the exact
    // comparison.
    for (uint32_t y = 0; y < oh; ++y) {
        uint32_t a, b;
        int f;
        taps(y, fh, h, a, b, f);
        for (uint32_t x = 0; x < ow; ++x)
            for (int c = 0; c < 3; ++c)
                full[(y * ow + x) * 3 + c] =
                    (mid[(a * ow + x) * 3 + c] * (64 - f) + mid[(b * ow + x) * 3 + c] * f + 32) >> 6;
    }
    std::vector<uint8_t> out(ow * oh * 3 / 2);
    for (uint32_t i = 0; i < ow * oh; ++i) out[i] = static_cast<uint8_t>(full[i * 3]);
    for (uint32_t cy = 0; cy < oh / 2; ++cy)
        for (uint32_t cx = 0; cx < ow / 2; ++cx)
            for (int c = 1; c < 3; ++c) {
                // Chroma was scaled at full resolution, so each stored sample is the mean of four
                // pixels; the 2 added before dividing by 4 rounds it.
                int sum = 0;
                for (uint32_t y = cy * 2; y < cy * 2 + 2; ++y)
                    for (uint32_t x = cx * 2; x < cx * 2 + 2; ++x) sum += full[(y * ow + x) * 3 + c];
                out[ow * oh + cy * ow + cx * 2 + (c - 1)] = static_cast<uint8_t>((sum + 2) / 4);
            }
    return out;
}

// Mean absolute difference of two equally long pictures.
double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Pictures of different length give a huge difference, so the caller's limit fails and the
    // loop does not read past the shorter one.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

// Each engine crop-resizes a bw x bh frame into the model input; VPP and TDP are exact against
// their references, VGP too where its reference applies (enlarging), else it is held to the
// bilinear picture on average.
void crop_resize_on_the_card_engines(uint32_t bw, uint32_t bh) {
    // The pattern covers the chroma rows too. Slow slopes in both directions are overlaid with a
    // small texture, so that a shifted, swapped or badly rounded sample changes the bytes.
    std::vector<uint8_t> picture(bw * bh * 3 / 2);
    for (uint32_t y = 0; y < bh * 3 / 2; ++y)
        for (uint32_t x = 0; x < bw; ++x) picture[y * bw + x] = static_cast<uint8_t>(x / 3 + y / 5 + (x * y) % 7);
    card_block big(picture.size());
    ASSERT_TRUE(big.ok());
    ASSERT_EQ(big.put(picture), 0);
    // Indexed by engine number, so the order has to stay VPP, TDP, VGP. The last entry is empty
    // when the frame is shrunk.
    const std::vector<uint8_t> want[3] = {
        vpp_ref::reference(picture.data(), vpp_ref::NV12, bw, bh, bw, vpp_ref::NV12, kW, kH, kW),
        tdp_reference(picture.data(), bw, bh, kW, kH),
        bw < kW ? vgp_reference(picture.data(), bw, bh, kW, kH) : std::vector<uint8_t>{}};
    const struct {
        const char* kind;
        uint32_t engine;
    } engines[] = {{"VPP", 0}, {"TDP", 1}, {"VGP", 2}};
    for (const auto& e : engines) {
        SCOPED_TRACE(e.kind);
        // A fresh resizer for each engine, so that exactly one call is expected from the single
        // frame.
        checking_resizer resizer;
        quil::skel::SetFrameResizer(&resizer);
        ::setenv("SKEL_RESIZE_INTF_TYPE", e.kind, 1);
        QUIL_SKEL_HANDLE h = nullptr;
        QUIL_SKEL_HANDLE_PARAM_T p = handle_param(QUIL_SKEL_PPL_HVCP, 1);
        ASSERT_EQ(QUIL_SKEL_Create(&p, &h), 0);
        ASSERT_EQ(send(h, -1, nv12(big.phy(), bw, bh), 1), 0);
        QUIL_SKEL_RESULT_T* r = nullptr;
        // Only the arrival of the result counts here. The picture is a test pattern and not a
        // crafted output, so its objects are not checked.
        EXPECT_EQ(QUIL_SKEL_GetResult(h, &r, 180000), 0);  // the bound only ends a hung run
        if (r != nullptr) {
            EXPECT_EQ(QUIL_SKEL_Release(r), 0);
        }
        EXPECT_EQ(QUIL_SKEL_Destroy(h), 0);
        ::unsetenv("SKEL_RESIZE_INTF_TYPE");
        // Reset after Destroy and before the local resizer goes out of scope.
        quil::skel::SetFrameResizer(nullptr);
        std::lock_guard<std::mutex> lock(resizer.m);
        ASSERT_EQ(resizer.calls.size(), 1u);
        // The engine number must be the one named by the variable, and the code 0 means that the
        // real engine accepted the job.
        EXPECT_EQ(resizer.calls[0], (std::pair<uint32_t, int32_t>{e.engine, 0})) << "the chosen engine, done";
        EXPECT_EQ(resizer.width, kW);
        if (!want[e.engine].empty()) {
            EXPECT_TRUE(resizer.input == want[e.engine]) << "the model input is the engine's scaled picture";
        } else {
            // Without an exact reference the TDP picture stands in as a plain bilinear one, and
            // the bytes may differ by at most 2 on average.
            EXPECT_LE(mean_difference(resizer.input, want[1]), 2.0) << "the model input is the scaled picture";
        }
    }
}

TEST_F(SkelE2E, CropResizeOnTheCardEngines) {
    ASSERT_EQ(init(s_models->path()), 0);
    // 512x288 is enlarged by exactly 2, so all three engines have a reference and are compared
    // byte for byte.
    crop_resize_on_the_card_engines(kW / 2, kH / 2);
}

TEST_F(SkelE2E, A1080pFrameIsShrunkOnTheCardEngines) {
    ASSERT_EQ(init(s_models->path()), 0);
    // 1920x1080 is shrunk by 1.875, so VPP and TDP are compared exactly and VGP by its mean
    // difference.
    crop_resize_on_the_card_engines(1920, 1080);
}

}  // namespace
