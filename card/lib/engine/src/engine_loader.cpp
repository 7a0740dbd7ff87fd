/*
 * Loads an ONNX model from memory into an engine graph by decoding the same buffer with nanopb
 * once per pass, each time with callbacks on different fields. Early passes create tensors and
 * input nodes, later ones resolve names against them, and the last reads a second protobuf message
 * that the metadata pass stored in the graph as an extra tensor. Callbacks get their target
 * through the nanopb argument pointer, collect heap strings and lists in small stack records, then
 * move them into the graph or free them. A callback that returns false stops the decode, and with
 * it the load. The order of the passes is therefore part of the contract.
 */
#include "engine_loader.h"

#include <pb_decode.h>

#include <cstring>

#include "engine_builder.h"
#include "model_extra.pb.h"
#include "model_file.pb.h"

namespace {

constexpr const char* k_loader = "[Engine][Loader]\t";

// Keeps a null string away from "%s" in the log calls; names stay null when the file leaves them
// empty.
const char* safe(const char* s) { return s ? s : ""; }

void check_fail(const char* check, const char* message) { engine_log_check(2, k_loader, check, "%s", message); }

void decode_failed(const char* what) {
    engine_log_check(2, k_loader, "{status} != {1}", "Decode {%s} of ONNX model failed.", what);
}

// ---- callbacks shared by every pass ----

// A string or bytes field into a fresh zero-terminated buffer; empty leaves `*out` unset.
bool read_text(pb_istream_t* s, char** out, size_t* len_out = nullptr) {
    // Taken before the read, because pb_read lowers bytes_left as it consumes the field.
    size_t n = s->bytes_left;
    if (n == 0) {
        return true;
    }
    auto* text = static_cast<char*>(engine_malloc(n + 1));
    if (!text || !pb_read(s, reinterpret_cast<pb_byte_t*>(text), n)) {
        engine_free(text);
        engine_log_check(2, k_loader, "{status} != {1}", "Read %s {size: %zu} of ONNX model failed.", "string", n);
        return false;
    }
    text[n] = 0;
    // A field that occurs twice keeps its last non-empty value. The old text is released after the
    // new one has been read, so a failed read leaves the holder as it was.
    engine_free(*out);
    *out = text;
    if (len_out) *len_out = n;
    return true;
}

bool cb_text(pb_istream_t* s, const pb_field_t*, void** arg) { return read_text(s, static_cast<char**>(*arg)); }

// Routes a text field into `*holder`. The holder must start as null or a heap string, since
// read_text frees the old value, and it must outlive the pb_decode call.
void set_text(pb_callback_t& cb, char** holder) {
    cb.funcs.decode = cb_text;
    cb.arg = holder;
}

// Appends to a list of `count` items whose room is the next power of two of the count (at least
// 8): a file of many names, attributes or extras is read in time linear in its size.
template <typename T>
bool append_item(T*& items, uint32_t& count, const T& value) {
    // The room is derived from the count, not stored, so a list must grow through this function
    // alone. On failure list and count are unchanged and the caller still owns the value.
    if (count == UINT32_MAX) return false;
    // Growth happens at counts 8, 16, 32 and so on: at count 8, 8 & 7 is 0 and the room becomes
    // 16; at count 9, 9 & 8 is not 0 and the item goes into existing room.
    if (!items || (count >= 8 && (count & (count - 1)) == 0)) {
        uint64_t room = count < 8 ? 8 : uint64_t{count} * 2;
        auto* grown = static_cast<T*>(engine_malloc(sizeof(T) * room));
        if (!grown) return false;
        // Items move as raw bytes, so T must be a type that memcpy may copy; pointers inside
        // simply change hands.
        if (items) std::memcpy(static_cast<void*>(grown), items, sizeof(T) * count);
        engine_free(items);
        items = grown;
    }
    items[count++] = value;
    return true;
}

// Growable byte buffer for lists.
struct byte_list {
    uint8_t* data;
    size_t len;
    size_t cap;
};
// Appends n bytes, doubling the capacity from 64 until they fit. Eight int64 values fill the first
// 64 bytes and the ninth grows the buffer to 128. On failure the old contents stay valid.
bool list_append(byte_list& l, const void* bytes, size_t n) {
    if (l.len + n > l.cap) {
        size_t cap = l.cap ? l.cap * 2 : 64;
        while (cap < l.len + n) cap *= 2;
        auto* grown = static_cast<uint8_t*>(engine_malloc(cap));
        if (!grown) return false;
        if (l.data) std::memcpy(grown, l.data, l.len);
        engine_free(l.data);
        l.data = grown;
        l.cap = cap;
    }
    std::memcpy(l.data + l.len, bytes, n);
    l.len += n;
    return true;
}
// Resets the list as well, so it can be filled again or freed a second time without touching the
// old buffer.
void list_free(byte_list& l) {
    engine_free(l.data);
    l = byte_list{};
}

// int64 values (packed or one per call) into a list.
bool cb_int64s(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* l = static_cast<byte_list*>(*arg);
    // Nanopb may call this once with a packed run or once per value. Appending until the stream is
    // empty handles both and keeps the file's order.
    while (s->bytes_left) {
        uint64_t v = 0;
        if (!pb_decode_varint(s, &v)) return false;
        int64_t value = static_cast<int64_t>(v);
        if (!list_append(*l, &value, sizeof(value))) return false;
    }
    return true;
}

// The fp32 counterpart of cb_int64s: values are fixed 4-byte words, so the list length is four
// times the number of floats.
bool cb_floats(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* l = static_cast<byte_list*>(*arg);
    while (s->bytes_left) {
        float f = 0;
        if (!pb_decode_fixed32(s, &f)) return false;
        if (!list_append(*l, &f, sizeof(f))) return false;
    }
    return true;
}

}  // namespace

// Maps the data type numbers of ONNX TensorProto to engine codes. 0 means unsupported: bool (9)
// and double (11), for example, have no case here.
uint16_t loader_map_onnx_type(int32_t onnx_type) {
    switch (onnx_type) {
        case 1: return ENGINE_DT_FP32;
        case 2: return ENGINE_DT_UINT8;
        case 3: return ENGINE_DT_INT8;
        case 4: return ENGINE_DT_UINT16;
        case 5: return ENGINE_DT_INT16;
        case 6: return ENGINE_DT_INT32;
        case 7: return ENGINE_DT_INT64;
        case 10: return ENGINE_DT_FP16;
        case 12: return ENGINE_DT_UINT32;
        case 13: return ENGINE_DT_UINT64;
        case 16: return ENGINE_DT_BF16;
        default: return 0;
    }
}

namespace {

// An unsupported type is logged and leaves the tensor's dtype as it was; the load goes on.
void apply_onnx_type(engine_tensor* t, int32_t onnx_type) {
    uint16_t code = loader_map_onnx_type(onnx_type);
    if (code == 0) {
        ENGINE_LOG(2, "%sCannot support onnx tensor data type {%d}.\n", k_loader, onnx_type);
        return;
    }
    t->dtype = code;
}

// Shared by the passes. The model buffer is borrowed and must stay valid until loader_load_model
// returns.
struct load_state {
    engine_graph* g;
    const uint8_t* buffer;
    size_t size;
};

// ---- pass 1: initializers ----

struct tensor_read {
    engine_tensor* t;
    byte_list raw;      // raw_data or float_data contents, whichever came last
    // Tells a tensor without contents (0) from one whose contents are present but empty.
    int kind;           // 0 none, 1 raw_data, 2 float_data
    uint32_t dims;      // dims seen
    bool too_many_dims;
};

bool cb_dims(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* r = static_cast<tensor_read*>(*arg);
    while (s->bytes_left) {
        uint64_t v = 0;
        if (!pb_decode_varint(s, &v)) return false;
        // The limit is checked before the write, so dims stays within its ENGINE_MAX_DIMS entries.
        // The count lives in the record because unpacked dims arrive one per call.
        if (r->dims >= ENGINE_MAX_DIMS) {
            engine_log_check(2, k_loader, "{dim_count} < {8}", "Read %s {size: %zu} of ONNX model failed.", "dims",
                             static_cast<size_t>(r->dims + 1));
            return false;
        }
        r->t->dims[r->dims++] = static_cast<int32_t>(static_cast<uint32_t>(v));
        r->t->dim_count = r->dims;
    }
    return true;
}

bool cb_raw(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* r = static_cast<tensor_read*>(*arg);
    // A raw_data field replaces what came before it, float data included.
    list_free(r->raw);
    // Set before the test for an empty field, so an empty raw_data still goes through the size
    // check in cb_initializer.
    r->kind = 1;
    size_t n = s->bytes_left;
    if (n == 0) return true;
    r->raw.data = static_cast<uint8_t*>(engine_malloc(n));
    if (!r->raw.data || !pb_read(s, r->raw.data, n)) {
        engine_log_check(2, k_loader, "{status} != {1}", "Read %s {size: %zu} of ONNX model failed.", "raw data", n);
        return false;
    }
    r->raw.len = r->raw.cap = n;
    return true;
}

bool cb_float_data(pb_istream_t* s, const pb_field_t* f, void** arg) {
    auto* r = static_cast<tensor_read*>(*arg);
    // The first float call after something else drops the old contents; further calls append,
    // since unpacked floats come one at a time.
    if (r->kind != 2) {
        list_free(r->raw);
        r->kind = 2;
    }
    // cb_floats expects a pointer to a list pointer, while this callback's own argument points to
    // the whole record.
    void* list = &r->raw;
    return cb_floats(s, f, &list);
}

// Integer data fields are skipped, not stored: a null target makes pb_read consume the bytes. A
// tensor with no other contents then keeps kind 0 and gets no data from this pass.
bool cb_ignored_numbers(pb_istream_t* s, const pb_field_t*, void**) {
    size_t n = s->bytes_left;
    ENGINE_LOG(3, "%sRead %s {size: %zu} of ONNX model failed.", k_loader, "none raw data", n);
    return pb_read(s, nullptr, n);
}

bool cb_tensor_name(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* r = static_cast<tensor_read*>(*arg);
    return read_text(s, &r->t->name);
}

bool cb_initializer(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* st = static_cast<load_state*>(*arg);
    // The tensor belongs to the graph from here on. The error paths below release just the
    // contents that have not been handed over yet.
    engine_tensor* t = loader_add_const_tensor(st->g);
    if (!t) {
        engine_log_check(2, k_loader, "{tensor} == {((void *)0)}", "Add {%s} of ONNX model failed.", "const tensor");
        return false;
    }
    tensor_read r{t, {}, 0, 0, false};
    zvm_Tensor m = zvm_Tensor_init_zero;
    m.dims.funcs.decode = cb_dims;
    m.dims.arg = &r;
    m.raw_data.funcs.decode = cb_raw;
    m.raw_data.arg = &r;
    m.float_data.funcs.decode = cb_float_data;
    m.float_data.arg = &r;
    m.int32_data.funcs.decode = cb_ignored_numbers;
    m.int64_data.funcs.decode = cb_ignored_numbers;
    m.uint64_data.funcs.decode = cb_ignored_numbers;
    m.name.funcs.decode = cb_tensor_name;
    m.name.arg = &r;
    if (!pb_decode(s, zvm_Tensor_fields, &m)) {
        list_free(r.raw);
        decode_failed("TensorProto");
        return false;
    }
    // The kind of contents gives a default type, and an explicit data_type overrides it. Both must
    // come before tensor_byte_size, whose result depends on the type.
    if (r.kind == 1) t->dtype = ENGINE_DT_UINT8;
    if (r.kind == 2) t->dtype = ENGINE_DT_FP32;
    if (m.has_data_type) apply_onnx_type(t, m.data_type);
    if (r.kind != 0) {
        // The contents must fill the shape exactly: operators read byte-size bytes.
        uint64_t want = tensor_byte_size(t);
        // An FP32 tensor of shape 2x3 needs 24 bytes; five floats give 20 and fail the load.
        if (r.raw.len != want) {
            engine_log_check(2, k_loader, "{data size} == {byte size}",
                             "Tensor {name: %s} holds %zu bytes, its shape and type need %llu.", safe(t->name),
                             r.raw.len, static_cast<unsigned long long>(want));
            list_free(r.raw);
            return false;
        }
        // The buffer changes owner without a copy, so r.raw must not be freed after this. Empty
        // contents leave data null and data_owned 0.
        t->data = r.raw.data;
        t->data_owned = r.raw.data ? 1 : 0;
    }
    return true;
}

// ---- pass 2: value infos ----

bool cb_value_info(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* st = static_cast<load_state*>(*arg);
    // UINT8 is the type that remains when the value info gives no element type or an unsupported
    // one.
    engine_tensor* t = tensor_create(st->g, nullptr, ENGINE_DT_UINT8);
    if (!t) {
        engine_log_check(2, k_loader, "{tensor} == {((void *)0)}", "Add {%s} of ONNX model failed.", "tensor");
        return false;
    }
    zvm_ValueInfo m = zvm_ValueInfo_init_zero;
    // The name is read straight into the tensor, so there is no temporary to free on the error
    // path.
    set_text(m.name, &t->name);
    if (!pb_decode(s, zvm_ValueInfo_fields, &m)) {
        decode_failed("graph variable ValueInfo");
        return false;
    }
    if (m.has_type && m.type.has_tensor_type) {
        const zvm_TypeTensor& tt = m.type.tensor_type;
        if (tt.has_shape) {
            t->dim_count = tt.shape.dim_count;
            // A dimension without a number, such as a symbolic one, becomes 0.
            for (pb_size_t i = 0; i < tt.shape.dim_count; ++i)
                t->dims[i] = tt.shape.dim[i].has_dim_value
                                 ? static_cast<int32_t>(static_cast<uint32_t>(tt.shape.dim[i].dim_value))
                                 : 0;
        }
        if (tt.has_elem_type) apply_onnx_type(t, tt.elem_type);
    }
    return true;
}

// ---- passes 3 and 5: graph inputs and outputs ----

// The tensor a graph input or output names (its name in `*name`); null, logged, when there is none.
engine_tensor* read_io_tensor(pb_istream_t* s, const load_state* st, char** name) {
    // `*name` may be set even when the result is null, so callers free it on both paths. The
    // lookup finds tensors that the first two passes created.
    zvm_ValueInfo m = zvm_ValueInfo_init_zero;
    set_text(m.name, name);
    if (!pb_decode(s, zvm_ValueInfo_fields, &m)) {
        decode_failed("ValueInfo");
        return nullptr;
    }
    engine_tensor* t = graph_tensor(st->g, graph_find_tensor(st->g, *name));
    if (!t) engine_log_check(2, k_loader, "{tensor} == {((void *)0)}", "Decode {%s} of ONNX model failed.", "ValueInfo");
    return t;
}

bool cb_graph_input(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* st = static_cast<load_state*>(*arg);
    char* name = nullptr;
    engine_tensor* t = read_io_tensor(s, st, &name);
    bool ok = t != nullptr;
    if (ok) {
        // The graph input becomes a node of its own, with the named tensor as its output 0; the
        // tensor is then registered as a graph input by its id.
        engine_node* n = node_create(st->g, name, ENGINE_OP_INPUT, 0);
        if (!n) {
            ENGINE_LOG(2, "Create input node failed.");
            ok = false;
        } else if (builder_bind_output(n, t, 0) != 0) {
            check_fail("{ret} != {0}", "Set node output tensor failed.");
            ok = false;
        } else if (graph_add_input(st->g, t->id) != 0) {
            decode_failed("add graph input");
            ok = false;
        }
    }
    // The name is still this function's after node_create, so it is freed whether or not the node
    // was made.
    engine_free(name);
    return ok;
}

bool cb_graph_output(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* st = static_cast<load_state*>(*arg);
    char* name = nullptr;
    engine_tensor* t = read_io_tensor(s, st, &name);
    bool ok = t != nullptr;
    // The test needs the input and node passes to have run, since producer is looked at here and
    // not later.
    if (ok && t->producer < 0) {
        // A graph output must come from a node: nothing would ever write it.
        engine_log_check(2, k_loader, "{producer} != {-1}", "Graph output {name: %s} has no producer node.",
                         safe(name));
        ok = false;
    }
    if (ok && graph_add_output(st->g, t->id) != 0) {
        decode_failed("add graph output");
        ok = false;
    }
    engine_free(name);
    return ok;
}

// ---- pass 4: nodes ----

struct attr_read {
    char* name;
    char* s;
    size_t s_len;
    byte_list ints;
    byte_list floats;
};

bool cb_attr_s(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* a = static_cast<attr_read*>(*arg);
    size_t n = s->bytes_left;
    if (!read_text(s, &a->s, &a->s_len)) {
        engine_log_check(2, k_loader, "{status} != {1}", "Read %s {size: %zu} of ONNX model failed.",
                         "AttributeProto string", n);
        return false;
    }
    return true;
}

// An attribute's list field into `list`; a failure logs the list's check line.
bool read_attr_list(pb_istream_t* s, const pb_field_t* f, byte_list* list,
                    bool (*read)(pb_istream_t*, const pb_field_t*, void**), const char* check, const char* what) {
    // The reader takes a pointer to an argument pointer, so the list's address goes into a local
    // variable first.
    void* arg = list;
    if (read(s, f, &arg)) return true;
    // The size logged is what was still unread when the reader gave up, not the length of the
    // field.
    engine_log_check(2, k_loader, check, "Read %s {size: %zu} of ONNX model failed.", what,
                     static_cast<size_t>(s->bytes_left));
    return false;
}

bool cb_attr_ints(pb_istream_t* s, const pb_field_t* f, void** arg) {
    return read_attr_list(s, f, &static_cast<attr_read*>(*arg)->ints, cb_int64s, "{new_int64_list} == {((void *)0)}",
                          "AttributeProto int64 array");
}

bool cb_attr_floats(pb_istream_t* s, const pb_field_t* f, void** arg) {
    return read_attr_list(s, f, &static_cast<attr_read*>(*arg)->floats, cb_floats, "{new_fp32_list} == {((void *)0)}",
                          "AttributeProto fp32 array");
}

// Frees the payload that `kind` names; the scalar kinds own no memory besides the name. The record
// is then reset, so no stale pointer remains in it.
void free_attribute(loader_attribute& a) {
    engine_free(a.name);
    if (a.kind == ATTR_STRING) engine_free(a.value.s);
    if (a.kind == ATTR_INTS) engine_free(a.value.ints);
    if (a.kind == ATTR_FLOATS) engine_free(a.value.floats);
    a = loader_attribute{};
}

// Owns everything read for one node until free_node_read. The operator loaders get pointers into
// it, so they must copy what they want to keep.
struct node_read {
    loader_name_list inputs;
    loader_name_list outputs;
    loader_attribute_list attrs;
    char* name;
    char* op_type;
};

// When this fails the caller still owns the name and has to free it.
bool append_name(loader_name_list& l, char* name) { return append_item(l.items, l.count, name); }

bool cb_io_name(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* l = static_cast<loader_name_list*>(*arg);
    size_t n = s->bytes_left;
    char* name = nullptr;
    if (!read_text(s, &name)) {
        engine_log_check(2, k_loader, "{status} != {1}", "Read %s {size: %zu} of ONNX model io names failed.", "string",
                         n);
        return false;
    }
    // Later names move up: inputs "a", "" and "b" give a count of 2, with "b" at index 1.
    if (!name) return true;  // an empty name is not listed
    if (!append_name(*l, name)) {
        engine_free(name);
        engine_log_check(2, k_loader, "{status} != {1}", "Read %s {size: %zu} of ONNX model io names failed.", "string",
                         n);
        return false;
    }
    return true;
}

bool cb_attribute(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* nr = static_cast<node_read*>(*arg);
    attr_read a{};
    zvm_Attribute m = zvm_Attribute_init_zero;
    set_text(m.name, &a.name);
    m.s.funcs.decode = cb_attr_s;
    m.s.arg = &a;
    m.ints.funcs.decode = cb_attr_ints;
    m.ints.arg = &a;
    m.floats.funcs.decode = cb_attr_floats;
    m.floats.arg = &a;
    bool ok = pb_decode(s, zvm_Attribute_fields, &m);
    if (!ok) decode_failed("AttributeProto");
    loader_attribute rec{};
    if (ok) {
        // The list and string kinds as they arrived (the last one wins), then i, then f over them.
        rec.name = a.name;
        // Ownership moves to rec. Pointers that move are cleared in `a`, so that the cleanup at
        // the end does not free them again.
        a.name = nullptr;
        // The tests run floats, ints, string, and the first one with contents is taken; the rest
        // is freed at the end. Twelve bytes of floats give size 3.
        if (a.floats.len) {
            rec.kind = ATTR_FLOATS;
            rec.size = a.floats.len / sizeof(float);
            rec.value.floats = reinterpret_cast<float*>(a.floats.data);
            a.floats = byte_list{};
        } else if (a.ints.len) {
            rec.kind = ATTR_INTS;
            rec.size = a.ints.len / sizeof(int64_t);
            rec.value.ints = reinterpret_cast<int64_t*>(a.ints.data);
            a.ints = byte_list{};
        } else if (a.s) {
            rec.kind = ATTR_STRING;
            rec.size = a.s_len;
            rec.value.s = a.s;
            a.s = nullptr;
        }
        // A scalar replaces a list or string, whose buffer has to go first because the value is
        // about to be overwritten. With both i and f present the result is ATTR_FLOAT. With no
        // payload at all the record keeps its zero kind and just a name.
        if (m.has_i || m.has_f) {
            if (rec.kind == ATTR_FLOATS) engine_free(rec.value.floats);
            if (rec.kind == ATTR_INTS) engine_free(rec.value.ints);
            if (rec.kind == ATTR_STRING) engine_free(rec.value.s);
            rec.size = 1;
            if (m.has_i) {
                rec.kind = ATTR_INT;
                rec.value.i = m.i;
            }
            if (m.has_f) {
                rec.kind = ATTR_FLOAT;
                rec.value.f = m.f;
            }
        }
        if (!append_item(nr->attrs.items, nr->attrs.count, rec)) {
            // The record did not reach the list, so its name and payload are still owned here.
            free_attribute(rec);
            ok = false;
        }
    }
    engine_free(a.name);
    engine_free(a.s);
    list_free(a.ints);
    list_free(a.floats);
    return ok;
}

using op_loader = int (*)(engine_graph*, const char*, const loader_name_list*, const loader_name_list*,
                          const loader_attribute_list*);
struct op_entry {
    const char* op_type;
    op_loader load;
};
// The operators that can be loaded, matched by exact op_type. A new operator needs a row here and
// a loader with the op_loader signature.
constexpr op_entry k_ops[] = {
    {"qev mode", loader_load_kestrum},
    {"ZvProposal", loader_load_proposal},
    {"ZvQuantizedSpatialTransformer", loader_load_spatial_transform},
    {"ZvRoiAlign", loader_load_roi_align},
    {"ZvQuantizedBEVPoolV2", loader_load_bevpoolv2},
};

void free_node_read(node_read& nr) {
    for (uint32_t i = 0; i < nr.inputs.count; ++i) engine_free(nr.inputs.items[i]);
    for (uint32_t i = 0; i < nr.outputs.count; ++i) engine_free(nr.outputs.items[i]);
    for (uint32_t i = 0; i < nr.attrs.count; ++i) free_attribute(nr.attrs.items[i]);
    engine_free(nr.inputs.items);
    engine_free(nr.outputs.items);
    engine_free(nr.attrs.items);
    engine_free(nr.name);
    engine_free(nr.op_type);
}

bool cb_node(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* st = static_cast<load_state*>(*arg);
    node_read nr{};
    zvm_Node m = zvm_Node_init_zero;
    m.input.funcs.decode = cb_io_name;
    m.input.arg = &nr.inputs;
    m.output.funcs.decode = cb_io_name;
    m.output.arg = &nr.outputs;
    set_text(m.name, &nr.name);
    set_text(m.op_type, &nr.op_type);
    m.attribute.funcs.decode = cb_attribute;
    m.attribute.arg = &nr;
    bool ok = pb_decode(s, zvm_Node_fields, &m);
    if (!ok) decode_failed("NodeProto");
    if (ok) {
        op_loader load = nullptr;
        for (const auto& e : k_ops)
            if (nr.op_type && std::strcmp(nr.op_type, e.op_type) == 0) {
                load = e.load;
                break;
            }
        // A missing op_type or one without a row in k_ops counts as -1, so an unknown operator
        // stops the whole load.
        int ret = load ? load(st->g, nr.name, &nr.inputs, &nr.outputs, &nr.attrs) : -1;
        if (ret != 0) {
            ENGINE_LOG(2, "%sHalt when {ret} != {0}. ", k_loader);
            ENGINE_LOG(2, "Add graph node {name: %s} failed.\n", safe(nr.name));
            engine_log_check(2, k_loader, "{status} != {1}", "Transform node op {type: %s, name: %s} failed.",
                             safe(nr.op_type), safe(nr.name));
            ok = false;
        }
    }
    // Runs on success as well: the loader had its chance to copy, and nothing in nr outlives this
    // call.
    free_node_read(nr);
    return ok;
}

// ---- pass 7: metadata ----

struct meta_read {
    char* key;
    char* value;
    size_t value_len;
};

bool cb_meta_value(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* r = static_cast<meta_read*>(*arg);
    return read_text(s, &r->value, &r->value_len);
}

bool cb_metadata(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* st = static_cast<load_state*>(*arg);
    meta_read r{};
    zvm_StringStringEntry m = zvm_StringStringEntry_init_zero;
    set_text(m.key, &r.key);
    m.value.funcs.decode = cb_meta_value;
    m.value.arg = &r;
    bool ok = pb_decode(s, zvm_StringStringEntry_fields, &m);
    if (!ok) {
        decode_failed("StringEntryProto");
    } else if (!r.value || r.value_len == 0) {
        // An entry without a value is logged and skipped; it does not fail the load.
        ENGINE_LOG(4, "%sModel has meta filed {name: %s}, but data is null.\n", k_loader, safe(r.key));
    } else {
        // Four base64 characters carry three bytes: a value of 8 characters needs at most 6, and 7
        // are reserved.
        auto* bytes = static_cast<uint8_t*>(engine_malloc(r.value_len * 3 / 4 + 1));
        if (bytes) {
            size_t n = base64_decode(r.value, r.value_len, bytes);
            if (n > 0) loader_add_extra_tensor(st->g, r.key, bytes, n);  // a failure is logged, not fatal
        }
        // loader_add_extra_tensor stores its own copy, so the decode buffer can go at once.
        engine_free(bytes);
    }
    engine_free(r.key);
    engine_free(r.value);
    return ok;
}

// ---- pass 8: model extra ----

struct qev_input_read {
    char* name;
    char* data_key;
};

struct stride_pair {
    char* key;
    char* tensor;
};

// What one batch of a subgraph needs: the name of its blob tensor, its batch size, one shared
// input and the stride inputs. It owns its strings until free_meta.
struct qev_meta_read {
    char* blob;
    int32_t batch;
    char* shared_key;
    char* shared_tensor;
    uint32_t stride_count;
    stride_pair strides[KESTRUM_MAX_STRIDES];
    bool too_many_strides;
};

// Resets the record after freeing, stride_count included, so the freed pointers are not reachable
// through it.
void free_meta(qev_meta_read& r) {
    engine_free(r.blob);
    engine_free(r.shared_key);
    engine_free(r.shared_tensor);
    for (uint32_t i = 0; i < r.stride_count; ++i) {
        engine_free(r.strides[i].key);
        engine_free(r.strides[i].tensor);
    }
    r = qev_meta_read{};
}

bool cb_qev_input(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* meta = static_cast<qev_meta_read*>(*arg);
    qev_input_read in{};
    zvx_DotQevInput m = zvx_DotQevInput_init_zero;
    set_text(m.name, &in.name);
    set_text(m.const_data_key, &in.data_key);
    // Both key fields write to data_key. If a message carries both, read_text frees the earlier
    // one and the later one in the file stays.
    set_text(m.dyn_param_expr_key, &in.data_key);
    bool ok = pb_decode(s, zvx_DotQevInput_fields, &m);
    if (!ok) {
        decode_failed("DotQevInput");
    } else if (m.type == 0) {
        // A later input of type 0 replaces an earlier one in the same batch, so the old strings
        // are freed first.
        engine_free(meta->shared_key);
        engine_free(meta->shared_tensor);
        meta->shared_key = in.name;
        meta->shared_tensor = in.data_key;
        in = qev_input_read{};
    } else if (m.type == 2) {
        if (meta->stride_count >= KESTRUM_MAX_STRIDES) {
            // Recorded instead of failing here; apply_subgraph logs the limit and refuses the
            // subgraph.
            meta->too_many_strides = true;
        } else {
            meta->strides[meta->stride_count++] = stride_pair{in.name, in.data_key};
            in = qev_input_read{};
        }
    }
    // Frees what was not moved into the batch record: inputs of other types, strides over the
    // limit and failed decodes. Moved strings were cleared above.
    engine_free(in.name);
    engine_free(in.data_key);
    return ok;
}

// Holds a fixed number of batches, so the count must be checked before a slot is written; too_many
// remembers an excess for apply_subgraph.
struct subgraph_read {
    char* name;
    uint32_t count;
    qev_meta_read metas[KESTRUM_MAX_BATCH];
    bool too_many;
};

bool cb_dotqev(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* sg = static_cast<subgraph_read*>(*arg);
    qev_meta_read r{};
    zvx_DotQevMeta m = zvx_DotQevMeta_init_zero;
    set_text(m.qev_key, &r.blob);
    m.extra_inputs.funcs.decode = cb_qev_input;
    m.extra_inputs.arg = &r;
    if (!pb_decode(s, zvx_DotQevMeta_fields, &m)) {
        free_meta(r);
        decode_failed("DotQevMeta");
        return false;
    }
    r.batch = m.batch;
    if (sg->count >= KESTRUM_MAX_BATCH) {
        sg->too_many = true;
        free_meta(r);
        // Returning true lets the rest of the message decode.
        return true;
    }
    // The struct copy hands the strings over to sg, so r must not be freed afterwards.
    sg->metas[sg->count++] = r;
    return true;
}

// Lets the nested callbacks reach two targets: the graph for subgraphs and the list for tensor
// extras.
struct extra_state {
    load_state* st;
    engine_tensor_extra_list* list;
};

// Gives the node one more input: a one-element UINT32 tensor named after the source tensor plus
// "_offset". Tensor and producer node get the same name. False means a step failed, which was
// logged.
bool add_offset_tensor(engine_graph* g, engine_node* n, uint32_t tensor_id) {
    engine_tensor* source = graph_tensor(g, tensor_id);
    char* name = source ? builder_make_name(source->name, "_offset") : nullptr;
    engine_tensor* t = name ? loader_add_const_tensor(g) : nullptr;
    bool ok = t != nullptr;
    if (ok) {
        int32_t dim = 1;
        t->role = ENGINE_ROLE_INPUT;
        t->dtype = ENGINE_DT_UINT32;
        ok = tensor_set_dims(t, &dim, 1) == 0 && tensor_set_name(t, name) == 0 &&
             node_set_name(graph_node(g, t->producer), name) == 0 &&
             builder_bind_input(n, t, static_cast<int32_t>(n->input_count)) == 0;
    }
    if (!ok) {
        ENGINE_LOG(3, "%sLoad model extra failed. Cannot create io offset tensor {name: %s}.\n", k_loader, safe(name));
        ENGINE_LOG(3, "%sLoad model extra failed. Cannot create io offset tensor.\n", k_loader);
    }
    engine_free(name);
    return ok;
}

// The content of the tensor named `name`, copied and zero-terminated; null when there is none.
char* tensor_text(engine_graph* g, const char* name) {
    engine_tensor* t = graph_tensor(g, graph_find_tensor(g, name));
    // Null covers both a missing tensor and one without data; the stride code treats the two
    // alike.
    if (!t || !t->data) return nullptr;
    size_t n = static_cast<size_t>(tensor_byte_size(t));
    auto* text = static_cast<char*>(engine_malloc(n + 1));
    if (!text) return nullptr;
    std::memcpy(text, t->data, n);
    // Tensor contents have no terminator of their own, but the expression is kept as a C string.
    text[n] = 0;
    return text;
}

// Writes a subgraph's batches into the NPU node it names, then adds the offset inputs and sorts
// the batches. Strings are duplicated, so sg can be freed afterwards whatever the result.
bool apply_subgraph(engine_graph* g, subgraph_read& sg) {
    engine_node* n = graph_node(g, graph_find_node(g, sg.name));
    if (!n) {
        engine_log_check(2, k_loader, "{node} == {((void *)0)}", "Decode {%s} of ONNX model failed.", "Subgraph->node");
        return false;
    }
    // The batch entries live in a Kestrum node's record only.
    if (n->op_type != ENGINE_OP_KESTRUM || !n->params) {
        engine_log_check(2, k_loader, "{node->type} == {4}", "Subgraph {name: %s} does not name an NPU node.",
                         safe(sg.name));
        return false;
    }
    auto* p = static_cast<kestrum_params*>(n->params);
    if (sg.too_many) {
        ENGINE_LOG(3, "%sCount of model batch large than %d is not supported.\n", k_loader, KESTRUM_MAX_BATCH);
        return false;
    }
    // A second subgraph for the same node is refused before it could overwrite the first one's
    // entries.
    if (p->batch_count != 0) {
        engine_log_check(2, k_loader, "{batch_count} == {0}", "Subgraph {name: %s} is given twice.", safe(sg.name));
        return false;
    }
    // Without batches the node keeps zero entries and gets no offset inputs.
    if (sg.count == 0) return true;
    auto* entries = static_cast<kestrum_batch_entry*>(engine_calloc(sg.count, sizeof(kestrum_batch_entry)));
    if (!entries) return false;
    // The entries belong to the node's record from here, which is why the error returns below do
    // not free them.
    p->entries = entries;
    p->batch_count = static_cast<uint8_t>(sg.count);
    for (uint32_t i = 0; i < sg.count; ++i) {
        qev_meta_read& r = sg.metas[i];
        int32_t blob = graph_find_tensor(g, r.blob);
        // Batch and blob index are both stored in 16 bits, so the range test must come before the
        // casts: batch 1 to 65535, index 0 to 65535.
        if (blob < 0 || blob > UINT16_MAX || r.batch < 1 || r.batch > UINT16_MAX) {
            engine_log_check(2, k_loader, "{blob tensor} != {((void *)0)}",
                             "Subgraph {name: %s} batch {%d} names blob {%s}, which is not a tensor or not valid.",
                             safe(sg.name), r.batch, safe(r.blob));
            return false;
        }
        entries[i].batch = static_cast<uint16_t>(r.batch);
        entries[i].blob_index = static_cast<uint16_t>(blob);
        // The node has room for one shared input, and the first batch that brings a key supplies
        // it.
        if (r.shared_key && !p->shared_key) {
            p->shared_key = engine_strdup(r.shared_key);
            p->shared_tensor_name = engine_strdup(r.shared_tensor);
        }
        if (r.too_many_strides) {
            ENGINE_LOG(3, "%sCount of model io stride  large than %d is not supported.\n", k_loader, KESTRUM_MAX_STRIDES);
            return false;
        }
        if (r.stride_count) {
            entries[i].strides = static_cast<kestrum_stride*>(engine_calloc(r.stride_count, sizeof(kestrum_stride)));
            if (!entries[i].strides) return false;
            for (uint32_t k = 0; k < r.stride_count; ++k) {
                kestrum_stride& e = entries[i].strides[k];
                // Raised before the strings are set, so on an early return the count also covers
                // the stride that was being filled.
                entries[i].stride_count = static_cast<uint8_t>(k + 1);
                e.key = engine_strdup(r.strides[k].key);
                e.expr = tensor_text(g, r.strides[k].tensor);
                if (!e.expr) {
                    engine_log_check(2, k_loader, "{expression} != {((void *)0)}",
                                     "Stride {key: %s} of subgraph {name: %s} names no tensor {%s} with data.",
                                     safe(r.strides[k].key), safe(sg.name), safe(r.strides[k].tensor));
                    return false;
                }
            }
        }
    }
    // One offset input per input and output the node had before.
    uint32_t inputs = n->input_count, outputs = n->output_count;
    uint32_t* ids = static_cast<uint32_t*>(engine_malloc(sizeof(uint32_t) * (inputs + outputs)));
    if (!ids) return false;
    std::memcpy(ids, n->inputs, sizeof(uint32_t) * inputs);
    std::memcpy(ids + inputs, n->outputs, sizeof(uint32_t) * outputs);
    bool offsets = true;
    for (uint32_t i = 0; i < inputs + outputs && offsets; ++i) offsets = add_offset_tensor(g, n, ids[i]);
    engine_free(ids);
    if (!offsets) return true;  // the rest of this subgraph is not applied; the load goes on
    // Sorts by descending batch with plain swaps, which carry the stride pointers along: 1, 4, 2
    // becomes 4, 1, 2 and then 4, 2, 1.
    for (uint32_t i = 0; i < sg.count; ++i)
        for (uint32_t j = i + 1; j < sg.count; ++j)
            if (entries[j].batch > entries[i].batch) {
                kestrum_batch_entry t = entries[i];
                entries[i] = entries[j];
                entries[j] = t;
            }
    return true;
}

bool cb_subgraph(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* es = static_cast<extra_state*>(*arg);
    subgraph_read sg{};
    zvx_Subgraph m = zvx_Subgraph_init_zero;
    set_text(m.name, &sg.name);
    m.dotqevs.funcs.decode = cb_dotqev;
    m.dotqevs.arg = &sg;
    bool ok = pb_decode(s, zvx_Subgraph_fields, &m);
    if (!ok) decode_failed("Subgraph");
    if (ok) ok = apply_subgraph(es->st->g, sg);
    engine_free(sg.name);
    // Runs after success and failure alike; apply_subgraph keeps no pointer into these records.
    for (uint32_t i = 0; i < sg.count; ++i) free_meta(sg.metas[i]);
    return ok;
}

// Translates the file's color space code into the number kept in engine_tensor_extra. A code
// without a case, such as 5, gives 0.
int32_t map_color_space(uint32_t code) {
    switch (code) {
        case 1: return 9;
        case 2: return 7;
        case 3: return 6;
        case 4: return 8;
        case 6: return 4;
        case 7: return 5;
        default: return 0;
    }
}

bool cb_tensor_extra(pb_istream_t* s, const pb_field_t*, void** arg) {
    auto* es = static_cast<extra_state*>(*arg);
    char* name = nullptr;
    zvx_TensorExtra m = zvx_TensorExtra_init_zero;
    set_text(m.name, &name);
    if (!pb_decode(s, zvx_TensorExtra_fields, &m)) {
        engine_free(name);
        decode_failed("TensorExtra");
        return false;
    }
    engine_tensor_extra_list* l = es->list;
    // A layout above 2 falls back to 0, and a nonzero stride is reduced to 1. The name's ownership
    // goes to the list entry if the append succeeds.
    const engine_tensor_extra e{name, m.layout <= 2 ? static_cast<int32_t>(m.layout) : 0, map_color_space(m.color_space),
                                m.stride ? 1 : 0, m.group};
    if (!append_item(l->items, l->count, e)) {
        engine_free(name);
        return false;
    }
    return true;
}

// For a list that never reached the graph: pass_extra calls it when the decode or the hand-over
// fails.
void free_extra_list(engine_tensor_extra_list* l) {
    if (!l) return;
    for (uint32_t i = 0; i < l->count; ++i) engine_free(l->items[i].name);
    engine_free(l->items);
    engine_free(l);
}

// ---- the passes ----

const char* k_pass_names[] = {"initializer tensor", "constant tensor", "input tensor",  "node",
                              "output tensor",      "morvane2 version", "meta data", "extra data"};

// Decodes the whole model from its first byte. Nanopb skips callback fields that have no decode
// function, so a pass sees just the fields it hooked into `m`.
bool decode_model(load_state& st, zvm_Model& m) {
    pb_istream_t s = pb_istream_from_buffer(st.buffer, st.size);
    if (!pb_decode(&s, zvm_Model_fields, &m)) {
        engine_log_check(2, k_loader, "{status} != {1}", "Decode {%s} of ONNX model {ptr: 0x%08x, size: %zu} failed.",
                         "ModelProto", static_cast<unsigned>(reinterpret_cast<uintptr_t>(st.buffer)), st.size);
        return false;
    }
    return true;
}

// The member pointer picks which repeated graph field gets the callback; the rest of a pass over a
// graph list is the same.
bool pass_graph_list(load_state& st, pb_callback_t zvm_Graph::*field, bool (*cb)(pb_istream_t*, const pb_field_t*, void**)) {
    zvm_Model m = zvm_Model_init_zero;
    (m.graph.*field).funcs.decode = cb;
    (m.graph.*field).arg = &st;
    return decode_model(st, m);
}

bool pass_initializers(load_state& st) { return pass_graph_list(st, &zvm_Graph::initializer, cb_initializer); }
bool pass_value_infos(load_state& st) { return pass_graph_list(st, &zvm_Graph::value_info, cb_value_info); }
bool pass_inputs(load_state& st) { return pass_graph_list(st, &zvm_Graph::input, cb_graph_input); }
bool pass_nodes(load_state& st) { return pass_graph_list(st, &zvm_Graph::node, cb_node); }
bool pass_outputs(load_state& st) { return pass_graph_list(st, &zvm_Graph::output, cb_graph_output); }

bool pass_version(load_state& st) {
    char* doc = nullptr;
    size_t len = 0;
    struct holder {
        char** text;
        size_t* len;
    } h{&doc, &len};
    zvm_Model m = zvm_Model_init_zero;
    // The lambda captures nothing, as nanopb needs a plain function pointer; text and length
    // travel through arg instead.
    m.doc_string.funcs.decode = [](pb_istream_t* s, const pb_field_t*, void** arg) {
        auto* hh = static_cast<holder*>(*arg);
        return read_text(s, hh->text, hh->len);
    };
    m.doc_string.arg = &h;
    if (!decode_model(st, m)) {
        engine_free(doc);
        return false;
    }
    if (doc) {
        // "<18 characters><version>\n<16 characters><commit>" -> "<version> <commit>".
        const char* newline = static_cast<const char*>(std::memchr(doc, '\n', len));
        size_t first = newline ? static_cast<size_t>(newline - doc) : len;
        size_t second = newline ? len - first - 1 : 0;
        // Both lines must be at least as long as their prefixes, or the subtractions below would
        // wrap around. A doc string of another form is logged and the load goes on.
        if (!newline || first < 18 || second < 16) {
            ENGINE_LOG(4, "%sModel doc string {size: %zu} does not hold a compiler version.\n", k_loader, len);
        } else {
            // The prefixes take 18 + 16 = 34 characters, the newline turns into the space, and the
            // terminator adds one back. For lines of 23 and 24 characters len is 48, and the
            // result is 5 + 1 + 8 + 1 = 15 bytes.
            size_t out_len = len - 33;
            auto* text = static_cast<char*>(engine_malloc(out_len));
            if (text) {
                size_t a = first - 18;
                std::memcpy(text, doc + 18, a);
                text[a] = ' ';
                std::memcpy(text + a + 1, newline + 1 + 16, second - 16);
                text[out_len - 1] = 0;
                loader_add_extra_tensor(st.g, "morvane2_version", text, out_len);
            }
            engine_free(text);
        }
    }
    engine_free(doc);
    return true;
}

bool pass_metadata(load_state& st) {
    zvm_Model m = zvm_Model_init_zero;
    m.metadata_props.funcs.decode = cb_metadata;
    m.metadata_props.arg = &st;
    return decode_model(st, m);
}

bool pass_extra(load_state& st) {
    // The metadata pass stores this tensor when the model has an entry of that name, so that pass
    // must come first.
    engine_tensor* extra = graph_extra_by_name(st.g, "extra_data");
    if (!extra) {
        ENGINE_LOG(4, "%sThe model does not have an extra info.\n", k_loader);
        return true;
    }
    auto* list = static_cast<engine_tensor_extra_list*>(engine_calloc(1, sizeof(engine_tensor_extra_list)));
    if (!list) return false;
    extra_state es{&st, list};
    zvx_ModelExtra m = zvx_ModelExtra_init_zero;
    m.tensor_extras.funcs.decode = cb_tensor_extra;
    m.tensor_extras.arg = &es;
    m.subgraphs.funcs.decode = cb_subgraph;
    m.subgraphs.arg = &es;
    size_t size = static_cast<size_t>(tensor_byte_size(extra));
    // Without data the stream gets length 0, so nothing is read through the null pointer.
    pb_istream_t s = pb_istream_from_buffer(static_cast<const pb_byte_t*>(extra->data), extra->data ? size : 0);
    if (!pb_decode(&s, zvx_ModelExtra_fields, &m)) {
        engine_log_check(2, k_loader, "{status} != {1}", "Decode {%s} of ONNX model {ptr: 0x%08x, size: %zu} failed.",
                         "model extra", static_cast<unsigned>(reinterpret_cast<uintptr_t>(extra->data)), size);
        // The graph does not know the list yet, so it has to be freed here together with the names
        // collected so far.
        free_extra_list(list);
        return false;
    }
    if (m.has_npu) {
        uint32_t mode = m.npu.model_type, compress = m.npu.compress_mode;
        loader_add_extra_tensor(st.g, "extra_npu_mode", &mode, sizeof(mode));
        loader_add_extra_tensor(st.g, "extra_compress_mode", &compress, sizeof(compress));
    }
    // The tensor stores the pointer itself, sizeof(list) bytes, not the list contents. On success
    // the list must therefore stay alive for whoever reads the pointer back; on failure nobody
    // else holds it.
    if (loader_add_extra_tensor(st.g, "QEV_IO_EXTRA", &list, sizeof(list)) != 0) free_extra_list(list);
    return true;
}

}  // namespace

// Stores a copy of `bytes` as a one-dimensional UINT8 extra tensor; the caller keeps its buffer.
// Returns 0, or -1 after a bad argument or a failed allocation, and some callers go on after -1.
int loader_add_extra_tensor(engine_graph* g, const char* name, const void* bytes, size_t size) {
    if (!name) {
        engine_log_check(2, k_loader, "{name} == {((void *)0)}", "Check extra tensor name {%s} failed.", "");
        return -1;
    }
    // The size becomes an int32_t dimension below, hence the upper limit. An empty buffer is
    // refused, so an extra tensor made here holds at least one byte.
    if (!bytes || size == 0 || size > INT32_MAX) {
        engine_log_check(2, k_loader, "{buffer} == {((void *)0)}", "Check extra tensor {name: %s} buffer failed.", name);
        return -1;
    }
    if (!g) return -1;
    // The copy is made before the tensor, so a failed allocation does not leave a tensor without
    // data in the graph.
    void* data = engine_memdup(bytes, size);
    if (!data) {
        engine_log_check(2, k_loader, "{tensor->data} == {((void *)0)}", "Malloc for extra tensor {name: %s} data failed.",
                         name);
        return -1;
    }
    engine_tensor* t = extra_tensor_create(g, name, ENGINE_DT_UINT8);
    if (!t) {
        engine_free(data);
        engine_log_check(2, k_loader, "{new_extra_list} == {((void *)0)}",
                         "Malloc for extra tensor list failed in extra tensor {name: %s}.", name);
        return -1;
    }
    int32_t dim = static_cast<int32_t>(size);
    tensor_set_dims(t, &dim, 1);
    t->data = data;
    t->data_owned = 1;
    return 0;
}

// Returns the number of bytes written, at most len * 3 / 4, and `out` needs that much room. Text
// that stops early gives the bytes decoded so far.
size_t base64_decode(const char* text, size_t len, uint8_t* out) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (!text || !out) return 0;
    size_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        int v = value(text[i]);
        if (v < 0) break;  // "=" or a character outside the alphabet ends the value
        // acc holds the bits not yet written. For "TWFu", T (19) and W (22) make 1238 in 12 bits:
        // 1238 >> 4 is 77, or 'M', and the low 4 bits, 6, wait for the next character. The whole
        // text gives "Man".
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<uint8_t>(acc >> bits);
            // Drops the bits just written, so acc stays small however long the text is.
            acc &= (1u << bits) - 1;
        }
    }
    return n;
}

// Returns 0 when the passes succeed and -1 at the first failure. Nodes and tensors added before a
// failure stay in the graph, and cleaning up is left to the caller.
int loader_load_model(engine_graph* g, const void* buffer, size_t size) {
    if (!g) {
        engine_log_check(2, k_loader, "{((void *)0)} == {graph}", "Pointer of graph is {0x%08x}.", 0u);
        return -1;
    }
    if (!buffer) {
        engine_log_check(2, k_loader, "{((void *)0)} == {buffer}", "Pointer of ONNX model buffer is {0x%08x}.", 0u);
        return -1;
    }
    if (size == 0) {
        engine_log_check(2, k_loader, "{size} == {0}", "Size of ONNX model proto is {%d}.", 0);
        return -1;
    }
    load_state st{g, static_cast<const uint8_t*>(buffer), size};
    // Inputs need the tensors of the first two passes, outputs need producers from the input and
    // node passes, and the extra pass needs both the nodes and the metadata.
    bool (*const passes[])(load_state&) = {pass_initializers, pass_value_infos, pass_inputs,   pass_nodes,
                                           pass_outputs,      pass_version,     pass_metadata, pass_extra};
    for (size_t i = 0; i < sizeof(passes) / sizeof(passes[0]); ++i) {
        if (!passes[i](st)) {
            engine_log_check(2, k_loader, "{ret} != {0}", "Load %s of model {ptr: 0x%08x, size: %zu} failed.",
                             k_pass_names[i], static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), size);
            return -1;
        }
    }
    return 0;
}
