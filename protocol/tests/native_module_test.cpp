// Native module messages and their API ids.
#include <cstring>
#include <functional>
#include <set>

#include "protocol/native/module/dmadim.pb.h"
#include "protocol/native/module/dsp.pb.h"
#include "protocol/native/module/engine.pb.h"
#include "protocol/native/module/ive.pb.h"
#include "protocol/native/module/ivps.pb.h"
#include "protocol/native/module/sys.pb.h"
#include "protocol/native/module/vdec.pb.h"
#include "protocol/native/module/venc.pb.h"
#include "wire.hpp"

namespace {

using namespace quil::schema_test;
namespace mod = quil::native::module;

template <class M>
void set_api(M& m, int id) {
  m.set_api(static_cast<decltype(m.api())>(id));
}

// The call and reply messages of one module.
template <class Req, class Resp>
void check_call_wire() {
  const std::string args_wire = bytes({0x08, 0x03, 0x12, 0x00, 0x12, 0x01, 0x01, 0x12, 0x02, 0x00, 0xFF, 0x12, 0x02,
                                       0x00, 0xFF, 0x12, 0x02, 0xC3, 0x28});
  auto fill_args = [](auto& m) {
    set_api(m, 3);
    m.add_args("");
    m.add_args(bytes({0x01}));
    m.add_args(bytes({0x00, 0xFF}));
    m.add_args(bytes({0x00, 0xFF}));
    m.add_args(bytes({0xC3, 0x28}));  // not UTF-8: elements are never validated
  };
  auto check_args = [](const auto& m) {
    EXPECT_EQ(static_cast<int>(m.api()), 3);
    ASSERT_EQ(m.args_size(), 5);
    EXPECT_EQ(m.args(0).size(), 0u);
    EXPECT_EQ(m.args(1), bytes({0x01}));
    EXPECT_EQ(m.args(2), bytes({0x00, 0xFF}));
    EXPECT_EQ(m.args(3), bytes({0x00, 0xFF}));
    EXPECT_EQ(m.args(4), bytes({0xC3, 0x28}));
  };
  const std::string minus1 = bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  run_cases({
      golden<Req>("id 0 without elements is empty", "", [](Req& m) { set_api(m, 0); },
                  [](const Req& m) {
                    EXPECT_EQ(static_cast<int>(m.api()), 0);
                    EXPECT_EQ(m.args_size(), 0);
                  }),
      golden<Req>("request elements keep place, order and bytes", args_wire, fill_args, check_args),
      golden<Resp>("response elements keep place, order and bytes", args_wire, fill_args, check_args),
      // Request and Response are the same on the wire.
      decoded<Resp>("request bytes read as the response", args_wire, check_args),
      decoded<Req>("response bytes read as the request", args_wire, check_args),
      golden<Resp>(
          "status element of a reply", bytes({0x08, 0x03, 0x12, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}),
          [](Resp& m) {
            set_api(m, 3);
            const int32_t status = -1;
            m.add_args(&status, sizeof status);
          },
          [](const Resp& m) {
            ASSERT_EQ(m.args_size(), 1);
            int32_t status = 0;
            ASSERT_EQ(m.args(0).size(), sizeof status);
            std::memcpy(&status, m.args(0).data(), sizeof status);
            EXPECT_EQ(status, -1);
          }),
      golden<Req>("negative id is a ten-byte varint", minus1, [](Req& m) { set_api(m, -1); },
                  [](const Req& m) { EXPECT_EQ(static_cast<int>(m.api()), -1); }),
      decoded<Req>("a field of a newer sender is written again after the elements",
                   bytes({0x18, 0x07, 0x12, 0x01, 0x61, 0x08, 0x02}),
                   [](const Req& m) {
                     EXPECT_EQ(static_cast<int>(m.api()), 2);
                     ASSERT_EQ(m.args_size(), 1);
                   },
                   bytes({0x08, 0x02, 0x12, 0x01, 0x61, 0x18, 0x07})),
  });
}

TEST(schema_native_module, call_wire) {
  const std::vector<std::pair<const char*, void (*)()>> modules = {
      {"sys", &check_call_wire<mod::sys::Request, mod::sys::Response>},
      {"vdec", &check_call_wire<mod::vdec::Request, mod::vdec::Response>},
      {"venc", &check_call_wire<mod::venc::Request, mod::venc::Response>},
      {"ivps", &check_call_wire<mod::ivps::Request, mod::ivps::Response>},
      {"ive", &check_call_wire<mod::ive::Request, mod::ive::Response>},
      {"engine", &check_call_wire<mod::engine::Request, mod::engine::Response>},
      {"dmadim", &check_call_wire<mod::dmadim::Request, mod::dmadim::Response>},
      {"dsp", &check_call_wire<mod::dsp::Request, mod::dsp::Response>},
  };
  for (const auto& [name, check] : modules) {
    SCOPED_TRACE(name);
    check();
  }
}

TEST(schema_native_module, id_wire) {
  run_cases({
      golden<mod::sys::Request>(
          "ZV_SYS_Init with one 4-byte element has no field 1", bytes({0x12, 0x04, 0x01, 0x02, 0x03, 0x04}),
          [](mod::sys::Request& m) {
            m.set_api(mod::sys::ZV_SYS_Init);
            m.add_args(bytes({0x01, 0x02, 0x03, 0x04}));
          },
          [](const mod::sys::Request& m) {
            EXPECT_EQ(m.api(), mod::sys::ZV_SYS_Init);
            ASSERT_EQ(m.args_size(), 1);
          }),
      golden<mod::ivps::Request>("id 119", bytes({0x08, 0x77}),
                                 [](mod::ivps::Request& m) { m.set_api(mod::ivps::ZV_IVPS_FisheyePointQuerySrc2Dst); },
                                 any),
      golden<mod::sys::Request>("id 105", bytes({0x08, 0x69}),
                                [](mod::sys::Request& m) { m.set_api(mod::sys::ZV_SYS_UnregisterEventCb); }, any),
      decoded<mod::sys::Request>("id 18 without a function decodes unchanged", bytes({0x08, 0x12}),
                                 [](const mod::sys::Request& m) {
                                   EXPECT_EQ(static_cast<int>(m.api()), 18);
                                   EXPECT_FALSE(mod::sys::Api_IsValid(m.api()));
                                 }),
      decoded<mod::ivps::Response>("id 60 without a function decodes unchanged", bytes({0x08, 0x3C}),
                                   [](const mod::ivps::Response& m) {
                                     EXPECT_EQ(static_cast<int>(m.api()), 60);
                                     EXPECT_FALSE(mod::ivps::Api_IsValid(m.api()));
                                   }),
  });
}

// Id table of one module: the ranges of ids that name a function, and a few
// enumerator names with their ids.
struct api_table {
  const char* module;
  int count;
  std::function<bool(int)> is_valid;
  std::function<bool(const std::string&, int*)> parse;
  std::vector<std::pair<int, int>> ranges;
  std::vector<std::pair<const char*, int>> names;
};

template <class Api>
api_table make_table(const char* module, int count, bool (*is_valid)(int), bool (*parse)(const std::string&, Api*),
                     std::vector<std::pair<int, int>> ranges, std::vector<std::pair<const char*, int>> names) {
  return {module,
          count,
          is_valid,
          [parse](const std::string& name, int* id) {
            Api value{};
            const bool ok = parse(name, &value);
            *id = static_cast<int>(value);
            return ok;
          },
          std::move(ranges),
          std::move(names)};
}

#define QUIL_API_TABLE(m, count, ranges, names) \
  make_table<mod::m::Api>(#m, count, &mod::m::Api_IsValid, \
                          [](const std::string& s, mod::m::Api* v) { return mod::m::Api_Parse(s, v); }, ranges, names)

TEST(schema_native_module, api_ids) {
  using ranges = std::vector<std::pair<int, int>>;
  using names = std::vector<std::pair<const char*, int>>;
  const std::vector<api_table> tables = {
      QUIL_API_TABLE(sys, 53, (ranges{{0, 17}, {31, 34}, {41, 59}, {71, 73}, {81, 81}, {91, 93}, {101, 105}}),
                     (names{{"ZV_SYS_Init", 0},
                            {"ZV_SYS_MemAllocCached", 3},
                            {"ZV_SYS_MemQueryStatus", 17},
                            {"ZV_SYS_Link", 31},
                            {"ZV_SYS_GetLinkBySrc", 34},
                            {"ZV_POOL_SetConfig", 41},
                            {"ZV_POOL_GetBlock", 47},
                            {"ZV_POOL_DecreaseRefCnt", 59},
                            {"ZV_SYS_GetCurPTS", 71},
                            {"ZV_SYS_SyncPTS", 73},
                            {"ZV_SYS_GetChipType", 81},
                            {"ZV_SYS_SetLogLevel", 91},
                            {"ZV_SYS_EnableTimestamp", 93},
                            {"ZV_SYS_Sleep", 101},
                            {"ZV_SYS_UnregisterEventCb", 105}})),
      QUIL_API_TABLE(vdec, 36, (ranges{{0, 35}}),
                     (names{{"ZV_VDEC_Init", 0},
                            {"ZV_VDEC_GetModParam", 3},
                            {"ZV_VDEC_CreateGrpEx", 6},
                            {"ZV_VDEC_SendStream", 17},
                            {"ZV_VDEC_GetChnFrame", 18},
                            {"ZV_VDEC_JpegDecodeOneFrame", 33},
                            {"ZV_VDEC_GetVuiParam", 35}})),
      QUIL_API_TABLE(venc, 45, (ranges{{0, 44}}),
                     (names{{"ZV_VENC_Init", 0},
                            {"ZV_VENC_SendFrame", 5},
                            {"ZV_VENC_GetStream", 13},
                            {"ZV_VENC_SetRcParam", 21},
                            {"ZV_VENC_RequestIDR", 39},
                            {"ZV_VENC_JpegGetThumbnail", 44}})),
      QUIL_API_TABLE(ivps, 82, (ranges{{0, 34}, {40, 45}, {51, 59}, {65, 72}, {81, 92}, {101, 103}, {111, 119}}),
                     (names{{"ZV_IVPS_Init", 0},
                            {"ZV_IVPS_CreateGrpEx", 3},
                            {"ZV_IVPS_DestoryGrp", 4},
                            {"ZV_IVPS_ResetGrp", 34},
                            {"ZV_IVPS_GetEngineDutyCycle", 40},
                            {"ZV_IVPS_RGN_Update", 45},
                            {"ZV_IVPS_CmmCopyTdp", 51},
                            {"ZV_IVPS_CropResizeTdp", 54},
                            {"ZV_IVPS_DrawMosaicTdp", 59},
                            {"ZV_IVPS_CmmCopyVpp", 65},
                            {"ZV_IVPS_GetScaleCoefLevelVpp", 72},
                            {"ZV_IVPS_CmmCopyVgp", 81},
                            {"ZV_IVPS_GetScaleCoefLevelVgp", 92},
                            {"ZV_IVPS_DrawLine", 101},
                            {"ZV_IVPS_DrawRect", 103},
                            {"ZV_IVPS_Dewarp", 111},
                            {"ZV_PyraLite_Gen", 112},
                            {"ZV_PyraLite_Rcn", 113},
                            {"ZV_IVPS_GdcWorkRun", 116},
                            {"ZV_IVPS_FisheyePointQuerySrc2Dst", 119}})),
      QUIL_API_TABLE(ive, 35, (ranges{{0, 34}}),
                     (names{{"ZV_IVE_Init", 0},
                            {"ZV_IVE_DMA", 3},
                            {"ZV_IVE_GMM2", 22},
                            {"ZV_IVE_16BitTo8Bit", 24},
                            {"ZV_IVE_MAU_MatMul", 31},
                            {"ZV_IVE_NPU_MatMul", 34}})),
      QUIL_API_TABLE(engine, 22, (ranges{{0, 21}}),
                     (names{{"ZV_ENGINE_GetVersion", 0},
                            {"ZV_ENGINE_CreateHandle", 6},
                            {"ZV_ENGINE_RunSync", 15},
                            {"ZV_ENGINE_GetCMMUsage", 20},
                            {"ZV_ENGINE_GetModelToolsVersion", 21}})),
      QUIL_API_TABLE(dmadim, 9, (ranges{{0, 8}}),
                     (names{{"ZV_DMADIM_Open", 0},
                            {"ZV_DMADIM_Close", 4},
                            {"ZV_DMA_MemCopy", 5},
                            {"ZV_DMA_CheckSum", 8}})),
      QUIL_API_TABLE(dsp, 7, (ranges{{0, 6}}),
                     (names{{"ZV_DSP_PowerOn", 0}, {"ZV_DSP_LoadBin", 2}, {"ZV_DSP_Query", 6}})),
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.module);
    std::set<int> expected;
    for (const auto& [lo, hi] : t.ranges)
      for (int id = lo; id <= hi; ++id) expected.insert(id);
    ASSERT_EQ(static_cast<int>(expected.size()), t.count) << "id ranges of the table";
    int valid = 0;
    for (int id = -8; id <= 256; ++id) {
      const bool is_valid = t.is_valid(id);
      EXPECT_EQ(is_valid, expected.count(id) == 1) << "id " << id;
      valid += is_valid ? 1 : 0;
    }
    EXPECT_EQ(valid, t.count);
    for (const auto& [name, id] : t.names) {
      int parsed = -1;
      EXPECT_TRUE(t.parse(name, &parsed)) << name;
      EXPECT_EQ(parsed, id) << name;
    }
  }
  int unused = 0;
  EXPECT_FALSE(tables[3].parse("ZV_IVPS_DestroyGrp", &unused)) << "id 4 keeps its historic spelling";
}

// One id value names a different function in each module.
TEST(schema_native_module, ids_are_per_module) {
  EXPECT_EQ(mod::sys::Api_Name(mod::sys::Api(3)), "ZV_SYS_MemAllocCached");
  EXPECT_EQ(mod::vdec::Api_Name(mod::vdec::Api(3)), "ZV_VDEC_GetModParam");
  EXPECT_EQ(mod::ivps::Api_Name(mod::ivps::Api(3)), "ZV_IVPS_CreateGrpEx");
  EXPECT_EQ(mod::dsp::Api_Name(mod::dsp::Api(3)), "ZV_DSP_EnableCore");
}

}  // namespace
