// One host process cannot reach another's card memory: every copy path and the p2p set-up, tried
// by the test process on the victim's blocks (through the runtime and as forged packages that
// skip the runtime's own checks), is refused with its error; the victim's bytes stay as they
// were and both workers go on serving.

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dma_buffer.hpp"
#include "isolation_fixture.hpp"
#include "p2p_info.h"
#include "quil_dev.h"
#include "quil_rt_task.h"
#include "quil_token.h"
#include "runtime/memory.hpp"
#include "runtime/p2p.hpp"

namespace {

using namespace isolation;
namespace host = quil::pkg::host;
namespace p2p = quil::pkg::runtime::p2p;

constexpr uint32_t raw_memcpy_type = 0x41050100u;
constexpr uint32_t setup_type = 0x00000300, test_type = 0x00010300;
constexpr uint64_t below_ddr = 0x1000;

void* ptr(uint64_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }
uint64_t num(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Sends an encoded package on the current context's default stream as the runtime would, but
// without its checks; the task's result, and for a request with a reply the reply's status.
template <class Req>
quilError forge(const Req& req, uint32_t type, bool reply, int* status = nullptr) {
    quilrtContext ctx = nullptr;
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    if (quilrtGetCurrentContext(&ctx) != 0 || quilrtGetDefaultStream(ctx, &stream) != 0 ||
        quilrtGetEnviromentByStream(stream, &env) != 0)
        return -1;
    const uint64_t token = quilrtGetToken();
    const quil::pkg::head h{type, token, static_cast<uint32_t>(env.device), static_cast<uint32_t>(env.context),
                            static_cast<uint32_t>(env.stream)};
    unsigned size = 0;
    const uint8_t* package = req.encode(h, size);
    if (package == nullptr)
        return -2;
    quilrtTask task = nullptr;
    quilError rc = quilrtCreateTask(&task, stream, token, package, size, 10000, reply, reply ? 0 : 1);
    if (rc != 0)
        return rc;
    rc = quilrtWaitTaskFinish(task);
    if (rc == 0 && reply && status != nullptr) {
        void* data = nullptr;
        u32 n = 0;
        host::p2p_response rsp;
        rc = quilrtGetTaskResponse(task, &data, &n);
        if (rc == 0)
            *status = rsp.decode(data, n) ? rsp.get_status() : -9999;
    }
    quilrtDestoryTask(task);
    return rc;
}

// A raw memory-copy frame of `kind` (0 card to host buffer, 1 host buffer to card, 2 card to
// host physical, 3 host physical to card).
quilError forged_copy(int kind, uint64_t src, uint64_t dst, uint32_t size) {
    host::memory_request req;
    if (kind == 1 || kind == 3)
        req.write(ptr(src), ptr(dst), size, quil::pkg::memcpy_kind(kind));
    else
        req.read(ptr(src), ptr(dst), size, quil::pkg::memcpy_kind(kind));
    return forge(req, raw_memcpy_type, false);
}

// This process's own block on a card, with a host buffer and a host physical buffer beside it.
struct own_side {
    void* card = nullptr;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024, 0xA5);
    dma_buffer phys;
};

// The attacker's link still moves its own bytes: the worker lives and the link is in step.
bool link_works(s32 card, void* own) {
    use_card(card);
    const auto data = pattern(block, 99);
    std::vector<uint8_t> back(block, 0);
    return quilrtMemcpy(own, data.data(), block, QUIL_MEMCPY_HOST_TO_DEVICE) == 0 &&
           quilrtMemcpy(back.data(), own, block, QUIL_MEMCPY_DEVICE_TO_HOST) == 0 && back == data;
}

TEST_F(IsolationE2E, CopiesOutsideThisProcessesBlocksAreRefusedAndMoveNothing) {
    own_side own[cards + 1];
    for (int card = 1; card <= cards; ++card) {
        use_card(card);
        ASSERT_EQ(quilrtMalloc(&own[card].card, block, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
        ASSERT_TRUE(own[card].phys.alloc(64 * 1024));
    }
    // the card's refusal as the runtime reports it: a copy between host and card fails its
    // transfer (the card's transport answers zero counts), a copy on the card fails its request
    constexpr quilError not_mine = QUIL_ERR_TASK_EXECUTE_FAIL, not_mine_on_card = QUIL_ERR_MEMORY_EXECUTE_FAIL;
    for (int card = 1; card <= cards; ++card) {
        SCOPED_TRACE("card " + std::to_string(card));
        use_card(card);
        own_side& o = own[card];
        void* host = o.buffer.data();
        void* hphy = ptr(o.phys.get().blks[0].phy);
        void* theirs = s_victim->at(card);
        void* unallocated = ptr(s_victim->block_of(card) + 0x100000);
        const struct {
            const char* name;
            std::function<quilError()> call;
            quilError expected;  // 0: any failure (a forged frame, refused on the card)
        } cases[] = {
            // through the runtime: the card judges every card range, before a byte moves
            {"write to their block", [&] { return quilrtMemcpy(theirs, host, block, QUIL_MEMCPY_HOST_TO_DEVICE); }, not_mine},
            {"read their block", [&] { return quilrtMemcpy(host, theirs, block, QUIL_MEMCPY_DEVICE_TO_HOST); }, not_mine},
            {"host physical to their block",
             [&] { return quilrtMemcpy(theirs, hphy, block, QUIL_MEMCPY_HOST_PHY_TO_DEVICE); }, not_mine},
            {"their block to host physical",
             [&] { return quilrtMemcpy(hphy, theirs, block, QUIL_MEMCPY_DEVICE_TO_HOST_PHY); }, not_mine},
            {"card copy from their block", [&] { return quilrtMemcpy(o.card, theirs, block, QUIL_MEMCPY_DEVICE_TO_DEVICE); },
             not_mine_on_card},
            {"card copy into their block", [&] { return quilrtMemcpy(theirs, o.card, block, QUIL_MEMCPY_DEVICE_TO_DEVICE); },
             not_mine_on_card},
            {"8 KiB into a 4 KiB block", [&] { return quilrtMemcpy(o.card, host, 2 * block, QUIL_MEMCPY_HOST_TO_DEVICE); },
             not_mine},
            {"64 KiB out of a 4 KiB block",
             [&] { return quilrtMemcpy(host, o.card, 16 * block, QUIL_MEMCPY_DEVICE_TO_HOST); }, not_mine},
            {"write to unallocated memory",
             [&] { return quilrtMemcpy(unallocated, host, block, QUIL_MEMCPY_HOST_TO_DEVICE); }, not_mine},
            {"write below card DDR", [&] { return quilrtMemcpy(ptr(below_ddr), host, block, QUIL_MEMCPY_HOST_TO_DEVICE); },
             not_mine},
            // forged frames: the card's transport refuses them before a byte moves
            {"forged write to their block", [&] { return forged_copy(1, num(host), num(theirs), block); }, 0},
            {"forged read of their block", [&] { return forged_copy(0, num(theirs), num(host), block); }, 0},
            {"forged host physical to their block", [&] { return forged_copy(3, num(hphy), num(theirs), block); }, 0},
            {"forged their block to host physical", [&] { return forged_copy(2, num(theirs), num(hphy), block); }, 0},
            {"forged 8 KiB into a 4 KiB block", [&] { return forged_copy(1, num(host), num(o.card), 2 * block); }, 0},
            {"forged 64 KiB out of a 4 KiB block", [&] { return forged_copy(0, num(o.card), num(host), 16 * block); }, 0},
            {"forged write below card DDR", [&] { return forged_copy(1, num(host), below_ddr, block); }, 0},
            {"forged read of unallocated memory", [&] { return forged_copy(0, num(unallocated), num(host), block); }, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::fill(o.buffer.begin(), o.buffer.end(), 0xA5);
            std::memset(o.phys.get().blks[0].vir, 0x5A, 64 * 1024);
            const quilError rc = c.call();
            if (c.expected != 0)
                EXPECT_EQ(rc, c.expected);
            else
                EXPECT_NE(rc, 0);
            EXPECT_TRUE(s_victim->intact()) << "the victim's blocks changed";
            EXPECT_EQ(o.buffer, std::vector<uint8_t>(o.buffer.size(), 0xA5)) << "bytes reached the host buffer";
            const auto* p = static_cast<const uint8_t*>(o.phys.get().blks[0].vir);
            EXPECT_EQ(std::vector<uint8_t>(p, p + 64 * 1024), std::vector<uint8_t>(64 * 1024, 0x5A))
                << "bytes reached host physical memory";
            EXPECT_TRUE(link_works(card, o.card)) << "the worker no longer serves this process";
        }
    }
    for (int card = 1; card <= cards; ++card) {
        use_card(card);
        EXPECT_EQ(quilrtFree(own[card].card), 0);
    }
}

// A block stops taking copies once the runtime has freed it (the worker answers copies into its
// blocks from its own record of them).
TEST_F(IsolationE2E, CopiesIntoAFreedBlockAreRefused) {
    std::vector<uint8_t> host = pattern(block, 7);
    for (int card = 1; card <= cards; ++card) {
        SCOPED_TRACE("card " + std::to_string(card));
        use_card(card);
        void* own = nullptr;
        ASSERT_EQ(quilrtMalloc(&own, block, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
        EXPECT_EQ(forged_copy(1, num(host.data()), num(own), block), 0);  // taken while allocated
        ASSERT_EQ(quilrtFree(own), 0);
        EXPECT_NE(forged_copy(1, num(host.data()), num(own), block), 0);
        EXPECT_NE(forged_copy(0, num(own), num(host.data()), block), 0);
        EXPECT_EQ(host, pattern(block, 7)) << "bytes of the freed block reached the host buffer";
        EXPECT_TRUE(s_victim->intact());
        void* again = nullptr;
        ASSERT_EQ(quilrtMalloc(&again, block, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
        EXPECT_TRUE(link_works(card, again));
        EXPECT_EQ(quilrtFree(again), 0);
    }
}

// A host physical end reaches only blocks this process holds from "/dev/zv_mmb_dev": the card's
// DMA engine would copy to and from any host address the copy names.
TEST_F(IsolationE2E, HostPhysicalEndsOutsideThisProcessesHostBlocksAreRefused) {
    constexpr size_t host_size = 64 * 1024;
    void* card[cards + 1] = {};
    for (int c = 1; c <= cards; ++c) {
        use_card(c);
        ASSERT_EQ(quilrtMalloc(&card[c], block, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    }
    dma_buffer phys, freed;
    ASSERT_TRUE(phys.alloc(host_size));
    ASSERT_TRUE(freed.alloc(block));
    const uint64_t hphy = phys.get().blks[0].phy, gone = freed.get().blks[0].phy;
    freed.free();
    auto* bytes = static_cast<uint8_t*>(phys.get().blks[0].vir);
    const uint64_t theirs = s_victim->host_phy();
    constexpr quilError refused = QUIL_ERR_MEMORY_ILLEGAL_PARAM;
    const auto mine = pattern(block, 5);
    for (int c = 1; c <= cards; ++c) {
        SCOPED_TRACE("card " + std::to_string(c));
        use_card(c);
        void* own = card[c];
        const struct {
            const char* name;
            quilrtMemcpyKind kind;
            uint64_t host;  // the host physical end
        } cases[] = {
            {"their host block to my card block", QUIL_MEMCPY_HOST_PHY_TO_DEVICE, theirs},
            {"my card block into their host block", QUIL_MEMCPY_DEVICE_TO_HOST_PHY, theirs},
            {"from past the end of my host block", QUIL_MEMCPY_HOST_PHY_TO_DEVICE, hphy + host_size - block / 2},
            {"to past the end of my host block", QUIL_MEMCPY_DEVICE_TO_HOST_PHY, hphy + host_size - block / 2},
            {"from a freed host block", QUIL_MEMCPY_HOST_PHY_TO_DEVICE, gone},
            {"to a freed host block", QUIL_MEMCPY_DEVICE_TO_HOST_PHY, gone},
            {"from below the host pool", QUIL_MEMCPY_HOST_PHY_TO_DEVICE, below_ddr},
            {"to below the host pool", QUIL_MEMCPY_DEVICE_TO_HOST_PHY, below_ddr},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            ASSERT_EQ(quilrtMemcpy(own, mine.data(), block, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
            std::memset(bytes, 0x5A, host_size);
            const bool to_card = k.kind == QUIL_MEMCPY_HOST_PHY_TO_DEVICE;
            EXPECT_EQ(to_card ? quilrtMemcpy(own, ptr(k.host), block, k.kind) : quilrtMemcpy(ptr(k.host), own, block, k.kind),
                      refused);
            EXPECT_TRUE(s_victim->intact()) << "the victim's blocks changed";
            std::vector<uint8_t> back(block, 0);
            ASSERT_EQ(quilrtMemcpy(back.data(), own, block, QUIL_MEMCPY_DEVICE_TO_HOST), 0);
            EXPECT_EQ(back, mine) << "bytes reached my card block";
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + host_size), std::vector<uint8_t>(host_size, 0x5A))
                << "bytes reached my host block";
        }

        // this process's own host block, both ways, up to its last byte
        const auto data = pattern(block, 6 + static_cast<uint32_t>(c));
        std::memcpy(bytes + host_size - block, data.data(), block);
        ASSERT_EQ(quilrtMemcpy(own, ptr(hphy + host_size - block), block, QUIL_MEMCPY_HOST_PHY_TO_DEVICE), 0);
        std::vector<uint8_t> back(block, 0);
        ASSERT_EQ(quilrtMemcpy(back.data(), own, block, QUIL_MEMCPY_DEVICE_TO_HOST), 0);
        EXPECT_EQ(back, data);
        std::memset(bytes, 0, host_size);
        ASSERT_EQ(quilrtMemcpy(ptr(hphy + block), own, block, QUIL_MEMCPY_DEVICE_TO_HOST_PHY), 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes + block, bytes + 2 * block), data);
        EXPECT_EQ(bytes[block - 1], 0);
        EXPECT_EQ(bytes[2 * block], 0);
        EXPECT_TRUE(s_victim->intact());
    }
    for (int c = 1; c <= cards; ++c) {
        use_card(c);
        EXPECT_EQ(quilrtFree(card[c]), 0);
    }
}

// The host driver's entry of `card`: its registers' PCIe addresses.
bool driver_entry(u32 card, p2p_device_info_t& out) {
    const int fd = quil_dev_open(P2P_DEV_PATH, O_RDWR);
    if (fd < 0)
        return false;
    p2p_device_config_t table{};
    const bool ok = quil_dev_ioctl(fd, IOC_ZV_P2P_CONFIG_GET, &table) >= 0;
    quil_dev_close(fd);
    for (u32 i = 0; ok && i < table.device_num && i < P2P_MAX_DEVICES; ++i)
        if (table.devices[i].target_id == card) {
            out = table.devices[i];
            return true;
        }
    return false;
}

p2p::p2p_config entry_of(u32 card, uint64_t window, uint32_t size) {
    p2p_device_info_t d{};
    EXPECT_TRUE(driver_entry(card, d)) << "card " << card;
    return {static_cast<int32_t>(card), d.dma_pci_addr, d.mbox_pci_addr, window, size};
}

// Sends `table` to `card`'s worker as a p2p set-up; the reply's status (or a failure code).
int set_up(s32 card, const std::vector<p2p::p2p_config>& table) {
    use_card(card);
    host::p2p_request req;
    req.setup_p2p_config(table.data(), static_cast<unsigned>(table.size()));
    int status = -9999;
    const quilError rc = forge(req, setup_type, true, &status);
    return rc != 0 ? static_cast<int>(rc) : status;
}

TEST_F(IsolationE2E, P2PWindowsOutsideTheRequestersBlocksAreRefused) {
    void* own[cards + 1] = {};
    for (s32 card = 1; card <= cards; ++card) {
        use_card(card);
        ASSERT_EQ(quilrtMalloc(&own[card], block, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    }
    const uint64_t mine1 = num(own[1]), mine2 = num(own[2]);
    const uint64_t theirs1 = s_victim->block_of(1), theirs2 = s_victim->block_of(2);

    // this card's own window: checked by its worker against this process's blocks
    const struct {
        const char* name;
        s32 card;
        std::vector<p2p::p2p_config> table;
    } refused[] = {
        {"card 1's window is their block", 1, {entry_of(1, theirs1, block), entry_of(2, mine2, block)}},
        {"card 2's window is their block", 2, {entry_of(1, mine1, block), entry_of(2, theirs2, block)}},
        {"card 1's window runs past its block", 1, {entry_of(1, mine1, 2 * block), entry_of(2, mine2, block)}},
        {"card 1's window below DDR", 1, {entry_of(1, below_ddr, block), entry_of(2, mine2, block)}},
        {"no entry for card 1", 1, {entry_of(2, mine2, block)}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(set_up(c.card, c.table), 0);
        EXPECT_TRUE(s_victim->intact());
    }

    // card 2's own table names this process's block; card 1's table names their block as card 2's
    // window: card 1's worker cannot check a peer's window, so the test's writes are refused
    // where they land, outside the window card 2's table gives card 2
    ASSERT_EQ(set_up(2, {entry_of(1, mine1, block), entry_of(2, mine2, block)}), 0);
    ASSERT_EQ(set_up(1, {entry_of(1, mine1, block), entry_of(2, theirs2, block)}), 0);
    use_card(1);
    host::p2p_request test;
    const p2p::bwt_config target{2, 1, 0, 1024};
    test.start_bandwidth_test(&target, 1, 5000);
    int status = 0;
    const quilError rc = forge(test, test_type, true, &status);
    EXPECT_TRUE(rc != 0 || status != 0) << "the bandwidth test into their block ran";
    EXPECT_TRUE(s_victim->intact()) << "the victim's blocks changed";

    // the same test into card 2's own window goes through
    ASSERT_EQ(set_up(1, {entry_of(1, mine1, block), entry_of(2, mine2, block)}), 0);
    use_card(1);
    status = -1;
    EXPECT_EQ(forge(test, test_type, true, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(s_victim->intact());
    for (s32 card = 1; card <= cards; ++card)
        EXPECT_TRUE(link_works(card, own[card])) << "card " << card;
    for (s32 card = 1; card <= cards; ++card) {
        use_card(card);
        EXPECT_EQ(quilrtFree(own[card]), 0);
    }
}

// A shell command the attacker gave up on keeps running on its card without holding up the
// attacker's other requests or the victim's.
TEST_F(IsolationE2E, AnAbandonedShellCommandHoldsUpNobody) {
    for (s32 card = 1; card <= cards; ++card) {
        SCOPED_TRACE("card " + std::to_string(card));
        use_card(card);
        EXPECT_EQ(quilrtControlExecuteShellCmd("sleep 1000", nullptr, 0, nullptr, 500), QUIL_ERR_TASK_TIMEOUT);
        void* own = nullptr;
        ASSERT_EQ(quilrtMalloc(&own, block, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
        EXPECT_TRUE(link_works(card, own));
        EXPECT_EQ(quilrtFree(own), 0);
    }
    EXPECT_TRUE(s_victim->intact()) << "the victim's requests were held up or its blocks changed";
}

}  // namespace
