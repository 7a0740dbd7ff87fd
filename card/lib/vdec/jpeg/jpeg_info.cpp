// JpegDecGetImageInfo: one JPEG image's headers up to its first scan, without decoding.
#include <cstring>

#include "jpeg_hdr.h"
#include "vdec_log.h"

namespace {

// Bounds in bytes, 5 KiB and 1 GiB, for a non-zero input buffer size. A stream of 1 GiB or more is
// accepted only together with a buffer size inside them.
constexpr ZV_U32 k_min_buffer = 5120;
constexpr ZV_U32 k_max_buffer = 1073741824u;

// Works for any non-zero a, not just powers of two: round_up(1000, 16) is 1008. The sum must stay
// below 2^32.
ZV_U32 round_up(ZV_U32 v, ZV_U32 a) { return (v + a - 1) / a * a; }

// Position in bytes from the image start.
ZV_U32 pos_of(const JpegStream& s) { return s.read_bits / 8; }

// Moves the position by n bytes directly (no stuffing removal); false past the data.
bool skip(JpegStream& s, ZV_U32 n) {
    // The sum is widened to 64 bits so that a large n cannot wrap past the test. Landing exactly
    // on the end of the data is allowed, and on failure the position is unchanged.
    if (static_cast<ZV_U64>(pos_of(s)) + n > s.stream_length) return false;
    size_t off = static_cast<size_t>(s.p_curr_pos - s.p_ring_start) + n;
    // The data may continue at the start of the ring: offset 990 plus 20 in a ring of 1000 bytes
    // becomes 10. read_bits keeps counting from the image start and does not wrap with the
    // pointer.
    if (s.ring_size != 0) off %= s.ring_size;
    s.p_curr_pos = s.p_ring_start + off;
    s.read_bits += 8 * n;
    return true;
}

// Moves on to byte `end` unless already there or beyond; false past the data.
bool skip_to(JpegStream& s, ZV_U32 end) { return pos_of(s) >= end || skip(s, end - pos_of(s)); }

// State of one pass over the headers. run() finds markers and hands segments to frame(), app0()
// (which may enter thumbnail()) and scan(), which ends the pass through complete(). The stream
// position is the walk's own, so d->stream is not moved, and results gather in rec until
// complete() copies them out. d->info and d->frame are written along the way, so a failed pass can
// leave some of their fields changed.
struct walk {
    JpegHdrState* d;
    JpegStream s;
    JpegImageInfo rec;
    // 0 when the whole image is in memory, otherwise the bytes of the current input chunk. It
    // decides whether running out of data means a broken stream or a request for more.
    ZV_U32 buffer_size;
    // A size or format differs from the one kept from an earlier image. That alone does not fail
    // the walk.
    bool changed = false;
    bool thumb_met = false;
    // Once a JFXX segment was seen, later APP0 segments are no longer read for version and
    // density.
    bool jfxx_met = false;
    bool sof_met = false;
    // The main frame has three components; scan() needs this to recognise a scan that carries just
    // one of them.
    bool colour = false;

    // The segment length after a marker, or -1 when it cannot be read or runs past the data.
    ZV_S32 seg_len(ZV_U32* end, bool* beyond) {
        *beyond = false;
        // The length counts its own two bytes, hence the 2 taken off: a field at byte 20 holding
        // 67 leaves the position at 22 and the end at 87.
        const ZV_S32 l = JpegStrmGet2Bytes(&s);
        if (l < 0) return -1;
        *end = pos_of(s) - 2 + static_cast<ZV_U32>(l);
        // Lengths 0 and 1 are illegal. Ending right behind the field keeps the end from falling
        // before the current position.
        if (l < 2) *end = pos_of(s);
        *beyond = *end > s.stream_length;
        // A segment that runs past the data still returns its length, with beyond set, because the
        // caller accepts this for a scan header in low latency mode.
        return l;
    }

    // Step 4: the main image's frame header.
    ZV_S32 frame(ZV_U32 code, ZV_U32 end, ZV_U32 Lf) {
        // Checks and records the main frame header: coding type, precision, size, then sampling.
        // Sizes are rounded up before they meet the limits, and the MCU counts used by
        // ri_decision() are worked out from the rounded values.
        JpegDecodeInfo& info = d->info;
        // Baseline gives 1, extended sequential 3 and progressive 2; the last two also need the
        // matching hardware feature.
        const ZV_U32 ct = code == 0xC0 ? 1 : code == 0xC1 ? 3 : 2;
        if ((ct == 3 && !d->hw_feature.jpeg_esupport) || (ct == 2 && !d->hw_feature.jpeg_prog_capable))
            return DEC_FORMAT_NOT_SUPPORTED;
        rec.coding_type = ct;
        info.coding_type = ct;
        const ZV_U32 P = static_cast<ZV_U32>(JpegStrmGetByte(&s));
        if (P != 8 && !d->hw_feature.jpeg_esupport) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Sample precision\n");
            return DEC_UNSUPPORTED;
        }
        d->frame.P = P;
        const ZV_U32 Y = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
        // JPEG allows a height of 0 here, with the real one sent later in a DNL segment. That form
        // is refused.
        if (Y == 0) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: p_image_info->output_height Unsupported\n");
            return DEC_UNSUPPORTED;
        }
        // 0 means that no earlier height is known, so a first image never counts as changed. The
        // unrounded height is compared.
        if (d->frame.Y != 0 && d->frame.Y != Y) {
            VLOG_DBG("JpegDecGetImageInfo# ERROR: p_image_info->output_height changed (MJPEG)\n");
            changed = true;
        }
        rec.frame_height = Y;
        rec.output_height = round_up(Y, 8);
        const ZV_U32 X = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
        if (X == 0) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: p_image_info->output_width unsupported\n");
            return DEC_UNSUPPORTED;
        }
        if (d->frame.X != 0 && d->frame.X != X) {
            VLOG_DBG("JpegDecGetImageInfo# ERROR: p_image_info->output_width changed (MJPEG)\n");
            changed = true;
        }
        rec.frame_width = X;
        // The width goes to a multiple of 16, or of 8 on a jpeg_esupport core, while the height
        // goes to 8 on both: 1000 becomes 1008 or stays 1000.
        rec.output_width = round_up(X, d->hw_feature.jpeg_esupport ? 8 : 16);
        // Tests the rounded size, so with the minimum of 48 a width of 41 passes as 48. The pixel
        // product is formed in 64 bits to keep it from wrapping.
        auto size_ok = [&] {
            return rec.output_width >= d->min_width && rec.output_width <= d->max_width &&
                   rec.output_height >= d->min_height && rec.output_height <= d->max_height &&
                   static_cast<ZV_U64>(rec.output_width) * rec.output_height <= d->max_pixels;
        };
        if (!size_ok()) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Unsupported size\n");
            return DEC_UNSUPPORTED;
        }
        const ZV_S32 Nf = JpegStrmGetByte(&s);
        if (Nf != 1 && Nf != 3) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Number of Image Components per Frame\n");
            return DEC_UNSUPPORTED;
        }
        // Eight bytes cover the length, precision, height, width and component count, and each
        // component adds three, so 11 or 17 is valid.
        if (Lf != 8 + 3 * static_cast<ZV_U32>(Nf)) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Incorrect SOF0 header length\n");
            return DEC_UNSUPPORTED;
        }
        ZV_U32 H[3] = {}, V[3] = {}, hmax = 0, vmax = 0;
        for (ZV_S32 i = 0; i < Nf; ++i) {
            const ZV_S32 C = JpegStrmGetByte(&s);
            // Progressive frames are held to component ids 1 to 3; the other types take any id
            // here.
            if (ct == 2 && (C < 1 || C > 3)) {
                VLOG_CR("JpegDecGetImageInfo# ERROR: Illegal Image Component ID\n");
                return DEC_UNSUPPORTED;
            }
            // One byte holds both sampling factors, horizontal in the high half: 0x22 means 2 by
            // 2.
            const ZV_U32 hv = static_cast<ZV_U32>(JpegStrmGetByte(&s));
            H[i] = (hv >> 4) & 0xF;
            V[i] = hv & 0xF;
            JpegStrmGetByte(&s);  // Tq
            if (H[i] > hmax) hmax = H[i];
            if (V[i] > vmax) vmax = V[i];
        }
        if (hmax == 0 || vmax == 0) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Hmax == 0 || Vmax == 0\n");
            return DEC_UNSUPPORTED;
        }
        ZV_U32 fmt = 0, mw = 8, mh = 8;
        // The formats below are recognised by the first component's factors alone, which works
        // only when both chroma components are 1 by 1. Any other mix is refused, as is a single
        // component that is not 1 by 1.
        const bool chroma_11 = Nf == 3 && H[1] == 1 && V[1] == 1 && H[2] == 1 && V[2] == 1;
        if (Nf == 1 && H[0] == 1 && V[0] == 1) {
            fmt = JPEG_FMT_400;
        } else if (chroma_11 && H[0] == 2 && V[0] == 2) {
            fmt = JPEG_FMT_420, mw = 16, mh = 16;
        } else if (chroma_11 && H[0] == 2 && V[0] == 1) {
            fmt = JPEG_FMT_422, mw = 16;
        } else if (chroma_11 && H[0] == 1 && V[0] == 2) {
            fmt = JPEG_FMT_440, mh = 16;
        } else if (chroma_11 && H[0] == 1 && V[0] == 1) {
            fmt = JPEG_FMT_444;
        } else if (chroma_11 && H[0] == 4 && V[0] == 1) {
            fmt = JPEG_FMT_411, mw = 32;
        } else {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Unsupported YCbCr format\n");
            return DEC_UNSUPPORTED;
        }
        colour = Nf == 3;
        // A 4:1:1 MCU is 32 pixels wide. A width already rounded to 16 that misses a multiple of
        // 32 is short by exactly 16: 1008 becomes 1024. The width has grown, so the upper limits
        // are tested again.
        if (fmt == JPEG_FMT_411 && rec.output_width % 32 != 0) {
            rec.output_width += 16;
            if (rec.output_width > d->max_width ||
                static_cast<ZV_U64>(rec.output_width) * rec.output_height > d->max_pixels) {
                VLOG_CR("JpegDecGetImageInfo# ERROR: Unsupported size\n");
                return DEC_UNSUPPORTED;
            }
        }
        rec.sampling_format = fmt;
        d->frame.mcu_height = mh;
        // For 1920 by 1088 in 4:2:0 this gives 120 MCUs per row and 8160 in the frame.
        d->frame.num_mcu_in_row = rec.output_width / mw;
        d->frame.num_mcu_in_frame = rec.output_width * rec.output_height / (mw * mh);
        if (info.last_format != 0 && info.last_format != fmt) {
            VLOG_DBG("JpegDecGetImageInfo# ERROR: YCbCr format changed (MJPEG)\n");
            changed = true;
        }
        sof_met = true;
        return skip_to(s, end) ? DEC_OK : DEC_STRM_ERROR;
    }

    // Step 5: restart intervals split over cores.
    void ri_decision() {
        // Splitting by restart interval requires an interval of whole MCU rows, so that each
        // covers a full-width band, and more than one core. Modes 2, 3 and 4 are left as they are.
        // With 120 MCUs per row and Ri 480 an interval has 4 rows; 8040 MCUs then make 67 rows
        // and, rounded up, 17 intervals, the last with 3 rows.
        JpegFrameHeader& f = d->frame;
        if (!d->hw_feature.jpeg_esupport && f.num_mcu_in_row != 0 && f.Ri != 0 && f.Ri % f.num_mcu_in_row == 0 &&
            d->n_cores_available > 1 && d->ri_mc_enabled != 2 && d->ri_mc_enabled != 3 && d->ri_mc_enabled != 4) {
            d->ri_mc_enabled = 1;
            f.ri_mcu_rows = f.Ri / f.num_mcu_in_row;
            f.mcu_rows = f.num_mcu_in_frame / f.num_mcu_in_row;
            f.num_ri = (f.num_mcu_in_frame + f.Ri - 1) / f.Ri;
        }
    }

    // Step 9: the thumbnail inside a JFXX segment ending at seg_end; DEC_OK when the walk may go on.
    ZV_S32 thumbnail(ZV_U32 seg_end) {
        // Walks the markers of the embedded JPEG up to its scan header. Most faults in it just
        // mark the thumbnail unsupported, so the main image can still be read; unsupported coding
        // types and running out of data end the whole call.
        JpegDecodeInfo& info = d->info;
        thumb_met = true;
        // Cleared again before the normal return. The early returns may leave it set, because they
        // end the walk and its private stream position with it.
        s.in_app_segment = 1;
        auto bad = [&](const char* why) {
            VLOG_DBG("JpegDecGetImageInfo# ERROR: %s\n", why);
            rec.thumbnail_status = JPEG_THUMB_UNSUPPORTED;
        };
        bool tcolour = false;
        while (pos_of(s) < seg_end) {
            if (pos_of(s) + 1 >= s.stream_length && !info.thumbnail_done && buffer_size != 0)
                return DEC_INCREASE_INPUT_BUFFER;
            ZV_S32 c = JpegStrmGetByte(&s);
            if (c < 0) return DEC_STRM_ERROR;
            if (c != 0xFF) continue;
            // A marker may be preceded by any number of 0xFF fill bytes; the code is the first
            // byte that differs.
            do c = JpegStrmGetByte(&s);
            while (c == 0xFF && pos_of(s) < seg_end);
            if (c < 0) return DEC_STRM_ERROR;
            const ZV_U32 code = static_cast<ZV_U32>(c);
            // Refuses lossless, differential, hierarchical and, from 0xCA up, arithmetic-coded
            // streams. In a thumbnail this fails the call and not just the thumbnail.
            if (code == 0xC3 || (code >= 0xC5 && code <= 0xC8) || (code >= 0xCA && code <= 0xCF) || code == 0xDE) {
                VLOG_CR("JpegDecGetImageInfo# ERROR: Unsupported coding styles\n");
                return DEC_UNSUPPORTED;
            }
            const bool has_len = (code >= 0xC0 && code <= 0xCF) || code == 0xDA || code == 0xDB || code == 0xDD ||
                                 code == 0xDC || (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
            // Markers such as SOI and restart, and the zero stuffed after a data 0xFF, have no
            // length field; reading one would misplace the walk.
            if (!has_len) continue;
            ZV_U32 end = 0;
            bool beyond = false;
            const ZV_S32 L = seg_len(&end, &beyond);
            // A thumbnail segment has to end inside the enclosing APP0 segment. Otherwise the loop
            // stops, and the skip at the end brings the walk back to the main image.
            if (L < 0 || beyond || end > seg_end) {
                bad("Thumbnail segment runs past its APP0 segment");
                break;
            }
            if (code == 0xC0 || code == 0xC1 || code == 0xC2) {
                const ZV_U32 ct = code == 0xC0 ? 1 : code == 0xC1 ? 3 : 2;
                if ((ct == 3 && !d->hw_feature.jpeg_esupport) || (ct == 2 && !d->hw_feature.jpeg_prog_capable))
                    return DEC_FORMAT_NOT_SUPPORTED;
                rec.coding_type_thumb = ct;
                info.coding_type_thumb = ct;
                const ZV_S32 P = JpegStrmGetByte(&s);
                const ZV_U32 Y = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
                const ZV_U32 X = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
                const ZV_S32 Nf = JpegStrmGetByte(&s);
                rec.frame_height_thumb = Y;
                rec.frame_width_thumb = X;
                rec.output_height_thumb = round_up(Y, 8);
                rec.output_width_thumb = round_up(X, d->hw_feature.jpeg_esupport ? 8 : 16);
                // Compares rounded sizes, since scan() stores the rounded ones.
                if (d->frame.hw_y_thumb != 0 && d->frame.hw_y_thumb != rec.output_height_thumb) {
                    VLOG_DBG("JpegDecGetImageInfo# ERROR: p_image_info->output_height_thumb changed (MJPEG)\n");
                    changed = true;
                }
                if (d->frame.hw_x_thumb != 0 && d->frame.hw_x_thumb != rec.output_width_thumb) {
                    VLOG_DBG("JpegDecGetImageInfo# ERROR: p_image_info->output_width_thumb changed (MJPEG)\n");
                    changed = true;
                }
                ZV_U32 H0 = 0, V0 = 0, hmax = 0, vmax = 0;
                bool chroma_11 = true;
                // Bounded by three components and by the segment end, because the component count
                // is not checked until later. The first component's factors are kept; the others
                // need only be 1 by 1.
                for (ZV_S32 i = 0; i < Nf && i < 3 && pos_of(s) + 3 <= end; ++i) {
                    JpegStrmGetByte(&s);
                    const ZV_U32 hv = static_cast<ZV_U32>(JpegStrmGetByte(&s));
                    JpegStrmGetByte(&s);
                    const ZV_U32 h = hv >> 4, v = hv & 0xF;
                    if (i == 0) H0 = h, V0 = v;
                    else if (h != 1 || v != 1) chroma_11 = false;
                    if (h > hmax) hmax = h;
                    if (v > vmax) vmax = v;
                }
                ZV_U32 fmt = 0;
                // The first test that fails gives the logged reason, and the format is worked out
                // only when all pass. The upper limit is 256 after rounding, so a width of 250
                // passes as 256 and 257 does not.
                if (P != 8 && !d->hw_feature.jpeg_esupport) bad("Thumbnail Sample precision");
                else if (Y == 0) bad("p_image_info->output_height_thumb unsupported");
                else if (X == 0) bad("p_image_info->output_width_thumb unsupported");
                else if (rec.output_width_thumb < d->min_width || rec.output_width_thumb > 256 ||
                         rec.output_height_thumb > 256 || rec.output_height_thumb < d->min_height)
                    bad("Thumbnail Unsupported size");
                else if (Nf != 1 && Nf != 3) bad("Thumbnail Number of Image Components per Frame");
                else if (static_cast<ZV_U32>(L) != 8 + 3 * static_cast<ZV_U32>(Nf)) bad("Thumbnail Incorrect SOF0 header length");
                else if (hmax == 0 || vmax == 0) bad("Thumbnail Hmax == 0 || Vmax == 0");
                else {
                    if (Nf == 1 && H0 == 1 && V0 == 1) fmt = JPEG_FMT_400;
                    else if (Nf == 3 && chroma_11 && H0 == 2 && V0 == 2) fmt = JPEG_FMT_420;
                    else if (Nf == 3 && chroma_11 && H0 == 2 && V0 == 1) fmt = JPEG_FMT_422;
                    else if (Nf == 3 && chroma_11 && H0 == 1 && V0 == 2) fmt = JPEG_FMT_440;
                    else if (d->is8190 && Nf == 3 && chroma_11 && H0 == 1 && V0 == 1) fmt = JPEG_FMT_444;
                    else if (d->is8190 && Nf == 3 && chroma_11 && H0 == 4 && V0 == 1) fmt = JPEG_FMT_411;
                    if (fmt == 0) bad("Thumbnail Unsupported YCbCr format");
                    rec.sampling_format_thumb = fmt;
                    if (fmt != 0 && info.last_format_thumb != 0 && info.last_format_thumb != fmt) {
                        VLOG_DBG("JpegDecGetImageInfo# ERROR: Thumbnail YCbCr format changed (MJPEG)\n");
                        changed = true;
                    }
                    tcolour = Nf == 3;
                    sof_met = true;
                }
            } else if (code == 0xDB && L < 67) {
                bad("Thumbnail Incorrect DQT header length");
            } else if (code == 0xC4 && L < 19) {
                bad("Thumbnail Incorrect DHT header length");
            } else if (code == 0xDD && L != 4) {
                bad("Thumbnail Incorrect DRI header length");
            } else if (code == 0xDA) {
                const ZV_S32 Ns = JpegStrmGetByte(&s);
                // A baseline colour thumbnail whose scan has one component is not interleaved,
                // which is type 4.
                if (Ns == 1 && tcolour && rec.coding_type_thumb == 1) {
                    rec.coding_type_thumb = 4;
                    info.coding_type_thumb = 4;
                }
                if (Ns != 1 && Ns != 3) bad("Thumbnail Number of Image Components");
                else if (static_cast<ZV_U32>(L) != 2 * (static_cast<ZV_U32>(Ns) + 3)) bad("Thumbnail Incorrect SOS header length");
                if (!skip_to(s, end)) return DEC_STRM_ERROR;
                // With at most one byte behind the scan header there is no picture data yet, so
                // the caller is asked for more input.
                if (pos_of(s) + 1 >= s.stream_length) {
                    VLOG_CR("JpegDecGetImageInfo# ERROR: Needs to increase input buffer\n");
                    return DEC_INCREASE_INPUT_BUFFER;
                }
                // Records that a scan was reached. Whether the thumbnail is usable is told by
                // thumbnail_status, which an earlier bad() call has already set.
                info.thumbnail_done = 1;
                break;
            }
            if (!skip_to(s, end)) return DEC_STRM_ERROR;
        }
        if (!info.thumbnail_done) {
            VLOG_DBG("JpegDecGetImageInfo# ERROR: Thumbnail contains no data\n");
            rec.thumbnail_status = JPEG_THUMB_UNSUPPORTED;
        }
        // Jumps over the thumbnail's compressed data, whose markers would otherwise be taken for
        // those of the main image.
        const bool ok = skip_to(s, seg_end);
        s.in_app_segment = 0;
        return ok ? DEC_OK : DEC_STRM_ERROR;
    }

    // Step 6: APP0.
    ZV_S32 app0(ZV_U32 end, ZV_S32 L) {
        VLOG_DBG("JpegDecGetImageInfo# APP0 in GetImageInfo\n");
        if (L < 2) return DEC_OK;
        // A JFIF header needs 16 bytes including the length: 5 for the identifier, 2 version, 1
        // units, 4 density and 2 thumbnail size. Anything shorter is stepped over unread.
        if (L < 16) {
            s.in_app_segment = 1;
            const bool ok = skip_to(s, end);
            s.in_app_segment = 0;
            return ok ? DEC_OK : DEC_STRM_ERROR;
        }
        const ZV_S32 w1 = JpegStrmGet2Bytes(&s), w2 = JpegStrmGet2Bytes(&s), b5 = JpegStrmGetByte(&s);
        // The identifier is compared as two 16-bit values and a zero byte, spelling JFIF here and
        // JFXX on the next line.
        const bool jfif = w1 == 0x4A46 && w2 == 0x4946 && b5 == 0;
        const bool jfxx = w1 == 0x4A46 && w2 == 0x5858 && b5 == 0;
        if (jfif && !jfxx_met) {
            rec.jfif_version = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
            const ZV_S32 units = JpegStrmGetByte(&s);
            // Units 0 to 2 are the defined ones; for others the field keeps its initial 0.
            if (units >= 0 && units <= 2) rec.density_units = static_cast<ZV_U32>(units);
            rec.x_density = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
            rec.y_density = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
        } else if (jfxx || jfif) {
            jfxx_met = true;
            const ZV_S32 ext = JpegStrmGetByte(&s);
            // 0x10 marks a thumbnail stored as JPEG. The palette and RGB kinds are reported as
            // unsupported and skipped.
            if (ext != 0x10) {
                rec.thumbnail_status = JPEG_THUMB_UNSUPPORTED;
            } else {
                rec.thumbnail_status = JPEG_THUMB_SUPPORTED;
                return thumbnail(end);
            }
        }
        return skip_to(s, end) ? DEC_OK : DEC_STRM_ERROR;
    }

    // Step 7: the data ends inside a segment.
    ZV_S32 ended_in_segment() {
        // Without chunked input there is nothing more to come, so a cut segment is an error; with
        // it, the caller is asked for a larger buffer.
        if (buffer_size == 0) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Stream error\n");
            return DEC_STRM_ERROR;
        }
        if (changed) {
            rec.output_width = d->frame.hw_x;
            rec.output_height = d->frame.hw_y;
            rec.sampling_format = d->info.last_format;
            if (thumb_met) {
                rec.output_width_thumb = d->frame.hw_x_thumb;
                rec.output_height_thumb = d->frame.hw_y_thumb;
                rec.sampling_format_thumb = d->info.last_format_thumb;
            }
        }
        VLOG_CR("JpegDecGetImageInfo# ERROR: Image info failed, Needs to increase input buffer\n");
        return DEC_INCREASE_INPUT_BUFFER;
    }

    // Step 10.
    ZV_S32 complete(JpegImageInfo* out) {
        // The one place that fills the caller's record; error returns leave it as it was.
        if (buffer_size != 0) d->info.last_buffer_size = buffer_size;
        rec.align_log2 = d->align_log2;
        // Aligns the widths but not the heights: align_log2 6 turns 1008 into 1024. The mask keeps
        // the shift count below 32. scan() has already stored the sizes without this alignment, so
        // the next image is compared on equal terms.
        const ZV_U32 a = 1u << (d->align_log2 & 31);
        rec.output_width = round_up(rec.output_width, a);
        rec.output_width_thumb = round_up(rec.output_width_thumb, a);
        rec.max_width = d->hw_feature.max_dec_pic_width;
        rec.max_height = d->hw_feature.max_dec_pic_height;
        *out = rec;
        d->image_info = rec;
        VLOG_DBG("JpegDecGetImageInfo# OK\n\n");
        return DEC_OK;
    }

    // Searches byte by byte for 0xFF, skipping anything between segments, and dispatches on the
    // marker code. Reaching a scan header returns at once; the other segments return early only on
    // failure.
    ZV_S32 run(JpegImageInfo* out) {
        JpegDecodeInfo& info = d->info;
        while (pos_of(s) < s.stream_length) {
            ZV_S32 c = JpegStrmGetByte(&s);
            if (c != 0xFF) {
                // True once at most one byte is left: with 100 bytes, after 99 were read. A failed
                // read also arrives here, and this test comes first so that a first image cut
                // short asks for more input before it counts as a stream error.
                if (!info.image_info_ready && 8ull * s.stream_length <= s.read_bits + 8ull)
                    return DEC_INCREASE_INPUT_BUFFER;
                if (c < 0) return DEC_STRM_ERROR;
                continue;
            }
            do c = JpegStrmGetByte(&s);
            while (c == 0xFF);
            if (c < 0) return ended_in_segment();
            const ZV_U32 code = static_cast<ZV_U32>(c);
            if (code == 0xC3 || (code >= 0xC5 && code <= 0xC8) || (code >= 0xCA && code <= 0xCF) || code == 0xDE) {
                VLOG_CR("JpegDecGetImageInfo# ERROR: Unsupported coding styles\n");
                return DEC_UNSUPPORTED;
            }
            const bool has_len = code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC4 || code == 0xDB ||
                                 code == 0xDD || code == 0xDC || code == 0xDA || (code >= 0xE0 && code <= 0xEF) ||
                                 code == 0xFE;
            if (!has_len) continue;
            ZV_U32 end = 0;
            bool beyond = false;
            const ZV_S32 L = seg_len(&end, &beyond);
            // In low latency mode the walk may start before the whole scan header has arrived, so
            // that one segment may reach past the data.
            if (L < 0 || (beyond && !(code == 0xDA && d->low_latency))) return ended_in_segment();
            ZV_S32 r = DEC_OK;
            switch (code) {
            case 0xC0:
            case 0xC1:
            case 0xC2:
                r = frame(code, end, static_cast<ZV_U32>(L));
                break;
            case 0xC4:
                if (L < 19) {
                    VLOG_CR("JpegDecGetImageInfo# ERROR: Incorrect DHT header length\n");
                    return DEC_UNSUPPORTED;
                }
                // The result can be ignored, as the test above has already shown that the segment
                // ends inside the data. The same holds for the other skips in this switch.
                skip_to(s, end);
                break;
            case 0xDB:
                if (L < 67) {
                    VLOG_CR("JpegDecGetImageInfo# ERROR: Incorrect DQT header length\n");
                    return DEC_UNSUPPORTED;
                }
                skip_to(s, end);
                break;
            case 0xDD:
                if (L != 4) {
                    VLOG_CR("JpegDecGetImageInfo# ERROR: Incorrect DRI header length\n");
                    return DEC_UNSUPPORTED;
                }
                d->frame.Ri = static_cast<ZV_U32>(JpegStrmGet2Bytes(&s));
                // A restart interval met before any frame header is just stored, since the
                // decision divides by MCU counts that come from the frame header.
                if (sof_met) ri_decision();
                break;
            case 0xDC:
                // The line count of a DNL segment is passed over; the height stays that of the
                // frame header.
                if (L == 4) skip(s, 2);
                break;
            case 0xE0:
                r = app0(end, L);
                break;
            case 0xDA:
                return scan(out, end, static_cast<ZV_U32>(L));
            default:  // APP1-APP15, COM
                // For an illegal length of 0 or 1 the position is already behind the field, and
                // the search goes on from there.
                if (L >= 2) skip_to(s, end);
                break;
            }
            if (r != DEC_OK) return r;
        }
        if (info.image_info_ready) return complete(out);
        VLOG_CR("JpegDecGetImageInfo# ERROR\n\n");
        return DEC_ERROR;
    }

    // Step 8: the main image's scan header ends the walk.
    ZV_S32 scan(JpegImageInfo* out, ZV_U32 end, ZV_U32 Ls) {
        JpegDecodeInfo& info = d->info;
        const ZV_S32 Ns = JpegStrmGetByte(&s);
        // A baseline colour image whose first scan has one component sends its components in
        // separate scans, which is type 4. Progressive images keep type 2.
        if (Ns == 1 && colour && rec.coding_type == 1) {
            rec.coding_type = 4;
            info.coding_type = 4;
        }
        if (Ns != 1 && Ns != 3) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Number of Image Components\n");
            return DEC_UNSUPPORTED;
        }
        // 2 length bytes, 1 count, 2 per component and 3 closing bytes: 8 for one component, 12
        // for three.
        if (Ls != 2 * (static_cast<ZV_U32>(Ns) + 3)) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Incorrect SOS header length\n");
            return DEC_UNSUPPORTED;
        }
        // A header that reaches past the data, possible in low latency mode, moves the position to
        // the end of what is there.
        if (!skip_to(s, end)) skip_to(s, s.stream_length);
        if ((!d->low_latency && 8ull * s.stream_length <= s.read_bits + 8ull) || !sof_met) {
            VLOG_CR("JpegDecGetImageInfo# ERROR: Needs to increase input buffer\n");
            return DEC_INCREASE_INPUT_BUFFER;
        }
        // The values later images are compared with are stored only here, after all checks, so a
        // pass that failed or asked for more input does not disturb them.
        d->frame.hw_y = d->frame.hw_y_main = rec.output_height;
        d->frame.hw_x = d->frame.hw_x_main = rec.output_width;
        info.y_cb_cr_mode = rec.sampling_format;
        info.last_format = rec.sampling_format;
        info.image_info_ready = 1;
        if (thumb_met) {
            d->frame.hw_y_thumb = rec.output_height_thumb;
            d->frame.hw_x_thumb = rec.output_width_thumb;
            info.last_format_thumb = rec.sampling_format_thumb;
        }
        return complete(out);
    }
};

}  // namespace

// Has to run before JpegDecGetImageInfo, whose size and feature checks read these fields; with a
// zero maximum every picture would be refused.
extern "C" ZV_VOID JpegHdrInitLimits(JpegHdrState* d, const JpegHwFeatures* hw, ZV_U32 align_log2) {
    if (d == nullptr || hw == nullptr) return;
    d->hw_feature = *hw;
    d->min_width = d->min_height = 48;
    d->max_width = hw->max_dec_pic_width;
    d->max_height = hw->max_dec_pic_height;
    d->max_pixels = hw->max_dec_pic_width * hw->max_dec_pic_height;
    d->align_log2 = align_log2;
    // Lets thumbnail() accept 4:4:4 and 4:1:1.
    d->is8190 = 1;
}

// Checks the arguments, sets up a walk with its own stream position and returns its result. The
// info record is input as well: its two coding types seed the walk, so they must be set before the
// call.
extern "C" ZV_S32 JpegDecGetImageInfo(JpegHdrState* d, const JpegHdrInput* in, JpegImageInfo* info) {
    if (d == nullptr || in == nullptr || info == nullptr) {
        VLOG_CR("JpegDecGetImageInfo# ERROR: NULL parameter\n");
        return DEC_PARAM_ERROR;
    }
    const ZV_U8* ring = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
    // Besides null this catches addresses below 64, such as a small offset from a null pointer.
    if (reinterpret_cast<uintptr_t>(ring) < 64 || in->p_image_start == nullptr) {
        VLOG_CR("JpegDecGetImageInfo# ERROR: NULL paramete. p_dec_in->stream_buffer.virtual_address\n");
        return DEC_PARAM_ERROR;
    }
    if (in->stream_length == 0) {
        VLOG_CR("JpegDecGetImageInfo# ERROR: p_dec_in->stream_length\n");
        return DEC_INVALID_STREAM_LENGTH;
    }
    const bool bs_ok = in->buffer_size >= k_min_buffer && in->buffer_size <= k_max_buffer;
    if ((in->buffer_size != 0 && !bs_ok) || (in->stream_length >= k_max_buffer && !bs_ok)) {
        VLOG_CR("JpegDecGetImageInfo# ERROR: p_dec_in->buffer_size\n");
        return DEC_INVALID_INPUT_BUFFER_SIZE;
    }
    // Being in range is not enough: 5124 passes the bounds but is not a multiple of 8.
    if (in->buffer_size != 0 && in->buffer_size % 8 != 0) {
        VLOG_CR("JpegDecGetImageInfo# ERROR: p_dec_in->buffer_size %% 8 != 0\n");
        return DEC_INVALID_INPUT_BUFFER_SIZE;
    }
    // The image must start inside the ring; reads wrap at the ring's end and so stay inside it.
    const ZV_U32 ring_size = in->stream_buffer.logical_size;
    // The start is compared with the ring base first, so the difference is not negative when it is
    // cast to an unsigned size.
    if (in->p_image_start < ring || ring_size == 0 || static_cast<size_t>(in->p_image_start - ring) >= ring_size) {
        VLOG_CR("JpegDecGetImageInfo# ERROR: image start %p outside the stream buffer %p + %u",
                static_cast<const void*>(in->p_image_start), static_cast<const void*>(ring), ring_size);
        return DEC_PARAM_ERROR;
    }
    walk w{};
    w.d = d;
    w.buffer_size = in->buffer_size;
    w.s.p_start_of_stream = w.s.p_curr_pos = in->p_image_start;
    w.s.p_ring_start = ring;
    w.s.ring_size = ring_size;
    // With chunked input the walk sees one chunk, not the whole stream, so its end means that more
    // data may follow.
    w.s.stream_length = in->buffer_size != 0 ? in->buffer_size : in->stream_length;
    // Reads wrap at the ring's end, so a longer length would deliver the same bytes a second time.
    if (w.s.stream_length > ring_size) w.s.stream_length = ring_size;  // never past the buffer
    std::memset(&w.rec, 0, sizeof(w.rec));
    w.rec.thumbnail_status = JPEG_NO_THUMB;
    w.rec.coding_type = info->coding_type;
    w.rec.coding_type_thumb = info->coding_type_thumb;
    return w.run(info);
}

extern "C" ZV_S32 JpegImageInfoCheck(const JpegImageInfo* info) {
    if (info == nullptr) return DEC_PARAM_ERROR;
    // One unsigned comparison tests both ends. 47 - 48 wraps to 4294967295 and fails, 32768 - 48
    // is 32720 and passes, 32769 fails. It uses the size from the frame header, so a width of 41
    // that JpegDecGetImageInfo accepted after rounding is refused here.
    if (info->frame_width - 48u > 32720u) {
        VLOG_CR("picWidth:%d over range [MIN_WIDTH:%d, MAX_WIDTH:%d]\n\n", info->frame_width, 48, 32768);
        return DEC_STREAM_NOT_SUPPORTED;
    }
    if (info->frame_height - 48u > 32720u) {
        VLOG_CR("picHeight:%d over range [MIN_HEIGHT:%d, MAX_HEIGHT:%d]\n\n", info->frame_height, 48, 32768);
        return DEC_STREAM_NOT_SUPPORTED;
    }
    return 0;
}
