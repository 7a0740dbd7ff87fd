#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "mem_mgr.hpp"
#include "stage.hpp"

namespace quil::skel {
namespace {

std::vector<std::pair<uint64_t, void*>> g_released;

void Record(uint64_t address, void* context, uint64_t /*memType*/) { g_released.emplace_back(address, context); }

TEST(SkelMemMgr, RegisterReleaseAndReleaseAll) {
    g_released.clear();
    CMemMgr mgr;
    int a = 0, b = 0;
    EXPECT_EQ(mgr.RegisterMem(0x1000, &a, 0, Record), 0);
    EXPECT_EQ(mgr.RegisterMem(0x1000, &b, 0, Record), 0);  // the first entry is released first
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].second, &a);
    EXPECT_EQ(mgr.GetCount(), 1u);
    EXPECT_EQ(mgr.ReleaseMem(0x1000), 0);
    EXPECT_EQ(g_released.back().second, &b);
    EXPECT_EQ(mgr.ReleaseMem(0x1000), -1);  // twice
    EXPECT_EQ(mgr.ReleaseMem(0x2000), -1);
    mgr.RegisterMem(0x3000, &a, 0, Record);
    mgr.RegisterMem(0x4000, &a, 0, nullptr);
    mgr.RegisterMem(0x5000, &b, 0, Record);
    EXPECT_EQ(mgr.ReleaseAll(), 0);
    EXPECT_EQ(mgr.GetCount(), 0u);
    EXPECT_EQ(g_released.size(), 4u);
}

std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

TEST(SkelThreadPool, NamesRunsEveryTaskAndRefusesAfterStop) {
    EXPECT_EQ(CThreadPool::WorkerName("face_post", 1, 0), "face_post");
    EXPECT_EQ(CThreadPool::WorkerName("p", 3, 2), "p_3");
    CThreadPool pool(3, "skp", {0, 0, 0}, 0);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 50; ++i) results.push_back(pool.enqueue([i] { return i * 2; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get(), i * 2);
    // Each worker has named itself by the time it ran a task; wait until all three show.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::future<void>> held;
    std::atomic<int> started{0};
    for (int i = 0; i < 3; ++i) held.push_back(pool.enqueue([open, &started] { ++started; open.wait(); }));
    while (started.load() < 3) std::this_thread::yield();
    const std::set<std::string> names = ThreadNames();
    gate.set_value();
    for (auto& f : held) f.get();
    EXPECT_TRUE(names.count("skp_1") && names.count("skp_2") && names.count("skp_3"));
    pool.Shutdown();
    EXPECT_THROW(pool.enqueue([] { return 0; }), std::runtime_error);
}

struct Frame : CSkelFrame {};

struct Owner : IFrameRelease {
    std::mutex mutex;
    std::condition_variable cv;
    int released = 0;
    void ReleaseFrame(CSkelFrame*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++released;
        cv.notify_all();
    }
};

// A stage whose worker has a context (or not) without a card, and whose processing waits for a gate.
class GatedStage : public CStage {
public:
    GatedStage(bool context) : CStage("gated_stage", 0), m_context_ok(context) {}
    ~GatedStage() override { Stop(); }
    int ProcessFrame(CSkelFrame*) override {
        ++m_taken;
        m_open.wait();
        return 1;
    }
    std::promise<void> m_gate;
    std::shared_future<void> m_open = m_gate.get_future().share();
    std::atomic<int> m_taken{0};

protected:
    bool OpenContext() override { return m_context_ok; }
    void CloseContext() override {}

private:
    bool m_context_ok;
};

TEST(SkelStage, PushRulesAndQueueLimit) {
    Owner owner;
    Frame frames[4];
    for (Frame& f : frames) f.pOwner = &owner;
    GatedStage stage(true);
    EXPECT_FALSE(stage.Push(&frames[0]));  // not started
    stage.SetQueueLimit(2);
    ASSERT_TRUE(stage.Start());
    ASSERT_TRUE(stage.Push(&frames[0]));
    while (stage.m_taken.load() < 1) std::this_thread::yield();  // the worker holds frame 0
    EXPECT_TRUE(stage.Push(&frames[1]));
    EXPECT_TRUE(stage.Push(&frames[2]));
    EXPECT_FALSE(stage.Push(&frames[3]));  // two queued
    stage.m_gate.set_value();
    stage.Stop();
    EXPECT_FALSE(stage.Push(&frames[3]));
    EXPECT_EQ(owner.released, 3);
}

TEST(SkelStage, AWorkerWithoutContextGivesFramesBackSoStopEnds) {
    Owner owner;
    Frame frames[3];
    GatedStage stage(false);
    ASSERT_TRUE(stage.Start());
    for (Frame& f : frames) {
        f.pOwner = &owner;
        ASSERT_TRUE(stage.Push(&f));
    }
    stage.Stop();
    EXPECT_EQ(owner.released, 3);
    EXPECT_EQ(stage.m_taken.load(), 0);
}

TEST(SkelStage, DestroyingAStartedStageGivesEveryFrameBackOnce) {
    Owner owner;
    Frame frames[2];
    {
        GatedStage stage(true);
        ASSERT_TRUE(stage.Start());
        for (Frame& f : frames) {
            f.pOwner = &owner;
            ASSERT_TRUE(stage.Push(&f));
        }
        stage.m_gate.set_value();
    }  // Stop in the destructor drains the queue; every frame is given back once
    EXPECT_EQ(owner.released, 2);
}

}  // namespace
}  // namespace quil::skel
