// Byte addressing shared by the H.264 reader's files.
#ifndef ZV_VDEC_H264_STREAM_INTERNAL_H
#define ZV_VDEC_H264_STREAM_INTERNAL_H

#include "dwl.h"
#include "h264_stream.h"

namespace h264 {

// True (after the NOTICE line) when the stream's group is being aborted.
bool aborted(const H264Stream* s);
// The readable data size (the writer's final count once low-latency input stopped).
ZV_U32 data_size(const H264Stream* s);
// The byte where this reading began.
const ZV_U8* reading_begin(const H264Stream* s);
// Moves the position by whole bytes, wrapping in a ring.
void advance(H264Stream* s, ZV_U32 bytes);

// The bytes from the current one on: `left` of them are data; at(k) wraps in a ring and reads 0
// outside the buffer.
struct byte_view {
    const H264Stream* s;
    ZV_S64 pos;
    ZV_U64 left;
    bool ring;
    DwlStreamByteReader read;
    explicit byte_view(const H264Stream* st);
    ZV_S64 wrap(ZV_S64 o) const;
    ZV_U8 at(ZV_S64 k) const;
};

}  // namespace h264

#endif
