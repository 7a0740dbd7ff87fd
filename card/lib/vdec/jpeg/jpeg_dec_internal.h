/* The JPEG decoder instance as the decode call, the output list and the output buffers share it. */
#ifndef ZV_JPEG_DEC_INTERNAL_H
#define ZV_JPEG_DEC_INTERNAL_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "jpeg_dec.h"
#include "jpeg_hdr.h"
#include "jpeg_queue.h"

/* The output list: a ring of pictures with their image information, the end-of-stream mark and
 * the abort state. `status`: 0 normal, 1 abort keeping the queued pictures (flagged per channel),
 * 2 abort dropping them, 4 any other decoder state. */
struct JpegOutSlot {
    ZV_U32 index;
    ZV_U32 hw_busy; /* its core still writes the picture (picture-level multi-core) */
    JpegDecOutput picture;
    JpegImageInfo info;
};

struct JpegOutList {
    ZV_U32 group = 0;
    ZV_U32 status = 0;
    JpegOutSlot slots[JPEG_OUT_LIST_SLOTS] = {};
    ZV_S32 wr_id = 0, rd_id = 0, num_out = 0;
    ZV_U32 initialised = 0, eos_pushed = 0, abort = 0;
    ZV_U32 posts = 0; /* wake-ups not yet taken by the reader */
    ZV_U32 wake = 0;  /* a group reset asks a waiting reader back */
    ZV_U32 resets = 0; /* aborts and resets so far: a writer waiting for a slot gives up on one */
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER; /* a post, or a slot taken */
};

/* The marker segments between two scans of a picture fed in input chunks, gathered byte by byte
 * as the chunks come, up to the end of the next scan header. */
struct JpegSegGather {
    enum step { more, scan, eoi, bad };
    std::vector<ZV_U8> bytes;
    ZV_U32 state = 0; /* 0 a marker, 1 its code, 2 and 3 its length, 4 its body */
    ZV_U32 marker = 0, need = 0;
    ZV_VOID reset() {
        bytes.clear();
        state = marker = need = 0;
    }
    /* Takes the bytes from `at` up to `n` (byte(i) gives byte i): `scan` with `at` just past a
     * complete scan header, `eoi` at the image's end, `bad` for what no segment holds, else
     * `more` with every byte taken. */
    template <typename Byte>
    step take(const Byte& byte, ZV_U32& at, ZV_U32 n) {
        constexpr size_t k_most = 1u << 20; /* tables and comments of one gap */
        for (; at < n; ++at) {
            const ZV_U32 b = byte(at);
            if (state == 0) {
                if (b != 0xFF) return bad;
                state = 1;
            } else if (state == 1) {
                if (b == 0xFF) continue; /* fill */
                if (b == 0xD9) return eoi;
                if (b == 0x00) return bad;
                bytes.push_back(0xFF);
                bytes.push_back(static_cast<ZV_U8>(b));
                marker = b;
                state = (b >= 0xD0 && b <= 0xD8) || b == 0x01 ? 0 : 2;
            } else if (state == 2 || state == 3) {
                bytes.push_back(static_cast<ZV_U8>(b));
                need = (need << 8) | b;
                if (state++ == 3) {
                    if (need < 2) return bad;
                    need -= 2;
                    state = 4;
                    if (need == 0 && marker == 0xDA) return bad;
                    if (need == 0) state = 0;
                }
            } else {
                bytes.push_back(static_cast<ZV_U8>(b));
                if (bytes.size() > k_most) return bad;
                if (--need == 0) {
                    state = 0;
                    if (marker == 0xDA) {
                        ++at;
                        return scan;
                    }
                }
            }
        }
        return more;
    }
};

struct JpegDecContainer {
    JpegHdrState hdr;
    ZV_U32 regs[ZV_VDEC_REG_WORDS];
    ZV_U32 cmdbuf_status[8];
    ZV_U32 asic_id;
    DARUDEDWL* dwl;
    ZV_U32 group;
    ZV_S32 core_id;
    ZV_U32 cmd_buf_id;
    ZV_U32 vcmd_used;
    std::atomic<ZV_U32> asic_running; /* read by the post-processor hooks from other threads */
    const DecHwFeatures* features;
    JpegHwSetupFeatures hwf;
    ZV_U32 pp_enabled;     /* the features force the output through the post-processor */
    ZV_U32 max_slice_size; /* MCUs one slice may hold */
    ZV_U64 start_time_us;  /* the last synchronous run's wait began (0: none this picture) */
    /* the decoder's own output planes (luma, chroma, second chroma), for a core that writes its
     * output directly when the caller gives no picture buffers; kept and grown as needed */
    DwlLinearBuf dec_out[3];
    JpegDecBuffers bufs;
    PpUnitConfig ext_cfg[3];
    PpUnitIntConfig ppu_cfg[3];
    ZV_U32 image_ready, scan_ready, dht_read;
    ZV_U32 dec_image_type; /* of the call: 0 the image, 1 its thumbnail */
    JpegUserData* user_data; /* of the call */
    ZV_U32 com_seen;         /* comments the call's walk met */
    std::atomic<ZV_U32> abort_flag;
    /* output buffers */
    JpegBufQueue* pp_buffer_queue;
    DwlLinearBuf ext_buffers[JPEG_EXT_BUFFERS];
    ZV_U32 ext_buffer_num, ext_buffer_size;
    ZV_U32 next_buf_size, prev_buf_size, buf_num, buffer_size_valid;
    DwlLinearBuf* buf_to_free;
    /* a queued buffer found too small for the picture: kept out of the queue until the caller
     * replaces ext_buffers[realloc_index] (queue record realloc_qid) with a larger one */
    ZV_U32 realloc_buffer, realloc_index, realloc_qid;
    ZV_U32 slice_chroma_offset;
    /* the call's restart-interval offsets (count, array) */
    ZV_U32 in_ri_count;
    const ZV_U32* in_ri_array; /* channel 0's chroma in a slice buffer, from its luma */
    /* slice mode: a picture decoded `slice_mb_set` macroblock rows per call into the caller's
     * buffer; the core stays reserved (register mode) from the first slice to the last */
    ZV_U32 slice_continue, slice_count, slice_rows, hw_held;
    /* input in chunks: the last run used its chunk up; bytes of the current chunk and in all */
    ZV_U32 input_buffer_empty, chunk_size, chunk_total;
    /* a picture of several scans in chunks: where the current scan's data begins in the current
     * chunk, and the segments up to the next scan when they are still being gathered */
    ZV_U32 chunk_scan_pos, chunk_gathering;
    JpegSegGather chunk_gather;
    /* low-latency input: the run's stream announced in 256-byte steps from ll_offset (bus, low
     * 32 bits) while the core waits; ll_core is the running core */
    std::atomic<ZV_U32> ll_running;
    std::atomic<ZV_S32> ll_core; /* the core, or the command buffer of a command-buffer instance */
    ZV_U32 ll_first_update, ll_offset, ll_hw_length;
    /* the writer has marked the image's end (under ll_mtx; ll_cv tells it, and an abort) */
    std::mutex ll_mtx;
    std::condition_variable ll_cv;
    bool ll_end_seen;
    DwlLinearBuf pp_buffer; /* the buffer of the picture being decoded */
    /* cores: n_cores of the JPEG node, the picture's pieces spread over at most two */
    ZV_U32 n_cores;
    ZV_U32 align_log2;         /* output alignment (power of two) */
    ZV_U32 use_thumbnail_size; /* output buffers sized for the thumbnail */
    DwlLinearBuf pp_helper_buffer;
    /* restart-interval split: the pieces first..last of the picture, per channel the pieces
     * its crop covers; pieces in flight and started */
    ZV_U32 ri_first, ri_last, ri_first_chn[3], ri_last_chn[3];
    std::atomic<ZV_U32> ri_pending;
    ZV_U32 ri_started;
    /* picture-level multi-core: pictures whose cores run, waited for in start order by the
     * completion thread */
    ZV_U32 b_mc;
    ZV_VOID (*mc_hook)(ZV_U64 stream, ZV_U64 hook);
    struct McJob;
    std::mutex mc_mtx;
    std::condition_variable mc_cv; /* a job queued or done, or the stop */
    std::deque<McJob*> mc_jobs;
    ZV_U32 mc_in_flight = 0;
    bool mc_table_busy[2] = {}; /* a running picture reads this table memory */
    bool mc_stop = false;
    std::thread mc_thread;
    /* the external post-processor: its instance and callbacks, its control record, whether
     * the current picture's post-processor writes its own output, and the output picture it
     * is described from */
    const ZV_VOID* pp_instance = nullptr;
    JpegPpConfigFn pp_config = nullptr;
    JpegPpEndFn pp_end = nullptr;
    JpegPpQueryFn pp_query = nullptr;
    JpegPpControl pp_control = {};
    ZV_U32 pp_own_output = 0;
    JpegDecPicture pp_picture = {};
    std::mutex pp_mtx; /* registration against the decode call's use */
    JpegImageInfo image_info; /* of the last image whose information was read */
    JpegOutList fb_list;
};

/* The list's own operations (jpeg_outlist.cpp). */
ZV_VOID JpegOutListInit(JpegOutList* l, ZV_U32 group);
ZV_VOID JpegOutListDestroy(JpegOutList* l);
/* Queues a picture (null: the end of stream); waits while the list is full unless aborted, then
 * the picture is dropped (-1). */
ZV_S32 PushOutputPic(JpegOutList* l, const JpegDecOutput* pic, const JpegImageInfo* info);
/* Queues a picture its core still writes (`*slot` its slot); the reader waits for
 * ClearHWOutput, which also sets the picture's decode result `ret` when it is not 0. */
ZV_S32 PushOutputPicMarked(JpegOutList* l, const JpegDecOutput* pic, const JpegImageInfo* info, ZV_S32* slot);
ZV_VOID ClearHWOutput(JpegOutList* l, ZV_S32 slot, ZV_S32 ret);
/* Waits until no picture of the instance is on a core (picture-level multi-core). */
ZV_VOID JpegDecWaitPicturesDone(JpegDecContainer* c);
ZV_VOID SetAbortStatusInList(JpegOutList* l);
ZV_VOID ClearAbortStatusInList(JpegOutList* l);
ZV_VOID ResetOutFifoInList(JpegOutList* l);
/* Ends a picture left in slices or input chunks: its core given back, its state cleared. */
ZV_VOID JpegDecEndSlices(JpegDecContainer* c);
/* The list state of a decoder state. */
ZV_U32 JpegFbListStatusOf(ZV_U32 state);

#endif
