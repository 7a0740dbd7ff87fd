// The codec dispatch layer over a stub codec: every entry point reaches its slot with its
// arguments and hands the slot's result back, empty slots and wrappers answer without a call,
// an unknown codec gets no wrapper; the adapters' record helpers; the debug FIFO's argument
// checks and push records; the printers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vcdec.h"
#include "vdec_codes.h"
#include "vdec_dbgfifo.h"
#include "vdec_log.h"
#include "vdec_print.h"

// The system library's heap calls, served here: the layer's wrappers come from them, and outside
// a card the library has no accounting to record them in.
extern "C" {
// Returns null for size zero, so an empty request looks like a failed one. The first argument is
// ignored, as in the two functions below.
ZV_VOID* ZV_OS_MEM_Malloc(ZV_U32, ZV_U64 size) { return size ? std::malloc(size) : nullptr; }
ZV_VOID* ZV_OS_MEM_Calloc(ZV_U32, ZV_U64 count, ZV_U64 size) { return std::calloc(count, size); }
ZV_VOID ZV_OS_MEM_Free(ZV_U32, ZV_VOID* p) { std::free(p); }
}

namespace {

// Guards g_lines. The mutex is not recursive, so tap, clear and lines each take it for their own
// body only, and logged goes through lines instead of locking itself.
std::mutex g_mtx;
std::vector<std::string> g_lines;
// Drops the level argument and keeps a copy of the text. The level can still be tested, because
// the tests find it as a tag such as [WARN] inside the line itself.
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}

// What the stub codec saw last: the slot number (1 to 28), the instance and the arguments.
struct seen {
    // Zero means that no slot was called, since the real numbers start at 1.
    int slot = 0;
    void* inst = nullptr;
    const void* rec = nullptr;
    uint64_t a = 0, b = 0;
} g_seen;
// Only the address counts. The stub's Init hands it out as the codec instance, and the tests then
// check that the same pointer arrives in the other slots.
int g_inst_tag;
// What the stub's Init returns. The instance is stored whatever this value is, so a failing Init
// still leaves one in the wrapper.
ZV_S32 g_init_rv = 0;
// Counted apart from g_seen, which shows only the last call and could not tell one release from
// two.
int g_released = 0;

// Overwrites the whole record, so only the latest call can be inspected. The result names the
// slot: Decode is slot 5 and returns 105, which no empty answer in the table below equals.
ZV_S32 note(int slot, void* inst, const void* rec = nullptr, uint64_t a = 0, uint64_t b = 0) {
    g_seen = {slot, inst, rec, a, b};
    return 100 + slot;
}

// The table is filled by position, so the order of the lambdas must follow the members of
// VCDecCodecOps, and each number passed to note is the lambda's place in that order. The lambdas
// capture nothing, which is what lets them convert to plain function pointers; anything they share
// has to be a global.
const VCDecCodecOps k_stub = {
    [](ZV_VOID** inst, const init_config* cfg) -> ZV_S32 {
        *inst = &g_inst_tag;
        // Here inst is the address of the caller's pointer, not the instance. The init test
        // compares it with &w->inst to prove that the codec writes straight into the wrapper.
        note(1, inst, cfg);
        // Slot 1 does not return 101 like its neighbours: a test picks the result to play a codec
        // that fails to start.
        return g_init_rv;
    },
    [](ZV_VOID* i, DecSequenceInfo* r) { return note(2, i, r); },
    [](ZV_VOID* i, const dec_config* r) { return note(3, i, r); },
    [](ZV_VOID* i, const dec_config* r, ZV_U32 c) { return note(4, i, r, c); },
    [](ZV_VOID* i, DecOutput* o, DecInput* in) { return note(5, i, o, reinterpret_cast<uintptr_t>(in)); },
    [](ZV_VOID* i, DecPictureSet* r) { return note(6, i, r); },
    [](ZV_VOID* i, const DecPicture* r, ZV_U32 c) { return note(7, i, r, c); },
    [](ZV_VOID* i) { return note(8, i); },
    [](ZV_VOID* i, DecBufferInfo* r, ZV_U32 c) {
        // Written after the entry point has had its turn with the record, so a 9 next to a cleared
        // next_buf_size proves the order: clear first, then call the slot.
        r->buf_num = 9;
        return note(9, i, r, c);
    },
    [](ZV_VOID* i, const DwlLinearBuf* r, ZV_U32 c) { return note(10, i, r, c); },
    [](ZV_VOID* i, const VCDecBufferStatus* r, ZV_U32 c) { return note(11, i, r, c); },
    [](ZV_VOID* i) { return note(12, i); },
    [](ZV_VOID* i, DecFrameCtxHead h) { return note(13, i, nullptr, h.group, h.zv_ep.u64PTS); },
    [](ZV_VOID* i, ZV_U32 n) { return note(14, i, nullptr, n); },
    [](ZV_VOID* i, ZV_VOID* p) { return note(15, i, p); },
    [](ZV_VOID* i, ZV_U32 c) { return note(16, i, nullptr, c); },
    [](ZV_VOID* i, ZV_U32 s) { return note(17, i, nullptr, s); },
    [](ZV_VOID* i, ZV_U32 s) { return note(18, i, nullptr, s); },
    [](ZV_VOID* i, ZV_U32 f) { return note(19, i, nullptr, f); },
    [](ZV_VOID* i) {
        // Release returns nothing, so this count and the recorded slot are the only traces of it.
        ++g_released;
        note(20, i);
    },
    [](ZV_VOID* i, ZV_U64 a, ZV_U64 b) { return note(21, i, nullptr, a, b); },
    [](ZV_VOID* inst, VCDecStreamBufState s) { note(22, inst, nullptr, s.bytes[0], s.bytes[47]); },
    [](ZV_VOID* i, ZV_VOID* p) { return note(23, i, p); },
    [](ZV_VOID* i, ZV_VOID* p) { return note(24, i, p); },
    [](ZV_VOID* i, DecOutput* o, DecInput*, DecSequenceInfo* s) {
        // The sequence record travels as a number because note has room for a single pointer; the
        // input record is not noted.
        return note(25, i, o, reinterpret_cast<uintptr_t>(s));
    },
    [](ZV_VOID* i) { return note(26, i); },
    [](ZV_VOID* i, const ZV_VOID* p) { return note(27, i, p); },
    [](ZV_VOID* i, ZV_U32 order, ZV_U32 mode) { return note(28, i, nullptr, order, mode); },
};

// Only Init: every other slot of this codec is empty.
VCDecCodecOps only_init() {
    // Value initialisation sets all the function pointers to null, and null is what the layer
    // takes for an empty slot.
    VCDecCodecOps ops{};
    ops.Init = k_stub.Init;
    return ops;
}

// Gives each test an empty log, a cleared call record and a stub Init that succeeds. The tap and
// the codec registrations are process-wide, so TearDown has to undo them or they would reach into
// the next test.
class vdec_dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        // Comes after the unsetenv, so that a VDEC_DEBUG_PARAM in the shell that runs the tests
        // does not shape what they see logged.
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        // Last of the log steps, so that lines written while setting up do not count towards a
        // test's expectations.
        clear();
        g_seen = {};
        g_init_rv = 0;
        g_released = 0;
    }
    void TearDown() override {
        ZV_VdecLogSetTap(nullptr);
        // A table registered by one test would otherwise still answer for its codec in the next.
        // Null takes it out again.
        for (ZV_U32 c : {VCDEC_CODEC_HEVC, VCDEC_CODEC_H264, VCDEC_CODEC_JPEG}) VCDecRegisterCodec(c, nullptr);
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_lines.clear();
    }
    // Returns a copy made under the lock, so callers can index and iterate without holding it.
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(g_mtx);
        return g_lines;
    }
    // Looks for the text as a substring in everything logged since the last clear. A test that
    // repeats a text must clear first, or an earlier line will satisfy it.
    static bool logged(const std::string& text) {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Registers the table before the init, which looks the codec up. It expects success, so
    // g_init_rv must still be 0. The caller owns the wrapper and ends it with VCDecRelease. The
    // default descriptor -1 is not a valid one, so driver calls made through the wrapper fail.
    static VCDecDecoderWrapper* make(ZV_U32 codec, const VCDecCodecOps& ops, ZV_S32 fd = -1) {
        EXPECT_EQ(VCDecRegisterCodec(codec, &ops), DEC_OK);
        init_config cfg{};
        cfg.codec = codec;
        // This group number reappears in expected log texts such as "Vdec 12:" and "VdGrp=12".
        cfg.group = 12;
        cfg.device_handle = fd;
        VCDecDecoderWrapper* w = nullptr;
        EXPECT_EQ(VCDecInit(&w, &cfg), 0);
        return w;
    }
};

// One entry point: the call, the slot it must reach and the empty answer (without a slot).
struct entry {
    const char* name;
    // Takes the wrapper as a parameter, so the same row can run on a full codec, on one with empty
    // slots and on a null wrapper.
    std::function<ZV_S32(VCDecDecoderWrapper*)> call;
    int slot;
    // Not the same for all rows: mostly -1, but SetBufferInfo and PushDummy answer with
    // driver-style error codes and SetParam with 0.
    ZV_S32 empty;
    const char* empty_log;  // null: nothing logged
};

// Records handed to the entry points by address; many checks compare only that address. As globals
// they start zeroed but keep what an earlier test wrote, so a test sets the fields it depends on.
DecSequenceInfo g_info;
dec_config g_dcfg;
DecOutput g_out;
DecInput g_in;
DecPictureSet g_pics;
DecPicture g_pic;
DecBufferInfo g_binfo;
DwlLinearBuf g_buf;
VCDecBufferStatus g_bstat;
DecFrameCtxHead g_head;
init_config g_icfg;
VCDecStreamBufState g_sbs;
int g_arg;

// The entry points return signed values, so the error codes are cast once here and compare without
// mixing signs.
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);

// Holds a row for each slot from 2 to 28 except Release (20). Init and Release have other
// signatures and tests of their own. A new entry point needs a row here to be covered by both the
// full and the empty run.
std::vector<entry> entries() {
    // With the closing semicolon, as most entry points print it. The GetInfo row spells its text
    // without one.
    const char* p = "return DEC_PARAM_ERROR;";
    return {
        {"GetInfo", [](auto w) { return VCDecGetInfo(w, &g_info); }, 2, -1, "return DEC_PARAM_ERROR"},
        {"SetInfo", [](auto w) { return VCDecSetInfo(w, &g_dcfg); }, 3, -1, p},
        {"ReSetChnInfo", [](auto w) { return VCDecReSetChnInfo(w, &g_dcfg, 2); }, 4, -1, p},
        {"Decode", [](auto w) { return VCDecDecode(w, &g_out, &g_in); }, 5, -1, nullptr},
        {"NextPicture", [](auto w) { return VCDecNextPicture(w, &g_pics); }, 6, -1, p},
        {"PictureConsumed", [](auto w) { return VCDecPictureConsumed(w, &g_pic, 1); }, 7, -1, nullptr},
        {"EndOfStream", [](auto w) { return VCDecEndOfStream(w); }, 8, -1, p},
        {"GetBufferInfo", [](auto w) { return VCDecGetBufferInfo(w, &g_binfo, 2); }, 9, -1, p},
        {"AddBuffer", [](auto w) { return VCDecAddBuffer(w, &g_buf, 1); }, 10, -1, p},
        {"SetBufferInfo", [](auto w) { return ZV_VCDecSetBufferInfo(w, &g_bstat, 2); }, 11, k_run,
         "return ZV_ERR_VDEC_RUN_ERROR;"},
        {"ClearAbort", [](auto w) { return ZV_VCDecClearAbort(w); }, 12, -1, p},
        {"PushDummy", [](auto w) { return VCDecPushDummy(w, &g_head); }, 13, k_null, nullptr},
        {"UseExtraFrmBuffers", [](auto w) { return VCDecUseExtraFrmBuffers(w, 3); }, 14, -1, p},
        {"Peek", [](auto w) { return VCDecPeek(w, &g_arg); }, 15, -1, p},
        {"ResetVdChnOutFifoInList", [](auto w) { return ZV_VCDecResetVdChnOutFifoInList(w, 2); }, 16, -1, p},
        {"Abort", [](auto w) { return VCDecAbort(w, 7); }, 17, -1, p},
        {"AbortAfter", [](auto w) { return VCDecAbortAfter(w, 8); }, 18, -1, p},
        {"SetNoReorder",
         [](auto w) {
             // The call returns nothing, so the row supplies 100 + 19 itself to fit the common
             // signature. UpdateStreamLength and SetStreamBufState do likewise, and for these
             // three only the slot and instance checks say anything about the layer.
             VCDecSetNoReorder(w, 1);
             return 119;
         },
         19, 119, nullptr},
        {"UpdateStreamLength",
         [](auto w) {
             VCDecUpdateStreamLength(w, 0x11, 0x22);
             return 121;
         },
         21, 121, nullptr},
        {"SetStreamBufState",
         [](auto w) {
             VCDecSetStreamBufState(w, &g_sbs);
             return 122;
         },
         22, 122, nullptr},
        {"GetUserData", [](auto w) { return VCDecGetUserData(w, &g_arg); }, 23, -1, p},
        {"SetCustomInfo", [](auto w) { return VCDecSetCustomInfo(w, &g_arg); }, 24, -1, p},
        {"StreamCheck", [](auto w) { return VCDecStreamCheck(w, &g_out, &g_in, &g_info); }, 25, -1, p},
        {"ErrConsumed", [](auto w) { return VCDecErrConsumed(w); }, 26, -1, p},
        {"PushUsrPic", [](auto w) { return VCDecPushUsrPic(w, &g_arg); }, 27, -1, p},
        {"SetParam", [](auto w) { return VCDecSetParam(w, &g_icfg); }, 28, 0, nullptr},
    };
}

TEST_F(vdec_dispatch, every_entry_point_reaches_its_slot_with_its_arguments) {
    VCDecDecoderWrapper* w = make(VCDEC_CODEC_H264, k_stub);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->group, 12u);
    EXPECT_EQ(w->device_handle, -1);
    EXPECT_EQ(w->codec, VCDEC_CODEC_H264);
    EXPECT_EQ(w->inst, &g_inst_tag);
    // PushDummy takes this head by pointer while its slot takes it by value. The stub notes the
    // group and the time stamp, so both must survive the copy.
    g_head.group = 12;
    g_head.zv_ep.u64PTS = 0x1234;
    // SetParam receives the whole config but its slot gets just two numbers, these two in this
    // order, seen later as a = 1 and b = 16.
    g_icfg.output_order = 1;
    g_icfg.decode_mode_value = 16;
    // The state too goes from a pointer to a by-value argument. Bytes 0 and 47 are the ones the
    // stub notes, and two different values show that they are not mixed up.
    g_sbs.bytes[0] = 0xA1;
    g_sbs.bytes[47] = 0xB2;
    g_binfo.next_buf_size = 77;
    for (const entry& e : entries()) {
        // Without the reset, the slot left by the row before could hide a call that never arrived.
        g_seen = {};
        const ZV_S32 rv = e.call(w);
        EXPECT_EQ(g_seen.slot, e.slot) << e.name;
        if (e.slot != 19 && e.slot != 21 && e.slot != 22) {
            EXPECT_EQ(rv, 100 + e.slot) << e.name;
        }
        EXPECT_EQ(g_seen.inst, &g_inst_tag) << e.name;
    }
    // The arguments the slots saw.
    struct {
        // Run in a second pass because the entry table knows nothing of arguments. rec is the
        // first record pointer the slot saw, or null where the slot gets numbers only; a and b
        // follow what the stub notes for that slot.
        std::function<ZV_S32()> call;
        const void* rec;
        uint64_t a, b;
    } args[] = {
        {[w] { return VCDecReSetChnInfo(w, &g_dcfg, 2); }, &g_dcfg, 2, 0},
        {[w] { return VCDecDecode(w, &g_out, &g_in); }, &g_out, reinterpret_cast<uintptr_t>(&g_in), 0},
        {[w] { return VCDecPictureConsumed(w, &g_pic, 1); }, &g_pic, 1, 0},
        {[w] { return ZV_VCDecSetBufferInfo(w, &g_bstat, 2); }, &g_bstat, 2, 0},
        {[w] { return VCDecPushDummy(w, &g_head); }, nullptr, 12, 0x1234},
        {[w] { return VCDecAbortAfter(w, 8); }, nullptr, 8, 0},
        {[w] {
             VCDecUpdateStreamLength(w, 0x11, 0x22);
             return 0;
         },
         nullptr, 0x11, 0x22},
        {[w] {
             VCDecSetStreamBufState(w, &g_sbs);
             return 0;
         },
         nullptr, 0xA1, 0xB2},
        {[w] { return VCDecSetParam(w, &g_icfg); }, nullptr, 1, 16},
        {[w] { return VCDecStreamCheck(w, &g_out, &g_in, &g_info); }, &g_out, reinterpret_cast<uintptr_t>(&g_info), 0},
    };
    // The rows have no names, so a failure prints the row's index.
    for (size_t i = 0; i < sizeof(args) / sizeof(args[0]); ++i) {
        args[i].call();
        EXPECT_EQ(g_seen.rec, args[i].rec) << i;
        EXPECT_EQ(g_seen.a, args[i].a) << i;
        EXPECT_EQ(g_seen.b, args[i].b) << i;
    }
    // GetBufferInfo zeroes the record before the slot fills it.
    g_binfo.next_buf_size = 77;
    // Slot 9 gives 100 + 9. The 77 put in just above must be gone, while the 9 the stub wrote must
    // still be there.
    EXPECT_EQ(VCDecGetBufferInfo(w, &g_binfo, 0), 109);
    EXPECT_EQ(g_binfo.next_buf_size, 0u);
    EXPECT_EQ(g_binfo.buf_num, 9u);
    // A null record answers -1 even though the slot is filled.
    EXPECT_EQ(VCDecGetBufferInfo(w, nullptr, 0), -1);
    VCDecRelease(w);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g_seen.slot, 20);
}

TEST_F(vdec_dispatch, empty_slots_and_null_wrappers_answer_without_a_call) {
    // Init still runs and stores an instance, so this wrapper is valid and only its slots are
    // empty. The null wrapper in the loop below covers the other way to have no slot.
    VCDecDecoderWrapper* w = make(VCDEC_CODEC_JPEG, only_init());
    ASSERT_NE(w, nullptr);
    // The cast is needed: a braced list takes a single element type, and a bare nullptr would not
    // match the wrapper pointer.
    for (VCDecDecoderWrapper* target : {w, static_cast<VCDecDecoderWrapper*>(nullptr)}) {
        for (const entry& e : entries()) {
            // Cleared for each call, so that the last line looked at below belongs to this entry
            // point.
            clear();
            g_seen = {};
            EXPECT_EQ(e.call(target), e.empty) << e.name << (target ? "" : " (null wrapper)");
            EXPECT_EQ(g_seen.slot, 0) << e.name;
            const auto l = lines();
            if (e.empty_log) {
                ASSERT_FALSE(l.empty()) << e.name;
                EXPECT_NE(l.back().find(e.empty_log), std::string::npos) << e.name << ": " << l.back();
                EXPECT_NE(l.back().find("[CR_ERROR]"), std::string::npos) << e.name;
            } else if (e.slot == 13 || e.slot == 28 || e.slot == 19 || e.slot == 21 || e.slot == 22) {
                // Decode and PictureConsumed also have a null text but are left out here, since
                // they do log and are checked further down. The front() call on an empty list is
                // harmless: gtest evaluates the streamed message only when the check fails.
                EXPECT_TRUE(l.empty()) << e.name << ": " << l.front();
            }
        }
    }
    // Their own texts for the empty cases of Decode and PictureConsumed.
    clear();
    // The four Decode calls show the order of its checks: input, wrapper, output, slot. The input
    // has to come first because the later messages take their group number from its head. Here
    // wrapper and input are both null, and the text is the one for the input.
    EXPECT_EQ(VCDecDecode(nullptr, &g_out, nullptr), -1);
    EXPECT_TRUE(logged("param == NULL"));
    g_in.head.group = 33;
    EXPECT_EQ(VCDecDecode(nullptr, &g_out, &g_in), -1);
    EXPECT_TRUE(logged("VdGrp=33, inst == NULL"));
    EXPECT_EQ(VCDecDecode(w, nullptr, &g_in), -1);
    EXPECT_TRUE(logged("VdGrp=33, output == NULL"));
    EXPECT_EQ(VCDecDecode(w, &g_out, &g_in), -1);
    EXPECT_TRUE(logged("return DEC_PARAM_ERROR;"));
    // The two empty cases of PictureConsumed differ only in their text: a null wrapper is reported
    // as the instance, an empty slot by the function's name.
    EXPECT_EQ(VCDecPictureConsumed(nullptr, &g_pic, 0), -1);
    EXPECT_TRUE(logged("inst == NULL, return DEC_PARAM_ERROR;"));
    EXPECT_EQ(VCDecPictureConsumed(w, &g_pic, 0), -1);
    EXPECT_TRUE(logged("VCDecPictureConsumed == NULL, return DEC_PARAM_ERROR;"));
    VCDecRelease(w);  // no Release slot: frees only the wrapper
    EXPECT_EQ(g_released, 0);
    VCDecRelease(nullptr);
}

TEST_F(vdec_dispatch, init_refuses_unknown_codecs_and_keeps_a_failed_wrapper_with_the_caller) {
    init_config cfg{};
    VCDecDecoderWrapper* w = nullptr;
    EXPECT_EQ(VCDecInit(&w, nullptr), DEC_PARAM_ERROR);
    EXPECT_TRUE(logged("init_config == NULL"));
    // The ids are the layer's own numbering, not the names of the standards, so 264 is as unknown
    // as 0. A refused codec must leave the caller's pointer null, which means there is nothing to
    // release.
    for (ZV_U32 codec : {0u, 7u, 12u, 264u}) {
        cfg.codec = codec;
        EXPECT_EQ(VCDecInit(&w, &cfg), DEC_FORMAT_NOT_SUPPORTED) << codec;
        EXPECT_EQ(w, nullptr) << codec;
    }
    EXPECT_TRUE(logged("return DEC_FORMAT_NOT_SUPPORTED;"));
    // An unknown id is turned away at registration as well, even with a complete table.
    EXPECT_EQ(VCDecRegisterCodec(7, &k_stub), DEC_PARAM_ERROR);

    ASSERT_EQ(VCDecRegisterCodec(VCDEC_CODEC_HEVC, &k_stub), 0);
    cfg.codec = VCDEC_CODEC_HEVC;
    cfg.group = 4;
    cfg.device_handle = 21;
    // The stub stores its instance and then reports this failure, as a codec would that gives up
    // halfway.
    g_init_rv = DEC_MEMFAIL;
    EXPECT_EQ(VCDecInit(&w, &cfg), DEC_MEMFAIL);
    // Unlike the refusals above, a failure inside the codec's Init leaves a wrapper behind. The
    // caller must still pass it to VCDecRelease, and that call does reach the Release slot.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(g_seen.slot, 1);
    EXPECT_EQ(g_seen.inst, &w->inst);
    EXPECT_EQ(g_seen.rec, &cfg);
    EXPECT_EQ(w->group, 4u);
    EXPECT_EQ(w->device_handle, 21);
    // The text holds the raw numbers: 5 for the HEVC codec id and -4 for DEC_MEMFAIL.
    EXPECT_TRUE(logged("init_config->codec:5 rv:-4"));
    VCDecRelease(w);
    EXPECT_EQ(g_released, 1);
}

TEST_F(vdec_dispatch, decode_failures_are_logged_at_their_levels_and_passed_on) {
    // Static, because the lambda put in the table must capture nothing to become a function
    // pointer, yet has to return a value that changes from case to case.
    static ZV_S32 rv;
    VCDecCodecOps ops = k_stub;
    ops.Decode = [](ZV_VOID*, DecOutput*, DecInput*) { return rv; };
    VCDecDecoderWrapper* w = make(VCDEC_CODEC_H264, ops);
    g_in.head.group = 9;
    const struct {
        ZV_S32 rv;
        const char* level;  // null: not logged
    } cases[] = {
        {DEC_OK, nullptr},           {DEC_PIC_DECODED, nullptr},         {DEC_HW_RESERVED, "[WARN]"},
        {ZV_DEC_ABORT, "[WARN]"},    {DEC_STRM_ERROR, "[WARN]"},         {DEC_PARAM_ERROR, "[WARN]"},
        {DEC_NO_DECODING_BUFFER, "[DBG]"}, {DEC_STREAM_NOT_SUPPORTED, "[ERROR]"}, {DEC_MEMFAIL, "[CR_ERROR]"},
    };
    for (const auto& c : cases) {
        clear();
        rv = c.rv;
        // The log must not alter the result. A DEC_PARAM_ERROR coming from the slot is logged at
        // [WARN], whereas the layer's own refusals in the empty-slot test carry [CR_ERROR].
        EXPECT_EQ(VCDecDecode(w, &g_out, &g_in), c.rv);
        const auto l = lines();
        if (!c.level) {
            EXPECT_TRUE(l.empty()) << c.rv;
            continue;
        }
        ASSERT_EQ(l.size(), 1u) << c.rv;
        // Position 0, so the level tag has to open the line and not merely occur in it.
        EXPECT_EQ(l[0].find(c.level), 0u) << l[0];
        const std::string text = "VdGrp=9, VCDecDecode failed! rv:" + std::to_string(c.rv) + " " + VCDecRetStr(c.rv);
        EXPECT_NE(l[0].find(text), std::string::npos) << l[0];
    }
    VCDecRelease(w);
}

TEST_F(vdec_dispatch, a_ready_picture_goes_to_the_debug_fifo_of_its_codec) {
    // Static for the same reason as in the decode test: the replacement slot may not capture.
    static ZV_S32 rv;
    VCDecCodecOps ops = k_stub;
    ops.NextPicture = [](ZV_VOID*, DecPictureSet*) { return rv; };
    const struct {
        ZV_U32 codec;
        const char* push_log;
    } codecs[] = {{VCDEC_CODEC_H264, "Vdec 12: _VDEC_IOCG_DEBUG_FIFO_PUSH error"},
                  {VCDEC_CODEC_HEVC, "Vdec 12: _VDEC_IOCG_DEBUG_FIFO_PUSH error"},
                  {VCDEC_CODEC_JPEG, "Jdec 12: JdecSendFrameInfoToDebugFifo error"}};
    // An unnamed format would log a line of its own and upset the count of one line below.
    g_pics.pictures[0].output_format = 23;  // a format both pushes name
    for (const auto& c : codecs) {
        VCDecDecoderWrapper* w = make(c.codec, ops);  // descriptor -1: every push fails and is logged
        // Neither result brings a picture, so the silence shows that no push was tried; with this
        // descriptor a push would have left a line.
        for (ZV_S32 r : {DEC_OK, DEC_FLUSHED}) {
            clear();
            rv = r;
            EXPECT_EQ(VCDecNextPicture(w, &g_pics), r);
            EXPECT_TRUE(lines().empty()) << r;
        }
        clear();
        rv = DEC_PIC_RDY;
        // The failed push costs one log line but does not reach the caller, who still gets
        // DEC_PIC_RDY.
        EXPECT_EQ(VCDecNextPicture(w, &g_pics), DEC_PIC_RDY);
        EXPECT_TRUE(logged(c.push_log)) << c.codec;
        EXPECT_EQ(lines().size(), 1u);
        clear();
        // Any push here would add a second line, so the count of one also proves that an error
        // does not feed the FIFO.
        rv = DEC_STRM_ERROR;
        EXPECT_EQ(VCDecNextPicture(w, &g_pics), DEC_STRM_ERROR);
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_NE(lines()[0].find("[INFO]"), std::string::npos);
        EXPECT_TRUE(logged(std::string("VdGrp=12, vcdec->VCDecNextPicture ret:") + VCDecRetStr(DEC_STRM_ERROR)));
        VCDecRelease(w);
    }
}

// The result is a bit set: 1 for a luma size written, 2 for chroma, 3 for both. In the tiled rows
// a stride covers four picture lines: for format 7, 1920 x 1080 / 4 = 518400. The last row fixes
// the rounding: 640 x 481 / 2 = 153920, where halving the height first would give 640 x 240 =
// 153600.
TEST(vdec_dispatch_rules, picture_sizes) {
    const struct {
        ZV_U32 format, stride, stride_ch, height, luma, chroma, made;
    } cases[] = {
        {7, 1920, 1920, 1080, 518400, 259200, 3},
        {0, 1024, 512, 64, 1024 * 16, 512 * 8, 3},   // tiled 4x4: rows of four
        {66, 100, 100, 10, 100 * 3, 100 * 2, 3},     // (10 + 3) / 4, (5 + 3) / 4
        {3, 640, 320, 480, 640 * 480, 320 * 480, 3}, // full-height chroma
        {89, 64, 64, 2, 128, 128, 3},
        {84, 640, 640, 480, 640 * 480, 0xEEEE, 1},   // chroma left as the core gives it
        {96, 8, 8, 8, 64, 0xEEEE, 1},
        {21, 640, 640, 480, 0xEEEE, 0xEEEE, 0},      // the core's own sizes
        {54, 640, 640, 480, 0xEEEE, 0xEEEE, 0},
        {23, 640, 640, 480, 640 * 480, 640 * 240, 3}, // any other: semi-planar 4:2:0
        {67, 640, 640, 481, 640 * 481, 640 * 481 / 2, 3},  // (C x H) / 2
    };
    for (const auto& c : cases) {
        // A marker no row computes. Finding it afterwards proves that the function left that size
        // alone, as in the rows whose result lacks the bit.
        ZV_U32 luma = 0xEEEE, chroma = 0xEEEE;
        EXPECT_EQ(VCDecPictureSizes(c.format, c.stride, c.stride_ch, c.height, &luma, &chroma), c.made) << c.format;
        EXPECT_EQ(luma, c.luma) << c.format;
        EXPECT_EQ(chroma, c.chroma) << c.format;
    }
}

// What is left is the frame length less the distance from start to stop, counted round the ring
// and never below zero. From 100 to 200 with 400 bytes, 300 remain; from 900 to 400 in a ring of
// 1000, 500 were passed, so 0 remain and the frame is done. Equal positions mean nothing consumed,
// not a full lap.
TEST(vdec_dispatch_rules, one_frame_mode_leaves_what_the_core_did_not_consume) {
    // Never filled: the cases work with positions inside it, not with its contents.
    ZV_U8 ring[1000];
    const struct {
        ZV_U32 start, stop, frm_len, h264, frm_mode;
        ZV_S32 rv;
        ZV_U32 left, done, unsupported;
    } cases[] = {
        {100, 200, 400, 0, 1, DEC_OK, 300, 0, 0},
        {100, 200, 400, 1, 1, DEC_OK, 300, 0, 0},
        {100, 200, 400, 0, 1, DEC_PIC_DECODED, 300, 0, 0},  // HEVC goes on
        {100, 200, 400, 1, 1, DEC_PIC_DECODED, 0, 1, 0},    // H.264: the picture ends the frame
        {100, 100, 400, 1, 1, DEC_PIC_DECODED, 400, 0, 0},  // nothing consumed yet
        {100, 500, 400, 0, 1, DEC_OK, 0, 1, 0},             // the whole frame
        {900, 50, 400, 0, 1, DEC_OK, 250, 0, 0},            // wrapped: 1000 - 850 = 150 consumed
        {900, 400, 400, 0, 1, DEC_OK, 0, 1, 0},             // wrapped past the frame's end
        {100, 200, 400, 1, 1, DEC_STREAM_NOT_SUPPORTED, 300, 0, 1},
        {100, 200, 400, 0, 1, DEC_STREAM_NOT_SUPPORTED, 300, 0, 0},
        {100, 200, 400, 0, 0, DEC_OK, 77, 0, 0},            // not in one-frame mode: as the core left it
    };
    for (const auto& c : cases) {
        DecInput in{};
        DecOutput out{};
        in.ring_virt = ring;
        in.ring_bus = 0x4E000000;
        in.ring_size = sizeof(ring);
        in.stream = ring + c.start;
        in.frm_mode = c.frm_mode;
        in.frm_len = c.frm_len;
        out.strm_curr_pos = ring + c.stop;
        // Stands for the core's own count. Outside one-frame mode it must come through unchanged;
        // in the other rows it is replaced.
        out.data_left = 77;
        VCDecOneFrameLeft(&out, &in, c.rv, c.h264);
        EXPECT_EQ(out.data_left, c.left) << c.start << "->" << c.stop << " rv " << c.rv << " h264 " << c.h264;
        // The done and unsupported marks are written back into the input record, not the output.
        EXPECT_EQ(in.frm_done, c.done) << c.start << "->" << c.stop << " rv " << c.rv;
        EXPECT_EQ(in.frm_unsupported, c.unsupported) << c.rv;
        // The offset in the virtual ring carried over to the bus address: a start of 900 gives
        // 0x4E000000 + 900. It also shows that the call before did not move the stream pointer.
        EXPECT_EQ(VCDecStreamBus(&in), 0x4E000000u + c.start);
    }
}

// Enables the picture for its own channel only and adds the channel to sizes, addresses and block
// ids. A mix-up between channels then shows: channel 1 has width 641 and luma address 0x60000001.
DecPicture picture(ZV_U32 chn, ZV_U32 format) {
    DecPicture p{};
    p.head.ppFrmEnabled[chn] = 1;
    p.pic_width = 640 + chn;
    p.pic_height = 480 + chn;
    p.pic_stride = 640;
    p.pic_stride_ch = 320;
    p.output_format = format;
    p.luma.bus_address = 0x60000000ull + chn;
    p.chroma.bus_address = 0x60100000ull + chn;
    p.luma.BlkId = 0x5E001000u + chn;
    p.chroma.BlkId = 0x5E002000u + chn;
    p.luma.size = 1000;
    p.chroma.size = 500;
    p.pic_id = 42;
    return p;
}

// Checks the record both as bytes and through its fields, since its layout is what goes to the
// driver: a header of 8 bytes, then room for three frames of 240 bytes each, 728 in all.
TEST_F(vdec_dispatch, debug_fifo_push_records) {
    DecPictureSet set{};
    set.pictures[1] = picture(1, 67);
    set.pictures[1].compress_level = 3;
    set.pictures[0].pic_width = 999;  // not enabled on its channel: not sent
    DbgFifoVideoPush rec;
    // Fills the record with non-zero bytes, so any byte the builder fails to clear shows up in the
    // loops below.
    std::memset(&rec, 0xAB, sizeof(rec));
    VdecDebugFifoVideoRecord(5, &set, &rec);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    EXPECT_EQ(rec.group, 5u);
    // Covers the rest of the header and the whole first frame, which must stay zero although its
    // picture has a width, because it is not enabled.
    for (size_t i = 4; i < 8 + 240; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The third frame's range is zero too, apart from the four bytes at 720, which hold the module
    // id read next.
    for (size_t i = 8 + 480; i < 728; ++i)
        if (i != 720 && i != 721 && i != 722 && i != 723) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
    uint32_t mod = 0;
    // Copied out instead of read through a cast pointer, which avoids alignment and aliasing
    // trouble.
    std::memcpy(&mod, bytes + 720, 4);
    // The value of ZV_ID_VDEC, as the module check's log text spells out.
    EXPECT_EQ(mod, 8u);
    const ZV_VIDEO_FRAME_T& f = rec.frames[1].stVFrame;
    EXPECT_EQ(f.u32Width, 641u);
    EXPECT_EQ(f.u32Height, 481u);
    EXPECT_EQ(static_cast<int>(f.enImgFormat), 4);
    EXPECT_EQ(f.stCompressInfo.enCompressMode, ZV_COMPRESS_MODE_LOSSY);
    EXPECT_EQ(f.stCompressInfo.u32CompressLevel, 3u);
    EXPECT_EQ(f.u32PicStride[0], 640u);
    EXPECT_EQ(f.u32PicStride[1], 320u);
    EXPECT_EQ(f.u64PhyAddr[0], 0x60000001u);
    EXPECT_EQ(f.u64PhyAddr[1], 0x60100001u);
    EXPECT_EQ(f.u32BlkId[0], 0x5E001001u);
    EXPECT_EQ(f.u32BlkId[1], 0x5E002001u);
    EXPECT_EQ(f.u32TimeRef, 42u);
    // Luma and chroma sizes added: 1000 + 500.
    EXPECT_EQ(f.u32FrameSize, 1500u);
    EXPECT_EQ(static_cast<int>(rec.frames[1].enModId), 0);

    // Format codes, video and JPEG.
    const struct {
        ZV_U32 code;
        int video, jpeg;
    } formats[] = {{21, 3, 0}, {23, 3, 3},  {67, 4, 4}, {22, 42, 0}, {25, 42, 0}, {24, 40, 0},
                   {46, 0, 0}, {53, 0, 0},  {48, 32, 0}, {54, 32, 0}, {99, 0, 0}};
    // Runs each code through both builders, as their maps differ: 21 becomes 3 for video but is
    // unknown to JPEG.
    for (const auto& c : formats) {
        DecPictureSet s{};
        s.pictures[0] = picture(0, c.code);
        VdecDebugFifoVideoRecord(1, &s, &rec);
        EXPECT_EQ(static_cast<int>(rec.frames[0].stVFrame.enImgFormat), c.video) << c.code;
        // Drops whatever the video builder logged, so the check on the unknown format speaks for
        // the JPEG builder alone.
        clear();
        DbgFifoJpegPush jrec;
        VdecDebugFifoJpegRecord(1, &s.pictures[0], &jrec);
        EXPECT_EQ(static_cast<int>(jrec.frame.stVFrame.enImgFormat), c.jpeg) << c.code;
        EXPECT_EQ(static_cast<int>(jrec.frame.enModId), 10);
        // The picture carries id 42 and sizes 1000 and 500, but the JPEG record takes over
        // neither, unlike the video one.
        EXPECT_EQ(jrec.frame.stVFrame.u32TimeRef, 0u);
        EXPECT_EQ(jrec.frame.stVFrame.u32FrameSize, 0u);
        // Code 46 is the odd one: it maps to 0 like the unknown codes but is not reported.
        EXPECT_EQ(logged("Unknown Image format:" + std::to_string(c.code)), c.code != 23 && c.code != 67 && c.code != 46)
            << c.code;
    }
}

// In the range texts the upper number is itself refused: group 167, channel 1 for JPEG, channel 3
// for video. The init rows all fail their checks, so no descriptor is ever opened and the rows at
// the end can rely on there being none.
TEST_F(vdec_dispatch, debug_fifo_argument_checks_come_before_any_driver_call) {
    ZV_VIDEO_FRAME_INFO_T frame{};
    const struct {
        const char* name;
        std::function<ZV_S32()> call;
        ZV_U32 rc;
        const char* text;
    } cases[] = {
        {"init group", [] { return ZV_VDEC_DebugFifo_Init(167, 0, ZV_ID_VDEC); }, 0x80080103, "VdGrp=167, over range [0, 167]"},
        {"init jpeg channel", [] { return ZV_VDEC_DebugFifo_Init(3, 1, ZV_ID_JDEC); }, 0x80080104, "VdChn=1, over range [0, 1]"},
        {"init video channel", [] { return ZV_VDEC_DebugFifo_Init(3, 3, ZV_ID_VDEC); }, 0x80080104, "VdChn=3, over range [0, 3]"},
        {"init module", [] { return ZV_VDEC_DebugFifo_Init(3, 0, static_cast<ZV_MOD_ID_E>(9)); }, 0x8008010A,
         "enModId:9 != (ZV_ID_VDEC:8 or ZV_ID_JDEC:10)"},
        {"deinit group", [] { return ZV_VDEC_DebugFifo_DeInit(200, 0, ZV_ID_VDEC); }, 0x80080103, "over range"},
        {"depth module", [] { return ZV_VDEC_SetDebugFifoDepth(1, 0, ZV_ID_VENC, 4); }, 0x8008010A,
         "SetDumpFifoDepth failed ! 0x8008010a!"},
        {"get null", [] { return ZV_VDEC_GetDebugFifoFrame(1, 0, nullptr); }, 0x8008010B, "pstFrameInfo == NULL"},
        {"get module", [&frame] {
             // Get has no module argument and takes the module from the caller's frame, so it is
             // set there before the call.
             frame.enModId = ZV_ID_VENC;
             return ZV_VDEC_GetDebugFifoFrame(1, 0, &frame);
         }, 0x8008010A, "GetDumpFifoFrame failed GRP:1, CHN:0! 0x8008010a!"},
        {"release null", [] { return ZV_VDEC_ReleaseDebugFifoFrame(1, 0, nullptr); }, 0x8008010B,
         "ReleaseDumpFifoFrame failed! 0x8008010b!"},
        {"deinit without init", [] { return ZV_VDEC_DebugFifo_DeInit(1, 0, ZV_ID_VDEC); }, 0, nullptr},
        // No descriptor: the driver calls fail.
        {"depth without init", [] { return ZV_VDEC_SetDebugFifoDepth(1, 0, ZV_ID_VDEC, 4); }, 0x80080114,
         "debug fifo is empty."},
        {"get without init", [&frame] {
             // Put back to a valid module, because the earlier row left the refused one in the
             // shared frame and the call would stop at that check.
             frame.enModId = ZV_ID_VDEC;
             return ZV_VDEC_GetDebugFifoFrame(1, 0, &frame);
         }, 0x80080120, "debug fifo is empty."},
    };
    for (const auto& c : cases) {
        clear();
        // The calls return signed values; cast back, they compare with the codes in the form the
        // logs print.
        EXPECT_EQ(static_cast<ZV_U32>(c.call()), c.rc) << c.name;
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.name;
        } else {
            // Freeing a FIFO that was never set up succeeds and says nothing.
            EXPECT_TRUE(lines().empty()) << c.name;
        }
    }
    EXPECT_EQ(frame.stVFrame.u32Width, 0u);  // untouched by the failed get
}

TEST_F(vdec_dispatch, printers) {
    // 0x22 has two bits set, and each gives a line at its own level.
    EXPECT_EQ(ZV_H264_CdcAsicStatus_Print(0x22, "pic", 7), 0);
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].find("[INFO]"), 0u);
    EXPECT_NE(l[0].find("[ZV_H264_CdcAsicStatus_Print]"), std::string::npos);
    EXPECT_NE(l[0].find("pic, 7, asic_status:DEC_8170_IRQ_RDY 0x22\n"), std::string::npos);
    EXPECT_EQ(l[1].find("[ERROR][tid:"), 0u);
    EXPECT_NE(l[1].find("pic, 7, asic_status:DEC_8170_IRQ_ERROR 0x22\n"), std::string::npos);
    clear();
    EXPECT_EQ(ZV_H264_CdcAsicStatus_Print(0x1, "pic", 7), 0);
    // 0x3FE sets bits 1 to 9, hence the nine lines counted below.
    EXPECT_EQ(ZV_H264_CdcAsicStatus_Print(0x3FE, "all", 1), 0);
    EXPECT_EQ(lines().size(), 9u);  // nothing for bit 0, one line per named bit

    PpUnitConfig units[3] = {};
    clear();
    EXPECT_EQ(ZV_DecPicInfo_Print(units, 265), -1);
    EXPECT_TRUE(logged("all pp disabled! 265"));
    // The last of the three units alone is enough for success, so the function looks at all three
    // and the caller must pass that many.
    units[2].enabled = 1;
    clear();
    EXPECT_EQ(ZV_DecPicInfo_Print(units, 264), 0);
    EXPECT_TRUE(lines().empty());

    units[0].ppu_id = 2;
    units[0].crop.width = 1920;
    units[0].ystride = 0x800;
    clear();
    EXPECT_EQ(ZV_PpUnitConfig_Print(&units[0]), 0);
    l = lines();
    ASSERT_EQ(l.size(), 55u);
    EXPECT_NE(l[0].find("[ZV_PpUnitConfig_Print]"), std::string::npos);
    EXPECT_NE(l[0].find("] p_ppu_cfg->ppu_id:2\n"), std::string::npos) << l[0];
    // Fields differ in base: the stride is printed in hex, the crop width on the next line in
    // decimal.
    EXPECT_TRUE(logged("p_ppu_cfg->ystride:0x800\n"));
    EXPECT_TRUE(logged("p_ppu_cfg->crop.width:1920\n"));
    EXPECT_NE(l.back().find("p_ppu_cfg->pad_V:0x0"), std::string::npos);

    DecSequenceInfo info{};
    info.crop_params.crop_out_width = 0x500;
    info.gmc_support = 1;
    clear();
    EXPECT_EQ(ZV_DecSequenceInfo_Print(&info), 0);
    l = lines();
    ASSERT_EQ(l.size(), 54u);
    // The crop record is printed by its own function from within this one, so the function name in
    // the prefix changes partway through the 54 lines.
    EXPECT_NE(l[13].find("[ZV_CropParams_Print]"), std::string::npos);
    EXPECT_NE(l[13].find("pstCropParams->crop_out_width:0x500"), std::string::npos) << l[13];
    EXPECT_NE(l.back().find("pstDecSequenceInfo->gmc_support:0x1"), std::string::npos);

    // The trace hook hands its first argument back unchanged.
    EXPECT_EQ(ZV_VdecLineTraceHook(77, "H264DecDecode", 1696), 77);
    EXPECT_EQ(ZV_HevcInitCfgHook(nullptr) + ZV_H264TraceHook() + ZV_H264FbListHook() + ZV_HevcFbListHook(), 0);
}

}  // namespace
