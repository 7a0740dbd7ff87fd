// Decoder groups from card processes: creation with its attribute checks and driver ids, the
// engine part's threads, destruction, the group state table and the group attributes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "card_check.hpp"
#include "dwl_ioctl.h"
#include "quil_dev.h"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_id.h"
#include "vdec_module.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

// Drives the decoder library's group and channel calls from card processes and compares their
// return codes with expected ones, alongside the driver's count of held group ids, thread states
// in procfs and the library's own context. on_vdec_card wraps a test body: it initialises the
// system and decoder modules, runs the body and passes its code back to the test process, where 0
// means the body ran to its end. Inside a body the usual order is create, enable a channel, start
// reception, stop, destroy. TearDown then requires that the driver holds no process and no group
// id, so one test cannot affect the next.
extern "C" ZV_VDEC_CTX_T* _zv_vdec_gstdec_get(ZV_VOID);
// The select set's entry points as frame hand-over and retrieval call them (`grp` the group object).
extern "C" ZV_S32 _zv_vdec_grp_set_chn_add(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VOID* grp);
extern "C" ZV_S32 _zv_vdec_grp_set_chn_decrease(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VOID* grp);

namespace {

using zv::test::vdec_card_suite;

constexpr ZV_PAYLOAD_TYPE_E PT_H263 = 34;  // a codec the library does not decode
using zv::test::stat_value;

// The error macros are unsigned values while the API returns ZV_S32, so expected codes are
// converted once here. A code such as 0x800Bxxxx has its top bit set and becomes a negative
// number, and comparing signed with signed avoids mixed-sign comparisons in the checks.
constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_S32 k_null = c(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_bad_grp = c(ZV_ERR_VDEC_INVALID_GRPID);
constexpr ZV_S32 k_not_init = c(ZV_ERR_VDEC_NOT_INIT);
constexpr ZV_S32 k_not_support = c(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_illegal = c(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_exist = c(ZV_ERR_VDEC_EXIST);
constexpr ZV_S32 k_unexist = c(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_not_perm = c(ZV_ERR_VDEC_NOT_PERM);

// Reads the count from the driver node's status text through the client side, which makes it
// usable inside a card process. It counts ids held by all processes together, not just the
// caller's; code in the test process asks s_platform instead.
long long grp_ids() { return stat_value(quil::emu::client::node_control(1, "/dev/zv_vdec", ""), "grp_ids"); }

// The kernel state letter of this process's thread `name`, 0 when there is none.
char thread_state(const std::string& name) {
    // Each numeric entry under /proc/self/task is one thread of the calling process, so this has
    // to run in the card process whose threads are meant.
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    char state = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread can end between the directory read and this open. The stream then fails, the
        // name stays empty and the entry is skipped like one with another name. The kernel cuts
        // thread names to 15 characters, so longer names would not match.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text;
        std::getline(stat, text);
        // The name sits in parentheses in the stat line and may itself contain spaces or
        // parentheses, so the search runs from the right. In "123 (ZvVdDot1) S 1" the state is two
        // characters after the last ')', here 'S'.
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size()) state = text[close + 2];
    }
    closedir(dir);
    return state;
}

// Waits (bounded, for a hung case) until thread `name` is in kernel state `st`: a new thread
// runs for a while before it reaches its wait.
bool thread_becomes(const std::string& name, char st) {
    // With at least 1 ms of sleep per round the bound is about 100 seconds or more. It only limits
    // a hung run; a normal one leaves on the first match.
    for (int i = 0; i < 100000; ++i) {
        if (thread_state(name) == st) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Builds frame-mode attributes with defaults of a 1 MiB stream buffer and 2 reference frames,
// values that pass the creation checks for the codecs tested here. A test then varies just the
// argument it is about.
ZV_VDEC_GRP_ATTR_T grp_attr(ZV_PAYLOAD_TYPE_E codec, ZV_U32 w, ZV_U32 h, ZV_U32 buf = 1 << 20, ZV_U32 refs = 2) {
    ZV_VDEC_GRP_ATTR_T a;
    // Clears the whole structure, padding included, because tests compare stored and given
    // attributes with memcmp. Fields not set below stay at zero.
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = codec;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // frame
    a.u32MaxPicWidth = w;
    a.u32MaxPicHeight = h;
    a.u32StreamBufSize = buf;
    a.u32RefNum = refs;
    return a;
}

// Without a library context the result is -2, which no test expects as an id, so a context that is
// not there shows up as a failed comparison rather than a crash.
ZV_S32 max_grp_id() { return _zv_vdec_gstdec_get() ? _zv_vdec_gstdec_get()->MaxGrpId : -2; }

// Fixture for the group tests: on_vdec_card supplies an initialised module in a process of its
// own, and TearDown checks the driver from outside once that process has gone.
class vdec_grp_life_card : public vdec_card_suite {
protected:
    void TearDown() override {
        // Every registration and id went with its process.
        for (int i = 0; i < 20000 && stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "procs") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop above can also end by its bound, so the count is checked again here. A process
        // still registered then fails this test by name instead of disturbing a later one.
        EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "procs"), 0);
        EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids"), 0);
    }
    // Runs `fn` in a card process with the module initialised (`module` the decoder choice).
    static int on_vdec_card(std::function<int()> fn, ZV_S32 module = 0, ZV_U32 groups = 0, ZV_S32 virt_chn = 0) {
        // The settings and the body are captured by value, so the closure does not depend on this
        // call's parameters when it runs. A groups value of 0 is passed on as given; tests that
        // need a known group limit pass 8.
        return on_card([fn, module, groups, virt_chn] {
            // The codes 200, 201 and 202 tell a failed set-up or shutdown apart from a failure
            // reported by the body itself.
            if (ZV_SYS_Init() != 0) return 200;
            ZV_VDEC_MOD_ATTR_T attr{groups, module, ZV_FALSE, virt_chn};
            if (ZV_VDEC_Init(&attr) != 0) return 201;
            const int rc = fn();
            // Deinit is called only after a body that returned 0. A body that stopped early may
            // leave a group alive, Deinit would then be refused, and code 202 would hide the
            // result that matters. After a good run this also proves that the body destroyed its
            // groups.
            if (rc == 0 && ZV_VDEC_Deinit() != 0) return 202;
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

// Every refusal leaves no group and gives the driver's id back; the limits themselves pass.
TEST_F(vdec_grp_life_card, attribute_checks_at_creation) {
    // The rows pair values on both sides of each limit. Video sides run from 144 to 8192 and JPEG
    // sides from 48 to 32768, checked separately for width and height. A 640x480 JPEG group needs
    // a stream buffer of at least 432 bytes, and 17 reference frames pass while 18 do not, even
    // for MJPEG.
    EXPECT_EQ(on_vdec_card([] {
                  struct row {
                      ZV_VDEC_GRP_ATTR_T attr;
                      ZV_S32 result;
                  };
                  const row rows[] = {
                      {grp_attr(PT_H264, 143, 720), k_not_support},
                      {grp_attr(PT_H264, 8193, 720), k_not_support},
                      {grp_attr(PT_H265, 1280, 143), k_not_support},
                      {grp_attr(PT_H264, 144, 8192), 0},
                      {grp_attr(PT_H265, 8192, 144), 0},
                      {grp_attr(PT_JPEG, 47, 64), k_not_support},
                      {grp_attr(PT_MJPEG, 64, 32769), k_not_support},
                      {grp_attr(PT_JPEG, 48, 32768), 0},
                      {grp_attr(PT_MJPEG, 32768, 48), 0},
                      {grp_attr(PT_JPEG, 640, 480, 431), k_illegal},
                      {grp_attr(PT_JPEG, 640, 480, 432), 0},
                      {grp_attr(PT_H264, 640, 480, 1 << 20, 18), k_illegal},
                      {grp_attr(PT_MJPEG, 640, 480, 1 << 20, 18), k_illegal},
                      {grp_attr(PT_H264, 640, 480, 1 << 20, 17), 0},
                      {grp_attr(PT_H263, 640, 480), k_not_support},
                  };
                  // Every row uses id 2 on purpose. If a refused creation kept the id in the
                  // driver, the count would stay at 1 and the next row would get EXIST instead of
                  // its own result.
                  for (const row& r : rows) {
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(2, &r.attr), r.result);
                      if (r.result == 0) {
                          CARD_CHECK_EQ(grp_ids(), 1);
                          CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(2), 0);
                      }
                      CARD_CHECK_EQ(grp_ids(), 0);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(2, nullptr), k_null);
                  CARD_CHECK_EQ(grp_ids(), 0);
                  // Preset to -1 so that a refused CreateGrpEx which still wrote an id would be
                  // noticed by the comparison below.
                  ZV_VDEC_GRP id = -1;
                  const ZV_VDEC_GRP_ATTR_T ok = grp_attr(PT_JPEG, 640, 480);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrpEx(nullptr, &ok), k_null);
                  CARD_CHECK_EQ(grp_ids(), 0);  // refused before asking the driver
                  // A buffer of 100 bytes is under the 432-byte limit, so this creation fails on
                  // its attributes after the driver has already given out an id. That makes it the
                  // path where the id has to be returned.
                  const ZV_VDEC_GRP_ATTR_T bad = grp_attr(PT_JPEG, 640, 480, 100);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrpEx(&id, &bad), k_illegal);
                  CARD_CHECK_EQ(id, -1);
                  CARD_CHECK_EQ(grp_ids(), 0);  // the allocated id went back
                  // Id 164 lies below the slot table's last id, 166, and is refused all the same:
                  // the bound is the module's group count, not the size of the table.
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(164, &ok), k_bad_grp);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(-1, &ok), k_bad_grp);
                  return 0;
              }),
              0);
}

// The module's decoder choice decides which codecs a group may have.
TEST_F(vdec_grp_life_card, decoder_choice_of_the_module) {
    // A codec whose decoder was not enabled gives NOT_INIT, not NOT_SUPPORT: the attributes
    // themselves are valid. The refused JPEG group must not keep id 0, since the H.264 group is
    // created on it right afterwards.
    EXPECT_EQ(on_vdec_card(
                  [] {
                      const ZV_VDEC_GRP_ATTR_T jpeg = grp_attr(PT_JPEG, 640, 480);
                      const ZV_VDEC_GRP_ATTR_T h264 = grp_attr(PT_H264, 640, 480);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &jpeg), k_not_init);
                      CARD_CHECK_EQ(grp_ids(), 0);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &h264), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      return 0;
                  },
                  ZV_ENABLE_ONLY_VDEC),
              0);
}

// The lifecycle table without reception: create, create again, destroy, destroy again, the
// attributes on each side, and Deinit refused while a group lives.
TEST_F(vdec_grp_life_card, state_table_of_creation_and_destruction) {
    EXPECT_EQ(on_vdec_card(
                  [] {
                      const ZV_VDEC_GRP_ATTR_T a = grp_attr(PT_MJPEG, 320, 240, 4096);
                      ZV_VDEC_GRP_ATTR_T got;
                      // The two calls answer differently for an absent group: DestroyGrp says
                      // UNEXIST while GetGrpAttr says NOT_PERM. Callers that look at the code
                      // depend on this difference, and the same pair is checked again after the
                      // destruction.
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), k_unexist);
                      CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(1, &got), k_not_perm);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &a), 0);
                      CARD_CHECK_EQ(_zv_vdec_daemon_get()->enSelectStatus, ZV_VDEC_SELECT_STS_NORMAL);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &a), k_exist);  // the driver holds the id
                      CARD_CHECK_EQ(grp_ids(), 1);                        // and keeps it for the first
                      CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(1, nullptr), k_null);
                      // Filled with a pattern first, so that a byte GetGrpAttr leaves unwritten
                      // makes the memcmp below fail instead of matching by chance.
                      std::memset(&got, 0xa5, sizeof(got));
                      CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(1, &got), 0);
                      CARD_CHECK(std::memcmp(&got, &a, sizeof(a)) == 0);
                      // Both worker threads exist and wait paused.
                      CARD_CHECK(thread_becomes("ZvVdDewt1", 'S'));
                      CARD_CHECK(thread_becomes("ZvVdDot1", 'S'));
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), c(ZV_ERR_VDEC_RUN_ERROR));  // a group lives; the count stays
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                      // Read once without waiting, unlike the checks before the destruction: when
                      // DestroyGrp returns, both threads must already be gone. A destruction that
                      // merely asked them to end would fail here from time to time.
                      CARD_CHECK_EQ(thread_state("ZvVdDewt1"), 0);
                      CARD_CHECK_EQ(thread_state("ZvVdDot1"), 0);
                      CARD_CHECK_EQ(grp_ids(), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), k_unexist);
                      CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(1, &got), k_not_perm);
                      // The flow-end mark of group 1, channel 0 outlives the group. It fits the
                      // retrieval test further down, where a GetChnFrame after the destruction
                      // reports FLOW_END once before the group counts as absent.
                      CARD_CHECK_EQ(_zv_vdec_gstdec_get()->bChnFlowEnd[1][0], 1u);
                      // The slot takes a group again, of another kind.
                      const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H265, 1920, 1080);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &v), 0);
                      // Also read without waiting: the thread must exist by the time CreateGrp
                      // returns. Its state does not matter here, as a new thread may still be on
                      // its way to its wait.
                      CARD_CHECK(thread_state("ZvVdDot1") != 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                      return 0;
                  },
                  0, 8),
              0);
}

// MaxGrpId rises with each higher id and falls back to the highest group left when the highest
// goes; CreateGrpEx takes the driver's lowest free id.
TEST_F(vdec_grp_life_card, highest_group_id_and_driver_ids) {
    // Trace of the maximum: creating 5 gives 5, and creating 3 and then 0 leaves it. Destroying 3
    // changes nothing because 5 still lives; destroying 5 drops it to 0, the one group left,
    // skipping the free ids between.
    EXPECT_EQ(on_vdec_card(
                  [] {
                      const ZV_VDEC_GRP_ATTR_T a = grp_attr(PT_JPEG, 64, 64, 4096);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(5, &a), 0);
                      CARD_CHECK_EQ(max_grp_id(), 5);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(3, &a), 0);
                      CARD_CHECK_EQ(max_grp_id(), 5);
                      ZV_VDEC_GRP id = -1;
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrpEx(&id, &a), 0);
                      // Ids 5 and 3 are taken, so the lowest free one is 0. The driver does not
                      // continue after the highest id in use.
                      CARD_CHECK_EQ(id, 0);
                      CARD_CHECK_EQ(grp_ids(), 3);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(3), 0);
                      CARD_CHECK_EQ(max_grp_id(), 5);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(5), 0);
                      CARD_CHECK_EQ(max_grp_id(), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      CARD_CHECK_EQ(max_grp_id(), 0);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(7, &a), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(7), 0);
                      // No group is left, yet the value is 6, one below the id just destroyed.
                      // MaxGrpId is therefore an upper bound for loops over the groups and no
                      // proof that a group with that id exists.
                      CARD_CHECK_EQ(max_grp_id(), 6);
                      // An id the driver gives beyond the module's group count is refused and
                      // handed back.
                      for (ZV_VDEC_GRP g = 0; g < 8; ++g) CARD_CHECK_EQ(ZvVdecGrpCheckReserve(g), 0);
                      // Ids 0 to 7 were reserved directly at the driver, so the lowest one it can
                      // give is 8, the first past the module's 8 groups. The library refuses it,
                      // and the count of 8 on the next line shows that only the reserved ids are
                      // still held.
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrpEx(&id, &a), k_bad_grp);
                      CARD_CHECK_EQ(grp_ids(), 8);
                      // The ids were reserved without groups, so no DestroyGrp would give them
                      // back; each is released by hand.
                      for (ZV_VDEC_GRP g = 0; g < 8; ++g) CARD_CHECK_EQ(ZvVdecGrpRelease(g), 0);
                      return 0;
                  },
                  0, 8),
              0);
}

// Fetches the object that the select-set entry points want beside the group id. The module must be
// initialised and g must be a slot index, as neither is checked here.
ZV_VOID* grp_obj(ZV_S32 g) { return _zv_vdec_gstdec_get()->pGrpObj[g]; }

// Only the input mode may change on a created group: it is stored and the group reset;
// everything else is refused, the same attributes pass.
TEST_F(vdec_grp_life_card, group_attributes_set) {
    // The refusals for 40000 and 800 carry the same code but come from different rules: 40000
    // exceeds the JPEG limit of 32768, while 800 is a valid width that a created group may no
    // longer take on.
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T a = grp_attr(PT_MJPEG, 640, 480, 8192);
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &a), k_not_perm);  // no group
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(4, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &a), 0);
                  ZV_VDEC_GRP_ATTR_T wide = a;
                  wide.u32MaxPicWidth = 40000;
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &wide), k_not_support);  // out of the codec's range
                  wide.u32MaxPicWidth = 800;
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &wide), k_not_support);  // in range, not applicable
                  ZV_VDEC_GRP_ATTR_T got;
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(4, &got), 0);
                  CARD_CHECK(std::memcmp(&got, &a, sizeof(a)) == 0);  // nothing was stored
                  // Differs from the stored attributes in the input mode alone, so an acceptance
                  // can come only from the rule for that field.
                  ZV_VDEC_GRP_ATTR_T mode = a;
                  mode.enInputMode = ZV_VDEC_INPUT_MODE_STREAM;
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &mode), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(4, &got), 0);
                  CARD_CHECK(std::memcmp(&got, &mode, sizeof(mode)) == 0);
                  CARD_CHECK_EQ(_zv_vdec_gstdec_get()->astGrpSlot[4].enGrpStatus, ZV_VDEC_GRP_STS_RESET);
                  // Starts from the attributes now stored, not from the first ones. Width is then
                  // the sole difference, and the refusal cannot be put down to the mode.
                  wide = mode;
                  wide.u32MaxPicWidth = 800;
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &wide), k_not_support);  // still only the mode
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(4, &mode), 0);               // the same mode: nothing to do
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(4), 0);
                  return 0;
              }),
              0);
}

// Waits (bounded, for a hung case) until a select waits on the empty set.
bool select_waits() {
    // Polls the select status under the mutex that guards it. A true result means the other thread
    // is already waiting, so a frame added afterwards has to wake it. Without this step select
    // might start late, find the frame at once and pass without any wake-up being tested.
    for (int i = 0; i < 100000; ++i) {
        if (pthread_mutex_lock(_zv_vdec_select_mutex()) != 0) return false;
        const bool waiting = _zv_vdec_daemon_get()->enSelectStatus == ZV_VDEC_SELECT_STS_WAIT;
        pthread_mutex_unlock(_zv_vdec_select_mutex());
        if (waiting) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Compares one entry in full, including the order of its channels. For example {1, 0} with {2, 1}
// means channel 1 stands first with two frames and channel 0 second with one. Both lists must have
// the same length, because counts is indexed without a check of its own.
bool entry_is(const ZV_VDEC_CHN_SET_T& e, ZV_S32 g, std::initializer_list<ZV_S32> chns, std::initializer_list<ZV_U64> counts) {
    if (e.VdGrp != g || e.u32ChnCount != chns.size()) return false;
    size_t k = 0;
    for (ZV_S32 ch : chns) {
        if (e.VdChn[k] != ch || e.u64ChnFrameNum[k] != counts.begin()[k]) return false;
        ++k;
    }
    // Positions behind the used ones must hold channel -1 and count 0. This catches stale values
    // left behind when an entry shrinks.
    for (; k < 3; ++k)
        if (e.VdChn[k] != -1 || e.u64ChnFrameNum[k] != 0) return false;
    return true;
}

// The select set follows frames stored and handed out; a waiting select wakes on the first frame,
// times out on an empty set, and ends with the last group.
TEST_F(vdec_grp_life_card, select_follows_the_frames_and_ends_with_the_last_group) {
    EXPECT_EQ(on_vdec_card([] {
                  static ZV_VDEC_GRP_SET_INFO_T set;
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(nullptr, 0), k_null);
                  // -1 waits without limit and 0 does not wait at all. Values below -1, and 65536
                  // on the upper side, are refused before any wait.
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, -2), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 65536), k_illegal);
                  const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H264, 640, 480);
                  for (ZV_VDEC_GRP g : {2, 3, 5}) CARD_CHECK_EQ(ZV_VDEC_CreateGrp(g, &v), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), c(ZV_ERR_VDEC_TIMED_OUT));
                  CARD_CHECK_EQ(set.u32GrpCount, 0u);
                  // A waiting select wakes on the first frame.
                  ZV_S32 woke = -1;
                  // The thread writes woke and set, so both are read only after the join; the join
                  // orders those writes before the reads and prevents a data race.
                  std::thread waiter([&] { woke = ZV_VDEC_SelectGrp(&set, -1); });
                  const bool waited = select_waits();
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(3, 1, grp_obj(3)), 0);
                  waiter.join();
                  CARD_CHECK(waited);
                  CARD_CHECK_EQ(woke, 0);
                  CARD_CHECK_EQ(set.u32GrpCount, 1u);
                  CARD_CHECK(entry_is(set.stChnSet[0], 3, {1}, {1}));
                  // Channels append, counts add up, emptied entries make room by moving the last.
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(3, 0, grp_obj(3)), 0);
                  // The second frame on channel 1 raises its count instead of adding a channel.
                  // Group 3 then holds channels {1, 0} with counts {2, 1}, and with the next two
                  // calls the entries stand in the order 3, 5, 2, that of each group's first
                  // frame.
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(3, 1, grp_obj(3)), 0);
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(5, 2, grp_obj(5)), 0);
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(2, 0, grp_obj(2)), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), 0);
                  CARD_CHECK_EQ(set.u32GrpCount, 3u);
                  CARD_CHECK(entry_is(set.stChnSet[0], 3, {1, 0}, {2, 1}));
                  // Two decreases take channel 1 from 2 to 0 and so out of the entry. Channel 0
                  // moves into the first position with its count of 1.
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_decrease(3, 1, grp_obj(3)), 0);
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_decrease(3, 1, grp_obj(3)), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), 0);
                  CARD_CHECK(entry_is(set.stChnSet[0], 3, {0}, {1}));
                  // This was the last frame of group 3, so its entry at index 0 goes. The last
                  // entry, group 2, takes that place, and the order changes from 3, 5, 2 to 2, 5.
                  // Callers therefore cannot rely on entries keeping their position between two
                  // selects.
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_decrease(3, 0, grp_obj(3)), 0);
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_decrease(3, 2, grp_obj(3)), c(ZV_ERR_VDEC_RUN_ERROR));  // no entry
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), 0);
                  CARD_CHECK_EQ(set.u32GrpCount, 2u);
                  CARD_CHECK(entry_is(set.stChnSet[0], 2, {0}, {1}));  // the last entry moved up
                  CARD_CHECK(entry_is(set.stChnSet[1], 5, {2}, {1}));
                  // Group 5 does have an entry, but for channel 2 only. The refusal covers an
                  // unknown channel as well as a group without an entry.
                  CARD_CHECK_EQ(_zv_vdec_grp_set_chn_decrease(5, 1, grp_obj(5)), c(ZV_ERR_VDEC_RUN_ERROR));
                  // Destroying a group takes its entry; an empty set times out after the bound.
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(5), 0);
                  // Group 3 is still alive without frames, so the set is empty but the flow has
                  // not ended. That is why the select below must time out and not report FLOW_END.
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(2), 0);
                  const auto t0 = std::chrono::steady_clock::now();
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 200), c(ZV_ERR_VDEC_TIMED_OUT));
                  // Only the lower bound is checked: a wait may run longer on a loaded machine but
                  // must not end early. The steady clock keeps changes of the system time out of
                  // the measurement.
                  CARD_CHECK(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(200));
                  CARD_CHECK_EQ(set.u32GrpCount, 0u);
                  // The last group going ends a waiting select once, with a zeroed record.
                  std::memset(&set, 0x5a, sizeof(set));
                  std::thread last([&] { woke = ZV_VDEC_SelectGrp(&set, -1); });
                  const bool waited2 = select_waits();
                  // The result is kept and checked after the join. A check that left the scope
                  // here would destroy a joinable std::thread, which calls std::terminate and
                  // would hide the actual failure.
                  const ZV_S32 destroyed = ZV_VDEC_DestroyGrp(3);
                  last.join();
                  CARD_CHECK(waited2);
                  CARD_CHECK_EQ(destroyed, 0);
                  CARD_CHECK_EQ(woke, c(ZV_ERR_VDEC_FLOW_END));
                  static const ZV_VDEC_GRP_SET_INFO_T zero{};
                  CARD_CHECK(std::memcmp(&set, &zero, sizeof(set)) == 0);
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), c(ZV_ERR_VDEC_TIMED_OUT));  // back to normal
                  return 0;
              }),
              0);
}

// A JPEG group of a module with a virtual channel reports that channel in the select set.
TEST_F(vdec_grp_life_card, select_names_the_jpeg_virtual_channel) {
    // Both groups get a frame on channel 0. With virtual channel 2 the JPEG group's frame is
    // listed under channel 2, while the H.265 group keeps channel 0, so the translation depends on
    // the codec and not on the module setting alone.
    EXPECT_EQ(on_vdec_card(
                  [] {
                      static ZV_VDEC_GRP_SET_INFO_T set;
                      const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_MJPEG, 640, 480);
                      const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H265, 640, 480);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &j), 0);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &v), 0);
                      CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(0, 0, grp_obj(0)), 0);
                      CARD_CHECK_EQ(_zv_vdec_grp_set_chn_add(1, 0, grp_obj(1)), 0);
                      CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), 0);
                      CARD_CHECK(entry_is(set.stChnSet[0], 0, {2}, {1}));
                      CARD_CHECK(entry_is(set.stChnSet[1], 1, {0}, {1}));
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                      return 0;
                  },
                  0, 0, 2),
              0);
}

// Builds channel attributes with a FIFO depth of 2 and 4 frame buffers. Mode and format are plain
// integers so that a row can also name a value outside the enumerations, such as mode 7.
ZV_VDEC_CHN_ATTR_T chn_attr(ZV_U32 w, ZV_U32 h, ZV_S32 mode = 0, ZV_S32 fmt = 3) {
    ZV_VDEC_CHN_ATTR_T a;
    // The structure is compared as a whole with memcmp later, so no byte may be left undefined;
    // stride and compression thereby start at zero.
    std::memset(&a, 0, sizeof(a));
    a.u32PicWidth = w;
    a.u32PicHeight = h;
    a.u32OutputFifoDepth = 2;
    a.u32FrameBufCnt = 4;
    a.enOutputMode = static_cast<ZV_VDEC_OUTPUT_MODE_E>(mode);
    a.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    return a;
}

// The channel attribute rules of video and JPEG groups; a refused call keeps what was stored.
TEST_F(vdec_grp_life_card, channel_attribute_checks) {
    // Group 0 is video and group 1 JPEG, so the same attributes can be run against both rule sets.
    // A stride of 300, for instance, is refused by the video group and taken by the JPEG group.
    EXPECT_EQ(on_vdec_card([] {
                  // Created at the video maximum so that the size limits met in the rows are those
                  // of the channels and not of a smaller group.
                  const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H264, 8192, 8192);
                  const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_JPEG, 4096, 4096);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &v), 0);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &j), 0);
                  // Takes the attributes by value, changes the copy and returns it. The shared
                  // base stays as it was, and each row shows only the field it varies.
                  auto with = [](ZV_VDEC_CHN_ATTR_T a, std::function<void(ZV_VDEC_CHN_ATTR_T&)> f) {
                      f(a);
                      return a;
                  };
                  struct row {
                      ZV_VDEC_GRP g;
                      ZV_VDEC_CHN c;
                      ZV_VDEC_CHN_ATTR_T a;
                      ZV_S32 result;
                      bool by_unit = false;  // refused while writing the unit: size and mode come back, the rest stays
                  };
                  const ZV_VDEC_CHN_ATTR_T base = chn_attr(640, 480);
                  // In mode 2 channel 1 ends at 4096x4096 and channel 2 at 1920x1080, while
                  // channel 0 refuses the mode. FIFO depth passes up to 34 and the lossy
                  // compression level up to 10. The rows run in order on the same two groups, so a
                  // refused row is compared with whatever the last accepted row for that channel
                  // stored.
                  const row rows[] = {
                      {0, 0, chn_attr(0, 0), 0},
                      {0, 0, chn_attr(0, 480, 1), k_not_support},
                      {0, 1, chn_attr(0, 480, 2), k_not_support},
                      {0, 0, chn_attr(47, 480), k_not_support},
                      {0, 0, chn_attr(48, 48), 0},
                      {0, 0, chn_attr(640, 47), k_not_support},
                      {0, 0, chn_attr(8193, 480), k_not_support},
                      {0, 0, with(base, [](auto& a) { a.u32FrameStride = 256; }), 0},
                      {0, 0, with(base, [](auto& a) { a.u32FrameStride = 255; }), k_not_support},
                      {0, 0, with(base, [](auto& a) { a.u32FrameStride = 300; }), k_not_support},
                      {0, 0, chn_attr(640, 480, 2), k_not_support},
                      {0, 1, chn_attr(4096, 4096, 2), 0},
                      {0, 1, chn_attr(4097, 4096, 2), k_not_support},
                      {0, 1, chn_attr(4096, 4097, 2), k_not_support},
                      {0, 2, chn_attr(1920, 1080, 2), 0},
                      {0, 2, chn_attr(1921, 1080, 2), k_not_support},
                      {0, 2, chn_attr(1920, 1081, 2), k_not_support},
                      {0, 1, chn_attr(640, 480, 3), k_not_support},  // modes past scale, on every channel
                      {0, 2, chn_attr(640, 480, 7), k_not_support},
                      {0, 3, base, c(ZV_ERR_VDEC_INVALID_CHNID)},
                      {0, -1, base, c(ZV_ERR_VDEC_INVALID_CHNID)},
                      {0, 0, with(base, [](auto& a) { a.u32OutputFifoDepth = 34; }), 0},
                      {0, 0, with(base, [](auto& a) { a.u32OutputFifoDepth = 35; }), k_not_support},
                      {0, 0, with(base, [](auto& a) { a.u32OutputFifoDepth = 0; }), 0},
                      {0, 0, chn_attr(1281, 720, 1), k_not_support},
                      {0, 0, chn_attr(1280, 720, 1), 0},
                      {0, 0, chn_attr(640, 480, 0, 42), 0},
                      {0, 0, chn_attr(640, 480, 0, 5), k_not_support},
                      {0, 0, with(base, [](auto& a) { a.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS; }), k_not_support},
                      {0, 0, with(base, [](auto& a) { a.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY; a.stCompressInfo.u32CompressLevel = 10; }), 0},
                      {0, 0, with(base, [](auto& a) { a.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY; a.stCompressInfo.u32CompressLevel = 11; }),
                       k_not_support},
                      {0, 0, with(chn_attr(1920, 1082, 1), [](auto& a) { a.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY; }), k_not_support, true},
                      {1, 0, with(base, [](auto& a) { a.u32FrameStride = 300; }), 0},
                      {1, 0, chn_attr(640, 480, 1), 0},
                      {1, 0, chn_attr(640, 480, 2), k_not_support},
                      {1, 0, chn_attr(640, 480, 0, 1), k_not_support},
                      {1, 0, chn_attr(640, 480, 0, 0), 0},
                      {1, 0, chn_attr(47, 480), k_not_support},
                      {1, 0, chn_attr(640, 0, 1), k_not_support},
                      {1, 0, with(base, [](auto& a) { a.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY; }), k_not_support},
                      {1, 1, base, c(ZV_ERR_VDEC_INVALID_CHNID)},
                  };
                  int n = 0;
                  for (const row& r : rows) {
                      ++n;
                      ZV_VDEC_CHN_ATTR_T before, after;
                      // False for rows with an invalid channel id, such as channel 3 or -1.
                      // Nothing is stored for them, before stays unfilled, and the loop skips the
                      // comparison.
                      const bool known = ZV_VDEC_GetChnAttr(r.g, r.c, &before) == 0;
                      const ZV_S32 rc = ZV_VDEC_SetChnAttr(r.g, r.c, &r.a);
                      // All rows share one check line, so the row number, counted from 1, is
                      // printed to tell which one failed.
                      if (rc != r.result) std::fprintf(stderr, "row %d\n", n);
                      CARD_CHECK_EQ(rc, r.result);
                      if (!known) continue;
                      CARD_CHECK_EQ(ZV_VDEC_GetChnAttr(r.g, r.c, &after), 0);
                      if (r.result != 0 && !r.by_unit) CARD_CHECK(std::memcmp(&before, &after, sizeof(before)) == 0);
                      // The exception to the rule that a refusal changes nothing. The last
                      // accepted row left channel 0 at 640x480 in mode 0, so that is what must
                      // read back after the refused 1920x1082, whereas the compression mode is the
                      // one from the refused call. A caller cannot take the whole record as
                      // restored in this case.
                      if (r.by_unit) {
                          CARD_CHECK(before.u32PicWidth == after.u32PicWidth && before.u32PicHeight == after.u32PicHeight);
                          CARD_CHECK_EQ(before.enOutputMode, after.enOutputMode);
                          CARD_CHECK_EQ(after.stCompressInfo.enCompressMode, r.a.stCompressInfo.enCompressMode);
                      }
                  }
                  // Original size 0x0 reads back as the group's maximum.
                  ZV_VDEC_CHN_ATTR_T got;
                  // Mode 0 with 0x0 on channel 1 of the 8192x8192 group. The stored size becomes
                  // 8192 on each side, so the 4096 limit seen for this channel in mode 2 does not
                  // apply here.
                  const ZV_VDEC_CHN_ATTR_T zero_size = chn_attr(0, 0);
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 1, &zero_size), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnAttr(0, 1, &got), 0);
                  CARD_CHECK_EQ(got.u32PicWidth, 8192u);
                  CARD_CHECK_EQ(got.u32PicHeight, 8192u);
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnAttr(0, 0, nullptr), k_null);
                  // Group 2 was never created. The channel attribute calls answer UNEXIST for
                  // that, where EnableChn and GetDisplayMode answer NOT_PERM in the test of
                  // channels and pools.
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(2, 0, &base), k_unexist);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnAttr(1, 0, &got), k_unexist);
                  return 0;
              }),
              0);
}

// A JPEG group of a module with virtual channel 2 answers on channel 2 only.
TEST_F(vdec_grp_life_card, jpeg_virtual_channel_of_channel_calls) {
    // The caller has to name channel 2 for the JPEG group, and channel 0 becomes invalid there.
    // The H.265 group in the same module keeps channels 0 to 2, as the loop over ch shows.
    EXPECT_EQ(on_vdec_card(
                  [] {
                      const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_JPEG, 640, 480);
                      const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H265, 640, 480);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &j), 0);
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &v), 0);
                      const ZV_VDEC_CHN_ATTR_T a = chn_attr(320, 240);
                      CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 2, &a), 0);
                      CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &a), c(ZV_ERR_VDEC_INVALID_CHNID));
                      ZV_VDEC_CHN_ATTR_T got;
                      CARD_CHECK_EQ(ZV_VDEC_GetChnAttr(0, 2, &got), 0);
                      CARD_CHECK_EQ(got.u32PicWidth, 320u);
                      // The virtual channel setting takes nothing away from a video group: all
                      // three of its channels accept the attributes.
                      for (ZV_VDEC_CHN ch = 0; ch < 3; ++ch) CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(1, ch, &a), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                      return 0;
                  },
                  0, 0, 2),
              0);
}

// Enabling and disabling channels, user pools and the display mode, with their refusals.
TEST_F(vdec_grp_life_card, channels_pools_and_display_mode) {
    EXPECT_EQ(on_vdec_card([] {
                  ZV_VDEC_DISPLAY_MODE_E mode = ZV_VDEC_DISPLAY_MODE_BUTT;
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), k_not_perm);  // no group: the state refuses
                  CARD_CHECK_EQ(ZV_VDEC_GetDisplayMode(0, &mode), k_not_perm);
                  const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H264, 640, 480);
                  ZV_VDEC_GRP_ATTR_T autop = grp_attr(PT_MJPEG, 640, 480);
                  // Only group 1 lets the library manage its frame pool. Group 0 stays without it,
                  // because the user pool calls below are allowed just there.
                  autop.bSdkAutoFramePool = ZV_TRUE;
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &v), 0);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &autop), 0);
                  // Enabling and disabling can be repeated without an error, so callers need not
                  // keep track of a channel's present state.
                  CARD_CHECK_EQ(ZV_VDEC_DisableChn(0, 1), 0);  // never enabled
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DisableChn(0, 1), 0);
                  // A video group has channels 0 to 2 and a JPEG group only channel 0, so 3 is the
                  // first invalid id for group 0 and 1 the first for group 1.
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 3), c(ZV_ERR_VDEC_INVALID_CHNID));
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(1, 1), c(ZV_ERR_VDEC_INVALID_CHNID));
                  // With an enabled channel of an auto-pool group the buffer count is checked.
                  ZV_VDEC_CHN_ATTR_T a = chn_attr(640, 480);
                  // A count of 0 is stored while the channel is still disabled, and the very same
                  // attributes are refused once it is enabled. After that 102 is accepted and 103
                  // is not.
                  a.u32FrameBufCnt = 0;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(1, 0, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(1, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(1, 0, &a), k_not_support);
                  a.u32FrameBufCnt = 102;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(1, 0, &a), 0);
                  a.u32FrameBufCnt = 103;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(1, 0, &a), k_not_support);
                  // Pools: refused in an auto-pool group, an unknown id gives the pool's own code.
                  CARD_CHECK_EQ(ZV_VDEC_AttachPool(1, 0, 0), k_not_perm);
                  CARD_CHECK_EQ(ZV_VDEC_DetachPool(1, 0), k_not_perm);
                  const ZV_S32 unknown = ZV_VDEC_AttachPool(0, 0, 77);
                  // The code comes from the pool module, recognised by its upper half. The cast to
                  // unsigned matters: the code is negative as a signed value, and shifting that
                  // would bring in sign bits and give 0xFFFF800B instead of 0x800B.
                  CARD_CHECK(unknown != 0 && (static_cast<ZV_U32>(unknown) >> 16) == 0x800Bu);
                  ZV_POOL_CONFIG_T cfg;
                  std::memset(&cfg, 0, sizeof(cfg));
                  cfg.BlkSize = 0x1000;
                  cfg.BlkCnt = 2;
                  std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
                  const ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
                  CARD_CHECK(pool != ZV_INVALID_POOLID);
                  CARD_CHECK_EQ(ZV_VDEC_AttachPool(0, 3, pool), c(ZV_ERR_VDEC_INVALID_CHNID));
                  // A second attach to the same channel replaces the first without a detach
                  // between them, and detaching twice is no error either. The pool is detached
                  // before it is destroyed.
                  CARD_CHECK_EQ(ZV_VDEC_AttachPool(0, 2, pool), 0);
                  CARD_CHECK_EQ(ZV_VDEC_AttachPool(0, 2, pool), 0);  // replaced
                  CARD_CHECK_EQ(ZV_VDEC_DetachPool(0, 2), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DetachPool(0, 2), 0);
                  CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
                  // Display mode: preview at first, playback kept, other values refused.
                  CARD_CHECK_EQ(ZV_VDEC_GetDisplayMode(0, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_GetDisplayMode(0, &mode), 0);
                  CARD_CHECK_EQ(mode, ZV_VDEC_DISPLAY_MODE_PREVIEW);
                  CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(0, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
                  // The end marker and -1 lie just outside the valid modes on either side. The
                  // read-back that follows must still show PLAYBACK, which proves that a refused
                  // value is not stored.
                  CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(0, ZV_VDEC_DISPLAY_MODE_BUTT), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(0, static_cast<ZV_VDEC_DISPLAY_MODE_E>(-1)), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_GetDisplayMode(0, &mode), 0);
                  CARD_CHECK_EQ(mode, ZV_VDEC_DISPLAY_MODE_PLAYBACK);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(0, ZV_VDEC_DISPLAY_MODE_PREVIEW), k_not_perm);
                  return 0;
              }),
              0);
}

// This process's thread `name` sleeps while `held` is taken (by it: the lock it waits under), so
// it has reached its wait (bounded, for a hung case).
bool waits_holding(const std::string& name, pthread_mutex_t* held) {
    // If the lock can be taken, nobody is waiting under it yet, so it is given back at once. If it
    // is held and the named thread sleeps, the thread has gone to sleep while holding it. This
    // needs a wait that keeps this mutex, and no third thread that uses it; select_waits reads a
    // status instead.
    for (int i = 0; i < 100000; ++i) {
        if (pthread_mutex_trylock(held) == 0) {
            pthread_mutex_unlock(held);
        } else if (thread_state(name) == 'S') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The start value -1 remains if sem_getvalue fails, and it cannot be mistaken for the counts the
// tests expect.
int sem_value(sem_t* s) {
    int v = -1;
    sem_getvalue(s, &v);
    return v;
}

// Every export that names a group or channel refuses an id outside the module's slots before it
// reaches a slot, the group-less calls' pseudo id included; the process lives on to show it.
TEST_F(vdec_grp_life_card, every_group_call_refuses_ids_outside_the_slots) {
    // The arguments are non-null, but several are merely zeroed. As every call must still answer
    // INVALID_GRPID, the id check has to come ahead of any check on the arguments, and of any use
    // of the id as an index.
    EXPECT_EQ(on_vdec_card(
                  [] {
                      static ZV_U8 bytes[64];
                      ZV_VDEC_GRP_ATTR_T ga = grp_attr(PT_H264, 640, 480);
                      ZV_VDEC_CHN_ATTR_T ca{};
                      ZV_VDEC_GRP_STATUS_T st{};
                      ZV_VDEC_GRP_PARAM_T gp{};
                      ZV_VDEC_STREAM_T pkt{};
                      ZV_VIDEO_FRAME_INFO_T frame{};
                      ZV_VDEC_USERDATA_T ud{};
                      ZV_VDEC_USRPIC_T up{};
                      ZV_VDEC_DISPLAY_MODE_E mode{};
                      ZV_VDEC_STREAM_BUF_INFO_T bi{};
                      ZV_VDEC_VUI_PARAM_T vui{};
                      const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
                      pkt.pu8Addr = bytes;
                      pkt.u32StreamPackLen = sizeof(bytes);
                      // Gives calls with different parameters one signature that takes just the
                      // id. The other arguments are bound in the lambdas, so one loop covers all
                      // pairs of call and id. A new export with a group id needs a row here to be
                      // covered.
                      struct row {
                          const char* name;
                          std::function<ZV_S32(ZV_S32)> call;
                      };
                      const row rows[] = {
                          {"CreateGrp", [&](ZV_S32 g) { return ZV_VDEC_CreateGrp(g, &ga); }},
                          {"DestroyGrp", [](ZV_S32 g) { return ZV_VDEC_DestroyGrp(g); }},
                          {"GetGrpAttr", [&](ZV_S32 g) { return ZV_VDEC_GetGrpAttr(g, &ga); }},
                          {"SetGrpAttr", [&](ZV_S32 g) { return ZV_VDEC_SetGrpAttr(g, &ga); }},
                          {"StartRecvStream", [&](ZV_S32 g) { return ZV_VDEC_StartRecvStream(g, &recv); }},
                          {"StopRecvStream", [](ZV_S32 g) { return ZV_VDEC_StopRecvStream(g); }},
                          {"QueryStatus", [&](ZV_S32 g) { return ZV_VDEC_QueryStatus(g, &st); }},
                          {"ResetGrp", [](ZV_S32 g) { return ZV_VDEC_ResetGrp(g); }},
                          {"SetGrpParam", [&](ZV_S32 g) { return ZV_VDEC_SetGrpParam(g, &gp); }},
                          {"GetGrpParam", [&](ZV_S32 g) { return ZV_VDEC_GetGrpParam(g, &gp); }},
                          {"SendStream", [&](ZV_S32 g) { return ZV_VDEC_SendStream(g, &pkt, 0); }},
                          {"GetChnFrame", [&](ZV_S32 g) { return ZV_VDEC_GetChnFrame(g, 0, &frame, 0); }},
                          {"ReleaseChnFrame", [&](ZV_S32 g) { return ZV_VDEC_ReleaseChnFrame(g, 0, &frame); }},
                          {"GetUserData", [&](ZV_S32 g) { return ZV_VDEC_GetUserData(g, &ud); }},
                          {"ReleaseUserData", [&](ZV_S32 g) { return ZV_VDEC_ReleaseUserData(g, &ud); }},
                          {"SetUserPic", [&](ZV_S32 g) { return ZV_VDEC_SetUserPic(g, &up); }},
                          {"EnableUserPic", [](ZV_S32 g) { return ZV_VDEC_EnableUserPic(g); }},
                          {"DisableUserPic", [](ZV_S32 g) { return ZV_VDEC_DisableUserPic(g); }},
                          {"SetDisplayMode", [](ZV_S32 g) { return ZV_VDEC_SetDisplayMode(g, ZV_VDEC_DISPLAY_MODE_PREVIEW); }},
                          {"GetDisplayMode", [&](ZV_S32 g) { return ZV_VDEC_GetDisplayMode(g, &mode); }},
                          {"AttachPool", [](ZV_S32 g) { return ZV_VDEC_AttachPool(g, 0, 1); }},
                          {"DetachPool", [](ZV_S32 g) { return ZV_VDEC_DetachPool(g, 0); }},
                          {"EnableChn", [](ZV_S32 g) { return ZV_VDEC_EnableChn(g, 0); }},
                          {"DisableChn", [](ZV_S32 g) { return ZV_VDEC_DisableChn(g, 0); }},
                          {"SetChnAttr", [&](ZV_S32 g) { return ZV_VDEC_SetChnAttr(g, 0, &ca); }},
                          {"GetChnAttr", [&](ZV_S32 g) { return ZV_VDEC_GetChnAttr(g, 0, &ca); }},
                          {"GetStreamBufInfo", [&](ZV_S32 g) { return ZV_VDEC_GetStreamBufInfo(g, &bi); }},
                          {"GetVuiParam", [&](ZV_S32 g) { return ZV_VDEC_GetVuiParam(g, &vui); }},
                      };
                      // The module has 8 groups: 8 is the first id past them, 166 the last slot.
                      const ZV_S32 ids[] = {-1, 8, ZV_VDEC_GRP_SLOT_NUM - 1, ZV_VDEC_GRP_SLOT_NUM,
                                            ZV_VDEC_GRPLESS_ID, INT_MAX, INT_MIN};
                      // Wrong answers are counted and printed instead of ending the run at the
                      // first one, so a single run lists every failing pair of call and id. The
                      // check after the loop turns the count into the result.
                      int bad = 0;
                      for (const row& r : rows)
                          for (ZV_S32 id : ids) {
                              const ZV_S32 rc = r.call(id);
                              if (rc != k_bad_grp) {
                                  std::fprintf(stderr, "ZV_VDEC_%s(%d) = 0x%x\n", r.name, id, static_cast<unsigned>(rc));
                                  ++bad;
                              }
                          }
                      CARD_CHECK_EQ(bad, 0);
                      // The group-less calls still pass the module check with the pseudo id:
                      // they fail on their arguments, not on the id.
                      CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&pkt, PT_H264, nullptr), k_null);
                      CARD_CHECK_EQ(ZV_VDEC_JpegDecodeOneFrame(nullptr), k_null);
                      // A group at the last id still works after the refusals.
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(7, &ga), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(7), 0);
                      return 0;
                  },
                  0, 8),
              0);
}

// Start and stop of reception with their refusals, the packet checks and time-outs, a sender
// waiting for room woken by the stop, pools checked against FIFO depths at the start.
TEST_F(vdec_grp_life_card, reception_and_stream_input) {
    // One group is taken through reception step by step, and each refusal is provoked in the state
    // that causes it. The order of the calls therefore matters, and moving one can change the
    // expected code.
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_MJPEG, 640, 480, 4096);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &j), 0);
                  static ZV_U8 bytes[8192];
                  ZV_VDEC_STREAM_T pkt;
                  std::memset(&pkt, 0, sizeof(pkt));
                  pkt.pu8Addr = bytes;
                  pkt.u32StreamPackLen = 1000;
                  pkt.bEndOfFrame = ZV_TRUE;
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, 0), k_not_perm);  // not started
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), k_not_perm);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), k_not_perm);  // no channel enabled
                  const ZV_VDEC_RECV_PIC_PARAM_T bad{-2};
                  // No channel is enabled here either, yet the answer is ILLEGAL_PARAM: the
                  // parameter is checked ahead of the rule that a channel must be enabled.
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, &bad), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  // A user pool must hold the FIFO's depth.
                  ZV_VDEC_CHN_ATTR_T a = chn_attr(640, 480);
                  // One more than the pool's 2 blocks. Neither setting the depth nor attaching the
                  // pool objects; the mismatch is found when reception starts, so the two calls
                  // may come in either order.
                  a.u32OutputFifoDepth = 3;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &a), 0);
                  ZV_POOL_CONFIG_T cfg;
                  std::memset(&cfg, 0, sizeof(cfg));
                  cfg.BlkSize = 0x1000;
                  cfg.BlkCnt = 2;
                  std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
                  const ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
                  CARD_CHECK(pool != ZV_INVALID_POOLID);
                  CARD_CHECK_EQ(ZV_VDEC_AttachPool(0, 0, pool), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), c(ZV_ERR_VDEC_NOT_MATCH));
                  // A depth of 2 equals the block count and is enough for the start to succeed.
                  a.u32OutputFifoDepth = 2;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &a), 0);
                  const ZV_VDEC_RECV_PIC_PARAM_T unlimited{-1};
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, &unlimited), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);  // already started
                  // The first start posted the semaphore and the repeated one did not, so it
                  // counts started groups and not calls.
                  CARD_CHECK_EQ(sem_value(&_zv_vdec_gstdec_get()->semStartGrpNum), 1);
                  // A receiving group cannot be destroyed. Reception has to be stopped first,
                  // which the end of this test does.
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), k_not_perm);  // receiving
                  // Packet checks and time-outs.
                  for (ZV_S32 ms : {-2, 65536}) CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, ms), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, nullptr, 0), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(ZV_VDEC_GRPLESS_ID, &pkt, 0), k_bad_grp);
                  // Each variant starts from the valid packet and breaks a single field, so the
                  // refusal can only come from that field.
                  ZV_VDEC_STREAM_T odd = pkt;
                  odd.pu8Addr = nullptr;
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &odd, 0), k_illegal);
                  odd = pkt;
                  odd.u32StreamPackLen = 0;
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &odd, 0), k_illegal);
                  // One byte more than the group's 4096-byte stream buffer. Such a packet could
                  // never fit, so it is refused at once and not treated as a full queue, which a
                  // caller might try again.
                  odd.u32StreamPackLen = 4097;
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &odd, 0), k_illegal);
                  // 65535 is the largest bounded wait, and -1 waits without limit. Both return at
                  // once here because the ring still has room for 1000 bytes.
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, 65535), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, -1), 0);
                  // Nothing decodes the packets yet: the ring fills up.
                  ZV_S32 rc = 0;
                  // rc keeps the code of the last attempt. The limit of 400 is far above what 4096
                  // bytes can take at 1000 bytes a packet; it only keeps the loop finite if the
                  // ring never reported itself full.
                  for (int i = 0; i < 400 && (rc = ZV_VDEC_SendStream(0, &pkt, 0)) == 0; ++i) {
                  }
                  CARD_CHECK_EQ(rc, c(ZV_ERR_VDEC_QUEUE_FULL));
                  // A bounded wait that runs out on a full ring also answers QUEUE_FULL; sending
                  // has no time-out code of its own.
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, 1), c(ZV_ERR_VDEC_QUEUE_FULL));
                  ZV_VDEC_STREAM_BUF_INFO_T info;
                  CARD_CHECK_EQ(ZV_VDEC_GetStreamBufInfo(0, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_GetStreamBufInfo(0, &info), 0);
                  // The ring holds at least three packets and has less than 1000 bytes free, so
                  // another packet of this size cannot enter. That is what makes the unlimited
                  // sender below really wait.
                  CARD_CHECK(info.totalSize >= 4096u && info.readAbleSize >= 3000u && info.writeAbleSize < 1000u);
                  // A sender waiting without limit returns when reception stops: FLOW_END.
                  ZV_S32 waited = -1;
                  std::thread sender([&] {
                      // The name is how waits_holding finds this thread in procfs.
                      pthread_setname_np(pthread_self(), "vdec_sender");
                      waited = ZV_VDEC_SendStream(0, &pkt, -1);
                  });
                  // The sender sleeps while it holds the group's receive mutex. StopRecvStream
                  // therefore has to wake it before it needs that mutex itself; a stop that simply
                  // locked it first would wait for a sender that never returns.
                  const bool asleep = waits_holding("vdec_sender", &_zv_vdec_gstdec_get()->astGrpSlot[0].mtxRecv);
                  const ZV_S32 stopped = ZV_VDEC_StopRecvStream(0);
                  sender.join();
                  CARD_CHECK(asleep);
                  CARD_CHECK_EQ(stopped, 0);
                  CARD_CHECK_EQ(waited, c(ZV_ERR_VDEC_FLOW_END));
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, 0), k_not_perm);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);  // already stopped
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  CARD_CHECK_EQ(sem_value(&_zv_vdec_gstdec_get()->semStartGrpNum), 1);  // posted once
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  // The pool was never detached. It is destroyed after the group that used it, and
                  // in that order the call must succeed.
                  CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
                  return 0;
              }),
              0);
}

// Reset only from a stopped group; it empties the stream input and zeroes the counts that the
// status query reports, and the group starts again from it.
TEST_F(vdec_grp_life_card, reset_and_status) {
    // Group 4 is never created and serves as the absent group, so UNEXIST can be told from the
    // NOT_PERM that an existing group in the wrong state gives.
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_JPEG, 640, 480, 8192);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(3, &j), 0);
                  ZV_VDEC_GRP_STATUS_T st;
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(3, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(4, &st), k_unexist);
                  // A group that was created but never started cannot be reset. A reset becomes
                  // possible once reception has been started and stopped.
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(3), k_not_perm);  // never started
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(4), k_unexist);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(3, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(3, nullptr), 0);
                  static ZV_U8 bytes[1000];
                  ZV_VDEC_STREAM_T pkt;
                  std::memset(&pkt, 0, sizeof(pkt));
                  pkt.pu8Addr = bytes;
                  pkt.u32StreamPackLen = sizeof(bytes);
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(3, &pkt, 0), 0);
                  pkt.bEndOfStream = ZV_TRUE;  // data and an end of stream: one frame, two entries
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(3, &pkt, 0), 0);
                  ZV_VDEC_STREAM_T eos;
                  std::memset(&eos, 0, sizeof(eos));
                  eos.bEndOfStream = ZV_TRUE;
                  // A marker without data. It becomes an entry of its own, although the packet
                  // before it also carried an end of stream; only a second bare marker in a row is
                  // dropped.
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(3, &eos, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(3, &eos, 0), 0);  // a repeated one writes nothing
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(3, &st), 0);
                  CARD_CHECK_EQ(st.enCodecType, PT_JPEG);
                  CARD_CHECK_EQ(st.bStartRecvStream, ZV_TRUE);
                  // The first packet adds one entry, the second adds data and a marker, the bare
                  // marker adds one and its repeat none, which makes 4 entries. Only the two data
                  // packets count as received frames, and their 1000 bytes each give 2000.
                  CARD_CHECK_EQ(st.u32RecvStreamFrames, 2u);
                  CARD_CHECK_EQ(st.u32LeftStreamBytes, 2000u);
                  CARD_CHECK_EQ(st.u32LeftStreamFrames, 4u);  // two data packets, two end markers
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(3), k_not_perm);  // receiving
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(3), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(3), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(3), 0);  // reset already
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(3, &st), 0);
                  CARD_CHECK_EQ(st.bStartRecvStream, ZV_FALSE);
                  CARD_CHECK_EQ(st.u32RecvStreamFrames, 0u);
                  CARD_CHECK_EQ(st.u32LeftStreamBytes, 0u);
                  CARD_CHECK_EQ(st.u32LeftStreamFrames, 0u);
                  CARD_CHECK_EQ(st.stVdecDecErr.s32PackErr, 0);
                  // Started again from the reset, the input takes packets and the end of stream anew.
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(3, nullptr), 0);
                  // Before the reset a repeated marker wrote nothing. That it is queued now, with
                  // one entry left over, shows that the reset also clears the memory of an end of
                  // stream already sent.
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(3, &eos, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(3, &st), 0);
                  CARD_CHECK_EQ(st.u32LeftStreamFrames, 1u);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(3), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(3), 0);
                  return 0;
              }),
              0);
}

// A packet with data and an end of stream whose data entered the input counts as sent, even
// when the end-of-stream entry behind it finds the input full.
TEST_F(vdec_grp_life_card, an_end_of_stream_packet_whose_data_is_queued_counts_as_sent) {
    // The capacity in entries is measured first and not assumed, so the test does not depend on
    // the queue's size. The group is then emptied by stop and reset and filled again to one entry
    // short of full.
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_MJPEG, 640, 480, 8192);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &j), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  static ZV_U8 bytes[1];
                  ZV_VDEC_STREAM_T pkt;
                  std::memset(&pkt, 0, sizeof(pkt));
                  pkt.pu8Addr = bytes;
                  pkt.u32StreamPackLen = 1;
                  pkt.bEndOfFrame = ZV_TRUE;
                  // Nothing decodes: one-byte packets fill the input's entries, not its bytes.
                  ZV_U32 entries = 0;
                  ZV_S32 rc = 0;
                  while (entries < 1000 && (rc = ZV_VDEC_SendStream(0, &pkt, 0)) == 0) ++entries;
                  CARD_CHECK_EQ(rc, c(ZV_ERR_VDEC_QUEUE_FULL));
                  // An entry count below 1000 shows that the loop ended on a full queue and not on
                  // its own limit. It also stays well under the 8192-byte buffer, so it was the
                  // entries that ran out. More than one is needed for the refill to send anything.
                  CARD_CHECK(entries > 1 && entries < 1000);
                  // The reset refuses a group that is receiving, so reception is stopped around it
                  // and then started again.
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  // Sends one packet fewer than the queue takes. With a capacity of 5, i runs from
                  // 0 to 3 and four packets go in, leaving a single entry.
                  for (ZV_U32 i = 0; i + 1 < entries; ++i) CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, 0), 0);
                  // One entry left: the data takes it, the end-of-stream entry finds no room.
                  pkt.bEndOfStream = ZV_TRUE;
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &pkt, 0), 0);
                  ZV_VDEC_GRP_STATUS_T st;
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                  // The refill gave entries - 1 packets and the last call one more, each of one
                  // byte, so all three counts equal the capacity. The marker that found no room
                  // appears in none of them.
                  CARD_CHECK_EQ(st.u32RecvStreamFrames, entries);
                  CARD_CHECK_EQ(st.u32LeftStreamFrames, entries);
                  CARD_CHECK_EQ(st.u32LeftStreamBytes, entries);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  return 0;
              }),
              0);
}

// Frame retrieval without a decoder: time-outs and refusals, the end of stream once per channel
// ending select with the last started group, a getter waiting without limit when the group is
// destroyed, and the end of the flow after destruction.
TEST_F(vdec_grp_life_card, frames_end_of_stream_and_destruction_while_waiting) {
    // The frame FIFO gets its only content from an end of stream, since no decoder feeds it. An
    // empty FIFO, an end mark and a destroyed group can thus be told apart by their codes.
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_MJPEG, 640, 480, 8192);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &j), 0);
                  ZV_VDEC_CHN_ATTR_T a = chn_attr(640, 480);
                  a.u32OutputFifoDepth = 3;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  static ZV_VIDEO_FRAME_INFO_T f;
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), k_unexist);  // not started
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, -2), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 70000), k_illegal);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 65536), k_illegal);  // the first past the range
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, nullptr, 0), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 1, &f, 0), c(ZV_ERR_VDEC_INVALID_CHNID));
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_BUF_EMPTY));
                  const auto t0 = std::chrono::steady_clock::now();
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 100), c(ZV_ERR_VDEC_BUF_EMPTY));
                  CARD_CHECK(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(100));
                  // Disabling the channel while the group receives changes the answer from
                  // BUF_EMPTY to NOT_PERM. It is enabled again at once because the end of stream
                  // below must reach it.
                  CARD_CHECK_EQ(ZV_VDEC_DisableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), k_not_perm);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  // The end of stream: one frame in the FIFO, counted in the select set.
                  ZV_VDEC_STREAM_T eos;
                  std::memset(&eos, 0, sizeof(eos));
                  eos.bEndOfStream = ZV_TRUE;
                  CARD_CHECK_EQ(ZV_VDEC_SendStream(0, &eos, 0), 0);
                  static ZV_VDEC_GRP_SET_INFO_T set;
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), 0);
                  CARD_CHECK(entry_is(set.stChnSet[0], 0, {0}, {1}));
                  // The end mark comes back as FLOW_END and not as 0, but the record is filled all
                  // the same and carries bEndOfStream. A reader must not wait for a normal frame
                  // to find that flag.
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_FLOW_END));
                  CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_BUF_EMPTY));  // once
                  // Taking out the end mark finished the only started group, so select reports the
                  // end of the flow instead of an empty set. It does so once; the next call is an
                  // ordinary time-out.
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), c(ZV_ERR_VDEC_FLOW_END));  // the only started group ended
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), c(ZV_ERR_VDEC_TIMED_OUT));
                  ZV_VIDEO_FRAME_INFO_T r;
                  std::memset(&r, 0, sizeof(r));
                  r.bEndOfStream = ZV_TRUE;
                  // An end mark holds no buffer to give back, and releasing one answers FLOW_END.
                  // With the flag cleared the zeroed record is refused with NOT_PERM.
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &r), c(ZV_ERR_VDEC_FLOW_END));
                  r.bEndOfStream = ZV_FALSE;
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &r), k_not_perm);
                  // Gives the record a block id and an address that look like a frame. The group
                  // never handed them out, so the release must recognise that and refuse them.
                  r.stVFrame.u32BlkId[0] = 0x5E000123;
                  r.stVFrame.u64PhyAddr[0] = 0x60000000;
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &r), k_illegal);  // never handed out
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, nullptr), k_null);
                  // A getter waiting without limit sees the end of the flow when the group goes.
                  ZV_S32 got = -1;
                  std::thread getter([&] {
                      pthread_setname_np(pthread_self(), "vdec_getter");
                      got = ZV_VDEC_GetChnFrame(0, 0, &f, -1);
                  });
                  // The getter sleeps while it holds the channel's frame mutex. The stop and the
                  // destruction that follow run against that wait, and DestroyGrp has to end it
                  // instead of blocking on the mutex.
                  const bool asleep = waits_holding("vdec_getter", &_zv_vdec_gstdec_get()->astGrpSlot[0].amtxChnFrame[0]);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  const ZV_S32 destroyed = ZV_VDEC_DestroyGrp(0);
                  // Joined ahead of the checks so that no check can leave the scope while the
                  // thread is still joinable, and so that got and f are read after the thread has
                  // finished writing them.
                  getter.join();
                  CARD_CHECK(asleep);
                  CARD_CHECK_EQ(destroyed, 0);
                  CARD_CHECK_EQ(got, c(ZV_ERR_VDEC_FLOW_END));
                  CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
                  // The getter already received one FLOW_END for itself. A later call still gets
                  // one more, and only the call after that finds the group absent.
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_FLOW_END));  // once after the group went
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), k_unexist);
                  return 0;
              }),
              0);
}

// A card process that dies with groups: the driver frees their ids with its files, and another
// process creates the same ids.
TEST_F(vdec_grp_life_card, a_killed_process_leaves_its_ids_to_the_next) {
    // Runs beside the test process and is not waited for, so its groups stay alive while other
    // card processes run. If its set-up fails it returns early, the id count never reaches 2 and
    // the assertion below ends the test.
    auto holder = quil::emu::testing::run_as_card(1, [] {
        if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 1;
        const ZV_VDEC_GRP_ATTR_T a = grp_attr(PT_JPEG, 64, 64, 4096);
        if (ZV_VDEC_CreateGrp(9, &a) != 0 || ZV_VDEC_CreateGrp(10, &a) != 0) return 2;
        for (;;) pause();  // holds both groups until killed
        return 0;
    });
    ASSERT_TRUE(holder);
    // Asks the platform from the test process, which has no decoder module of its own. grp_ids()
    // is the counterpart for code inside a card process.
    auto ids = [] { return stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids"); };
    for (int i = 0; i < 20000 && ids() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ids(), 2);
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T a = grp_attr(PT_JPEG, 64, 64, 4096);
                  // The id is known only to the driver, as this process's library has no group 9.
                  // EXIST therefore proves that ids are shared between processes.
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(9, &a), k_exist);  // the other process's
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(11, &a), 0);
                  // A link dispatch names only a group of its caller: the other process's group
                  // is refused, this process's own goes to the link table (no receiver there).
                  struct {
                      uint32_t mod, grp, chn, reserved0;
                      uint8_t frame[240], reserved1[64];
                      uint32_t playback, mode, reserved2, success, failure, retry;
                  } rec{};
                  // The driver reads the record by layout, so its size is pinned: 16 bytes of
                  // leading fields, 240 + 64 bytes of arrays and 24 bytes of trailing fields make
                  // 344. A changed member stops the build instead of shifting later fields.
                  static_assert(sizeof(rec) == 344, "link-dispatch record");
                  rec.mod = ZV_ID_VDEC;
                  rec.grp = 9;
                  const int fd = quil_dev_open(ZV_VDEC_DEV_NODE, O_RDWR);
                  CARD_CHECK(fd >= 0);
                  // Group 9 exists, so the refusal concerns its owner and not its absence. errno
                  // is read directly afterwards because a later call could overwrite it.
                  CARD_CHECK_EQ(quil_dev_ioctl(fd, 0xC0086B26ul, &rec), -1);
                  CARD_CHECK_EQ(errno, EPERM);
                  rec.grp = 11;
                  // The same record with this process's own group gets past the owner check. The
                  // link table's answer comes back as the return value, compared as an unsigned
                  // 32-bit pattern, and differs from the -1 of the refusal.
                  CARD_CHECK_EQ(static_cast<uint32_t>(quil_dev_ioctl(fd, 0xC0086B26ul, &rec)), 0xDC010101u);
                  quil_dev_close(fd);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(11), 0);
                  return 0;
              }),
              0);
    // SIGKILL cannot be caught, so the holder runs neither DestroyGrp nor Deinit. Its ids can come
    // back only through the driver when the kernel closes the dead process's files.
    holder->kill(SIGKILL);
    holder->wait(20000);
    // The release is polled because it may be seen a little after the process ends. The check that
    // follows fails if the bound ran out first.
    for (int i = 0; i < 20000 && ids() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ids(), 0);
    // A fresh process takes id 9, which was refused with EXIST while the holder lived. That shows
    // the id is usable again and not merely gone from the count.
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T a = grp_attr(PT_JPEG, 64, 64, 4096);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(9, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(9), 0);
                  return 0;
              }),
              0);
}

}  // namespace
