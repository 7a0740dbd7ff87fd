// Link-dispatch request of the decoder driver (see vdec_link.hpp).
#include "vdec_link.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <mutex>

#include "quil_emu/log.hpp"
#include "vdec_groups.hpp"
#include "zv_video_type.h"

// The card kernel's link table and pool (its modules): weak, so that a process without them
// (a driver test) keeps the stand-in answers.
extern "C" int zv_link_dispatch(uint64_t src, uint32_t src_chn, uint32_t value, uint32_t result[3])
    __attribute__((weak));
extern "C" uint64_t zv_pool_handle2metakvirtaddr(uint32_t handle) __attribute__((weak));
extern "C" int zv_sys_query_fifo_status(uint64_t src, uint32_t src_chn, void* out) __attribute__((weak));
extern "C" int zv_link_register_owner_callback(uint32_t mod_id, int32_t (*fn)(uint64_t end, uint32_t chn))
    __attribute__((weak));
extern "C" int zv_link_unregister_owner_callback(uint32_t mod_id) __attribute__((weak));

namespace quil::emu::vdec {

namespace {

constexpr const char* tag = "vdec";
constexpr unsigned long k_link_dispatch = 0xC0086B26ul;
// The library's codes, passed on unchanged.
constexpr long k_queue_full = 0x80080123l, k_no_receiver = 0xDC010101l;

struct dispatch_record {
    uint32_t mod_id, grp, chn, reserved0;
    uint8_t frame[240];
    uint8_t reserved1[64];
    uint32_t playback, display_mode, reserved2;
    uint32_t success_count, failure_count, retry_count;
};
static_assert(sizeof(dispatch_record) == 344, "link-dispatch record is 344 bytes");
static_assert(offsetof(dispatch_record, playback) == 320, "bPlayback at 320");
static_assert(offsetof(dispatch_record, success_count) == 332, "success_count at 332");

constexpr uint32_t k_mod_vdec = 8;

// The link table's answer on the receivers' input FIFOs (sys_fifo_status_result).
struct fifo_status_result {
    struct entry {
        int32_t mod_id, grp, chn;
        uint32_t status;
    } entries[6];
    uint32_t count;
};
static_assert(sizeof(fifo_status_result) == 100, "fifo status answer is 100 bytes");
constexpr uint32_t k_fifo_full = 1;

// Whether a receiver linked after the channel of `rec` reports a full input FIFO. A receiver
// takes a frame it cannot queue and drops it, so in playback mode the frame must wait instead.
bool a_receiver_is_full(const dispatch_record& rec) {
    if (!zv_sys_query_fifo_status) return false;
    fifo_status_result st{};
    if (zv_sys_query_fifo_status((static_cast<uint64_t>(rec.grp) << 32) | k_mod_vdec, rec.chn, &st) != 0)
        return false;
    for (uint32_t i = 0; i < st.count && i < 6; ++i)
        if (st.entries[i].status == k_fifo_full) return true;
    return false;
}

// Offers the frame of `rec` to the modules the link table connects after its channel: the
// frame record goes into the block's meta slot, where receivers read it. In playback mode a
// full receiver answers queue full without the offer. Fills the counts; the library's answer
// (no receiver, queue full) or 0.
long dispatch_to_table(dispatch_record& rec) {
    if (!zv_link_dispatch || !zv_pool_handle2metakvirtaddr) return k_no_receiver;
    ZV_VIDEO_FRAME_T frame;
    std::memcpy(&frame, rec.frame, sizeof frame);
    const uint32_t blk = frame.u32BlkId[0];
    void* meta = blk ? reinterpret_cast<void*>(static_cast<uintptr_t>(zv_pool_handle2metakvirtaddr(blk))) : nullptr;
    if (!meta) {
        QUIL_EMU_LOG(warn, tag, "link dispatch of group {} channel {}: block {:#x} has no meta slot", rec.grp,
                     rec.chn, blk);
        rec.failure_count = 1;
        return k_no_receiver;
    }
    if (std::memcmp(meta, &frame, sizeof frame) != 0)  // the library puts it there as a rule
        std::memcpy(meta, &frame, sizeof frame);
    if (rec.playback && a_receiver_is_full(rec)) {  // the library retries while its output runs
        rec.retry_count = 1;
        return k_queue_full;
    }
    uint32_t result[3] = {0, 0, 0};  // success, failure, retry
    const int dests = zv_link_dispatch((static_cast<uint64_t>(rec.grp) << 32) | k_mod_vdec, rec.chn, blk, result);
    rec.success_count = result[0];
    rec.failure_count = result[1];
    rec.retry_count = result[2];
    if (dests <= 0) return k_no_receiver;
    if (result[0] == 0 && result[2] != 0) return k_queue_full;
    return 0;
}

// The group ids whose owners the link table asks for (one decoder driver per card kernel).
std::mutex s_owners_mtx;  // guards s_owners while a question is answered
group_ids* s_owners = nullptr;

int32_t owner_of(uint64_t end, uint32_t) {
    std::lock_guard<std::mutex> lock(s_owners_mtx);
    return s_owners ? static_cast<int32_t>(s_owners->holder(static_cast<uint32_t>(end >> 32))) : 0;
}

}  // namespace

void link_dispatch::publish_owners(bool on) {
    if (!zv_link_register_owner_callback || !zv_link_unregister_owner_callback) return;
    std::lock_guard<std::mutex> lock(s_owners_mtx);
    if (on) {
        s_owners = &m_groups;
        zv_link_register_owner_callback(k_mod_vdec, owner_of);
    } else if (s_owners == &m_groups) {
        zv_link_unregister_owner_callback(k_mod_vdec);
        s_owners = nullptr;
    }
}

bool link_dispatch::serves(unsigned long code) { return code == k_link_dispatch; }

long link_dispatch::ioctl(dev::caller& who, uint64_t arg) {
    if (!arg) return -EFAULT;
    dispatch_record rec{};
    if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
    if (rec.mod_id != 8 || rec.grp >= 164 || rec.chn >= 3) {
        QUIL_EMU_LOG(warn, tag, "link dispatch from module {} group {} channel {} refused", rec.mod_id, rec.grp, rec.chn);
        return -EINVAL;
    }
    const int m = m_mode.load();
    rec.success_count = rec.failure_count = rec.retry_count = 0;
    long rc = 0;
    if (m == table && m_groups.holder(rec.grp) != who.own_pid()) {
        QUIL_EMU_LOG(warn, tag, "link dispatch of group {} refused: process {} does not hold it", rec.grp, who.own_pid());
        return -EPERM;
    }
    switch (m) {
    case table: rc = dispatch_to_table(rec); break;
    case none: rc = k_no_receiver; break;
    case take: rec.success_count = 1; break;
    case full: rec.retry_count = 1; rc = k_queue_full; break;
    case zero: rec.failure_count = 1; break;
    default: return -EIO;
    }
    if (rec.success_count)
        ++m_taken;
    else
        ++m_refused;
    if (who.write(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
    return rc;
}

std::string link_dispatch::set_mode(const std::string& value) {
    static const char* const names[] = {"table", "none", "take", "full", "zero", "fail"};
    for (int i = 0; i < 6; ++i)
        if (value == names[i]) {
            m_mode = i;
            return "ok";
        }
    return "error: bad value";
}

std::string link_dispatch::stats() const {
    return "links=" + std::to_string(m_taken.load()) + " link_refused=" + std::to_string(m_refused.load()) + " ";
}

}  // namespace quil::emu::vdec
