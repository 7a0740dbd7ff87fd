// The library's copies of card API records have the card API's layout.
#include <cstddef>

#include "vdec_daemon.h"
#include "zv_vdec_api.h"

static_assert(sizeof(ZV_VDEC_MOD_ATTR_IN_T) == sizeof(ZV_VDEC_MOD_ATTR_T), "module attributes as the card API has them");
static_assert(offsetof(ZV_VDEC_MOD_ATTR_IN_T, enDecModule) == offsetof(ZV_VDEC_MOD_ATTR_T, enDecModule), "enDecModule");
static_assert(offsetof(ZV_VDEC_MOD_ATTR_IN_T, bVdecMc) == offsetof(ZV_VDEC_MOD_ATTR_T, bVdecMc), "bVdecMc");
static_assert(offsetof(ZV_VDEC_MOD_ATTR_IN_T, VdecVirtChn) == offsetof(ZV_VDEC_MOD_ATTR_T, VdecVirtChn), "VdecVirtChn");
static_assert(sizeof(ZV_VDEC_CHN_SET_IN_T) == sizeof(zvVDEC_GRP_CHN_SET), "select set entry as the card API has it");
static_assert(sizeof(ZV_VDEC_GRP_SET_IN_T) == sizeof(ZV_VDEC_GRP_SET_INFO_T), "select set as the card API has it");

#include "vdec_grp_obj.h"

static_assert(sizeof(ZV_VDEC_GRP_ATTR_IN_T) == sizeof(ZV_VDEC_GRP_ATTR_T) && sizeof(ZV_VDEC_GRP_ATTR_T) == 56,
              "group attributes as the card API has them");
static_assert(offsetof(ZV_VDEC_GRP_ATTR_IN_T, bSkipSdkStreamPool) == offsetof(ZV_VDEC_GRP_ATTR_T, bSkipSdkStreamPool),
              "bSkipSdkStreamPool");
static_assert(offsetof(ZV_VDEC_GRP_ATTR_IN_T, u64StreamBufPhyAddr) == offsetof(ZV_VDEC_GRP_ATTR_T, stStreamBufAddr),
              "stStreamBufAddr");
static_assert(offsetof(ZV_VDEC_GRP_ATTR_IN_T, u32RefNum) == offsetof(ZV_VDEC_GRP_ATTR_T, u32RefNum), "u32RefNum");
static_assert(sizeof(ZV_VDEC_USERDATA_IN_T) == sizeof(ZV_VDEC_USERDATA_T) && sizeof(ZV_VDEC_USERDATA_T) == 112,
              "user data as the card API has it");
static_assert(offsetof(ZV_VDEC_USERDATA_IN_T, pu8Addr) == offsetof(ZV_VDEC_USERDATA_T, pu8Addr), "pu8Addr");
static_assert(sizeof(ZV_VDEC_CHN_ATTR_IN_T) == sizeof(ZV_VDEC_CHN_ATTR_T) && sizeof(ZV_VDEC_CHN_ATTR_T) == 68,
              "channel attributes as the card API has them");
static_assert(offsetof(ZV_VDEC_CHN_ATTR_IN_T, enCompressMode) == offsetof(ZV_VDEC_CHN_ATTR_T, stCompressInfo), "stCompressInfo");
static_assert(offsetof(ZV_VDEC_CHN_ATTR_IN_T, f32DstFrmRate) == offsetof(ZV_VDEC_CHN_ATTR_T, stOutputFrmRate), "stOutputFrmRate");
static_assert(sizeof(ZV_VDEC_INPUT_STREAM_T) == sizeof(ZV_VDEC_STREAM_T) && sizeof(ZV_VDEC_STREAM_T) == 56,
              "stream packet as the card API has it");
static_assert(offsetof(ZV_VDEC_INPUT_STREAM_T, pu8Addr) == offsetof(ZV_VDEC_STREAM_T, pu8Addr), "pu8Addr");
static_assert(offsetof(ZV_VDEC_INPUT_STREAM_T, u64UserData) == offsetof(ZV_VDEC_STREAM_T, u64UserData), "u64UserData");
static_assert(sizeof(ZV_VDEC_STREAM_BUF_INFO_IN_T) == sizeof(ZV_VDEC_STREAM_BUF_INFO_T) && sizeof(ZV_VDEC_STREAM_BUF_INFO_T) == 40,
              "stream buffer state as the card API has it");
static_assert(offsetof(ZV_VDEC_STREAM_BUF_INFO_IN_T, writeOffset) == offsetof(ZV_VDEC_STREAM_BUF_INFO_T, writeOffset), "writeOffset");
static_assert(sizeof(ZV_VDEC_GRP_STATUS_IN_T) == sizeof(ZV_VDEC_GRP_STATUS_T) && sizeof(ZV_VDEC_GRP_STATUS_T) == 80,
              "group status as the card API has it");
static_assert(offsetof(ZV_VDEC_GRP_STATUS_IN_T, stVdecDecErr) == offsetof(ZV_VDEC_GRP_STATUS_T, stVdecDecErr), "stVdecDecErr");
static_assert(sizeof(ZV_VDEC_USRPIC_IN_T) == sizeof(ZV_VDEC_USRPIC_T) && sizeof(ZV_VDEC_USRPIC_T) == 736,
              "user picture as the card API has it");
static_assert(offsetof(ZV_VDEC_USRPIC_IN_T, bEnable) == offsetof(ZV_VDEC_USRPIC_T, bEnable), "bEnable");
static_assert(sizeof(ZV_VDEC_GRP_PARAM_IN_T) == sizeof(ZV_VDEC_GRP_PARAM_T) && sizeof(ZV_VDEC_GRP_PARAM_T) == 12,
              "group parameters as the card API has them");
static_assert(offsetof(ZV_VDEC_GRP_PARAM_IN_T, f32SrcFrmRate) == offsetof(ZV_VDEC_GRP_PARAM_T, f32SrcFrmRate), "f32SrcFrmRate");
