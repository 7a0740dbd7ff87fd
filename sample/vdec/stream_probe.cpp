/*
 * Works out what a decoder's input file is from its leading bytes and words the messages for a
 * file or stream that does not suit the decoder. probe goes through container signatures, then a
 * header of the expected codec, then headers of the other codecs, and its info result feeds the
 * functions that build text. For H.264 and HEVC the bytes are cut at start codes and a bit reader
 * walks the sequence parameter set in order, so one misread field shifts all that follow. The
 * parsers fill a local info and copy it out on success, which leaves the caller's value untouched
 * for the next attempt. Nothing is kept between calls.
 */
#include "stream_probe.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vdec_probe {

namespace {

// A codec tag or parameter set beyond this limit is not seen: an MP4 file whose moov box follows
// more than 4 MiB of media can be recognised as MP4 without its codec being named.
constexpr size_t k_scan = 4u << 20;  // the bytes read for a header
constexpr uint32_t k_video_min = 144, k_video_max = 8192;

// Checks the length before comparing, so a buffer that ends inside the signature gives false and
// memcmp stays within n bytes.
bool at(const uint8_t* b, size_t n, size_t i, const char* text) {
    const size_t len = std::strlen(text);
    return i + len <= n && std::memcmp(b + i, text, len) == 0;
}

bool holds(const uint8_t* b, size_t n, const char* text) {
    const size_t len = std::strlen(text);
    // Written as i + len <= n because n - len would wrap for a buffer shorter than the text. The
    // first-byte test spares a memcmp at most positions of a scan that may cover megabytes.
    for (size_t i = 0; i + len <= n; ++i)
        if (b[i] == static_cast<uint8_t>(text[0]) && std::memcmp(b + i, text, len) == 0)
            return true;
    return false;
}

// A container's name by its signature, or empty.
std::string container_of(const uint8_t* b, size_t n) {
    // An MP4 box starts with a 32-bit size, so its type is at offset 4. Several types are listed
    // because ftyp need not be the first box.
    static const char* const boxes[] = {"ftyp", "moov", "mdat", "free", "wide", "styp"};
    for (const char* box : boxes)
        if (at(b, n, 4, box))
            return "an MP4 file";
    if (n >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3)
        return "a Matroska or WebM file";
    // Bytes 4 to 7 hold the RIFF size and are not compared; the form type at 8 tells AVI from
    // other RIFF files such as WAV.
    if (at(b, n, 0, "RIFF") && at(b, n, 8, "AVI "))
        return "an AVI file";
    // Transport packets are 188 bytes long and start with 0x47. One such byte could be chance, so
    // the second packet must match too, and the third when more than 376 bytes are there.
    if (n > 188 && b[0] == 0x47 && b[188] == 0x47 && (n <= 376 || b[376] == 0x47))
        return "an MPEG transport stream";
    // An Annex B stream can also begin with 00 00 01, so the fourth byte decides: 0xBA has its top
    // bit set, which a NAL unit header must not have.
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA)
        return "an MPEG program stream";
    if (at(b, n, 0, "FLV\x01"))
        return "an FLV file";
    if (at(b, n, 0, "OggS"))
        return "an Ogg file";
    return std::string();
}

// The video codec a container's headers name, by their codec tags.
codec inner_of(const uint8_t* b, size_t n) {
    // The order of the table decides, not the position in the file: with both avcC and hvcC
    // present the answer is H.264. A new tag's place therefore matters when files can hold
    // several.
    static const struct {
        const char* tag;
        codec c;
    } tags[] = {{"avcC", codec::h264}, {"V_MPEG4/ISO/AVC", codec::h264}, {"H264", codec::h264},
                {"hvcC", codec::h265}, {"V_MPEGH/ISO/HEVC", codec::h265}, {"HEVC", codec::h265},
                {"hev1", codec::h265}, {"hvc1", codec::h265},          {"avc1", codec::h264},
                {"mjpa", codec::jpeg}, {"MJPG", codec::jpeg},          {"V_MJPEG", codec::jpeg}};
    for (const auto& t : tags)
        if (holds(b, n, t.tag))
            return t.c;
    return codec::none;
}

// Exp-Golomb bit reader over a NAL unit's payload with its emulation prevention bytes removed.
class bits {
public:
    // Drops the 3 of 00 00 03 when the next byte is 0 to 3 or the data ends, so 00 00 03 01
    // becomes 00 00 01 while 00 00 03 04 stays whole. The tests look at the input bytes, not at
    // the copy. At most 4096 payload bytes are kept, and reading past them counts as running out.
    bits(const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n && m_rbsp.size() < 4096; ++i) {
            if (i >= 2 && b[i] == 3 && b[i - 1] == 0 && b[i - 2] == 0 && (i + 1 >= n || b[i + 1] <= 3))
                continue;  // emulation prevention byte
            m_rbsp.push_back(b[i]);
        }
    }
    // Reads the most significant bit first. Running out returns 0 and sets m_over, so a parser can
    // read on and ask ok() once at the end.
    uint32_t u(int count) {
        uint32_t v = 0;
        for (int k = 0; k < count; ++k) {
            if (m_at >= m_rbsp.size() * 8) {
                m_over = true;
                return 0;
            }
            v = v << 1 | ((m_rbsp[m_at / 8] >> (7 - m_at % 8)) & 1u);
            ++m_at;
        }
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        // The m_over test ends the loop at the end of the data, where u returns 0 and would look
        // like endless leading zeros.
        while (u(1) == 0 && !m_over)
            if (++zeros > 31) {
                // With 32 leading zeros the value would not fit in 32 bits, so the code is treated
                // like a read past the end.
                m_over = true;
                return 0;
            }
        // Bits 00101 have two leading zeros, then the 1, then 01: (1 << 2) - 1 + 1 = 4. A lone 1
        // bit is 0.
        return zeros ? (1u << zeros) - 1 + u(zeros) : 0;
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2. ue returns at most 2^32 - 2, so v + 1
    // does not wrap.
    int32_t se() {
        const uint32_t v = ue();
        return v & 1 ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }
    // Counts above 32 work, as in skip(88): the high bits shift out of the unsigned value, which
    // is thrown away.
    void skip(int count) { u(count); }
    bool ok() const { return !m_over; }

private:
    std::vector<uint8_t> m_rbsp;
    // Position in bits, not bytes: 13 means byte 1, bit 2 counted from the shift of 7.
    size_t m_at = 0;
    // Stays set once set, so a later read cannot hide an earlier overrun.
    bool m_over = false;
};

// The start of each NAL unit's header (the byte after a start code).
std::vector<size_t> nal_starts(const uint8_t* b, size_t n) {
    std::vector<size_t> out;
    // The bound guarantees a header byte after the start code. In 00 00 00 01 67 the match is at
    // index 1 and 4 is stored; the first zero remains with the unit before.
    for (size_t i = 0; i + 3 < n; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            out.push_back(i + 3);
            // Together with the loop's ++i this goes on at the header byte just stored.
            i += 2;
        }
    return out;
}

// Tells whether the parameter set carries the chroma format, bit depth and scaling list fields. A
// wrong answer makes h264_sps read every later field from the wrong bit.
bool h264_high(uint32_t profile) {
    static const uint32_t high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (uint32_t p : high)
        if (p == profile)
            return true;
    return false;
}

// The picture's size from the coded size less a crop window (left, right, top, bottom) counted in
// units of unit_x x unit_y samples; false when the window leaves nothing.
bool crop_to(info* i, const uint32_t window[4], uint32_t unit_x, uint32_t unit_y) {
    const uint64_t cut_x = static_cast<uint64_t>(unit_x) * (window[0] + window[1]);
    const uint64_t cut_y = static_cast<uint64_t>(unit_y) * (window[2] + window[3]);
    // Tested before subtracting, since the unsigned sizes would wrap below zero. With 1088 coded
    // lines, a bottom crop of 4 and unit_y 2, cut_y is 8 and the height 1080.
    if (cut_x >= i->coded_width || cut_y >= i->coded_height)
        return false;
    i->width = i->coded_width - static_cast<uint32_t>(cut_x);
    i->height = i->coded_height - static_cast<uint32_t>(cut_y);
    return true;
}

bool h264_sps(const uint8_t* b, size_t n, info* out) {
    // Skips the one-byte NAL header. The caller must pass at least one byte; video_header passes
    // three or more.
    bits r(b + 1, n - 1);
    info i;
    i.kind = codec::h264;
    i.profile = r.u(8);
    static const uint32_t known[] = {66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    bool profile_known = false;
    for (uint32_t p : known)
        profile_known = profile_known || p == i.profile;
    // Rejects a unit that merely looks like a parameter set, and video_header then goes on to the
    // next one.
    if (!profile_known)
        return false;
    r.skip(16);  // constraint flags, reserved bits, level
    // The parameter set id has a range of 0 to 31.
    if (r.ue() > 31)
        return false;
    bool separate_planes = false;
    // For the other profiles these fields are absent, and the defaults of info stand: 4:2:0 with 8
    // bits.
    if (h264_high(i.profile)) {
        i.chroma_format = r.ue();
        if (i.chroma_format > 3)
            return false;
        if (i.chroma_format == 3)
            separate_planes = r.u(1) != 0;
        i.bit_depth_luma = 8 + r.ue();
        i.bit_depth_chroma = 8 + r.ue();
        r.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.u(1)) {  // seq_scaling_matrix_present_flag
            // The scaling lists are of no use here but vary in length, so they must be decoded to
            // find where the next field starts. There are 12 for 4:4:4 and 8 otherwise, the first
            // six with 16 entries and the rest with 64.
            for (int k = 0; k < (i.chroma_format != 3 ? 8 : 12); ++k) {
                if (!r.u(1))
                    continue;
                const int size = k < 6 ? 16 : 64;
                int last = 8, next = 8;
                // A next of 0 ends the list early, with no more deltas coded for it. A first delta
                // of -8 gives (8 - 8 + 256) % 256 = 0, so that list takes a single code.
                for (int j = 0; j < size && next != 0; ++j) {
                    next = (last + r.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    // Decides which fields follow: type 0 has one, type 1 has a flag, two offsets and a counted
    // list, and type 2 has none.
    const uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        // Limits the loop below, whose count comes straight from the file.
        if (cycle > 255)
            return false;
        for (uint32_t k = 0; k < cycle; ++k)
            r.se();
    }
    r.ue();     // max_num_ref_frames
    r.skip(1);  // gaps_in_frame_num_value_allowed_flag
    // The two initialisers run from left to right, which matches the order of the fields. Both are
    // coded less one.
    const uint32_t mbs_w = r.ue() + 1, map_units_h = r.ue() + 1;
    const bool frame_mbs_only = r.u(1) != 0;
    if (!frame_mbs_only)
        r.skip(1);  // mb_adaptive_frame_field_flag
    r.skip(1);      // direct_8x8_inference_flag
    i.interlaced = !frame_mbs_only;
    i.coded_width = mbs_w * 16;
    // In a stream that may hold fields a map unit is two macroblocks high: 34 units give 34 * 16 *
    // 2 = 1088 lines.
    i.coded_height = map_units_h * 16 * (frame_mbs_only ? 1 : 2);
    uint32_t crop[4] = {0, 0, 0, 0};
    if (r.u(1))
        for (uint32_t& c : crop)
            c = r.ue();
    // The one overrun check for all reads above, whose missing values came back as 0. The limit of
    // 1024 units also has to be passed before the computed sizes are used.
    if (!r.ok() || mbs_w > 1024 || map_units_h > 1024)
        return false;
    // Without subsampled chroma planes, or with planes coded separately, the crop counts single
    // luma samples.
    const bool mono_units = i.chroma_format == 0 || separate_planes;
    const uint32_t unit_x = mono_units ? 1 : (i.chroma_format == 3 ? 1 : 2);
    // Field coding doubles the vertical unit: for 4:2:0 it is 2 lines in a progressive stream and
    // 4 otherwise, so cutting 1088 to 1080 takes a crop of 4 or of 2.
    const uint32_t unit_y = (mono_units ? 1 : (i.chroma_format == 1 ? 2 : 1)) * (frame_mbs_only ? 1 : 2);
    if (!crop_to(&i, crop, unit_x, unit_y))
        return false;
    *out = i;
    return true;
}

bool hevc_sps(const uint8_t* b, size_t n, info* out) {
    // An HEVC NAL header has two bytes; video_header passes at least three in all.
    bits r(b + 2, n - 2);
    info i;
    i.kind = codec::h265;
    r.skip(4);  // sps_video_parameter_set_id
    // The number of sub-layers less one. Three bits hold at most 7, which keeps the indexes below
    // within the arrays of 8.
    const uint32_t sub_layers = r.u(3);
    r.skip(1);
    // profile_tier_level: profile space, tier, profile, 32 compatibility flags, 48 flag bits, level
    r.skip(3);
    i.profile = r.u(5);
    r.skip(32 + 48 + 8);
    bool profile_present[8] = {}, level_present[8] = {};
    // The flags of all sub-layers come before the first sub-layer's data, so they are stored here
    // and used in a second loop.
    for (uint32_t k = 0; k < sub_layers; ++k) {
        profile_present[k] = r.u(1) != 0;
        level_present[k] = r.u(1) != 0;
    }
    // Padding fills the flag pairs up to eight: with sub_layers 2, 4 flag bits and 6 * 2 padding
    // bits make 16. With no sub-layers there is no padding.
    if (sub_layers > 0)
        for (uint32_t k = sub_layers; k < 8; ++k)
            r.skip(2);
    for (uint32_t k = 0; k < sub_layers; ++k) {
        // 88 bits are the profile part of a sub-layer, as long as the general one read above; the
        // level takes 8 more.
        if (profile_present[k])
            r.skip(88);
        if (level_present[k])
            r.skip(8);
    }
    // The parameter set id has a range of 0 to 15.
    if (r.ue() > 15)
        return false;
    i.chroma_format = r.ue();
    if (i.chroma_format > 3)
        return false;
    if (i.chroma_format == 3)
        r.skip(1);  // separate_colour_plane_flag
    // HEVC codes the size in luma samples, so there is no multiplication by 16 as in h264_sps.
    i.coded_width = r.ue();
    i.coded_height = r.ue();
    uint32_t window[4] = {0, 0, 0, 0};
    if (r.u(1))
        for (uint32_t& w : window)
            w = r.ue();
    i.bit_depth_luma = 8 + r.ue();
    i.bit_depth_chroma = 8 + r.ue();
    // Checked before the crop. A size of 0 is also what ue gives when the data has run out.
    if (!r.ok() || i.coded_width == 0 || i.coded_height == 0 || i.coded_width > 16888 || i.coded_height > 16888 ||
        i.bit_depth_luma > 16 || i.bit_depth_chroma > 16)
        return false;
    const uint32_t unit_x = i.chroma_format == 1 || i.chroma_format == 2 ? 2 : 1;
    const uint32_t unit_y = i.chroma_format == 1 ? 2 : 1;
    if (!crop_to(&i, window, unit_x, unit_y))
        return false;
    *out = i;
    return true;
}

// The first sequence parameter set of `c` among the NAL units of `b`.
bool video_header(const uint8_t* b, size_t n, codec c, info* out) {
    const std::vector<size_t> starts = nal_starts(b, n);
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code begins, three bytes before the next header; the
        // last one runs to the end of the scanned bytes.
        const size_t s = starts[k], end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        // More than two bytes are required because the parsers subtract the header length from an
        // unsigned size. A set top bit is not allowed in either codec's header.
        if (end <= s + 2 || (b[s] & 0x80) != 0)
            continue;
        // 0x67 & 0x1F is 7, a sequence parameter set. If parsing fails, the search continues with
        // later units.
        if (c == codec::h264 && (b[s] & 0x1F) == 7 && h264_sps(b + s, end - s, out))
            return true;
        // HEVC: an SPS of layer 0 with a temporal id
        if (c == codec::h265 && ((b[s] >> 1) & 0x3F) == 33 && (b[s] & 1) == 0 && (b[s + 1] >> 3) == 0 &&
            (b[s + 1] & 7) != 0 && hevc_sps(b + s, end - s, out))
            return true;
    }
    return false;
}

// The first image's frame header (SOF0..SOF15 but DHT, JPG and DAC) of a JPEG file.
bool jpeg_header(const uint8_t* b, size_t n, info* out) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    // Here i stands on a marker's 0xFF, and the bound keeps the reads up to b[i + 9] inside the
    // buffer.
    for (size_t i = 2; i + 9 < n;) {
        if (b[i] != 0xFF)
            return false;
        const uint8_t m = b[i + 1];
        // A marker may be preceded by extra 0xFF fill bytes, so move on by one and look again.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const size_t len = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            info j;
            j.kind = codec::jpeg;
            j.profile = m;
            j.bit_depth_luma = j.bit_depth_chroma = b[i + 4];
            j.height = j.coded_height = static_cast<uint32_t>(b[i + 5]) << 8 | b[i + 6];
            j.width = j.coded_width = static_cast<uint32_t>(b[i + 7]) << 8 | b[i + 8];
            const uint32_t components = b[i + 9];
            j.chroma_format = components == 1 ? 0 : 4;
            // Component entries are three bytes long from i + 10, with the sampling factors in the
            // middle byte, horizontal in the high half. Luma 0x22 against chroma 0x11 is 4:2:0,
            // 0x21 is 4:2:2 and 0x11 is 4:4:4; other mixes stay 4.
            if (components == 3 && i + 18 < n) {
                const uint8_t y = b[i + 11], cb = b[i + 14], cr = b[i + 17];
                if (cb == 0x11 && cr == 0x11)
                    j.chroma_format = y == 0x22 ? 1 : y == 0x21 ? 2 : y == 0x11 ? 3 : 4;
            }
            // JPEG lets a later marker supply a height written as 0; such an image counts here as
            // having no header.
            if (j.width == 0 || j.height == 0)
                return false;
            *out = j;
            return true;
        }
        if (m == 0xDA || len < 2)
            return false;  // scan data before a frame header
        // The length includes its own two bytes but not the marker, so a segment with length 16
        // moves i by 18. The len < 2 test above rejects lengths too small to cover those bytes.
        i += 2 + len;
    }
    return false;
}

// With codec::none no NAL unit type matches, so the result is false.
bool header_of(const uint8_t* b, size_t n, codec c, info* out) {
    return c == codec::jpeg ? jpeg_header(b, n, out) : video_header(b, n, c, out);
}

const char* chroma_name(uint32_t f) {
    static const char* const names[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    return f < 4 ? names[f] : "other sampling";
}

std::string profile_name(const info& i) {
    if (i.kind == codec::h264) {
        static const struct {
            uint32_t idc;
            const char* name;
        } names[] = {{66, "Baseline"},   {77, "Main"},       {88, "Extended"},
                     {100, "High"},      {110, "High 10"},   {122, "High 4:2:2"},
                     {244, "High 4:4:4 Predictive"},         {44, "CAVLC 4:4:4 Intra"},
                     {83, "Scalable Baseline"},              {86, "Scalable High"},
                     {118, "Multiview High"},                {128, "Stereo High"}};
        for (const auto& p : names)
            if (p.idc == i.profile)
                return p.name;
    } else if (i.kind == codec::h265) {
        static const char* const names[] = {"", "Main", "Main 10", "Main Still Picture", "Range Extensions"};
        if (i.profile >= 1 && i.profile <= 4)
            return names[i.profile];
    } else if (i.kind == codec::jpeg) {
        return i.profile == 0xC0 ? "baseline" : i.profile == 0xC1 ? "extended" : i.profile == 0xC2 ? "progressive" : "lossless or arithmetic";
    }
    // Also reached by profiles that h264_sps accepts but the table does not name: 138 gives
    // "profile 138".
    return "profile " + std::to_string(i.profile);
}

// Declared apart from the definition because GCC does not accept the attribute in this place on a
// definition. It makes the compiler check the arguments against the format.
std::string text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* fmt, ...) {
    char buf[768];
    va_list args;
    va_start(args, fmt);
    // Longer results are cut to 767 characters and still terminated, so a very long path can cost
    // the end of a message.
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// `path` with its extension replaced by `ext`, never `path` itself.
std::string renamed(const std::string& path, const char* ext) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot counts when it is in the last path component: "a.b/clip" has no extension and keeps
    // its whole name as the stem.
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    // "clip.h264" with ".h264" would name the input itself, so it becomes "clip.annexb.h264" and
    // the command does not write over its source.
    return stem + ext == path ? stem + ".annexb" + ext : stem + ext;
}

}  // namespace

const char* codec_name(codec c) {
    return c == codec::h264 ? "H.264" : c == codec::h265 ? "HEVC" : c == codec::jpeg ? "JPEG" : "unknown";
}

const char* codec_word(codec c) {
    return c == codec::h264 ? "h264" : c == codec::h265 ? "h265" : c == codec::jpeg ? "jpeg" : "";
}

info probe(const uint8_t* bytes, size_t size, codec word) {
    const size_t n = size < k_scan ? size : k_scan;
    info i;
    if (!bytes || n == 0)
        return i;
    // Containers come first because their contents can include byte runs that pass for a start
    // code and a parameter set.
    const std::string container = container_of(bytes, n);
    if (!container.empty()) {
        i.container = container;
        i.inner = inner_of(bytes, n);
        info carried;
        // Used when no codec tag was found. The header's size and profile in carried are dropped;
        // just the codec is kept.
        for (codec c : {codec::h264, codec::h265})  // a transport or program stream carries Annex B
            if (i.inner == codec::none && video_header(bytes, n, c, &carried))
                i.inner = c;
        i.kind = codec::none;
        return i;
    }
    // The caller's codec is tried first, so its header wins even if one of another codec could be
    // found as well.
    if (header_of(bytes, n, word, &i))
        return i;
    for (codec c : {codec::h264, codec::h265, codec::jpeg})
        if (c != word && header_of(bytes, n, c, &i))
            return i;
    return info{};
}

std::string describe(const info& i) {
    // A 4:0:0 picture has no chroma, so one depth is printed even when the two fields differ.
    std::string depth = i.bit_depth_luma == i.bit_depth_chroma || i.chroma_format == 0
                            ? text("%u-bit", i.bit_depth_luma)
                            : text("%u-bit luma, %u-bit chroma", i.bit_depth_luma, i.bit_depth_chroma);
    return text("%s %s (%ux%u, %s, %s%s)", codec_name(i.kind), profile_name(i).c_str(), i.width, i.height,
                chroma_name(i.chroma_format), depth.c_str(), i.interlaced ? ", interlaced" : "");
}

// The first check that fails supplies the message, so their order matters. status is set ahead of
// each group of checks: 2 for the wrong kind of file, 5 for a stream outside the limits, 2 again
// for the group maximum, and 0 at the end.
std::string refuse_before(const info& i, codec word, const char* path, const char* prog, uint32_t max_w, uint32_t max_h,
                          const char* size_hint, int* status) {
    *status = 2;
    if (!i.container.empty()) {
        // The codec found in the container outranks the caller's word, which fills in when none
        // was found.
        const codec c = i.inner != codec::none ? i.inner : word;
        const std::string in = path;
        // The mp4toannexb filters turn length-prefixed NAL units into units behind start codes,
        // the form that nal_starts looks for.
        const std::string command =
            c == codec::jpeg ? "ffmpeg -i " + in + " -c:v copy -f mjpeg " + renamed(in, ".mjpeg")
            : c == codec::h265
                ? "ffmpeg -i " + in + " -c:v copy -bsf:v hevc_mp4toannexb -f hevc " + renamed(in, ".h265")
                : "ffmpeg -i " + in + " -c:v copy -bsf:v h264_mp4toannexb -f h264 " + renamed(in, ".h264");
        // The c_str() pointers into temporary strings stay valid because the temporaries live
        // until the end of the whole return expression.
        return text("%s is %s, not %s %s: take its %s stream out with: %s", path, i.container.c_str(),
                    word == codec::jpeg ? "a" : "an", word == codec::jpeg ? "JPEG file" : (std::string(codec_name(word)) + " elementary stream").c_str(),
                    codec_name(c), command.c_str());
    }
    // No header was found: the text is empty but status stays 2, so a caller has to read status to
    // tell this from acceptance.
    if (i.kind == codec::none)
        return std::string();
    if (i.kind != word)
        return text("%s is %s %s, not %s: give the codec word %s", path, i.kind == codec::jpeg ? "a" : "an",
                    i.kind == codec::jpeg ? "JPEG file" : (std::string(codec_name(i.kind)) + " stream").c_str(),
                    codec_name(word), codec_word(i.kind));
    *status = 5;
    const bool video = word != codec::jpeg;
    if (video && (i.width < k_video_min || i.height < k_video_min))
        return text("%s: its pictures are %ux%u, below the %ux%u the decoder takes for H.264 and HEVC", path, i.width,
                    i.height, k_video_min, k_video_min);
    // the decoder's smallest picture is 9 x 9 map units: 18 macroblock rows (288 lines) in a
    // field or MBAFF stream, whose map units are two macroblocks high
    if (word == codec::h264 && i.interlaced && i.coded_height < 2 * k_video_min)
        return text("%s is %s: the decoder takes interlaced H.264 of %u lines and more only (9 rows of macroblock "
                    "pairs); a progressive stream takes %u lines and more",
                    path, describe(i).c_str(), 2 * k_video_min, k_video_min);
    if (video && (i.width > k_video_max || i.height > k_video_max))
        return text("%s: its pictures are %ux%u, above the %ux%u the decoder takes for H.264 and HEVC", path, i.width,
                    i.height, k_video_max, k_video_max);
    // Must come before the general chroma check, which would otherwise give 4:2:2 H.264 the wrong
    // reason. HEVC in 4:2:2 falls through to that check.
    if (video && i.chroma_format == 2 && word == codec::h264)  // the decoder's NV16, not the sample's
        return text("%s is %s: the decoder gives its pictures as NV16, and %s decodes 4:2:0 and 4:0:0 video only",
                    path, describe(i).c_str(), prog);
    if (video && i.chroma_format != 1 && i.chroma_format != 0)
        return text("%s is %s: the decoder takes 4:2:0 and 4:0:0 video only (and 4:2:2 H.264)", path,
                    describe(i).c_str());
    if (video && (i.bit_depth_luma > 10 || i.bit_depth_chroma > 10))
        return text("%s is %s: the decoder takes 8-bit and 10-bit H.264 and HEVC only", path, describe(i).c_str());
    // the group's maximum is in whole macroblocks: 1080 lines are decoded as 1088
    const uint32_t need_w = (i.coded_width + 15) & ~15u, need_h = (i.coded_height + 15) & ~15u;
    *status = 2;
    // Applies to JPEG too; a max_w of 0 turns it off. A JPEG of 1080 lines needs (1080 + 15) & ~15
    // = 1088, so a maximum of 1080 lines is too small, and the message then shows the rounded
    // size.
    if (max_w != 0 && (need_w > max_w || need_h > max_h))
        return text("%s: its pictures are %ux%u%s, larger than the group's maximum %ux%u; give %s of at least that "
                    "size, or none to take the stream's",
                    path, i.width, i.height,
                    need_w != i.width || need_h != i.height ? text(" (%ux%u in whole macroblocks)", need_w, need_h).c_str() : "",
                    max_w, max_h, size_hint);
    *status = 0;
    return std::string();
}

std::string why_refused(const group_errors& e, const info& i, uint32_t max_w, uint32_t max_h, const char* size_hint) {
    const std::string what = i.kind != codec::none ? ": the file is " + describe(i) : std::string();
    // The first group of counters above zero decides the line: with unsupported 2 and format 1,
    // the format error is not mentioned.
    if (e.unsupported > 0)
        return text("the group refused %d sequence%s as not supported (s32StreamUnsprt %d)%s", e.unsupported,
                    e.unsupported == 1 ? "" : "s", e.unsupported, what.c_str());
    if (e.pic_size > 0 || e.pic_buf_size > 0)
        return text("its pictures do not fit the group's maximum %ux%u or its frame buffers (s32PicSizeErrSet %d, "
                    "s32PicBufSizeErrSet %d)%s; give %s",
                    max_w, max_h, e.pic_size, e.pic_buf_size, what.c_str(), size_hint);
    if (e.format > 0 || e.pack > 0 || e.ref > 0)
        return text("it is damaged (format errors %d, packet errors %d, reference errors %d)", e.format, e.pack, e.ref);
    if (e.stream_size > 0)
        return text("a picture is larger than the group's stream buffer (s32StreamSizeOver %d)", e.stream_size);
    // Empty means that no counter was above zero, and the caller has to find its own words.
    return std::string();
}

std::string refused_sequences(int32_t refused, uint32_t frames, const info& i, uint32_t max_w, uint32_t max_h,
                              const char* size_hint) {
    // Left empty without a header, so the message does not describe default values as if they had
    // been read from the file.
    const std::string first = i.kind != codec::none ? " (" + describe(i) + ")" : std::string();
    // Builds its line whatever the counts are, so the caller decides whether there is something to
    // report. Counts of 1 take the singular: "1 sequence", "1 picture".
    return text("the group refused %d sequence%s of the file as not supported (s32StreamUnsprt %d) and gave %u "
                "picture%s of the others: it was made for pictures up to %ux%u, from the file's first sequence%s; "
                "a stream whose picture size grows needs a group for its largest sequence: give %s of it",
                refused, refused == 1 ? "" : "s", refused, frames, frames == 1 ? "" : "s", max_w, max_h, first.c_str(),
                size_hint);
}

}  // namespace vdec_probe
