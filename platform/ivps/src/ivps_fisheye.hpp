// libzv_ivps of the emulated card: the fisheye rule of the point queries as a GDC mesh.
#pragma once

#include <cstdint>
#include <vector>

#include "zv_ivps_api.h"

namespace quil::ivps {

// The user mesh of a fisheye GDC work: one view (nRgnNum 1) whose rectangle is the whole
// width x height destination, of a src_w x src_h fisheye picture. Each node holds the step from
// its destination position to its source point (1/1024 pixel); nodes past the destination continue
// the view's rule. 0, ZV_ERR_IVPS_NOT_SUPPORT for another layout of views, or the point queries'
// code for a view they refuse.
struct fisheye_mesh {
    ZV_IVPS_MAP_USER_ATTR_T attr{};  // pUserMap points into `pairs`
    std::vector<int32_t> pairs;      // nMeshNumV rows of nMeshNumH (x, y)
};
int32_t fisheye_mesh_of(const char* func, const ZV_IVPS_FISHEYE_ATTR_T& a, uint16_t src_w, uint16_t src_h,
                        uint16_t width, uint16_t height, fisheye_mesh* out);

}  // namespace quil::ivps
