#pragma once

// Frames of the end-to-end media tests in card memory: a pool of the test's blocks, frames taken
// from it, and card ranges copied to and from the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "zv_video_type.h"

namespace media_e2e {

// A card pool of `count` blocks of `size` bytes; the blocks taken go back with it.
struct frame_pool {
    ZV_POOL id = ZV_INVALID_POOLID;
    uint32_t size = 0;
    std::vector<ZV_BLK> taken;
    frame_pool(uint32_t count, uint32_t block_size) : size(block_size) {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = block_size;
        cfg.BlkCnt = count;
        cfg.MetaSize = 0x2000;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        id = QUIL_POOL_CreatePool(&cfg);
    }
    ~frame_pool() {
        for (ZV_BLK b : taken) QUIL_POOL_ReleaseBlock(b);
        if (id != ZV_INVALID_POOLID)
            QUIL_POOL_DestroyPool(id);
    }
    frame_pool(const frame_pool&) = delete;
    frame_pool& operator=(const frame_pool&) = delete;
    // A frame in a block of its own: both planes `stride` bytes a row, the chroma `chroma_at`
    // bytes after the luma.
    ZV_VIDEO_FRAME_T take(ZV_S32 fmt, uint32_t w, uint32_t h, uint32_t stride, uint64_t chroma_at, uint64_t seq) {
        ZV_VIDEO_FRAME_T f{};
        const ZV_BLK blk = QUIL_POOL_GetBlock(id, size, nullptr);
        EXPECT_NE(blk, 0u);
        taken.push_back(blk);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
        f.u32PicStride[0] = f.u32PicStride[1] = stride;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + chroma_at;
        f.u32BlkId[0] = blk;
        f.u64SeqNum = seq;
        return f;
    }
};

// A card range of this process (a pool block) copied straight to the host, and host bytes into one.
inline std::vector<uint8_t> read_card(uint64_t phys, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_EQ(quilrtMemcpy(out.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(phys)), size,
                           QUIL_MEMCPY_DEVICE_TO_HOST),
              0);
    return out;
}

inline void write_card(uint64_t phys, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(quilrtMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(phys)), bytes.data(), bytes.size(),
                           QUIL_MEMCPY_HOST_TO_DEVICE),
              0);
}

}  // namespace media_e2e
