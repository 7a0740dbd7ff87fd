// The DMA module's rows: channel transfers and one-shot copies, fills, strided copies and
// checksums, forwarded to libzv_dmadim. Every card range the host names must lie in card memory
// this process holds (as for the runtime's memory service), else the call is refused with
// ZV_ERR_DMA_ILLEGAL_PARAM before the library sees it, and stays pinned while the transfer that
// uses it runs (job_ranges).
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "worker/impl/card_map.hpp"
#include "worker/native/media/frame.hpp"
#include "zv_dmadim_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::dmadim_response;
using R = pkg::device::dmadim_request;
using API = pkg::native::DMADIM_API;
using blob = pkg::uint8_array;
using u64 = uint64_t;
using s32 = int32_t;

constexpr s32 illegal = static_cast<s32>(ZV_ERR_DMA_ILLEGAL_PARAM);
constexpr int32_t id(API a) { return static_cast<int32_t>(a); }

// The bytes one side of a 2D..4D transfer spans from its start; 0 for another mode.
u64 extent(const ZV_DMADIM_INFO_T& side, const ZV_U16 (&tiles)[3], ZV_DMADIM_XFER_MODE_E mode) {
    const int dims = mode == ZV_DMADIM_2D ? 1 : mode == ZV_DMADIM_3D ? 2 : mode == ZV_DMADIM_4D ? 3 : 0;
    if (dims == 0)
        return 0;
    u64 e = side.u32Imgw;
    for (int d = 0; d < dims; ++d)
        e += (static_cast<u64>(tiles[d] ? tiles[d] : 1) - 1) * side.u32Stride[d];
    return e;
}

// A range the host may name: inside card memory this process holds (one log line otherwise).
bool card_range(u64 phys, u64 size) { return check_held("dmadim", "dma", "range", phys, size, illegal) == 0; }

bool xd_allocated(const ZV_DMADIM_DESC_XD_T& d, ZV_DMADIM_XFER_MODE_E mode) {
    return card_range(d.tSrcInfo.u64PhyAddr, extent(d.tSrcInfo, d.u16Ntiles, mode)) &&
           card_range(d.tDstInfo.u64PhyAddr, extent(d.tDstInfo, d.u16Ntiles, mode));
}

using range = std::pair<u64, u64>;

// The card ranges of a channel configuration's descriptors.
std::vector<range> desc_ranges(const uint8_t* p, uint32_t count, ZV_DMADIM_XFER_MODE_E mode) {
    std::vector<range> out;
    for (uint32_t i = 0; i < count; ++i) {
        if (mode == ZV_DMADIM_1D || mode == ZV_DMADIM_MEMORY_INIT || mode == ZV_DMADIM_CHECKSUM) {
            ZV_DMADIM_DESC_T d;
            std::memcpy(&d, p + static_cast<size_t>(i) * sizeof d, sizeof d);
            if (mode != ZV_DMADIM_MEMORY_INIT)
                out.emplace_back(d.u64PhySrc, d.u32Size);
            if (mode != ZV_DMADIM_CHECKSUM)
                out.emplace_back(d.u64PhyDst, d.u32Size);
        } else {
            ZV_DMADIM_DESC_XD_T d;
            std::memcpy(&d, p + static_cast<size_t>(i) * sizeof d, sizeof d);
            out.emplace_back(d.tSrcInfo.u64PhyAddr, extent(d.tSrcInfo, d.u16Ntiles, mode));
            out.emplace_back(d.tDstInfo.u64PhyAddr, extent(d.tDstInfo, d.u16Ntiles, mode));
        }
    }
    return out;
}

bool ranges_held(const std::vector<range>& rs) {
    for (const range& r : rs) {
        if (!card_range(r.first, r.second))
            return false;
    }
    return true;
}

// The channels of this process: the ranges of each one's configuration, and those of its started
// transfer, pinned (job_ranges) from the start until the worker sees the transfer end (a wait
// that reports it, the channel's close, or a free of one of its blocks, which waits for it). A
// start checks the configuration's ranges again: a block may have gone since the configuration.
class channels {
public:
    void configured(s32 chn, std::vector<range> rs) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_chn[chn].config = std::move(rs);
    }
    s32 start(s32 chn, s32 id) {
        std::vector<range> rs;
        uint64_t gen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_chn.find(chn);
            if (it != m_chn.end())
                rs = it->second.config;
            gen = ++m_gen;
        }
        std::vector<uint64_t> pins;
        bool ok = true;
        for (const range& r : rs) {
            const uint64_t t = job_ranges::pin(r.first, r.second, [this, chn, gen] { wait_end(chn, gen); });
            if (t == 0) {
                ok = false;
                break;
            }
            pins.push_back(t);
        }
        s32 rc = ok && ranges_held(rs) ? 0 : illegal;
        if (rc == 0)
            rc = ZV_DMADIM_Start(chn, id);
        if (rc != 0) {
            unpin(pins);
            return rc;
        }
        // the library starts no transfer while one runs: what an earlier start pinned has ended
        std::vector<uint64_t> old;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            state& c = m_chn[chn];
            old = std::move(c.running);
            c.running = std::move(pins);
            c.gen = gen;
        }
        unpin(old);
        return 0;
    }
    // The transfer of `chn` has ended (or the channel is gone): its pins go.
    void ended(s32 chn, bool closed) {
        std::vector<uint64_t> old;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_chn.find(chn);
            if (it == m_chn.end())
                return;
            old = std::move(it->second.running);
            it->second.running.clear();
            if (closed)
                m_chn.erase(it);
        }
        unpin(old);
    }

private:
    // A free waits for the channel's started transfer `gen` to end (the library's wait, unbounded);
    // a transfer the worker saw end already has given its pins back.
    void wait_end(s32 chn, uint64_t gen) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_chn.find(chn);
            if (it == m_chn.end() || it->second.gen != gen)
                return;  // not started yet (its start stores it in a moment), or over
        }
        ZV_DMADIM_XFER_STAT_T stat{};
        (void)ZV_DMADIM_Waitdone(chn, &stat, -1);
        std::vector<uint64_t> old;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_chn.find(chn);
            if (it == m_chn.end() || it->second.gen != gen)
                return;
            old = std::move(it->second.running);
            it->second.running.clear();
        }
        unpin(old);
    }
    static void unpin(const std::vector<uint64_t>& pins) {
        for (uint64_t t : pins)
            job_ranges::unpin(t);
    }
    struct state {
        std::vector<range> config;
        std::vector<uint64_t> running;  // the pins of the started transfer
        uint64_t gen = 0;               // the start that made them
    };
    std::mutex m_mtx;  // guards m_chn and m_gen
    std::map<s32, state> m_chn;
    uint64_t m_gen = 0;
};

channels& chans() {
    static channels* c = new channels;  // never destroyed: a free may wait on it up to the exit
    return *c;
}

// A wait's answer that says the transfer is over (done or failed); a time-out keeps it running.
bool transfer_over(s32 rc) { return rc == 0 || rc == static_cast<s32>(ZV_ERR_DMA_XFER_FAIL); }

}  // namespace

table<Q, R> dmadim_table() {
    return {
        {id(API::ZV_DMADIM_Open),
         [](Q* q, R* r) { return serve<ZV_BOOL>(q, r, [](ZV_BOOL sync) { return std::make_tuple(ZV_DMADIM_Open(sync)); }); }},
        {id(API::ZV_DMADIM_Cfg),
         [](Q* q, R* r) {
             s32 chn = 0;
             ZV_DMADIM_MSG_T msg{};
             blob descs{};
             if (!q->unpack(q->get_api(), &chn, &msg, &descs))
                 return false;
             if (!enums_in_range(q, std::tie(msg)))  // the mode sizes the descriptors
                 return r->pack(q->get_api(), illegal);
             // the blob must hold every descriptor the record announces
             const u64 need = static_cast<u64>(msg.u32DescNum) * ZV_DMADIM_DESC_SIZE(msg.eDmaMode);
             if (descs.size < need) {
                 QUIL_LOG(spdlog::level::err, "dmadim", "{} descriptors need {} bytes, {} sent", msg.u32DescNum, need,
                          descs.size);
                 return false;
             }
             s32 rc = illegal;
             if (msg.eDmaMode >= ZV_DMADIM_1D && msg.eDmaMode < ZV_DMADIM_MODE_BUTT) {
                 std::vector<range> rs = desc_ranges(descs.data, msg.u32DescNum, msg.eDmaMode);
                 if (ranges_held(rs)) {
                     msg.pDescBuf = const_cast<uint8_t*>(descs.data);
                     msg.pfnCallBack = nullptr;  // a callback cannot cross the link
                     msg.pCbArg = nullptr;
                     rc = ZV_DMADIM_Cfg(chn, &msg);
                     if (rc == 0)
                         chans().configured(chn, std::move(rs));
                 }
             }
             return r->pack(q->get_api(), rc);
         }},
        {id(API::ZV_DMADIM_Start),
         [](Q* q, R* r) { return serve<s32, s32>(q, r, [](s32 c, s32 t) { return std::make_tuple(chans().start(c, t)); }); }},
        {id(API::ZV_DMADIM_Waitdone),
         [](Q* q, R* r) {
             return serve<s32, s32>(q, r, [](s32 c, s32 timeout) {
                 ZV_DMADIM_XFER_STAT_T stat{};
                 s32 rc = ZV_DMADIM_Waitdone(c, &stat, timeout);
                 if (transfer_over(rc))
                     chans().ended(c, false);
                 return std::make_tuple(rc, stat);
             });
         }},
        {id(API::ZV_DMADIM_Close),
         [](Q* q, R* r) {
             return serve<s32>(q, r, [](s32 c) {
                 const s32 rc = ZV_DMADIM_Close(c);  // returns once the channel's transfer stopped
                 if (rc == 0)
                     chans().ended(c, true);
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_DMA_MemCopy),
         [](Q* q, R* r) {
             return serve<u64, u64, u64>(q, r, [](u64 dst, u64 src, u64 size) {
                 return std::make_tuple(card_range(dst, size) && card_range(src, size) ? ZV_DMA_MemCopy(dst, src, size)
                                                                                      : illegal);
             });
         }},
        {id(API::ZV_DMA_MemSet),
         [](Q* q, R* r) {
             return serve<u64, uint8_t, u64>(q, r, [](u64 dst, uint8_t value, u64 size) {
                 return std::make_tuple(card_range(dst, size) ? ZV_DMA_MemSet(dst, value, size) : illegal);
             });
         }},
        {id(API::ZV_DMA_MemCopyXD),
         [](Q* q, R* r) {
             return serve<ZV_DMADIM_DESC_XD_T, ZV_DMADIM_XFER_MODE_E>(
                 q, r, [](ZV_DMADIM_DESC_XD_T d, ZV_DMADIM_XFER_MODE_E mode) {
                     return std::make_tuple(xd_allocated(d, mode) ? ZV_DMA_MemCopyXD(d, mode) : illegal);
                 });
         }},
        {id(API::ZV_DMA_CheckSum),
         [](Q* q, R* r) {
             return serve<u64, u64>(q, r, [](u64 src, u64 size) {
                 uint32_t sum = 0;
                 s32 rc = card_range(src, size) ? ZV_DMA_CheckSum(&sum, src, size) : illegal;
                 return std::make_tuple(rc, sum);
             });
         }},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
