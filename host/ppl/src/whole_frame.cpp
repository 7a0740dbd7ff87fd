// The whole-frame check of the pipelines' stream packets.
#include "whole_frame.hpp"

#include <algorithm>
#include <vector>

#include "ippl.hpp"
#include "log.hpp"

namespace quil {
namespace ppl {

namespace {

constexpr const char* k_tag = "ppl-input";

bool starts_with_start_code(const uint8_t* p, uint32_t len) {
    uint32_t zeros = 0;
    while (zeros < len && p[zeros] == 0) ++zeros;
    return zeros >= 2 && zeros < len && p[zeros] == 1;
}

// A NAL unit of an Annex B packet: its header's first byte up to the next start code.
struct nal {
    const uint8_t* p;
    uint32_t len;
};

std::vector<nal> nal_units(const uint8_t* d, uint32_t len) {
    std::vector<nal> out;
    uint32_t begin = 0;
    bool open = false;
    for (uint32_t i = 0; i + 2 < len; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        if (open) {
            uint32_t end = i;
            while (end > begin && d[end - 1] == 0) --end;  // the zero bytes before a start code
            out.push_back({d + begin, end - begin});
        }
        begin = i + 3;
        open = true;
        i += 2;
    }
    if (open && begin < len) out.push_back({d + begin, len - begin});
    return out;
}

// Bits of a NAL unit's payload, emulation prevention bytes (00 00 03) taken out. A read past
// the end sets `bad` and gives zeros.
class bits {
public:
    bits(const uint8_t* p, uint32_t len) : m_p(p), m_len(len) {}
    bool bad = false;
    uint32_t bit() {
        if (m_bit == 0) {
            if (m_at < m_len && m_zeros >= 2 && m_p[m_at] == 3) {
                ++m_at;
                m_zeros = 0;
            }
            if (m_at >= m_len) {
                bad = true;
                return 0;
            }
            m_byte = m_p[m_at++];
            m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
            m_bit = 8;
        }
        --m_bit;
        return (m_byte >> m_bit) & 1u;
    }
    uint32_t u(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k) v = v << 1 | bit();
        return v;
    }
    uint32_t ue() {
        uint32_t zeros = 0;
        while (bit() == 0) {
            if (bad || ++zeros > 31) {
                bad = true;
                return 0;
            }
        }
        return (1u << zeros) - 1 + u(zeros);
    }
    int32_t se() {
        const uint32_t k = ue();
        return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

private:
    const uint8_t* m_p;
    uint32_t m_len;
    uint32_t m_at = 0, m_bit = 0, m_byte = 0, m_zeros = 0;
};

bool high_profile(uint32_t idc) {
    static const uint32_t k[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(k), std::end(k), idc) != std::end(k);
}

// The fields of an H.264 sequence parameter set (its payload after the NAL header) that the
// slice header needs up to bottom_field_flag; false for one that does not parse.
bool parse_sps(bits& b, uint32_t* id, whole_frame::h264_sps* s) {
    const uint32_t profile = b.u(8);
    b.u(16);  // constraint flags, level
    *id = b.ue();
    s->separate_colour_plane = false;
    if (high_profile(profile)) {
        const uint32_t chroma = b.ue();
        if (chroma == 3) s->separate_colour_plane = b.bit() != 0;
        b.ue();  // bit depths
        b.ue();
        b.bit();
        if (b.bit()) {  // scaling matrices
            for (uint32_t i = 0; i < (chroma != 3 ? 8u : 12u) && !b.bad; ++i) {
                if (!b.bit()) continue;
                int32_t last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && !b.bad; ++j) {
                    if (next != 0) next = (last + b.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    s->frame_num_bits = b.ue() + 4;
    const uint32_t poc_type = b.ue();
    if (poc_type == 0) {
        b.ue();
    } else if (poc_type == 1) {
        b.bit();
        b.se();
        b.se();
        const uint32_t n = b.ue();
        for (uint32_t i = 0; i < n && i < 256 && !b.bad; ++i) b.se();
    }
    b.ue();  // max_num_ref_frames
    b.bit();
    b.ue();  // picture size
    b.ue();
    s->frame_mbs_only = b.bit() != 0;
    s->known = true;
    return !b.bad && *id < 32 && s->frame_num_bits <= 16;
}

// A picture's first slice as the field pairing needs it.
struct h264_pic {
    bool field = false, bottom = false, known = false;
    uint32_t frame_num = 0;
};

bool holds_one_image(const uint8_t* p, uint32_t len) {
    while (len > 0 && p[len - 1] == 0) --len;  // padding after the end of the image
    return len >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[len - 2] == 0xFF && p[len - 1] == 0xD9;
}

// The bytes from the first SOI up to and including its image's EOI, walking the marker
// segments by their lengths (a thumbnail inside one is skipped with it) and the entropy-coded
// data after each scan header; 0 when the image does not end inside the data.
uint32_t first_image_end(const uint8_t* p, uint32_t len) {
    uint32_t i = 2;
    while (i + 1 < len) {
        if (p[i] != 0xFF) {
            ++i;  // entropy-coded data
            continue;
        }
        const uint8_t m = p[i + 1];
        if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {  // fill, stuffing, restart
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        if (m == 0xD9) return i + 2;
        if (m == 0x01 || m == 0xD8) {  // no length
            i += 2;
            continue;
        }
        if (i + 3 >= len) return 0;
        i += 2 + (static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3]);
    }
    return 0;
}

// The images of a packet that begins with SOI, one after the other with zero padding between;
// bytes after an image that do not begin another one count as one more.
uint32_t image_count(const uint8_t* p, uint32_t len) {
    uint32_t images = 0, at = 0;
    while (at < len) {
        const uint32_t end = len - at >= 2 && p[at] == 0xFF && p[at + 1] == 0xD8 ? first_image_end(p + at, len - at) : 0;
        ++images;
        if (end == 0) break;
        at += end;
        while (at < len && p[at] == 0) ++at;
    }
    return images;
}

}  // namespace

int32_t whole_frame::check(ZV_PAYLOAD_TYPE_E codec, const uint8_t* data, uint32_t len) {
    if (len == 0)
        return 0;  // the end of the stream
    if (!data) {
        PPL_E("stream data is nil, len {}", len);
        return k_nil;
    }
    bool whole = true;
    uint32_t frames = 1;
    if (codec == PT_H264 || codec == PT_H265) {
        whole = starts_with_start_code(data, len);
        frames = 0;
        std::lock_guard<std::mutex> hold(m_mtx);
        if (!m_pps_init) {
            std::fill(std::begin(m_pps_sps), std::end(m_pps_sps), static_cast<int16_t>(-1));
            m_pps_init = true;
        }
        h264_pic last;
        bool paired = false;  // the last picture is already the second field of its frame
        for (const nal& n : whole ? nal_units(data, len) : std::vector<nal>()) {
            if (codec == PT_H265) {
                // a VCL NAL unit whose first_slice_segment_in_pic_flag starts a picture
                if (n.len >= 3 && ((n.p[0] >> 1) & 0x3F) < 32 && (n.p[2] & 0x80) != 0) ++frames;
                continue;
            }
            if (n.len < 2) continue;
            const uint32_t type = n.p[0] & 0x1F;
            bits b(n.p + 1, n.len - 1);
            if (type == 7) {
                uint32_t id = 0;
                h264_sps s;
                if (parse_sps(b, &id, &s)) m_sps[id] = s;
            } else if (type == 8) {
                const uint32_t pps = b.ue(), sps = b.ue();
                if (!b.bad && pps < 256 && sps < 32) m_pps_sps[pps] = static_cast<int16_t>(sps);
            } else if (type == 1 || type == 2 || type == 5) {  // a slice, or its partition A
                if (b.ue() != 0) continue;  // a slice inside a picture
                b.ue();                     // slice_type
                const uint32_t pps = b.ue();
                h264_pic pic;
                const int16_t sps = !b.bad && pps < 256 ? m_pps_sps[pps] : static_cast<int16_t>(-1);
                if (sps >= 0 && m_sps[sps].known) {
                    const h264_sps& s = m_sps[sps];
                    if (s.separate_colour_plane) b.u(2);
                    pic.frame_num = b.u(s.frame_num_bits);
                    if (!s.frame_mbs_only && b.bit()) {
                        pic.field = true;
                        pic.bottom = b.bit() != 0;
                    }
                    pic.known = !b.bad;
                }
                // the second field of the frame its first field began
                const bool second = frames > 0 && !paired && pic.known && last.known && pic.field && last.field &&
                                    pic.bottom != last.bottom && pic.frame_num == last.frame_num;
                if (!second) ++frames;
                paired = second;
                last = pic;
            }
        }
    } else if (codec == PT_JPEG || codec == PT_MJPEG) {
        whole = holds_one_image(data, len);
        if (whole) frames = image_count(data, len);
    }
    if (!whole) {
        PPL_E("packet of {} bytes is not one whole frame of codec {}: refused", len, static_cast<int32_t>(codec));
        return k_bad_param;
    }
    if (frames > 1) {
        PPL_E("packet of {} bytes holds {} frames of codec {}: refused, one frame a packet", len, frames,
              static_cast<int32_t>(codec));
        return k_bad_param;
    }
    return 0;
}

}  // namespace ppl
}  // namespace quil
