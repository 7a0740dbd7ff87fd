// SEI messages of a picture and the raw payloads an application asks for. A payload is never
// taken as longer than the bytes left in its NAL unit.
#include <cstring>
#include <initializer_list>

#include "dwl.h"
#include "h264_sei.h"
#include "h264_stream_internal.h"
#include "vdec_log.h"

using namespace h264;

namespace {

// Bytes left in the NAL unit: up to the next start code when the end is not known exactly.
ZV_U32 nal_bytes_left(const H264Stream* s) {
    const byte_view v(s);
    ZV_U64 n = v.left;
    if (!s->remove_emul3_byte) {
        // Two zero bytes followed by 0 or 1 end the unit; the payload stops before the first of
        // them.
        for (ZV_U64 k = 0; k + 2 < v.left; ++k) {
            const ZV_S64 i = static_cast<ZV_S64>(k);
            if (v.at(i) == 0 && v.at(i + 1) == 0 && v.at(i + 2) <= 1) {
                n = k;
                break;
            }
        }
    }
    // A partly read byte cannot count as a whole one.
    if (s->bit_pos_in_word && n) --n;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(n);
}

// Reads that fail at the end of data; lengths up to 32 bits.
struct reader {
    H264Stream* s;
    // False means the data ended. A length of 0 reads nothing and yields 0, so optional fields
    // whose length is zero need no special case.
    bool u(ZV_U32 n, ZV_U32& v) {
        if (n == 0) {
            v = 0;
            return true;
        }
        // h264bsdGetBits reports the end through its return value, which a full 32-bit field could
        // equal. The value is therefore peeked and the result of the flush tells whether the bits
        // were there.
        if (n == 32) {
            v = h264bsdShowBits(s, 32);
            return h264bsdFlushBits(s, 32) == DARUDE_OK;
        }
        v = h264bsdGetBits(s, n);
        return v != END_OF_STREAM;
    }
    // Narrows into the record's smaller fields; out keeps its old value when the read fails.
    // ZV_U32 targets bind to the plain overload above, which is what keeps the inner call from
    // recursing.
    template <typename T>
    bool u(ZV_U32 n, T& out) {
        ZV_U32 v = 0;
        if (!u(n, v)) return false;
        out = static_cast<T>(v);
        return true;
    }
    bool ue(ZV_U32& v) { return h264bsdDecodeExpGolombUnsigned(s, &v) == DARUDE_OK; }
};

// bad rejects one message and lets the walk go on to the next; end means the data ran out and
// stops the whole NAL unit.
enum class msg { ok, bad, end };

// Parameter set ids come from the stream, so the range test has to precede the table lookup. Null
// covers an id out of range, an empty entry, a set without VUI and a VUI marked failed.
const H264VuiParameters* valid_vui(H264SeqParamSet* const* table, ZV_U32 id) {
    if (id >= H264_MAX_SPS || !table[id]) return nullptr;
    const H264VuiParameters* v = table[id]->vui_parameters;
    return v && !v->failed ? v : nullptr;
}

msg buffering_period(reader& r, H264SeiParameters& sei, H264SeqParamSet* const* table) {
    ZV_U32 id = 0;
    if (!r.ue(id)) return msg::end;
    const H264VuiParameters* vui = valid_vui(table, id);
    if (!vui) return msg::bad;
    // Kept because picture_timing and recovery_point carry no id of their own and look up their
    // parameter set through this field.
    sei.seq_parameter_set_id = static_cast<ZV_U8>(id);
    // The NAL delays precede the VCL delays in the message. Both go to the same arrays, so with
    // both sets present the VCL values are the ones that remain.
    const H264HrdParameters* sets[2] = {vui->nal_hrd_parameters_present_flag ? &vui->nal_hrd_parameters : nullptr,
                                        vui->vcl_hrd_parameters_present_flag ? &vui->vcl_hrd_parameters : nullptr};
    for (const H264HrdParameters* h : sets) {
        if (!h) continue;
        // The second bound keeps the writes inside the record's arrays whatever count the HRD
        // gives.
        for (ZV_U32 i = 0; i < h->cpb_cnt && i < H264_MAX_CPB; ++i) {
            if (!r.u(h->initial_cpb_removal_delay_length, sei.initial_cpb_removal_delay[i]) ||
                !r.u(h->initial_cpb_removal_delay_length, sei.initial_cpb_removal_delay_offset[i]))
                return msg::end;
            if (sei.initial_cpb_removal_delay[i] == 0) return msg::bad;
        }
    }
    return msg::ok;
}

// Field lengths come from the active HRD, so the message can't be parsed without the VUI that
// seq_parameter_set_id leads to. In a freshly cleared record that id is 0 until a buffering period
// sets it.
msg picture_timing(reader& r, H264SeiParameters& sei, H264SeqParamSet* const* table) {
    const H264VuiParameters* vui = valid_vui(table, sei.seq_parameter_set_id);
    if (!vui) return msg::bad;
    // VCL wins when both sets are present. The reference is also used further down for
    // time_offset_length, outside the presence test.
    const H264HrdParameters& hrd = vui->vcl_hrd_parameters_present_flag ? vui->vcl_hrd_parameters
                                                                         : vui->nal_hrd_parameters;
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) {
        if (!r.u(hrd.cpb_removal_delay_length, sei.cpb_removal_delay) ||
            !r.u(hrd.dpb_output_delay_length, sei.dpb_output_delay))
            return msg::end;
    }
    if (!vui->pic_struct_present_flag) return msg::ok;
    // Number of clock timestamps by pic_struct: value 5 gives 3, value 7 gives 2. The table has 9
    // entries, so values above 8 must be rejected before it is indexed.
    static const ZV_U8 k_clock_ts[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
    ZV_U32 ps = 0;
    if (!r.u(4, ps)) return msg::end;
    if (ps > 8) return msg::bad;
    sei.pic_struct = static_cast<ZV_U8>(ps);
    // Only clock_timestamp_flag is kept per timestamp; the other fields are shared, so a later
    // timestamp overwrites those of an earlier one.
    for (ZV_U32 i = 0; i < k_clock_ts[ps]; ++i) {
        if (!r.u(1, sei.clock_timestamp_flag[i])) return msg::end;
        if (!sei.clock_timestamp_flag[i]) continue;
        if (!r.u(2, sei.ct_type)) return msg::end;
        if (sei.ct_type > 2) return msg::bad;
        if (!r.u(1, sei.nuit_field_based_flag) || !r.u(5, sei.counting_type)) return msg::end;
        if (sei.counting_type > 6) return msg::bad;
        if (!r.u(1, sei.full_timestamp_flag) || !r.u(1, sei.discontinuity_flag) || !r.u(1, sei.cnt_dropped_flag) ||
            !r.u(8, sei.n_frames))
            return msg::end;
        if (sei.full_timestamp_flag) {
            if (!r.u(6, sei.seconds_value) || !r.u(6, sei.minutes_value) || !r.u(5, sei.hours_value))
                return msg::end;
            if (sei.seconds_value > 59 || sei.minutes_value > 59 || sei.hours_value > 23) return msg::bad;
        } else {
            // Without a full timestamp the parts are nested: minutes can follow only seconds, and
            // hours only minutes. A part that is not coded leaves its field as it was.
            if (!r.u(1, sei.seconds_flag)) return msg::end;
            if (sei.seconds_flag) {
                if (!r.u(6, sei.seconds_value)) return msg::end;
                if (sei.seconds_value > 59) return msg::bad;
                if (!r.u(1, sei.minutes_flag)) return msg::end;
                if (sei.minutes_flag) {
                    if (!r.u(6, sei.minutes_value)) return msg::end;
                    if (sei.minutes_value > 59) return msg::bad;
                    if (!r.u(1, sei.hours_flag)) return msg::end;
                    if (sei.hours_flag) {
                        if (!r.u(5, sei.hours_value)) return msg::end;
                        if (sei.hours_value > 23) return msg::bad;
                    }
                }
            }
        }
        if (!r.u(hrd.time_offset_length, sei.time_offset)) return msg::end;
    }
    return msg::ok;
}

// Room for `size` more bytes in a user-data buffer (it grows by 4 x size when short).
bool make_room(H264SeiUserData& d, ZV_U32 size, ZV_U32 group) {
    // The subtraction relies on used never exceeding capacity.
    if (d.buffer && d.capacity - d.used >= size) return true;
    // Computed in 64 bits so that a large size cannot wrap. A first message of 100 bytes allocates
    // 400; with 100 used, a request for 350 more finds only 300 free and grows the buffer to 400 +
    // 1400 = 1800.
    const ZV_U64 grown = static_cast<ZV_U64>(d.buffer ? d.capacity : 0) + 4ull * size;
    if (grown > 0xFFFFFFFFull || grown == 0) return false;
    ZV_U8* p = static_cast<ZV_U8*>(DWLmalloc(static_cast<ZV_U32>(grown)));
    // The old buffer is released only after the new one exists, so a failed allocation leaves the
    // earlier payloads in place.
    if (!p) return false;
    std::memset(p, 0, static_cast<size_t>(grown));
    if (d.buffer) {
        std::memcpy(p, d.buffer, d.used);
        DWLfree(d.buffer);
    }
    // The buffer may move here, so a pointer taken into it before the call must not be used
    // afterwards.
    d.buffer = p;
    d.capacity = static_cast<ZV_U32>(grown);
    VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, buffer=%p", static_cast<int>(group), 0, static_cast<void*>(p));
    return true;
}

// Appends `n` payload bytes to the message slot.
bool append(reader& r, H264SeiUserData& d, ZV_U32 slot, ZV_U32 n) {
    // There is no bounds check in this loop: the caller must have called make_room for at least n
    // bytes. Payloads lie back to back in the buffer, and the slot records only the length.
    for (ZV_U32 i = 0; i < n; ++i) {
        ZV_U32 b = 0;
        if (!r.u(8, b)) return false;
        d.buffer[d.used++] = static_cast<ZV_U8>(b);
    }
    d.size[slot] = n;
    return true;
}

// size counts the country code bytes as well, so the room asked for is slightly more than the
// payload takes.
msg registered(reader& r, H264SeiParameters& sei, ZV_U32 size) {
    if (size < 1) return msg::bad;
    if (!make_room(sei.reg, size, r.s->zv_ep.inst_id)) return msg::bad;
    const ZV_U32 slot = sei.reg.index % H264_SEI_USER_DATA_SLOTS;
    ZV_U32 code = 0, head = 1;
    if (!r.u(8, code)) return msg::end;
    sei.itu_t_t35_country_code[slot] = static_cast<ZV_U8>(code);
    // Country code 0xFF announces an extension byte, which the size must cover too. A message of
    // size 10 then leaves 8 payload bytes, against 9 with a plain code.
    if (code == 0xFF) {
        if (size < 2) return msg::bad;
        ZV_U32 ext = 0;
        if (!r.u(8, ext)) return msg::end;
        sei.itu_t_t35_country_code_extension_byte[slot] = static_cast<ZV_U8>(ext);
        head = 2;
    }
    if (!append(r, sei.reg, slot, size - head)) return msg::end;
    // The slot advances only after a complete message, so one that failed has its slot reused. The
    // index wraps at H264_SEI_USER_DATA_SLOTS.
    sei.reg.index = (slot + 1) % H264_SEI_USER_DATA_SLOTS;
    return msg::ok;
}

msg unregistered(reader& r, H264SeiParameters& sei, ZV_U32 size) {
    // The 16 identifier bytes are part of size, and this test keeps size - 16 from wrapping below
    // zero. Exactly 16 is valid and stores an empty payload.
    if (size < 16) return msg::bad;
    if (!make_room(sei.unreg, size, r.s->zv_ep.inst_id)) return msg::bad;
    const ZV_U32 slot = sei.unreg.index % H264_SEI_USER_DATA_SLOTS;
    for (ZV_U32 i = 0; i < 16; ++i)
        if (!r.u(8, sei.uuid_iso_iec_11578[slot][i])) return msg::end;
    if (!append(r, sei.unreg, slot, size - 16)) return msg::end;
    sei.unreg.index = (slot + 1) % H264_SEI_USER_DATA_SLOTS;
    return msg::ok;
}

// Needs the parameter set named by the record's stored id, with a nonzero max_pic_order_cnt_lsb;
// otherwise the message is rejected before a bit is read.
msg recovery_point(reader& r, H264SeiParameters& sei, H264SeqParamSet* const* table) {
    const ZV_U32 id = sei.seq_parameter_set_id;
    if (id >= H264_MAX_SPS || !table[id] || !table[id]->max_pic_order_cnt_lsb) return msg::bad;
    ZV_U32 cnt = 0;
    if (!r.ue(cnt)) return msg::end;
    // The limit guarantees that the cast to 16 bits loses nothing.
    if (cnt > 65535) return msg::bad;
    sei.recovery_frame_cnt = static_cast<ZV_U16>(cnt);
    if (!r.u(1, sei.exact_match_flag) || !r.u(1, sei.broken_link_flag) || !r.u(2, sei.changing_slice_group_idc))
        return msg::end;
    return sei.changing_slice_group_idc > 2 ? msg::bad : msg::ok;
}

msg mastering_display(reader& r, H264SeiParameters& sei) {
    // The stream alternates x and y while the record keeps them in separate arrays; this table
    // sets the reading order.
    ZV_U16* const points[] = {&sei.display_primaries_x[0], &sei.display_primaries_y[0], &sei.display_primaries_x[1],
                              &sei.display_primaries_y[1], &sei.display_primaries_x[2], &sei.display_primaries_y[2],
                              &sei.white_point_x,          &sei.white_point_y};
    for (ZV_U16* p : points) {
        if (!r.u(16, *p)) return msg::end;
        if (*p > 50000) return msg::bad;
    }
    if (!r.u(32, sei.max_display_mastering_luminance) || !r.u(32, sei.min_display_mastering_luminance))
        return msg::end;
    // The peak must be nonzero and strictly above the minimum; equal values are rejected. Rejected
    // values still stand in the record, so readers have to go by masterdis_present.
    return sei.max_display_mastering_luminance == 0 ||
                   sei.min_display_mastering_luminance >= sei.max_display_mastering_luminance
               ? msg::bad
               : msg::ok;
}

msg light_level(reader& r, H264SeiParameters& sei) {
    return r.u(16, sei.max_content_light_level) && r.u(16, sei.max_pic_average_light_level) ? msg::ok : msg::end;
}

// payloadType or payloadSize with its 0xFF extension bytes.
bool read_extended(H264Stream* s, ZV_U32& value) {
    value = 0;
    for (;;) {
        // Each 0xFF byte adds 255 and continues the number, and the first other byte ends it: FF
        // FF 05 gives 515.
        const ZV_U32 b = h264bsdGetBits(s, 8);
        if (b == END_OF_STREAM) return false;
        // Tested before adding: up to 0xFFFFFF00 another 255 still fits in 32 bits, and anything
        // above might wrap.
        if (value > 0xFFFFFF00u) return false;
        value += b;
        if (b != 0xFF) return true;
    }
}

// The cases mirror the types that h264bsdDecodeSeiParameters parses; a type added there stays
// silent here until it gets a name.
void log_result(ZV_U32 type, bool ok) {
    const char* name = nullptr;
    switch (type) {
    case 0: name = "buf_param"; break;
    case 1: name = "pic_param"; break;
    case 4: name = "userdatareg_param"; break;
    case 5: name = "userdataunreg_param"; break;
    case 6: name = "recovery_param"; break;
    case 137: name = "masterdis_param"; break;
    case 144: name = "light_param"; break;
    default: return;
    }
    if (ok)
        VLOG_DBG("SEI : %s(type = %d) decode successful", name, static_cast<int>(type));
    else
        VLOG_DBG("SEI : %s(type = %d) decode failed", name, static_cast<int>(type));
}

// Skips `size` payload bytes.
bool skip_bytes(H264Stream* s, ZV_U32 size) {
    while (size) {
        // Flushing takes a bit count: 0x1FFFFFFF bytes are 0xFFFFFFF8 bits, the most whole bytes
        // 32 bits can hold, while one byte more would wrap to 0. Larger sizes go in several steps.
        const ZV_U32 n = size > 0x1FFFFFFF ? 0x1FFFFFFF : size;
        if (h264bsdFlushBits(s, n * 8) != DARUDE_OK) return false;
        size -= n;
    }
    return true;
}

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// Clears a record for a new picture; its payload buffers stay allocated, emptied.
void clear_record(H264SeiParameters* sei, ZV_U32 pic_id) {
    // Taken before the memset, which would otherwise lose the only pointers to the payload
    // buffers. The used counts and slot indexes are not restored and so restart at 0.
    const H264SeiUserData reg = sei->reg, unreg = sei->unreg;
    const ZV_U32 status = sei->sei_status, num = sei->sei_param_num;
    std::memset(sei, 0, sizeof(*sei));
    sei->reg.buffer = reg.buffer;
    sei->reg.capacity = reg.capacity;
    sei->unreg.buffer = unreg.buffer;
    sei->unreg.capacity = unreg.capacity;
    // make_room hands out zeroed memory, so clearing just the used bytes makes the whole buffer
    // zero again.
    if (reg.buffer && reg.used) std::memset(reg.buffer, 0, reg.used);
    if (unreg.buffer && unreg.used) std::memset(unreg.buffer, 0, unreg.used);
    // Status and number belong to the record's place in the table, not to the picture, and so
    // survive the clearing.
    sei->sei_status = status;
    sei->sei_param_num = num;
    sei->pic_id = pic_id;
}

}  // namespace

extern "C" {

// Makes *current the record for pic_id: the present one if it already serves that picture, else
// the first unused one in the table. Returns 1 when none is free or the arguments are unusable,
// leaving *current unchanged. The status of the record being left is not touched here.
ZV_U32 H264bsdPrepareCurrentSEIParameters(H264SeiParameters** table, H264SeiParameters** current, ZV_U32 count,
                                          ZV_U32 pic_id) {
    if (!table || !current || count == 0 || !*current) return 1;
    if ((*current)->pic_id == pic_id && (*current)->sei_status == SEI_CURRENT) return 0;
    for (ZV_U32 i = 0; i < count && i < H264_MAX_SEI_PARAMS; ++i) {
        if (table[i] && table[i]->sei_status == SEI_UNUSED) {
            // a record taken again never carries an earlier picture's messages, whatever its pic_id
            clear_record(table[i], pic_id);
            table[i]->sei_status = SEI_CURRENT;
            *current = table[i];
            VLOG_DBG("[SEI]VdGrp=%d, sei_status = SEI_CURRENT, sei_param_num=%d", 0,
                     static_cast<int>(table[i]->sei_param_num));
            return 0;
        }
    }
    return 1;
}

// Adds a zeroed record at the end of the table and makes it current. It carries no picture id yet;
// H264bsdResetSEIParameters gives it one.
ZV_U32 H264bsdAllocateSEIParameters(H264SeiParameters** table, H264SeiParameters** current, ZV_U32* count,
                                    ZV_U32 ext_buffer_num, ZV_U32 group) {
    if (!table || !current || !count) return 1;
    // The table may grow to 17 records or to ext_buffer_num, whichever is larger, but never past
    // H264_MAX_SEI_PARAMS. With 5 external buffers it stops at 17; with 20 it stops at 20, if the
    // maximum allows.
    if ((*count >= 17 && *count >= ext_buffer_num) || *count >= H264_MAX_SEI_PARAMS) {
        VLOG_ERR("SEI : No SEI_param is available sei_param:%d, ext_buffer_num:%d.", static_cast<int>(*count),
                 static_cast<int>(ext_buffer_num));
        return 1;
    }
    auto* p = static_cast<H264SeiParameters*>(DWLmalloc(sizeof(H264SeiParameters)));
    if (!p) {
        VLOG_CR("SEI : Memory allocation failed.");
        return 1;
    }
    std::memset(p, 0, sizeof(*p));
    p->sei_status = SEI_CURRENT;
    // The number equals the record's table index because the count is raised only at the end.
    p->sei_param_num = *count;
    table[*count] = p;
    *current = p;
    VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, sei_param[%d]=%p", static_cast<int>(group), 0, static_cast<int>(*count),
             static_cast<void*>(p));
    ++*count;
    return 0;
}

ZV_U32 H264bsdResetSEIParameters(H264SeiParameters* sei, ZV_U32 count, ZV_U32 pic_id) {
    if (!sei || count == 0) return 1;
    // A second SEI NAL unit of the same picture adds to the messages of the first.
    if (sei->pic_id != pic_id) clear_record(sei, pic_id);
    VLOG_DBG("[SEI]VdGrp=%d, sei_status = %d, sei_param_num=%d", 0, static_cast<int>(sei->sei_status),
             static_cast<int>(sei->sei_param_num));
    return 0;
}

// Walks the messages of one SEI NAL unit into the record. A rejected message only clears its
// presence flag, so DARUDE_OK does not mean that each message was usable; callers must test the
// flags.
ZV_U32 h264bsdDecodeSeiParameters(H264Stream* s, H264SeiParameters* sei, H264SeqParamSet* const* sps_table) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    if (!sei || !sps_table) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(sei));
        return 1;
    }
    do {
        ZV_U32 type = 0, size = 0;
        if (!read_extended(s, type) || !read_extended(s, size)) return END_OF_STREAM;
        const ZV_U32 left = nal_bytes_left(s);
        if (size > left) size = left;
        // Parsers read from a copy, while the real stream moves on by the declared size alone. A
        // parser that stops early or leaves trailing bytes unread therefore can't put the next
        // message out of step.
        H264Stream copy = *s;
        reader r{&copy};
        msg m = msg::ok;
        ZV_U32* presence = nullptr;
        switch (type) {
        case 0: presence = &sei->buf_present; m = buffering_period(r, *sei, sps_table); break;
        case 1: presence = &sei->pic_present; m = picture_timing(r, *sei, sps_table); break;
        case 4: presence = &sei->userdatareg_present; m = registered(r, *sei, size); break;
        case 5: presence = &sei->userdataunreg_present; m = unregistered(r, *sei, size); break;
        case 6: presence = &sei->recovery_present; m = recovery_point(r, *sei, sps_table); break;
        case 137: presence = &sei->masterdis_present; m = mastering_display(r, *sei); break;
        case 144: presence = &sei->light_present; m = light_level(r, *sei); break;
        default: break;
        }
        // The flag tells how the latest message of its type went: a rejected repeat clears what an
        // earlier good one had set. Types without a parser have no flag and are just skipped.
        if (presence) {
            *presence = m == msg::ok ? 1 : 0;
            log_result(type, m == msg::ok);
        }
        if (m == msg::end) return END_OF_STREAM;
        if (!skip_bytes(s, size)) return END_OF_STREAM;
    } while (h264bsdMoreRbspData(s) == 1);
    return DARUDE_OK;
}

// Output is a count byte followed by one entry per message: type, size low byte, size high byte, a
// stored flag, then the payload if that flag is 1. Later calls append as long as used is kept, so
// the caller resets used to 0 to start afresh.
ZV_U32 h264bsdGetSEIStreamDatas(H264Stream* s, H264SeiStreamData* out) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    if (!out || !out->buffer || out->capacity == 0) return 1;
    if (out->used == 0) {
        out->buffer[0] = 0;
        out->used = 1;
    }
    do {
        ZV_U32 type = 0, size = 0;
        if (!read_extended(s, type)) return END_OF_STREAM;
        // wanted is a bit map by type: type 137 is bit 1 of byte 17. The limit of 255 must be
        // tested first, as it bounds the index and also lets the type fit its one header byte.
        if (type > 255 || !(out->wanted[type / 8] & (1u << (type % 8)))) return 1;
        if (!read_extended(s, size)) return END_OF_STREAM;
        const ZV_U32 left = nal_bytes_left(s);
        if (size > left) size = left;
        // The header needs 4 free bytes, and the size must fit its two bytes: 300 is stored as
        // 0x2C, 0x01.
        if (static_cast<ZV_U64>(out->used) + 4 > out->capacity || size > 65535) return 1;
        out->buffer[0]++;
        ZV_U8* head = out->buffer + out->used;
        head[0] = static_cast<ZV_U8>(type);
        head[1] = static_cast<ZV_U8>(size & 0xFF);
        head[2] = static_cast<ZV_U8>(size >> 8);
        // A payload too long for the buffer still gets its header, with the true size and flag 0.
        // With capacity 100, 90 used and size 10, 104 exceeds 100, so only the header is written
        // and used becomes 94. A reader must not skip size bytes after such an entry.
        const bool fits = static_cast<ZV_U64>(out->used) + 4 + size <= out->capacity;
        head[3] = fits ? 1 : 0;
        out->used += 4;
        if (fits) {
            // Copying from a second stream state leaves the skip below the same whether the
            // payload was stored or not.
            H264Stream copy = *s;
            for (ZV_U32 i = 0; i < size; ++i) {
                const ZV_U32 b = h264bsdGetBits(&copy, 8);
                if (b == END_OF_STREAM) return END_OF_STREAM;
                out->buffer[out->used++] = static_cast<ZV_U8>(b);
            }
        }
        if (!skip_bytes(s, size)) return END_OF_STREAM;
    } while (h264bsdMoreRbspData(s) == 1);
    return DARUDE_OK;
}

// The payload buffers go first because the record holds their pointers. Table entries and current
// pointers to the record are not cleared, so the caller must drop them.
ZV_VOID h264bsdFreeSEIParameters(H264SeiParameters* sei) {
    if (!sei) return;
    DWLfree(sei->reg.buffer);
    DWLfree(sei->unreg.buffer);
    DWLfree(sei);
}

}  // extern "C"
