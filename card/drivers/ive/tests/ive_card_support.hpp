// Card-side helpers of the vision tests: card memory blocks and images in them, the driver's
// device opened raw, and the engine model's switches.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "card_check.hpp"
#include "ive_reference.hpp"
#include "quil_dev.h"
#include "quil_emu_client.hpp"
#include "zv_ive_api.h"
#include "zv_ive_ioctl.h"
#include "zv_sys_api.h"

namespace ive_test {

// A block of card memory, mapped into this card process; freed with the object.
struct block {
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;
    block() = default;
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    ~block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    bool alloc(uint32_t bytes) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("ive_test")) != 0 || !v) return false;
        vir = static_cast<uint8_t*>(v);
        size = bytes;
        std::memset(vir, 0, bytes);
        return true;
    }
};

inline size_t align16(size_t v) { return (v + 15) & ~size_t(15); }

// An image of `bpp` bytes a pixel, rows of 16-byte multiples; a YUV 4:2:0 semi-planar image has
// its chroma plane (h / 2 rows) after the luma plane.
struct image {
    block mem;
    ZV_IVE_IMAGE_T im{};
    size_t pitch = 0;
    bool make(int w, int h, int bpp, int type = ZV_IVE_IMAGE_TYPE_U8C1) {
        pitch = align16(static_cast<size_t>(w) * bpp);
        size_t luma = pitch * h, total = type == ZV_IVE_IMAGE_TYPE_YUV420SP ? luma + pitch * (h / 2) : luma;
        if (!mem.alloc(static_cast<uint32_t>(total))) return false;
        im.au64PhyAddr[0] = mem.phy;
        im.au64VirAddr[0] = reinterpret_cast<uintptr_t>(mem.vir);
        im.au32Stride[0] = static_cast<ZV_U32>(pitch / bpp);
        if (type == ZV_IVE_IMAGE_TYPE_YUV420SP) {
            im.au64PhyAddr[1] = mem.phy + luma;
            im.au64VirAddr[1] = reinterpret_cast<uintptr_t>(mem.vir) + luma;
            im.au32Stride[1] = im.au32Stride[0];
        }
        im.u32Width = static_cast<ZV_U32>(w);
        im.u32Height = static_cast<ZV_U32>(h);
        im.enType = static_cast<ZV_IVE_IMAGE_TYPE_E>(type);
        return true;
    }
    template <typename T>
    ive_ref::plane<T> plane(int index = 0) const {
        int rows = index ? static_cast<int>(im.u32Height / 2) : static_cast<int>(im.u32Height);
        return {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(im.au64VirAddr[index])), pitch,
                static_cast<int>(im.u32Width), rows};
    }
    // Fills plane 0 (8-bit) with pattern `seed`.
    void fill(int seed) {
        auto p = plane<uint8_t>();
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.at(x, y) = ive_ref::pattern(seed, x, y);
    }
};

// The result of a finished task: waits (bounded) for its record and releases it.
inline ZV_S32 wait_done(ZV_IVE_HANDLE h) {
    ZV_BOOL fin = ZV_FALSE;
    ZV_S32 rc = static_cast<ZV_S32>(ZV_ERR_IVE_QUERY_TIMEOUT);
    for (int i = 0; i < 300 && rc == static_cast<ZV_S32>(ZV_ERR_IVE_QUERY_TIMEOUT); ++i) rc = ZV_IVE_Query(h, &fin, ZV_TRUE);
    return rc == 0 && fin ? 0 : rc;
}

inline std::string model(const std::string& key, const std::string& value = std::string()) {
    return quil::emu::client::node_control(1, "/dev/zv_hw_model", key, value);
}
inline long long model_stat(const std::string& key) { return zv::test::stat_value(model("ive"), key); }

// A raw query on an open device: the ioctl's result; *finish the written flag.
inline int raw_query(int fd, int handle, unsigned block, unsigned free_it, unsigned* finish = nullptr) {
    ive_query_desc q{handle, 0xEEEE, block, free_it};
    int rc = quil_dev_ioctl(fd, IVE_IOC(IVE_CMD_QUERY, sizeof(q)), &q);
    if (finish) *finish = q.bFinish;
    return rc;
}

// A tiny DMA set task on the raw device (the destination `dst`, 16 x 1 bytes).
inline int raw_dma(int fd, const block& dst, unsigned instant, int* handle) {
    ive_dma_desc d{};
    d.s32Handle = -7;
    d.stSrc = {dst.phy, reinterpret_cast<uintptr_t>(dst.vir), 16, 16, 1, 0};
    d.stDst = d.stSrc;
    d.stCtrl.enMode = ZV_IVE_DMA_MODE_SET_8BYTE;
    d.stCtrl.u64Val = 0x0807060504030201ull;
    d.bInstant = instant ? ZV_TRUE : ZV_FALSE;
    int rc = quil_dev_ioctl(fd, IVE_IOC(IVE_OP_DMA, sizeof(d)), &d);
    if (handle) *handle = d.s32Handle;
    return rc;
}

// Reads a card proc entry.
inline std::string proc_read(const char* path) {
    std::string text;
    int fd = quil_dev_open(path, O_RDONLY);
    if (fd < 0) return "open failed";
    char buf[4096];
    ssize_t n;
    while ((n = quil_dev_read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    return text;
}

// A suite on an emulated card of its own, the engine model reset around each test.
class ive_card_base : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        card_suite::SetUp();
        ASSERT_EQ(hw_control("ive.reset"), "ok");
    }
    void TearDown() override { hw_control("ive.reset"); }
};

}  // namespace ive_test

#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

// Opens the library and the system library in a card process.
#define CARD_OPEN()                  \
    CARD_CHECK_EQ(ZV_SYS_Init(), 0); \
    CARD_CHECK_EQ(ZV_IVE_Init(), 0)
#define CARD_CLOSE() \
    ZV_IVE_Exit();   \
    ZV_SYS_Deinit()
