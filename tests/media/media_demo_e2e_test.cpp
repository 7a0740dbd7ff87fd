// quil_media_demo run as scripts/run.sh runs it: a host process of its own on this suite's
// emulated card (the card's own daemon and worker). Every check it makes passes, the checksums it
// prints of the image-processing outputs are those of the VPP's pixel rules, and the checksum of
// the MJPEG clip it decodes on the card is that of the reference decoder's pictures of its clip.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_test_media.hpp"
#include "real_card_suite.hpp"
#include "vpp_reference.hpp"

namespace {

// The demo's picture: a 64 x 32 NV12 ramp, chroma a repeating 128..135.
std::vector<uint8_t> demo_picture() {
    constexpr size_t w = 64, h = 32;
    std::vector<uint8_t> p(w * h * 3 / 2);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i < w * h ? (i % w) * 4 : 128 + (i & 7));
    return p;
}

// The card DMA engine's checksum: little-endian 32-bit words added, a tail word of the rest.
uint32_t word_sum(const std::vector<uint8_t>& v) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= v.size(); i += 4) sum += uint32_t(v[i]) | uint32_t(v[i + 1]) << 8 | uint32_t(v[i + 2]) << 16 | uint32_t(v[i + 3]) << 24;
    uint32_t tail = 0;
    for (size_t k = 0; i + k < v.size(); ++k) tail |= uint32_t(v[i + k]) << (8 * k);
    return sum + tail;
}

uint32_t crc32(const std::vector<uint8_t>& v) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : v) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// The value after `key` on the first output line holding it, or -1.
long long number_after(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    return std::strtoll(out.c_str() + at + key.size(), nullptr, 0);
}

class MediaDemoE2E : public rt_e2e::real_card_suite {};

TEST_F(MediaDemoE2E, EveryCheckPassesAndTheImageChecksumsMatchTheReference) {
    const std::string dir = s_platform->dir(), log = dir + "/media_demo.out", stream = dir + "/media_demo.h264";
    const std::string clip = dir + "/media_demo.mjpeg";
    auto demo = quil::emu::testing::run_as_host([&] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 250;
        ::execl(QUIL_MEDIA_DEMO, QUIL_MEDIA_DEMO, stream.c_str(), clip.c_str(), static_cast<char*>(nullptr));
        return 251;
    });
    ASSERT_TRUE(demo);
    const int rc = demo->wait(240000);  // a bound for a hung demo only
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    ASSERT_EQ(rc, 0) << "the demo's exit status; its output:\n" << out;
    EXPECT_NE(out.find(" 0 failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("[FAIL]"), std::string::npos) << out;

    const auto picture = demo_picture();
    // the group's crop (the left 32 x 32) scaled to 16 x 8 by the channel's VPP filter
    const auto group = vpp_ref::reference(picture.data(), vpp_ref::NV12, 64, 32, 64, vpp_ref::NV12, 16, 8, 16, 0, 0, 32, 32);
    EXPECT_EQ(number_after(out, "group crop-resize to 16 x 8: status "), 0) << out;
    EXPECT_EQ(number_after(out, "output checksum "), static_cast<long long>(word_sum(group))) << out;
    // the whole picture converted to RGB888 by the one-shot call
    const auto rgb = vpp_ref::reference(picture.data(), vpp_ref::NV12, 64, 32, 64, vpp_ref::RGB888, 64, 32, 192);
    EXPECT_EQ(number_after(out, "one-shot NV12 to RGB888 conversion: status "), 0) << out;
    EXPECT_EQ(number_after(out, "CRC-32 of the output "), static_cast<long long>(crc32(rgb))) << out;
    // the vision crop: boxes 16 x 16 at x 0, 16 and 32 of the first patterned 64 x 32 image
    std::vector<uint8_t> crops;
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) crops.push_back(static_cast<uint8_t>((y * 64 + i * 16 + x) * 13 + 1));
    EXPECT_EQ(number_after(out, "vision crop of three boxes: status "), 0) << out;
    EXPECT_EQ(number_after(out, "CRC-32 of the destinations "), static_cast<long long>(crc32(crops))) << out;
    std::ifstream h264(stream, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long long>(h264.tellg()), 0) << "the encoded stream was written";

    // the clip's pictures as the reference decoder gives them, NV12 rows one after the other
    std::ifstream mjpeg(clip, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(mjpeg)), std::istreambuf_iterator<char>());
    std::string error;
    const auto pictures = quil::test::media::reference_decode(quil::test::media::codec::jpeg, bytes, &error);
    ASSERT_EQ(pictures.size(), 5u) << error;
    std::vector<uint8_t> nv12;
    for (const auto& p : pictures) {
        ASSERT_EQ(p.sub_x * p.sub_y, 4) << "4:2:0";
        nv12.insert(nv12.end(), p.p8[0].begin(), p.p8[0].end());
        for (size_t k = 0; k < p.p8[1].size(); ++k) {
            nv12.push_back(p.p8[1][k]);
            nv12.push_back(p.p8[2][k]);
        }
    }
    EXPECT_EQ(number_after(out, "MJPEG clip decoded on the card: "), 5) << out;
    EXPECT_EQ(number_after(out, "CRC-32 of the pictures "), static_cast<long long>(crc32(nv12))) << out;
}

// -h prints the usage and writes no file (it used to be taken as the output's name); an unknown
// option is refused with status 2 before the card is opened.
TEST_F(MediaDemoE2E, HelpPrintsUsageAndWritesNothing) {
    const std::string dir = s_platform->dir(), log = dir + "/media_demo_help.out";
    for (const char* arg : {"-h", "--bogus"}) {
        auto demo = quil::emu::testing::run_as_host([&] {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.c_str()) != 0) return 250;
            ::execl(QUIL_MEDIA_DEMO, QUIL_MEDIA_DEMO, arg, static_cast<char*>(nullptr));
            return 251;
        });
        ASSERT_TRUE(demo);
        const int rc = demo->wait(60000);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        const std::string out = text.str();
        EXPECT_EQ(rc, std::string(arg) == "-h" ? 0 : 2) << arg << ": " << out;
        EXPECT_NE(out.find("usage: quil_media_demo [H264_OUT [MJPEG_OUT]]"), std::string::npos) << out;
        EXPECT_EQ(out.find("passed"), std::string::npos) << out;  // no check ran
        EXPECT_FALSE(std::ifstream(dir + "/" + arg).good()) << arg;
    }
}

}  // namespace
