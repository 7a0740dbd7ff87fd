// Model IO information: the card's description of a model's inputs and outputs, kept on the host
// and queried there.

#include "engine_exchange.hpp"
#include "engine_objects.hpp"
#include "quil_rt_engine_api.h"

namespace quil::rt::engine {
namespace {

using tensors = std::vector<eng::io_meta>;

// Which side a query works on, with the names of its inner lookups in log lines.
struct side {
    // Picks the tensor list in of(); the strings below only label log lines and do not affect a
    // lookup.
    bool input;
    const char* size;
    const char* name;
    const char* index;
    const char* data_type;
    const char* layout;
    const char* dims;
    // The reference points into m, so a caller must hold its share of the info object for as long
    // as it uses the list or a tensor from it.
    const tensors& of(const eng::meta& m) const { return input ? m.inputs : m.outputs; }
};
// The strings are matched to the fields by position and all have the same type, so a swapped pair
// would compile and only mislabel the log.
const side inputs{true, "get_input_size", "get_input_name", "get_input_index", "get_input_data_type",
                  "get_input_data_layout", "get_input_dims"};
const side outputs{false, "get_output_size", "get_output_name", "get_output_index", "get_output_data_type",
                   "get_output_data_layout", "get_output_dims"};

// The caller keeps the returned share for the whole query, so a destroy on another thread cannot
// free the tensors being read. On null, rc already holds the code to return.
std::shared_ptr<eng::meta> info_of(const char* func, quilrtEngineIOInfo handle, quilError& rc) {
    return find_object<eng::meta>(func, "ioInfo", handle, rc);
}

// The tensor at `index`, or null after the index message with `code`.
const eng::io_meta* tensor_at(const char* lookup, const tensors& list, s32 index, quilError code, quilError& rc) {
    // The cast lets one comparison cover negative indexes as well: -1 becomes 4294967295, which is
    // past the end of the list, and it is logged as that number.
    const auto i = static_cast<uint32_t>(index);
    if (i >= list.size()) {
        // The code is the caller's choice: group_at, used for sizes and dims, asks for
        // out-of-range, while the name, type and layout queries ask for illegal-parameter.
        rc = invalid_value(lookup, "index", i, code);
        return nullptr;
    }
    return &list[i];
}

// The tensor's entry of shape group `group`, or null after the index or group message.
const eng::io* group_at(const char* lookup, const tensors& list, s32 group, s32 index, quilError& rc) {
    // The index is resolved first because the groups belong to the tensor; with both wrong, the
    // index is the one reported.
    const eng::io_meta* t = tensor_at(lookup, list, index, QUIL_ERR_ENGINE_OUT_OF_RANGE, rc);
    if (t == nullptr)
        return nullptr;
    // The same unsigned test as for the index: with 2 groups, 0 and 1 pass, while 2 and -1 are
    // refused.
    const auto g = static_cast<uint32_t>(group);
    if (g >= t->groups.size()) {
        rc = invalid_value(lookup, "group", g, QUIL_ERR_ENGINE_OUT_OF_RANGE);
        return nullptr;
    }
    return &t->groups[g];
}

// Carries an error code in a size's 64-bit return type. The code is sign-extended, so a code of -5
// would become 0xFFFFFFFFFFFFFFFB and give -5 again when cast back to 32 bits.
u64 widened(quilError code) { return static_cast<u64>(static_cast<int64_t>(code)); }

u32 count(const char* func, quilrtEngineIOInfo handle, const side& s) {
    // The return type is spelled out because the shorter form of exported returns quilError. Count
    // and error code share the one u32, so failures come back as a number too, including that for
    // an exception.
    return exported<u32>(func, static_cast<u32>(QUIL_ERR_ENGINE_EXECUTE_FAIL), [&](const char* f) -> u32 {
        quilError rc = 0;
        auto info = info_of(f, handle, rc);
        return info ? static_cast<u32>(s.of(*info).size()) : static_cast<u32>(rc);
    });
}

u64 size_by_index(const char* func, quilrtEngineIOInfo handle, s32 group, s32 index, const side& s) {
    return exported<u64>(func, widened(QUIL_ERR_ENGINE_EXECUTE_FAIL), [&](const char* f) -> u64 {
        quilError rc = 0;
        auto info = info_of(f, handle, rc);
        if (!info)
            return widened(rc);
        // group_at sets rc whenever it gives null, so the code widened below is that of the check
        // that failed.
        const eng::io* g = group_at(s.size, s.of(*info), group, index, rc);
        return g ? g->size : widened(rc);
    });
}

const char* name_by_index(const char* func, quilrtEngineIOInfo handle, s32 index, const side& s) {
    // A name has no room for an error code: a bad handle, a bad index and an exception all give
    // null, and only the log tells them apart.
    return exported<const char*>(func, nullptr, [&](const char* f) -> const char* {
        quilError rc = 0;
        auto info = info_of(f, handle, rc);
        if (!info)
            return nullptr;
        const eng::io_meta* t = tensor_at(s.name, s.of(*info), index, QUIL_ERR_ENGINE_ILLEGAL_PARAM, rc);
        return t ? t->name.c_str() : nullptr;  // lives as long as the object
    });
}

s32 index_by_name(const char* func, quilrtEngineIOInfo handle, const char* name, const side& s) {
    // The index and the error codes share the return value; a found tensor gives its position,
    // starting at 0.
    return exported(func, [&](const char* f) -> s32 {
        quilError rc = 0;
        auto info = info_of(f, handle, rc);
        if (!info)
            return rc;
        if (name == nullptr)
            return null_pointer(f, "name");
        const tensors& list = s.of(*info);
        // The search is linear and the first match wins, so of two tensors with the same name the
        // later one is not found this way.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<s32>(i);
        return invalid_value(s.index, "name", name, QUIL_ERR_ENGINE_ILLEGAL_PARAM);
    });
}

// Data type or layout: the tensor's number as it came from the card.
template <typename Field>
quilError tensor_number(const char* func, quilrtEngineIOInfo handle, s32 index, s32* out, const char* out_name,
                        const char* lookup, const side& s, Field&& field) {
    // The handle is checked first, then the out pointer, then the index; *out is written only
    // after all three pass.
    return exported(func, [&](const char* f) -> quilError {
        quilError rc = 0;
        auto info = info_of(f, handle, rc);
        if (!info)
            return rc;
        // out_name is the exported call's parameter name, type or layout, for the log. The code is
        // illegal-parameter here, not the default null-pointer one that dims_of gives.
        if (out == nullptr)
            return null_pointer(f, out_name, QUIL_ERR_ENGINE_ILLEGAL_PARAM);
        const eng::io_meta* t = tensor_at(lookup, s.of(*info), index, QUIL_ERR_ENGINE_ILLEGAL_PARAM, rc);
        if (t == nullptr)
            return rc;
        *out = static_cast<s32>(field(*t));
        return 0;
    });
}

quilError dims_of(const char* func, quilrtEngineIOInfo handle, s32 group, s32 index, quilrtEngineIODims* dims,
                  const side& s) {
    return exported(func, [&](const char* f) -> quilError {
        quilError rc = 0;
        auto info = info_of(f, handle, rc);
        if (!info)
            return rc;
        if (dims == nullptr)
            return null_pointer(f, "dims");
        const eng::io* g = group_at(s.dims, s.of(*info), group, index, rc);
        if (g == nullptr)
            return rc;
        // Tested before the first write, so a refused shape leaves *dims untouched; a shape of
        // exactly QUIL_ENGINE_MAX_DIMS entries still fits.
        if (g->shape.size() > QUIL_ENGINE_MAX_DIMS)  // cut, they would name another shape
            return invalid_value(s.dims, "dims", g->shape.size(), QUIL_ERR_ENGINE_ILLEGAL_PARAM);
        // Entries past dimCount keep whatever the caller had there, so readers must stop at
        // dimCount. An empty shape succeeds with dimCount 0. Each dimension is narrowed to 32 bits
        // below.
        dims->dimCount = static_cast<s32>(g->shape.size());
        for (size_t k = 0; k < g->shape.size(); ++k)
            dims->dims[k] = static_cast<s32>(g->shape[k]);
        return 0;
    });
}

}  // namespace
}  // namespace quil::rt::engine

using namespace quil::rt::engine;

quilError quilrtEngineGetIOInfo(u64 modelId, quilrtEngineIOInfo* ioInfo) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        if (ioInfo == nullptr)
            return null_pointer(func, "ioInfo");
        // This is the one call here that asks the card; the other queries read the object it
        // creates. The caller has to release it with quilrtEngineDestroyIOInfo.
        return get_info(modelId, ioInfo);
    });
}

quilError quilrtEngineDestroyIOInfo(quilrtEngineIOInfo ioInfo) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (ioInfo == nullptr)
            return null_pointer(func, "ioInfo");
        // Name pointers handed out earlier die with the object, so callers must be done with them
        // before this call. A query already running holds its own share and can finish.
        if (!io_info_table::get().remove(ioInfo))
            return invalid_value(func, "ioInfo", reinterpret_cast<uintptr_t>(ioInfo));
        return 0;
    });
}

quilError quilrtEngineGetShapeGroupsCount(quilrtEngineIOInfo ioInfo, s32* count) {
    // The count is taken from the first input alone: with 3 groups there the answer is 3, whatever
    // the other tensors hold, and a model without inputs gives 0.
    return exported(__func__, [&](const char* func) -> quilError {
        quilError rc = 0;
        auto info = info_of(func, ioInfo, rc);
        if (!info)
            return rc;
        if (count == nullptr)
            return null_pointer(func, "count");
        *count = info->inputs.empty() ? 0 : static_cast<s32>(info->inputs[0].groups.size());
        return 0;
    });
}

// The wrappers differ only in the side they pass, and each hands over its own __func__ so the log
// names the call that was made.
u32 quilrtEngineGetNumInputs(quilrtEngineIOInfo ioInfo) { return count(__func__, ioInfo, inputs); }
u32 quilrtEngineGetNumOutputs(quilrtEngineIOInfo ioInfo) { return count(__func__, ioInfo, outputs); }

u64 quilrtEngineGetInputSizeByIndex(quilrtEngineIOInfo ioInfo, s32 group, s32 index) {
    return size_by_index(__func__, ioInfo, group, index, inputs);
}
u64 quilrtEngineGetOutputSizeByIndex(quilrtEngineIOInfo ioInfo, s32 group, s32 index) {
    return size_by_index(__func__, ioInfo, group, index, outputs);
}

const char* quilrtEngineGetInputNameByIndex(quilrtEngineIOInfo ioInfo, s32 index) {
    return name_by_index(__func__, ioInfo, index, inputs);
}
const char* quilrtEngineGetOutputNameByIndex(quilrtEngineIOInfo ioInfo, s32 index) {
    return name_by_index(__func__, ioInfo, index, outputs);
}

s32 quilrtEngineGetInputIndexByName(quilrtEngineIOInfo ioInfo, const char* name) {
    return index_by_name(__func__, ioInfo, name, inputs);
}
s32 quilrtEngineGetOutputIndexByName(quilrtEngineIOInfo ioInfo, const char* name) {
    return index_by_name(__func__, ioInfo, name, outputs);
}

namespace {
// The data type calls report the tensor's format field; the lambda picks the field so that
// tensor_number can serve both kinds of query with the same checks.
auto format_of = [](const quil::pkg::runtime::engine::io_meta& t) { return t.format; };
auto layout_of = [](const quil::pkg::runtime::engine::io_meta& t) { return t.layout; };
}  // namespace

quilError quilrtEngineGetInputDataType(quilrtEngineIOInfo ioInfo, s32 index, s32* type) {
    return tensor_number(__func__, ioInfo, index, type, "type", inputs.data_type, inputs, format_of);
}
quilError quilrtEngineGetOutputDataType(quilrtEngineIOInfo ioInfo, s32 index, s32* type) {
    return tensor_number(__func__, ioInfo, index, type, "type", outputs.data_type, outputs, format_of);
}
quilError quilrtEngineGetInputDataLayout(quilrtEngineIOInfo ioInfo, s32 index, s32* layout) {
    return tensor_number(__func__, ioInfo, index, layout, "layout", inputs.layout, inputs, layout_of);
}
quilError quilrtEngineGetOutputDataLayout(quilrtEngineIOInfo ioInfo, s32 index, s32* layout) {
    return tensor_number(__func__, ioInfo, index, layout, "layout", outputs.layout, outputs, layout_of);
}

quilError quilrtEngineGetInputDims(quilrtEngineIOInfo ioInfo, s32 group, s32 index, quilrtEngineIODims* dims) {
    // Group and index are both s32, so a swapped pair would compile; the order is group first, as
    // in size_by_index.
    return dims_of(__func__, ioInfo, group, index, dims, inputs);
}
quilError quilrtEngineGetOutputDims(quilrtEngineIOInfo ioInfo, s32 group, s32 index, quilrtEngineIODims* dims) {
    return dims_of(__func__, ioInfo, group, index, dims, outputs);
}
