// User pictures into the HEVC core's output queue and the hand-back of a failed picture's
// channel buffers.
#include "hevc_usrpic.h"

#include <cstring>

#include "hevc_dec_call.h"
#include "hevc_fb_list.h"
#include "hevc_instance.h"
#include "vdec_log.h"

namespace {

// Releases the mutex on each way out of the scope, including the early return when no id is left.
// Copying is deleted because a second destructor would unlock again.
struct Lock {
    explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pthread_mutex_t* m_;
};

}  // namespace

extern "C" ZV_S32 HevcDecPushUsrPic(HevcDecContainer* d, const HevcUserPicture* user) {
    if (!d) {
        VLOG_CR("ERROR: dec_inst is NULL");
        return DEC_PARAM_ERROR;
    }
    if (!user) {
        VLOG_CR("ERROR: pic is NULL");
        return DEC_PARAM_ERROR;
    }
    HevcDecPicture pic;
    // Channels skipped below stay all zero, so their addresses and usr_pic read as 0.
    std::memset(&pic, 0, sizeof(pic));
    for (ZV_U32 c = 0; c < 3; ++c) {
        const HevcUserFrame& f = user->frame[c];
        if (!f.valid) continue;
        HevcChannelPicture& ch = pic.channel[c];
        ch.pic_width = f.pic_width;
        ch.pic_height = f.pic_height;
        ch.pic_stride = f.pic_stride;
        ch.pic_stride_ch = f.pic_stride_ch;
        ch.output = f.luma;
        ch.output_picture_chroma = reinterpret_cast<ZV_U64>(f.chroma.virtual_address);
        ch.output_picture_chroma_bus_address = f.chroma.bus_address;
        ch.chroma_size = f.chroma.size;
        ch.OutPicChromaBlkId = f.chroma.BlkId;
        ch.chroma_qid = static_cast<ZV_U32>(f.chroma.qid);
        ch.output_format = f.output_format;
        ch.usr_pic = 1;
        pic.zv_ep = f.zv_ep;  // a later channel's tag replaces an earlier one
        VLOG_DBG("pic_width=%d, pic_height=%d, output_picture_bus_address=0x%x, output_picture_chroma_bus_address=0x%x,"
                 "output_picture=%p, output_picture_chroma=%p,OutPicBlkId=0x%x, OutPicChromaBlkId=0x%x, pic_stride=%d, "
                 "pic_stride_ch=%d output_format=%d, u64PTS=%lld",
                 static_cast<int>(ch.pic_width), static_cast<int>(ch.pic_height), static_cast<unsigned>(f.luma.bus_address),
                 static_cast<unsigned>(f.chroma.bus_address), f.luma.virtual_address, f.chroma.virtual_address, f.luma.BlkId,
                 f.chroma.BlkId, static_cast<int>(ch.pic_stride), static_cast<int>(ch.pic_stride_ch),
                 static_cast<int>(ch.output_format), static_cast<long long>(f.zv_ep.stTransmit.u64PTS));
    }
    // Must follow the loop: copying a frame's tag there overwrites zv_ep as a whole, these flags
    // included. With channels 0 and 2 valid, the tag is channel 2's and the flags become 1, 0, 1.
    for (ZV_U32 c = 0; c < 3; ++c) pic.zv_ep.ppFrmEnabled[c] = user->frame[c].valid ? 1 : 0;
    pic.pp_output = 1;
    // The picture-level addresses mirror channel 0 and are 0 when that channel is not valid, even
    // if another one is.
    pic.output_picture_virtual = reinterpret_cast<ZV_U64>(pic.channel[0].output.virtual_address);
    pic.output_picture_bus = pic.channel[0].output.bus_address;

    // Taken only now, as everything above works on a local picture. It is held until the push is
    // done, so no other holder of this mutex can queue a picture between the drained ones and the
    // user's.
    Lock l(&d->protect_mutex);
    // the pictures the DPB releases now leave before the user's picture
    FinalizeOutputAll(&d->fb_list);
    int count = 0;
    while (HevcDecNextPictureInternal(d) == 2) ++count;
    const ZV_U32 id = AllocateIdUsed(&d->fb_list, nullptr);
    if (id == FB_NOT_VALID_ID) {
        VLOG_CR("AllocateIdUsed ERROR: FB_NOT_VALID_ID");
        // This value is positive, so a caller testing only for negative results would miss it. The
        // pictures drained above have already gone out.
        return 0xFFFF;
    }
    // The id goes into the tag before the push, so that the queued picture carries it.
    pic.zv_ep.mem_id = id;
    MarkTempOutput(&d->fb_list, id);
    FinalizeOutputAll(&d->fb_list);
    PushOutputPic(&d->fb_list, &pic, id);
    ClearOutput(&d->fb_list, id);
    VLOG_DBG("End, count:%d", count);
    return 0;
}

extern "C" ZV_S32 HevcDecErrConsumed(HevcDecContainer* d) {
    if (!d) {
        VLOG_CR("ERROR: NULL arg(s)");
        return DEC_PARAM_ERROR;
    }
    if (HevcCheckInstance(d) != DEC_OK) return DEC_PARAM_ERROR;
    const HevcStorage& st = d->storage;
    // Each channel goes back in a picture record of its own, with the other two channels zeroed.
    for (ZV_U32 c = 0; c < 3; ++c) {
        HevcDecPicture pic;
        std::memset(&pic, 0, sizeof(pic));
        // Without a buffer the zeroed output remains, and its bus address of 0 makes the check
        // below skip the channel.
        if (st.cur_pp_buffers[c]) pic.channel[c].output = *st.cur_pp_buffers[c];
        const HevcDpbPicture* cur = st.dpb[0].current_out;
        if (cur) pic.sei = cur->sei;
        VLOG_DBG("VdChn=%d, pp : block %x bus_address %llx; ## dmv: bus_address %llx. IDR %d.", static_cast<int>(c),
                 pic.channel[c].output.BlkId, static_cast<unsigned long long>(pic.channel[c].output.bus_address),
                 static_cast<unsigned long long>(cur && cur->buffer_desc ? cur->buffer_desc->bus_address : 0),
                 cur ? static_cast<int>(cur->is_idr) : 0);
        if (pic.channel[c].output.bus_address == 0) continue;  // no buffer of this channel to give back
        const ZV_S32 rc = HevcDecPictureConsumed(d, &pic, c);
        // Stops at the first failure: if channel 1 fails, channel 0 has already been handed back
        // and channel 2 is not reached. Positive results count as success.
        if (rc < 0) {
            VLOG_CR("HevcDecPictureConsumed failed. VdChn=%d.", static_cast<int>(c));
            return rc;
        }
    }
    return 0;
}
