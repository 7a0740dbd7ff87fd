// Arbitrary bytes as an H.264 byte stream through the top level of the decode call: NAL units
// one at a time, parameter sets, SEI records per picture with the decoded user data copied into
// a caller's record of a chosen size, sequence activation with the DPB set up (reference buffers
// from the C heap), and each accepted picture handed on as the hardware run would take it. Then
// the reset a group runs between streams, and a valid stream must hand on every picture, as a
// new decoder does.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "h264_decoder.h"
#include "valid_streams.inc"

namespace {

ZV_S32 ref_alloc(const ZV_VOID*, ZV_U32 size, DwlLinearBuf* b, ZV_U32) {
    if (size == 0 || size > (64u << 20)) return -1;
    void* p = std::calloc(1, size);
    if (!p) return -1;
    b->virtual_address = p;
    b->bus_address = reinterpret_cast<std::uintptr_t>(p);
    b->size = size;
    return 0;
}
ZV_VOID ref_free(const ZV_VOID*, DwlLinearBuf* b) {
    std::free(b->virtual_address);
    b->virtual_address = nullptr;
    b->bus_address = 0;
}

// The user-data record's promises: pieces inside the buffer, their sum its length, at most 20.
void check_user_data(const VdecUserData& ud, const std::vector<ZV_U8>& buf, ZV_U32 capacity) {
    if (ud.u32UserDataCnt > VDEC_USER_DATA_PIECES || ud.u32Len > capacity) std::abort();
    ZV_U64 sum = 0;
    for (ZV_U32 i = 0; i < ud.u32UserDataCnt; ++i) {
        if (ud.u32DataLen[i] == 0 || ud.u32DataLen[i] > VDEC_USER_DATA_PIECE_MAX) std::abort();
        sum += ud.u32DataLen[i];
    }
    if (sum != ud.u32Len || buf.size() != capacity + 1 || buf[capacity] != 0xA5) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536) return 0;
    const ZV_U32 capacity = static_cast<ZV_U32>(data[0]) * 16u + data[1];  // 0 .. 4095 bytes
    std::vector<ZV_U8> stream(data + 2, data + size);
    H264SetRefBufHooks(ref_alloc, ref_free);
    auto d = std::make_unique<H264DecInst>();
    std::memset(d.get(), 0, sizeof(H264DecInst));
    d->checksum = d.get();
    H264Storage* st = &d->storage;
    h264bsdInitStorage(st);
    h264bsdInitParamStorage(&st->params, 0);
    st->dpb_storage.pp_enabled = 1;  // references are the decoder's own, as on the card
    st->dpb_storage.max_pic_width = 1920;
    st->dpb_storage.max_pic_height = 1088;
    pthread_mutex_init(&d->dpb_mutex, nullptr);
    pthread_cond_init(&d->dpb_cond, nullptr);
    if (H264InitList(&d->fb_list, &d->zv_ep) != 0) return 0;
    for (H264Dpb& dpb : st->dpb_records) {
        dpb.fb_list = &d->fb_list;
        dpb.dmv_mutex = &d->dpb_mutex;
        dpb.dmv_cond = &d->dpb_cond;
        dpb.storage = &st->dpb_storage;
    }
    st->dpb_storage.dpbs[0] = &st->dpb_records[0];
    st->dpb = &st->dpb_records[0];
    d->buf_num = 4;
    std::vector<ZV_U8> user(capacity + 1, 0);
    user[capacity] = 0xA5;  // a guard byte past the caller's buffer
    VdecUserData ud{};
    ud.pu8Addr = user.data();
    ud.u32BufSize = capacity;

    // One stream through the top level; the pictures it handed on.
    auto run = [&](std::vector<ZV_U8>& bytes, int* pictures) {
        d->hw.hw_strm_buf = bytes.data();
        d->hw.hw_strm_buf_len = static_cast<ZV_U32>(bytes.size());
        size_t pos = 0;
        for (int step = 0; pos < bytes.size() && step < 4096; ++step) {
            ZV_U32 read = 0;
            const ZV_U32 rc = h264bsdDecode(d.get(), bytes.data() + pos, static_cast<ZV_U32>(bytes.size() - pos),
                                            static_cast<ZV_U32>(step / 8), &read);
            if (rc == H264BSD_HDRS_RDY) {
                st->realloc_ref_buf = BUF_NULL;
                st->dpb_storage.ext_buffer_added = 1;
                const ZV_S32 arc = h264bsdAllocateSwResources(d.get(), st, 1, 0, 1);
                if (arc != 0 && arc != H264_DEC_REALLOC_FRM_BUF) return false;
                continue;
            }
            if (rc == H264BSD_PIC_RDY) {
                ++*pictures;
                // the hardware takes the picture: its SEI record goes with it, its user data out
                const H264SeiParameters* sei = static_cast<const H264SeiParameters*>(st->dpb_storage.curr_sei);
                VdecUserDataArea areas[2] = {};
                if (sei) {
                    areas[0] = {sei->reg.buffer, sei->reg.used, sei->reg.size, H264_SEI_USER_DATA_SLOTS};
                    areas[1] = {sei->unreg.buffer, sei->unreg.used, sei->unreg.size, H264_SEI_USER_DATA_SLOTS};
                    d->sei_curr->sei_status = SEI_UNUSED;  // shown at once
                }
                VdecCopyUserData(&ud, areas, 2, H264_IS_I_SLICE(d->slice_header[0].slice_type) ? 1 : 0);
                check_user_data(ud, user, capacity);
                st->dpb_storage.curr_sei = nullptr;
                d->nal_pending = 0;
                d->pic_started = d->slice_accepted = 0;
                ++d->pic_number;
                size_t n = pos + 1;
                while (n + 2 < bytes.size() && !(bytes[n] == 0 && bytes[n + 1] == 0 && bytes[n + 2] == 1)) ++n;
                pos = n + 2 < bytes.size() ? n : bytes.size();
                continue;
            }
            if (rc == H264BSD_NEW_ACCESS_UNIT || rc == H264BSD_UNPAIRED_FIELD) {
                d->pic_started = d->slice_accepted = 0;  // a picture that never ran is dropped
                continue;
            }
            if (rc == 0xFFFFFFFFu || read == 0) {
                d->nal_pending = 0;
                read = 1;
            }
            pos += read;
        }
        return true;
    };
    int pictures = 0;
    if (run(stream, &pictures)) {
        // the reset a group runs between streams, then a valid stream: its every picture is
        // handed on, as by a new decoder
        for (H264Dpb& dpb : st->dpb_records)
            if (dpb.out_buf) h264EmptyDpb(&dpb);
        h264bsdClearStorage(st);
        d->nal_pending = d->pic_started = d->slice_accepted = d->skip_aub_check = 0;
        d->pic_number = 0;
        std::vector<ZV_U8> valid(k_valid_h264, k_valid_h264 + sizeof(k_valid_h264));
        pictures = 0;
        const bool ok = run(valid, &pictures);
        if (!ok || pictures < 3) {
            std::fprintf(stderr, "valid stream after a reset: %s, %d pictures of 3\n", ok ? "decoded" : "refused", pictures);
            std::abort();
        }
    }
    h264bsdFreeDpb(d.get(), st->dpb);  // any non-null handle: the hooks free
    H264ReleaseList(&d->fb_list);
    for (ZV_U32 i = 0; i < d->sei_count; ++i) h264bsdFreeSEIParameters(d->sei_params[i]);
    h264bsdFreeParamStorage(&st->params);
    pthread_mutex_destroy(&d->dpb_mutex);
    pthread_cond_destroy(&d->dpb_cond);
    H264SetRefBufHooks(nullptr, nullptr);
    return 0;
}
