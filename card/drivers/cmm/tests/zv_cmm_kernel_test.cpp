// zv_cmm inside a card kernel run by this process: the module parameters and their refusals,
// the block allocator's fit rules, references and kernel mappings, and the kernel memory API as
// the other card drivers call it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quil_kernel.hpp"
#include "zv_cmm_internal.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t KiB = 1ull << 10;

// One memory file for the suite; a kernel per test (or per parameter case).
class zv_cmm_kernel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/zv_cmm_kernel_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        s_dir = dir;
        int err = 0;
        s_mem = quil::emu::memory_file::open(s_dir + "/mem", 0x200000000ull, true, &err);
        ASSERT_TRUE(s_mem) << err;
    }
    static void TearDownTestSuite() {
        s_mem.reset();
        ::unlink((s_dir + "/mem").c_str());
        ::rmdir(s_dir.c_str());
    }
    void TearDown() override { m_kernel.reset(); }

    // Loads zv_cmm with these parameters; the load's result.
    int load(const std::string& cmmpool, const std::string& map = "", const std::string& allocator = "zenvra") {
        m_kernel.reset();
        quil::kern::options opts;
        opts.card_mem = s_mem;
        opts.console_level = -1;
        opts.params = {"zv_cmm.cmmpool=" + cmmpool, "zv_cmm.map_cmmpool=" + map, "zv_cmm.cmmpool_allocator=" + allocator};
        int err = 0;
        m_kernel = quil::kern::kernel::create(opts, nullptr, &err);
        if (!m_kernel) return err;
        return m_kernel->load();
    }
    bool logged(const std::string& text) const {
        auto lines = m_kernel->log_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    static std::vector<std::string> partition_names() {
        std::vector<std::string> out;
        for (const char* n : {"anonymous", "a", "b", "p1", "npu"})
            if (zv_cmm_partition_find(0, n)) out.push_back(n);
        return out;
    }

    static std::string s_dir;
    static std::shared_ptr<quil::emu::memory_file> s_mem;
    std::unique_ptr<quil::kern::kernel> m_kernel;
};

std::string zv_cmm_kernel::s_dir;
std::shared_ptr<quil::emu::memory_file> zv_cmm_kernel::s_mem;

struct param_case {
    const char* cmmpool;
    int result;              // of the load
    const char* message;     // a line it logs (may be empty)
    uint64_t anon_start;     // the "anonymous" partition when it loads
    uint64_t anon_size;
};

TEST_F(zv_cmm_kernel, cmmpool_grammar_and_refusals) {
    const param_case cases[] = {
        {"anonymous,0,0x100000000,512M", 0, "CMM module has been started successfully.", 0x100000000ull, 512 * MiB},
        {"anonymous,0,0x100000000,1G", -EINVAL, "unit not support G/g", 0, 0},
        {"anonymous,0,0x40000000,1024k", 0, "", 0x40000000ull, MiB},
        {"anonymous,0,010000,4K", 0, "", 0x1000ull, 4 * KiB},               // octal start
        {"anonymous,0,4096,8192", 0, "", 4096, 8192},                       // decimal, no unit
        {"anonymous,7,0x40000000,1M", 0, "", 0x40000000ull, MiB},           // gfp field read as 0
        {"anonymous,0,0x40000000,1M:", 0, "", 0x40000000ull, MiB},          // empty entry skipped
        {"anonymous,0,0x40000000,2Q", 0, "", 0x40000000ull, 2},             // other unit: value as read
        {"", -EINVAL, "not found 'anonymous' partition", 0, 0},
        {"x,0,0x40000000,1M", -EINVAL, "not found 'anonymous' partition", 0, 0},
        {"anonymous,0,0x40000000", -EINVAL, "error parameters .  i=3 [expect cmmpool params=4]", 0, 0},
        {"anonymous,0,0x40000000,1M,9", -EINVAL, "error parameters .  i=5", 0, 0},
        {"anonymous,0,1,2,3,4,5,6", -EINVAL, "error parameters .  i=6", 0, 0},
        {"anonymous,0,0x40000000,0", -EINVAL, "Add CMM failed: phys(0x40000000, 0x3FFFFFFF), size=0KB", 0, 0},
        {"anonymous,0,0x40000000,1M:b,0,0x40080000,1M", -EINVAL, "partition boundary conflict!", 0, 0},
        {"anonymous,0,0xFFFFFFFFFFFFF000,8K", -EINVAL, "partition range overflows!", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmmpool);
        EXPECT_EQ(load(c.cmmpool), c.result);
        if (c.message[0]) {
            EXPECT_TRUE(logged(c.message));
        }
        cmm_partition* anon = zv_cmm_partition_find(0, "anonymous");
        if (c.result == 0) {
            ASSERT_NE(anon, nullptr);
            EXPECT_EQ(anon->phys_start, c.anon_start);
            EXPECT_EQ(anon->nbytes, c.anon_size);
            EXPECT_EQ(anon->gfp, 0u);
        } else {
            EXPECT_EQ(anon, nullptr);  // a refused text leaves no partition behind
            EXPECT_TRUE(partition_names().empty());
        }
    }
}

TEST_F(zv_cmm_kernel, allocator_name_and_map_partitions) {
    EXPECT_EQ(load("anonymous,0,0x40000000,1M", "", "cma"), -EINVAL);
    EXPECT_FALSE(logged("The module param is invalid"));
    EXPECT_EQ(load("anonymous,0,0x40000000,1M", "", "other"), -EINVAL);
    EXPECT_TRUE(logged("The module param is invalid.which is \"other\""));

    // Map partitions: a range over a CMM partition and one over an earlier map partition are
    // refused alone; a missing field ends the text, start-up still succeeds.
    ASSERT_EQ(load("anonymous,0,0x40000000,1M", "0x80000000,1M:0x40000000,4K:0x80080000,1M:0x90000000,1M:0xA0000000"),
              0);
    EXPECT_TRUE(logged("Add register CMM failed!(Partition Name = null)"));
    EXPECT_TRUE(logged("Conflict CMM: phys = 0x80000000"));
    EXPECT_TRUE(logged("error parameters  i=1"));
    EXPECT_EQ(zv_map_partition_check_phys(0x80000000ull, MiB), 0);
    EXPECT_EQ(zv_map_partition_check_phys(0x90000000ull, MiB), 0);
    EXPECT_EQ(zv_map_partition_check_phys(0x80000000ull, MiB + 1), -1);
    EXPECT_EQ(zv_map_partition_check_phys(0xA0000000ull, 4096), -1);
    EXPECT_EQ(zv_is_phys_in_partition(0x40000000ull, MiB), 0);
    EXPECT_EQ(zv_is_phys_in_partition(0x40000000ull, MiB + 1), -1);
    EXPECT_EQ(zv_is_phys_in_partition(0x80000000ull, 4096), -1);  // map partitions are not allocated from
}

TEST_F(zv_cmm_kernel, partition_order_and_selection) {
    ASSERT_EQ(load("a,0,0x1000000,16M:anonymous,0,0x2000000,16M"), 0);
    // Registration puts each partition first: anonymous, then a.
    std::vector<std::string> order;
    cmm_partition* p;
    list_for_each_entry(p, &partition_list, list) order.push_back(p->name);
    EXPECT_EQ(order, (std::vector<std::string>{"anonymous", "a"}));
    cmm_block* b1 = zv_block_alloc("x", 4096, 0, 0, nullptr);
    cmm_block* b2 = zv_block_alloc("y", 4096, 0, 0, "a");
    cmm_block* b3 = zv_block_alloc("z", 4096, 0, 0, "nosuch");
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b3, nullptr);
    EXPECT_TRUE(logged("CMM partition memory isn't enough."));
    EXPECT_EQ(std::string(b1->partition->name), "anonymous");
    EXPECT_EQ(b1->phys_addr, 0x2000000u);
    EXPECT_EQ(std::string(b2->partition->name), "a");
    EXPECT_EQ(b2->phys_addr, 0x1000000u);
    EXPECT_EQ(zv_cmm_partition_get_phys("a"), 0x1000000u);
    EXPECT_EQ(zv_cmm_partition_get_phys(nullptr), 0x2000000u);
    EXPECT_EQ(zv_block_alloc_in("w", 4096, 0, nullptr), nullptr);
    cmm_block* b4 = zv_block_alloc_in("w", 4096, 0, zv_cmm_partition_find(0, "a"));
    ASSERT_NE(b4, nullptr);
    EXPECT_EQ(b4->phys_addr, 0x1001000u);
    for (cmm_block* b : {b1, b2, b4}) EXPECT_EQ(zv_block_free(b), 0);
}

TEST_F(zv_cmm_kernel, best_fit_gaps_alignment_and_full_partition) {
    ASSERT_EQ(load("anonymous,0,0x40000000,1M"), 0);
    const uint64_t base = 0x40000000ull;
    // Blocks A(4K) B(12K) C(4K) D(8K) E(4K): freeing B and D opens gaps of 12K and 8K; the tail is
    // 1M - 32K.
    cmm_block* a = zv_block_alloc("A", 4096, 0, 0, nullptr);
    cmm_block* b = zv_block_alloc("B", 12 * KiB, 0, 0, nullptr);
    cmm_block* c = zv_block_alloc("C", 4096, 0, 0, nullptr);
    cmm_block* d = zv_block_alloc("D", 8 * KiB, 0, 0, nullptr);
    cmm_block* e = zv_block_alloc("E", 4096, 0, 0, nullptr);
    ASSERT_TRUE(a && b && c && d && e);
    EXPECT_EQ(e->phys_addr, base + 28 * KiB);
    zv_block_free(b);
    zv_block_free(d);
    cmm_block* x = zv_block_alloc("8k", 8 * KiB, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->phys_addr, base + 20 * KiB);  // the 8K gap, not the first (12K) one
    cmm_block* y = zv_block_alloc("16k", 16 * KiB, 0, 0, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->phys_addr, base + 32 * KiB);  // only the tail holds it
    // Two gaps of 8K: the lower one wins.
    cmm_block* z = zv_block_alloc("4k", 4096, 0, 0, nullptr);  // 12K gap -> 8K gap at 8K
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->phys_addr, base + 4 * KiB);
    zv_block_free(x);  // a second 8K gap at 20K
    cmm_block* w = zv_block_alloc("8k2", 8 * KiB, 0, 0, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->phys_addr, base + 8 * KiB);

    // Alignment: 0 and 1 mean a page; 0x1800 means 0x2000 for start and length.
    for (unsigned long al : {0ul, 1ul}) {
        cmm_block* p = zv_block_alloc("al", 100, al, 0, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->align, 4096u);
        EXPECT_EQ(p->length, 4096u);
        zv_block_free(p);
    }
    cmm_block* q = zv_block_alloc("al", 0x2100, 0x1800, 0, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->align, 0x2000u);
    EXPECT_EQ(q->length, 0x4000u);
    EXPECT_EQ(q->phys_addr % 0x2000, 0u);

    // Fill what is left, then nothing more fits until something is freed.
    std::vector<cmm_block*> fill;
    while (cmm_block* f = zv_block_alloc("fill", 64 * KiB, 0, 0, nullptr)) fill.push_back(f);
    while (cmm_block* f = zv_block_alloc("fill4", 4096, 0, 0, nullptr)) fill.push_back(f);
    EXPECT_EQ(zv_block_alloc("more", 4096, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(logged("Partition name 'anonymous',Total=1MB, Free=0KB"));
    ASSERT_FALSE(fill.empty());
    zv_block_free(fill.front());
    EXPECT_NE(zv_block_alloc("again", 4096, 0, 0, nullptr), nullptr);
    EXPECT_EQ(zv_block_alloc("zero", 0, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(logged("block size is invalid.(size=0x0); block['zero']"));
}

TEST_F(zv_cmm_kernel, second_routine_bounds_and_partition_types) {
    ASSERT_EQ(load("anonymous,0,0x100000000,2048M"), 0);
    // The first routine follows the largest partition, the second stops at 1 GiB.
    cmm_block* big = zv_block_alloc("big", 0x40000001ul, 0, 0, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(zv_block_alloc_v2("big2", 0x40000001ul, 0, 0, nullptr, 0), nullptr);
    cmm_block* v2 = zv_block_alloc_v2("v2", 100, 0, 0, nullptr, 0);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->length, 4096u);
    EXPECT_EQ(v2->align, 0u);
    EXPECT_EQ(zv_block_alloc_v2("order1", 4096, 0, 0, nullptr, 1), nullptr);  // no bitmap
    EXPECT_EQ(zv_block_alloc_v2("order2", 4096, 0, 0, nullptr, 2), nullptr);
    zv_block_free(big);
    zv_block_free(v2);

    // Partitions of the second kind: sizes raised to a power of two, or to their block alignment.
    cmm_partition* pow2 = zv_cmm_partition_create_v2("pow2", 5, 0x1C0000000ull, 16 * MiB, 1, 0);
    cmm_partition* step = zv_cmm_partition_create_v2("step", 6, 0x1D0000000ull, 16 * MiB, 2, 0x10000);
    ASSERT_TRUE(pow2 && step);
    ASSERT_EQ(zv_cmm_partition_register(pow2), 0);
    ASSERT_EQ(zv_cmm_partition_register(step), 0);
    cmm_partition* clash = zv_cmm_partition_create("clash", 0, 0x1C0800000ull, MiB);
    ASSERT_NE(clash, nullptr);
    EXPECT_EQ(zv_cmm_partition_register(clash), -1);
    EXPECT_TRUE(logged("partition boundary conflict! (EXIST Partition Name = 'pow2'"));
    zv_cmm_partiton_destroy(clash);
    cmm_block* p1 = zv_block_alloc_v2("p", 0x3000, 1, 5, "pow2", 0);
    cmm_block* p2 = zv_block_alloc_v2("s", 0x3000, 1, 6, "step", 0);
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(p1->length, 0x4000u);
    EXPECT_EQ(p2->length, 0x10000u);
    EXPECT_EQ(zv_block_alloc_v2("s", 0x3000, 1, 7, "step", 0), nullptr);  // another selector
    EXPECT_EQ(zv_cmm_partition_unregister(pow2), -1);                  // still holds a block
    EXPECT_TRUE(logged("1 blocks are not free, CMM<pow2> should not be unregistered!"));
    zv_block_free(p1);
    zv_block_free(p2);
    EXPECT_EQ(zv_cmm_partition_unregister(pow2), 0);
    EXPECT_EQ(zv_cmm_partition_unregister(step), 0);
    EXPECT_EQ(zv_cmm_partiton_destroy(pow2), 0);
    EXPECT_EQ(zv_cmm_partiton_destroy(step), 0);
}

TEST_F(zv_cmm_kernel, references_release_and_kernel_mappings) {
    ASSERT_EQ(load("anonymous,0,0x40000000,1M"), 0);
    cmm_partition* anon = zv_cmm_partition_find(0, nullptr);
    ASSERT_NE(anon, nullptr);
    cmm_block* b = zv_block_alloc("ref", 4096, 0, 0, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zv_block_get(b), 1);
    EXPECT_EQ(zv_block_free(b), 0);  // held: only marked released
    EXPECT_TRUE(b->flags & CMM_BLOCK_RELEASED);
    EXPECT_EQ(zv_block_getby_phys(0x40000000ull), b);
    EXPECT_EQ(anon->stat.blk_cur, 1u);
    EXPECT_EQ(zv_block_free(b), 0);  // a second free is logged and ignored
    EXPECT_TRUE(logged("Block free: has been released mmb<ref>"));
    EXPECT_EQ(zv_block_put(b), -2);  // the last reference frees it
    EXPECT_EQ(zv_block_getby_phys(0x40000000ull), nullptr);
    // ... and it counts as freed (a free that waited for its holder is counted when it happens).
    EXPECT_EQ(anon->stat.blk_cur, 0u);
    EXPECT_EQ(anon->stat.blk_free, 1u);
    EXPECT_EQ(anon->stat.bytes_cur, 0u);

    // Kernel mappings: counted per mode, a mode change refused; a mapped block's free waits.
    cmm_block* m = zv_block_alloc("map", 8192, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    auto* kc = static_cast<uint8_t*>(zv_block_map2kern_cached(m));
    ASSERT_NE(kc, nullptr);
    EXPECT_EQ(zv_block_map2kern_cached(m), kc);
    EXPECT_EQ(m->map_ref, 2);
    EXPECT_EQ(zv_block_map2kern(m), nullptr);
    EXPECT_TRUE(logged("BLOCK<map> has been kernel-mapped as cached,can not be re-mapped as non-cached."));
    EXPECT_EQ(zv_block_getby_kvirt(kc + 100), m);
    uint64_t off = 0;
    EXPECT_EQ(zv_block_getby_phys_2(m->phys_addr + 0x1234, &off), m);
    EXPECT_EQ(off, 0x1234u);
    EXPECT_EQ(zv_block_getby_phys(m->phys_addr + 0x1000), nullptr);  // only the start matches
    kc[0] = 0x5a;
    EXPECT_EQ(*m_kernel->phys(m->phys_addr, 1), 0x5a);  // the mapping shows card memory
    EXPECT_EQ(zv_block_flush_dcache_byaddr(kc, m->phys_addr, 8192), 0);
    EXPECT_EQ(zv_block_flush_dcache_byaddr(nullptr, 0, 8192), -EINVAL);
    EXPECT_EQ(zv_block_flush_dcache_byaddr_safe(kc, m->phys_addr, 8192), 0);
    int on_stack = 0;
    EXPECT_EQ(zv_block_flush_dcache_byaddr_safe(&on_stack, 0, sizeof(on_stack)), -1);
    EXPECT_EQ(zv_block_free(m), 0);
    EXPECT_TRUE(logged("delayed.and kernel-mapped"));
    zv_block_unmap(m);
    EXPECT_NE(zv_block_getby_phys(0x40000000ull), nullptr);  // one mapping is left
    EXPECT_EQ(zv_block_unmap(m), 0);                         // the last one frees it
    EXPECT_EQ(zv_block_getby_phys(0x40000000ull), nullptr);
    EXPECT_EQ(zv_block_free(nullptr), -1);
    EXPECT_EQ(zv_block_get(nullptr), -1);
    EXPECT_EQ(zv_block_put(nullptr), -1);
}

// A range's block found and referenced at once: only a range inside one block that its owner has
// not freed; the reference holds a block freed afterwards until it is given back.
TEST_F(zv_cmm_kernel, a_range_takes_the_reference_of_the_live_block_that_holds_it) {
    ASSERT_EQ(load("anonymous,0,0x40000000,1M"), 0);
    cmm_block* b = zv_block_alloc("range", 8192, 0, 0, nullptr);
    ASSERT_NE(b, nullptr);
    const u64 at = b->phys_addr;
    struct {
        u64 phys, size;
        bool taken;
    } cases[] = {
        {at, 8192, true},        {at + 4096, 4096, true}, {at + 100, 1, true}, {at + 4096, 4097, false},
        {at + 8192, 16, false},  {at, 0, false},          {0, 16, false},      {~0ull - 4, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phys - at);
        cmm_block* got = zv_block_get_range(c.phys, c.size);
        EXPECT_EQ(got, c.taken ? b : nullptr);
        EXPECT_EQ(b->phy_ref, c.taken ? 1 : 0);
        if (got) {
            EXPECT_EQ(zv_block_put(got), 0);
        }
    }
    ASSERT_EQ(zv_block_get_range(at, 4096), b);
    EXPECT_EQ(zv_block_free(b), 0);  // held: released, still allocated
    EXPECT_EQ(zv_block_getby_phys(at), b);
    EXPECT_EQ(zv_block_get_range(at, 4096), nullptr) << "a freed block admits no new range";
    cmm_block* other = zv_block_alloc("other", 8192, 0, 0, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->phys_addr, at) << "the held block's memory is not given again";
    EXPECT_EQ(zv_block_put(b), -2);  // the holder's put frees it
    EXPECT_EQ(zv_block_getby_phys(at), nullptr);
    zv_block_free(other);
}

TEST_F(zv_cmm_kernel, kernel_memory_api) {
    ASSERT_EQ(load("npu,0,0x48000000,16M:anonymous,0,0x40000000,16M"), 0);
    u64 phys = 0;
    void* kv = nullptr;
    ASSERT_EQ(ZV_OSAL_MemAlloc(&phys, nullptr, 100, 0x10000, "plain"), 0);
    cmm_block* b = zv_block_getby_phys(phys);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->flags & CMM_BLOCK_MAPPED);
    EXPECT_EQ(b->align, 4096u);  // the align argument is not used
    EXPECT_EQ(ZV_OSAL_MemFree(phys, nullptr), 0);

    ASSERT_EQ(ZV_OSAL_MemAlloc(&phys, &kv, 100, 0, "mapped"), 0);
    ASSERT_NE(kv, nullptr);
    b = zv_block_getby_phys(phys);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->flags & CMM_BLOCK_MAPPED);
    EXPECT_FALSE(b->flags & CMM_BLOCK_CACHED);
    EXPECT_EQ(ZV_OSAL_MemFree(phys, kv), 0);
    EXPECT_EQ(zv_block_getby_phys(phys), nullptr);

    ASSERT_EQ(ZV_OSAL_MemAllocAlign(&phys, nullptr, 100, 0x10000, "npu:model"), 0);
    b = zv_block_getby_phys(phys);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(phys % 0x10000, 0u);
    EXPECT_EQ(std::string(b->partition->name), "npu");
    EXPECT_EQ(std::string(b->name), "model");
    EXPECT_EQ(zv_cmm_free(phys + 4096, nullptr), -1);  // not a block's start
    EXPECT_TRUE(logged("zv_cmm_free failed!Block not found"));
    EXPECT_EQ(zv_cmm_free(phys, nullptr), 0);

    ASSERT_EQ(ZV_OSAL_MemAllocCached(&phys, &kv, 5000, 0, nullptr), 0);
    b = zv_block_getby_phys(phys);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b->name), "null");
    EXPECT_EQ(b->cache_attr, 1u);
    EXPECT_TRUE(b->flags & CMM_BLOCK_CACHED);
    EXPECT_EQ(ZV_OSAL_MemFlushCache(phys, kv, 5000), 0);
    EXPECT_EQ(ZV_OSAL_MemInvalidateCache(phys, kv, 5000), 0);
    EXPECT_EQ(ZV_OSAL_MemFlushCache(phys, nullptr, 5000), -1);
    EXPECT_EQ(ZV_OSAL_MemFree(phys, kv), 0);
    EXPECT_EQ(ZV_OSAL_MemAllocCached(&phys, nullptr, 5000, 0, nullptr), -1);
    EXPECT_EQ(ZV_OSAL_MemAlloc(nullptr, nullptr, 100, 0, nullptr), -1);
    EXPECT_EQ(ZV_OSAL_MemAlloc(&phys, nullptr, 0, 0, nullptr), -1);

    // Plain mappings of any range keep the page offset.
    auto* m = static_cast<uint8_t*>(ZV_OSAL_MmapCache(0x40000123ull, 16));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) & 0xFFF, 0x123u);
    m[0] = 0x77;
    EXPECT_EQ(*m_kernel->phys(0x40000123ull, 1), 0x77);
    EXPECT_EQ(ZV_OSAL_Munmap(m), 0);
    EXPECT_EQ(ZV_OSAL_Mmap(0, 16), nullptr);
    EXPECT_EQ(ZV_OSAL_Munmap(nullptr), -1);
    EXPECT_EQ(ZV_OSAL_MemGetBlockInfoByPhy(0x40000000ull, nullptr), -1);

    // The memory configuration: nothing set means "anonymous"; module ids outside 1..42 fail.
    char name[32];
    ZV_MOD_INFO_T mod{ZV_ID_IVPS, 0, 0};
    EXPECT_EQ(zv_sys_get_mem_config(&mod, name), 0);
    EXPECT_STREQ(name, "anonymous");
    mod.enModId = ZV_ID_BUTT;
    EXPECT_EQ(zv_sys_get_mem_config(&mod, name), -1);
    mod = {ZV_ID_IVPS, 164, 0};
    EXPECT_EQ(zv_sys_get_mem_config(&mod, name), -1);
    mod = {ZV_ID_IVPS, 0, -1};
    EXPECT_EQ(zv_sys_get_mem_config(&mod, name), -1);
    mod = {ZV_ID_IVPS, 0, 0};
    EXPECT_EQ(zv_sys_get_mem_param(&mod, name, 3), -1);
    EXPECT_EQ(zv_sys_get_mem_param(&mod, name, 2), 0);
    EXPECT_EQ(zv_sys_get_mem_config(nullptr, name), -1);
}

}  // namespace
