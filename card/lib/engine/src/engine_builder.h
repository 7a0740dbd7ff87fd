// Graph builder (tensors, nodes, bindings, one builder per operator type) and the operator
// loaders that turn a decoded model node into a node with its parameter record.
#pragma once

#include <cstdint>

#include "engine_core.h"

constexpr uint32_t BEVPOOLV2_INPUT_NUM = 6;
constexpr uint32_t BEVPOOLV2_OUTPUT_NUM = 1;
// Bounds both the scales and the ratios array of proposal_params, so scale_count and ratio_count
// may each be at most 16. A larger count taken from a model would index past the arrays.
constexpr uint32_t PROPOSAL_MAX_ANCHOR_PARAMS = 16;

// Like the three parameter records after it, this one holds plain values and no pointers.
// node_free gives a node's params back with a single engine_free and clears inner allocations for
// kestrum_params alone, so a pointer field added here would need its own cleanup there.
struct bevpoolv2_params {
    float input_scales[2];  // depth, features
    float output_scale;
    int32_t input_zero_points[2];
    int32_t output_zero_point;
    int32_t bev_feat_shape[5];
};

struct proposal_params {
    int32_t feat_stride;
    int32_t base_size;
    int32_t min_size;
    int32_t pre_nms_topn;
    int32_t post_nms_topn;
    float nms_thresh;
    int32_t scale_count;
    int32_t ratio_count;
    float scales[PROPOSAL_MAX_ANCHOR_PARAMS];
    float ratios[PROPOSAL_MAX_ANCHOR_PARAMS];
};

struct roi_align_params {
    int32_t coordinate_transformation;  // 0 half_pixel, 1 output_half_pixel
    int32_t mode;                       // 0 avg, 1 max
    int32_t output_height;
    int32_t output_width;
    int32_t sampling_ratio;
    float spatial_scale;
    int32_t layout;  // 0 NCHW, 1 NHWC
    int32_t output_dtype;
};

struct spatial_transform_params {
    int32_t output_height;
    int32_t output_width;
    int32_t layout;  // 0 NCHW, 1 NHWC
    int32_t input_zero_point;
    float input_scale;
    int32_t output_zero_point;
    float output_scale;
    // One flag per coefficient of theta, at the same index. It lets a coefficient given as 0.0 be
    // told from one that was not given at all, which the float alone cannot show.
    int32_t theta_present[6];
    float theta[6];
};

// One decoded attribute of a model node.
enum : int32_t {
    ATTR_NONE = 0,
    ATTR_INT = 1,
    ATTR_FLOAT = 2,
    ATTR_STRING = 3,
    ATTR_INTS = 4,
    ATTR_FLOATS = 5,
};
// A tagged value: kind has to be read first, because it says which member of the union is live.
// ATTR_INT goes with i, ATTR_FLOAT with f, ATTR_STRING with s, ATTR_INTS with ints and ATTR_FLOATS
// with floats.
struct loader_attribute {
    int32_t kind;
    uint64_t size;
    char* name;
    // The members share their bytes, so reading ints from an ATTR_INT attribute would take the
    // number itself for an address.
    union {
        int64_t i;
        float f;
        char* s;
        int64_t* ints;
        float* floats;
    } value;
};
struct loader_attribute_list {
    uint32_t count;
    loader_attribute* items;
};
struct loader_name_list {
    uint32_t count;
    char** items;
};

engine_tensor* builder_create_tensor(engine_graph* g, const char* name);
engine_tensor* builder_create_typed_tensor(engine_graph* g, const char* name, uint16_t dtype);
engine_node* builder_create_node(engine_graph* g, const char* name, uint32_t op_type);
int builder_bind_input(engine_node* n, engine_tensor* t, int32_t index);
int builder_bind_output(engine_node* n, engine_tensor* t, int32_t index);
// The arguments after count are variadic, so the compiler checks neither their number nor their
// type. A count above the number of arguments passed makes the callee read values that are not
// there.
int builder_bind_inputs(engine_node* n, int32_t count, ...);
int builder_bind_outputs(engine_node* n, int32_t count, ...);
char* builder_make_name(const char* name, const char* suffix);

// The builder_add_ functions take their inputs and outputs as numbers with separate counts, while
// the loader_load_ functions below take lists of names, so names have to be resolved to numbers
// between the two.
engine_node* builder_add_bevpoolv2(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count, const bevpoolv2_params* p);
engine_node* builder_add_proposal(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                  const uint32_t* outputs, uint32_t output_count, const proposal_params* p);
engine_node* builder_add_roi_align(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count, const roi_align_params* p);
engine_node* builder_add_spatial_transform(engine_graph* g, const char* name, const uint32_t* inputs,
                                           uint32_t input_count, const uint32_t* outputs, uint32_t output_count,
                                           const spatial_transform_params* p);
engine_node* builder_add_kestrum(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                 const uint32_t* outputs, uint32_t output_count, const kestrum_params* p);
engine_tensor* loader_add_const_tensor(engine_graph* g);

int loader_load_bevpoolv2(engine_graph* g, const char* name, const loader_name_list* inputs,
                          const loader_name_list* outputs, const loader_attribute_list* attrs);
int loader_load_proposal(engine_graph* g, const char* name, const loader_name_list* inputs,
                         const loader_name_list* outputs, const loader_attribute_list* attrs);
int loader_load_roi_align(engine_graph* g, const char* name, const loader_name_list* inputs,
                          const loader_name_list* outputs, const loader_attribute_list* attrs);
int loader_load_spatial_transform(engine_graph* g, const char* name, const loader_name_list* inputs,
                                  const loader_name_list* outputs, const loader_attribute_list* attrs);
int loader_load_kestrum(engine_graph* g, const char* name, const loader_name_list* inputs,
                        const loader_name_list* outputs, const loader_attribute_list* attrs);
