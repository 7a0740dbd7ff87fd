/*
 * Builds operator nodes and tensors in an engine graph, both from direct builder calls and from
 * operator descriptions made of name and attribute lists. A loader call turns tensor names into
 * graph indexes, folds the attributes into a zero-started parameter record and hands both to the
 * matching builder. The builders share one routine that checks pointers and counts, creates the
 * node, binds its tensors and attaches a copy of the record. Failures are reported by a log line
 * in most cases and by a null pointer, or by -1 from the loaders. The index arrays and the record
 * belong to the loader call and last only as long as it does, so a node must not keep pointers to
 * them.
 */
#include "engine_builder.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr const char* k_builder = "[Engine][Builder]\t";
constexpr const char* k_loader = "[Engine][Loader]\t";

// Names may be null here, and passing null to a %s conversion is undefined, so a name that could
// be null goes through this before it reaches a log call.
const char* safe(const char* s) { return s ? s : ""; }

// Common path for binding one tensor to one slot. The input flag picks both the setter and the
// word used in the logs. The setter's own result is passed on, and callers in this file treat
// anything but 0 as failure.
int bind(engine_node* n, engine_tensor* t, int32_t index, bool input) {
    const char* what = input ? "input" : "output";
    if (!n) {
        engine_log_check(2, k_builder, "{node} == {((void *)0)}", "Bind %s tensor(s) failed. The pointer of node is nullptr.",
                         what);
        return -1;
    }
    if (!t) {
        engine_log_check(2, k_builder, "{tensor} == {((void *)0)}",
                         "Bind %s tensor(s) failed. The pointer of tensor is nullptr.", what);
        return -1;
    }
    // This must come before the cast to uint32_t: -1 would otherwise turn into slot 4294967295.
    if (index < 0) {
        engine_log_check(2, k_builder, "{index} > {0}", "Bind %s tensor(s) failed. Input index is %d.", what, index);
        return -1;
    }
    uint32_t slot = static_cast<uint32_t>(index);
    return input ? node_set_input(n, slot, t) : node_set_output(n, slot, t);
}

// Appends count tensors taken from args. The caller owns the va_list, must end it, and must not
// read from it afterwards, since this function has advanced it. A failure part way returns -1
// without undoing the tensors bound before it.
int bind_list(engine_node* n, int32_t count, va_list args, bool input) {
    const char* what = input ? "input" : "output";
    if (!n) {
        engine_log_check(2, k_builder, "{node} == {((void *)0)}", "Bind %s tensor(s) failed. The pointer of node is nullptr.",
                         what);
        return -1;
    }
    // A count of 0 is an error, not a call that does nothing.
    if (count < 1) {
        engine_log_check(2, k_builder, "{count} >= {0}", "Bind %s tensor(s) failed. Input count is %d.", what, count);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The arguments are read as engine_tensor*, so callers must pass exactly that type; a
        // plain 0 in a variadic call is an int and would be read wrongly.
        auto* t = va_arg(args, engine_tensor*);
        if (!t) {
            engine_log_check(2, k_builder, "{tensor} == {((void *)0)}", "%s",
                             input ? "Bind input tensor failed, the tensor is NULL." : "Bind output tensor failed.");
            return -1;
        }
        // The slot is the node's current count, read again on each pass. A node that already has 2
        // inputs gets the next tensor in slot 2. This depends on a successful bind raising the
        // count; with a stale count, each tensor would go to the same slot.
        uint32_t next = input ? n->input_count : n->output_count;
        if (bind(n, t, static_cast<int32_t>(next), input) != 0) return -1;
    }
    return 0;
}

// The count rule of one operator type's builder.
struct count_rule {
    // Used for log text only; op_type is what decides the kind of node created.
    const char* type_name;
    uint32_t op_type;
    // Returns true when the count is acceptable. A null predicate switches the check off, so any
    // count passes.
    bool (*inputs_ok)(uint32_t);
    // Condition text logged when the predicate beside it refuses the count; it takes no part in
    // the decision. Keep the two in step when changing a rule.
    const char* input_check;
    bool (*outputs_ok)(uint32_t);
    const char* output_check;
};

// Shared body of the builder_add functions. All argument checks run before node_create, so a call
// refused by them leaves the graph as it was. The first failed check decides which message is
// logged. The inputs and outputs arrays hold tensor indexes and are read only during the call.
engine_node* add_node(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                      const uint32_t* outputs, uint32_t output_count, const void* params, size_t params_size,
                      const count_rule& rule) {
    const char* type = rule.type_name;
    if (!g) {
        engine_log_check(2, k_builder, "{graph} == {((void *)0)}", "Add %s{%s} failed.", type, safe(name));
        return nullptr;
    }
    if (!inputs) {
        engine_log_check(2, k_builder, "{inputs} == {((void *)0)}", "Add %s{%s} failed.", type, safe(name));
        return nullptr;
    }
    if (!outputs) {
        engine_log_check(2, k_builder, "{outputs} == {((void *)0)}", "Add %s{%s} failed.", type, safe(name));
        return nullptr;
    }
    if (rule.inputs_ok && !rule.inputs_ok(input_count)) {
        engine_log_check(2, k_builder, rule.input_check, "Add %s{%s} failed.", type, safe(name));
        return nullptr;
    }
    if (rule.outputs_ok && !rule.outputs_ok(output_count)) {
        engine_log_check(2, k_builder, rule.output_check, "Add %s{%s} failed.", type, safe(name));
        return nullptr;
    }
    if (!params) {
        engine_log_check(2, k_builder, "{param} == {((void *)0)}", "Add %s{%s} failed.", type, safe(name));
        return nullptr;
    }
    engine_node* n = node_create(g, name, rule.op_type, 0);
    if (!n) {
        engine_log_check(2, k_builder, "{node} == {((void *)0)}", "Create %s{%s} failed. Create node failed.", type,
                         safe(name));
        return nullptr;
    }
    // One loop covers both lists, inputs first. With 3 inputs and 2 outputs, i = 0..2 binds inputs
    // 0..2, then i = 3 and 4 bind outputs 0 and 1. The index restarts at 0 for outputs because it
    // is also the slot number.
    for (uint32_t i = 0; i < input_count + output_count; ++i) {
        bool input = i < input_count;
        uint32_t index = input ? i : i - input_count;
        // A null tensor is not tested here: bind refuses it and returns -1, which is why the
        // message below has to allow for t being null.
        engine_tensor* t = graph_tensor(g, input ? inputs[index] : outputs[index]);
        if (bind(n, t, static_cast<int32_t>(index), input) != 0) {
            engine_log_check(2, k_builder, "{ret} != {0}", "Add %s{%s} failed. Bind %s{idx: %d, name: %s} failed.", type,
                             safe(name), input ? "input" : "output", static_cast<int>(index), t ? safe(t->name) : "");
            return nullptr;
        }
    }
    // The node gets its own copy because the caller's record may be a local, as it is in load_op.
    // The copy is shallow: a pointer held inside the record still refers to the same memory
    // afterwards.
    n->params = engine_memdup(params, params_size);
    if (!n->params) return nullptr;
    n->params_size = static_cast<uint32_t>(params_size);
    return n;
}

// The lambdas capture nothing, so they convert to the plain function pointers count_rule holds.
// Initializers are positional and must follow the field order of count_rule.
const count_rule k_bevpool_rule{"BevPoolV2",
                                ENGINE_OP_BEVPOOLV2,
                                [](uint32_t c) { return c == BEVPOOLV2_INPUT_NUM; },
                                "{input_count} != {BEVPOOLV2_INPUT_NUM}",
                                [](uint32_t c) { return c == BEVPOOLV2_OUTPUT_NUM; },
                                "{output_count} != {BEVPOOLV2_OUTPUT_NUM}"};
const count_rule k_proposal_rule{"Proposal",
                                 ENGINE_OP_PROPOSAL,
                                 [](uint32_t c) { return c == 3; },
                                 "{input_count} != {3}",
                                 [](uint32_t c) { return c == 2; },
                                 "{output_count} != {2}"};
const count_rule k_roi_align_rule{"RoiAlign",
                                  ENGINE_OP_ROI_ALIGN,
                                  [](uint32_t c) { return c >= 3; },
                                  "{input_count} >= {2}",
                                  [](uint32_t c) { return c == 1; },
                                  "{output_count} != {1}"};
// The null predicate means add_node accepts any number of inputs for this operator; only the
// single output is enforced.
const count_rule k_spatial_rule{"SpatialTransform", ENGINE_OP_SPATIAL_TRANSFORM, nullptr, "",
                                [](uint32_t c) { return c == 1; }, "{output_count} != {1}"};
const count_rule k_kestrum_rule{"Kestrum",
                                ENGINE_OP_KESTRUM,
                                [](uint32_t c) { return c >= 1; },
                                "{input_count} >= {0}",
                                [](uint32_t c) { return c >= 1; },
                                "{output_count} >= {0}"};

}  // namespace

engine_tensor* builder_create_tensor(engine_graph* g, const char* name) {
    return builder_create_typed_tensor(g, name, ENGINE_DT_FP32);
}

// Creates a tensor of the given type, making up a name when none is given. The type is checked
// before a name is generated, so a refused type allocates nothing.
engine_tensor* builder_create_typed_tensor(engine_graph* g, const char* name, uint16_t dtype) {
    if (!g) {
        engine_log_check(2, k_builder, "{graph} == {((void *)0)}", "Create tensor(%s) failed, the graph is NULL",
                         safe(name));
        return nullptr;
    }
    if (!engine_dtype_supported(dtype)) {
        ENGINE_LOG(2, "%sCreate tensor(%s) failed. Unsupported format(%d).\n", k_builder, safe(name), dtype);
        return nullptr;
    }
    char* generated = nullptr;
    if (!name) {
        // The generated name is derived from the current tensor count, so the fifth tensor of a
        // graph asks for a name for 4.
        generated = tensor_make_name(static_cast<int>(g->tensor_count));
        if (!generated) return nullptr;
    }
    engine_tensor* t = tensor_create(g, name ? name : generated, dtype);
    // The generated name is released as soon as the tensor exists, so this relies on tensor_create
    // having taken its own copy. When the caller gave a name, generated is still null here and the
    // caller's string is left alone.
    engine_free(generated);
    if (!t) ENGINE_LOG(2, "%sCreate tensor(%s) failed.", k_builder, safe(name));
    return t;
}

// Creates a bare node with no tensors or parameters attached; the caller binds them with the
// builder_bind functions. Unlike the tensor builder, a null name is passed on as it is.
engine_node* builder_create_node(engine_graph* g, const char* name, uint32_t op_type) {
    if (!g) {
        engine_log_check(2, k_builder, "{graph} == {((void *)0)}", "%s", "");
        return nullptr;
    }
    engine_node* n = node_create(g, name, op_type, 0);
    if (!n) ENGINE_LOG(2, "%sCreate %s node(%s) failed.", k_builder, safe(op_name(static_cast<int32_t>(op_type))), safe(name));
    return n;
}

int builder_bind_input(engine_node* n, engine_tensor* t, int32_t index) { return bind(n, t, index, true); }
int builder_bind_output(engine_node* n, engine_tensor* t, int32_t index) { return bind(n, t, index, false); }

// Appends count tensors after the inputs the node already has, whereas builder_bind_input takes an
// explicit slot. Exactly count arguments of type engine_tensor* must follow, as nothing here can
// detect a shorter list.
int builder_bind_inputs(engine_node* n, int32_t count, ...) {
    va_list args;
    va_start(args, count);
    int rc = bind_list(n, count, args, true);
    va_end(args);
    return rc;
}

int builder_bind_outputs(engine_node* n, int32_t count, ...) {
    va_list args;
    va_start(args, count);
    int rc = bind_list(n, count, args, false);
    va_end(args);
    return rc;
}

// Returns a new string of name followed by suffix, which the caller owns and must release. Null
// for either part is refused, while empty strings are accepted.
char* builder_make_name(const char* name, const char* suffix) {
    if (!name) {
        engine_log_check(2, k_builder, "{name} == {((void *)0)}", "Generate name failed. The pointer of name is nullptr.");
        return nullptr;
    }
    if (!suffix) {
        engine_log_check(2, k_builder, "{ext} == {((void *)0)}",
                         "Generate name failed. The pointer of name ext is nullptr.");
        return nullptr;
    }
    size_t a = std::strlen(name), b = std::strlen(suffix);
    // For "conv" and "_out" this is 4 + 4 + 1 = 9 bytes. Neither memcpy copies a terminator, so
    // the string ends correctly only because the allocation is zero-filled; an allocator that does
    // not clear would break it.
    auto* text = static_cast<char*>(engine_calloc(a + b + 1, 1));
    if (!text) return nullptr;
    std::memcpy(text, name, a);
    std::memcpy(text + a, suffix, b);
    return text;
}

// The builder_add functions differ only in their record type and count rule. sizeof(*p) is not
// evaluated, so a null p does no harm at this point and is turned down inside add_node.
engine_node* builder_add_bevpoolv2(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count, const bevpoolv2_params* p) {
    return add_node(g, name, inputs, input_count, outputs, output_count, p, sizeof(*p), k_bevpool_rule);
}
engine_node* builder_add_proposal(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                  const uint32_t* outputs, uint32_t output_count, const proposal_params* p) {
    return add_node(g, name, inputs, input_count, outputs, output_count, p, sizeof(*p), k_proposal_rule);
}
engine_node* builder_add_roi_align(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count, const roi_align_params* p) {
    return add_node(g, name, inputs, input_count, outputs, output_count, p, sizeof(*p), k_roi_align_rule);
}
engine_node* builder_add_spatial_transform(engine_graph* g, const char* name, const uint32_t* inputs,
                                           uint32_t input_count, const uint32_t* outputs, uint32_t output_count,
                                           const spatial_transform_params* p) {
    return add_node(g, name, inputs, input_count, outputs, output_count, p, sizeof(*p), k_spatial_rule);
}
engine_node* builder_add_kestrum(engine_graph* g, const char* name, const uint32_t* inputs, uint32_t input_count,
                                 const uint32_t* outputs, uint32_t output_count, const kestrum_params* p) {
    // The record is copied flat: the node takes over what it points at.
    return add_node(g, name, inputs, input_count, outputs, output_count, p, sizeof(*p), k_kestrum_rule);
}

// Adds a constant as a pair: a node of the const type and an INT8 tensor bound to its output 0.
// Both are unnamed, and the caller gets the tensor, not the node. INT8 is just the type it starts
// with, as no type is passed in.
engine_tensor* loader_add_const_tensor(engine_graph* g) {
    engine_node* n = node_create(g, nullptr, ENGINE_OP_CONST, 0);
    if (!n) {
        ENGINE_LOG(2, "Create const node failed.");
        return nullptr;
    }
    n->kind = ENGINE_NODE_ORDINARY;
    engine_tensor* t = tensor_create(g, nullptr, ENGINE_DT_INT8);
    if (!t) {
        ENGINE_LOG(2, "%sCreate const tensor failed.\n", k_loader);
        return nullptr;
    }
    // The role is set before binding, so the tensor is already marked constant when the node
    // receives it.
    t->role = ENGINE_ROLE_CONST;
    if (builder_bind_output(n, t, 0) != 0) {
        engine_log_check(2, k_loader, "{ret} != {0}", "Set node output tensor failed.");
        return nullptr;
    }
    return t;
}

// ---- operator loaders ----

namespace {

// Name list -> tensor indexes; null (and a log line) when a name names no tensor.
bool resolve(engine_graph* g, const char* type, const char* node, const loader_name_list* names, bool input,
             uint32_t** out) {
    *out = nullptr;
    // A missing list counts as an empty one, which makes a null names pointer a success with no
    // indexes.
    uint32_t count = names ? names->count : 0;
    auto* ids = static_cast<uint32_t*>(engine_malloc(sizeof(uint32_t) * count));  // none for zero names
    for (uint32_t i = 0; i < count; ++i) {
        int32_t id = graph_find_tensor(g, names->items[i]);
        // One unknown name rejects the whole list. The partial array is freed and *out stays null,
        // so the caller has nothing to release on failure; on success the array becomes the
        // caller's to free.
        if (id < 0) {
            ENGINE_LOG(3, "%sGet OP {type: %s, name: %s} %s tensor {idx: %d, name: %s} failed.\n", type, type, safe(node),
                       input ? "input" : "output", static_cast<int>(i), safe(names->items[i]));
            engine_free(ids);
            return false;
        }
        if (ids) ids[i] = static_cast<uint32_t>(id);
    }
    *out = ids;
    return true;
}

// State of one load, passed through the attribute handlers. The two strings are borrowed for log
// messages. The failed flag is sticky: handlers set it and nothing clears it.
struct load_ctx {
    const char* type;
    const char* node;
    bool failed;
};

// A wrong kind is logged and reported as false but does not set c.failed. The attribute is skipped
// and the load goes on, so one mistyped optional attribute does not cost the whole operator. It
// must be asked before reading a.value, whose valid member depends on the kind.
bool kind_is(load_ctx& c, const loader_attribute& a, int32_t kind) {
    if (a.kind == kind) return true;
    ENGINE_LOG(3, "%sAttribute {name: %s, kind: %d} of OP {type: %s, name: %s} is not of kind %d, ignored.\n", k_loader,
               safe(a.name), a.kind, c.type, safe(c.node), kind);
    return false;
}

// Callers pass the field's current value as fallback, so an attribute of the wrong kind leaves
// that field unchanged.
int32_t int_attr(load_ctx& c, const loader_attribute& a, int32_t fallback) {
    return kind_is(c, a, ATTR_INT) ? static_cast<int32_t>(a.value.i) : fallback;
}
float float_attr(load_ctx& c, const loader_attribute& a, float fallback) {
    return kind_is(c, a, ATTR_FLOAT) ? a.value.f : fallback;
}
// First `n` elements of an integer list (shorter lists fill what they have).
void ints_attr(load_ctx& c, const loader_attribute& a, int32_t* out, uint64_t n) {
    if (!kind_is(c, a, ATTR_INTS)) return;
    for (uint64_t i = 0; i < n && i < a.size; ++i) out[i] = static_cast<int32_t>(a.value.ints[i]);
}
void floats_attr(load_ctx& c, const loader_attribute& a, float* out, uint64_t n) {
    if (!kind_is(c, a, ATTR_FLOATS)) return;
    for (uint64_t i = 0; i < n && i < a.size; ++i) out[i] = a.value.floats[i];
}
// Never returns null, so the result can go straight to strcmp. It points into the attribute and
// must not outlive it.
const char* string_attr(load_ctx& c, const loader_attribute& a) {
    return kind_is(c, a, ATTR_STRING) && a.value.s ? a.value.s : "";
}
// An attribute without a name matches nothing, so the handlers pass over it like one with an
// unknown name.
bool is(const loader_attribute& a, const char* name) { return a.name && std::strcmp(a.name, name) == 0; }

void fail_op(load_ctx& c) {
    c.failed = true;
}

// The scale and zero point lists may have any length, but bev_feat_shape is strict: a wrong kind
// or any length other than 5 fails the load, since a partly filled shape would be kept without
// notice otherwise.
void apply_bevpool(load_ctx& c, const loader_attribute& a, bevpoolv2_params& p) {
    if (is(a, "input_scales")) floats_attr(c, a, p.input_scales, 2);
    else if (is(a, "output_scales")) floats_attr(c, a, &p.output_scale, 1);
    else if (is(a, "input_zeropoints")) ints_attr(c, a, p.input_zero_points, 2);
    else if (is(a, "output_zeropoints")) ints_attr(c, a, &p.output_zero_point, 1);
    else if (is(a, "bev_feat_shape")) {
        if (a.kind != ATTR_INTS || a.size != 5) {
            engine_log_check(2, k_loader, "{(int32_t)attr->size} != {5}", "Load OP {type: %s, name: %s} failed.", c.type,
                             safe(c.node));
            fail_op(c);
            return;
        }
        ints_attr(c, a, p.bev_feat_shape, 5);
    }
}

// Stores a list of either kind as floats together with its length. An integer list {8, 16, 32}
// gives count 3 and out 8.0, 16.0, 32.0. The caller passes the kind it expects, and any other kind
// is skipped without failing.
void anchor_list(load_ctx& c, const loader_attribute& a, int32_t kind, int32_t& count, float* out) {
    if (!kind_is(c, a, kind)) return;
    // The limit is checked before anything is written, so an oversized list leaves count and out
    // untouched. The out array must hold PROPOSAL_MAX_ANCHOR_PARAMS floats, as this is the only
    // bound on the loop. A list of exactly that size is accepted.
    if (a.size > PROPOSAL_MAX_ANCHOR_PARAMS) {
        ENGINE_LOG(3, "%sAttribute {name: %s} of OP {type: %s, name: %s} has %llu values, at most %u are supported.\n",
                   k_loader, safe(a.name), c.type, safe(c.node), static_cast<unsigned long long>(a.size),
                   PROPOSAL_MAX_ANCHOR_PARAMS);
        fail_op(c);
        return;
    }
    count = static_cast<int32_t>(a.size);
    for (uint64_t i = 0; i < a.size; ++i)
        out[i] = kind == ATTR_INTS ? static_cast<float>(a.value.ints[i]) : a.value.floats[i];
}

// Every scalar falls back to its present value, and a repeated attribute overwrites the earlier
// one. Only an oversized ratio or scale list can make this handler fail the load.
void apply_proposal(load_ctx& c, const loader_attribute& a, proposal_params& p) {
    if (is(a, "base_size")) p.base_size = int_attr(c, a, p.base_size);
    else if (is(a, "feat_stride")) p.feat_stride = int_attr(c, a, p.feat_stride);
    else if (is(a, "min_size")) p.min_size = int_attr(c, a, p.min_size);
    else if (is(a, "pre_nms_topn")) p.pre_nms_topn = int_attr(c, a, p.pre_nms_topn);
    else if (is(a, "post_nms_topn")) p.post_nms_topn = int_attr(c, a, p.post_nms_topn);
    else if (is(a, "nms_thresh")) p.nms_thresh = float_attr(c, a, p.nms_thresh);
    else if (is(a, "ratio")) anchor_list(c, a, ATTR_FLOATS, p.ratio_count, p.ratios);
    else if (is(a, "scale")) anchor_list(c, a, ATTR_INTS, p.scale_count, p.scales);
}

struct text_value {
    const char* text;
    int32_t value;
};
// N is deduced from the table, so adding an entry needs no other change. The comparison is exact
// and case-sensitive.
template <size_t N>
int32_t lookup(const char* text, const text_value (&table)[N]) {
    for (const auto& e : table)
        if (std::strcmp(text, e.text) == 0) return e.value;
    // Unknown text gives 0 with no log line. In k_layout, "NHWC" gives 1, while "nhwc" matches
    // nothing and gives 0, the same as "NCHW".
    return 0;
}
constexpr text_value k_ctm[] = {{"half_pixel", 0}, {"output_half_pixel", 1}};
constexpr text_value k_mode[] = {{"avg", 0}, {"max", 1}};
constexpr text_value k_layout[] = {{"NCHW", 0}, {"NHWC", 1}};
constexpr text_value k_out_dtype[] = {{"U8", ENGINE_DT_UINT8}, {"S8", ENGINE_DT_INT8}, {"U16", ENGINE_DT_UINT16},
                                      {"S16", ENGINE_DT_INT16}, {"FP32", ENGINE_DT_FP32}};

// The text attributes go through lookup, which has no fallback argument, so they overwrite the
// field even when the text is not recognised. The numeric ones keep the old value on a wrong kind.
// Nothing here sets c.failed.
void apply_roi_align(load_ctx& c, const loader_attribute& a, roi_align_params& p) {
    if (is(a, "coordinate_transformation_mode")) p.coordinate_transformation = lookup(string_attr(c, a), k_ctm);
    else if (is(a, "mode")) p.mode = lookup(string_attr(c, a), k_mode);
    else if (is(a, "layout")) p.layout = lookup(string_attr(c, a), k_layout);
    else if (is(a, "output_dtype")) p.output_dtype = lookup(string_attr(c, a), k_out_dtype);
    else if (is(a, "output_height")) p.output_height = int_attr(c, a, p.output_height);
    else if (is(a, "output_width")) p.output_width = int_attr(c, a, p.output_width);
    else if (is(a, "sampling_ratio")) p.sampling_ratio = int_attr(c, a, p.sampling_ratio);
    else if (is(a, "spatial_scale")) p.spatial_scale = float_attr(c, a, p.spatial_scale);
}

// The position in this array is the index into theta and theta_present, row by row: "theta_2_1" is
// entry 3. Changing the order would move values to other matrix cells.
constexpr const char* k_theta_names[6] = {"theta_1_1", "theta_1_2", "theta_1_3", "theta_2_1", "theta_2_2", "theta_2_3"};

// Unlike the RoiAlign handler, an unrecognised layout is logged and marks the load as failed,
// leaving p.layout as it was. Names that match no branch fall through to the theta search and are
// ignored if they are not found there either.
void apply_spatial(load_ctx& c, const loader_attribute& a, spatial_transform_params& p) {
    if (is(a, "output_h")) p.output_height = int_attr(c, a, p.output_height);
    else if (is(a, "output_w")) p.output_width = int_attr(c, a, p.output_width);
    else if (is(a, "layout")) {
        const char* text = string_attr(c, a);
        if (std::strcmp(text, "NHWC") == 0) p.layout = 1;
        else if (std::strcmp(text, "NCHW") == 0) p.layout = 0;
        else {
            ENGINE_LOG(3, "%sCannot recognize the layout {%s} of attribute. \n", k_loader, text);
            ENGINE_LOG(3, "%sLoad OP {type: %s, name: %s} failed.\n", k_loader, c.type, safe(c.node));
            c.failed = true;  // the node is still built
        }
    } else if (is(a, "input_scales")) floats_attr(c, a, &p.input_scale, 1);
    else if (is(a, "output_scales")) floats_attr(c, a, &p.output_scale, 1);
    else if (is(a, "input_zeropoints")) ints_attr(c, a, &p.input_zero_point, 1);
    else if (is(a, "output_zeropoints")) ints_attr(c, a, &p.output_zero_point, 1);
    else {
        for (int k = 0; k < 6; ++k)
            if (is(a, k_theta_names[k]) && kind_is(c, a, ATTR_FLOAT)) {
                p.theta[k] = a.value.f;
                // The flag tells a coefficient given as 0.0 from one that was not given. It is set
                // only with a value of the right kind, so a mistyped theta counts as absent.
                p.theta_present[k] = 1;
            }
    }
}

// Common flow of the loaders: resolve names, apply attributes in list order, build, free the index
// arrays. P has to be named by the caller because it cannot be deduced, while Apply and Build are
// deduced. Returns 0 on success and -1 otherwise. With layout_failure_builds set, a failure marked
// by a handler still lets the node be built, though the result stays -1.
template <typename P, typename Apply, typename Build>
int load_op(engine_graph* g, const char* type, const char* name, const loader_name_list* inputs,
            const loader_name_list* outputs, const loader_attribute_list* attrs, Apply apply, Build build,
            bool layout_failure_builds = false) {
    if (!g) {
        ENGINE_LOG(2, "%sHalt when {graph} == {((void *)0)}. ", k_loader);
        ENGINE_LOG(2, "Load OP {type: %s, name: %s} failed.", type, safe(name));
        ENGINE_LOG(2, "\n");
        return -1;
    }
    uint32_t* in_ids = nullptr;
    uint32_t* out_ids = nullptr;
    if (!resolve(g, type, name, inputs, true, &in_ids)) return -1;
    if (!resolve(g, type, name, outputs, false, &out_ids)) {
        // The inputs were resolved already, so their array has to be released on this early exit.
        engine_free(in_ids);
        return -1;
    }
    // Value-initialised, so a field that no attribute sets has a defined value rather than stack
    // garbage, and handlers can use the current value as a fallback.
    P params{};
    load_ctx c{type, name, false};
    bool hard_failure = false;
    // A missing attribute list is the same as an empty one. The loop does not stop at a failure,
    // so later attributes are still applied and their problems logged too.
    for (uint32_t i = 0; attrs && i < attrs->count; ++i) {
        bool before = c.failed;
        apply(c, attrs->items[i], params);
        // Since c.failed never goes back to false, this fires at most once, at the attribute that
        // first set it.
        if (c.failed && !before && !layout_failure_builds) hard_failure = true;
    }
    int rc = 0;
    if (hard_failure) {
        rc = -1;
    } else {
        // The builder copies the record and only reads the index arrays, which is why both can go
        // away when this function returns.
        engine_node* n = build(g, name, in_ids, inputs ? inputs->count : 0, out_ids, outputs ? outputs->count : 0, &params);
        if (!n) {
            ENGINE_LOG(3, "%sAdd OP {type: %s, name: %s} failed.\n", k_loader, type, safe(name));
            rc = -1;
        } else if (c.failed) {
            // The node is in the graph at this point, yet the caller is still told that the load
            // failed.
            rc = -1;
        }
    }
    // Reached whether or not the build took place, so the arrays are released on success and
    // failure alike.
    engine_free(in_ids);
    engine_free(out_ids);
    return rc;
}

}  // namespace

// Returns -1 without building a node when bev_feat_shape is malformed, in addition to the failures
// common to all loaders.
int loader_load_bevpoolv2(engine_graph* g, const char* name, const loader_name_list* inputs,
                          const loader_name_list* outputs, const loader_attribute_list* attrs) {
    return load_op<bevpoolv2_params>(g, "BevPoolV2", name, inputs, outputs, attrs, apply_bevpool, builder_add_bevpoolv2);
}

int loader_load_proposal(engine_graph* g, const char* name, const loader_name_list* inputs,
                         const loader_name_list* outputs, const loader_attribute_list* attrs) {
    return load_op<proposal_params>(g, "Proposal", name, inputs, outputs, attrs, apply_proposal, builder_add_proposal);
}

int loader_load_roi_align(engine_graph* g, const char* name, const loader_name_list* inputs,
                          const loader_name_list* outputs, const loader_attribute_list* attrs) {
    return load_op<roi_align_params>(g, "RoiAlign", name, inputs, outputs, attrs, apply_roi_align,
                                     builder_add_roi_align);
}

// The final true selects the build-anyway path: with a layout such as "NCWH" the node is added
// with the layout it had before, and the call still returns -1. A caller must not take -1 here to
// mean that the graph is unchanged.
int loader_load_spatial_transform(engine_graph* g, const char* name, const loader_name_list* inputs,
                                  const loader_name_list* outputs, const loader_attribute_list* attrs) {
    return load_op<spatial_transform_params>(g, "SpatialTransform", name, inputs, outputs, attrs, apply_spatial,
                                             builder_add_spatial_transform, true);
}

int loader_load_kestrum(engine_graph* g, const char* name, const loader_name_list* inputs,
                        const loader_name_list* outputs, const loader_attribute_list* attrs) {
    // This operator reads no attributes: the list is walked but has no effect, and the node gets a
    // copy of the value-initialised record.
    auto none = [](load_ctx&, const loader_attribute&, kestrum_params&) {};
    return load_op<kestrum_params>(g, "Kestrum", name, inputs, outputs, attrs, none, builder_add_kestrum);
}
