// The recording fake's calls.
#include "fake_card.hpp"

#include <cstring>

namespace fake {

namespace {

// Upper limit for a fetch with a negative timeout, so that a test whose record never arrives ends
// with an error code and does not hang.
constexpr auto k_fetch_bound = std::chrono::seconds(20);

// Records the call and answers its next scripted result (0 when none is left).
int32_t record_locked(card& c, const char* name) {
    // The caller must hold c.mtx. The name is recorded before the scripted answer is looked up, so
    // calls that are made to fail are counted too.
    c.calls.emplace_back(name);
    // Wakes every thread waiting on c.cv, so a condition about the recorded calls is checked again
    // after each one.
    c.cv.notify_all();
    auto it = c.scripted.find(name);
    // A name that was never scripted and one whose answers are used up both mean success. With the
    // answers 5 and 0 scripted, the first call returns 5 and all later ones 0.
    if (it == c.scripted.end() || it->second.empty())
        return 0;
    const int32_t rc = it->second.front();
    it->second.pop_front();
    return rc;
}

// For calls with no other state to update. It takes c.mtx itself, so code already holding that
// mutex must use record_locked() instead.
int32_t record(const char* name) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    return record_locked(c, name);
}

// One fetch: the next queued record, or `closed_rc` once reception stopped, or `empty_rc` when
// `timeout_ms` (negative: the fake's bound) passed.
template <typename Q, typename T>
int32_t fetch(const char* name, Q& (*queue)(card&), bool (*open)(card&), T* out, int32_t timeout_ms,
              int32_t closed_rc, int32_t empty_rc) {
    card& c = get();
    std::unique_lock<std::mutex> lock(c.mtx);
    // A scripted nonzero answer ends the fetch at once and leaves the queue untouched, so the next
    // call still gets the waiting record.
    const int32_t scripted = record_locked(c, name);
    if (scripted != 0)
        return scripted;
    auto ready = [&] { return !queue(c).empty() || !open(c); };
    // The two duration types meet in milliseconds, so a negative timeout waits up to 20000 ms.
    // With 0 the condition is only checked and nothing is waited for.
    const auto bound = timeout_ms < 0 ? k_fetch_bound : std::chrono::milliseconds(timeout_ms);
    // The wait releases the mutex while it sleeps; without that, neither a push nor a stop call
    // could get in to end it.
    if (!c.cv.wait_for(lock, bound, ready))
        return empty_rc;
    // Records come before closure: what was queued when reception stopped is still delivered, one
    // per call, and closed_rc appears only once the queue is empty.
    if (queue(c).empty())
        return closed_rc;
    // Copied out before the pop, because front() refers to an element that pop_front() destroys.
    auto item = queue(c).front();
    queue(c).pop_front();
    *out = item.second;
    // Lets a thread waiting on c.cv notice that the queue has shrunk.
    c.cv.notify_all();
    // The record carries its own result code, so a nonzero one is returned with the output already
    // written.
    return item.first;
}

// These small accessors are passed to fetch() as function pointers. They return references, as
// fetch() has to remove the record from the card's own queue and not from a copy.
auto& vdec_q(card& c) { return c.vdec_frames; }
auto& ivps_q(card& c) { return c.ivps_frames; }
auto& venc_q(card& c) { return c.venc_streams; }
bool vdec_open(card& c) { return c.vdec_open; }
bool venc_open(card& c) { return c.venc_open; }
// Image processing has no open flag here, so its fetch ends only with a record, a scripted error
// or the timeout.
bool always_open(card&) { return true; }

}  // namespace

// One card for the whole process, built on first use; the language makes that first construction
// thread-safe. All fake calls and test helpers share it.
card& get() {
    static card instance;
    return instance;
}

// Returns the recorded calls, scripts, captured attributes and queues to a known start, so one
// test does not see the traces of another. The context count and the next buffer address are left
// alone, so buffers handed out later do not repeat earlier addresses.
void reset() {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    c.calls.clear();
    c.scripted.clear();
    c.vdec_mod = {};
    c.venc_mod = {};
    c.grp_attr = {};
    std::memset(c.chn_attr, 0, sizeof c.chn_attr);
    std::memset(&c.pipeline, 0, sizeof c.pipeline);
    std::memset(&c.venc_attr, 0, sizeof c.venc_attr);
    std::memset(&c.vdec_status, 0, sizeof c.vdec_status);
    c.shell_cmd.clear();
    c.links.clear();
    c.card_buffers.clear();
    c.staged_from.clear();
    c.refs.clear();
    c.vdec_frames.clear();
    c.ivps_frames.clear();
    c.venc_streams.clear();
    // Both receivers begin open, so a fetch without a preceding start call waits for a record
    // instead of reporting closure.
    c.vdec_open = c.venc_open = true;
    // The first group or channel created after a reset gets id 0.
    c.next_id = 0;
    // By default the card list holds a single device with id 1; a test that needs more has to
    // change this after the reset.
    c.devices = {1};
}

// Counts exact name matches; each comparison adds 1 or 0. The name QUIL_VDEC_Init does not count
// QUIL_VDEC_InitX, unlike the prefix match in calls().
int count(const std::string& name) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    int n = 0;
    for (const auto& s : c.calls)
        n += s == name;
    return n;
}

// Returns the matching names in the order they were called, which lets a test check a sequence
// such as startup and shutdown. The result is a copy, so later calls do not alter it.
std::vector<std::string> calls(const std::string& prefix) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    std::vector<std::string> out;
    for (const auto& s : c.calls)
        if (s.compare(0, prefix.size(), prefix) == 0)
            out.push_back(s);
    return out;
}

// Adds to the answers already waiting for this name and does not replace them. A 0 lets a call
// succeed: the list 0, 7 makes the first call work and the second return 7.
void script(const std::string& name, std::vector<int32_t> results) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    auto& q = c.scripted[name];
    q.insert(q.end(), results.begin(), results.end());
}

// The code travels with the frame and becomes the result of the fetch that takes it. There is one
// queue for all groups and channels, so whichever decoder fetch comes first gets the record.
void push_vdec(int32_t rc, const ZV_VIDEO_FRAME_INFO_T& info) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    c.vdec_frames.emplace_back(rc, info);
    c.cv.notify_all();
}
// Works like push_vdec() for image-processing frames, which wait in a queue of their own.
void push_ivps(int32_t rc, const ZV_VIDEO_FRAME_T& frame) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    c.ivps_frames.emplace_back(rc, frame);
    c.cv.notify_all();
}
// The stream structure is stored by value; a buffer it points to is not duplicated and must live
// until the consumer is done with it.
void push_venc(int32_t rc, const ZV_VENC_STREAM_T& stream) {
    card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    c.venc_streams.emplace_back(rc, stream);
    c.cv.notify_all();
}

}  // namespace fake

using fake::get;
using fake::record;

namespace {
// Compares the fields one by one, so padding bytes in the structures cannot make equal ends
// differ.
bool same(const ZV_MOD_INFO_T& a, const ZV_MOD_INFO_T& b) {
    return a.enModId == b.enModId && a.s32GrpId == b.s32GrpId && a.s32ChnId == b.s32ChnId;
}
// Takes the mutex itself, so it may run only after record() has released it. Decoder groups,
// image-processing groups and encoder channels draw from one counter: creating a decoder and then
// an encoder after a reset gives 0 and 1.
int32_t next_id(int32_t* out) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    *out = c.next_id++;
    return 0;
}
}  // namespace

extern "C" {

// ---- system and pool ----
ZV_S32 QUIL_SYS_Init(ZV_VOID) { return record("QUIL_SYS_Init"); }
ZV_S32 QUIL_SYS_Deinit(ZV_VOID) { return record("QUIL_SYS_Deinit"); }
ZV_S32 QUIL_SYS_Link(const ZV_MOD_INFO_T* s, const ZV_MOD_INFO_T* d) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "QUIL_SYS_Link");
    // Links are kept flat, with the source at an even index and its destination right after it. A
    // scripted failure adds nothing, so the list shows only links the card accepted.
    if (rc == 0) {
        c.links.push_back(*s);
        c.links.push_back(*d);
    }
    return rc;
}
ZV_S32 QUIL_SYS_UnLink(const ZV_MOD_INFO_T* s, const ZV_MOD_INFO_T* d) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "QUIL_SYS_UnLink");
    // Steps in twos to stay on the sources and removes the first matching pair only: a match at
    // index 2 erases elements 2 and 3. A pair that is not in the list still answers 0.
    if (rc == 0)
        for (size_t i = 0; i + 1 < c.links.size(); i += 2)
            if (same(c.links[i], *s) && same(c.links[i + 1], *d)) {
                c.links.erase(c.links.begin() + static_cast<long>(i), c.links.begin() + static_cast<long>(i) + 2);
                break;
            }
    return rc;
}
ZV_S32 QUIL_POOL_IncreaseRefCnt(ZV_BLK blk) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "QUIL_POOL_IncreaseRefCnt");
    // A block seen for the first time starts at 0. When successful increases and decreases
    // balance, the entry is back at 0, which is how a missing or doubled release shows up.
    if (rc == 0)
        ++c.refs[blk];
    return rc;
}
ZV_S32 QUIL_POOL_DecreaseRefCnt(ZV_BLK blk) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "QUIL_POOL_DecreaseRefCnt");
    if (rc == 0)
        --c.refs[blk];
    return rc;
}

// ---- decoder ----
ZV_S32 QUIL_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* a) {
    get().vdec_mod = *a;
    // The attributes are copied before the answer is chosen, so a test can inspect them even if
    // this call is scripted to fail.
    return record("QUIL_VDEC_Init");
}
ZV_S32 QUIL_VDEC_Deinit(ZV_VOID) { return record("QUIL_VDEC_Deinit"); }
ZV_S32 QUIL_VDEC_CreateGrpEx(ZV_VDEC_GRP* g, const ZV_VDEC_GRP_ATTR_T* a) {
    get().grp_attr = *a;
    const int32_t rc = record("QUIL_VDEC_CreateGrpEx");
    // An id is drawn only on success; after a scripted failure the caller's variable is untouched
    // and the counter does not move.
    return rc != 0 ? rc : next_id(g);
}
ZV_S32 QUIL_VDEC_DestroyGrp(ZV_VDEC_GRP) { return record("QUIL_VDEC_DestroyGrp"); }
ZV_S32 QUIL_VDEC_SetGrpParam(ZV_VDEC_GRP, const ZV_VDEC_GRP_PARAM_T*) { return record("QUIL_VDEC_SetGrpParam"); }
ZV_S32 QUIL_VDEC_SetDisplayMode(ZV_VDEC_GRP, ZV_VDEC_DISPLAY_MODE_E) { return record("QUIL_VDEC_SetDisplayMode"); }
ZV_S32 QUIL_VDEC_SetChnAttr(ZV_VDEC_GRP, ZV_VDEC_CHN c, const ZV_VDEC_CHN_ATTR_T* a) {
    // Guards the three-element array. An index outside it is still recorded as a call, but its
    // attributes are not kept.
    if (c >= 0 && c < 3)
        get().chn_attr[c] = *a;
    return record("QUIL_VDEC_SetChnAttr");
}
ZV_S32 QUIL_VDEC_EnableChn(ZV_VDEC_GRP, ZV_VDEC_CHN) { return record("QUIL_VDEC_EnableChn"); }
ZV_S32 QUIL_VDEC_DisableChn(ZV_VDEC_GRP, ZV_VDEC_CHN) { return record("QUIL_VDEC_DisableChn"); }
ZV_S32 QUIL_VDEC_StartRecvStream(ZV_VDEC_GRP, const ZV_VDEC_RECV_PIC_PARAM_T*) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    // Opens the decoder again after an earlier stop, so the next fetch waits for records.
    c.vdec_open = true;
    return fake::record_locked(c, "QUIL_VDEC_StartRecvStream");
}
ZV_S32 QUIL_VDEC_StopRecvStream(ZV_VDEC_GRP) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    // Closes the receiver whatever answer is scripted. The notification wakes a fetch that is
    // blocked on an empty queue, which then returns its closed code without waiting out its
    // timeout.
    c.vdec_open = false;
    c.cv.notify_all();
    return fake::record_locked(c, "QUIL_VDEC_StopRecvStream");
}
ZV_S32 QUIL_VDEC_QueryStatus(ZV_VDEC_GRP, ZV_VDEC_GRP_STATUS_T* s) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    *s = c.vdec_status;
    return fake::record_locked(c, "QUIL_VDEC_QueryStatus");
}
ZV_S32 QUIL_VDEC_ResetGrp(ZV_VDEC_GRP) { return record("QUIL_VDEC_ResetGrp"); }
ZV_S32 QUIL_VDEC_SendStream(ZV_VDEC_GRP, const ZV_VDEC_STREAM_T*, ZV_S32) { return record("QUIL_VDEC_SendStream"); }
ZV_S32 QUIL_VDEC_GetChnFrame(ZV_VDEC_GRP, ZV_VDEC_CHN, ZV_VIDEO_FRAME_INFO_T* info, ZV_S32 ms) {
    // Closure and timeout give the same code here, so a caller cannot tell from the result which
    // of the two happened.
    return fake::fetch("QUIL_VDEC_GetChnFrame", fake::vdec_q, fake::vdec_open, info, ms,
                       ZV_ERR_VDEC_UNEXIST, ZV_ERR_VDEC_UNEXIST);
}
ZV_S32 QUIL_VDEC_ReleaseChnFrame(ZV_VDEC_GRP, ZV_VDEC_CHN, const ZV_VIDEO_FRAME_INFO_T*) {
    return record("QUIL_VDEC_ReleaseChnFrame");
}

// ---- image processing ----
ZV_S32 QUIL_IVPS_Init(ZV_VOID) { return record("QUIL_IVPS_Init"); }
ZV_S32 QUIL_IVPS_Deinit(ZV_VOID) { return record("QUIL_IVPS_Deinit"); }
ZV_S32 QUIL_IVPS_CreateGrpEx(IVPS_GRP* g, const ZV_IVPS_GRP_ATTR_T*) {
    const int32_t rc = record("QUIL_IVPS_CreateGrpEx");
    return rc != 0 ? rc : next_id(g);
}
// Names are recorded as spelled in the function, so count() and script() need this exact spelling
// to match.
ZV_S32 QUIL_IVPS_DestoryGrp(IVPS_GRP) { return record("QUIL_IVPS_DestoryGrp"); }
ZV_S32 QUIL_IVPS_SetPipelineAttr(IVPS_GRP, const ZV_IVPS_PIPELINE_ATTR_T* a) {
    get().pipeline = *a;
    return record("QUIL_IVPS_SetPipelineAttr");
}
ZV_S32 QUIL_IVPS_SetChnPoolAttr(IVPS_GRP, IVPS_CHN, const ZV_IVPS_POOL_ATTR_T*) {
    return record("QUIL_IVPS_SetChnPoolAttr");
}
ZV_S32 QUIL_IVPS_EnableChn(IVPS_GRP, IVPS_CHN) { return record("QUIL_IVPS_EnableChn"); }
ZV_S32 QUIL_IVPS_DisableChn(IVPS_GRP, IVPS_CHN) { return record("QUIL_IVPS_DisableChn"); }
ZV_S32 QUIL_IVPS_EnableBackupFrame(IVPS_GRP, ZV_U8) { return record("QUIL_IVPS_EnableBackupFrame"); }
ZV_S32 QUIL_IVPS_DisableBackupFrame(IVPS_GRP) { return record("QUIL_IVPS_DisableBackupFrame"); }
ZV_S32 QUIL_IVPS_StartGrp(IVPS_GRP) { return record("QUIL_IVPS_StartGrp"); }
ZV_S32 QUIL_IVPS_StopGrp(IVPS_GRP) { return record("QUIL_IVPS_StopGrp"); }
ZV_S32 QUIL_IVPS_SendFrame(IVPS_GRP, const ZV_VIDEO_FRAME_T*, ZV_S32) { return record("QUIL_IVPS_SendFrame"); }
ZV_S32 QUIL_IVPS_GetChnFrame(IVPS_GRP, IVPS_CHN, ZV_VIDEO_FRAME_T* f, ZV_S32 ms) {
    return fake::fetch("QUIL_IVPS_GetChnFrame", fake::ivps_q, fake::always_open, f, ms,
                       static_cast<int32_t>(0x800D0120), static_cast<int32_t>(0x800D0120));
}
ZV_S32 QUIL_IVPS_ReleaseChnFrame(IVPS_GRP, IVPS_CHN, const ZV_VIDEO_FRAME_T*) {
    return record("QUIL_IVPS_ReleaseChnFrame");
}

// ---- encoder ----
ZV_S32 QUIL_VENC_Init(const ZV_VENC_MOD_ATTR_T* a) {
    get().venc_mod = *a;
    return record("QUIL_VENC_Init");
}
ZV_S32 QUIL_VENC_Deinit(ZV_VOID) { return record("QUIL_VENC_Deinit"); }
ZV_S32 QUIL_VENC_CreateChnEx(VENC_CHN* c, const ZV_VENC_CHN_ATTR_T* a) {
    get().venc_attr = *a;
    const int32_t rc = record("QUIL_VENC_CreateChnEx");
    // As with the decoder group, the id is written only when creation succeeds.
    return rc != 0 ? rc : next_id(c);
}
ZV_S32 QUIL_VENC_DestroyChn(VENC_CHN) { return record("QUIL_VENC_DestroyChn"); }
ZV_S32 QUIL_VENC_StartRecvFrame(VENC_CHN, const ZV_VENC_RECV_PIC_PARAM_T*) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    // The encoder has its own open flag; starting or stopping the decoder does not affect its
    // fetches.
    c.venc_open = true;
    return fake::record_locked(c, "QUIL_VENC_StartRecvFrame");
}
ZV_S32 QUIL_VENC_StopRecvFrame(VENC_CHN) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    c.venc_open = false;
    // Wakes a blocked stream fetch, so a thread sitting in it can finish before it is joined.
    c.cv.notify_all();
    return fake::record_locked(c, "QUIL_VENC_StopRecvFrame");
}
ZV_S32 QUIL_VENC_ResetChn(VENC_CHN) { return record("QUIL_VENC_ResetChn"); }
ZV_S32 QUIL_VENC_QueryStatus(VENC_CHN, ZV_VENC_CHN_STATUS_T* s) {
    // Reports an all-zero status, whatever has been queued; unlike the decoder's, it cannot be set
    // through the card.
    std::memset(s, 0, sizeof *s);
    return record("QUIL_VENC_QueryStatus");
}
ZV_S32 QUIL_VENC_GetStream(VENC_CHN, ZV_VENC_STREAM_T* s, ZV_S32 ms) {
    return fake::fetch("QUIL_VENC_GetStream", fake::venc_q, fake::venc_open, s, ms,
                       static_cast<int32_t>(0x80070222), static_cast<int32_t>(0x80070222));
}
ZV_S32 QUIL_VENC_ReleaseStream(VENC_CHN, const ZV_VENC_STREAM_T*) { return record("QUIL_VENC_ReleaseStream"); }

}  // extern "C"

// ---- runtime ----
quilError quilInit(const char*) { return record("quilInit"); }
quilError quilFinalize(void) { return record("quilFinalize"); }
quilError quilrtGetDeviceList(quilrtDeviceList* list) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    std::memset(list, 0, sizeof *list);
    // The list is filled even when an error is scripted, so a test of the failure path has to
    // check the result and not the contents.
    list->num = static_cast<u32>(c.devices.size());
    for (size_t i = 0; i < c.devices.size(); ++i)
        list->devices[i] = c.devices[i];
    return fake::record_locked(c, "quilrtGetDeviceList");
}
quilError quilrtSetDevice(s32) { return record("quilrtSetDevice"); }
quilError quilrtResetDevice(s32) { return record("quilrtResetDevice"); }
quilError quilrtCreateContext(quilrtContext* ctx, s32) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "quilrtCreateContext");
    if (rc == 0) {
        // The count makes the handle: going from 0 to 1 gives 0x1001. It is a token to pass back,
        // not an address that can be read.
        ++c.contexts;
        *ctx = reinterpret_cast<quilrtContext>(static_cast<uintptr_t>(0x1000 + c.contexts));
    }
    return rc;
}
quilError quilrtDestroyContext(quilrtContext) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    // Balances the increment made on creation, so after matching create and destroy calls the
    // count is where it began.
    --c.contexts;
    return fake::record_locked(c, "quilrtDestroyContext");
}
quilError quilrtMemcpy(void* dst, const void* src, size_t size, quilrtMemcpyKind) {
    // The source is treated as a number and never read. The bytes delivered come from card_byte()
    // for that address, so a test can work out what should arrive.
    uint64_t origin = reinterpret_cast<uintptr_t>(src);
    {
        fake::card& c = get();
        std::lock_guard<std::mutex> lock(c.mtx);
        // If the source is a buffer filled by QUIL_DMA_MemCopy, the bytes are those of the address
        // it was filled from: after a DMA copy from S to B, reading B yields the pattern of S.
        // Only the exact start of the buffer is recognised.
        const auto staged = c.staged_from.find(origin);
        if (staged != c.staged_from.end())
            origin = staged->second;
    }
    // The inner block above has released the mutex by now; record() locks it again and would
    // deadlock otherwise.
    const int32_t rc = record("quilrtMemcpy");
    if (rc == 0)
        for (size_t i = 0; i < size; ++i)
            static_cast<uint8_t*>(dst)[i] = fake::card_byte(origin, i);
    return rc;
}
quilError quilrtMalloc(void** addr, size_t size, quilrtMemMallocPolicy) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "quilrtMalloc");
    if (rc == 0) {
        *addr = reinterpret_cast<void*>(static_cast<uintptr_t>(c.next_buffer));
        // Remembers the size under the start address, which QUIL_DMA_MemCopy uses to check its
        // target.
        c.card_buffers[c.next_buffer] = size;
        // Moves on in whole 4096-byte steps: a size of 0x1234 advances the address by 0x2000, one
        // of 0x1000 by exactly 0x1000. The addresses are made up and must not be dereferenced on
        // the host.
        c.next_buffer += (size + 0xfff) & ~static_cast<uint64_t>(0xfff);
    }
    return rc;
}
quilError quilrtFree(void* addr) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    // Forgets both the buffer and what was copied into it, so a later DMA copy to this address is
    // refused.
    c.card_buffers.erase(reinterpret_cast<uintptr_t>(addr));
    c.staged_from.erase(reinterpret_cast<uintptr_t>(addr));
    return fake::record_locked(c, "quilrtFree");
}
ZV_S32 QUIL_DMA_MemCopy(ZV_U64 dst, ZV_U64 src, ZV_U64 size) {
    fake::card& c = get();
    std::lock_guard<std::mutex> lock(c.mtx);
    const int32_t rc = fake::record_locked(c, "QUIL_DMA_MemCopy");
    if (rc != 0)
        return rc;
    const auto buffer = c.card_buffers.find(dst);
    // The target must be the start of a live buffer that is large enough; 4097 bytes into a
    // 4096-byte buffer are refused. The call is recorded either way.
    if (buffer == c.card_buffers.end() || buffer->second < size)
        return static_cast<ZV_S32>(0x800A0003);  // not inside a buffer of this process
    // No data moves; only the source address is noted for quilrtMemcpy to resolve later. A second
    // copy to the same buffer replaces the first.
    c.staged_from[dst] = src;
    return 0;
}
quilError quilrtControlExecuteShellCmd(const char* cmd, const char* const*, size_t, const char**, s32) {
    get().shell_cmd = cmd;
    // Nothing is executed. Only the text of the latest command is kept, for a test to compare.
    return record("quilrtControlExecuteShellCmd");
}
