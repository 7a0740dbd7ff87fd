// Arbitrary bytes as an HEVC byte stream through the top level and the DPB, as the decode call
// feeds it: new headers set up the DPB (reference buffers from the C heap), every picture gets
// a buffer and the next unit follows, output pictures are taken and handed back; at the end
// the DPB is flushed and everything released.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hevc_decoder.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const ZV_U8 opts = data[0];
    std::vector<ZV_U8> buf(data + 1, data + size);
    HevcSetRefBufHooks(ref_alloc, ref_free);
    auto dec = std::make_unique<HevcDecContainer>();
    dec->checksum = dec.get();
    dec->dwl = dec.get();
    dec->align_log2 = 4;
    dec->pp_enabled = 1;
    dec->max_dec_pic_width = 1920;
    dec->max_dec_pic_height = 1088;
    dec->i_frame_only = (opts & 1) ? 1 : 0;
    dec->cfg_option_set = (opts & 2) ? 1 : 0;
    dec->cfg_option = (opts >> 4) & 0xF;
    HevcInit(&dec->storage, (opts & 4) ? 1 : 0);
    dec->storage.pp_enabled = 1;
    if (InitList(&dec->fb_list, &dec->zv_ep) != 0) return 0;
    pthread_mutex_init(&dec->dpb_mutex, nullptr);
    pthread_cond_init(&dec->dpb_cv, nullptr);
    HevcDpb* dpb = &dec->storage.dpb[0];
    dpb->fb_list = &dec->fb_list;
    dpb->buffer_mutex = &dec->dpb_mutex;
    dpb->buffer_cond = &dec->dpb_cv;
    dpb->storage = &dec->storage;
    dec->hw_strm_buf = buf.data();
    dec->hw_strm_buf_len = static_cast<ZV_U32>(buf.size());
    auto drain = [&]() {
        while (HevcDpbOutPicture* o = HevcNextOutputPicture(&dec->storage)) ClearOutput(&dec->fb_list, o->mem_idx);
    };
    size_t pos = 0;
    for (int step = 0; pos < buf.size() && step < 4096; ++step) {
        dec->zv_ep.u64SeqNum = static_cast<ZV_U64>(step);
        ZV_U32 rb = 0;
        const ZV_S32 rc = HevcDecode(dec.get(), buf.data() + pos, static_cast<ZV_U32>(buf.size() - pos),
                                     static_cast<ZV_U32>(step), &rb);
        if (rc == HEVC_HDRS_RDY) {
            dec->dpb_initialized = 0;
            HevcCheckBufferRealloc(dec.get(), &dec->storage);
            if (HevcAllocateSwResources(dec.get(), &dec->storage, dec.get(), 0) != 0) break;
            continue;
        }
        if (rc == HEVC_PIC_RDY || rc == HEVC_NO_BUFFER || rc == HEVC_WAITING_BUFFER || rc == HEVC_ABORTED) {
            // the hardware (or the caller) takes the unit: on to the next start code
            size_t n = pos + rb + 1;
            while (n + 2 < buf.size() && !(buf[n] == 0 && buf[n + 1] == 0 && buf[n + 2] == 1)) ++n;
            pos = n + 2 < buf.size() ? n : buf.size();
            drain();
            continue;
        }
        if (rb == 0) break;
        pos += rb;
    }
    HevcFlushBuffer(&dec->storage);
    drain();
    HevcShutdown(&dec->storage);
    HevcFreeDpb(dec.get(), dpb);
    for (auto& e : dec->fb_list.fb_stat) e.n_ref_count = 0;
    dec->fb_list.free_buffers = 0;
    ReleaseList(&dec->fb_list);
    pthread_mutex_destroy(&dec->dpb_mutex);
    pthread_cond_destroy(&dec->dpb_cv);
    return 0;
}
