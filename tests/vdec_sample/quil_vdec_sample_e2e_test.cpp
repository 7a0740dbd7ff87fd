// quil_vdec_sample run as a host process of its own on an emulated card (the card's daemon and
// worker serving QUIL_VDEC_*): its lines for HEVC and JPEG files equal the reference decoder's
// pictures (size and CRC-32 of each, in display order). H.264, whose groups the card does not
// decode yet, is skipped when the program reports that (status 3 or 4).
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

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class quil_vdec_sample_e2e : public rt_e2e::real_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    // Runs the program as a host process; its exit status, stdout and stderr.
    static int run(const std::vector<std::string>& args, std::string* out, std::string* err) {
        const std::string o = s_platform->dir() + "/vdec_sample.out", e = s_platform->dir() + "/vdec_sample.err";
        auto child = quil::emu::testing::run_as_host([&] {
            const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fo < 0 || fe < 0 || ::dup2(fo, 1) < 0 || ::dup2(fe, 2) < 0) return 126;
            std::vector<char*> argv{const_cast<char*>(QUIL_VDEC_SAMPLE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(QUIL_VDEC_SAMPLE, argv.data());
            return 127;
        });
        if (!child) return -2;
        const int rc = child->wait(240000);  // a bound for a hung program only
        *out = slurp(o);
        *err = slurp(e);
        return rc;
    }
};

TEST_P(quil_vdec_sample_e2e, lines_equal_the_reference_decoder) {
    if (set_up_ended()) return;
    const std::string param = GetParam();
    const vdec_sample::Input in = vdec_sample::make(param);
    // a monochrome stream's YUV400 frames are summed with grey chroma, as a yuv420p picture of it
    const std::string codec = param == "h264-400" ? "h264" : param;
    ASSERT_FALSE(in.bytes.empty());
    ASSERT_FALSE(in.ref.empty());
    const std::string file = s_platform->dir() + "/vdec_sample_" + codec + ".bin";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.bytes.data()), static_cast<std::streamsize>(in.bytes.size()));
    }
    // with the size given, and without it (taken from the stream's headers)
    for (const bool sized : {true, false}) {
        std::vector<std::string> args{codec, file};
        if (sized) args.insert(args.end(), {vdec_sample::size_args(codec)[0], vdec_sample::size_args(codec)[1]});
        std::string out, err;
        const int rc = run(args, &out, &err);
        if ((rc == 3 || rc == 4) && codec == "h264") GTEST_SKIP() << err;
        ASSERT_EQ(rc, 0) << (sized ? "sized: " : "unsized: ") << err;
        // the runtime's own log lines share stdout with the program's
        std::vector<std::string> frames;
        for (const std::string& l : vdec_sample::lines_of(out))
            if (l.rfind("frame ", 0) == 0) frames.push_back(l);
        EXPECT_EQ(frames, vdec_sample::want_lines(in)) << (sized ? "sized: " : "unsized: ") << out << err;
    }
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(codecs, quil_vdec_sample_e2e, ::testing::Values("h264", "h265", "jpeg", "h264-400"));

// Files that do not suit the decoder, as a user meets them: each is refused with what it is and
// what to do, with its exit status, and no picture line; the codec word mjpeg is jpeg's.
TEST_F(quil_vdec_sample_e2e, files_that_do_not_suit_are_refused_with_their_reason) {
    if (set_up_ended()) return;
    const std::string file = s_platform->dir() + "/vdec_sample_diagnosis.bin";
    for (const vdec_sample::diagnosis& d : vdec_sample::diagnoses("quil_vdec_sample")) {
        SCOPED_TRACE(d.what);
        ASSERT_FALSE(d.bytes.empty());
        {
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        }
        std::vector<std::string> args{d.codec, file};
        if (!d.size.empty()) args.insert(args.end(), {d.size.substr(0, d.size.find('x')), d.size.substr(d.size.find('x') + 1)});
        std::string out, err;
        const int rc = run(args, &out, &err);
        if (d.status == 0) {
            EXPECT_EQ(rc, 0) << err;
            EXPECT_NE(out.find("frame 1 192x144 "), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(rc, d.status) << err;
        EXPECT_NE(err.find(d.says), std::string::npos) << err;
        int frames = 0;
        for (const std::string& l : vdec_sample::lines_of(out)) frames += l.rfind("frame ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(frames, d.frames) << out;
    }
    const vdec_sample::Input jpeg = vdec_sample::make("jpeg");
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(jpeg.bytes.data()), static_cast<std::streamsize>(jpeg.bytes.size()));
    }
    std::string out, err;
    EXPECT_EQ(run({"mjpeg", file}, &out, &err), 0) << err;
    std::vector<std::string> frames;
    for (const std::string& l : vdec_sample::lines_of(out))
        if (l.rfind("frame ", 0) == 0) frames.push_back(l);
    EXPECT_EQ(frames, vdec_sample::want_lines(jpeg)) << out << err;
    std::remove(file.c_str());
}

// Bad arguments and files are refused before the card is opened.
TEST_F(quil_vdec_sample_e2e, bad_arguments_are_refused) {
    if (set_up_ended()) return;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string empty = s_platform->dir() + "/vdec_sample_empty.bin";
    { std::ofstream f(empty, std::ios::binary); }
    const Case cases[] = {
        {{"h264"}, "usage"},
        {{"vp9", "/dev/null", "96", "64"}, "unknown codec"},
        {{"jpeg", "/dev/null", "8", "64"}, "bad picture size"},
        {{"jpeg", "/nonexistent/file", "96", "64"}, "cannot read"},
        {{"h265", "/etc/hostname", "96", "64"}, "holds no h265 picture"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run(c.args, &out, &err), 2) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
    std::remove(empty.c_str());
}

// -h prints the usage and the line's meaning on stdout and opens no card.
TEST_F(quil_vdec_sample_e2e, help_prints_usage_and_runs_nothing) {
    if (set_up_ended()) return;
    std::string out, err;
    EXPECT_EQ(run({"--help"}, &out, &err), 0) << err;
    EXPECT_EQ(out.rfind("usage: quil_vdec_sample", 0), 0u) << out;
    EXPECT_NE(out.find("crc32(Y,U,V)"), std::string::npos) << out;
    EXPECT_TRUE(err.empty()) << err;
}

}  // namespace
