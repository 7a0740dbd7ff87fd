// The DSP proxy end to end: QUIL_DSP_* from this host process over the emulated card to the
// worker's DSP rows, the program load through a shared-memory file of the card, and libzv_dsp.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_dsp_api.h"
#include "quil_emu/card_ns.hpp"

namespace {

using namespace media_e2e;

// The status these tests expect when a pointer argument is null: the path of a load, the handle or
// message of a send, the output record of a query.
constexpr ZV_S32 nil = static_cast<ZV_S32>(0x81300702u);

// Standard reflected CRC-32, one bit at a time: the register starts as all ones and is inverted at
// the end, so an empty vector gives 0. Tests compare this host-side value with the one the core
// returns, which shows that the whole image arrived unchanged.
uint32_t crc32(const std::vector<uint8_t>& v) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : v) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// A program file of the test, removed at scope exit.
struct program_file {
    explicit program_file(const std::vector<uint8_t>& bytes) {
        char tmpl[] = "/tmp/quil_dsp_prog_XXXXXX";
        int fd = ::mkstemp(tmpl);
        // mkstemp writes the final name into tmpl, so the path can only be copied after that call.
        path = tmpl;
        if (fd >= 0) {
            // An empty vector still leaves a zero-length file; the refusal tests use it as an
            // empty program and as the base of a huge one.
            if (!bytes.empty()) {
                EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            }
            ::close(fd);
        }
    }
    ~program_file() { ::unlink(path.c_str()); }
    std::string path;
};

class DspProxyE2E : public suite {
protected:
    void TearDown() override {
        // Both cores are switched off whatever the test did, so no powered core is carried over.
        // Results are ignored because powering off a core that is not on answers ZV_DSP_OPEN_FAIL.
        // This has to come before the base class teardown.
        if (rt_e2e::real_card_built() && s_platform) {
            (void)QUIL_DSP_PowerOff(ZV_DSP_ID_0);
            (void)QUIL_DSP_PowerOff(ZV_DSP_ID_1);
        }
        suite::TearDown();
    }
    // The names left in the card's "/dev/shm".
    static std::vector<std::string> card_shm() {
        std::vector<std::string> names;
        const std::string dir = quil::emu::card_root(s_platform->dir(), 1) + "/dev/shm";
        if (DIR* d = ::opendir(dir.c_str())) {
            // Skipping names that start with a dot drops "." and "..". A directory that cannot be
            // opened yields an empty list as well.
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // Powers, loads and enables `dsp` with `bytes`; its answer's CRC.
    static uint32_t load_and_ask(ZV_DSP_ID_E dsp, const std::vector<uint8_t>& bytes) {
        program_file f(bytes);
        // The order is fixed: loading or enabling an unpowered core gives ZV_DSP_OPEN_FAIL, and
        // enabling one with no program gives ZV_DSP_READ_FAIL.
        EXPECT_EQ(QUIL_DSP_PowerOn(dsp), 0);
        EXPECT_EQ(QUIL_DSP_LoadBin(dsp, f.path.c_str(), ZV_DSP_MEM_TYPE_IRAM), 0);
        EXPECT_EQ(QUIL_DSP_EnableCore(dsp), 0);
        // The answer repeats the command, the message id and the first body word. The last body
        // word goes out as 6 and comes back as the CRC of the loaded image.
        ZV_DSP_MESSAGE_T msg{0x10, 0x20, {1, 2, 3, 4, 5, 6}}, out{};
        ZV_DSP_HANDLE h = -1;
        EXPECT_EQ(QUIL_DSP_PRC(&h, &msg, dsp, ZV_DSP_PRI_1), 0);
        EXPECT_EQ(QUIL_DSP_Query(dsp, h, &out, ZV_TRUE), 0);
        EXPECT_EQ(out.u32CMD, 0x10u);
        EXPECT_EQ(out.u32MsgId, 0x20u);
        EXPECT_EQ(out.u32Body[0], 1u);
        return out.u32Body[5];
    }
};

TEST_F(DspProxyE2E, AHostProgramIsLoadedAndItsCrcAnswered) {
    // 100001 bytes is 24 pages of 4 KiB plus 1697 bytes, so the image does not end on a page
    // boundary.
    const auto bytes = pattern(100001, 17);
    EXPECT_EQ(load_and_ask(ZV_DSP_ID_0, bytes), crc32(bytes));
    EXPECT_TRUE(card_shm().empty());
    EXPECT_GE(counter("dsp.loads"), 1);
}

TEST_F(DspProxyE2E, TwoLoadsAtOnceKeepTheirOwnImages) {
    // The images differ in both length and content, so a mix-up between the two loads would show
    // as a wrong CRC.
    const auto a = pattern(70000, 1), b = pattern(90000, 2);
    auto other = std::async(std::launch::async, [&] {
        // The new thread needs a runtime context of its own before it can call the card. If that
        // fails it returns 0, which then fails the CRC comparison below.
        quilrtContext ctx = nullptr;
        if (quilrtCreateContext(&ctx, 1) != 0)
            return 0u;
        const uint32_t crc = load_and_ask(ZV_DSP_ID_1, b);
        quilrtDestroyContext(ctx);
        return crc;
    });
    EXPECT_EQ(load_and_ask(ZV_DSP_ID_0, a), crc32(a));
    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(other.get(), crc32(b));
    EXPECT_TRUE(card_shm().empty());
}

TEST_F(DspProxyE2E, FilesThatAreNoProgram) {
    // With the core powered, the refusals below come from the file and not from ZV_DSP_OPEN_FAIL.
    ASSERT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_0), 0);
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, "/tmp", ZV_DSP_MEM_TYPE_IRAM), static_cast<ZV_S32>(0x81340701u));
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, "/no/such/program", ZV_DSP_MEM_TYPE_IRAM), static_cast<ZV_S32>(0x81340701u));
    program_file empty({});
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, empty.path.c_str(), ZV_DSP_MEM_TYPE_IRAM), static_cast<ZV_S32>(0x81300707u));
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, nullptr, ZV_DSP_MEM_TYPE_IRAM), nil);
    // an image of 4 GiB or more is refused, not cut to its low 32 bits
    program_file huge({});
    // truncate extends the file without writing data. The low 32 bits of 1 << 32 are 0, so a cut
    // size would look like the empty file above and give 0x81300707 instead of 0x81340701.
    ASSERT_EQ(::truncate(huge.path.c_str(), static_cast<off_t>(1ull << 32)), 0);
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, huge.path.c_str(), ZV_DSP_MEM_TYPE_IRAM), static_cast<ZV_S32>(0x81340701u));
    // nothing loaded: the core cannot be enabled
    EXPECT_EQ(QUIL_DSP_EnableCore(ZV_DSP_ID_0), ZV_DSP_READ_FAIL);
}

TEST_F(DspProxyE2E, AnUnmappableImageAddressLeavesNoSharedMemory) {
    ASSERT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_0), 0);
    // The request is packed by hand because QUIL_DSP_LoadBin takes a file path and offers no way
    // to choose the image address.
    quil::proxy::native<quil::pkg::host::dsp_request, quil::pkg::host::dsp_response> raw(
        quil::pkg::native::module::DSP);
    for (uint32_t size : {4096u, 0u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(raw.m_req.pack(quil::pkg::native::DSP_API::ZV_DSP_LoadBin, ZV_DSP_ID_0, uint64_t{0x7FFF0000000ull},
                                   size, ZV_DSP_MEM_TYPE_IRAM));
        // A zero here only means the exchange worked; the outcome of the load is the status
        // unpacked from the reply.
        ASSERT_EQ(raw.invoke(-1, nullptr), 0);
        int32_t status = 0;
        ASSERT_TRUE(raw.m_rsp.unpack(quil::pkg::native::DSP_API::ZV_DSP_LoadBin, &status));
        EXPECT_EQ(status, ZV_DSP_READ_FAIL);
        EXPECT_TRUE(card_shm().empty());
    }
}

TEST_F(DspProxyE2E, APendingMessageIsBusyThenAnswered) {
    const auto bytes = pattern(4096, 4);
    program_file f(bytes);
    ASSERT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_1), 0);
    ASSERT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_1, f.path.c_str(), ZV_DSP_MEM_TYPE_SRAM), 0);
    ZV_DSP_MESSAGE_T msg{7, 8, {}}, out{};
    ZV_DSP_HANDLE h = -1;
    EXPECT_EQ(QUIL_DSP_PRC(&h, &msg, ZV_DSP_ID_1, ZV_DSP_PRI_0), ZV_DSP_SEND_CMD_FAIL);  // not enabled
    ASSERT_EQ(QUIL_DSP_EnableCore(ZV_DSP_ID_1), 0);
    ASSERT_EQ(hw("dsp.never_answer", "1"), "ok");
    ASSERT_EQ(QUIL_DSP_PRC(&h, &msg, ZV_DSP_ID_1, ZV_DSP_PRI_0), 0);
    // The same handle goes through each state: busy without blocking, timed out when blocking,
    // then answered once the switch is cleared. A timeout therefore does not use up the message.
    EXPECT_EQ(QUIL_DSP_Query(ZV_DSP_ID_1, h, &out, ZV_FALSE), ZV_DSP_BUSY);
    EXPECT_EQ(QUIL_DSP_Query(ZV_DSP_ID_1, h, &out, ZV_TRUE), ZV_DSP_QUERY_TIMEOUT_FAIL);
    ASSERT_EQ(hw("dsp.never_answer", "0"), "ok");
    EXPECT_EQ(QUIL_DSP_Query(ZV_DSP_ID_1, h, &out, ZV_TRUE), 0);
    EXPECT_EQ(out.u32CMD, 7u);
    EXPECT_EQ(out.u32Body[5], crc32(bytes));
    EXPECT_EQ(QUIL_DSP_Query(ZV_DSP_ID_1, h, &out, ZV_TRUE), ZV_DSP_PARA_FAIL);  // taken already
    EXPECT_EQ(QUIL_DSP_PRC(nullptr, &msg, ZV_DSP_ID_1, ZV_DSP_PRI_0), nil);
    EXPECT_EQ(QUIL_DSP_PRC(&h, nullptr, ZV_DSP_ID_1, ZV_DSP_PRI_0), nil);
    EXPECT_EQ(QUIL_DSP_Query(ZV_DSP_ID_1, h, nullptr, ZV_TRUE), nil);
}

// Under dsp.delay_us a core answers a message no earlier than that long after it was sent (a
// query that waits in vain is asked again).
TEST_F(DspProxyE2E, ACoreTakesTheDelayPerMessage) {
    const auto bytes = pattern(256, 6);
    program_file f(bytes);
    ASSERT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_0), 0);
    ASSERT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, f.path.c_str(), ZV_DSP_MEM_TYPE_IRAM), 0);
    ASSERT_EQ(QUIL_DSP_EnableCore(ZV_DSP_ID_0), 0);
    ASSERT_EQ(hw("dsp.delay_us", "200000"), "ok");
    ZV_DSP_MESSAGE_T msg{3, 4, {}}, out{};
    ZV_DSP_HANDLE h = -1;
    // The clock is read before the send and again before the delay is reset, so the interval
    // covers the full 200000 us and excludes the reset call.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(QUIL_DSP_PRC(&h, &msg, ZV_DSP_ID_0, ZV_DSP_PRI_0), 0);
    ZV_S32 rc = ZV_DSP_QUERY_TIMEOUT_FAIL;
    // Only a timeout is retried, at most 30 times; any other status ends the loop and is checked
    // below.
    for (int i = 0; i < 30 && rc == ZV_DSP_QUERY_TIMEOUT_FAIL; ++i) rc = QUIL_DSP_Query(ZV_DSP_ID_0, h, &out, ZV_TRUE);
    const auto answered = std::chrono::steady_clock::now();
    // The delay is cleared before rc is asserted, so a failed query does not leave it set.
    ASSERT_EQ(hw("dsp.delay_us", "0"), "ok");
    ASSERT_EQ(rc, 0);
    EXPECT_GE(answered - sent, std::chrono::milliseconds(200));
    EXPECT_EQ(out.u32CMD, 3u);
    EXPECT_EQ(out.u32Body[5], crc32(bytes));
}

TEST_F(DspProxyE2E, CallsOutOfOrderAndAFailingPowerOn) {
    const auto bytes = pattern(64, 4);
    program_file f(bytes);
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, f.path.c_str(), ZV_DSP_MEM_TYPE_IRAM), ZV_DSP_OPEN_FAIL);
    EXPECT_EQ(QUIL_DSP_EnableCore(ZV_DSP_ID_0), ZV_DSP_OPEN_FAIL);
    EXPECT_EQ(QUIL_DSP_PowerOff(ZV_DSP_ID_0), ZV_DSP_OPEN_FAIL);
    EXPECT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_BUTT), ZV_DSP_PARA_FAIL);
    ASSERT_EQ(hw("dsp.poweron_fail", "1"), "ok");
    EXPECT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_0), ZV_DSP_POWERON_FAIL);
    ASSERT_EQ(hw("dsp.poweron_fail", "0"), "ok");
    EXPECT_EQ(QUIL_DSP_PowerOn(ZV_DSP_ID_0), 0);
    // The core is on by now, so the bad memory type is what gets refused; the same call on an
    // unpowered core would give ZV_DSP_OPEN_FAIL.
    EXPECT_EQ(QUIL_DSP_LoadBin(ZV_DSP_ID_0, f.path.c_str(), ZV_DSP_MEM_TYPE_BUTT), ZV_DSP_PARA_FAIL);
    // Disabling succeeds on a core that is powered but was never enabled.
    EXPECT_EQ(QUIL_DSP_DisableCore(ZV_DSP_ID_0), 0);
    EXPECT_EQ(QUIL_DSP_PowerOff(ZV_DSP_ID_0), 0);
}

}  // namespace
