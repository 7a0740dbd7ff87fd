// Contexts and thread bindings over the echoing test transport.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "rt_fixture.hpp"

namespace {

using namespace rt_test;

s32 id_of(quilrtContext c) {
    s32 id = -1;
    EXPECT_EQ(quilrtGetContextId(c, &id), 0);
    return id;
}

quilrtContext current() {
    quilrtContext c = nullptr;
    return quilrtGetCurrentContext(&c) == 0 ? c : nullptr;
}

TEST(Context, IdsCountUpAndAreNeverReused) {
    card c;
    quilrtContext def = current();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(id_of(def), 1);
    auto two = c.dev->contexts().create_context();
    auto three = c.dev->contexts().create_context();
    EXPECT_EQ(id_of(two.get()), 2);
    EXPECT_EQ(id_of(three.get()), 3);
    EXPECT_EQ(current(), three.get()) << "a new context becomes the thread's current one";
    quilrtContext two_handle = two.get();
    two.reset();
    EXPECT_EQ(quilrtDestroyContext(two_handle), 0);
    EXPECT_EQ(quilrtGetContextId(two_handle, nullptr), QUIL_ERR_CONTEXT_NULL_POINTER);
    s32 id = 0;
    EXPECT_EQ(quilrtGetContextId(two_handle, &id), QUIL_ERR_CONTEXT_NULL_POINTER) << "a destroyed handle is refused";
    EXPECT_EQ(quilrtDestroyContext(two_handle), QUIL_ERR_CONTEXT_DESTROY);
    EXPECT_EQ(quilrtSetCurrentContext(two_handle), QUIL_ERR_CONTEXT_BIND_THREAD);
    // (a handle is the context's address: a later context may be made at a destroyed one's)
    EXPECT_EQ(id_of(c.dev->contexts().create_context().get()), 4);
    EXPECT_EQ(quilrtDestroyContext(def), QUIL_ERR_CONTEXT_DESTROY) << "the default context stays";
    EXPECT_EQ(quilrtSetCurrentContext(def), 0);
    EXPECT_EQ(current(), def);
}

TEST(Context, DestroyingAContextUnbindsEveryThreadOnIt) {
    card c;
    quilrtContext def = current();
    quilrtContext shared = c.dev->contexts().create_context().get();
    std::promise<void> bound, destroyed;
    std::thread other([&, gone = destroyed.get_future()] {
        EXPECT_EQ(quilrtSetCurrentContext(shared), 0);
        EXPECT_EQ(current(), shared);
        bound.set_value();
        gone.wait();
        EXPECT_EQ(current(), nullptr) << "unbound when the context went";
    });
    bound.get_future().wait();
    EXPECT_EQ(quilrtDestroyContext(shared), 0);
    destroyed.set_value();
    other.join();
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(quilrtSetCurrentContext(def), 0);
}

TEST(Context, BindingsDoNotOutliveTheirContextsOrThreads) {
    quilrtContext stale = nullptr;
    {
        card c;
        stale = current();
        ASSERT_NE(stale, nullptr);
    }  // the device object and its contexts are gone
    quilrtContext now = reinterpret_cast<quilrtContext>(1);
    EXPECT_EQ(quilrtGetCurrentContext(&now), QUIL_ERR_CONTEXT_NO_BIND_CONTEXT);
    EXPECT_EQ(now, nullptr);
    EXPECT_EQ(quilrtSetCurrentContext(stale), QUIL_ERR_CONTEXT_BIND_THREAD);

    card c;
    quilrtContext def = current();
    size_t before = quil::rt::binding::size();
    std::thread t([&] { EXPECT_EQ(quilrtSetCurrentContext(def), 0); });
    t.join();
    EXPECT_EQ(quil::rt::binding::size(), before) << "a thread's binding ends with the thread";
}

TEST(Context, NilArguments) {
    EXPECT_EQ(quilrtCreateContext(nullptr, 1), QUIL_ERR_CONTEXT_NULL_POINTER);
    EXPECT_EQ(quilrtDestroyContext(nullptr), QUIL_ERR_CONTEXT_NULL_POINTER);
    EXPECT_EQ(quilrtGetDefaultContext(nullptr, 1), QUIL_ERR_CONTEXT_NULL_POINTER);
    EXPECT_EQ(quilrtSetCurrentContext(nullptr), QUIL_ERR_CONTEXT_NULL_POINTER);
    EXPECT_EQ(quilrtGetCurrentContext(nullptr), QUIL_ERR_CONTEXT_NULL_POINTER);
    quilrtContext c = nullptr;
    EXPECT_EQ(quilrtGetDefaultContext(&c, 5), QUIL_ERR_DEVICE_NOT_ACTIVE) << "no runtime: no card is active";
}

TEST(Memory, RefusedBeforeAnythingIsSent) {
    card c;
    const size_t before = c.comm->sent_packages().size();
    void* addr = nullptr;
    const size_t huge = size_t{1} << 32;
    void* card_addr = reinterpret_cast<void*>(0x10000000);
    uint8_t host[16] = {};
    const char* nil_args[] = {"a", nullptr};
    struct row {
        const char* what;
        quilError got;
        quilError expected;
    };
    const row rows[] = {
        {"malloc 4 GiB", quilrtMalloc(&addr, huge, QUIL_MEM_MALLOC_HUGE_FIRST), QUIL_ERR_MEMORY_ILLEGAL_PARAM},
        {"malloc_cached 4 GiB + 1", quilrtMallocCached(&addr, huge + 1, QUIL_MEM_MALLOC_HUGE_FIRST),
         QUIL_ERR_MEMORY_ILLEGAL_PARAM},
        {"memset 4 GiB", quilrtMemset(card_addr, 1, huge), QUIL_ERR_MEMORY_ILLEGAL_PARAM},
        {"memcpy to card 4 GiB", quilrtMemcpy(card_addr, host, huge, QUIL_MEMCPY_HOST_TO_DEVICE),
         QUIL_ERR_MEMORY_ILLEGAL_PARAM},
        {"memcmp 4 GiB", quilrtMemcmp(card_addr, card_addr, huge), QUIL_ERR_MEMORY_ILLEGAL_PARAM},
        {"flush 4 GiB", quilrtMemFlush(card_addr, huge), QUIL_ERR_MEMORY_ILLEGAL_PARAM},
        {"free of an address never allocated", quilrtFree(card_addr), QUIL_ERR_MEMORY_NOT_DEVICE_MEMORY},
        {"invalidate of an address never allocated", quilrtMemInvalidate(card_addr, 16),
         QUIL_ERR_MEMORY_NOT_DEVICE_MEMORY},
        {"malloc nil", quilrtMalloc(nullptr, 16, QUIL_MEM_MALLOC_HUGE_FIRST), QUIL_ERR_MEMORY_NULL_POINTER},
        {"free nil", quilrtFree(nullptr), QUIL_ERR_MEMORY_NULL_POINTER},
        {"memcpy host to host nil", quilrtMemcpy(nullptr, host, 4, QUIL_MEMCPY_HOST_TO_HOST),
         QUIL_ERR_MEMORY_NULL_POINTER},
        {"memcmp nil", quilrtMemcmp(card_addr, nullptr, 4), QUIL_ERR_MEMORY_NULL_POINTER},
        {"loopback of nil data", quilrtLatencyLoopback(nullptr, 4, true), QUIL_ERR_SYSCTRL_NULL_POINTER},
        {"log dump without a folder", quilrtLog(1, 0, nullptr), QUIL_ERR_SYSLOG_DUMP},
        {"shell with a nil argument", quilrtControlExecuteShellCmd("echo", nil_args, 2, nullptr, 0),
         QUIL_ERR_SYSCTRL_NULL_POINTER},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.got, r.expected) << r.what;
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(c.comm->sent_packages().size(), before) << "nothing reached the card";
}

TEST(Memory, HostCallsNeedNoContext) {
    uint8_t a[64], b[64] = {};
    for (int i = 0; i < 64; ++i)
        a[i] = static_cast<uint8_t>(i);
    std::thread t([&] { EXPECT_EQ(quilrtMemcpy(b, a, sizeof a, QUIL_MEMCPY_HOST_TO_HOST), 0); });
    t.join();
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    void* p = nullptr;
    EXPECT_EQ(quilrtMallocHost(&p, 128), 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(quilrtFreeHost(p), 0);
    EXPECT_EQ(quilrtFreeHost(nullptr), 0);
    EXPECT_EQ(quilrtMallocHost(nullptr, 1), QUIL_ERR_MEMORY_NULL_POINTER);
    std::thread no_context([] {
        void* addr = nullptr;
        EXPECT_EQ(quilrtMalloc(&addr, 4096, QUIL_MEM_MALLOC_HUGE_FIRST), QUIL_ERR_CONTEXT_NO_BIND_CONTEXT);
    });
    no_context.join();
}

}  // namespace
