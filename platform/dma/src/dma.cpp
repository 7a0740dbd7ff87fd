// libzv_dmadim: one-shot copy, fill, multi-dimensional copy and checksum of card physical memory,
// and channel transfers run on an engine thread per started transfer. The bytes move through
// windows of card memory mapped from "/dev/mem" (offset = physical address), which the card
// refuses for ranges outside its memory. The switches and counters of the media model page
// (quil_media_hw.hpp) slow, fail or stall transfers.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dma_ops.hpp"
#include "quil_dev.h"
#include "quil_emu/log.hpp"
#include "quil_media_hw.hpp"
#include "zv_dma_api.h"

namespace media = quil::hw::media;

namespace {

constexpr ZV_S32 illegal = static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
constexpr ZV_S32 not_ready = static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY);

// ---- channels ----

// One started transfer, shared by its engine thread and its waiters.
struct job {
    std::mutex mtx;  // guards the fields below
    std::condition_variable cv;
    bool done = false;
    bool stop = false;  // the channel was closed: end without finishing
    ZV_DMADIM_XFER_STAT_T stat{};
};

struct channel {
    bool open = false;
    bool sync = false;
    bool configured = false;
    ZV_DMADIM_XFER_MODE_E mode = ZV_DMADIM_1D;
    ZV_DMADIM_ENDIAN_E endian = ZV_DMADIM_ENDIAN_DEF;
    std::vector<uint8_t> descs;  // u32DescNum descriptors of the mode's size
    uint32_t count = 0;
    std::shared_ptr<job> running;  // the last started transfer
};

// The channel table of this process; never destroyed, so that engine threads and waiters still
// running at exit find it.
struct table {
    std::mutex mtx;  // guards every channel; taken before a job's mutex, never after
    std::array<channel, ZV_DMADIM_MAX_CHANNELS> ch;
};
table& channels() {
    static table* t = new table;
    return *t;
}

// The channel `n` when it is open (table lock held).
channel* open_locked(table& t, ZV_S32 n) {
    if (n < 0 || n >= ZV_DMADIM_MAX_CHANNELS || !t.ch[static_cast<size_t>(n)].open) return nullptr;
    return &t.ch[static_cast<size_t>(n)];
}

// Sleeps `us` unless the job is stopped first; false when it was stopped.
bool pause(job& j, uint32_t us) {
    std::unique_lock<std::mutex> lock(j.mtx);
    return !j.cv.wait_for(lock, std::chrono::microseconds(us), [&] { return j.stop; });
}

void finish(job& j, ZV_S32 rc, uint32_t sum) {
    std::lock_guard<std::mutex> lock(j.mtx);
    j.stat.u32CheckSum = sum;
    j.stat.u32Stat = rc == 0 ? ZV_DMADIM_STAT_DONE : ZV_DMADIM_STAT_FAIL;
    j.done = true;
    j.cv.notify_all();
}

void run_job(std::shared_ptr<job> j, std::vector<uint8_t> descs, uint32_t count, ZV_DMADIM_XFER_MODE_E mode,
             ZV_DMADIM_ENDIAN_E endian) {
    constexpr ZV_S32 failed = static_cast<ZV_S32>(ZV_ERR_DMA_XFER_FAIL);
    media::page* page = media::mapped();
    // a stalled engine: the switch is looked at again every 20 ms, a close ends it at once
    while (page && media::get(page->dma_never_complete))
        if (!pause(*j, 20000)) return finish(*j, failed, 0);
    if (page && media::get(page->dma_delay_us) && !pause(*j, media::get(page->dma_delay_us)))
        return finish(*j, failed, 0);
    ZV_S32 rc = 0;
    uint32_t sum = 0;
    if (page && media::take(page->dma_fail_next)) rc = failed;
    const size_t size = ZV_DMADIM_DESC_SIZE(mode);
    for (uint32_t i = 0; i < count && rc == 0; ++i)
        rc = zv_dma::run_descriptor(mode, endian, descs.data() + static_cast<size_t>(i) * size, &sum);
    finish(*j, rc, sum);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZV_S32 ZV_DMA_MemSet(ZV_U64 phyAddr, ZV_U32 value, ZV_U64 size) {
    return zv_dma::fill(phyAddr, static_cast<uint8_t>(value & 0xff), size);
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMA_MemCopy(ZV_U64 dstPhyAddr, ZV_U64 srcPhyAddr, ZV_U64 size) {
    // a held engine: the copy waits, counted, before it moves a byte (the switch is looked at every ms)
    if (media::page* page = media::mapped(); page && media::get(page->dma_hold)) {
        media::add(page->dma_held, 1);
        while (media::get(page->dma_hold)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        media::sub(page->dma_held, 1);
    }
    return zv_dma::copy(dstPhyAddr, srcPhyAddr, size, ZV_DMADIM_ENDIAN_DEF);
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMA_MemCopyXD(ZV_DMADIM_DESC_XD_T tDimDesc,
                                                               ZV_DMADIM_XFER_MODE_E eMode) {
    return zv_dma::copy_xd(tDimDesc, eMode, ZV_DMADIM_ENDIAN_DEF);
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMA_CheckSum(ZV_U32* pResult, ZV_U64 phyAddr, ZV_U64 size) {
    if (!pResult) return static_cast<ZV_S32>(ZV_ERR_DMA_NULL_PTR);
    return zv_dma::checksum(phyAddr, size, pResult);
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMADIM_Open(ZV_BOOL bSync) {
    table& t = channels();
    std::lock_guard<std::mutex> lock(t.mtx);
    for (size_t i = 0; i < t.ch.size(); ++i) {
        if (t.ch[i].open) continue;
        t.ch[i] = channel{};
        t.ch[i].open = true;
        t.ch[i].sync = bSync != ZV_FALSE;
        return static_cast<ZV_S32>(i);
    }
    QUIL_EMU_LOG(error, "dma", "no free channel of {}", t.ch.size());
    return static_cast<ZV_S32>(ZV_ERR_DMA_NO_CHANNEL);
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMADIM_Cfg(ZV_S32 s32DmaChn, ZV_DMADIM_MSG_T* pDmaMsg) {
    if (!pDmaMsg) return static_cast<ZV_S32>(ZV_ERR_DMA_NULL_PTR);
    const ZV_DMADIM_MSG_T msg = *pDmaMsg;
    if (msg.eDmaMode < ZV_DMADIM_1D || msg.eDmaMode >= ZV_DMADIM_MODE_BUTT || msg.u32DescNum == 0 ||
        msg.u32DescNum > ZV_DMADIM_MAX_DESC || msg.eEndian < ZV_DMADIM_ENDIAN_DEF || msg.eEndian > ZV_DMADIM_ENDIAN_MAX)
        return illegal;
    if (!msg.pDescBuf) return static_cast<ZV_S32>(ZV_ERR_DMA_NULL_PTR);
    const size_t bytes = static_cast<size_t>(msg.u32DescNum) * ZV_DMADIM_DESC_SIZE(msg.eDmaMode);
    std::vector<uint8_t> descs(static_cast<const uint8_t*>(msg.pDescBuf), static_cast<const uint8_t*>(msg.pDescBuf) + bytes);
    table& t = channels();
    std::lock_guard<std::mutex> lock(t.mtx);
    channel* c = open_locked(t, s32DmaChn);
    if (!c) return illegal;
    if (c->running) {
        std::lock_guard<std::mutex> jl(c->running->mtx);
        if (!c->running->done) return static_cast<ZV_S32>(ZV_ERR_DMA_BUSY);
    }
    c->mode = msg.eDmaMode;
    c->endian = msg.eEndian;
    c->count = msg.u32DescNum;
    c->descs = std::move(descs);
    c->configured = true;
    return 0;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMADIM_Start(ZV_S32 s32DmaChn, ZV_S32 s32Id) {
    table& t = channels();
    std::lock_guard<std::mutex> lock(t.mtx);
    channel* c = open_locked(t, s32DmaChn);
    if (!c) return illegal;
    if (!c->configured) return not_ready;
    if (c->running) {
        std::lock_guard<std::mutex> jl(c->running->mtx);
        if (!c->running->done) return static_cast<ZV_S32>(ZV_ERR_DMA_BUSY);
    }
    auto j = std::make_shared<job>();
    j->stat.s32Id = s32Id;
    j->stat.u32Stat = ZV_DMADIM_STAT_RUNNING;
    try {
        std::thread(run_job, j, c->descs, c->count, c->mode, c->endian).detach();
    } catch (const std::system_error&) {
        return not_ready;
    }
    c->running = std::move(j);
    return 0;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMADIM_Waitdone(ZV_S32 s32DmaChn, ZV_DMADIM_XFER_STAT_T* pXferStat,
                                                                 ZV_S32 s32Timeout) {
    if (!pXferStat) return static_cast<ZV_S32>(ZV_ERR_DMA_NULL_PTR);
    std::shared_ptr<job> j;
    {
        table& t = channels();
        std::lock_guard<std::mutex> lock(t.mtx);
        channel* c = open_locked(t, s32DmaChn);
        if (!c) return illegal;
        j = c->running;
    }
    if (!j) return not_ready;
    std::unique_lock<std::mutex> lock(j->mtx);
    const auto ended = [&] { return j->done; };
    // counted while it waits, so a test can see a caller blocked here
    auto* page = quil::hw::media::mapped();
    if (page) quil::hw::media::add(page->dma_waiting, 1);
    bool done = true;
    if (s32Timeout < 0) j->cv.wait(lock, ended);
    else done = j->cv.wait_for(lock, std::chrono::milliseconds(s32Timeout), ended);
    if (page) quil::hw::media::sub(page->dma_waiting, 1);
    if (!done) {
        *pXferStat = j->stat;
        return static_cast<ZV_S32>(ZV_ERR_DMA_TIMEOUT);
    }
    *pXferStat = j->stat;
    return j->stat.u32Stat == ZV_DMADIM_STAT_DONE ? 0 : static_cast<ZV_S32>(ZV_ERR_DMA_XFER_FAIL);
}

// Returns once the channel's transfer has ended: a stalled or sleeping one is stopped (its waiters
// see it failed), one that moves bytes ends its descriptors first, so no byte moves after the close.
__attribute__((visibility("default"))) ZV_S32 ZV_DMADIM_Close(ZV_S32 s32DmaChn) {
    std::shared_ptr<job> j;
    {
        table& t = channels();
        std::lock_guard<std::mutex> lock(t.mtx);
        channel* c = open_locked(t, s32DmaChn);
        if (!c) return illegal;
        j = std::move(c->running);
        *c = channel{};
    }
    if (j) {
        std::unique_lock<std::mutex> jl(j->mtx);
        j->stop = true;
        j->cv.notify_all();
        j->cv.wait(jl, [&] { return j->done; });
    }
    return 0;
}

}  // extern "C"
