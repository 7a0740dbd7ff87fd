// zv_vdec_sample run as a process of an emulated card: its lines for H.264, HEVC and JPEG files
// equal the reference decoder's pictures (size, format and CRC-32 of each, in display order), the
// lines quil_media_gen writes for its streams in each input mode and format, and bad command lines
// are refused before anything starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_emu/card_ns.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_sample_inputs.hpp"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

namespace {

using zv::test::vdec_card_suite;

using vdec_sample::Input;
using vdec_sample::lines_of;
using vdec_sample::make;
namespace media = vdec_sample::media;

class vdec_sample_e2e : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    // A folder of this test process beside the test (copies of the suite run side by side).
    static std::string work_dir() {
        static const std::string dir = [] {
            char buf[4096];
            const std::string d = (::getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string(".")) +
                                  "/vdec_sample_e2e." + std::to_string(::getpid());
            ::mkdir(d.c_str(), 0755);
            return d;
        }();
        return dir;
    }
    static void TearDownTestSuite() {
        ::rmdir(work_dir().c_str());
        vdec_card_suite::TearDownTestSuite();
    }
    // Runs the program on card 1; its exit status, stdout and stderr. The card sees its own files
    // and the build tree (read-only): the inputs lie beside the test, the outputs go to the
    // card's "/tmp".
    static int run(const std::vector<std::string>& args, std::string* out, std::string* err) {
        std::string tmpl = quil::emu::card_root(s_platform->dir(), 1) + "/tmp/vdec_sample_e2e.XXXXXX";
        char* dir = ::mkdtemp(&tmpl[0]);
        if (!dir) return -2;
        const std::string name = std::string(dir).substr(std::string(dir).rfind('/'));
        const std::string o = std::string(dir) + "/out", e = std::string(dir) + "/err";
        const std::string card_o = "/tmp" + name + "/out", card_e = "/tmp" + name + "/err";
        const int rc = on_card([&] {
            const int fo = ::open(card_o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fe = ::open(card_e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fo < 0 || fe < 0 || ::dup2(fo, 1) < 0 || ::dup2(fe, 2) < 0) return 126;
            std::vector<char*> argv{const_cast<char*>(ZV_VDEC_SAMPLE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ZV_VDEC_SAMPLE, argv.data());
            return 127;
        });
        *out = read_file(o);
        *err = read_file(e);
        std::remove(o.c_str());
        std::remove(e.c_str());
        ::rmdir(dir);
        return rc;
    }
    // Runs quil_media_gen on the host, its output dropped; its exit status.
    static int media_gen(const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(QUIL_MEDIA_GEN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 1);
            ::execv(QUIL_MEDIA_GEN, argv.data());
            ::_exit(127);
        }
        int st = 0;
        if (::waitpid(pid, &st, 0) != pid) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

TEST_P(vdec_sample_e2e, lines_equal_the_reference_decoder) {
    const std::string codec = GetParam();
    const Input in = make(codec);
    ASSERT_FALSE(in.bytes.empty());
    ASSERT_FALSE(in.ref.empty());
    const std::string file = work_dir() + "/vdec_sample_" + codec + ".bin";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.bytes.data()), static_cast<std::streamsize>(in.bytes.size()));
    }
    std::string out, err;
    const int rc = run({"--codec", codec, file}, &out, &err);
    std::remove(file.c_str());
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(lines_of(out), vdec_sample::want_lines(in, "NV12")) << err;
}

INSTANTIATE_TEST_SUITE_P(codecs, vdec_sample_e2e, ::testing::Values("h264", "h265", "jpeg"));

// Another card program holds group 0: the sample takes a free group and decodes beside it (it
// once always made group 0, and took ZV_ERR_VDEC_EXIST for "h264 groups are refused").
TEST_F(vdec_sample_e2e, a_group_held_by_another_program_leaves_the_sample_a_free_one) {
    const Input in = make("h264");
    ASSERT_FALSE(in.ref.empty());
    const std::string file = work_dir() + "/vdec_sample_beside.bin";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.bytes.data()), static_cast<std::streamsize>(in.bytes.size()));
    }
    // the holder's marks in the card's /tmp: it holds the group, and it may let it go
    const std::string root = quil::emu::card_root(s_platform->dir(), 1);
    const std::string held = root + "/tmp/vdec_sample_held", done = root + "/tmp/vdec_sample_done";
    std::remove(held.c_str());
    std::remove(done.c_str());
    std::atomic<int> holder{-1};
    std::thread t([&] {
        holder = on_card([] {
            if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
            ZV_VDEC_GRP_ATTR_T a;
            std::memset(&a, 0, sizeof(a));
            a.enCodecType = PT_H264;
            a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
            a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
            a.u32StreamBufSize = 1 << 20;
            a.u32RefNum = 2;
            a.bSdkAutoFramePool = ZV_TRUE;
            CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &a), 0);
            { std::ofstream mark("/tmp/vdec_sample_held"); }
            // a bound only for a test that never lets go
            for (int i = 0; i < 24000 && ::access("/tmp/vdec_sample_done", F_OK) != 0; ++i) ::usleep(10000);
            CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
            ZV_VDEC_Deinit();
            ZV_SYS_Deinit();
            return 0;
        });
    });
    for (int i = 0; i < 24000 && ::access(held.c_str(), F_OK) != 0 && holder < 0; ++i) ::usleep(10000);
    std::string out, err;
    const int rc = ::access(held.c_str(), F_OK) == 0 ? run({"--codec", "h264", file}, &out, &err) : -1;
    { std::ofstream mark(done); }
    t.join();
    std::remove(file.c_str());
    std::remove(held.c_str());
    std::remove(done.c_str());
    EXPECT_EQ(holder.load(), 0);
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(lines_of(out), vdec_sample::want_lines(in, "NV12")) << err;
}

// quil_media_gen writes a stream and its reference lines; the sample's lines for that stream on
// the card are the same, in each input mode and channel format.
TEST_F(vdec_sample_e2e, lines_equal_quil_media_gen_reference) {
    struct Case {
        std::vector<std::string> gen;     // quil_media_gen's stream options
        std::vector<std::string> sample;  // zv_vdec_sample's options
        const char* format;               // --format of both, or null for the default
    };
    const Case cases[] = {
        {{"--codec", "mjpeg", "--size", "96x64", "--frames", "5"}, {"--codec", "mjpeg"}, nullptr},
        {{"--codec", "mjpeg", "--size", "96x64", "--frames", "4", "--qp", "40"},
         {"--codec", "mjpeg", "--mode", "stream", "--fifo", "1"}, "nv21"},
        {{"--codec", "jpeg", "--size", "128x96", "--frames", "3"}, {"--codec", "jpeg", "--bufs", "2", "--fifo", "3"}, "yuv400"},
        {{"--codec", "jpeg", "--size", "96x64", "--frames", "2"}, {"--codec", "jpeg", "--size", "96x64"}, "nv12"},
        {{"--codec", "h264", "--size", "192x144", "--frames", "6", "--gop", "ibbp"}, {"--codec", "h264"}, nullptr},
        {{"--codec", "h264", "--size", "1280x720", "--frames", "8", "--gop", "ibbp"}, {"--codec", "h264", "--size", "1280x720"},
         nullptr},
        // without --size the group's maximum comes from the stream's headers (1080 lines: 1088)
        {{"--codec", "h264", "--size", "1280x720", "--frames", "4"}, {"--codec", "h264"}, nullptr},
        {{"--codec", "h264", "--size", "1920x1080", "--frames", "2"}, {"--codec", "h264"}, nullptr},
        {{"--codec", "mjpeg", "--size", "1280x720", "--frames", "2"}, {"--codec", "mjpeg"}, nullptr},
        {{"--codec", "h265", "--size", "1280x720", "--frames", "2"}, {"--codec", "h265"}, nullptr},
    };
    const std::string stream = work_dir() + "/vdec_sample_gen.bin", ref = work_dir() + "/vdec_sample_gen.txt";
    for (const Case& c : cases) {
        const std::string what = c.gen[1] + " " + (c.format ? c.format : "default");
        std::vector<std::string> gen = c.gen, sample = c.sample;
        gen.insert(gen.end(), {"--out", stream, "--ref", ref});
        if (c.format) {
            gen.insert(gen.end(), {"--format", c.format});
            sample.insert(sample.end(), {"--format", c.format});
        }
        sample.push_back(stream);
        ASSERT_EQ(media_gen(gen), 0) << what;
        const std::vector<std::string> want = lines_of(read_file(ref));
        ASSERT_FALSE(want.empty()) << what;
        std::string out, err;
        EXPECT_EQ(run(sample, &out, &err), 0) << what << ": " << err;
        EXPECT_EQ(lines_of(out), want) << what << ": " << err;
    }
    std::remove(stream.c_str());
    std::remove(ref.c_str());
}

// --crop X,Y with --size WxH gives the reference pictures' WxH window at (X, Y).
TEST_F(vdec_sample_e2e, crop_gives_the_window_of_the_reference) {
    const Input in = make("jpeg");
    ASSERT_FALSE(in.ref.empty());
    const std::string file = work_dir() + "/vdec_sample_crop.bin";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.bytes.data()), static_cast<std::streamsize>(in.bytes.size()));
    }
    constexpr int x0 = 16, y0 = 8, w = 48, h = 48;
    Input window;
    for (const media::picture& p : in.ref) {
        media::picture q;
        q.width = w;
        q.height = h;
        for (int k = 0; k < 3; ++k) {
            const int d = k == 0 ? 1 : 2;
            for (int y = 0; y < h / d; ++y) {
                const auto* row = &p.p8[k][static_cast<size_t>(y0 / d + y) * p.plane_width(k) + x0 / d];
                q.p8[k].insert(q.p8[k].end(), row, row + w / d);
            }
        }
        window.ref.push_back(q);
    }
    std::string out, err;
    const int rc = run({"--codec", "jpeg", "--size", "48x48", "--crop", "16,8", file}, &out, &err);
    std::remove(file.c_str());
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(lines_of(out), vdec_sample::want_lines(window, "NV12")) << err;
}

// Files that do not suit the decoder, as a user meets them: each is refused with what it is and
// what to do, with its exit status, and no picture line.
TEST_F(vdec_sample_e2e, files_that_do_not_suit_are_refused_with_their_reason) {
    const std::string file = work_dir() + "/vdec_sample_diagnosis.bin";
    for (const vdec_sample::diagnosis& d : vdec_sample::diagnoses("zv_vdec_sample")) {
        SCOPED_TRACE(d.what);
        ASSERT_FALSE(d.bytes.empty());
        {
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        }
        std::vector<std::string> args{"--codec", d.codec};
        if (!d.size.empty()) args.insert(args.end(), {"--size", d.size});
        args.push_back(file);
        std::string out, err;
        const int rc = run(args, &out, &err);
        if (d.status == 0) {
            EXPECT_EQ(rc, 0) << err;
            EXPECT_EQ(lines_of(out).size(), 2u) << out;
            continue;
        }
        EXPECT_EQ(rc, d.status) << err;
        EXPECT_NE(err.find(d.says), std::string::npos) << err;
        int frames = 0;
        for (const std::string& l : lines_of(out)) frames += l.rfind("frame ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(frames, d.frames) << out;
    }
    std::remove(file.c_str());
}

// Run on the host, the card program says what it is and how to run it on a card.
TEST_F(vdec_sample_e2e, run_on_the_host_it_says_it_is_a_card_program) {
    const Input in = make("jpeg");
    const std::string file = work_dir() + "/vdec_sample_host.bin";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.bytes.data()), static_cast<std::streamsize>(in.bytes.size()));
    }
    const std::string err_file = file + ".err";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("QUIL_EMU_CARD");
        const int fe = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        if (fe < 0 || null < 0 || ::dup2(fe, 2) < 0 || ::dup2(null, 1) < 0) ::_exit(126);
        ::execl(ZV_VDEC_SAMPLE, ZV_VDEC_SAMPLE, "--codec", "jpeg", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    const std::string err = read_file(err_file);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << ": " << err;
    // the user's own command line, which runs there as it is
    EXPECT_NE(err.find("zv_vdec_sample: a card program, run here on the host: run it on a card, such as\n"
                       "  quil_emu run --card 1 --file " + file + " -- " + ZV_VDEC_SAMPLE + " --codec jpeg " + file + "\n"),
              std::string::npos)
        << err;
    std::remove(err_file.c_str());
    std::remove(file.c_str());
}

// Bad arguments and files are refused before anything starts.
TEST_F(vdec_sample_e2e, bad_arguments_are_refused) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--codec", "h264"}, "FILE is needed"},
        {{"/dev/null"}, "--codec is needed"},
        {{"--codec", "vp9", "/dev/null"}, "unknown codec vp9"},
        {{"--codec", "jpeg", "--size", "8x64", "/dev/null"}, "bad picture size 8x64"},
        {{"--codec", "jpeg", "--size", "96", "/dev/null"}, "bad picture size 96"},
        {{"--codec", "jpeg", "--crop", "0,0", "/dev/null"}, "--crop needs --size"},
        {{"--codec", "jpeg", "--mode", "slice", "/dev/null"}, "unknown mode slice"},
        {{"--codec", "h264", "--mode", "frame", "/dev/null"}, "frame input takes jpeg and mjpeg"},
        {{"--codec", "mjpeg", "--format", "rgb", "/dev/null"}, "unknown format rgb"},
        {{"--codec", "mjpeg", "--fifo", "-1", "/dev/null"}, "bad --fifo -1"},
        {{"--codec", "mjpeg", "--fifo", "0", "/dev/null"}, "bad --fifo 0"},
        {{"--codec", "mjpeg", "--bufs", "0", "/dev/null"}, "bad --bufs 0"},
        {{"--codec", "mjpeg", "--fifo"}, "a value is needed after --fifo"},
        {{"--codec", "mjpeg", "--rate", "2", "/dev/null"}, "unknown option --rate"},
        {{"--codec", "mjpeg", "/dev/null", "/dev/zero"}, "more than one FILE"},
        {{"--codec", "jpeg", "/nonexistent/file"}, "cannot read"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run(c.args, &out, &err), 2) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
}

// -h prints the usage and the line's meaning on stdout and decodes nothing.
TEST_F(vdec_sample_e2e, help_prints_usage_and_runs_nothing) {
    for (const char* h : {"-h", "--help"}) {
        std::string out, err;
        EXPECT_EQ(run({h, "--codec", "h264", "/nonexistent/file"}, &out, &err), 0) << h;
        EXPECT_EQ(out.rfind("usage: zv_vdec_sample --codec", 0), 0u) << out;
        EXPECT_NE(out.find("crc32(Y,U,V)"), std::string::npos) << out;
        for (const char* status : {"0 decoded", "1 failed", "2 bad arguments", "3 the codec's groups", "4 the group gave",
                                   "5 the decoder or this sample does not take"})
            EXPECT_NE(out.find(status), std::string::npos) << status;
        EXPECT_NE(out.find(std::string("quil_emu run --card 1 --file FILE -- ") + ZV_VDEC_SAMPLE + " --codec h264 FILE\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(err.empty()) << err;
    }
}

// A file the decoder finds no picture in ends with exit status 4 and one line saying why.
TEST_F(vdec_sample_e2e, a_stream_without_pictures_says_why) {
    const std::string file = work_dir() + "/vdec_sample_junk.bin";
    {
        std::vector<char> junk(48 * 1024);
        uint32_t x = 12345;
        for (char& c : junk) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>((x >> 16) & 0x7F);  // no start code: no NAL unit at all
        }
        std::ofstream f(file, std::ios::binary);
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    std::string out, err;
    EXPECT_EQ(run({"--codec", "h264", file}, &out, &err), 4) << err;
    EXPECT_NE(err.find("no sequence header"), std::string::npos) << err;
    EXPECT_NE(err.find("gave no picture: "), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
    std::remove(file.c_str());
}

// Files with no whole JPEG image, among them a start-of-image marker at byte 1 (no room for the
// end-of-image marker before it), are refused without a crash.
TEST_F(vdec_sample_e2e, files_without_an_image_are_refused) {
    const std::vector<std::vector<char>> files = {
        {'\x00', '\xFF', '\xD8', '\xFF', '\xE0', '\x00'},
        {'\x00', '\x01', '\xFF', '\xD8'},
        {'x'},
    };
    const std::string file = work_dir() + "/vdec_sample_noimage.bin";
    for (const auto& bytes : files) {
        {
            std::ofstream f(file, std::ios::binary);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::string out, err;
        EXPECT_EQ(run({"--codec", "mjpeg", file}, &out, &err), 2) << bytes.size();
        EXPECT_NE(err.find("holds no JPEG image"), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
    std::remove(file.c_str());
}

}  // namespace
