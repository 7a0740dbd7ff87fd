// Start codes, NAL unit extraction (byte-stream or NAL input, exact delimiting in RLC mode) and
// the NAL unit header.
#include <cstring>

#include "dwl.h"
#include "h264_stream.h"
#include "h264_stream_internal.h"
#include "vdec_base.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

using namespace h264;

namespace {

// Checked on every turn of the wait in h264ReadByte, so a reader does not hang on data that will
// not come once its group is aborted or destroyed.
bool group_stopping(ZV_U32 group) {
    return ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_ABORT) || ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_DESTROY);
}

// Removes emulation-prevention bytes of the unread data in place; the bytes are addressed
// through the ring when the data wraps.
ZV_U32 remove_emulation_in_place(H264Stream* s, ZV_U8* base) {
    const byte_view v(s);
    const ZV_U32 group = s->zv_ep.inst_id;
    // wr never passes rd, so the compaction cannot overwrite a byte that is still to be read. For
    // example 00 00 03 01 becomes 00 00 01 with dropped at 1.
    ZV_U64 wr = 0, dropped = 0;
    ZV_U32 zeros = 0;
    auto addr = [&](ZV_U64 k) { return base + v.wrap(v.pos + static_cast<ZV_S64>(k)); };
    for (ZV_U64 rd = 0; rd < v.left; ++rd) {
        const ZV_U32 b = h264ReadByte(group, addr(rd));
        // Real bytes are at most 0xFF; a larger value is h264ReadByte's answer when its wait was
        // cut short.
        if (b > 0xFF) {
            VLOG_CR("h264ReadByte error");
            return DARUDE_NOK;
        }
        if (zeros >= 2 && b == 0x03) {
            // An 03 after two zeros must be followed by a byte of 00 to 03. One that ends the data
            // is refused, as is a look-ahead read that was stopped.
            if (rd + 1 >= v.left || h264ReadByte(group, addr(rd + 1)) > 0x03) {
                VLOG_CR("h264ReadByte error");
                return DARUDE_NOK;
            }
            ++dropped;
            // Counting starts again after a removed byte, so that in 00 00 03 00 00 03 the second
            // 03 is recognised too.
            zeros = 0;
            continue;
        }
        // Two zeros followed by 00, 01 or 02 cannot occur inside a NAL unit.
        if (zeros >= 2 && b <= 0x02) {
            VLOG_CR("h264ReadByte(read_ptr) <= 0x02");
            return DARUDE_NOK;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        *addr(wr++) = static_cast<ZV_U8>(b);
    }
    s->strm_data_size -= static_cast<ZV_U32>(dropped);
    // The escape bytes are already out of the data, so the bit reader must not look for them
    // again. The paths that leave them in set this to 0.
    s->remove_emul3_byte = 1;
    return DARUDE_OK;
}

}  // namespace

extern "C" {

// Returns the byte as 0 to 0xFF, or 0xFFFFFFFF when the wait was stopped, so callers must compare
// before narrowing it. In low-latency mode it blocks until the byte has been supplied; otherwise
// it reads at once. The address is not checked against the buffer's end.
ZV_U32 h264ReadByte(ZV_U32 group, const ZV_U8* p) {
    const DwlLowLatencyState* ll = DWLLowLatencyState(group);
    if (ll && ll->active) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        // The writer's end moves on; the wait ends with the stop flag or the group's abort.
        while (at >= static_cast<uintptr_t>(ll->start) + ll->supplied) {
            if (ll->stopped || group_stopping(group)) return 0xFFFFFFFFu;
            ZV_SYS_Usleep(0);
        }
    }
    return *p;
}

// Returns the first byte of the start code, including one extra leading zero if present: for 00 00
// 00 00 01 that is data + 1, for 00 00 01 it is data. Null means no code was found.
const ZV_U8* h264FindStartCode(const ZV_U8* data, ZV_U32 len) {
    if (!data) return nullptr;
    ZV_U32 zeros = 0;
    for (ZV_U32 i = 0; i < len; ++i) {
        const ZV_U8 b = DWLStreamByteRead(data + i, len);
        if (b == 0x01 && zeros >= 2) return data + i - (zeros >= 3 ? 3 : 2);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nullptr;
}

// Steps bytewise to the next start code and stops in front of it without consuming it. Returns 1
// when fewer than 32 bits remain and END_OF_STREAM when reading fails.
ZV_U32 H264NextStartCode(H264Stream* s) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    if (!s->strm_buff_start) {
        VLOG_ASSERT();
        return END_OF_STREAM;
    }
    // The search compares whole bytes, so the rest of a partly read byte is dropped first: at bit
    // position 3, 5 bits go.
    if (s->bit_pos_in_word && h264bsdGetBits(s, 8 - s->bit_pos_in_word) == END_OF_STREAM) return END_OF_STREAM;
    s->remove_emul3_byte = 1;
    for (;;) {
        const ZV_U64 total = static_cast<ZV_U64>(data_size(s)) * 8;
        if (total < static_cast<ZV_U64>(s->strm_buff_read_bits) + 32) return 1;
        const ZV_U32 w = h264bsdShowBits(s, 32);
        // Matches 00 00 00 01 and 00 00 01 xx (0x00000165 >> 8 is 1), and also four zero bytes.
        if (w <= 1 || (w >> 8) == 1) {
            s->remove_emul3_byte = 0;
            return DARUDE_OK;
        }
        if (h264bsdFlushBits(s, 8) != DARUDE_OK) {
            s->remove_emul3_byte = 0;
            return END_OF_STREAM;
        }
    }
}

// Positions the stream on one NAL unit. Outside RLC mode only the start code is passed and
// read_bytes is the offset of the NAL header; the unit's end is not sought. In RLC mode the unit
// is also delimited, its escape bytes are removed in the caller's buffer, and read_bytes is the
// amount of input used up.
ZV_U32 h264bsdExtractNalUnit(ZV_U8* byte_stream, ZV_U32 len, const ZV_U8* buff_start, ZV_U32 buff_size,
                             H264Stream* s, ZV_U32* read_bytes, ZV_U32 rlc_mode, ZV_U32* start_code_detected) {
    if (!s || !read_bytes || !start_code_detected) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    // A missing or impossible input is refused before anything is indexed.
    if (!byte_stream || len == 0 || len == 0xFFFFFFFFu) {
        VLOG_ASSERT();
        s->strm_curr_pos = byte_stream;
        s->strm_data_size = 0;
        s->strm_buff_read_bits = 0;
        s->bit_pos_in_word = 0;
        *read_bytes = 0;
        return DARUDE_NOK;
    }
    s->strm_buff_start = buff_start ? buff_start : byte_stream;
    s->strm_curr_pos = byte_stream;
    s->bit_pos_in_word = 0;
    s->strm_buff_size = buff_size;
    s->strm_data_size = len;
    s->strm_buff_read_bits = 0;
    s->remove_emul3_byte = 1;
    // Gives the buffer's start as a writable pointer, derived from byte_stream because
    // strm_buff_start is const.
    ZV_U8* const base = byte_stream - (byte_stream - s->strm_buff_start);

    const byte_view first(s);
    const bool starts_with_code =
        len > 3 && first.at(0) == 0 && first.at(1) == 0 && (first.at(2) == 0 || first.at(2) == 1);
    // The flag is both input and output: once a start code was seen, later calls with the same
    // variable search for one even if their data does not begin with it.
    if (*start_code_detected || starts_with_code) {
        *start_code_detected = 1;
        for (;;) {
            if (h264bsdShowBits(s, 24) == 0x000001u) {
                if (h264bsdFlushBits(s, 24) != DARUDE_OK) {
                    *read_bytes = len;
                    s->remove_emul3_byte = 0;
                    VLOG_WARN("h264bsdFlushBits NOK");
                    return DARUDE_NOK;
                }
                break;
            }
            if (h264bsdFlushBits(s, 8) != DARUDE_OK) {
                *read_bytes = len;
                s->remove_emul3_byte = 0;
                VLOG_INFO("h264bsdFlushBits NOK");
                return DARUDE_NOK;
            }
        }
        // For 00 00 00 01 65 one byte is skipped and three are matched, so head is 4.
        const ZV_U32 head = s->strm_buff_read_bits / 8;
        if (!rlc_mode) {
            s->remove_emul3_byte = 0;
            *read_bytes = head;
            return DARUDE_OK;
        }
        // Delimit the NAL unit: the next start code or the end of the input.
        const byte_view v(s);
        bool emulation = false, invalid = false, found = false;
        ZV_U32 zeros = 0;
        for (ZV_U64 k = 0; k < v.left; ++k) {
            const ZV_U8 b = v.at(static_cast<ZV_S64>(k));
            if (b == 0) {
                ++zeros;
                continue;
            }
            // Only noted here, so that data without escape bytes is spared the rewriting pass.
            if (b == 0x03 && zeros == 2) emulation = true;
            if (b == 0x01 && zeros >= 2) {
                // Both results count from byte_stream, start code included. In 00 00 00 01 65 88
                // 00 00 00 01 the closing 01 is at 9 after 3 zeros: the size is 6 and the next
                // call starts at 6. With four zeros the size stays 6 but read_bytes is 7, as at
                // most three zeros belong to the next code.
                const ZV_U32 at = head + static_cast<ZV_U32>(k);
                s->strm_data_size = at - zeros;
                *read_bytes = at - (zeros > 3 ? 3 : zeros);
                found = true;
                break;
            }
            // Tested after the start-code check, since three zeros are legal before an 01 but not
            // before another nonzero byte.
            if (zeros >= 3) invalid = true;
            zeros = 0;
        }
        if (!found) {
            s->strm_data_size = len - zeros;
            *read_bytes = len;
        }
        if (s->is_rb) VLOG_CR("ring buffer is not supported in RLC mode");
        // Refused after read_bytes is set, so the caller can still step over the damaged unit.
        if (invalid) {
            VLOG_CR("INVALID STREAM");
            return DARUDE_NOK;
        }
        return emulation ? remove_emulation_in_place(s, base) : DARUDE_OK;
    }

    // NAL-unit input: the buffer holds one NAL unit.
    *read_bytes = len;
    if (!rlc_mode) {
        s->remove_emul3_byte = 0;
        *read_bytes = 0;
        return DARUDE_OK;
    }
    if (s->is_rb) VLOG_CR("ring buffer is not supported in RLC mode");
    // No scan has looked for escape bytes on this path, so the pass runs unconditionally.
    return remove_emulation_in_place(s, base);
}

// Reads the one-byte header and, for types 14 and 20, three more bytes. The record is zeroed
// first, so the extension fields are 0 for other types. Returns DARUDE_NOK for a refused or
// truncated header and END_OF_STREAM for a null argument.
ZV_U32 h264bsdDecodeNalUnit(H264Stream* s, H264NalUnit* nal) {
    if (!s || !nal) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(nal));
        return END_OF_STREAM;
    }
    if (!h264bsdIsByteAlignedStrm(s)) VLOG_ASSERT();
    std::memset(nal, 0, sizeof(*nal));
    // A refused header is logged at debug level: damaged input would log once per unit, and
    // the decode call tells the refused units of its input in one line.
    if (h264bsdGetBits(s, 1) == END_OF_STREAM) {
        VLOG_DBG("h264bsdGetBits ret END_OF_STREAM");
        return DARUDE_NOK;
    }
    // The byte 0x65 is 0 11 00101 in binary: reference idc 3, type 5.
    const ZV_U32 ref = h264bsdGetBits(s, 2);
    const ZV_U32 type = h264bsdGetBits(s, 5);
    if (ref == END_OF_STREAM || type == END_OF_STREAM) {
        VLOG_DBG("h264bsdGetBits ret END_OF_STREAM");
        return DARUDE_NOK;
    }
    // Stored before the checks below, so the caller can see the type of a unit refused by them.
    nal->nal_ref_idc = ref;
    nal->nal_unit_type = type;
    if (type >= 2 && type <= 4) {
        VLOG_DBG("DP slices:%d not allowed!!!", static_cast<int>(type));
        return DARUDE_NOK;
    }
    if ((type == 5 || type == 7 || type == 8) && ref == 0) {
        VLOG_DBG("nal_ref_idc shall not be zero!!!");
        return DARUDE_NOK;
    }
    if ((type == 6 || (type >= 9 && type <= 12)) && ref != 0) {
        VLOG_DBG("nal_ref_idc shall be zero!!!");
        return DARUDE_NOK;
    }
    if (type == 14 || type == 20) {
        const ZV_U32 svc = h264bsdGetBits(s, 1);
        if (svc == END_OF_STREAM) {
            VLOG_DBG("tmp == END_OF_STREAM");
            return DARUDE_NOK;
        }
        nal->svc_extension_flag = svc;
        if (svc) {
            // The flag and these 23 bits make up the three extension bytes, which are skipped
            // without being stored.
            if (h264bsdGetBits(s, 23) == END_OF_STREAM) {
                VLOG_DBG("tmp == END_OF_STREAM");
                return DARUDE_NOK;
            }
            return DARUDE_OK;
        }
        // The MVC header extension: field widths in stream order.
        struct field {
            ZV_U32 H264NalUnit::*member;
            ZV_U32 bits;
        };
        // The widths add up to 22; with the flag before and the single bit after them that is 24,
        // so the header ends on a byte boundary.
        static const field k_mvc[] = {{&H264NalUnit::non_idr_flag, 1},    {&H264NalUnit::priority_id, 6},
                                      {&H264NalUnit::view_id, 10},         {&H264NalUnit::temporal_id, 3},
                                      {&H264NalUnit::anchor_pic_flag, 1}, {&H264NalUnit::inter_view_flag, 1}};
        for (const field& f : k_mvc) {
            const ZV_U32 v = h264bsdGetBits(s, f.bits);
            if (v == END_OF_STREAM) {
                VLOG_DBG("tmp == END_OF_STREAM");
                return DARUDE_NOK;
            }
            nal->*f.member = v;
        }
        if (h264bsdGetBits(s, 1) == END_OF_STREAM) {
            VLOG_DBG("tmp == END_OF_STREAM");
            return DARUDE_NOK;
        }
    }
    return DARUDE_OK;
}

}  // extern "C"
