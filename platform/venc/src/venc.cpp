// libzv_venc: the encoder module of the emulated card. 64 channels keep their attributes (with
// the library's own copy of the SVC strings), parameters and user data; select groups gather
// channels. Each channel owns a stream buffer of u32BufSize bytes of card memory (libzv_sys);
// a frame sent while the channel receives is read from card memory, encoded by the encoding
// engine (engine.hpp) and queued as one pack in that buffer, in order, until it is released.
//
// The rate-control record (stRcAttr) as zv_venc_comm.h gives it: the mode, the frame rate and the
// mode's record (GOP length, bit rate or QPs, the MJPEG quality); a mode outside the list takes
// the defaults. In SVC-T mode a non-zero u32GopSize is the GOP length.
// Packs: enCodingType 1 for an IDR (a JPEG picture), 2 for a P picture; each NAL unit entry
// holds {type, offset in the pack, length}.

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "venc_link.hpp"
#include "quil_emu/log.hpp"
#include "quil_fbc.hpp"
#include "quil_venc_hw.hpp"
#include "zv_sys_api.h"
#include "zv_venc_api.h"

namespace {

// The module name handed to QUIL_EMU_LOG with each message of this library.
constexpr const char* tag = "venc";
// 64 MiB, that is 67108864 bytes, the largest stream buffer a channel may ask for. take_buffer
// refuses a larger size with ILLEGAL_PARAM, while SetChnAttr keeps the present buffer instead.
constexpr ZV_U32 max_buf_size = 64u << 20;

// One encoded picture in the stream buffer.
struct pack_slot {
    // The pack's place in the buffer, as bytes from its start. Slots sit in the deque in the order
    // they were queued, and room() works out the free space from the first and the last of them
    // alone.
    uint32_t off = 0, len = 0;
    bool handed = false;  // given out by GetStream, waiting for its release
    // Filled in once when the pack is queued. GetStream copies it out, and ReleaseStream compares
    // the caller's record with it.
    ZV_VENC_STREAM_T st{};
};

// One entry of the channel table, guarded by the module's mutex. It has no destructor for the card
// memory or the eventfd: DestroyChn gives both back by hand before it overwrites the entry, and
// code that resets a live entry has to do the same or they leak.
struct channel {
    bool exists = false;
    bool receiving = false;
    uint64_t gen = 0;       // changes with every create and destroy
    bool busy = false;      // a SendFrame encodes or waits for room
    bool closing = false;   // a destroy waits for the send to end
    uint64_t buf_phy = 0;   // the stream buffer
    uint8_t* buf_vir = nullptr;
    uint32_t buf_size = 0;
    std::deque<pack_slot> packs;
    // SendFrame moves it out while it encodes without the lock, so null means either not opened or
    // in use by a send. The send puts it back at its end, provided `cfg` has not changed
    // meanwhile.
    std::unique_ptr<quil::venc::encoder> enc;  // opened at the first frame
    bool idr_pending = true;
    bool usr_pending = false;  // user data set, not yet in a pack
    bool fd_ready = false;     // the eventfd holds a count
    uint64_t cfg = 0;          // changes with the attributes the encoder was opened from
    ZV_VENC_CHN_ATTR_T attr{};
    std::vector<std::string> svc;          // the library's copy of the SVC strings
    std::vector<ZV_S8*> svc_table;         // points into `svc`, ended by null
    std::array<ZV_VENC_ROI_ATTR_T, 8> roi{};
    ZV_VENC_RC_PARAM_T rc{};
    ZV_VENC_VUI_PARAM_T vui{};
    ZV_VENC_RATE_JAM_CFG_T jam{};
    ZV_VENC_SUPERFRAME_CFG_T super{};
    ZV_VENC_INTRA_REFRESH_T refresh{};
    ZV_VENC_SLICE_SPLIT_T slice{};
    ZV_VENC_JPEG_PARAM_T jpeg{};
    bool usr_enable = false;
    std::vector<uint8_t> usr;
    // Zero is reached by counting down or through a frame marked end of stream. GetStream then
    // answers FLOW_END once no pack waits, where a channel that was merely stopped with frames
    // left answers QUEUE_EMPTY.
    ZV_S32 left_recv = -1;  // frames still to take, -1 without limit
    int fd = -1;            // readable while a pack waits

    // Packs already handed out stay in the deque until their release, as their bytes are still in
    // use, so the deque's size would count too many.
    size_t waiting() const {
        size_t n = 0;
        for (const auto& p : packs)
            n += p.handed ? 0 : 1;
        return n;
    }
    const pack_slot* next_waiting() const {
        for (const auto& p : packs)
            if (!p.handed)
                return &p;
        return nullptr;
    }
    // The eventfd readable exactly while a pack waits.
    void sync_fd() {
        // Has to run after each change to what waits: a queued pack, a pack handed out, a reset.
        // `fd_ready` mirrors the eventfd, so the count goes from 0 to 1 once however many packs
        // queue up, and one read empties it. A caller should poll the descriptor and leave reading
        // to this method, since a foreign read would empty the count while `fd_ready` stays true.
        if (fd < 0)
            return;
        const bool want = waiting() != 0;
        if (want && !fd_ready) {
            const uint64_t one = 1;
            fd_ready = ::write(fd, &one, sizeof one) == sizeof one;
        } else if (!want && fd_ready) {
            uint64_t v = 0;
            (void)!::read(fd, &v, sizeof v);
            fd_ready = false;
        }
    }
    // Where a pack of `len` bytes goes in the buffer; false when there is no room now.
    bool room(uint32_t len, uint32_t& at) const {
        // A longer pack could not fit even in an empty buffer. SendFrame tests for that before it
        // waits, since no release would ever make this true.
        if (len == 0 || len > buf_size)
            return false;
        // With nothing queued the whole buffer is free, so writing starts again at offset 0 and
        // the pack gets the longest unbroken stretch.
        if (packs.empty()) {
            at = 0;
            return true;
        }
        // The used bytes run from the oldest pack's start (`head`) to the newest pack's end
        // (`tail`), possibly around the end of the buffer. This holds because packs are added at
        // the back and released from the front.
        const uint32_t head = packs.front().off, tail = packs.back().off + packs.back().len;
        // Not wrapped: free space lies behind `tail` and before `head`. A pack must lie in one
        // piece, so the two are tried separately and not added up. With a buffer of 1000, head 300
        // and tail 900, a pack of 150 does not fit the last 100 bytes and goes to offset 0.
        if (tail > head) {
            if (buf_size - tail >= len) {
                at = tail;
                return true;
            }
            if (head >= len) {
                at = 0;
                return true;
            }
            return false;
        }
        // Wrapped: only the gap between `tail` and `head` is free. Continuing the example, head
        // 300 and tail 150 leave 150 bytes; a pack of 150 fills them and makes tail equal head.
        // That state means full, not empty, and the gap of 0 then refuses further packs until a
        // release.
        if (head - tail >= len) {
            at = tail;
            return true;
        }
        return false;
    }
};

// The whole state of the library behind one mutex and one condition variable. The variable serves
// senders, stream readers, group waits and destroys alike, so changes are announced with
// notify_all: notify_one could wake a waiter that has no use for the change.
struct module {
    std::mutex mtx;
    std::condition_variable cv;
    int inits = 0;
    std::array<channel, ZV_VENC_MAX_CHN_NUM> chn;
    // Membership flags by group, then channel. A flag is set for an existing channel and cleared
    // by DestroyChn, so a channel created later under the same number does not inherit old groups.
    std::array<std::array<bool, ZV_VENC_MAX_CHN_NUM>, ZV_VENC_MAX_GRP_NUM> grp{};
    std::array<ZV_VENC_MOD_PARAM_T, 4> mod{};
};
// Built at the first call and not freed, so the lock and the channels are still there for a thread
// that is inside a call while the process runs its static destructors.
module& m() {
    static module* v = new module;
    return *v;
}

bool chn_ok(VENC_CHN c) { return c >= 0 && c < ZV_VENC_MAX_CHN_NUM; }
bool grp_ok(VENC_GRP g) { return g >= 0 && g < ZV_VENC_MAX_GRP_NUM; }

// The existing channel `c` in `*out`; 0 or the library's code.
ZV_S32 find(VENC_CHN c, channel** out) {
    // The caller must hold the module's lock. `*out` is written on success only. The pointer leads
    // into the fixed channel table and stays valid across a wait, but the entry may by then hold
    // another channel, so callers that wait compare `gen` afterwards.
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    if (!chn_ok(c))
        return ZV_ERR_VENC_INVALID_CHNID;
    if (!m().chn[c].exists)
        return ZV_ERR_VENC_UNEXIST;
    *out = &m().chn[c];
    return 0;
}

// The attribute kept with the library's own copy of its SVC strings.
enum class rc_kind { none, bit_rate, fixed_qp, jpeg_quality, refused };

// What a rate-control mode asks of this encoder; `none` for a value outside the list.
rc_kind rc_family(const ZV_VENC_RC_ATTR_T& rc) {
    int32_t mode = 0;  // the field's bits: a caller may hold any value there
    std::memcpy(&mode, &rc.enRcMode, sizeof mode);
    switch (mode) {
    case ZV_VENC_RC_MODE_H264CBR:
    case ZV_VENC_RC_MODE_H264VBR:
    case ZV_VENC_RC_MODE_H264AVBR:
    case ZV_VENC_RC_MODE_H264QVBR:
    case ZV_VENC_RC_MODE_H264CVBR:
    case ZV_VENC_RC_MODE_H265CBR:
    case ZV_VENC_RC_MODE_H265VBR:
    case ZV_VENC_RC_MODE_H265AVBR:
    case ZV_VENC_RC_MODE_H265QVBR:
    case ZV_VENC_RC_MODE_H265CVBR: return rc_kind::bit_rate;
    case ZV_VENC_RC_MODE_H264FIXQP:
    case ZV_VENC_RC_MODE_H265FIXQP: return rc_kind::fixed_qp;
    case ZV_VENC_RC_MODE_MJPEGFIXQP: return rc_kind::jpeg_quality;
    case ZV_VENC_RC_MODE_H264QPMAP:
    case ZV_VENC_RC_MODE_H265QPMAP:
    case ZV_VENC_RC_MODE_MJPEGCBR:
    case ZV_VENC_RC_MODE_MJPEGVBR: return rc_kind::refused;
    // An unlisted value is accepted by keep_attr, unlike the refused modes above, and settings_of
    // then leaves the defaults of the settings record in place.
    default: return rc_kind::none;
    }
}

ZV_S32 keep_attr(channel& ch, const ZV_VENC_CHN_ATTR_T& a) {
    // Every check comes before the first write to `ch`, so refused attributes leave a channel's
    // present ones untouched. SetChnAttr relies on this when it returns early.
    const ZV_VENC_GOP_MODE_E mode = a.stGopAttr.enGopMode;
    if (mode < ZV_VENC_GOPMODE_NORMALP || mode >= ZV_VENC_GOPMODE_BUTT)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    if (rc_family(a.stRcAttr) == rc_kind::refused) {
        QUIL_EMU_LOG(error, tag, "rate control mode {} is not supported (QP maps, MJPEG bit rates)",
                     static_cast<int32_t>(a.stRcAttr.enRcMode));
        return ZV_ERR_VENC_NOT_SUPPORT;
    }
    int32_t depth = 0;  // the enums' bits: a caller may hold any value there
    std::memcpy(&depth, &a.stVencAttr.enStrmBitDepth, sizeof depth);
    if (depth != ZV_VENC_STREAM_BIT_8) {
        QUIL_EMU_LOG(error, tag, "stream bit depth {} is not supported (8-bit streams only)", depth);
        return ZV_ERR_VENC_NOT_SUPPORT;
    }
    int32_t level = 0;
    std::memcpy(&level, &a.stVencAttr.enLevel, sizeof level);
    if (a.stVencAttr.enType == quil::venc::pt_h265 && quil::venc::level_known(level) &&
        rc_family(a.stRcAttr) != rc_kind::bit_rate) {
        QUIL_EMU_LOG(error, tag, "an H.265 level ({}) needs a bit-rate mode", level);
        return ZV_ERR_VENC_NOT_SUPPORT;
    }
    // The strings are copied into a local list before `ch` changes. A caller may pass back
    // attributes it got from GetChnAttr, whose string table points into this very channel;
    // clearing `ch.svc` first would free the strings before they were read. The caller's table
    // must end with a null pointer.
    std::vector<std::string> svc;
    if (mode == ZV_VENC_GOPMODE_SVC_T && a.stGopAttr.stSvcT.s8SvcTCfg)
        for (ZV_S8** p = a.stGopAttr.stSvcT.s8SvcTCfg; *p; ++p)
            svc.emplace_back(reinterpret_cast<const char*>(*p));
    ch.attr = a;
    ch.svc = std::move(svc);
    ch.svc_table.clear();
    // The pointers are taken only now that the strings lie in their final place in `ch.svc`; the
    // table must be rebuilt whenever that list changes.
    for (auto& s : ch.svc)
        ch.svc_table.push_back(reinterpret_cast<ZV_S8*>(&s[0]));
    ch.svc_table.push_back(nullptr);
    // Replaces the caller's pointer copied with the attributes, so the channel does not depend on
    // the caller's memory after the call. An empty list is stored as null.
    if (mode == ZV_VENC_GOPMODE_SVC_T)
        ch.attr.stGopAttr.stSvcT.s8SvcTCfg = ch.svc.empty() ? nullptr : ch.svc_table.data();
    return 0;
}

// The channel's stream buffer of `size` bytes of card memory.
ZV_S32 take_buffer(channel& ch, VENC_CHN c, ZV_U32 size) {
    if (size == 0 || size > max_buf_size) {
        QUIL_EMU_LOG(error, tag, "chn {}: stream buffer of {} bytes refused", c, size);
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    }
    // Each channel's block gets its own name, such as "venc_chn5" for channel 5.
    const std::string token = "venc_chn" + std::to_string(c);
    ZV_U64 phy = 0;
    ZV_VOID* vir = nullptr;
    if (ZV_SYS_MemAlloc(&phy, &vir, size, 0, reinterpret_cast<const ZV_S8*>(token.c_str())) != 0 || !vir) {
        QUIL_EMU_LOG(error, tag, "chn {}: no card memory for a stream buffer of {} bytes", c, size);
        return ZV_ERR_VENC_NOMEM;
    }
    // The fields are set only once the allocation has succeeded, so on failure `ch` still
    // describes whatever buffer it had.
    ch.buf_phy = phy;
    ch.buf_vir = static_cast<uint8_t*>(vir);
    ch.buf_size = size;
    return 0;
}

void drop_buffer(channel& ch) {
    // May be called on a channel without a buffer. The packs go with the memory, as their offsets
    // and addresses mean nothing without it.
    if (ch.buf_phy)
        (void)ZV_SYS_MemFree(ch.buf_phy, ch.buf_vir);
    ch.buf_phy = 0;
    ch.buf_vir = nullptr;
    ch.buf_size = 0;
    ch.packs.clear();
}

ZV_S32 create(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* a) {
    // Runs with the module's lock held and a channel number already checked by the caller.
    channel& ch = m().chn[c];
    if (ch.exists)
        return ZV_ERR_VENC_EXIST;
    // The generation is carried over the reset and raised. Without that, a thread that still waits
    // on an earlier channel of this number would take the new one for its own.
    const uint64_t gen = ch.gen + 1;
    ch = channel{};
    ch.gen = gen;
    if (ZV_S32 rc = keep_attr(ch, *a))
        return rc;
    if (ZV_S32 rc = take_buffer(ch, c, a->stVencAttr.u32BufSize))
        return rc;
    ch.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set last: when the attributes or the buffer are refused, the entry still counts as free and
    // the next create clears what was left in it. A failed eventfd is no error here; GetFd then
    // returns -1 and sync_fd does nothing.
    ch.exists = true;
    return 0;
}

template <class T>
ZV_S32 put(VENC_CHN c, const T* in, T channel::*field) {
    // Shared body of the plain parameter setters; the member pointer picks the field. The null
    // test comes before the lock, so a null pointer is reported even when the module is not
    // initialised or the channel does not exist.
    if (!in)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->*field = *in;
    return 0;
}
template <class T>
ZV_S32 get(VENC_CHN c, T* out, T channel::*field) {
    // The counterpart of put: the record is copied out whole under the lock, so a setter running
    // at the same time cannot leave the caller with half of each. A record that was not set reads
    // as zeros.
    if (!out)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *out = ch->*field;
    return 0;
}

// The encoder settings the channel's attributes and parameters name.
quil::venc::settings settings_of(const channel& ch) {
    const ZV_VENC_ATTR_T& v = ch.attr.stVencAttr;
    quil::venc::settings s;
    s.payload = v.enType;
    // A source size of 0 stands for the maximum size. SendFrame compares each frame with the
    // result, so this is the exact size that frames must have.
    s.width = v.u32PicWidthSrc ? v.u32PicWidthSrc : v.u32MaxPicWidth;
    s.height = v.u32PicHeightSrc ? v.u32PicHeightSrc : v.u32MaxPicHeight;
    // the fields' bits: a caller may hold any value there
    std::memcpy(&s.profile, &v.enProfile, sizeof s.profile);
    std::memcpy(&s.level, &v.enLevel, sizeof s.level);
    std::memcpy(&s.tier, &v.enTier, sizeof s.tier);
    // Gives the default for a value out of range and does not clamp it: a bit rate of 300000 with
    // limits 1 to 200000 becomes 2000, not 200000.
    auto within = [](ZV_U32 x, ZV_U32 lo, ZV_U32 hi, ZV_U32 dflt) { return x >= lo && x <= hi ? x : dflt; };
    const ZV_VENC_RC_ATTR_T& rc = ch.attr.stRcAttr;
    // Rounds to whole pictures per second, 29.97 to 30. Rates below 1, above 240 or not a number
    // give 0; the range test has to come first because converting such a float to an integer may
    // be undefined.
    const auto rate = [](ZV_F32 f) { return f >= 1 && f <= 240 ? static_cast<ZV_U32>(f + 0.5f) : 0u; };
    const ZV_U32 fps = rate(rc.stFrameRate.fDstFrameRate);
    // The target rate wins, then the source rate, then 30. A target of 0 with a source of 25 gives
    // 25; with both at 0, `within` turns the 0 into 30.
    s.frame_rate = fps ? fps : within(rate(rc.stFrameRate.fSrcFrameRate), 1, 240, 30);
    s.jpeg_quality = within(ch.jpeg.u32Qfactor, 1, 99, 90);
    switch (rc_family(rc)) {
    case rc_kind::fixed_qp:
        s.fixed_qp = true;
        // The H.264 record is read for H.265 modes as well, which rests on both records placing
        // the GOP length and the QPs alike. The same holds for the bit-rate case below. A QP of 0
        // is within the range and kept, while a GOP of 0 becomes 30.
        s.gop = within(rc.stH264FixQp.u32Gop, 1, 1000, 30);
        s.i_qp = within(rc.stH264FixQp.u32IQp, 0, 51, 26);
        s.p_qp = within(rc.stH264FixQp.u32PQp, 0, 51, 28);
        break;
    case rc_kind::bit_rate:
        s.gop = within(rc.stH264Cbr.u32Gop, 1, 1000, 30);
        s.bitrate_kbps = within(rc.stH264Cbr.u32BitRate, 1, 200000, 2000);
        break;
    case rc_kind::jpeg_quality:
        // The quality from the channel's JPEG parameters, found above, is the fallback here: a
        // rate-control quality from 1 to 99 overrides it, and 0 leaves it as it is.
        s.jpeg_quality = within(rc.stMjpegFixQp.u32Qfactor, 1, 99, s.jpeg_quality);
        break;
    case rc_kind::refused:
    case rc_kind::none:
        break;
    }
    // Comes after the switch so that the SVC-T length replaces the one from the rate control. A
    // length beyond 1000 becomes 30, not the rate-control value.
    if (ch.attr.stGopAttr.enGopMode == ZV_VENC_GOPMODE_SVC_T && ch.attr.stGopAttr.stSvcT.u32GopSize)
        s.gop = within(ch.attr.stGopAttr.stSvcT.u32GopSize, 1, 1000, 30);
    return s;
}

// Card memory named by physical address, checked to lie in one allocated block and mapped for
// one call.
class plane_map {
public:
    plane_map() = default;
    // Not copyable, since two copies would both unmap the same address.
    plane_map(const plane_map&) = delete;
    plane_map& operator=(const plane_map&) = delete;
    ~plane_map() {
        if (m_vir)
            (void)ZV_SYS_Munmap(m_vir, m_size);
    }
    // False when [phy, phy + size) is not inside one allocated block or cannot be mapped.
    bool map(uint64_t phy, uint64_t size, ZV_BLK block = ZV_INVALID_BLOCKID) {
        // `m_size` holds 32 bits, so a larger size would be cut short when mapped. Call map once
        // per object: a second successful call would overwrite `m_vir` and the first mapping would
        // not be undone.
        if (phy == 0 || size == 0 || size > UINT32_MAX)
            return false;
        ZV_S32 type = 0;
        ZV_VOID* any = nullptr;
        ZV_U32 left = 0;
        if (ZV_SYS_MemGetBlockInfoByPhy(phy, &type, &any, &left) != 0 || size > left) {
            // else inside the frame's pool block (the frames of linked sources lie in pools)
            uint64_t start = 0, bytes = 0;
            // A block given by the caller decides alone where the memory must lie. Without one,
            // the pool that owns the address is looked up.
            if (block != ZV_INVALID_BLOCKID) {
                start = ZV_POOL_Handle2PhysAddr(block);
                bytes = ZV_POOL_Handle2BlkSize(block);
            } else if (ZV_POOL_BlockOfPhysAddr(phy, &start, &bytes) == ZV_INVALID_BLOCKID) {
                return false;
            }
            // Written with subtractions so that no sum can wrap past 64 bits. With a block at
            // 0x1000 of 0x1000 bytes, an address of 0x1800 leaves 0x800 bytes, so a size of 0x900
            // is refused.
            if (start == 0 || phy < start || phy - start > bytes || size > bytes - (phy - start))
                return false;
        }
        m_size = static_cast<ZV_U32>(size);
        m_vir = ZV_SYS_Mmap(phy, m_size);
        return m_vir != nullptr;
    }
    uint8_t* get() const { return static_cast<uint8_t*>(m_vir); }

private:
    ZV_VOID* m_vir = nullptr;
    ZV_U32 m_size = 0;
};

// The planes of a 4:2:0 picture in card memory, mapped: formats 1 (planar), 2 (planar, V
// first), 3 (NV12) and 4 (NV21); NV12 and NV21 also compressed (lossy, level 1 to 9, the layout of
// quil_fbc.hpp at 8 bits a sample), read into `raw`. 0 or the library's code; `what` names a
// refusal.
struct picture_maps {
    // The mappings and the decompressed planes must live as long as `pic` is in use, since its
    // plane pointers lead into them. SendFrame and the one-frame JPEG keep this object on the
    // stack until the encoder is done.
    plane_map maps[3];
    std::vector<uint8_t> raw[2];  // the planes of a compressed picture, decompressed
    quil::venc::planar pic;
};
ZV_S32 map_picture(ZV_U32 width, ZV_U32 height, ZV_S32 format, const ZV_U32 stride[3], const ZV_U64 phy[3],
                   picture_maps& out, std::string& what, ZV_BLK block = ZV_INVALID_BLOCKID,
                   const ZV_FRAME_COMPRESS_INFO_T* compress = nullptr) {
    // When a check fails, `out` may be partly filled. Callers drop it then, and the destructors
    // undo the planes mapped so far.
    if (format < 1 || format > 4) {
        what = "format " + std::to_string(format) + " not encodable";
        return ZV_ERR_VENC_NOT_SUPPORT;
    }
    if (width == 0 || height == 0 || width > 8192 || height > 8192) {
        what = "picture size " + std::to_string(width) + "x" + std::to_string(height);
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    }
    // From here on `semi` means two planes with interleaved chroma. Compressed pictures must be of
    // this kind, which also keeps the plane index within the two entries of `raw`.
    const bool semi = format >= 3;
    const bool packed = compress && compress->enCompressMode != ZV_COMPRESS_MODE_NONE;
    if (packed && (compress->enCompressMode != ZV_COMPRESS_MODE_LOSSY || !semi)) {
        what = fmt::format("compression mode {} of format {} not readable", static_cast<int>(compress->enCompressMode), format);
        return ZV_ERR_VENC_NOT_SUPPORT;
    }
    // Chroma sizes round up, so odd pictures keep their last column and row. A width of 5 gives 3
    // chroma samples, which is a row of 3 bytes in planar formats and 6 in interleaved ones.
    const ZV_U32 cw = (width + 1) / 2, ch = (height + 1) / 2;
    const int planes = semi ? 2 : 3;
    for (int k = 0; k < planes; ++k) {
        const ZV_U32 row = k == 0 ? width : semi ? 2 * cw : cw;
        const ZV_U32 rows = k == 0 ? height : ch;
        // A stride of 0 stands for tightly packed rows.
        const ZV_U32 st = stride[k] ? stride[k] : row;
        if (st < row) {
            what = "plane " + std::to_string(k) + " stride " + std::to_string(st) + " below its row of " + std::to_string(row);
            return ZV_ERR_VENC_ILLEGAL_PARAM;
        }
        quil::hw::fbc::plane fp;
        fp.width = row;
        fp.rows = rows;
        fp.stride = st;
        fp.level = packed ? compress->u32CompressLevel : 0;
        // The last row needs no padding behind it, so a buffer that ends with its last sample is
        // accepted. For 1920x1080 luma with stride 2048 this is 2048 * 1079 + 1920 = 2211712
        // bytes, not 2211840. The product is formed in 64 bits.
        const uint64_t bytes = packed ? quil::hw::fbc::bytes(fp) : static_cast<uint64_t>(st) * (rows - 1) + row;
        if (packed && bytes == 0) {
            what = fmt::format("compressed plane {} of level {} and stride {} not readable", k, fp.level, st);
            return ZV_ERR_VENC_NOT_SUPPORT;
        }
        // The whole extent is checked before a byte is read, so a wrong address or size from the
        // caller ends as an error code here and not as a stray read in the encoder.
        if (!out.maps[k].map(phy[k], bytes, block)) {
            what = fmt::format("plane {} at {:#x} of {} bytes is not allocated card memory", k, phy[k], bytes);
            return ZV_ERR_VENC_ILLEGAL_PARAM;
        }
        out.pic.plane[k] = out.maps[k].get();
        out.pic.stride[k] = st;
        if (packed) {
            // Decoding gives tight rows, so the stride becomes the row length and the encoder
            // reads `raw` in place of the mapped memory.
            out.raw[k].resize(static_cast<size_t>(row) * rows);
            (void)quil::hw::fbc::decode(fp, out.maps[k].get(), out.raw[k].data(), row);
            out.pic.plane[k] = out.raw[k].data();
            out.pic.stride[k] = row;
        }
    }
    out.pic.width = width;
    out.pic.height = height;
    out.pic.interleaved = semi;
    out.pic.vu = format == 2 || format == 4;
    return 0;
}

// The pack record of `au` placed at `at` in the channel's buffer.
ZV_VENC_STREAM_T pack_record(const channel& ch, const std::vector<uint8_t>& au, uint32_t at, bool key,
                             const ZV_VIDEO_FRAME_T& f) {
    ZV_VENC_STREAM_T st{};
    ZV_VENC_PACK_T& p = st.stPack;
    // Both addresses name the pack's first byte in the channel's buffer, one physical and one
    // mapped, so the reader sees the bytes in place. They hold until the pack is released.
    p.ulPhyAddr = ch.buf_phy + at;
    p.pu8Addr = ch.buf_vir + at;
    p.u32Len = static_cast<ZV_U32>(au.size());
    p.u64PTS = f.u64PTS;
    p.u64SeqNum = f.u64SeqNum;
    p.u64UserData = f.u64UserData;
    p.enType = ch.attr.stVencAttr.enType;
    p.enCodingType = key ? 1 : 2;
    if (quil::venc::is_video(p.enType)) {
        // The offsets count from the start of the pack and point behind each start code, as
        // split_nals gives them.
        for (const auto& u : quil::venc::split_nals(au.data(), au.size(), p.enType == quil::venc::pt_h265)) {
            // The list stops at 64 entries, but the pack keeps its full length: the NAL units
            // after the 64th are in the data without an entry of their own.
            if (p.u32NaluNum == 64)
                break;
            p.stNaluInfo[p.u32NaluNum++] = ZV_VENC_NALU_INFO_T{{u.type, u.offset, u.length}};
        }
    } else {
        // A JPEG picture has no NAL units; one entry of type 0 spans the whole pack.
        p.u32NaluNum = 1;
        p.stNaluInfo[0] = ZV_VENC_NALU_INFO_T{{0, 0, p.u32Len}};
    }
    return st;
}

// Waits until `deadline` (none: for ever) for `ready`; false when the time ran out. A call that
// blocks is counted on the model page ("venc.waiting").
template <class P>
bool wait_until(std::unique_lock<std::mutex>& l, const std::chrono::steady_clock::time_point* deadline, P ready) {
    // The condition is tested before the clock, so a call with a time-out of 0 still succeeds when
    // nothing has to be waited for. Such a poll returns without being counted as blocked.
    if (ready())
        return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
        return false;
    quil::hw::venc::page* hw = quil::hw::venc::mapped();
    quil::hw::venc::blocked(hw, +1);
    // `ready` runs with the lock held, here and inside the waits. On a time-out the condition is
    // tested one last time, so a change that came just at the end still counts.
    bool ok = true;
    if (deadline)
        ok = m().cv.wait_until(l, *deadline, ready);
    else
        m().cv.wait(l, ready);
    quil::hw::venc::blocked(hw, -1);
    return ok;
}

// Waits up to `ms` (-1 for ever) for `ready`; false when the time ran out.
template <class P>
bool wait_for(std::unique_lock<std::mutex>& l, ZV_S32 ms, P ready) {
    // The time runs from this point, after the caller has got the lock, unlike SendFrame, which
    // fixes its deadline before locking.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    return wait_until(l, ms < 0 ? nullptr : &deadline, ready);
}

}  // namespace

extern "C" {

ZV_S32 ZV_VENC_Init(const ZV_VENC_MOD_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    if (a->enVencType < ZV_VENC_VIDEO_ENCODER || a->enVencType > ZV_VENC_MULTI_ENCODER)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    // Calls to Init are counted, and each needs its own Deinit.
    std::lock_guard<std::mutex> l(m().mtx);
    ++m().inits;
    return 0;
}

ZV_S32 ZV_VENC_Deinit(ZV_VOID) {
    {
        std::lock_guard<std::mutex> l(m().mtx);
        if (m().inits == 0)
            return ZV_ERR_VENC_NOT_INIT;
        // Only the last Deinit looks for live channels; earlier ones just lower the count, whether
        // channels exist or not. When it is refused the count stays at 1 and the call can be
        // repeated after the channels are destroyed.
        if (m().inits == 1)
            for (const auto& ch : m().chn)
                if (ch.exists)
                    return ZV_ERR_VENC_NOT_PERM;
        if (--m().inits > 0)
            return 0;
    }
    quil::venc::link::stop();  // its thread sends through the module's lock
    return 0;
}

ZV_S32 ZV_VENC_CreateChn(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    if (!chn_ok(c))
        return ZV_ERR_VENC_INVALID_CHNID;
    return create(c, a);
}

ZV_S32 ZV_VENC_CreateChnEx(VENC_CHN* c, const ZV_VENC_CHN_ATTR_T* a) {
    if (!c || !a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    // Takes the lowest free number. If that create fails, its code is returned without trying
    // further numbers, and `*c` is left as it was.
    for (VENC_CHN i = 0; i < ZV_VENC_MAX_CHN_NUM; ++i)
        if (!m().chn[i].exists) {
            ZV_S32 rc = create(i, a);
            if (rc == 0)
                *c = i;
            return rc;
        }
    return ZV_ERR_VENC_NOMEM;
}

ZV_S32 ZV_VENC_DestroyChn(VENC_CHN c) {
    std::unique_lock<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    // The caller has to stop receiving first.
    if (ch->receiving)
        return ZV_ERR_VENC_NOT_PERM;
    if (ch->busy) {  // a send still encodes or waits for room: it ends on `closing`
        // The wait releases the lock, so the send can finish. It sees `closing` at its next check
        // and ends with UNEXIST instead of waiting for room. Wiping the entry while `busy` is set
        // would free the buffer the send is about to write to.
        ch->closing = true;
        m().cv.notify_all();
        m().cv.wait(l, [ch] { return !ch->busy; });
        if (!ch->exists)
            return ZV_ERR_VENC_UNEXIST;
    }
    // The descriptor and the card memory go back before the entry is overwritten, as afterwards
    // their handles are lost.
    if (ch->fd >= 0)
        ::close(ch->fd);
    drop_buffer(*ch);
    // The raised generation and the wake-up below belong together: readers blocked in GetStream
    // wake, see that their channel has gone and return UNEXIST.
    const uint64_t gen = ch->gen + 1;
    *ch = channel{};
    ch->gen = gen;
    for (auto& g : m().grp)
        g[c] = false;
    m().cv.notify_all();
    return 0;
}

ZV_S32 ZV_VENC_SendFrame(VENC_CHN c, const ZV_VIDEO_FRAME_INFO_T* f, ZV_S32 ms) {
    if (!f)
        return ZV_ERR_VENC_NULL_PTR;
    if (ms < -1)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    // Fixed before the lock is taken, and shared by the wait for the turn and the wait for room.
    // With 100 ms, a turn that takes 60 and an encode that takes 30 leave 10 for room. The
    // encoding itself is not cut short.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    std::unique_lock<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    const uint64_t gen = ch->gen;
    // Must be asked again after each stretch without the lock. `closing` counts as gone, so a
    // destroy does not have to sit out the send's time-out.
    auto gone = [ch, gen] { return !ch->exists || ch->gen != gen || ch->closing; };
    // one send per channel at a time: a second one waits its turn within its time-out
    auto turn = [&] { return gone() || !ch->busy; };
    const auto* deadline = ms < 0 ? nullptr : &until;
    if (!wait_until(l, deadline, turn))
        return ZV_ERR_VENC_BUF_FULL;
    if (gone())
        return ZV_ERR_VENC_UNEXIST;
    // Tested after the wait, since the send before this one may have taken the last frame allowed.
    if (!ch->receiving || ch->left_recv == 0)
        return ZV_ERR_VENC_NOT_PERM;
    const ZV_VIDEO_FRAME_T& v = f->stVFrame;
    picture_maps maps;
    std::string what;
    // A block id of 0 is taken as no block given, and the pool is then found from the address.
    if (ZV_S32 rc = map_picture(v.u32Width, v.u32Height, v.enImgFormat, v.u32PicStride, v.u64PhyAddr, maps, what,
                                v.u32BlkId[0] != 0 ? v.u32BlkId[0] : ZV_INVALID_BLOCKID, &v.stCompressInfo)) {
        QUIL_EMU_LOG(error, tag, "chn {}: frame refused: {}", c, what);
        return rc;
    }
    const quil::venc::settings set = settings_of(*ch);
    // The encoder is opened for one size, so a 1280x720 frame on a 1920x1080 channel is refused
    // here instead of being scaled.
    if (v.u32Width != set.width || v.u32Height != set.height) {
        QUIL_EMU_LOG(error, tag, "chn {}: frame {}x{} differs from the channel's {}x{}", c, v.u32Width, v.u32Height,
                     set.width, set.height);
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    }
    if (!quil::venc::is_video(set.payload) && !quil::venc::is_jpeg(set.payload)) {
        QUIL_EMU_LOG(error, tag, "chn {}: payload {} not encodable", c, set.payload);
        return ZV_ERR_VENC_NOT_SUPPORT;
    }
    // From here on each return has to go through end_send. A path that left `busy` set would block
    // further sends and make DestroyChn wait for ever.
    ch->busy = true;
    const uint64_t cfg = ch->cfg;
    // What the unlocked part needs is moved or copied out first: the encoder, the settings and the
    // user data. Other calls may change the channel's own fields meanwhile. A null encoder means a
    // new one will be opened, whose first picture is requested as an IDR.
    std::unique_ptr<quil::venc::encoder> enc = std::move(ch->enc);
    const bool idr = ch->idr_pending || !enc;
    std::vector<uint8_t> usr;
    const bool with_usr = ch->usr_pending && ch->usr_enable && !ch->usr.empty();
    if (with_usr)
        usr = ch->usr;
    l.unlock();

    // encoding runs outside the module's lock; the channel stays this send's while busy
    quil::hw::venc::page* hw = quil::hw::venc::mapped();
    ZV_S32 rc = 0;
    quil::venc::access_unit au;
    if (const uint32_t us = quil::hw::venc::delay_us(hw))
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    // With `rc` set, the encoder is neither opened nor fed. An encoder that was open goes back to
    // the channel in end_send and serves the next frame.
    if (quil::hw::venc::take_failure(hw)) {
        what = "fault switch venc.fail_next";
        rc = ZV_ERR_VENC_RUN_ERROR;
    }
    // Opened with the settings read under the lock. If attributes change during this encode, `cfg`
    // differs at the end and this encoder is dropped in favour of a new one.
    if (rc == 0 && !enc && !(enc = quil::venc::encoder::open(set, what)))
        rc = ZV_ERR_VENC_NOT_SUPPORT;
    if (rc == 0 && !enc->encode(maps.pic, static_cast<int64_t>(v.u64PTS), idr, au, what))
        rc = ZV_ERR_VENC_RUN_ERROR;
    // The user data goes in before the sizes are checked, so it counts towards the pack's length.
    if (rc == 0 && with_usr && quil::venc::is_video(set.payload))
        au.bytes = quil::venc::with_user_sei(au.bytes, set.payload == quil::venc::pt_h265, usr);

    l.lock();
    auto end_send = [&](ZV_S32 code) {
        ch->busy = false;
        if (!gone()) {
            // A setter that ran during the encode could not reach the encoder, which had been
            // moved out; it raised `cfg` instead. A differing value means the encoder has outdated
            // settings, so it is not put back and ends with this call.
            if (ch->cfg == cfg)
                ch->enc = std::move(enc);
            // After a failure the encoder may already have used this picture as a reference, yet
            // the reader did not get it. Forcing an IDR keeps later pictures from referring to it.
            if (code != 0)
                ch->idr_pending = true;  // a dropped picture: the next one starts afresh
        }
        // Wakes the next sender, a destroy waiting for this send, and readers waiting for a pack.
        m().cv.notify_all();
        return code;
    };
    if (rc != 0) {
        QUIL_EMU_LOG(error, tag, "chn {}: frame not encoded: {}", c, what);
        return end_send(rc);
    }
    // Without this test such a pack would wait for room that can't come, for ever when no time-out
    // is given.
    if (au.bytes.size() > ch->buf_size) {
        QUIL_EMU_LOG(error, tag, "chn {}: a pack of {} bytes exceeds the stream buffer of {} bytes", c, au.bytes.size(),
                     ch->buf_size);
        return end_send(ZV_ERR_VENC_BUF_SIZE);
    }
    uint32_t at = 0;
    const uint32_t len = static_cast<uint32_t>(au.bytes.size());
    // On success room() also stores the offset in `at`. The lock is held from that last test to
    // the copy below, so the place found is still free. Stopping the channel ends the wait as
    // well.
    auto fits = [&] { return gone() || !ch->receiving || ch->room(len, at); };
    if (!wait_until(l, deadline, fits))
        return end_send(ZV_ERR_VENC_BUF_FULL);
    if (gone())
        return end_send(ZV_ERR_VENC_UNEXIST);
    if (!ch->receiving)
        return end_send(ZV_ERR_VENC_NOT_PERM);
    // The buffer is still the one `at` was worked out for: SetChnAttr does not replace it while
    // `busy` is set, and ResetChn and DestroyChn do not touch it either.
    std::memcpy(ch->buf_vir + at, au.bytes.data(), len);
    pack_slot slot;
    slot.off = at;
    slot.len = len;
    slot.st = pack_record(*ch, au.bytes, at, au.key || idr, v);
    ch->packs.push_back(slot);
    // Cleared only once the pack is queued, as is the user data mark below, so a send that fails
    // before this point leaves both for the next frame.
    ch->idr_pending = false;
    if (with_usr)
        ch->usr_pending = false;
    if (ch->left_recv > 0)
        --ch->left_recv;
    // With a limit of 2, the count goes 2, 1, 0 and the second frame stops the channel. Without a
    // limit it stays at -1 until a frame marked end of stream sets it to 0, which is what
    // GetStream reports as the end of the flow.
    if (ch->left_recv == 0 || f->bEndOfStream) {
        ch->left_recv = 0;
        ch->receiving = false;  // end of stream once the queued packs are taken
    }
    ch->sync_fd();
    quil::hw::venc::count(hw, 1, 1, len);
    return end_send(0);
}

ZV_S32 ZV_VENC_SendFrameEx(VENC_CHN c, const ZV_USER_FRAME_INFO_T* f, ZV_S32 ms) {
    return f ? ZV_VENC_SendFrame(c, &f->stUserFrame, ms) : ZV_ERR_VENC_NULL_PTR;
}

ZV_S32 ZV_VENC_SelectGrp(VENC_GRP g, ZV_CHN_STREAM_STATUS_T* st, ZV_S32 ms) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    if (!grp_ok(g) || ms < -1)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::unique_lock<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    // ready when a channel of the group has a pack waiting; over when none can get one
    bool over = false;
    auto ready = [g, &over] {
        bool live = false;
        for (VENC_CHN c = 0; c < ZV_VENC_MAX_CHN_NUM; ++c) {
            // A busy channel counts as live even when it no longer receives, since its send has
            // not ended yet. A group that is empty or whose channels are all idle makes `over`
            // true, so the call returns QUEUE_EMPTY at once instead of blocking with no pack to
            // come.
            const channel& ch = m().chn[c];
            if (!m().grp[g][c] || !ch.exists)
                continue;
            if (ch.waiting() != 0)
                return true;
            live = live || ch.receiving || ch.busy;
        }
        over = !live;
        return over;
    };
    // `over` holds the result of the last test, made under the lock, and tells a wait that ended
    // for lack of live channels from one that found a pack.
    if (!wait_for(l, ms, ready) || over)
        return ZV_ERR_VENC_QUEUE_EMPTY;
    ZV_CHN_STREAM_STATUS_T out{};
    for (VENC_CHN c = 0; c < ZV_VENC_MAX_CHN_NUM; ++c) {
        const channel& ch = m().chn[c];
        // The packs are looked at again to list each ready channel, in rising order, not just the
        // one that ended the wait. Nothing is taken: the packs stay for GetStream.
        if (m().grp[g][c] && ch.exists && ch.waiting() != 0) {
            out.au32ChnIndex[out.u32TotalChnNum] = static_cast<ZV_U32>(c);
            out.aenChnCodecType[out.u32TotalChnNum++] = ch.attr.stVencAttr.enType;
        }
    }
    *st = out;
    return 0;
}

ZV_S32 ZV_VENC_SelectClearGrp(VENC_GRP g) {
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    m().grp[g].fill(false);
    return 0;
}

ZV_S32 ZV_VENC_SelectGrpAddChn(VENC_GRP g, VENC_CHN c) {
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    m().grp[g][c] = true;
    return 0;
}

ZV_S32 ZV_VENC_SelectGrpDeleteChn(VENC_GRP g, VENC_CHN c) {
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    if (!chn_ok(c))
        return ZV_ERR_VENC_INVALID_CHNID;
    std::lock_guard<std::mutex> l(m().mtx);
    // UNEXIST here means that the channel is not in the group. Whether the channel itself exists
    // need not be asked, because DestroyChn removes it from its groups.
    if (!m().grp[g][c])
        return ZV_ERR_VENC_UNEXIST;
    m().grp[g][c] = false;
    return 0;
}

ZV_S32 ZV_VENC_SelectGrpQuery(VENC_GRP g, ZV_VENC_SELECT_GRP_PARAM_T* out) {
    if (!out)
        return ZV_ERR_VENC_NULL_PTR;
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    ZV_VENC_SELECT_GRP_PARAM_T p{};
    for (VENC_CHN c = 0; c < ZV_VENC_MAX_CHN_NUM; ++c)
        if (m().grp[g][c])
            p.u16ChnInGrp[p.u16TotalChnNum++] = static_cast<ZV_U16>(c);
    *out = p;
    return 0;
}

ZV_S32 ZV_VENC_GetFd(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    // The descriptor stays the channel's own and DestroyChn closes it, so the caller must not
    // close it.
    return ch->fd;
}

ZV_S32 ZV_VENC_GetStream(VENC_CHN c, ZV_VENC_STREAM_T* st, ZV_S32 ms) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    if (ms < -1)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::unique_lock<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    const uint64_t gen = ch->gen;
    // a pack waits, the channel went, or nothing more can come
    auto ready = [ch, gen] {
        // The generation is compared before the packs, so a reader does not take a pack from a new
        // channel of the same number. A channel that neither receives nor encodes ends the wait at
        // once, even with a time-out of -1.
        return !ch->exists || ch->gen != gen || ch->waiting() != 0 || (!ch->receiving && !ch->busy);
    };
    if (!wait_for(l, ms, ready))
        return ZV_ERR_VENC_QUEUE_EMPTY;
    if (!ch->exists || ch->gen != gen)
        return ZV_ERR_VENC_UNEXIST;
    for (auto& p : ch->packs) {
        if (p.handed)
            continue;
        // The pack is marked and not removed: its bytes stay in the buffer for the caller, and
        // room() must go on treating them as used until ReleaseStream.
        p.handed = true;
        *st = p.st;
        ch->sync_fd();
        return 0;
    }
    // Reached when the wait ended without a pack because nothing more is on its way.
    return ch->left_recv == 0 ? ZV_ERR_VENC_FLOW_END : ZV_ERR_VENC_QUEUE_EMPTY;
}

// Packs go back in the order they were handed out.
ZV_S32 ZV_VENC_ReleaseStream(VENC_CHN c, const ZV_VENC_STREAM_T* st) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    const ZV_VENC_PACK_T& p = st->stPack;
    // Only the front pack can go back. Taking one from the middle would break the rule that the
    // used bytes form one run from the first pack to the last, on which room() builds.
    if (ch->packs.empty() || !ch->packs.front().handed) {
        QUIL_EMU_LOG(error, tag, "chn {}: release of a pack at {:#x} that was not handed out", c, p.ulPhyAddr);
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    }
    const ZV_VENC_PACK_T& first = ch->packs.front().st.stPack;
    // The address alone would not do, as the buffer reuses offsets; length and sequence number
    // help tell a stale record from the current pack.
    if (p.ulPhyAddr != first.ulPhyAddr || p.u32Len != first.u32Len || p.u64SeqNum != first.u64SeqNum) {
        QUIL_EMU_LOG(error, tag, "chn {}: release of the pack at {:#x} of {} bytes; the next to release is at {:#x} of {} bytes",
                     c, p.ulPhyAddr, p.u32Len, first.ulPhyAddr, first.u32Len);
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    }
    ch->packs.pop_front();
    // A send may be waiting for just this room.
    m().cv.notify_all();
    return 0;
}

ZV_S32 ZV_VENC_GetStreamBufInfo(VENC_CHN c, ZV_VENC_STREAM_BUF_INFO_T* out) {
    if (!out)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ZV_VENC_STREAM_BUF_INFO_T b{};
    b.u64PhyAddr = ch->buf_phy;
    b.pUserAddr = ch->buf_vir;
    b.u32BufSize = ch->buf_size;
    *out = b;
    return 0;
}

ZV_S32 ZV_VENC_StartRecvFrame(VENC_CHN c, const ZV_VENC_RECV_PIC_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    // -1 means without limit; 0 and values below -1 are refused.
    if (p->s32RecvPicNum < -1 || p->s32RecvPicNum == 0)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->receiving = true;
    // A repeated start replaces the remaining count and does not add to it.
    ch->left_recv = p->s32RecvPicNum;
    quil::venc::link::bind(c, true);  // frames of a linked source, when there is one
    return 0;
}

ZV_S32 ZV_VENC_StopRecvFrame(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    // Packs already queued can still be taken. The wake-up ends a send that waits for room with
    // NOT_PERM and lets blocked readers see that no more frames are accepted.
    ch->receiving = false;
    quil::venc::link::bind(c, false);
    m().cv.notify_all();
    return 0;
}

ZV_S32 ZV_VENC_ResetChn(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    if (ch->receiving || ch->busy)
        return ZV_ERR_VENC_NOT_PERM;
    ch->left_recv = -1;
    // Drops handed-out packs too. Their addresses then lie in space that later packs may
    // overwrite, and releasing them afterwards is refused.
    ch->packs.clear();
    ch->enc.reset();
    ++ch->cfg;
    ch->idr_pending = true;
    ch->sync_fd();
    m().cv.notify_all();
    return 0;
}

ZV_S32 ZV_VENC_SetRoiAttr(VENC_CHN c, const ZV_VENC_ROI_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    if (a->u32Index >= 8)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->roi[a->u32Index] = *a;
    return 0;
}

ZV_S32 ZV_VENC_GetRoiAttr(VENC_CHN c, ZV_U32 index, ZV_VENC_ROI_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    if (index >= 8)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *a = ch->roi[index];
    // Set explicitly because an entry that was not set holds zeros: reading index 5 would
    // otherwise come back labelled 0.
    a->u32Index = index;
    return 0;
}

ZV_S32 ZV_VENC_SetRcParam(VENC_CHN c, const ZV_VENC_RC_PARAM_T* p) { return put(c, p, &channel::rc); }
ZV_S32 ZV_VENC_GetRcParam(VENC_CHN c, ZV_VENC_RC_PARAM_T* p) { return get(c, p, &channel::rc); }
ZV_S32 ZV_VENC_SetVuiParam(VENC_CHN c, const ZV_VENC_VUI_PARAM_T* p) { return put(c, p, &channel::vui); }
ZV_S32 ZV_VENC_GetVuiParam(VENC_CHN c, ZV_VENC_VUI_PARAM_T* p) { return get(c, p, &channel::vui); }
ZV_S32 ZV_VENC_SetRateJamStrategy(VENC_CHN c, const ZV_VENC_RATE_JAM_CFG_T* p) { return put(c, p, &channel::jam); }
ZV_S32 ZV_VENC_GetRateJamStrategy(VENC_CHN c, ZV_VENC_RATE_JAM_CFG_T* p) { return get(c, p, &channel::jam); }
ZV_S32 ZV_VENC_SetSuperFrameStrategy(VENC_CHN c, const ZV_VENC_SUPERFRAME_CFG_T* p) {
    return put(c, p, &channel::super);
}
ZV_S32 ZV_VENC_GetSuperFrameStrategy(VENC_CHN c, ZV_VENC_SUPERFRAME_CFG_T* p) { return get(c, p, &channel::super); }
ZV_S32 ZV_VENC_SetIntraRefresh(VENC_CHN c, const ZV_VENC_INTRA_REFRESH_T* p) { return put(c, p, &channel::refresh); }
ZV_S32 ZV_VENC_GetIntraRefresh(VENC_CHN c, ZV_VENC_INTRA_REFRESH_T* p) { return get(c, p, &channel::refresh); }
ZV_S32 ZV_VENC_SetSliceSplit(VENC_CHN c, const ZV_VENC_SLICE_SPLIT_T* p) { return put(c, p, &channel::slice); }
ZV_S32 ZV_VENC_GetSliceSplit(VENC_CHN c, ZV_VENC_SLICE_SPLIT_T* p) { return get(c, p, &channel::slice); }
ZV_S32 ZV_VENC_SetJpegParam(VENC_CHN c, const ZV_VENC_JPEG_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->jpeg = *p;
    // Not done through put, because a new quality must reach the encoder. The reset drops an idle
    // one, and the raised `cfg` makes a send in progress drop the one it holds. The next frame
    // finds none and opens a new one.
    ch->enc.reset();  // the quality the encoder works with
    ++ch->cfg;
    return 0;
}
ZV_S32 ZV_VENC_GetJpegParam(VENC_CHN c, ZV_VENC_JPEG_PARAM_T* p) { return get(c, p, &channel::jpeg); }

ZV_S32 ZV_VENC_SetModParam(ZV_VENC_ENCODER_TYPE_E t, const ZV_VENC_MOD_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    if (t < ZV_VENC_VIDEO_ENCODER || t > ZV_VENC_MULTI_ENCODER || p->enVencHwClk < 0 ||
        p->enVencHwClk >= ZV_VENC_CLK_FREQUENCY_BUTT)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    m().mod[t] = *p;
    return 0;
}

ZV_S32 ZV_VENC_GetModParam(ZV_VENC_ENCODER_TYPE_E t, ZV_VENC_MOD_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    if (t < ZV_VENC_VIDEO_ENCODER || t > ZV_VENC_MULTI_ENCODER)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    *p = m().mod[t];
    return 0;
}

ZV_S32 ZV_VENC_SetChnAttr(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    if (ZV_S32 rc = keep_attr(*ch, *a))
        return rc;
    ch->enc.reset();  // reopened from the new attributes at the next frame, with an IDR
    ++ch->cfg;
    ch->idr_pending = true;
    const ZV_U32 size = a->stVencAttr.u32BufSize;
    // The buffer is exchanged only when nobody can hold an address in it: no pack queued or handed
    // out and no send under way. Otherwise the old one stays in use, and GetStreamBufInfo tells
    // its size.
    if (size != ch->buf_size && ch->packs.empty() && !ch->busy && size != 0 && size <= max_buf_size) {
        // The new block is allocated before the old one is freed, so when card memory runs short
        // the channel keeps a working buffer. `fresh` only carries the three buffer fields over
        // and frees nothing when it goes.
        channel fresh;
        if (take_buffer(fresh, c, size) == 0) {
            drop_buffer(*ch);
            ch->buf_phy = fresh.buf_phy;
            ch->buf_vir = fresh.buf_vir;
            ch->buf_size = fresh.buf_size;
        }
    }
    return 0;
}

ZV_S32 ZV_VENC_GetChnAttr(VENC_CHN c, ZV_VENC_CHN_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *a = ch->attr;
    return 0;
}

ZV_S32 ZV_VENC_SetUsrData(VENC_CHN c, const ZV_VENC_USR_DATA_T* u) {
    if (!u)
        return ZV_ERR_VENC_NULL_PTR;
    if (u->u32DataSize > ZV_VENC_MAX_USR_DATA_SIZE || (u->u32DataSize && !u->pu8UsrData))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->usr_enable = u->bEnable != ZV_FALSE;
    // A copy is kept, so the caller's memory is free for reuse after the call. A size of 0 clears
    // the stored data.
    ch->usr.assign(u->pu8UsrData, u->pu8UsrData + u->u32DataSize);
    ch->usr_pending = ch->usr_enable && !ch->usr.empty();  // goes out with the next pack
    return 0;
}

// At most the caller's u32DataSize bytes; u32DataSize then holds the bytes written.
ZV_S32 ZV_VENC_GetUsrData(VENC_CHN c, ZV_VENC_USR_DATA_T* u) {
    if (!u || !u->pu8UsrData)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    // The smaller of the two sizes: 40 stored bytes and room for 16 give the first 16, and
    // u32DataSize comes back as 16, with no sign that more was stored.
    const ZV_U32 n = ch->usr.size() < u->u32DataSize ? static_cast<ZV_U32>(ch->usr.size()) : u->u32DataSize;
    if (n)
        std::memcpy(u->pu8UsrData, ch->usr.data(), n);
    u->u32DataSize = n;
    u->bEnable = ch->usr_enable ? ZV_TRUE : ZV_FALSE;
    return 0;
}

ZV_S32 ZV_VENC_RequestIDR(VENC_CHN c, ZV_BOOL) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->idr_pending = true;  // the next picture encoded
    return 0;
}

ZV_S32 ZV_VENC_QueryStatus(VENC_CHN c, ZV_VENC_CHN_STATUS_T* st) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ZV_VENC_CHN_STATUS_T s{};
    // Without a limit the count is -1 and is reported as 0, the same as a channel that has taken
    // its last frame.
    s.u32LeftRecvPics = ch->left_recv > 0 ? static_cast<ZV_U32>(ch->left_recv) : 0;
    s.u32LeftPics = s.u32LeftEncPics = ch->busy ? 1 : 0;
    // Handed-out packs are left out, so these figures tell what GetStream could still deliver, not
    // how full the buffer is.
    for (const auto& p : ch->packs)
        if (!p.handed) {
            ++s.u32LeftStreamFrames;
            s.u32LeftStreamBytes += p.len;
        }
    s.u32CurPacks = s.u32LeftStreamFrames ? 1 : 0;
    *st = s;
    return 0;
}

// One JPEG picture of the source planes into the output buffer; u32Len becomes its size.
ZV_S32 ZV_VENC_JpegEncodeOneFrame(ZV_JPEG_ENCODE_ONCE_PARAMS_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    {
        // The lock covers just the test for initialisation. No channel is involved, so the
        // encoding runs beside the channels' work without holding them up.
        std::lock_guard<std::mutex> l(m().mtx);
        if (m().inits == 0)
            return ZV_ERR_VENC_NOT_INIT;
    }
    picture_maps maps;
    std::string what;
    if (ZV_S32 rc = map_picture(p->u32Width, p->u32Height, p->enImgFormat, p->u32PicStride, p->u64PhyAddr, maps, what,
                                ZV_INVALID_BLOCKID, &p->stCompressInfo)) {
        QUIL_EMU_LOG(error, tag, "one-frame JPEG refused: {}", what);
        return rc;
    }
    plane_map out;
    // The output is mapped before encoding, so a bad address is refused early. u32Len is the
    // buffer's size on entry and becomes the picture's size on success only.
    if (!out.map(p->ulPhyAddr, p->u32Len)) {
        QUIL_EMU_LOG(error, tag, "one-frame JPEG: output at {:#x} of {} bytes is not allocated card memory", p->ulPhyAddr,
                     p->u32Len);
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    }
    quil::hw::venc::page* hw = quil::hw::venc::mapped();
    if (const uint32_t us = quil::hw::venc::delay_us(hw))
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    std::vector<uint8_t> jpeg;
    const ZV_U32 q = p->stJpegParam.u32Qfactor >= 1 && p->stJpegParam.u32Qfactor <= 99 ? p->stJpegParam.u32Qfactor : 90;
    // The fault switch is tested first and skips the encoder, leaving `what` empty; the message
    // below uses that to tell an injected failure from a real one.
    if (quil::hw::venc::take_failure(hw) || !quil::venc::encode_jpeg(maps.pic, q, jpeg, what)) {
        QUIL_EMU_LOG(error, tag, "one-frame JPEG not encoded: {}", what.empty() ? "fault switch venc.fail_next" : what);
        return ZV_ERR_VENC_RUN_ERROR;
    }
    if (jpeg.size() > p->u32Len) {
        QUIL_EMU_LOG(error, tag, "one-frame JPEG of {} bytes does not fit the output buffer of {} bytes", jpeg.size(),
                     p->u32Len);
        return ZV_ERR_VENC_BUF_SIZE;
    }
    std::memcpy(out.get(), jpeg.data(), jpeg.size());
    p->u32Len = static_cast<ZV_U32>(jpeg.size());
    quil::hw::venc::count(hw, 1, 0, jpeg.size());
    return 0;
}

ZV_S32 ZV_VENC_JpegGetThumbnail(ZV_JPEG_ENCODE_ONCE_PARAMS_T*, ZV_VOID**, ZV_U32*) { return ZV_ERR_VENC_NOT_SUPPORT; }

}  // extern "C"
