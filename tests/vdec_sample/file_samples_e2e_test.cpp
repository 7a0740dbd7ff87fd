// The host file samples as a user runs them, host processes of their own on an emulated card (the
// card's own daemon and worker): quil_decode_to_file writes the reference decoder's pictures as
// raw NV12 (sizes taken from the stream's headers) and PPM pictures of every Nth, and
// quil_encode_file turns raw NV12 and I420 pictures into an H.264 stream the reference decoder
// reads back picture for picture; -h and bad command lines start nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "real_card_suite.hpp"
#include "vdec_sample_inputs.hpp"

namespace {

namespace media = vdec_sample::media;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void spill(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A reference picture (8-bit 4:2:0) as NV12 bytes without padding.
std::vector<uint8_t> nv12_of(const media::picture& p) {
    std::vector<uint8_t> out(p.p8[0].begin(), p.p8[0].end());
    for (size_t i = 0; i < p.p8[1].size(); ++i) {
        out.push_back(p.p8[1][i]);
        out.push_back(p.p8[2][i]);
    }
    return out;
}

class file_samples_e2e : public rt_e2e::real_card_suite {
protected:
    // Runs `exe` as a host process; its exit status, stdout and stderr.
    static int run(const char* exe, const std::vector<std::string>& args, std::string* out, std::string* err) {
        const std::string o = s_platform->dir() + "/file_sample.out", e = s_platform->dir() + "/file_sample.err";
        auto child = quil::emu::testing::run_as_host([&] {
            const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fo < 0 || fe < 0 || ::dup2(fo, 1) < 0 || ::dup2(fe, 2) < 0) return 126;
            std::vector<char*> argv{const_cast<char*>(exe)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe, argv.data());
            return 127;
        });
        if (!child) return -2;
        const int rc = child->wait(240000);  // a bound for a hung program only
        *out = slurp(o);
        *err = slurp(e);
        return rc;
    }
    static std::string path(const std::string& name) { return s_platform->dir() + "/" + name; }
};

// Without --size, the NV12 file holds every reference picture in display order, byte for byte (a
// monochrome H.264 stream's with grey chroma).
TEST_F(file_samples_e2e, decoded_file_equals_the_reference_pictures) {
    if (set_up_ended()) return;
    for (const char* codec : {"h264", "h265", "jpeg", "h264-400"}) {
        const vdec_sample::Input in = vdec_sample::make(codec);
        ASSERT_FALSE(in.ref.empty()) << codec;
        const std::string word = std::string(codec) == "h264-400" ? "h264" : codec;
        const std::string src = path(std::string("decode_in.") + codec), dst = path("decode_out.nv12");
        spill(src, in.bytes);
        std::string out, err;
        const int rc = run(QUIL_DECODE_TO_FILE, {word, src, dst}, &out, &err);
        ASSERT_EQ(rc, 0) << codec << ": " << err;
        std::string want;
        for (const media::picture& p : in.ref) {
            const std::vector<uint8_t> b = nv12_of(p);
            want.append(b.begin(), b.end());
        }
        const std::string got = slurp(dst);
        EXPECT_EQ(got.size(), want.size()) << codec << ": " << out;
        EXPECT_TRUE(got == want) << codec << ": the NV12 bytes differ from the reference decoder's";
        std::remove(src.c_str());
        std::remove(dst.c_str());
    }
}

// --ppm 2 writes pictures 0, 2, 4 as PPM files of the pictures' size beside the NV12 file.
TEST_F(file_samples_e2e, every_nth_picture_becomes_a_ppm) {
    if (set_up_ended()) return;
    const vdec_sample::Input in = vdec_sample::make("h264");
    ASSERT_EQ(in.ref.size(), 6u);
    const std::string src = path("ppm_in.h264"), dst = path("ppm_out.nv12");
    spill(src, in.bytes);
    std::string out, err;
    ASSERT_EQ(run(QUIL_DECODE_TO_FILE, {"h264", src, dst, "--ppm", "2"}, &out, &err), 0) << err;
    for (int n = 0; n < 6; ++n) {
        const std::string ppm = dst + "." + std::to_string(n) + ".ppm";
        const std::string bytes = slurp(ppm);
        if (n % 2) {
            EXPECT_TRUE(bytes.empty()) << ppm;
            continue;
        }
        const std::string head = "P6\n" + std::to_string(in.ref[0].width) + " " + std::to_string(in.ref[0].height) +
                                 "\n255\n";
        EXPECT_EQ(bytes.rfind(head, 0), 0u) << ppm;
        EXPECT_EQ(bytes.size(), head.size() + static_cast<size_t>(in.ref[0].width) * in.ref[0].height * 3) << ppm;
        std::remove(ppm.c_str());
    }
    std::remove(src.c_str());
    std::remove(dst.c_str());
}

// Raw NV12 and I420 pictures come back from the reference decoder as that many pictures of that
// size, close to what went in (a lossy encode at a high rate).
TEST_F(file_samples_e2e, encoded_file_decodes_to_its_pictures) {
    if (set_up_ended()) return;
    constexpr int w = 176, h = 144, frames = 12;
    for (const char* format : {"nv12", "i420"}) {
        std::vector<uint8_t> raw;
        std::vector<media::picture> pics;
        for (int i = 0; i < frames; ++i) {
            pics.push_back(media::pattern(w, h, 8, i));
            const media::picture& p = pics.back();
            if (std::string(format) == "nv12") {
                const std::vector<uint8_t> b = nv12_of(p);
                raw.insert(raw.end(), b.begin(), b.end());
            } else {
                for (int k = 0; k < 3; ++k) raw.insert(raw.end(), p.p8[k].begin(), p.p8[k].end());
            }
        }
        const std::string src = path("encode_in.yuv"), dst = path("encode_out.h264");
        spill(src, raw);
        std::string out, err;
        ASSERT_EQ(run(QUIL_ENCODE_FILE, {"--size", "176x144", "--format", format, "--kbps", "8000", src, dst}, &out, &err),
                  0)
            << format << ": " << err;
        const std::string s = slurp(dst);
        std::string why;
        const std::vector<media::picture> got =
            media::reference_decode(media::codec::h264, std::vector<uint8_t>(s.begin(), s.end()), &why);
        ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << format << ": " << why;
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(got[i].width, w) << format;
            ASSERT_EQ(got[i].height, h) << format;
            double diff = 0;
            for (size_t k = 0; k < pics[i].p8[0].size(); ++k)
                diff += std::abs(int(got[i].p8[0][k]) - int(pics[i].p8[0][k]));
            EXPECT_LT(diff / pics[i].p8[0].size(), 12.0) << format << " picture " << i;
            double cdiff = 0;  // the chroma planes in their places: an I420 file was interleaved right
            for (int k = 1; k < 3; ++k)
                for (size_t j = 0; j < pics[i].p8[k].size(); ++j)
                    cdiff += std::abs(int(got[i].p8[k][j]) - int(pics[i].p8[k][j]));
            EXPECT_LT(cdiff / (2 * pics[i].p8[1].size()), 12.0) << format << " picture " << i;
        }
        std::remove(src.c_str());
        std::remove(dst.c_str());
    }
}

// Files that do not suit the decoder, as a user meets them: each is refused with what it is and
// what to do, with its exit status, and leaves no output file; OUT may not be IN, which stays as
// it was.
TEST_F(file_samples_e2e, files_that_do_not_suit_are_refused_with_their_reason) {
    if (set_up_ended()) return;
    const std::string in = path("diagnosis.bin"), out_file = path("diagnosis.nv12");
    for (const vdec_sample::diagnosis& d : vdec_sample::diagnoses("quil_decode_to_file")) {
        SCOPED_TRACE(d.what);
        ASSERT_FALSE(d.bytes.empty());
        spill(in, d.bytes);
        std::vector<std::string> args{d.codec, in, out_file};
        if (!d.size.empty()) args.insert(args.end(), {"--size", d.size});
        std::string out, err;
        const int rc = run(QUIL_DECODE_TO_FILE, args, &out, &err);
        if (d.status == 0) {
            EXPECT_EQ(rc, 0) << err;
            EXPECT_EQ(slurp(out_file).size(), 2u * 192 * 144 * 3 / 2);
            std::remove(out_file.c_str());
            continue;
        }
        EXPECT_EQ(rc, d.status) << err;
        EXPECT_NE(err.find(d.says), std::string::npos) << err;
        if (d.frames == 0) {
            EXPECT_NE(::access(out_file.c_str(), F_OK), 0) << "a failed run leaves no output file";
        } else {  // the pictures given before the refusal are written
            EXPECT_EQ(slurp(out_file).size(), static_cast<size_t>(d.frames) * 192 * 144 * 3 / 2);
            std::remove(out_file.c_str());
        }
    }
    const std::vector<uint8_t> bytes = vdec_sample::h264_stream(vdec_sample::k_video_w, vdec_sample::k_video_h);
    spill(in, bytes);
    for (const std::string& same : {in, s_platform->dir() + "/./diagnosis.bin"}) {
        std::string out, err;
        EXPECT_EQ(run(QUIL_DECODE_TO_FILE, {"h264", in, same}, &out, &err), 2) << err;
        EXPECT_NE(err.find("is the input file: give another output path"), std::string::npos) << err;
        EXPECT_EQ(slurp(in), std::string(bytes.begin(), bytes.end())) << "the input is left as it was";
    }
    // no platform where the sample looks: the runtime's line says where it looked and what to do
    const std::string here = s_platform->dir(), nowhere = here + "-none";
    setenv("QUIL_EMU_DIR", nowhere.c_str(), 1);
    std::string out, err;
    const int rc = run(QUIL_DECODE_TO_FILE, {"h264", in, out_file}, &out, &err);
    setenv("QUIL_EMU_DIR", here.c_str(), 1);
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("quil_decode_to_file: no card 1"), std::string::npos) << err;
    EXPECT_NE(out.find("no emulated platform serves /dev/quil_host: none runs in run dir " + nowhere +
                       " (QUIL_EMU_DIR); start one there with `quil_emu up --dir " + nowhere + "`"),
              std::string::npos)
        << out;
    EXPECT_NE(::access(out_file.c_str(), F_OK), 0);
    // nor does the encoder sample's
    const std::string pics = path("diagnosis.yuv"), stream = path("diagnosis.h264");
    spill(pics, std::vector<uint8_t>(176 * 144 * 3 / 2, 16));
    setenv("QUIL_EMU_DIR", nowhere.c_str(), 1);
    const int encoded = run(QUIL_ENCODE_FILE, {"--size", "176x144", pics, stream}, &out, &err);
    setenv("QUIL_EMU_DIR", here.c_str(), 1);
    EXPECT_EQ(encoded, 1) << err;
    EXPECT_NE(err.find("quil_encode_file: no card 1"), std::string::npos) << err;
    EXPECT_NE(::access(stream.c_str(), F_OK), 0) << "a failed run leaves no output file";
    std::remove(pics.c_str());
    std::remove(in.c_str());
}

// -h prints the usage on stdout; bad command lines and files are refused with status 2 and a line
// naming the fault, before any card work.
TEST_F(file_samples_e2e, help_and_refusals) {
    if (set_up_ended()) return;
    const std::string odd = path("odd.yuv");
    spill(odd, std::vector<uint8_t>(176 * 144 * 3 / 2 + 5, 16));
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        int status;
        const char* says;  // on stdout for -h, else on stderr
    };
    const Case cases[] = {
        {QUIL_DECODE_TO_FILE, {"-h"}, 0, "usage: quil_decode_to_file"},
        {QUIL_DECODE_TO_FILE, {"h264", "--help"}, 0, "usage: quil_decode_to_file"},
        {QUIL_ENCODE_FILE, {"--help"}, 0, "usage: quil_encode_file"},
        {QUIL_DECODE_TO_FILE, {"vp9", "/dev/null", "/dev/null"}, 2, "unknown codec vp9"},
        {QUIL_DECODE_TO_FILE, {"h264", "/dev/null"}, 2, "CODEC, IN and OUT are needed"},
        {QUIL_DECODE_TO_FILE, {"h264", "/nonexistent", path("x.nv12")}, 2, "cannot read /nonexistent"},
        {QUIL_DECODE_TO_FILE, {"jpeg", odd, path("x.nv12")}, 2, "holds no jpeg picture"},
        {QUIL_DECODE_TO_FILE, {"h264", odd, path("x.nv12"), "--size", "8x8"}, 2, "bad picture size 8x8"},
        {QUIL_DECODE_TO_FILE, {"h264", odd, path("x.nv12"), "--ppm", "0"}, 2, "bad --ppm 0"},
        {QUIL_ENCODE_FILE, {odd, path("x.h264")}, 2, "--size is needed"},
        {QUIL_ENCODE_FILE, {"--size", "175x144", odd, path("x.h264")}, 2, "bad picture size"},
        {QUIL_ENCODE_FILE, {"--size", "176x144", "--format", "rgb", odd, path("x.h264")}, 2, "unknown format rgb"},
        {QUIL_ENCODE_FILE, {"--size", "176x144", odd, path("x.h264")}, 2, "not a whole number of 176x144 pictures"},
        {QUIL_ENCODE_FILE, {"--size", "176x144", "--fps", "0", odd, path("x.h264")}, 2, "bad --fps"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run(c.exe, c.args, &out, &err), c.status) << c.says << ": " << err;
        EXPECT_NE((c.status == 0 ? out : err).find(c.says), std::string::npos) << c.says << ": " << out << err;
    }
    EXPECT_TRUE(slurp(path("x.h264")).empty());
    std::remove(odd.c_str());
    // OUT may not be IN, which is left as it was
    const std::string pics = path("pics.yuv");
    const std::vector<uint8_t> bytes(176 * 144 * 3 / 2, 16);
    spill(pics, bytes);
    std::string out, err;
    EXPECT_EQ(run(QUIL_ENCODE_FILE, {"--size", "176x144", pics, s_platform->dir() + "/./pics.yuv"}, &out, &err), 2) << err;
    EXPECT_NE(err.find("is the input file: give another output path"), std::string::npos) << err;
    EXPECT_EQ(slurp(pics), std::string(bytes.begin(), bytes.end()));
    std::remove(pics.c_str());
}

}  // namespace
