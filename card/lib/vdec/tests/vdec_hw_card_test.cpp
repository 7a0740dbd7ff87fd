// The decoder hardware layer from card processes on an emulated card, in both driver modes:
// identification and features, register images run on the decoder model (stream boundaries,
// tags, rows, the start rule, the listener), command buffers (their words against what the
// model executed, virtual cores, aborts, time-outs) and a process killed while it holds the
// decoder.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "ppu.h"
#include "ppu_cfg.h"
#include "ppu_fbc.h"
#include "quil_dev.h"
#include "regmap/regmap_ids.h"
#include "vdec_base.h"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_strm_window.h"
#include "zv_sys_api.h"

namespace {

using zv::test::vdec_card_suite;
using zv::test::stat_value;

constexpr uint64_t k_strm = 0x4E000000ull;  // stream windows, output pictures: card DDR no one else uses here
// A picture here is 4 * 36 macroblocks of 384 bytes (256 luma, 128 chroma), 55296 bytes in all, so
// an output at this address stays far below k_dmv, 7 MiB further up.
constexpr uint64_t k_luma = 0x4E100000ull;
constexpr uint64_t k_dmv = 0x4E800000ull;
// Each command buffer takes 8192 bytes from here, in the order of its id: buffer 2 begins at
// 0x90004000.
constexpr uint64_t k_cmd_pool = 0x90000000ull;
// The same number goes into the init record, the reservations and the abort flag. An abort set for
// another group would not end the waits these cases start.
constexpr ZV_U32 k_grp = 3;

// [phys, phys + len) of card memory, mapped through "/dev/mem".
class card_window {
public:
    // Nothing is thrown on failure: a failed open leaves m_ptr null and a failed map leaves it
    // MAP_FAILED, so users ask ok() for both. The physical address goes in as the file offset;
    // each address passed in this file is a multiple of 4096, as a mapping needs.
    card_window(uint64_t phys, size_t len) : m_len(len) {
        m_fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
        if (m_fd >= 0) m_ptr = quil_dev_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(phys));
    }
    // A window that was only half built, opened but not mapped, still has its descriptor closed
    // here, because the two conditions are tested apart.
    ~card_window() {
        if (m_ptr && m_ptr != MAP_FAILED) quil_dev_munmap(m_ptr, m_len);
        if (m_fd >= 0) quil_dev_close(m_fd);
    }
    bool ok() const { return m_ptr && m_ptr != MAP_FAILED; }
    uint8_t* bytes() const { return static_cast<uint8_t*>(m_ptr); }
    // Volatile, because the decoder model writes this memory without the compiler seeing it: a
    // plain pointer would let it reuse a value read before the run.
    volatile uint32_t* words() const { return static_cast<volatile uint32_t*>(m_ptr); }

private:
    int m_fd = -1;
    void* m_ptr = nullptr;
    size_t m_len;
};

// EXPECT_ZERO is written both with and without a trailing 0 argument. The defaulted second
// parameter accepts either form, and only the first value counts.
int zero_pick(int rc, int = 0) { return rc; }
// Variadic because the lambdas passed to it hold commas outside parentheses, such as in "ZV_U32 a
// = 0, b = 0", which the preprocessor takes as argument separators; __VA_ARGS__ joins the pieces
// again. The check is an EXPECT, so the lines after a failed card process still run.
#define EXPECT_ZERO(...)                      \
    do {                                      \
        const int rc_ = zero_pick(__VA_ARGS__); \
        EXPECT_EQ(rc_, 0);                    \
    } while (0)

// Log lines of the card process that runs a case (the tap sees every line of the library).
std::mutex g_log_mtx;
// Guarded by g_log_mtx, since lines arrive from the case's helper threads as well as from its main
// thread.
std::vector<std::string> g_log;
// Every line is kept whatever its level; the level only decides what is echoed to stderr when
// VDEC_TEST_LOG is set. The cases can therefore look for lines that are never printed.
void tap(ZV_S32 level, const ZV_CHAR* line) {
    if (level <= 3 && std::getenv("VDEC_TEST_LOG")) std::fprintf(stderr, "%s", line);
    std::lock_guard<std::mutex> lock(g_log_mtx);
    g_log.emplace_back(line);
}
// Searches the whole log from its start, so a line of an earlier step matches too. A case that
// waits for the same text a second time must clear g_log first.
bool logged(const std::string& needle) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    for (const auto& l : g_log)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}
// Waits (bounded, for a hung case) until a line holding `needle` was logged.
bool wait_logged(const std::string& needle) {
    // 100000 rounds of at least 1 ms: a hung case gives up after about 100 seconds and returns
    // false, which the caller's check then reports.
    for (int i = 0; i < 100000; ++i) {
        if (logged(needle)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Thread `tid` of this process sleeps in the futex call now.
bool in_futex_wait(pid_t tid) {
    // The first word of this file is the number of the system call the thread is blocked in, or
    // "running" when it is not blocked, which never equals a number. For a thread that has not
    // stored its id yet (tid 0) the open fails, the word stays empty and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string nr;
    in >> nr;
    return tid > 0 && nr == std::to_string(SYS_futex);
}

// From a card process: a statistic of the decoder driver.
long long vdec_stat(const std::string& key) {
    // A card process has to ask through the emulator's client. The fixture's stats() reads the
    // same node from the test process, so the two give comparable numbers.
    return stat_value(quil::emu::client::node_control(1, "/dev/zv_vdec", ""), key);
}

// A register image of one picture: the stream window and picture size set by field id.
struct picture {
    ZV_U32 mode = ZV_VDEC_MODE_H264;
    // 4 by 36 macroblocks is 64 by 576 luma samples. The 36 rows are what a complete run reports
    // in VDF_DEC_ROWS, and they leave room for runs cut short at row 30.
    ZV_U32 width_mb = 4, height_mb = 36;
    // In bytes: where the data begins in the stream buffer, how much data there is, and how large
    // the buffer is. With a ring layout start + len may exceed size, and the data goes on at the
    // buffer's beginning.
    ZV_U32 start = 0, len = 0, size = 4096;
    StrmLayout layout = STRM_LINEAR8;
    // Output addresses left at 0 do not count as bad ones: such a run still ends with
    // ZV_VDEC_STS_RDY, whereas an address like 0x1000 ends in a bus error.
    uint64_t base = k_strm, luma = 0, dmv = 0;
    ZV_U32 extra_reg = 0, extra_value = 0;  // one more register word to set, when extra_reg != 0
};

// The image must hold ZV_VDEC_REG_WORDS words. All of it is cleared first, so the same array can
// be built again after a run has written the decoder's registers back into it; without that, old
// status bits would go into the next run.
void build_image(const picture& p, ZV_U32* image) {
    std::memset(image, 0, ZV_VDEC_REG_BYTES);
    image[0] = ZV_VDEC_VCMD_HW_ID;
    SetDecRegister(image, VDF_DEC_MODE, p.mode);
    SetDecRegister(image, VDF_PIC_WIDTH_MB, p.width_mb);
    SetDecRegister(image, VDF_PIC_HEIGHT_MB, p.height_mb);
    SetStreamWindow(image, p.base, p.size, p.start, p.len, p.layout);
    // Addresses are 64 bits wide and the registers 32, so each goes in as two fields: 0x4E100000
    // gives a low part of 0x4E100000 and a high part of 0.
    SetDecRegister(image, VDF_OUT_LUMA_LO, static_cast<ZV_U32>(p.luma));
    SetDecRegister(image, VDF_OUT_LUMA_HI, static_cast<ZV_U32>(p.luma >> 32));
    SetDecRegister(image, VDF_DMV_LO, static_cast<ZV_U32>(p.dmv));
    SetDecRegister(image, VDF_DMV_HI, static_cast<ZV_U32>(p.dmv >> 32));
    if (p.extra_reg) image[p.extra_reg] |= p.extra_value;
}

// Atomic because the listener's thread counts up while the case's thread polls. The counter
// belongs to one card process and goes on over several runs, so users either set it to 0 or
// compare with an earlier value.
std::atomic<int> g_callbacks{0};
// A plain word is enough: on_done writes it before it raises g_callbacks, and readers look at it
// only after they saw the raised count.
ZV_U32 g_status_seen = 0;
// The argument is the run's status array in command-buffer mode and null in register mode. Word 1
// is the copy of register 1, which holds the decoder's status from bit 11 up.
void on_done(ZV_VOID* arg, ZV_S32) {
    if (arg) g_status_seen = static_cast<ZV_U32*>(arg)[1];
    g_callbacks.fetch_add(1);
}

// Runs one picture of `image` on an instance of `client` in the driver's mode; the image then
// holds the registers the decoder wrote back. 0, or the failed step's line.
int run_image(ZV_U32 client, ZV_U32* image, ZV_U32* cmdbuf_id = nullptr) {
    DwlInitRecord rec{k_grp, ZV_ID_VDEC, client, -1, 0};
    DARUDEDWL* d = DWLInit(&rec);
    CARD_CHECK(d);
    if (!d->vcmd_used) {
        ZV_S32 core = -1;
        // The core must be held before any register goes to it: the driver refuses pushes to a
        // core the process has not reserved.
        CARD_CHECK_EQ(DWLReserveHw(d, &core, client), 0);
        DWLSetIRQCallback(d, core, on_done, nullptr);
        DecRegsFlushToHw(d, core, image, 3);
        // Byte offset 4 is register 1, whose bit 0 starts the run. The bit is added only in this
        // last write, after the flush has put all other registers in place; started earlier, the
        // core could read half an image.
        DWLEnableHw(d, core, 4, image[1] | 1u);
        CARD_CHECK_EQ(DWLWaitHwReady(d, core), 0);
        // The registers are fetched while the core is still held. After the release another
        // process may reserve it and overwrite them.
        DecRegsRefreshFromHw(d, core, image, 3);
        CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
    } else {
        ZV_U32 id = 0;
        // Static, because the listener's thread is given this array as the callback argument and
        // writes the status words into it; an array on the stack would tie that thread to this
        // frame.
        static ZV_U32 status[8];
        // Taken before the buffer is started. A callback that arrives while this thread is still
        // in its own wait is then counted too, not missed.
        const int before = g_callbacks.load();
        CARD_CHECK_EQ(DWLReserveCmdBuf(d, client, 64, 64, &id, k_grp), 0);
        CARD_CHECK_EQ(DWLCmdBufSetRegs(d, id, image, status, 0), 0);
        CARD_CHECK_EQ(DWLSetIRQCallback(d, static_cast<ZV_S32>(id), on_done, status), 0);
        image[1] |= 1u;
        const ZV_U32 dbg[1] = {k_grp};
        CARD_CHECK_EQ(DWLEnableCmdBuf(d, id, nullptr, dbg), 0);
        CARD_CHECK_EQ(DWLWaitCmdBufReady(d, id, dbg), 0);
        // The listener is told of the same buffer: its call comes before the buffer goes.
        for (int i = 0; i < 20000 && g_callbacks.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CARD_CHECK(g_callbacks.load() > before);
        // The id is handed out before the release. The caller can use it afterwards to find the
        // buffer's words in the pool or its trace in the driver.
        if (cmdbuf_id) *cmdbuf_id = id;
        CARD_CHECK_EQ(DWLReleaseCmdBuf(d, id), 0);
    }
    CARD_CHECK_EQ(DWLRelease(d), 0);
    return 0;
}

// Stream bytes for the boundary table.
std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The two lengths of a start code in an H.264 or HEVC byte stream. Mixing them in the table shows
// that the end position is that of the code's first byte, whichever length it has.
const std::vector<uint8_t> sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};
// Payload filler without a zero byte, so it can never form a start code by itself or with its
// neighbours.
const std::vector<uint8_t> pad10(10, 0x11);

// A plain H.264 picture's two slices at the start of the stream window, and its record.
picture plain_picture(card_window& strm) {
    // 0x65 is an IDR slice and 0x41 a non-IDR one. The second bytes, 0x88 and 0x9A, both begin
    // with a 1 bit, which codes first macroblock 0, so the second slice opens another picture. The
    // decoder stops in front of it, at byte 4 + 2 + 10 = 16 of the 21, and ends ready; without it
    // the data would run out first.
    const auto data = bytes({sc4, {0x65, 0x88}, pad10, sc3, {0x41, 0x9A}});
    std::memcpy(strm.bytes(), data.data(), data.size());
    picture p;
    p.len = static_cast<ZV_U32>(data.size());
    return p;
}

// One slice of a plain H.264 picture runs through the normal path and ends ready: 0 when it does.
int a_plain_picture_runs() {
    card_window strm(k_strm, 4096);
    picture p = plain_picture(strm);
    static ZV_U32 image[ZV_VDEC_REG_WORDS];
    build_image(p, image);
    CARD_CHECK_EQ(run_image(1, image), 0);
    CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_RDY);
    return 0;
}

// The parameter is the driver mode, "cmdbuf" or "register". The test process changes the emulated
// driver through sw() and reads its counters; the library itself runs in card processes, which
// report back by their return value.
class vdec_hw_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ZV_VdecLogSetTap(tap);  // card processes forked from here log through it
        vdec_card_suite::SetUp();
    }
    // the runs' data are made-up pictures: the model finds their ends and marks their rows
    // (pixels=0), where its pixel engine would fail each one it cannot decode
    switch_list switches() const override {
        // Two cores and a time-out of one second are the starting point, and cases override them
        // through sw(). A case that resets the node midway sets "pixels" to 0 again before it runs
        // further made-up pictures.
        return {{"mode", GetParam()}, {"cores", "2"}, {"timeout_ms", "1000"}, {"pixels", "0"}};
    }
    void TearDown() override {
        // The reset comes first so that a run held by never_complete ends. After it the driver
        // must come down to no holdings at all, so a core or buffer left behind by a case fails
        // that case and not a later one.
        s_platform->node_control(1, "/dev/zv_vdec", "reset");
        EXPECT_TRUE(holdings_become(0)) << stats();
    }
    bool cmdbuf() const { return std::string(GetParam()) == "cmdbuf"; }
    static std::string stats() { return s_platform->node_control(1, "/dev/zv_vdec", ""); }
    // The answer is "ok" for an accepted switch, which callers assert, since a refused switch
    // would leave the case testing the default. For "trace" the answer is the text of the commands
    // the model executed for that buffer.
    static std::string sw(const std::string& key, const std::string& value) {
        return s_platform->node_control(1, "/dev/zv_vdec", key, value);
    }
    // Waits (bounded, for a hung case) until the driver's holdings are `n`.
    static bool holdings_become(long long n) {
        // Polled, because the driver may let go of a dead process's holdings some time after the
        // process has ended.
        for (int i = 0; i < 100000; ++i) {
            if (stat_value(stats(), "holdings") == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Cases run in cmdbuf mode only: that mode's own, or the same in every mode.
class vdec_hw_card_cmdbuf : public vdec_hw_card {};

// Cases run in register mode only: that mode's own, or the same in every mode.
class vdec_hw_card_register : public vdec_hw_card {};

// ---- identification, features, fuse limits ----

TEST_P(vdec_hw_card, identification_and_features) {
    const bool vcmd = cmdbuf();
    EXPECT_ZERO(on_vdec_card([vcmd] {
                  // Client type 1 has command-buffer cores only in that mode. The plain core count
                  // in the next check is 2 in both.
                  CARD_CHECK_EQ(DWLVcmdCores(1), vcmd ? 2u : 0u);
                  CARD_CHECK_EQ(DWLReadAsicCoreCount(1), 2u);
                  CARD_CHECK_EQ(DWLReadAsicCoreCount(3), 2u);  // two JPEG cores
                  CARD_CHECK_EQ(DWLReadAsicID(1), ZV_VDEC_VCMD_HW_ID);
                  // From here to the next comparison of the counter no request may be sent: the id
                  // of type 1 is already cached, and types 0 and 18 are answered with 0 by the
                  // library itself.
                  const ZV_U64 sent = DWLRequestCount();
                  CARD_CHECK_EQ(DWLReadAsicID(1), ZV_VDEC_VCMD_HW_ID);  // cached: nothing sent
                  CARD_CHECK_EQ(DWLReadAsicID(0), 0u);
                  CARD_CHECK_EQ(DWLReadAsicID(18), 0u);
                  CARD_CHECK_EQ(DWLReadHwBuildID(0), 0u);
                  CARD_CHECK_EQ(DWLReadHwBuildID(18), 0u);
                  CARD_CHECK_EQ(DWLRequestCount(), sent);
                  CARD_CHECK_EQ(DWLReadHwBuildID(1), 0x1FBEu);
                  CARD_CHECK_EQ(DWLReadHwBuildID(3), 0x1FBEu);
                  CARD_CHECK_EQ(DWLReadAsicID(3), ZV_VDEC_VCMD_HW_ID);
                  // The client types the runs further down use: 1 with H.264, 3 with JPEG, 12 with
                  // HEVC.
                  for (ZV_U32 ct : {1u, 3u, 12u}) {
                      DwlInitRecord rec{k_grp, ZV_ID_VDEC, ct, -1, 0};
                      DARUDEDWL* d = DWLInit(&rec);
                      CARD_CHECK(d);
                      CARD_CHECK(rec.dev_fd >= 0);
                      CARD_CHECK_EQ(d->vcmd_used, vcmd ? 1u : 0u);
                      CARD_CHECK_EQ(d->num_cores, 2u);
                      CARD_CHECK_EQ(DWLRelease(d), 0);
                  }
                  // Types without a decoder, inside and beyond the range, get no instance; the
                  // null return is the only sign of it.
                  for (ZV_U32 ct : {0u, 2u, 15u, 18u}) {
                      DwlInitRecord rec{k_grp, ZV_ID_VDEC, ct, -1, 0};
                      CARD_CHECK(DWLInit(&rec) == nullptr);
                  }
                  // Two video instances are one; a pointer that is not current is refused.
                  DwlInitRecord r1{k_grp, ZV_ID_VDEC, 1, -1, 0}, r2{k_grp, ZV_ID_VDEC, 12, -1, 0};
                  DARUDEDWL* a = DWLInit(&r1);
                  DARUDEDWL* b = DWLInit(&r2);
                  // Both video types share one instance, but each DWLInit needs its own
                  // DWLRelease. The listener has stopped only after the second one, which the
                  // check below them shows.
                  CARD_CHECK(a && a == b);
                  // A zeroed object on the stack stands for a pointer DWLInit never gave out. Its
                  // release must return -1 and leave the count of the real instance alone, or the
                  // two releases that follow would not both succeed.
                  DARUDEDWL stranger{};
                  CARD_CHECK_EQ(DWLRelease(&stranger), -1);
                  CARD_CHECK_EQ(DWLRelease(a), 0);
                  CARD_CHECK_EQ(DWLRelease(b), 0);
                  CARD_CHECK_EQ(DWLListenerRunning(), 0);
                  const DecHwFeatures* f = nullptr;
                  CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(1, &f), 0);
                  CARD_CHECK(f);
                  CARD_CHECK_EQ(f->word[0], 0x1FBEu);
                  CARD_CHECK_EQ(f->word[2], 1u);   // HEVC
                  CARD_CHECK(f->word[7] || f->word[8]);  // H.264
                  CARD_CHECK_EQ(f->word[86], 3u);  // post-processor units
                  CARD_CHECK_EQ(f->word[72], 1u);  // ring buffer
                  CARD_CHECK_EQ(f->word[78], 1u);  // low latency
                  CARD_CHECK_EQ(f->word[61], 1u);  // 64-bit addresses
                  // A missing output pointer is an error, but an unknown client type is not: that
                  // returns 0 and sets the record to null. A caller therefore has to test the
                  // record as well as the return value.
                  CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(1, nullptr), -1);
                  CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(18, &f), 0);
                  CARD_CHECK(f == nullptr);
                  return 0;
              }),
              0);
}

// A post-processor configuration is the instance's three unit records: only those bytes are
// read, and a buffer id beyond the command buffers or a core beyond the cores is refused.
TEST_P(vdec_hw_card, post_processor_configuration_copies_its_unit_records) {
    const bool vcmd = cmdbuf();
    EXPECT_ZERO(on_vdec_card([vcmd] {
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                  DARUDEDWL* d = DWLInit(&rec);
                  CARD_CHECK(d);
                  // Three unit records, one for each post-processor unit.
                  const size_t n = 3 * sizeof(PpUnitIntConfig);
                  // As large as the destination, so that a copy of too many bytes would bring 0xEE
                  // into the stored configuration and not read past the array.
                  std::vector<ZV_U8> src(sizeof(DwlPpConfig::config), 0xEE);  // beyond n: not the caller's
                  std::fill(src.begin(), src.begin() + static_cast<long>(n), 0x5A);
                  // The index means a different thing in each mode: a command buffer's id in one,
                  // a core's number in the other. With two cores, 1 is the last core accepted and
                  // 2 the first one refused.
                  const ZV_S32 index = vcmd ? 0 : 1;
                  if (vcmd) {
                      ZV_U32 id = 0;
                      CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &id, k_grp), 0);
                      CARD_CHECK_EQ(DWLReadPpConfigure(d, static_cast<ZV_S32>(id), src.data(), 0x1000, 7), 0);
                      CARD_CHECK_EQ(DWLReleaseCmdBuf(d, id), 0);
                      CARD_CHECK_EQ(DWLReadPpConfigure(d, 300, src.data(), 0x1000, 7), -1);
                  } else {
                      CARD_CHECK_EQ(DWLReadPpConfigure(d, index, src.data(), 0x1000, 7), 0);
                      CARD_CHECK_EQ(DWLReadPpConfigure(d, 2, src.data(), 0x1000, 7), -1);
                  }
                  bool copied = false;
                  // The entry is found by the bus address given above, since the buffer's id is
                  // chosen at run time. It must hold 0x5A in its first n bytes and 0 after them;
                  // `copied` makes sure the loop did not pass for lack of a match.
                  for (const DwlPpConfig& c : d->pp_config) {
                      if (c.bus_address != 0x1000) continue;
                      copied = true;
                      for (size_t i = 0; i < sizeof(c.config); ++i) CARD_CHECK_EQ(c.config[i], i < n ? 0x5A : 0);
                  }
                  CARD_CHECK(copied);
                  CARD_CHECK_EQ(DWLReadPpConfigure(d, index, nullptr, 0, 0), -1);
                  CARD_CHECK_EQ(DWLRelease(d), 0);
                  return 0;
              }),
              0);
}

// Two ids, each looked up in its own card process: one that has a record and one that has none.
TEST_P(vdec_hw_card, build_id_selects_the_feature_record) {
    ASSERT_EQ(sw("build_id", "0x1FB1"), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  const DecHwFeatures* f = nullptr;
                  CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(12, &f), 0);
                  CARD_CHECK_EQ(f - DWLHwFeatureTable(), 11);
                  return 0;
              }),
              0);
    ASSERT_EQ(sw("build_id", "0x1234"), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  const DecHwFeatures* f = nullptr;
                  CARD_CHECK_EQ(DWLGetReleaseHwFeaturesByClientType(1, &f), 0);
                  // An id without a record gives the entry behind the last known one, whose words
                  // are 0. The pointer is not null in that case, so callers can read features from
                  // it and find none.
                  CARD_CHECK_EQ(f - DWLHwFeatureTable(), DEC_HW_FEATURE_RECORDS);
                  CARD_CHECK_EQ(f->word[0], 0u);
                  return 0;
              }),
              0);
    ASSERT_EQ(sw("build_id", "0x1FBE"), "ok");
}

TEST_P(vdec_hw_card, fuse_limits_the_configuration_and_the_record_is_read_once) {
    ASSERT_EQ(sw("config.50", std::to_string((1u << 28) | (1u << 22) | (1u << 29) | 4096)), "ok");
    // Clearing bits 16 and 24 turns 0xFFFF8CC0 into 0xFEFE8CC0. The configuration word above asks
    // for more than this fuse word permits, so the record read below must show the lower values.
    ASSERT_EQ(sw("config.57", std::to_string(0xFFFF8CC0u & ~(1u << 16) & ~(1u << 24))), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  DecHwConfig c{};
                  DWLReadAsicConfig(&c, 1);
                  CARD_CHECK_EQ(c.word[7], 1920u);  // 4096 lowered to the fuse's 1920
                  CARD_CHECK_EQ(c.word[5], 1u);     // 2 without fuse bit 24
                  CARD_CHECK_EQ(c.word[1], 1u);
                  // The second read must come from the copy kept in the process: the request
                  // counter stands still and the two records are equal byte for byte.
                  const ZV_U64 sent = DWLRequestCount();
                  DecHwConfig again{};
                  DWLReadAsicConfig(&again, 1);
                  CARD_CHECK_EQ(DWLRequestCount(), sent);
                  CARD_CHECK_EQ(std::memcmp(&c, &again, sizeof(c)), 0);
                  return 0;
              }),
              0);
}

// ---- runs on the decoder model ----

struct boundary_case {
    const char* name;
    ZV_U32 client, mode;
    std::vector<uint8_t> data;
    ZV_U32 start, size;
    StrmLayout layout;
    ZV_U32 status, end_pos, b_slice;
};

std::vector<boundary_case> boundary_cases() {
    // 4 + 2 + 10 = 16 bytes, so whatever follows pic1 begins 16 bytes after the start. Most end
    // positions in the table come from this sum.
    const auto pic1 = bytes({sc4, {0x65, 0x88}, pad10});  // IDR, first slice, I
    std::vector<boundary_case> c;
    c.push_back({"h264 next first slice", 1, ZV_VDEC_MODE_H264, bytes({pic1, sc3, {0x41, 0x9A}, pad10}), 0, 4096, STRM_LINEAR8,
                 ZV_VDEC_STS_RDY, 16, 0});
    // 0x67 is a sequence parameter set. The picture ends at its start code, byte 16, and not at
    // the next slice, which begins at byte 32.
    c.push_back({"h264 sps between pictures", 1, ZV_VDEC_MODE_H264,
                 bytes({pic1, sc4, {0x67, 0x42}, pad10, sc4, {0x65, 0x88}}), 0, 4096, STRM_LINEAR8, ZV_VDEC_STS_RDY, 16, 0});
    // After the start code and header the first slice has 0xA0, bits 1 010: first macroblock 0,
    // slice type 1, which is B. The second has 0x40, bits 010: first macroblock 1, so it belongs
    // to the same picture. The third is at macroblock 0 again and ends it, after 16 + 15 = 31
    // bytes.
    c.push_back({"h264 second slice stays, b slice", 1, ZV_VDEC_MODE_H264,
                 bytes({sc4, {0x41, 0xA0}, pad10, sc3, {0x41, 0x40}, pad10, sc3, {0x41, 0x9A}}), 0, 4096, STRM_LINEAR8,
                 ZV_VDEC_STS_RDY, 16 + 15, 1});
    // 0xE5 has the top bit of the NAL header set, which the standard requires to be 0. Such a unit
    // ends the picture just as a good one would.
    c.push_back({"h264 broken nal header", 1, ZV_VDEC_MODE_H264, bytes({pic1, sc3, {0xE5, 0x88}, pad10}), 0, 4096,
                 STRM_LINEAR8, ZV_VDEC_STS_RDY, 16, 0});
    // With nothing behind the picture the decoder cannot know that it is complete: it reports an
    // empty buffer, with the position at the end of the data.
    c.push_back({"h264 data ends first", 1, ZV_VDEC_MODE_H264, pic1, 0, 4096, STRM_LINEAR8, ZV_VDEC_STS_BUF_EMPTY, 16, 0});
    // The 16 bytes of pic1 fill 240..255 exactly and the four filler bytes land on 0..3, so the
    // next start code is at 260 - 256 = 4. The end position has to be wrapped as well.
    c.push_back({"h264 ring wrap", 1, ZV_VDEC_MODE_H264, bytes({pic1, {0x22, 0x22, 0x22, 0x22}, sc3, {0x41, 0x9A}, pad10}),
                 240, 256, STRM_RING10, ZV_VDEC_STS_RDY, (240 + 20) % 256, 0});
    // 0x26 is NAL type 19, an IDR picture, and 0x02 is type 1. The top bit of the third byte marks
    // the first slice of a picture, in 0xAF as in 0x80. The HEVC header has two bytes, so the
    // picture is 4 + 3 + 10 = 17 bytes long.
    c.push_back({"hevc next first slice", 12, ZV_VDEC_MODE_HEVC,
                 bytes({sc4, {0x26, 0x01, 0xAF}, pad10, sc3, {0x02, 0x01, 0x80}, pad10}), 0, 4096, STRM_LINEAR8, ZV_VDEC_STS_RDY,
                 17, 0});
    // 0x40 is NAL type 32, a video parameter set. It ends the picture although it holds no slice.
    c.push_back({"hevc parameter set", 12, ZV_VDEC_MODE_HEVC,
                 bytes({sc4, {0x26, 0x01, 0xAF}, pad10, sc4, {0x40, 0x01, 0x0C}, pad10}), 0, 4096, STRM_LINEAR8, ZV_VDEC_STS_RDY,
                 17, 0});
    // A JPEG picture ends behind its own end marker, FF D9: 4 + 10 + 2 = 16. The other formats end
    // in front of the next unit instead.
    c.push_back({"jpeg end of image", 3, ZV_VDEC_MODE_JPEG,
                 bytes({{0xFF, 0xD8, 0xFF, 0xDB}, pad10, {0xFF, 0xD9}, {0xFF, 0xD8}, pad10}), 0, 4096, STRM_LINEAR8,
                 ZV_VDEC_STS_RDY, 16, 0});
    // The start off the stream alignment: the rest in the start bit (8-bit layout: 8 bytes; 10-bit
    // layout: 16 bytes, the window to the buffer end); a ring read from its offset over the wrap.
    c.push_back({"h264 start 5 bytes past 8", 1, ZV_VDEC_MODE_H264, bytes({pic1, sc3, {0x41, 0x9A}, pad10}), 13, 4096,
                 STRM_LINEAR8, ZV_VDEC_STS_RDY, 13 + 16, 0});
    // 29 is 16 + 13. The expected end, 46, is counted from the buffer's start, so the rounding
    // down of the stream address must not show in it.
    c.push_back({"hevc 10-bit layout, start 13 bytes past 16", 12, ZV_VDEC_MODE_HEVC,
                 bytes({sc4, {0x26, 0x01, 0xAF}, pad10, sc3, {0x02, 0x01, 0x80}, pad10}), 29, 4096, STRM_LINEAR10,
                 ZV_VDEC_STS_RDY, 29 + 17, 0});
    // The 17 bytes lie at 4079..4095. In a linear buffer the end position is 4096, one past the
    // last byte, and is not wrapped to 0 as in a ring.
    c.push_back({"hevc 10-bit layout, data ends at the buffer end", 12, ZV_VDEC_MODE_HEVC,
                 bytes({sc4, {0x26, 0x01, 0xAF}, pad10}), 4096 - 17, 4096, STRM_LINEAR10, ZV_VDEC_STS_BUF_EMPTY, 4096, 0});
    // The picture goes over the wrap itself: 11 bytes up to 255 and 6 from 0 on, so the end is 262
    // - 256 = 6.
    c.push_back({"hevc ring from its offset", 12, ZV_VDEC_MODE_HEVC,
                 bytes({sc4, {0x26, 0x01, 0xAF}, pad10, sc3, {0x02, 0x01, 0x80}, pad10}), 245, 256, STRM_RING10,
                 ZV_VDEC_STS_RDY, (245 + 17) % 256, 0});
    return c;
}

TEST_P(vdec_hw_card, status_and_end_position_for_a_table_of_boundaries) {
    // Each row runs in its own card process, so no cached state or register image passes from one
    // row to the next.
    for (const boundary_case& bc : boundary_cases()) {
        EXPECT_ZERO(on_vdec_card([&bc] {
                      card_window strm(k_strm, 4096);
                      CARD_CHECK(strm.ok());
                      // The filler holds no zero byte, so a decoder reading outside its data finds
                      // no start code left by the row before. The copy below wraps by the row's
                      // size, which matters for the ring rows alone.
                      std::memset(strm.bytes(), 0x33, 4096);
                      for (size_t i = 0; i < bc.data.size(); ++i) strm.bytes()[(bc.start + i) % bc.size] = bc.data[i];
                      picture p;
                      p.mode = bc.mode;
                      p.start = bc.start;
                      p.size = bc.size;
                      p.layout = bc.layout;
                      p.len = static_cast<ZV_U32>(bc.data.size());
                      static ZV_U32 image[ZV_VDEC_REG_WORDS];
                      build_image(p, image);
                      CARD_CHECK_EQ(run_image(bc.client, image), 0);
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), bc.status);
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_LO), static_cast<ZV_U32>(p.base + bc.end_pos));
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_STRM_END_HI), static_cast<ZV_U32>(p.base >> 32));
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_B_SLICE), bc.b_slice);
                      // All 36 rows are reported even for the rows of the table that end with an
                      // empty buffer: that status tells of the missing end, not of missing
                      // macroblock rows.
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_DEC_ROWS), 36u);
                      CARD_CHECK_EQ(GetDecRegister(image, VDF_LAST_MB_ROW), 36u);
                      CARD_CHECK(GetDecRegister(image, VDF_CYCLE_COUNT) > 0);
                      return 0;
                  }),
                  0);
        // The loop stops at the first bad row and adds its name, because the failure raised by the
        // macro holds only the failed check's line.
        if (HasFailure()) {
            ADD_FAILURE() << bc.name;
            break;
        }
    }
}

TEST_P(vdec_hw_card, tags_rows_and_bus_errors) {
    // The model decodes 30 of the 36 rows, which leaves the tags of the lower part of the picture
    // in place.
    ASSERT_EQ(sw("rows", "30"), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  card_window strm(k_strm, 4096), luma(k_luma, 4 * 36 * 384), dmv(k_dmv, 4096);
                  CARD_CHECK(strm.ok() && luma.ok() && dmv.ok());
                  std::memset(luma.bytes(), 0x10, 4 * 36 * 384);
                  // Tags are written into the output before the run and the decoder overwrites
                  // them as it goes. A tag still intact afterwards marks rows that were not
                  // written.
                  PicTagWrite(luma.bytes(), 4, 36);
                  picture p = plain_picture(strm);
                  p.luma = k_luma;
                  p.dmv = k_dmv;
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  build_image(p, image);
                  CARD_CHECK_EQ(run_image(1, image), 0);
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_DEC_ROWS), 30u);
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_ERROR);
                  // The model stores the number of rows it decoded in the first word behind the
                  // DMV address. The cases use that word to see whether a run wrote anything.
                  CARD_CHECK_EQ(dmv.words()[0], 30u);
                  // Rows 30..35 missing: the tags of rows 35, 34 and 32 intact, that of row 28 gone.
                  CARD_CHECK_EQ(PicTagMissingMbs(luma.bytes(), 4, 36), 4u * 4u);
                  // Freezing covers the same four rows as the count above, from row 32 on: byte 32
                  // * 16 * 64 = 32768 becomes 0, while byte 31744, in row 31, keeps its value. The
                  // finest tag spacing is at the bottom, so the start found is a tagged row and
                  // not the exact row 30.
                  CARD_CHECK_EQ(PicTagCheckAndFreeze(luma.bytes(), nullptr, 4, 36, 1), 1u);
                  CARD_CHECK_EQ(luma.bytes()[32 * 16 * 64], 0);       // frozen: no reference, luma 0
                  CARD_CHECK(luma.bytes()[31 * 16 * 64] != 0);        // decoded row kept
                  // An output picture outside card DDR: bus error, nothing written.
                  build_image(p, image);
                  SetDecRegister(image, VDF_OUT_LUMA_LO, 0x1000);
                  SetDecRegister(image, VDF_OUT_LUMA_HI, 0);
                  // A value no row count can have. If it is still there after the run, the decoder
                  // stopped at the bad address before it wrote its outputs.
                  dmv.words()[0] = 0xABCD;
                  // The round itself succeeds: a bus error ends the run like any other and is
                  // found only in the status field.
                  CARD_CHECK_EQ(run_image(1, image), 0);
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_BUS_ERR);
                  CARD_CHECK_EQ(dmv.words()[0], 0xABCDu);
                  return 0;
              }),
              0);
    // -1 lifts the row limit. The full picture overwrites every tag, so the count is 0 and the
    // check has nothing to freeze.
    ASSERT_EQ(sw("rows", "-1"), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  card_window strm(k_strm, 4096), luma(k_luma, 4 * 36 * 384);
                  PicTagWrite(luma.bytes(), 4, 36);
                  picture p = plain_picture(strm);
                  p.luma = k_luma;
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  build_image(p, image);
                  CARD_CHECK_EQ(run_image(1, image), 0);
                  CARD_CHECK_EQ(PicTagMissingMbs(luma.bytes(), 4, 36), 0u);
                  CARD_CHECK_EQ(PicTagCheckAndFreeze(luma.bytes(), nullptr, 4, 36, 1), 0u);
                  return 0;
              }),
              0);
    EXPECT_GE(stat_value(stats(), "bus_errors"), 1);
}

// Register 317 and bit 3 of register 3 are not set by the case: they are worked out from the mode
// and from bits of registers 5 and 58 when a run is started. The case reads them back from the
// cores' own register windows, in both driver modes.
TEST_P(vdec_hw_card, start_rule_reaches_the_core) {
    EXPECT_ZERO(on_vdec_card([] {
                  // The second window covers the registers of both cores, 4096 bytes (1024 words)
                  // each, so register 317 of core 1 is word 1341.
                  card_window strm(k_strm, 4096), windows(0x19000000ull, 0x2000);
                  CARD_CHECK(strm.ok() && windows.ok());
                  const auto data = bytes({sc4, {0x65, 0x88}, pad10, sc3, {0x41, 0x9A}});
                  std::memcpy(strm.bytes(), data.data(), data.size());
                  struct rule {
                      ZV_U32 mode, reg5, reg58, want317;
                      bool bit3;
                  };
                  // Mode 17 gives 0x588 with bit 4 of register 5 and 0x1D9A without it; mode 0
                  // gives 0x58A with bit 30 of register 58 and 0x1D9A without it; mode 3 gives 0.
                  // Only the first rule leaves bit 3 clear.
                  const rule rules[] = {{17, 1u << 4, 0, 0x588, false},
                                        {17, 0, 0, 0x1D9A, true},
                                        {3, 0, 0, 0, true},
                                        {0, 0, 1u << 30, 0x58A, true},
                                        {0, 0, 0, 0x1D9A, true}};
                  for (const rule& r : rules) {
                      // The case does not choose the core. 0xFFFF is none of the expected values,
                      // so the core whose word has changed is the one that ran, and exactly one
                      // may have changed.
                      for (int c = 0; c < 2; ++c) windows.words()[c * 1024 + 317] = 0xFFFF;
                      picture p;
                      p.len = static_cast<ZV_U32>(data.size());
                      static ZV_U32 image[ZV_VDEC_REG_WORDS];
                      build_image(p, image);
                      SetDecRegister(image, VDF_DEC_MODE, r.mode);
                      image[5] |= r.reg5;
                      image[58] |= r.reg58;
                      CARD_CHECK_EQ(run_image(r.mode == 3 ? 1 : 1, image), 0);
                      int hits = 0;
                      for (int c = 0; c < 2; ++c) {
                          volatile uint32_t* w = windows.words() + c * 1024;
                          if (w[317] == 0xFFFF) continue;
                          ++hits;
                          CARD_CHECK_EQ(w[317], r.want317);
                          CARD_CHECK_EQ((w[3] >> 3) & 1u, r.bit3 ? 1u : 0u);
                      }
                      CARD_CHECK_EQ(hits, 1);
                  }
                  return 0;
              }),
              0);
}

TEST_P(vdec_hw_card, listener_writes_back_and_calls_back) {
    const bool vcmd = cmdbuf();
    // In register mode the listener has something to write back only for certain states, so the
    // model is made to report this one. Command-buffer mode needs no such help, as the listener
    // copies the status words there after every run.
    if (!vcmd) {
        ASSERT_EQ(sw("status", std::to_string(ZV_VDEC_STS_LINE_RDY)), "ok");
    }
    const long long before = stat_value(stats(), "writebacks");
    EXPECT_ZERO(on_vdec_card([vcmd] {
                  card_window strm(k_strm, 4096);
                  picture p = plain_picture(strm);
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  build_image(p, image);
                  // Set to 0 so that the check below can ask for exactly one call for one run; a
                  // listener that reports a run twice would fail it.
                  g_callbacks = 0;
                  CARD_CHECK_EQ(run_image(1, image), 0);
                  // In register mode run_image does not wait for the listener, so the call may
                  // still be on its way here. In the other mode run_image has waited already and
                  // the loop ends at once.
                  for (int i = 0; i < 20000 && g_callbacks.load() == 0; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  CARD_CHECK_EQ(g_callbacks.load(), 1);
                  // Command-buffer mode: the listener copied the status words before the call.
                  if (vcmd) CARD_CHECK_EQ((g_status_seen >> 11) & 0x7FFFu, ZV_VDEC_STS_RDY);
                  return 0;
              }),
              0);
    // Compared with the count from before the run, because the counter belongs to the driver and
    // not to the card process.
    if (!vcmd) {
        EXPECT_EQ(stat_value(stats(), "writebacks"), before + 1);
    }
}

TEST_P(vdec_hw_card, the_listener_goes_on_after_a_failing_wait) {
    // The "fail" switch takes the number of a request and makes the driver fail it. The listener
    // waits with a different request in each mode, so the number has to follow the mode.
    const unsigned long wait = cmdbuf() ? DARUDE_VCMD_IOCH_WAIT_CMDBUF : DARUDEDEC_IOCG_CORE_WAIT;
    EXPECT_ZERO(on_vdec_card([wait] {
                    card_window strm(k_strm, 4096);
                    picture p = plain_picture(strm);
                    static ZV_U32 image[ZV_VDEC_REG_WORDS];
                    // The listener's wait fails once (in command-buffer mode the codec's own wait
                    // may take the failure instead: the next picture then shows the listener).
                    CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "fail", std::to_string(wait)) == "ok");
                    build_image(p, image);
                    // The result is not looked at, since this run may be the one that meets the
                    // failure. A failed step returns before the release, and the second run has to
                    // work even then.
                    run_image(1, image);
                    build_image(p, image);
                    g_callbacks = 0;
                    CARD_CHECK_EQ(run_image(1, image), 0);
                    CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_RDY);
                    return 0;
                }));
}

// The command words of a mode-9 picture, decoded the way the model logs what it executed.
std::string decode_commands(const volatile uint32_t* w, size_t n_words) {
    std::ostringstream out;
    size_t i = 0;
    while (i < n_words) {
        // A header word has the opcode in its top bits, a register count in bits 16..25 and a byte
        // address in the low 16 bits. The text gives register numbers, hence the shift by 2:
        // address 0x400 prints as 256.
        const uint32_t op = w[i] & VCMD_OP_MASK, n = (w[i] >> 16) & 0x3FF, reg = (w[i] & 0xFFFF) >> 2;
        if (op == VCMD_OP_WREG) {
            out << "wreg " << reg << " " << n << "\n";
            // Commands are filled up to an even number of words. One header and 15 values make 16
            // words and need nothing more; one header and 2 values make 3 and get one word of
            // padding.
            i += 1 + n + (n % 2 == 0 ? 1 : 0);
        } else if (op == VCMD_OP_STALL) {
            out << "stall " << (w[i] & 0xFFFF) << "\n";
            i += 2;
        } else if (op == VCMD_OP_RREG) {
            // The target address is split over two words, low half first, and a fourth word pads
            // the command. It is printed in decimal, as the trace has it.
            out << "rreg " << reg << " " << n << " " << (static_cast<uint64_t>(w[i + 1]) | (static_cast<uint64_t>(w[i + 2]) << 32)) << "\n";
            i += 4;
        } else if (op == VCMD_OP_CLRINT) {
            out << "clrint " << ((w[i] >> 25) & 3) << " " << reg << " " << w[i + 1] << "\n";
            i += 2;
        } else if (op == VCMD_OP_JMP) {
            // The low 16 bits of the fourth word name the buffer to go on with. Nothing after the
            // jump is executed, so decoding stops here and stale words behind it do not matter.
            out << "jmp " << (w[i + 3] & 0xFFFF) << "\n";
            break;
        } else {
            out << "bad\n";
            break;
        }
    }
    return out.str();
}

// The card process knows the buffer's words, the test process can ask the driver for the trace.
// The card process therefore sends the id on the first line of a pipe and the decoded text after
// it, and the comparison is made here.
TEST_P(vdec_hw_card_cmdbuf, command_words_against_what_the_model_executed) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    auto child = quil::emu::testing::run_as_card(1, [&] {
        ::close(pipefd[0]);
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        card_window strm(k_strm, 4096);
        picture p = plain_picture(strm);
        static ZV_U32 image[ZV_VDEC_REG_WORDS];
        build_image(p, image);
        SetDecRegister(image, VDF_DEC_MODE, 9);
        ZV_U32 id = 0;
        CARD_CHECK_EQ(run_image(1, image, &id), 0);
        // run_image has given the buffer back by now, but its words are still in the pool, since
        // no other buffer has been reserved in between.
        card_window cmd(k_cmd_pool + id * 8192ull, 8192);
        CARD_CHECK(cmd.ok());
        const volatile uint32_t* w = cmd.words();
        // 15 registers from byte address 0x400 on, which the decoder below prints as "wreg 256
        // 15".
        CARD_CHECK_EQ(w[0], VCMD_OP_WREG | (15u << 16) | ((0x400u / 4) << 2));  // no version-dependent read first
        const std::string text = decode_commands(w, 2048);
        // The core's own registers begin at number 512 in these commands, so 519 is register 7 and
        // 513, in the interrupt clear below, is register 1.
        CARD_CHECK(text.find("rreg 519 2 ") != std::string::npos);   // mode 9: registers 7 and 8
        CARD_CHECK(text.find("rreg 0 27") == std::string::npos);     // version 0x43421001: no trailing read
        CARD_CHECK(text.find("stall 256\n") != std::string::npos);
        // 67108608 is 0x3FFFF00, a mask of bits 8 to 25.
        CARD_CHECK(text.find("clrint 1 513 67108608\n") != std::string::npos);
        // The jump names the buffer's own id, as no other buffer was linked behind it.
        CARD_CHECK(text.find("jmp " + std::to_string(id) + "\n") != std::string::npos);
        const std::string msg = std::to_string(id) + "\n" + text;
        CARD_CHECK(::write(pipefd[1], msg.data(), msg.size()) == static_cast<ssize_t>(msg.size()));
        ::close(pipefd[1]);
        // The status words of mode 9: 8 of them, read back into registers 7 and 8 too.
        CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_RDY);
        return 0;
    });
    ::close(pipefd[1]);
    ASSERT_TRUE(child);
    // The pipe is emptied before the child is waited for: a child blocked in a write to a full
    // pipe would never end. The loop stops at end of file, for which this process had to close its
    // own write end first.
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    ASSERT_EQ(child->wait(120000), 0);
    const size_t nl = got.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // Everything behind the first newline must equal the trace to the last character, so an extra
    // or a missing command fails as well as a wrong one.
    EXPECT_EQ(sw("trace", got.substr(0, nl)), got.substr(nl + 1));
}

// Two reservations take virtual cores 0 and 1, so a third has to wait. The case ends such a wait
// in both ways, by a finished run and by the group's abort, and then checks that each abort has
// given everything back.
TEST_P(vdec_hw_card_cmdbuf, third_reservation_blocks_then_goes_on_or_ends_on_abort) {
    EXPECT_ZERO(on_vdec_card([] {
                  ZV_VdecLogSetTap(tap);
                  ZV_VdecGflagInit(k_grp);
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                  DARUDEDWL* d = DWLInit(&rec);
                  CARD_CHECK(d);
                  ZV_U32 a = 0, b = 0;
                  CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &a, k_grp), 0);
                  CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &b, k_grp), 0);
                  // 1 is neither of the results expected here (0 and -20), so reading it means
                  // that the thread has not returned yet.
                  std::atomic<int> third{1};
                  ZV_U32 c = 0;
                  std::thread t([&] { third = DWLReserveCmdBuf(d, 1, 64, 64, &c, k_grp); });
                  // The log line is the sign that the thread has reached its wait. Checking
                  // `third` straight after starting the thread would prove nothing.
                  CARD_CHECK(wait_logged("Wait cond_virtual_core"));
                  CARD_CHECK_EQ(third.load(), 1);
                  // A's run frees its virtual core: the third goes on with it.
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  static ZV_U32 status[8];
                  picture p;
                  p.len = 16;
                  build_image(p, image);
                  CARD_CHECK_EQ(d->cmdbuf_virtual_core_id[a], 0);
                  CARD_CHECK_EQ(DWLCmdBufSetRegs(d, a, image, status, 0), 0);
                  const ZV_U32 dbg[1] = {k_grp};
                  CARD_CHECK_EQ(DWLEnableCmdBuf(d, a, nullptr, dbg), 0);
                  // The join comes before A's buffer is waited for or released: the end of the run
                  // alone must free the virtual core, and C then has number 0, the one A had.
                  t.join();
                  CARD_CHECK_EQ(third.load(), 0);
                  CARD_CHECK_EQ(d->cmdbuf_virtual_core_id[c], 0);
                  CARD_CHECK_EQ(DWLWaitCmdBufReady(d, a, dbg), 0);
                  CARD_CHECK_EQ(DWLReleaseCmdBuf(d, a), 0);
                  // Both held again: a fourth blocks, and the group's abort ends it with -20 and
                  // frees its buffer.
                  {
                      std::lock_guard<std::mutex> lock(g_log_mtx);
                      // The third reservation logged the same text. Left in place it would match
                      // at once, and the abort could come before the fourth reservation waits.
                      g_log.clear();
                  }
                  ZV_U32 e = 0;
                  std::atomic<int> fourth{1};
                  std::thread t2([&] { fourth = DWLReserveCmdBuf(d, 1, 64, 64, &e, k_grp); });
                  CARD_CHECK(wait_logged("Wait cond_virtual_core"));
                  ZV_VdecGflagSet(k_grp, ZV_VDEC_GFLAG_ABORT);
                  t2.join();
                  // The buffer id was already assigned when the thread began to wait for a virtual
                  // core, so the abort has to return that slot too. A slot whose `valid` is 1 is
                  // free.
                  CARD_CHECK_EQ(fourth.load(), -20);
                  CARD_CHECK_EQ(d->slots[e].valid, 1u);
                  // The flag stays set until it is cleared here, and it would end later waits of
                  // the group as well.
                  ZV_VdecGflagInit(k_grp);
                  // The abort of a reservation frees its virtual core.
                  CARD_CHECK_EQ(d->cmdbuf_virtual_core_id[b], 1);
                  // B was reserved but never run, so no run end will free its core. The abort call
                  // frees the virtual core and the slot together, and the release after it finds
                  // nothing left to give back.
                  CARD_CHECK_EQ(ZV_DWLReserveCmdBufAbort(k_grp, b, d), 0);
                  CARD_CHECK_EQ(d->virtual_core_used[1], 0);
                  CARD_CHECK_EQ(d->slots[b].valid, 1u);
                  CARD_CHECK_EQ(DWLReleaseCmdBuf(d, b), -1);  // free already: no request
                  // Waiting for every buffer to be idle ends on the group's abort.
                  std::atomic<int> idle{1};
                  // C is still reserved, so the buffers cannot become idle and only the abort can
                  // end this wait. No log line is awaited first: the flag stays set, so it is seen
                  // whether the thread is waiting by then or not.
                  std::thread t3([&] { idle = DWLWaitAllCmdBufsIdle(d); });
                  ZV_VdecGflagSet(k_grp, ZV_VDEC_GFLAG_ABORT);
                  t3.join();
                  CARD_CHECK_EQ(idle.load(), -20);
                  ZV_VdecGflagInit(k_grp);
                  CARD_CHECK_EQ(ZV_DWLReserveCmdBufAbort(k_grp, c, d), 0);
                  // With C given back too, the same call returns 0 without an abort.
                  CARD_CHECK_EQ(DWLWaitAllCmdBufsIdle(d), 0);
                  CARD_CHECK_EQ(DWLRelease(d), 0);
                  return 0;
              }),
              0);
}

TEST_P(vdec_hw_card_cmdbuf, a_failed_link_and_run_frees_its_virtual_core) {
    // The driver fails the request that links and starts a buffer. The reservation before it is
    // not touched and succeeds.
    ASSERT_EQ(sw("fail", std::to_string(VCMD_IOCH_LINK_RUN_CMDBUF)), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                  DARUDEDWL* d = DWLInit(&rec);
                  CARD_CHECK(d);
                  ZV_U32 a = 0;
                  CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &a, k_grp), 0);
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  static ZV_U32 status[8];
                  picture p;
                  build_image(p, image);
                  CARD_CHECK_EQ(DWLCmdBufSetRegs(d, a, image, status, 0), 0);
                  // The virtual core was taken at the reservation and is normally freed by the end
                  // of a run. No run takes place here, so the failing call has to free it and set
                  // the buffer's entry to -1.
                  CARD_CHECK(DWLEnableCmdBuf(d, a, nullptr, nullptr) < 0);
                  CARD_CHECK_EQ(d->virtual_core_used[0], 0);
                  CARD_CHECK_EQ(d->cmdbuf_virtual_core_id[a], -1);
                  // The failure frees the virtual core but not the buffer, which still belongs to
                  // the caller and must be released once.
                  CARD_CHECK_EQ(DWLReleaseCmdBuf(d, a), 0);
                  CARD_CHECK_EQ(DWLRelease(d), 0);
                  return 0;
              }),
              0);
}

// A buffer given back before it ran (an abort met its picture between the reservation and the
// run) frees its virtual core: once kept, two such aborts left every later reservation waiting
// (a decoder group then gave no picture again, or never reached a stream's end).
TEST_P(vdec_hw_card_cmdbuf, a_buffer_given_back_before_its_run_frees_its_virtual_core) {
    EXPECT_ZERO(on_vdec_card([] {
                  ZV_VdecGflagInit(k_grp);
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                  DARUDEDWL* d = DWLInit(&rec);
                  CARD_CHECK(d);
                  // There are two virtual cores and each round takes both. If a release kept even
                  // one of them, a reservation in the next round would block.
                  for (int round = 0; round < 3; ++round) {
                      ZV_U32 a = 0, b = 0;
                      CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &a, k_grp), 0);
                      CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &b, k_grp), 0);
                      CARD_CHECK_EQ(d->virtual_core_used[0] + d->virtual_core_used[1], 2);
                      CARD_CHECK_EQ(DWLReleaseCmdBuf(d, a), 0);
                      CARD_CHECK_EQ(DWLReleaseCmdBuf(d, b), 0);
                      CARD_CHECK_EQ(d->cmdbuf_virtual_core_id[a], -1);
                      CARD_CHECK_EQ(d->cmdbuf_virtual_core_id[b], -1);
                      CARD_CHECK_EQ(d->virtual_core_used[0] + d->virtual_core_used[1], 0);
                  }
                  CARD_CHECK_EQ(DWLRelease(d), 0);
                  return 0;
              }),
              0);
}

// In command-buffer mode the wait is first ended from outside, by an abort and then by a release,
// while the run itself stays unfinished. The hardware time-out is then tried in both modes.
TEST_P(vdec_hw_card, wait_abort_and_time_out) {
    const bool vcmd = cmdbuf();
    if (vcmd) {
        // Ten minutes, so that the hardware time-out cannot end the run while the case is testing
        // the other two ways out of the wait.
        ASSERT_EQ(sw("timeout_ms", "600000"), "ok");
        ASSERT_EQ(sw("never_complete", "1"), "ok");
        const long long aborts = stat_value(stats(), "aborts");
        const long long held_timeouts = stat_value(stats(), "timeouts");
        EXPECT_ZERO(on_vdec_card([] {
                      ZV_VdecLogSetTap(tap);
                      DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                      DARUDEDWL* d = DWLInit(&rec);
                      CARD_CHECK(d);
                      ZV_U32 id = 0;
                      CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &id, k_grp), 0);
                      static ZV_U32 image[ZV_VDEC_REG_WORDS];
                      static ZV_U32 status[8];
                      picture p;
                      p.len = 16;
                      build_image(p, image);
                      image[1] |= 1;
                      CARD_CHECK_EQ(DWLCmdBufSetRegs(d, id, image, status, 0), 0);
                      CARD_CHECK_EQ(DWLEnableCmdBuf(d, id, nullptr, nullptr), 0);
                      std::atomic<int> waited{1};
                      std::thread t([&] { waited = DWLWaitCmdBufReady(d, id, nullptr); });
                      CARD_CHECK(wait_logged("Enter DARUDE_VCMD_IOCH_WAIT_CMDBUF"));
                      // The abort ends the wait but not the run, and the buffer stays reserved.
                      // The same buffer can therefore be waited for a second time below.
                      CARD_CHECK_EQ(ZV_DWLWaitCmdbufAbort(k_grp, id, d), 0);
                      t.join();
                      CARD_CHECK_EQ(waited.load(), -1);
                      // Both ends give -1 to the caller, so the error code in the log line is what
                      // tells them apart: 0xffffff83 is -125 and 0xffffffe0 is -32.
                      CARD_CHECK(logged("VCMD_IOCH_WAIT_CMDBUF failed! 0xffffff83"));  // -ECANCELED
                      CARD_CHECK_EQ(ZV_DWLWaitCmdbufAbort(k_grp, 300, d), -1);
                      // The release of the awaited buffer ends a wait too, with its own code.
                      {
                          std::lock_guard<std::mutex> lock(g_log_mtx);
                          // Both waits write the same "Enter" line, and the first one's would
                          // satisfy the next wait_logged before the second thread has begun.
                          g_log.clear();
                      }
                      std::atomic<pid_t> tid{0};
                      std::thread t2([&] {
                          tid = static_cast<pid_t>(::syscall(SYS_gettid));
                          waited = DWLWaitCmdBufReady(d, id, nullptr);
                      });
                      CARD_CHECK(wait_logged("Enter DARUDE_VCMD_IOCH_WAIT_CMDBUF"));
                      // The wait is under way: in the driver, or in this process's seam on the
                      // buffer's wait word (a futex).
                      for (int i = 0; i < 20000 && vdec_stat("waiters") < 1 && !in_futex_wait(tid.load()); ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      // Released from this thread while t2 waits for the same buffer. The driver
                      // has to wake that waiter, since the run it waits for never completes.
                      CARD_CHECK_EQ(DWLReleaseCmdBuf(d, id), 0);
                      t2.join();
                      CARD_CHECK_EQ(waited.load(), -1);
                      CARD_CHECK(logged("VCMD_IOCH_WAIT_CMDBUF failed! 0xffffffe0"));  // -EPIPE
                      CARD_CHECK_EQ(DWLRelease(d), 0);
                      return 0;
                  }),
                  0);
        // Exactly one more: neither the refused id 300 nor the release may count as an abort.
        EXPECT_EQ(stat_value(stats(), "aborts"), aborts + 1);
        ASSERT_EQ(sw("reset", ""), "ok");  // the held run ends, as a time-out counted once it is done
        ASSERT_EQ(sw("pixels", "0"), "ok");
        for (int i = 0; i < 100000 && stat_value(stats(), "timeouts") < held_timeouts + 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(stat_value(stats(), "timeouts"), held_timeouts + 1);
    }
    // The hardware time-out ends a run that never completes, with status 0x80.
    ASSERT_EQ(sw("timeout_ms", "200"), "ok");
    // From here the run is left to the 200 ms time-out. run_image still returns 0 for it, because
    // the time-out finishes the wait in the normal way, and the status field holds the reason.
    ASSERT_EQ(sw("never_complete", "1"), "ok");
    const long long timeouts = stat_value(stats(), "timeouts");
    EXPECT_ZERO(on_vdec_card([] {
                  picture p;
                  p.len = 16;
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  build_image(p, image);
                  CARD_CHECK_EQ(run_image(1, image), 0);
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_TIMEOUT);
                  return 0;
              }),
              0);
    EXPECT_EQ(stat_value(stats(), "timeouts"), timeouts + 1);
}

// The holder tells through a pipe that its run has started and then blocks in its wait. It is
// killed there, with no chance to release anything, and the driver alone has to clean up before
// another process can decode.
TEST_P(vdec_hw_card, a_process_killed_holding_the_decoder_and_another_going_on) {
    const bool vcmd = cmdbuf();
    // With one core the process that follows has to get the very core the dead one held; a second
    // core would hide a lost one.
    ASSERT_EQ(sw("cores", "1"), "ok");
    ASSERT_EQ(sw("timeout_ms", "600000"), "ok");
    ASSERT_EQ(sw("never_complete", "1"), "ok");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    auto holder = quil::emu::testing::run_as_card(1, [&, vcmd] {
        ::close(pipefd[0]);
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
        DARUDEDWL* d = DWLInit(&rec);
        CARD_CHECK(d);
        static ZV_U32 image[ZV_VDEC_REG_WORDS];
        picture p;
        p.len = 16;
        build_image(p, image);
        if (!vcmd) {
            ZV_S32 core = -1;
            CARD_CHECK_EQ(DWLReserveHw(d, &core, 1), 0);
            DecRegsFlushToHw(d, core, image, 3);
            DWLEnableHw(d, core, 4, image[1] | 1u);
            CARD_CHECK(::write(pipefd[1], "r", 1) == 1);
            DWLWaitHwReady(d, core);  // held: never completes
        } else {
            ZV_U32 id = 0;
            static ZV_U32 status[8];
            CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &id, k_grp), 0);
            image[1] |= 1;
            CARD_CHECK_EQ(DWLCmdBufSetRegs(d, id, image, status, 0), 0);
            CARD_CHECK_EQ(DWLEnableCmdBuf(d, id, nullptr, nullptr), 0);
            ZV_U32 spare = 0;
            // Never started, so the driver must also take back a buffer that is reserved and has
            // no run. The holdings are then at least 2 when the process dies.
            CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &spare, k_grp), 0);  // a second holding
            CARD_CHECK(::write(pipefd[1], "r", 1) == 1);
            DWLWaitCmdBufReady(d, id, nullptr);  // held: never completes
        }
        // Reached only if the wait came back, which it must not do here. The exit value 3 would
        // then differ from the -2 expected for a killed process.
        return 3;
    });
    ::close(pipefd[1]);
    ASSERT_TRUE(holder);
    char c = 0;
    // Blocks until the holder has written its byte, so the kill cannot come before the run is
    // started and the holdings exist.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::close(pipefd[0]);
    EXPECT_GE(stat_value(stats(), "holdings"), vcmd ? 2 : 1);
    holder->kill(SIGKILL);
    EXPECT_EQ(holder->wait(60000), -2);
    EXPECT_TRUE(holdings_become(0)) << stats();
    ASSERT_EQ(sw("reset", ""), "ok");  // the dead process's run ends
    ASSERT_EQ(sw("pixels", "0"), "ok");
    EXPECT_ZERO(on_vdec_card([] {
                  return a_plain_picture_runs();
              }),
              0);
}

// Three parties take turns: the holder reserves the only core and reports it, the other process
// tries to reserve and blocks, and this one lets the holder go only after the driver shows one
// more waiter.
TEST_P(vdec_hw_card_register, a_reservation_waits_for_the_core_another_process_holds) {
    ASSERT_EQ(sw("cores", "1"), "ok");
    // One pipe for each direction. A single byte is counted on each and no end of file is awaited,
    // so the spare ends can stay open until the case is over.
    int to_holder[2], from_holder[2];
    ASSERT_EQ(::pipe(to_holder), 0);
    ASSERT_EQ(::pipe(from_holder), 0);
    auto holder = quil::emu::testing::run_as_card(1, [&] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
        DARUDEDWL* d = DWLInit(&rec);
        CARD_CHECK(d);
        ZV_S32 core = -1;
        CARD_CHECK_EQ(DWLReserveHw(d, &core, 1), 0);
        CARD_CHECK(::write(from_holder[1], "r", 1) == 1);
        char go = 0;
        CARD_CHECK(::read(to_holder[0], &go, 1) == 1);
        CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
        CARD_CHECK_EQ(DWLRelease(d), 0);
        return 0;
    });
    ASSERT_TRUE(holder);
    char c = 0;
    ASSERT_EQ(::read(from_holder[0], &c, 1), 1);
    // Taken while the holder has the core and before the other process exists. Waits that are
    // already under way, such as a listener's, are part of this base value.
    const long long waiters = stat_value(stats(), "waiters");
    auto other = quil::emu::testing::run_as_card(1, [] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
        DARUDEDWL* d = DWLInit(&rec);
        CARD_CHECK(d);
        ZV_S32 core = -1;
        CARD_CHECK_EQ(DWLReserveHw(d, &core, 1), 0);  // blocks until the holder lets go
        CARD_CHECK_EQ(core, 0);
        CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
        CARD_CHECK_EQ(DWLRelease(d), 0);
        return 0;
    });
    ASSERT_TRUE(other);
    bool blocked = false;
    for (int i = 0; i < 20000 && !blocked; ++i) {
        blocked = stat_value(stats(), "waiters") > waiters;
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Proves that the second reservation really waited. Without this step the holder might release
    // first, and the case would pass without any blocking.
    EXPECT_TRUE(blocked) << stats();
    ASSERT_EQ(::write(to_holder[1], "g", 1), 1);
    EXPECT_EQ(holder->wait(60000), 0);
    EXPECT_EQ(other->wait(60000), 0);
    for (int fd : {to_holder[0], to_holder[1], from_holder[0], from_holder[1]}) ::close(fd);
}

// A core wait under way on a file that is then closed (the listener's wait when the last
// instance goes) ends in the driver too: the end of a run of a core reserved through the
// process's next file reaches that file's waiter.
TEST_P(vdec_hw_card_register, a_core_wait_on_a_closed_file_ends_and_the_next_run_is_told) {
    EXPECT_ZERO(on_vdec_card([] {
                  const long long before = vdec_stat("waiters");
                  const int fd = quil_dev_open("/dev/zv_vdec", O_RDWR);
                  CARD_CHECK(fd >= 0);
                  // Starts at 0, so the -1 expected below can only come from the request itself.
                  std::atomic<int> rc{0};
                  std::thread waiter([fd, &rc] {
                      uint32_t core = 0;
                      rc = quil_dev_ioctl(fd, DARUDEDEC_IOCG_CORE_WAIT, &core);
                  });
                  bool waiting = false;
                  for (int i = 0; i < 20000 && !waiting; ++i) {
                      waiting = vdec_stat("waiters") > before;
                      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                  // The close is made from another thread while the request is inside the driver,
                  // and the driver has to wake that request. If it did not, the join below would
                  // never return.
                  quil_dev_close(fd);
                  waiter.join();
                  // Checked only after the join: CARD_CHECK returns on failure, and leaving while
                  // the thread is still joinable would end the process through std::terminate.
                  CARD_CHECK(waiting);
                  CARD_CHECK_EQ(rc.load(), -1);
                  bool ended = false;
                  for (int i = 0; i < 20000 && !ended; ++i) {
                      // The call's return in this process is not enough. The driver's own count
                      // must fall back as well, or a stale waiter could take the notice of the
                      // next run.
                      ended = vdec_stat("waiters") == before;
                      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                  CARD_CHECK(ended);
                  return a_plain_picture_runs();
              }),
              0);
}

// A run its owner disables (a group's abort gives up the wait for it) stops: the disable returns
// once the core writes no more, the run's output untouched, and the core comes back free, its next
// run decoded. The disable was refused while the run went on, which then wrote into buffers the
// owner had given back (and another group had taken).
TEST_P(vdec_hw_card_register, a_disabled_run_writes_nothing_once_the_disable_returns) {
    ASSERT_EQ(sw("cores", "1"), "ok");
    ASSERT_EQ(sw("delay_us", "10000000"), "ok");  // the run sits in its run time when disabled
    EXPECT_ZERO(on_vdec_card([] {
                  card_window strm(k_strm, 4096), luma(k_luma, 4 * 36 * 384), dmv(k_dmv, 4096);
                  CARD_CHECK(strm.ok() && luma.ok() && dmv.ok());
                  // A known pattern over the whole output picture, so that a single byte written
                  // by the stopped run is found by the comparison.
                  const std::vector<uint8_t> poison(4 * 36 * 384, 0x10);
                  std::memcpy(luma.bytes(), poison.data(), poison.size());
                  dmv.words()[0] = 0xABCD;
                  picture p = plain_picture(strm);
                  p.luma = k_luma;
                  p.dmv = k_dmv;
                  static ZV_U32 image[ZV_VDEC_REG_WORDS];
                  build_image(p, image);
                  DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                  DARUDEDWL* d = DWLInit(&rec);
                  CARD_CHECK(d);
                  ZV_S32 core = -1;
                  CARD_CHECK_EQ(DWLReserveHw(d, &core, 1), 0);
                  DecRegsFlushToHw(d, core, image, 3);
                  DWLEnableHw(d, core, 4, image[1] | 1u);
                  // Byte offset 4 again, now with the start bit 0. The comparison directly after
                  // it holds only if the disable does not return before the core has stopped
                  // writing.
                  CARD_CHECK_EQ(DWLDisableHw(d, core, 4, 0), 0);
                  CARD_CHECK(std::memcmp(luma.bytes(), poison.data(), poison.size()) == 0);
                  CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
                  // the core is free again once the stopped run ended: nothing written meanwhile
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "delay_us", "200") == "ok");
                  // There is a single core, so this reservation succeeds only once the stopped run
                  // has let go of it. The outputs are compared again here to catch anything
                  // written between the disable and that moment.
                  CARD_CHECK_EQ(DWLReserveHw(d, &core, 1), 0);
                  CARD_CHECK(std::memcmp(luma.bytes(), poison.data(), poison.size()) == 0);
                  CARD_CHECK_EQ(dmv.words()[0], 0xABCDu);
                  CARD_CHECK_EQ(DWLReleaseHw(d, core), 0);
                  CARD_CHECK_EQ(DWLRelease(d), 0);
                  build_image(p, image);
                  CARD_CHECK_EQ(run_image(1, image), 0);
                  CARD_CHECK_EQ(GetDecRegister(image, VDF_STATUS), ZV_VDEC_STS_RDY);
                  // The same word that kept 0xABCD through the stopped run now holds 36. A
                  // completed run does write there, so the checks above could have failed.
                  CARD_CHECK_EQ(dmv.words()[0], 36u);
                  return 0;
              }),
              0);
}

// Talks to the driver's file directly to see the error codes, which the library reduces to -1.
// errno is read right after each call, before another call can change it.
TEST_P(vdec_hw_card, requests_outside_the_mode_or_unknown_are_refused) {
    const bool vcmd = cmdbuf();
    EXPECT_ZERO(on_vdec_card([vcmd] {
                  int fd = quil_dev_open("/dev/zv_vdec", O_RDWR);
                  CARD_CHECK(fd >= 0);
                  uint32_t word = 0;
                  CARD_CHECK_EQ(quil_dev_ioctl(fd, 0x6b3f, &word), -1);  // unknown
                  CARD_CHECK_EQ(errno, ENOTTY);
                  CARD_CHECK_EQ(quil_dev_ioctl(fd, 0x6b2f, nullptr), 0);  // a DWL instance's end of use
                  CARD_CHECK_EQ(quil_dev_ioctl(fd, 0xC0086B3Fu, &word), -1);  // no such request
                  CARD_CHECK_EQ(errno, ENOTTY);
                  // Both modes refuse an empty record with EINVAL. This request is known, so it
                  // must not answer ENOTTY as the unknown ones do.
                  GlbFbcCfgRecord fbc{};  // a compression record with nothing valid in it
                  CARD_CHECK_EQ(quil_dev_ioctl(fd, ZV_VDEC_IOCS_GLB_FBC_CFG, &fbc), -1);
                  CARD_CHECK_EQ(errno, EINVAL);
                  if (vcmd) {
                      // A request of register mode is known here but cannot be served, hence
                      // EINVAL and not ENOTTY. The other branch makes the same check the other way
                      // round.
                      CARD_CHECK_EQ(quil_dev_ioctl(fd, DARUDEDEC_IOCH_DEC_RESERVE, &word), -1);
                      CARD_CHECK_EQ(errno, EINVAL);
                      uint16_t id = 77;  // not this process's
                      CARD_CHECK_EQ(quil_dev_ioctl(fd, DARUDE_VCMD_IOCH_WAIT_CMDBUF, &id), -1);
                      CARD_CHECK_EQ(errno, EPERM);
                      // Id 77 was never reserved by this process. Ownership is checked for a patch
                      // as for a wait, so both give EPERM.
                      CmdBufPatchRecord patch{77, 10, 0xFFFFFFFFu, 1, 0};
                      CARD_CHECK_EQ(quil_dev_ioctl(fd, ZV_VDEC_IOCX_CMDBUF_PATCH_REG, &patch), -1);
                      CARD_CHECK_EQ(errno, EPERM);
                      // a buffer of this process: not linked (nothing runs), or a word out of reach
                      DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
                      DARUDEDWL* d = DWLInit(&rec);
                      CARD_CHECK(d);
                      ZV_U32 own = 0;
                      CARD_CHECK_EQ(DWLReserveCmdBuf(d, 1, 64, 64, &own, k_grp), 0);
                      // The buffer is reserved but not linked. The patch is accepted, since the
                      // word is within reach and there is no run it could disturb.
                      CARD_CHECK_EQ(ZV_DWLCmdBufPatchReg(d, own, 10, 0xFFFFFFFFu, 5), 0);
                      // Registers 0 and ZV_VDEC_REG_WORDS are just outside the range that may be
                      // patched, at its lower and its upper end.
                      CARD_CHECK_EQ(ZV_DWLCmdBufPatchReg(d, own, 0, 0xFFFFFFFFu, 5), -1);
                      CARD_CHECK_EQ(ZV_DWLCmdBufPatchReg(d, own, ZV_VDEC_REG_WORDS, 1, 1), -1);
                      CARD_CHECK_EQ(ZV_DWLCmdBufPatchReg(d, own, 50, 1, 1), -1);  // a configuration word
                      CARD_CHECK_EQ(ZV_DWLCmdBufPatchReg(d, 300, 10, 1, 1), -1);
                      CARD_CHECK_EQ(DWLReleaseCmdBuf(d, own), 0);
                      CARD_CHECK_EQ(ZV_DWLCmdBufPatchReg(d, own, 10, 1, 1), -1);  // released
                      CARD_CHECK_EQ(DWLRelease(d), 0);
                  } else {
                      CARD_CHECK_EQ(quil_dev_ioctl(fd, VCMD_IOCH_RESERVE_CMDBUF, &word), -1);
                      CARD_CHECK_EQ(errno, EINVAL);
                      CoreRegRecord rec{0, 0, reinterpret_cast<uint64_t>(&word), 4, 1};
                      CARD_CHECK_EQ(quil_dev_ioctl(fd, DARUDEDEC_IOCS_DEC_PUSH_REG, &rec), -1);
                      CARD_CHECK_EQ(errno, EPERM);  // the core is not held
                      // In register mode the whole request is out of place, so the mode decides
                      // before ownership does: EINVAL here, where the other mode gives EPERM.
                      CmdBufPatchRecord patch{2, 10, 1, 1, 0};
                      CARD_CHECK_EQ(quil_dev_ioctl(fd, ZV_VDEC_IOCX_CMDBUF_PATCH_REG, &patch), -1);
                      CARD_CHECK_EQ(errno, EINVAL);
                  }
                  CARD_CHECK_EQ(quil_dev_ioctl(fd, DARUDEDEC_IOX_SUBSYS, nullptr), -1);
                  CARD_CHECK_EQ(errno, EFAULT);
                  quil_dev_close(fd);
                  return 0;
              }),
              0);
    // The two unknown request numbers at the top of the case are the least that must have been
    // counted in either mode.
    EXPECT_GE(stat_value(stats(), "unsupported"), 2);
}

// ---- module memory (the driver mode does not matter) ----

TEST_P(vdec_hw_card_cmdbuf, module_memory) {
    EXPECT_ZERO(on_vdec_card([] {
                    CARD_CHECK_EQ(ZV_VdecSP_Free(nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                    void* p = ZV_VdecSP_Calloc(4, 16);
                    CARD_CHECK(p);
                    CARD_CHECK_EQ(ZV_VdecSP_Free(p), 0);
                    ZV_VDEC_CTX_T* ctx = nullptr;
                    CARD_CHECK_EQ(ZV_VdecCtx_Calloc(&ctx), 0);
                    CARD_CHECK(ctx && _zv_vdec_gstdec_get() == ctx);
                    // A process has one context. A second request is refused while the first
                    // exists, and _zv_vdec_gstdec_get() returns that one until it is freed.
                    CARD_CHECK_EQ(ZV_VdecCtx_Calloc(&ctx), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
                    // Contiguous memory and reference buffers.
                    DwlInstanceHead inst{5, ZV_ID_VDEC};
                    DwlLinearBuf lin{};
                    lin.mem_type = 1;
                    CARD_CHECK_EQ(ZV_Vdec_DwlMallocLinear(&inst, 8192, &lin), 0);
                    CARD_CHECK(lin.bus_address != 0 && lin.virtual_address != nullptr);
                    // 0xFFFFFFFF stands for "from no pool". The group's channel below starts with
                    // the same value.
                    CARD_CHECK_EQ(lin.PoolId, 0xFFFFFFFFu);
                    DwlLinearBuf used = lin;
                    ZV_MOD_INFO_T owner{ZV_ID_VDEC, 5, 0};
                    // `used` is a copy that already carries a bus address. Allocating into it
                    // would lose the memory it names, so it is refused, and `lin` can still be
                    // freed afterwards.
                    used.size = 4096;
                    CARD_CHECK_EQ(ZV_VdecSP_MallocLinear(&used, &owner), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM));
                    CARD_CHECK_EQ(ZV_Vdec_DwlFreeLinear(&inst, &lin), 0);
                    CARD_CHECK(lin.bus_address == 0 && lin.virtual_address == nullptr);
                    DwlLinearBuf ref{};
                    ref.mem_type = DWL_MEM_TYPE_DPB;
                    // Reference buffers are counted on their group, and no group 5 is registered
                    // yet, so there is nothing to count them on. The same call succeeds once
                    // pGrpObj[5] is set.
                    CARD_CHECK_EQ(ZV_VdecMallocRefBuf(&inst, 4096, &ref, 5), static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST));
                    // Static, so all fields not set here begin at zero. One channel is declared,
                    // which makes channel 0 the only valid one and 1 an invalid number further
                    // down.
                    static ZV_VDEC_GRP_OBJ_T grp;
                    grp.VdGrp = 5;
                    grp.enModId = ZV_ID_VDEC;
                    grp.uMaxChnNum = 1;
                    grp.stChn[0].PoolId = 0xFFFFFFFFu;
                    ctx->pGrpObj[5] = &grp;
                    CARD_CHECK_EQ(ZV_VdecMallocRefBuf(&inst, 4096, &ref, 5), 0);
                    CARD_CHECK_EQ(grp.u32BufNum, 1u);
                    CARD_CHECK_EQ(grp.u32BufSize, 4096u);
                    CARD_CHECK_EQ(ZV_Vdec_DwlFreeLinear(&inst, &ref), 0);
                    // Private pools: kept while large enough, replaced by a larger one; the old one
                    // goes when its last block is back.
                    CARD_CHECK_EQ(ZV_Vdec_CreatePrivatePool(&grp, 0), 0);
                    CARD_CHECK_EQ(grp.stChn[0].bPrivPoolCreated, 0u);  // nothing wanted yet
                    CARD_CHECK_EQ(ZV_Vdec_CreatePrivatePool(&grp, 1), static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID));
                    grp.stChn[0].u32FrameBlkCnt = 2;
                    grp.stChn[0].u32FrameBlkSize = 0x4000;
                    CARD_CHECK_EQ(ZV_Vdec_CreatePrivatePool(&grp, 0), 0);
                    const ZV_U32 first = grp.stChn[0].PoolId;
                    CARD_CHECK_EQ(grp.stChn[0].bPrivPoolCreated, 1u);
                    // Nothing has changed, so the pool is kept. The id is compared because a new
                    // pool would also return 0.
                    CARD_CHECK_EQ(ZV_Vdec_CreatePrivatePool(&grp, 0), 0);
                    CARD_CHECK_EQ(grp.stChn[0].PoolId, first);
                    DwlLinearBuf blk{};
                    blk.mem_type = 0x1F000;  // bits 12..15 set: a pool block
                    blk.PoolId = first;
                    blk.size = 0x4000;
                    CARD_CHECK_EQ(ZV_VdecSP_MallocLinear(&blk, &owner), 0);
                    // A pool block comes with a bus address and a block id but is not mapped, so
                    // its virtual address stays null, unlike the contiguous memory above.
                    CARD_CHECK(blk.virtual_address == nullptr && blk.bus_address != 0 && blk.BlkId != 0);
                    CARD_CHECK_EQ(blk.BlkStatus, static_cast<ZV_U32>(ZV_DEC_BUF_ALLOC));
                    CARD_CHECK(ZV_Vdec_VBlockRefCntGet(blk.BlkId) >= 1);
                    CARD_CHECK_EQ(ZV_Vdec_VBlockRefCntGet(0), -1);
                    // Three blocks wanted where the pool has two: it is too small now and a new
                    // one takes its place, while `blk` still belongs to the old one.
                    grp.stChn[0].u32FrameBlkCnt = 3;
                    CARD_CHECK_EQ(ZV_Vdec_CreatePrivatePool(&grp, 0), 0);
                    CARD_CHECK(grp.stChn[0].PoolId != first);
                    ZV_POOL_INFO_T info{};
                    CARD_CHECK_EQ(ZV_POOL_GetPoolInfo(first, &info), 0);  // a block is still held
                    CARD_CHECK_EQ(ZV_VdecSP_FreeLinear(&blk, &owner), 0);
                    CARD_CHECK(ZV_POOL_GetPoolInfo(first, &info) != 0);  // gone with its last block
                    CARD_CHECK_EQ(ZV_Vdec_DestroyPrivatePool(&grp, 0), 0);
                    CARD_CHECK_EQ(grp.stChn[0].bPrivPoolCreated, 0u);
                    // Destroying a pool that is gone already succeeds and does nothing, so a
                    // caller need not keep track of it.
                    CARD_CHECK_EQ(ZV_Vdec_DestroyPrivatePool(&grp, 0), 0);
                    // The group is static storage of this case and not the context's, so it is
                    // taken out of the table before the context goes.
                    ctx->pGrpObj[5] = nullptr;
                    CARD_CHECK_EQ(ZV_VdecCtx_Free(ctx), 0);
                    CARD_CHECK(_zv_vdec_gstdec_get() == nullptr);
                    return 0;
                }));
}

// The multi-core split check of a 10-bit down-scaling unit, with its range arrays from module
// memory.
TEST_P(vdec_hw_card_cmdbuf, scaler_split_across_cores) {
    EXPECT_ZERO(on_vdec_card([] {
        PpUnitIntConfig u{};
        u.enabled = 1;
        u.crop = {1, 0, 0, 0, 1920, 1080};
        // 1920 by 1080 down to 960 by 540, a ratio of two in each direction, so a source column
        // range gives about half as many output columns.
        u.scale = {1, 0, 0, 0, 960, 540};
        u.pp_filter = 1;
        u.x_filter_param = 2;
        u.pixel_width = 10;
        const ZV_U8 wide[] = {0, 120, 240};
        CARD_CHECK_EQ(PPCheckMutiCoreSupport(&u, 0, 3, 3, wide), 1u);
        // Range 0 ([0, 0]) maps to one output column; the crop starts outside every range.
        const ZV_U8 narrow[] = {0, 1, 2};
        u.crop.x = 100;
        CARD_CHECK_EQ(PPCheckMutiCoreSupport(&u, 1, 0, 3, narrow), 0u);
        // The crop starts in range 1: only the ranges after it count.
        u.crop.x = 0;
        CARD_CHECK_EQ(PPCheckMutiCoreSupport(&u, 1, 0, 3, narrow), 1u);
        // A split that is not supported is a normal answer, 0, and must not be logged as a
        // failure; neither may any handling of the range arrays have reported one.
        CARD_CHECK(!logged("failed!"));
        return 0;
    }));
}

// Register mode: the compression settings of each compressed unit reach the driver, which keeps
// them per core and unit; units without compression or an output address send nothing.
TEST_P(vdec_hw_card_register, compressed_units_reach_the_driver) {
    EXPECT_ZERO(on_vdec_card([] {
        DwlInitRecord rec{k_grp, ZV_ID_VDEC, 1, -1, 0};
        DARUDEDWL* d = DWLInit(&rec);
        CARD_CHECK(d);
        // Unit 0 is complete, and the other two copy it with one thing changed each, an address of
        // 0 and a cleared enable. Whatever the driver receives for them can only be due to that
        // one field.
        PpUnitIntConfig u[3] = {};
        u[0].enabled = u[0].tiled_e = 1;
        u[0].afbc_mode = 3;
        u[0].zv_fbc_complevel = 4;
        u[0].pixel_width = 8;
        u[0].pp_bus_address = k_luma;
        u[0].luma_size = 0x1000;
        u[1] = u[0];
        u[1].pp_bus_address = 0;  // no output yet: skipped
        u[2] = u[0];
        u[2].enabled = 0;
        const long long before = vdec_stat("fbc_cfgs");
        CARD_CHECK_EQ(ZV_DWL_PpFbcCfg_Glb(d, u, 1), 0);
        // One request for three units: the two skipped ones must not reach the driver, not even
        // with empty settings.
        CARD_CHECK_EQ(vdec_stat("fbc_cfgs"), before + 1);
        // The key is "fbc", the core and the unit. The chroma address was not given by the case:
        // it is the luma address plus luma_size, 0x4E100000 + 0x1000.
        const std::string kept = quil::emu::client::node_control(1, "/dev/zv_vdec", "fbc.1.0");
        CARD_CHECK(kept == "luma=0x4e100000 chroma=0x4e101000 pixel_width=8 level=4");
        CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_vdec", "fbc.1.1") == "none");
        // A level the depth does not allow fails the check before any request.
        u[0].zv_fbc_complevel = 8;
        CARD_CHECK_EQ(ZV_DWL_PpFbcCfg_Glb(d, u, 0), -1);
        CARD_CHECK(logged("ZV_FbcCfgCheck fail. core_id:0, ppu_id:0, pixel_width:8"));
        // The counter has not moved since the first call, which shows that the bad level was
        // stopped in the library. The bad address below gets as far as the driver and fails there,
        // with a different log line.
        CARD_CHECK_EQ(vdec_stat("fbc_cfgs"), before + 1);
        // An output address outside card DDR is refused by the driver.
        u[0].zv_fbc_complevel = 4;
        u[0].pp_bus_address = 0x10000000ull;
        CARD_CHECK_EQ(ZV_DWL_PpFbcCfg_Glb(d, u, 0), -1);
        CARD_CHECK(logged("ioctl ZV_VDEC_IOCS_GLB_FBC_CFG failed core_id:0, ppu_id:0, pixel_width:8"));
        // Cores 0 and 1 exist, so 2 is the first number refused.
        CARD_CHECK_EQ(ZV_DWL_PpFbcCfg_Glb(d, u, 2), -1);  // no such core
        CARD_CHECK_EQ(ZV_DWL_PpFbcCfg_Glb(nullptr, u, 0), -1);
        CARD_CHECK_EQ(DWLRelease(d), 0);
        return 0;
    }));
}

// Cases of the base fixture run once in each mode. A TEST_P belongs to the fixture it names, so
// the two derived suites hold just their own cases and do not repeat the base's.
INSTANTIATE_TEST_SUITE_P(modes, vdec_hw_card, ::testing::Values("cmdbuf", "register"));
INSTANTIATE_TEST_SUITE_P(modes, vdec_hw_card_cmdbuf, ::testing::Values("cmdbuf"));
INSTANTIATE_TEST_SUITE_P(modes, vdec_hw_card_register, ::testing::Values("register"));

}  // namespace
