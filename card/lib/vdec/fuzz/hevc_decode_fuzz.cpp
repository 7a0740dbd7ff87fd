// Arbitrary bytes as an HEVC byte stream through the top level and the DPB, as the decode call
// feeds it: new headers set up the DPB (reference buffers from the C heap), every picture gets
// a buffer and the next unit follows, output pictures are taken and handed back. Then the
// reset a group runs between streams, and a valid stream must decode every picture with its
// buffer, as in a new decoder; at the end the DPB is flushed and everything released.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hevc_decoder.h"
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

// The options byte and a stream through a decoder, the reset, then the valid stream; the
// pictures and refusals of the valid stream are returned.
void one(ZV_U8 opts, const uint8_t* data, size_t size, int* valid_pictures, int* valid_refused) {
    std::vector<ZV_U8> buf(data, data + size);
    HevcSetRefBufHooks(ref_alloc, ref_free);
    auto dec = std::make_unique<HevcDecContainer>();
    dec->checksum = dec.get();
    dec->dwl = dec.get();
    dec->align_log2 = 4;
    dec->pp_enabled = 1;
    dec->max_dec_pic_width = 1920;
    dec->max_dec_pic_height = 1088;
    dec->i_frame_only = (opts & 1) ? 1 : 0;
    dec->cfg_option = (opts & 2) ? (opts >> 4) & 0xF : 0;
    dec->cfg_option_set = dec->cfg_option ? 1 : 0;  // as the instance sets it
    HevcInit(&dec->storage, (opts & 4) ? 1 : 0);
    dec->storage.pp_enabled = 1;
    if (InitList(&dec->fb_list, &dec->zv_ep) != 0) std::abort();
    pthread_mutex_init(&dec->dpb_mutex, nullptr);
    pthread_cond_init(&dec->dpb_cv, nullptr);
    HevcDpb* dpb = &dec->storage.dpb[0];
    dpb->fb_list = &dec->fb_list;
    dpb->buffer_mutex = &dec->dpb_mutex;
    dpb->buffer_cond = &dec->dpb_cv;
    dpb->storage = &dec->storage;
    auto drain = [&]() {
        while (HevcDpbOutPicture* o = HevcNextOutputPicture(&dec->storage)) ClearOutput(&dec->fb_list, o->mem_idx);
    };
    // One stream through the top level; the pictures that got a buffer, and the units refused
    // for want of one.
    auto run = [&](std::vector<ZV_U8>& bytes, int* pictures, int* refused) {
        dec->hw_strm_buf = bytes.data();
        dec->hw_strm_buf_len = static_cast<ZV_U32>(bytes.size());
        size_t pos = 0;
        for (int step = 0; pos < bytes.size() && step < 4096; ++step) {
            dec->zv_ep.u64SeqNum = static_cast<ZV_U64>(step);
            ZV_U32 rb = 0;
            const ZV_S32 rc = HevcDecode(dec.get(), bytes.data() + pos, static_cast<ZV_U32>(bytes.size() - pos),
                                         static_cast<ZV_U32>(step), &rb);
            if (rc == HEVC_HDRS_RDY) {
                dec->dpb_initialized = 0;
                HevcCheckBufferRealloc(dec.get(), &dec->storage);
                if (HevcAllocateSwResources(dec.get(), &dec->storage, dec.get(), 0) != 0) return false;
                continue;
            }
            if (rc == HEVC_ALL_HELD) {  // the call ends: its outputs go, the unit comes again
                drain();
                continue;
            }
            if (rc == HEVC_PIC_RDY || rc == HEVC_NO_BUFFER || rc == HEVC_WAITING_BUFFER || rc == HEVC_ABORTED) {
                if (rc == HEVC_PIC_RDY) ++*pictures;
                else ++*refused;
                // the hardware (or the caller) takes the unit: on to the next start code
                size_t n = pos + rb + 1;
                while (n + 2 < bytes.size() && !(bytes[n] == 0 && bytes[n + 1] == 0 && bytes[n + 2] == 1)) ++n;
                pos = n + 2 < bytes.size() ? n : bytes.size();
                drain();
                continue;
            }
            if (rb == 0) break;
            pos += rb;
        }
        return true;
    };
    int pictures = 0, refused = 0;
    if (run(buf, &pictures, &refused)) {
        // the reset a group runs between streams, then a valid stream
        HevcFlushBuffer(&dec->storage);
        drain();
        HevcEmptyDpb(dec.get(), dpb);
        ResetOutFifoInList(&dec->fb_list);
        HevcClearStorage(&dec->storage);
        dec->pic_number = 0;
        std::vector<ZV_U8> valid(k_valid_hevc, k_valid_hevc + sizeof(k_valid_hevc));
        pictures = refused = 0;
        if (!run(valid, &pictures, &refused)) {
            std::fprintf(stderr, "valid stream after a reset: refused\n");
            std::abort();
        }
        *valid_pictures = pictures;
        *valid_refused = refused;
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
}

}  // namespace

// After the reset the valid stream decodes as in a new decoder with the same options: every
// picture with its buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const ZV_U8 opts = data[0];
    static int fresh_pictures[256], fresh_refused[256];
    static bool known[256];
    if (!known[opts]) {
        one(opts, nullptr, 0, &fresh_pictures[opts], &fresh_refused[opts]);
        known[opts] = true;
    }
    int pictures = -1, refused = -1;
    one(opts, data + 1, size - 1, &pictures, &refused);
    if (pictures >= 0 && (pictures < fresh_pictures[opts] || refused > fresh_refused[opts])) {
        std::fprintf(stderr, "valid stream after a reset: %d pictures, %d refused; a new decoder: %d, %d\n", pictures, refused,
                     fresh_pictures[opts], fresh_refused[opts]);
        std::abort();
    }
    return 0;
}
