// The library's copies of card API records have the card API's layout.
#include <cstddef>

#include "vdec_daemon.h"
#include "zv_vdec_api.h"

// Compile-time checks that stop the build when a local record and its card API counterpart differ
// in size or in a checked member offset.
static_assert(sizeof(ZV_VDEC_MOD_ATTR_IN_T) == sizeof(ZV_VDEC_MOD_ATTR_T), "module attributes as the card API has them");
// Equal sizes would not reveal two members of the same width that changed places, so the offsets
// are compared as well.
static_assert(offsetof(ZV_VDEC_MOD_ATTR_IN_T, enDecModule) == offsetof(ZV_VDEC_MOD_ATTR_T, enDecModule), "enDecModule");
static_assert(offsetof(ZV_VDEC_MOD_ATTR_IN_T, bVdecMc) == offsetof(ZV_VDEC_MOD_ATTR_T, bVdecMc), "bVdecMc");
static_assert(offsetof(ZV_VDEC_MOD_ATTR_IN_T, VdecVirtChn) == offsetof(ZV_VDEC_MOD_ATTR_T, VdecVirtChn), "VdecVirtChn");
static_assert(sizeof(ZV_VDEC_CHN_SET_IN_T) == sizeof(ZV_VDEC_CHN_SET_T), "select set entry as the card API has it");
static_assert(sizeof(ZV_VDEC_GRP_SET_IN_T) == sizeof(ZV_VDEC_GRP_SET_INFO_T), "select set as the card API has it");
