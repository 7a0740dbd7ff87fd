// libzv_vdec parts that need no card: log prefix and debug settings, names, group flags and
// pending-picture counters, timing, the register field table, the feature table, picture tags
// and the low-latency byte reader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dwl.h"
#include "regmap/regmap_ids.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace {

// Guards g_lines, since some tests log from threads of their own.
std::mutex g_lines_mtx;
std::vector<std::pair<int, std::string>> g_lines;
// Stores a copy of the text, so a kept line does not depend on the logger's buffer after the call
// returns.
void tap(ZV_S32 level, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_lines_mtx);
    g_lines.emplace_back(level, line);
}

// Puts each test on the same footing: no debug word, no dump setting, the log tap installed and
// the list of lines empty. The environment variables are removed before ZV_VdecDebugParamInit
// because that call is what takes up their values; a test that sets one must call it again.
class vdec_unit : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ::unsetenv("VDEC_DUMP_STM");
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        clear();
    }
    // Takes the tap out again, so nothing logged between tests is collected.
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
    static void clear() {
        std::lock_guard<std::mutex> lock(g_lines_mtx);
        g_lines.clear();
    }
    // Returns a copy made under the lock, so a caller can walk it while another thread is still
    // logging.
    static std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> lock(g_lines_mtx);
        return g_lines;
    }
    // With nothing logged this is an empty string, so a search in it simply finds nothing.
    static std::string last_line() {
        auto l = lines();
        return l.empty() ? std::string() : l.back().second;
    }
};

// ---- logging and debug settings ----

TEST_F(vdec_unit, debug_word_accepts_1_to_63_only) {
    // A value out of range gives 0 instead of the nearest limit (64 does not become 63), and
    // trailing characters spoil the whole word: 7x is not read as 7.
    const std::pair<const char*, ZV_U64> cases[] = {{"63", 63}, {"1", 1}, {"64", 0}, {"0", 0}, {"-1", 0}, {"abc", 0}, {"7x", 0}};
    for (const auto& c : cases) {
        ::setenv("VDEC_DEBUG_PARAM", c.first, 1);
        ZV_VdecDebugParamInit();
        EXPECT_EQ(ZV_VdecDebugParamGet(), c.second) << c.first;
    }
}

// With the debug word 0 an INFO line carries thread id 0 and an empty name, while an error line
// carries the real id even then. The debug word 4 is then set for a DBG line from a named thread.
TEST_F(vdec_unit, prefix_carries_thread_id_and_name_by_level_and_debug_bit) {
    VLOG_INFO("info %d", 1);
    EXPECT_EQ(last_line().rfind("[INFO][tid:0, ][", 0), 0u) << last_line();
    VLOG_CR("error %d", 2);
    const std::string err = last_line();
    EXPECT_EQ(err.rfind("[CR_ERROR][tid:", 0), 0u);
    EXPECT_EQ(err.find("[tid:0, ]"), std::string::npos) << err;
    EXPECT_NE(err.find("][TestBody]["), std::string::npos) << err;
    // The text with its newline is 8 characters long, so this compares the very end of the line
    // and shows that nothing follows the message.
    EXPECT_EQ(err.substr(err.size() - 8), "error 2\n");
    ::setenv("VDEC_DEBUG_PARAM", "4", 1);
    ZV_VdecDebugParamInit();
    // The function part of the prefix reads operator() here because the logging code sits in a
    // lambda. The join must come before the line is read, or last_line could still return the
    // earlier error.
    std::thread([] { 
        pthread_setname_np(pthread_self(), "ZvVdTest");
        VLOG_DBG("detail");
    }).join();
    EXPECT_NE(last_line().find(", ZvVdTest][operator()]["), std::string::npos) << last_line();
    EXPECT_EQ(last_line().rfind("[DBG][tid:", 0), 0u);
    EXPECT_EQ(lines().back().first, 7);
}

TEST_F(vdec_unit, dump_setting_parses_group_size_and_folder) {
    // The setting has the form group, size in MiB, folder, separated by colons; the last two may
    // be left out.
    struct row {
        const char* value;
        int grp;
        ZV_U32 max_len;
        const char* folder;
    };
    // A missing, zero or too large size (4096) falls back to 0x1400000 bytes, which is 20 MiB, and
    // a missing folder to /opt/data. A size of 2 gives 2 << 20 = 2097152 bytes. The slash at the
    // end of a folder is dropped.
    const row rows[] = {{"3", 3, 0x1400000, "/opt/data"},         {"3:1", 3, 1048576, "/opt/data"},
                        {"3:0", 3, 0x1400000, "/opt/data"},       {"3:", 3, 0x1400000, "/opt/data"},
                        {"3:4096", 3, 0x1400000, "/opt/data"},    {"3:2:/tmp/dump/", 3, 2u << 20, "/tmp/dump"},
                        {"5:1:/x", 5, 1u << 20, "/x"}};
    for (const row& r : rows) {
        ::setenv("VDEC_DUMP_STM", r.value, 1);
        ZV_VdecDebugParamInit();
        const ZV_VDEC_DUMP_STM_T* d = ZV_VdecDumpStmGet(r.grp);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->bSaveEnable, 1u) << r.value;
        EXPECT_EQ(d->maxFileLen, r.max_len) << r.value;
        EXPECT_STREQ(d->filePath, r.folder) << r.value;
    }
    ::setenv("VDEC_DUMP_STM", (std::string("3:1:/") + std::string(123, 'a')).c_str(), 1);
    ZV_VdecDebugParamInit();
    EXPECT_STREQ(ZV_VdecDumpStmGet(3)->filePath, "/opt/data");
    for (const char* bad : {"167", "-5"}) {
        clear();
        ::setenv("VDEC_DUMP_STM", bad, 1);
        ZV_VdecDebugParamInit();
        // The rows above had enabled groups 3 and 5, so this also shows that a new init drops
        // earlier settings even when the new value is refused.
        for (int g = 0; g < 167; ++g) ASSERT_EQ(ZV_VdecDumpStmGet(g)->bSaveEnable, 0u) << bad;
        EXPECT_NE(last_line().find("Invalid VdGrp:" + std::string(bad) + "."), std::string::npos) << last_line();
    }
}

TEST_F(vdec_unit, dump_writes_whole_packets_up_to_the_cap_and_restarts_on_a_new_file) {
    // mkdtemp writes the final name into this array, so it has to be a writable buffer and not a
    // pointer to a literal.
    char dir[] = "/tmp/vdec_dump_XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    ::setenv("VDEC_DUMP_STM", (std::string("4:1:") + dir).c_str(), 1);
    ZV_VdecDebugParamInit();
    // One packet is 716800 bytes and the cap 1048576. Before the second call the file is still
    // below the cap, so that packet goes in whole and the file reaches 1433600; the third call
    // finds it above the cap and adds nothing.
    std::vector<ZV_U8> pkt(700 * 1024, 0x5A);
    ZV_VDEC_STREAM_T s{pkt.data(), static_cast<ZV_U32>(pkt.size())};
    ZV_VdecSaveGroupStream(4, &s);
    ZV_VdecSaveGroupStream(4, &s);  // crosses the 1 MiB cap: written whole
    ZV_VdecSaveGroupStream(4, &s);  // past the cap: not written
    const std::string file = std::string(dir) + "/vdec_grp4.stream";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(2 * pkt.size()));
    ::unlink(file.c_str());
    // With the file removed the count of written bytes starts again, otherwise the cap reached
    // above would keep this packet out too.
    ZV_VdecSaveGroupStream(4, &s);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(pkt.size()));
    ZV_VdecSaveGroupStream(5, &s);  // not the dumped group
    EXPECT_NE(::stat((std::string(dir) + "/vdec_grp5.stream").c_str(), &st), 0);
    ::unlink(file.c_str());
    ::rmdir(dir);
}

// ---- names ----

TEST_F(vdec_unit, names_and_fallback_texts) {
    // The library's codes have the top bit set, so they are cast to the signed type the function
    // takes.
    EXPECT_STREQ(ZV_VdecRetStr(0), "ZV_SUCCESS");
    EXPECT_STREQ(ZV_VdecRetStr(static_cast<ZV_S32>(0x80080128)), "ZV_ERR_VDEC_FLOW_END");
    EXPECT_STREQ(ZV_VdecRetStr(static_cast<ZV_S32>(0xDC010204)), "ZV_VDEC_INTER_ERR_SEEK_TRY");
    EXPECT_STREQ(VCDecRetStr(16), "DEC_BUF_EMPTY");
    EXPECT_STREQ(VCDecRetStr(-2), "DEC_STRM_ERROR");
    // The fallback text belongs to the thread, so a new thread is needed to see its initial value.
    // The order of the calls matters: ZV_VdecGrpStatusStr formats nothing itself and returns what
    // the thread formatted last, first "Unknown code" and then the "Unknown 77" left by the fifo
    // lookup.
    std::thread([] {
        // A fresh thread's fallback text, then the last text formatted by this thread.
        EXPECT_STREQ(ZV_VdecGrpStatusStr(10), "Unknown code");
        EXPECT_STREQ(ZV_VdecFifoStatusStr(77), "Unknown 77");
        EXPECT_STREQ(ZV_VdecGrpStatusStr(10), "Unknown 77");
        EXPECT_STREQ(VCDecRetStr(-7), "Unknown -7");
        // The code is -2146958951 as a signed number; the text is cut after 15 characters, which
        // leaves -214695.
        EXPECT_STREQ(ZV_VdecRetStr(static_cast<ZV_S32>(0x80080199)), "Unknown -214695");
    }).join();
    const std::string miss = last_line();
    // The fixed start of the line is 25 characters long. What stands in the third bracket is taken
    // from the line itself, so the comparison covers everything else without depending on that
    // value.
    EXPECT_EQ(miss, "[ZV_VDEC][ZV_VdecRetStr][" + miss.substr(25, miss.find(']', 25) - 25) +
                        "] Unknown return code. 0x80080199\n");
    EXPECT_STREQ(ZV_VdecPoolSrcStr(3), "N/A");
    EXPECT_STREQ(ZV_VdecYesNoStr(-1), "YES");
    EXPECT_STREQ(ZV_VdecDpbDmvStsStr(6), "BUF_BIND | BUF_OUTPUT");
    // A value with more than one bit must not be given the name of a single state.
    EXPECT_STRNE(ZV_VdecDpbDmvStsStr(3), "BUF_BIND");
    EXPECT_STREQ(ZV_VdecProcStatusStr(2), "UNLOCK");
    EXPECT_STREQ(ZV_VdecFrameBlkStatusStr(9), "N/A");
    EXPECT_STREQ(ZV_VdecHevcStatusStr(9), "Unknown state code.");
    EXPECT_STREQ(ZV_VdecFifoStatusStr(18), "ZV_VDEC_FIFO_STATUS_DEBUG");
    clear();
    // State 0 has no counterpart: the answer is 4 and a line of level 2 is logged.
    EXPECT_EQ(ZV_VDEC_FsmSts2CdcFifoSts(0), 4);
    EXPECT_NE(last_line().find("fsmStatus UNKNOWN 0"), std::string::npos);
    EXPECT_EQ(lines().back().first, 2);
    EXPECT_EQ(ZV_VDEC_FsmSts2CdcFifoSts(7), 1);
    EXPECT_EQ(ZV_VDEC_FsmSts2CdcFifoSts(6), 2);
}

// ---- group flags and counters ----

TEST_F(vdec_unit, group_flags) {
    const ZV_U32 g = 12;
    ASSERT_EQ(ZV_VdecGflagInit(g), 0);
    // The lock count runs on from earlier use, so the checks compare against this starting value
    // and not against 0.
    const ZV_U64 locks = ZV_VdecGflagLockCount(g);
    EXPECT_EQ(ZV_VdecGflagSet(g, ZV_VDEC_GFLAG_ABORT), 0);
    EXPECT_EQ(ZV_VdecGflagSet(g, ZV_VDEC_GFLAG_ABORT), 0);
    EXPECT_EQ(ZV_VdecGflagLockCount(g), locks + 1) << "a set bit is not set again under the lock";
    // ABORT_AFTER is not set at this point, so clearing it has nothing to change and does not take
    // the lock either.
    EXPECT_EQ(ZV_VdecGflagClear(g, ZV_VDEC_GFLAG_ABORT_AFTER), 0);
    EXPECT_EQ(ZV_VdecGflagLockCount(g), locks + 1);
    EXPECT_EQ(ZV_VdecGflag_Check(g, 3), 0);
    ZV_VdecGflagSet(g, ZV_VDEC_GFLAG_ABORT_AFTER);
    EXPECT_EQ(ZV_VdecGflag_Check(g, 3), 1);
    clear();
    // A group out of range reads as flag not set and logs nothing, whereas setting a flag there
    // returns an error.
    EXPECT_EQ(ZV_VdecGflag_Check(167, 1), 0);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(ZV_VdecGflagSet(167, 1), static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID));
    for (ZV_U32 word = 0; word < 8; ++word) {
        ZV_VdecGflagInit(g);
        ZV_VdecGflagSet(g, word);
        // Read as bits: bit 2 (words 4 to 7) asks for a stop whatever else is set. Bit 0 alone
        // does so too, but not together with bit 1 (word 3), and bit 1 alone (word 2) does not.
        const bool stop = word == 1 || word == 4 || word == 5 || word == 6 || word == 7;
        EXPECT_EQ(ZV_VdecGflag_NeedStop(static_cast<ZV_S32>(g)), stop ? 1 : 0) << word;
    }
    // The flags are kept per group outside the fixture, so they are cleared here for whatever uses
    // group 12 next.
    ZV_VdecGflagInit(g);
}

TEST_F(vdec_unit, pending_picture_counters) {
    // Static storage keeps the context valid even if a failed ASSERT leaves the test before
    // ZV_VdecBaseCtxDestroy. While this one is registered, creating a second is refused.
    static ZV_VDEC_BASE_CTX_T ctx;
    static ZV_VDEC_BASE_CTX_T other;
    ASSERT_EQ(ZV_VdecBaseCtxCreate(&ctx), 0);
    EXPECT_EQ(ZV_VdecBaseCtxCreate(&other), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    // The library counts in this caller's structure, which is why the checks below read it
    // directly. It must outlive the registration that ZV_VdecFrmAmassDeinit ends.
    ZV_VDEC_FRM_AMASS_T amass{};
    ASSERT_EQ(ZV_VdecFrmAmassInit(7, &amass), 0);
    EXPECT_EQ(ZV_VdecFrmAmassAdd(7, 1), 0);
    EXPECT_EQ(ZV_VdecFrmAmassAdd(7, 2), 0);
    clear();
    // The pending count of channel 0 must not wrap below zero. The call still succeeds, logs at
    // level 6 and is counted in the total of decrements, which becomes 1.
    EXPECT_EQ(ZV_VdecFrmAmassDec(7, 0), 0);  // count 0 stays 0
    bool info = false;
    for (auto& l : lines()) info |= l.first == 6 && l.second.find("u32VdecFrmAmass == 0") != std::string::npos;
    EXPECT_TRUE(info);
    ZV_U32 n = 9;
    EXPECT_EQ(ZV_VdecFrmAmassGet(7, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(amass.u64VdecFrmAmaDec[0], 1u);
    // A reset clears both the pending count and the running totals of the one channel; channel 2
    // keeps its picture.
    EXPECT_EQ(ZV_VdecFrmAmassReset(7, 1), 0);
    EXPECT_EQ(amass.u32VdecFrmAmass[1], 0u);
    EXPECT_EQ(amass.u64VdecFrmAmaAdd[1], 0u);
    EXPECT_EQ(amass.u32VdecFrmAmass[2], 1u);
    ZV_VDEC_FRM_AMASS_T copy{};
    // The limit here is lower than for the group flags, where 167 is the refused number: 165 is
    // already out of range.
    EXPECT_EQ(ZV_VdecFrmAmassInfoGet(165, 0, &copy), static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID));
    EXPECT_EQ(ZV_VdecFrmAmassAdd(7, 3), static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID));
    EXPECT_EQ(ZV_VdecFrmAmassDeinit(7), 0);
    EXPECT_EQ(ZV_VdecFrmAmassAdd(7, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
    // The same call again: had the error path above kept the mutex, this one could not return in
    // the same way.
    EXPECT_EQ(ZV_VdecFrmAmassAdd(7, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR)) << "the base mutex is free";
    EXPECT_EQ(ZV_VdecBaseCtxDestroy(), 0);
}

// ---- timing ----

TEST_F(vdec_unit, timing) {
    struct timespec r {};
    // The nanoseconds need a borrow: 5 s 100 ns less 4 s 200 ns is 0 s 999999900 ns. A negative
    // difference, as in the next call, is refused.
    EXPECT_EQ(ZV_VdecTimespecSub({5, 100}, {4, 200}, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.tv_sec, 0);
    EXPECT_EQ(r.tv_nsec, 1000000000 - 100);
    EXPECT_EQ(ZV_VdecTimespecSub({4, 100}, {4, 200}, &r, nullptr, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM));
    ZV_VDEC_DEC_TIME_T t{};
    EXPECT_EQ(ZV_VdecCountDecTime(1, &t, 0, 1), 0);
    EXPECT_EQ(t.u64Count[0], 0u) << "bit 0x2 clear: nothing counted";
    ::setenv("VDEC_DEBUG_PARAM", "2", 1);
    ZV_VdecDebugParamInit();
    // An index of 3 in either position is out of range; both calls answer 0 and leave the counters
    // alone.
    EXPECT_EQ(ZV_VdecCountDecTime(1, &t, 0, 3), 0);
    EXPECT_EQ(ZV_VdecCountDecTime(1, &t, 3, 1), 0);
    EXPECT_EQ(t.u64Count[0], 0u);
    ZV_U64 now = 0;
    ZV_VdecClockGetTimeUs(&now);
    // The start is set so that the clock read inside lands about 1000 us and 2000 us later.
    t.u64StartUs = now - 1000;
    ZV_VdecCountDecTime(1, &t, 0, 1);
    ZV_VdecClockGetTimeUs(&now);
    t.u64StartUs = now - 2000;
    ZV_VdecCountDecTime(1, &t, 0, 1);
    EXPECT_EQ(t.u64Count[0], 2u);
    EXPECT_EQ(t.maxDecTime[0], 2u);
    // The results are in milliseconds. The mean of about 1000 us and 2000 us is 1.5 ms and comes
    // out as 2, so it is not simply cut down to 1.
    EXPECT_EQ(t.avgDecTime[0], 2u);
    ZV_U64 ms = 0;
    ZV_VdecClockGetTimeMs(&ms);
    // A limit of -1 does not mean to wait without end: a start 41 ms ago already counts as timed
    // out.
    EXPECT_EQ(ZV_VdecTimeOut_Print(ms - 41, nullptr, -1), static_cast<ZV_S32>(ZV_ERR_VDEC_TIMED_OUT));
    EXPECT_EQ(ZV_VdecTimeOut_Print(ms, nullptr, 10000), 0);
    EXPECT_EQ(ZV_VdecGetTimeBeforeLinkRunCmdbuf(1, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
    sem_t sem;
    // The count starts at 0, so the first wait can only run out; the post then lets the second one
    // through.
    sem_init(&sem, 0, 0);
    EXPECT_EQ(ZV_VdecSema_TimeWait(&sem, 10, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_TIMED_OUT));
    sem_post(&sem);
    EXPECT_EQ(ZV_VdecSema_TimeWait(&sem, 10, nullptr), 0);
    sem_destroy(&sem);
}

// ---- register field table ----

TEST_F(vdec_unit, field_table_shape_and_telling_rows) {
    int absent = 0, read_only = 0;
    ZV_U32 highest = 0;
    // The loop runs over a copy of the table. The vector returned by the lambda is a temporary
    // bound to the range, so it lives until the loop ends.
    for (const RegFieldDesc& d : [] {
             std::vector<RegFieldDesc> v(hw_dec_reg_spec, hw_dec_reg_spec + ZV_VDEC_REG_FIELDS);
             return v;
         }()) {
        // Word 0 marks a field this hardware does not have, such as id 1512 below.
        absent += d.word == 0;
        read_only += d.writable == 0;
        if (d.word < 416) highest = std::max(highest, d.word);  // pinned rows may sit above the fill
        // No field crosses a word boundary, so one mask and one shift are enough to reach it. Id
        // 28, 5 bits wide at shift 27, just fits.
        EXPECT_LE(d.width_index + d.shift, 32u);
    }
    EXPECT_EQ(absent, 262);
    EXPECT_EQ(read_only, 14);
    EXPECT_EQ(highest, 415u);
    struct row {
        ZV_U32 id, word, width, shift, writable;
    };
    // Several rows share a word: 980 is bit 31 of word 55 and 982 its low 16 bits. Read-only 1772
    // even lies inside the bits of 1006 in word 60, so a field's bits are not always its own.
    const row rows[] = {{13, 1, 1, 6, 1},     {18, 1, 1, 1, 0},     {19, 1, 1, 0, 1},     {20, 2, 4, 28, 1},
                        {21, 2, 4, 24, 1},    {22, 2, 4, 20, 1},    {28, 3, 5, 27, 1},    {980, 55, 1, 31, 1},
                        {982, 55, 16, 0, 1},  {1005, 60, 16, 16, 1}, {1006, 60, 16, 0, 1}, {1512, 0, 32, 0, 1},
                        {1771, 1, 15, 11, 0}, {1772, 60, 2, 12, 0}, {1195, 416, 32, 0, 1}, {1193, 417, 32, 0, 1}};
    for (const row& r : rows) {
        const RegFieldDesc& d = hw_dec_reg_spec[r.id];
        EXPECT_EQ(d.word, r.word) << r.id;
        EXPECT_EQ(d.width_index, r.width) << r.id;
        EXPECT_EQ(d.shift, r.shift) << r.id;
        EXPECT_EQ(d.writable, r.writable) << r.id;
    }
    // These ids fall in the block of the first output unit; the blocks of the other two follow 64
    // and 128 words later.
    for (ZV_U32 id = 1440; id <= 1500; ++id) {
        EXPECT_GE(hw_dec_reg_spec[id].word, 384u);
        EXPECT_LE(hw_dec_reg_spec[id].word, 412u);
    }
    // Entry n has its n lowest bits set. Entry 32 needs care, because shifting a 32-bit value by
    // 32 is undefined.
    EXPECT_EQ(reg_mask[0], 0u);
    EXPECT_EQ(reg_mask[5], 0x1Fu);
    EXPECT_EQ(reg_mask[32], 0xFFFFFFFFu);
}

// The register map description: the named fields (the model reads and writes these) land on
// the library's table exactly, and the ids the library's code names each field by are the ids the
// description gives that name.
TEST_F(vdec_unit, named_fields_agree_with_the_table) {
    FILE* f = std::fopen(ZV_VDEC_REGMAP_NAMED, "r");
    ASSERT_TRUE(f) << ZV_VDEC_REGMAP_NAMED;
    char line[256];
    std::map<std::string, unsigned> ids;
    while (std::fgets(line, sizeof(line), f)) {
        char name[64];
        unsigned id, word, width, shift, wr;
        // Comments and lines without all six values are skipped. The width of 63 leaves room for
        // the terminator in name.
        if (line[0] == '#' || std::sscanf(line, "%63s %u %u %u %u %u", name, &id, &word, &width, &shift, &wr) != 6)
            continue;
        ids[name] = id;
        // Must stay ahead of the lookup: it ends the test before an id from the file can index
        // past the table.
        ASSERT_LT(id, static_cast<unsigned>(ZV_VDEC_REG_FIELDS)) << name;
        const RegFieldDesc& d = hw_dec_reg_spec[id];
        EXPECT_EQ(d.word, word) << name;
        EXPECT_EQ(d.width_index, width) << name;
        EXPECT_EQ(d.shift, shift) << name;
        EXPECT_EQ(d.writable, wr) << name;
    }
    std::fclose(f);
    // Since unreadable lines are skipped silently, a file in another format would pass the loop
    // without a single check; this catches that.
    EXPECT_GT(ids.size(), 40u);
    const struct {
        const char* name;
        unsigned id;
    } used[] = {{"VDF_IRQ_DISABLE", VDF_IRQ_DISABLE}, {"VDF_IRQ", VDF_IRQ},
                {"VDF_DEC_E", VDF_DEC_E},             {"VDF_STATUS", VDF_STATUS},
                {"VDF_STATUS2", VDF_STATUS2},         {"VDF_DEC_MODE", VDF_DEC_MODE},
                {"VDF_PIC_WIDTH_MB", VDF_PIC_WIDTH_MB}, {"VDF_PIC_HEIGHT_MB", VDF_PIC_HEIGHT_MB},
                {"VDF_CMDBUF_E", VDF_CMDBUF_E},       {"VDF_STRM_START_BIT", VDF_STRM_START_BIT},
                {"VDF_STRM_LENGTH", VDF_STRM_LENGTH}, {"VDF_PPU_OUT_FORMAT", VDF_PPU_OUT_FORMAT},
                {"VDF_CYCLE_COUNT", VDF_CYCLE_COUNT}, {"VDF_REF0_LO", VDF_REF0_LO}};
    for (const auto& u : used) {
        auto it = ids.find(u.name);
        ASSERT_NE(it, ids.end()) << u.name << " is not in the description";
        EXPECT_EQ(it->second, u.id) << u.name;
    }
}

TEST_F(vdec_unit, field_accessors) {
    ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
    // The accessors look at word 0 for the product and refuse an image without a known one, so it
    // is filled in before the first write.
    image[0] = 0x90010000u;
    SetDecRegister(image, 19, 1);
    EXPECT_EQ(image[1], 1u);
    for (ZV_U32 w = 2; w < ZV_VDEC_REG_WORDS; ++w) ASSERT_EQ(image[w], 0u) << w;
    // 0x25 is 100101 in binary. The field keeps its low 5 bits, 00101 = 5, and the sixth must not
    // spill out.
    SetDecRegister(image, 28, 0x25);
    EXPECT_EQ(image[3], 5u << 27);
    EXPECT_EQ(GetDecRegister(image, 28), 5u);
    ZV_U32 before[ZV_VDEC_REG_WORDS];
    std::memcpy(before, image, sizeof(image));
    // An absent field has word 0 in the table, so a write that went through would destroy the
    // product id there. It is ignored and reads as 0.
    SetDecRegister(image, 1512, 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(before, image, sizeof(image)), 0);
    EXPECT_EQ(GetDecRegister(image, 1512), 0u);
    // Refused: another product, an id out of range; nothing written, 0 read.
    clear();
    SetDecRegister(image, 1773, 1);
    EXPECT_EQ(GetDecRegister(image, 5000), 0u);
    EXPECT_EQ(std::memcmp(before, image, sizeof(image)), 0);
    EXPECT_NE(last_line().find("assert: invalid param."), std::string::npos);
    ZV_U32 other[ZV_VDEC_REG_WORDS] = {};
    other[0] = 0x80000000u;
    SetDecRegister(other, 19, 1);
    EXPECT_EQ(other[1], 0u);
    EXPECT_EQ(GetDecRegister(image, VDF_DEC_E), 1u);
    // 0x2B is 101011 in binary, cut to 01011 = 0x0B. Unit 2 starts 2 x 64 = 128 words after unit
    // 0, whose block begins at word 384.
    SetPpuRegister(image, VDF_PPU_OUT_FORMAT, 2, 0x2B);  // cut to 5 bits
    EXPECT_EQ(GetPpuRegister(image, VDF_PPU_OUT_FORMAT, 2), 0x0Bu);
    EXPECT_EQ(image[384 + 128], 0x0Bu << 18);
    SetPpuRegister(image, VDF_PPU_OUT_FORMAT, 3, 1);  // unit out of range
    // The refused write for unit 3 must not end up in unit 0.
    EXPECT_EQ(GetPpuRegister(image, VDF_PPU_OUT_FORMAT, 0), 0u);
}

TEST_F(vdec_unit, shadow_access_refuses_a_bad_instance_core_or_offset) {
    // Needs no device: both calls work on the register image kept for each core. Offsets count
    // bytes, so 4 * 10 is word 10.
    DARUDEDWL fake{};
    fake.num_cores = 1;
    DWLWriteReg(&fake, 0, 4 * 10, 0x1234);
    EXPECT_EQ(DWLReadReg(&fake, 0, 4 * 10), 0x1234u);
    clear();
    DWLWriteReg(&fake, 0, 3072, 1);   // past the 768-word image
    DWLWriteReg(&fake, 1, 0, 1);      // core not below num_cores
    DWLWriteReg(nullptr, 0, 0, 1);
    EXPECT_EQ(DWLReadReg(&fake, 0, 3072), 0u);
    EXPECT_EQ(DWLReadReg(&fake, 1, 0), 0u);
    // One line for each of the three refused writes and two refused reads.
    EXPECT_EQ(lines().size(), 5u);
    EXPECT_EQ(DWLShadowImage(&fake, 1)[0], 0u);
    fake.num_cores = 2;
    DWLWriteReg(&fake, 1, 4 * 767, 7);  // the last word of the image
    EXPECT_EQ(DWLReadReg(&fake, 1, 4 * 767), 7u);
}

TEST_F(vdec_unit, flush_and_refresh_lists) {
    DARUDEDWL fake{};
    fake.num_cores = 1;
    ZV_U32 image[ZV_VDEC_REG_WORDS] = {};
    image[0] = 0x90010000u;
    // Each word holds its own number, so a word copied to the wrong place shows up in the
    // comparison at the end.
    for (ZV_U32 w = 1; w < ZV_VDEC_REG_WORDS; ++w) image[w] = w;
    DecRegsFlushToHw(&fake, 0, image, 3);
    ZV_U32 back[ZV_VDEC_REG_WORDS] = {};
    DecRegsRefreshFromHw(&fake, 0, back, 3);
    const ZV_U32* flush = nullptr;
    const ZV_U32* refresh = nullptr;
    const ZV_U32 nf = DecRegsFlushList(&flush), nr = DecRegsRefreshList(&refresh);
    // A set drops duplicates, so a size equal to the list length proves that no word is listed
    // twice.
    std::set<ZV_U32> fset(flush, flush + nf), rset(refresh, refresh + nr);
    EXPECT_EQ(fset.size(), nf) << "each word once";
    EXPECT_EQ(fset.count(0), 0u);
    // Word 0, the product id, is read back first but is not among the flushed words.
    EXPECT_EQ(refresh[0], 0u);
    EXPECT_EQ(fset.count(63), 0u) << "read-only words are not flushed";
    EXPECT_EQ(rset.count(63), 1u);
    for (ZV_U32 w = 384; w <= 412; ++w) {
        EXPECT_EQ(fset.count(w), 1u) << w;
        EXPECT_EQ(fset.count(w + 64), 1u) << w;
        EXPECT_EQ(fset.count(w + 128), 1u) << w;
    }
    // Every flushed word comes back with its value, so the refresh list has to cover the whole
    // flush list.
    for (ZV_U32 w : fset) EXPECT_EQ(back[w], w) << w;
}

// ---- features ----

TEST_F(vdec_unit, feature_lookup_and_config_fuse_rules) {
    const DecHwFeatures* f = nullptr;
    GetHwFeaturesByBuildId(0x1FB1, &f);
    ASSERT_TRUE(f);
    EXPECT_EQ(f - DWLHwFeatureTable(), 11);
    EXPECT_EQ(f->word[86], 2u);
    EXPECT_EQ(f->word[70], 0u);
    GetHwFeaturesByBuildId(0x1234, &f);
    // An unknown build id still gets a record, the one just behind the DEC_HW_FEATURE_RECORDS
    // regular ones, so the caller does not have to deal with a null pointer.
    EXPECT_EQ(f - DWLHwFeatureTable(), DEC_HW_FEATURE_RECORDS);
    EXPECT_EQ(f->word[0], 0u);
    EXPECT_EQ(f->word[88], 4u);
    EXPECT_EQ(f->word[156], 8u);
    GetHwFeaturesByBuildId(0xFFFF, &f);
    EXPECT_EQ(f->word[86], 5u);
    EXPECT_EQ(f->word[7], 3u);
    GetHwFeaturesByBuildId(0x1FBD, &f);
    EXPECT_EQ(f->word[95], 4320u);
    ZV_U32 regs[ZV_VDEC_REG_WORDS] = {};
    regs[50] = (1u << 28) | (1u << 22) | 4096;
    // With bit 16 clear the 4096 from word 50 is lowered to 1920. Bits 24 and 27 are still set
    // here; they are cleared one after the other below, which takes word[5] of the result from 2
    // to 1 and then to 0.
    regs[57] = 0xFFFFFFFFu & ~(1u << 16);  // 1920 limit
    DecHwConfig c{};
    ReadCoreConfig(regs, &c);
    EXPECT_EQ(c.word[7], 1920u);
    EXPECT_EQ(c.word[5], 2u);
    regs[57] &= ~(1u << 24);
    ReadCoreConfig(regs, &c);
    EXPECT_EQ(c.word[5], 1u);
    regs[57] &= ~(1u << 27);
    ReadCoreConfig(regs, &c);
    EXPECT_EQ(c.word[5], 0u);
}

// ---- picture tags and the byte reader ----

TEST_F(vdec_unit, tag_rows_and_missing_rows) {
    const ZV_U32 w = 45;
    struct row {
        ZV_U32 h;
        std::vector<ZV_U32> tagged;  // macroblock rows
    };
    // Tags sit 1, 2, 4 and 8 rows above the lower edge: for 36 rows that is 35, 34, 32 and 28.
    // With 30 rows the one at distance 8 is left out, and with 7 rows there are none.
    const row rows[] = {{36, {35, 34, 32, 28}}, {30, {29, 28, 26}}, {7, {}}};
    for (const row& r : rows) {
        // A macroblock takes 384 bytes, 256 of luma and 128 of chroma.
        std::vector<ZV_U8> pic(static_cast<size_t>(w) * r.h * 384, 0x11);
        PicTagWrite(pic.data(), w, r.h);
        for (ZV_U32 mb_row = 0; mb_row < r.h; ++mb_row) {
            const bool tagged = std::count(r.tagged.begin(), r.tagged.end(), mb_row) > 0;
            EXPECT_EQ(std::memcmp(pic.data() + mb_row * 16 * w * 16, "Rosebud", 8) == 0, tagged) << r.h << " " << mb_row;
        }
        if (r.tagged.empty()) {
            // Without tags nothing shows how far the decoder came, so the whole picture counts as
            // missing.
            EXPECT_EQ(PicTagMissingMbs(pic.data(), w, r.h), w * r.h);
        }
    }
}

TEST_F(vdec_unit, overwritten_bottom_tag_is_complete_and_a_freeze_replaces_missing_rows_only) {
    const ZV_U32 w = 4, h = 36;
    const size_t luma = static_cast<size_t>(w) * h * 256;
    std::vector<ZV_U8> pic(luma * 3 / 2, 0x11), ref(luma * 3 / 2, 0x77);
    // A macroblock row is 16 lines of w * 16 bytes, 1024 bytes here, and its tag stands in the
    // first 8.
    auto row_at = [&](ZV_U32 r) { return pic.data() + r * 16 * w * 16; };
    // Complete: the decoder overwrote every row, the bottom tag too.
    PicTagWrite(pic.data(), w, h);
    // Only the bottom tag is overwritten and the others stay intact, yet the picture counts as
    // complete: the lowest overwritten tag decides.
    std::memset(row_at(h - 1), 0xEE, 8);
    EXPECT_EQ(PicTagMissingMbs(pic.data(), w, h), 0u);
    auto before = pic;
    EXPECT_EQ(PicTagCheckAndFreeze(pic.data(), ref.data(), w, h, 1), 0u);
    EXPECT_EQ(pic, before) << "nothing frozen";
    // Rows 32.. missing: the tags of rows 35, 34 and 32 intact, that of row 28 overwritten.
    std::fill(pic.begin(), pic.end(), 0x11);
    PicTagWrite(pic.data(), w, h);
    std::memset(row_at(28), 0xEE, 8);
    // Rows count as missing from the first intact tag below the lowest overwritten one, so rows 32
    // to 35 give 4 x 4 = 16 macroblocks. Rows 29 to 31 have no tag and are taken as decoded.
    EXPECT_EQ(PicTagMissingMbs(pic.data(), w, h), 4 * w);
    // With the last argument 0 the loss is only reported. The tags stay in place, so the next call
    // finds the same loss and repairs it.
    EXPECT_EQ(PicTagCheckAndFreeze(pic.data(), nullptr, w, h, 0), 1u);
    EXPECT_EQ(PicTagCheckAndFreeze(pic.data(), ref.data(), w, h, 1), 1u);
    EXPECT_EQ(*row_at(31), 0x11) << "a decoded row stays";
    EXPECT_EQ(*row_at(32), 0x77);
    // A chroma row is 8 lines, w * 128 = 512 bytes. The copy must begin exactly at row 32; the
    // byte before it belongs to a decoded row.
    EXPECT_EQ(pic[luma + (h - 4) * w * 128], 0x77);
    EXPECT_EQ(pic[luma + (h - 4) * w * 128 - 1], 0x11);
    // Without a reference: luma 0, chroma 128.
    std::fill(pic.begin(), pic.end(), 0x11);
    PicTagWrite(pic.data(), w, h);
    // The tag of row 34 is gone, so only row 35 is missing.
    std::memset(row_at(34), 0xEE, 8);
    EXPECT_EQ(PicTagCheckAndFreeze(pic.data(), nullptr, w, h, 1), 1u);
    EXPECT_EQ(*row_at(35), 0);
    EXPECT_EQ(*row_at(34), 0xEE);
    EXPECT_EQ(pic[luma + (h - 1) * w * 128], 128);
}

TEST_F(vdec_unit, low_latency_reader_per_group) {
    std::vector<ZV_U8> ring(64);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<ZV_U8>(i);
    const ZV_U64 start = reinterpret_cast<ZV_U64>(ring.data() + 16);
    // Group 20 has 8 bytes supplied from ring offset 16, and the final 1 says that no more will
    // come.
    DWLLowLatencyUpdate(20, 1, start, 8, 1);
    EXPECT_EQ(DWLSelectStreamByteReader(21), DWLStreamByteRead) << "another group's input is not low latency";
    EXPECT_EQ(DWLSelectStreamByteReader(20), DWLStreamByteWaitRead);
    // Offset 20 is 4 bytes after the start and so among the 8 supplied. Offset 30 is 14 bytes
    // after it; because of the stop, the reader answers 0xFF there instead of waiting.
    EXPECT_EQ(DWLStreamByteWaitReadGrp(20, ring.data() + 20, 64), 20);
    EXPECT_EQ(DWLStreamByteWaitReadGrp(20, ring.data() + 30, 64), 0xFF) << "beyond the supplied bytes after the stop";
    // A position that wrapped: measured from the start plus the ring size (offset 52 here).
    DWLLowLatencyUpdate(20, 1, start, 60, 0);
    // Offset 4 lies before the start, so the distance is 4 - 16 + 64 = 52, below the 60 supplied.
    EXPECT_EQ(DWLStreamByteWaitReadGrp(20, ring.data() + 4, 64), 4);
    // A reader waiting for bytes ends on the group's abort.
    DWLLowLatencyUpdate(20, 1, start, 0, 0);
    // Old flags are cleared before the thread starts; done later, this could wipe out the abort
    // and leave the reader waiting. Whether the abort comes before or during the read makes no
    // difference.
    ZV_VdecGflagInit(20);
    std::thread abort([] { ZV_VdecGflagSet(20, ZV_VDEC_GFLAG_ABORT); });
    EXPECT_EQ(DWLStreamByteWaitReadGrp(20, ring.data() + 40, 64), 0xFF);
    // Joined before the flags are cleared, so the abort cannot be set after the cleanup and stay
    // behind.
    abort.join();
    ZV_VdecGflagInit(20);
    // Switches low latency off for group 20, since this state is not part of the fixture and would
    // outlast the ring buffer.
    DWLLowLatencyUpdate(20, 0, 0, 0, 0);
}

}  // namespace
