/*
 * decode_to_file: decodes an H.264 elementary stream on card 1 and writes its pictures to a file
 * as raw NV12 (the Y rows, then the interleaved U and V rows, without padding), in display order.
 * The file goes to the card's decoder in pieces; each decoded picture stays in card memory until
 * quilrtMemcpy brings it to the host.
 *
 *   decode_to_file IN.h264 OUT.nv12
 *
 * A failed run leaves no OUT behind; OUT may not be IN.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "quil_rt_api.h"   /* quilInit, quilrtSetDevice, quilrtMemcpy */
#include "quil_vdec_api.h" /* QUIL_VDEC_*, the decoder's records, values and codes */

#define WAIT_MS 20000 /* a bound for a card that stopped answering */

enum { PICTURE, NONE, END, FAILED };

static unsigned pictures; /* written to OUT */

static int failed(const char *what, ZV_S32 rc)
{
    fprintf(stderr, "decode_to_file: %s failed: 0x%x\n", what, (unsigned)rc);
    return FAILED;
}

/* `size` bytes of card memory at card address `card` to `host`. */
static ZV_S32 card_to_host(void *host, ZV_U64 card, size_t size)
{
    /* the card checks that the range is memory this process holds: its frame here */
    return quilrtMemcpy(host, (void *)(uintptr_t)card, size, QUIL_MEMCPY_DEVICE_TO_HOST);
}

/* Writes a picture's Y and UV planes, which follow each other in one block of card memory. A
 * monochrome (4:0:0) stream gives YUV400 frames, a Y plane alone: grey UV rows stand in. */
static int write_picture(FILE *out, const ZV_VIDEO_FRAME_T *f)
{
    const ZV_U32 width[2] = {f->u32Width, (f->u32Width + 1) & ~1u};
    const ZV_U32 rows[2] = {f->u32Height, (f->u32Height + 1) / 2};
    const int grey = f->enImgFormat == ZV_FORMAT_YUV400;
    if (!grey && f->u64PhyAddr[1] <= f->u64PhyAddr[0])
        return failed("reading the picture's planes", 0);
    const size_t offset[2] = {0, grey ? 0 : (size_t)(f->u64PhyAddr[1] - f->u64PhyAddr[0])};
    const size_t size = grey ? (size_t)f->u32PicStride[0] * rows[0] : offset[1] + (size_t)f->u32PicStride[1] * rows[1];
    ZV_U8 *bytes = malloc(size > width[1] ? size : width[1]);
    ZV_S32 rc = bytes ? card_to_host(bytes, f->u64PhyAddr[0], size) : -1;
    for (int k = 0; k < 2; ++k)
        for (ZV_U32 y = 0; rc == 0 && y < rows[k]; ++y) {
            const ZV_U8 *row = bytes + offset[k] + (size_t)y * f->u32PicStride[k];
            if (k == 1 && grey)
                row = memset(bytes, 0x80, width[1]); /* the Y plane is written by now */
            if (fwrite(row, 1, width[k], out) != width[k])
                rc = -1;
        }
    free(bytes);
    return rc == 0 ? PICTURE : failed("copying a picture to the file", rc);
}

/* Takes a picture of channel 0 (waiting up to `wait_ms`), writes and releases it. */
static int take_picture(ZV_VDEC_GRP grp, FILE *out, ZV_S32 wait_ms)
{
    ZV_VIDEO_FRAME_INFO_T info;
    memset(&info, 0, sizeof(info));
    ZV_S32 rc = QUIL_VDEC_GetChnFrame(grp, 0, &info, wait_ms);
    if (rc == ZV_ERR_VDEC_FLOW_END || (rc == 0 && info.bEndOfStream))
        return END;
    if (rc != 0)
        return wait_ms == 0 ? NONE : failed("QUIL_VDEC_GetChnFrame", rc);
    int taken = write_picture(out, &info.stVFrame);
    pictures += taken == PICTURE;
    if ((rc = QUIL_VDEC_ReleaseChnFrame(grp, 0, &info)) != 0)
        taken = failed("QUIL_VDEC_ReleaseChnFrame", rc);
    return taken;
}

/* Sends one piece of the stream without waiting; while the group's input is full, a picture
 * is taken (which makes room). */
static int send_piece(ZV_VDEC_GRP grp, const ZV_VDEC_STREAM_T *piece, FILE *out)
{
    for (;;) {
        const ZV_S32 rc = QUIL_VDEC_SendStream(grp, piece, 0);
        if (rc == 0)
            return NONE;
        if (rc == ZV_ERR_VDEC_FLOW_END)
            return END;
        if (rc != ZV_ERR_VDEC_BUF_FULL && rc != ZV_ERR_VDEC_QUEUE_FULL && rc != ZV_ERR_VDEC_TIMED_OUT)
            return failed("QUIL_VDEC_SendStream", rc);
        const int taken = take_picture(grp, out, WAIT_MS);
        if (taken != PICTURE)
            return taken;
    }
}

static int decode(ZV_VDEC_GRP grp, FILE *in, FILE *out)
{
    static ZV_U8 bytes[16384];
    ZV_VDEC_STREAM_T piece;
    memset(&piece, 0, sizeof(piece));
    piece.pu8Addr = bytes;
    int state = NONE;
    size_t n;
    while (state == NONE && (n = fread(bytes, 1, sizeof(bytes), in)) > 0) {
        piece.u32StreamPackLen = (ZV_U32)n;
        state = send_piece(grp, &piece, out);
        if (state == NONE) /* the pictures ready by now */
            do
                state = take_picture(grp, out, 0);
            while (state == PICTURE);
    }
    if (state == END)
        fprintf(stderr, "decode_to_file: the stream ended before the file's end\n");
    else if (ferror(in))
        fprintf(stderr, "decode_to_file: cannot read the stream\n");
    if (state != NONE || ferror(in))
        return 1;
    piece.u32StreamPackLen = 0;
    piece.bEndOfStream = ZV_TRUE;
    state = send_piece(grp, &piece, out);
    while (state == NONE || state == PICTURE)
        state = take_picture(grp, out, WAIT_MS);
    if (state == END && pictures == 0)
        fprintf(stderr, "decode_to_file: no picture in the stream (an H.264 elementary stream?)\n");
    return state == END && pictures > 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: decode_to_file IN.h264 OUT.nv12\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    struct stat a, b; /* OUT may not be IN: opening it would empty the stream */
    if (in && stat(argv[2], &b) == 0 && fstat(fileno(in), &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        fprintf(stderr, "decode_to_file: %s is the input file\n", argv[2]);
        return 2;
    }
    FILE *out = in ? fopen(argv[2], "wb") : NULL;
    if (!in || !out) {
        fprintf(stderr, "decode_to_file: cannot open %s\n", in ? argv[2] : argv[1]);
        return 2;
    }
    if (quilInit(NULL) != 0 || quilrtSetDevice(1) != 0) {
        fprintf(stderr, "decode_to_file: no card 1\n");
        fclose(out);
        remove(argv[2]);
        return 1;
    }
    int rc = 1;
    ZV_VDEC_GRP grp = -1;
    ZV_VDEC_GRP_ATTR_T group;
    memset(&group, 0, sizeof(group));
    group.enCodecType = PT_H264;
    group.enInputMode = ZV_VDEC_INPUT_MODE_STREAM; /* the group finds the pictures itself */
    group.u32MaxPicWidth = 1920;
    group.u32MaxPicHeight = 1088;
    group.u32StreamBufSize = 1 << 20;
    group.u32RefNum = 6;
    group.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T channel; /* pictures at the stream's own size */
    memset(&channel, 0, sizeof(channel));
    channel.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    channel.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR; /* NV12 */
    channel.u32OutputFifoDepth = 4;
    channel.u32FrameBufCnt = 12; /* the references and the pictures on their way out */
    channel.u32FrameBufSize = 1920 * 1088 * 3 / 2;
    const ZV_VDEC_RECV_PIC_PARAM_T recv = {-1}; /* no limit on the pictures received */
    ZV_S32 r;
    if ((r = QUIL_VDEC_Init(NULL)) != 0) {
        failed("QUIL_VDEC_Init", r);
    } else if ((r = QUIL_VDEC_CreateGrpEx(&grp, &group)) != 0) {
        failed("QUIL_VDEC_CreateGrpEx", r);
    } else {
        if ((r = QUIL_VDEC_SetChnAttr(grp, 0, &channel)) != 0)
            failed("QUIL_VDEC_SetChnAttr", r);
        else if ((r = QUIL_VDEC_EnableChn(grp, 0)) != 0)
            failed("QUIL_VDEC_EnableChn", r);
        else if ((r = QUIL_VDEC_SetDisplayMode(grp, ZV_VDEC_DISPLAY_MODE_PLAYBACK)) != 0)
            failed("QUIL_VDEC_SetDisplayMode", r); /* playback: no picture is dropped */
        else if ((r = QUIL_VDEC_StartRecvStream(grp, &recv)) != 0)
            failed("QUIL_VDEC_StartRecvStream", r);
        else {
            rc = decode(grp, in, out);
            QUIL_VDEC_StopRecvStream(grp);
        }
        QUIL_VDEC_DestroyGrp(grp);
    }
    QUIL_VDEC_Deinit();
    quilrtResetDevice(1);
    quilFinalize();
    fclose(in);
    if (fclose(out) != 0)
        rc = 1;
    if (rc != 0)
        remove(argv[2]); /* no partial or empty OUT */
    return rc;
}
