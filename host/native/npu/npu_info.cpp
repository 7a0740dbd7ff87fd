// The IO-information calls and their host cache.
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "info_cache.hpp"
#include "npu.hpp"
#include "quil_npu_package.hpp"

namespace quil {
namespace npu {

namespace {

// This overload serves the unsigned shapes of received record heads. Dimensions 1, 3 and 224 give
// "{1 3 224}", and a count of 0 gives "{}".
std::string shape_text(const uint32_t* dims, uint32_t n) {
    std::string text = "{";
    for (uint32_t i = 0; i < n; ++i)
        text += (i ? " " : "") + std::to_string(dims[i]);
    return text + "}";
}

// The signed overload serves finished host records and accepts a null array, printing a zero for
// each of the n dimensions.
std::string shape_text(const int32_t* dims, uint32_t n) {
    std::string text = "{";
    for (uint32_t i = 0; i < n; ++i)
        text += (i ? " " : "") + std::to_string(dims ? dims[i] : 0);
    return text + "}";
}

void release_metas(ZV_ENGINE_IOMETA_T* metas, uint32_t count) {
    if (!metas)
        return;
    // This also works on a half-filled array: the metas are allocated zeroed, so members not
    // reached by decoding are null and deleting them does nothing. Each form of delete must match
    // the allocation in decode_meta, which uses arrays for name, shape and stride and a single
    // object for the extra meta.
    for (uint32_t i = 0; i < count; ++i) {
        delete[] metas[i].pName;
        delete[] metas[i].pShape;
        delete[] metas[i].pStride;
        delete metas[i].pExtraMeta;
    }
    delete[] metas;
}

// One second, resumed after a signal.
void pause_one_second() {
    timespec left{1, 0};
    // nanosleep writes the unslept time back into left, so a signal after 0.3 s leads to a further
    // sleep of about 0.7 s, not a new full second. Any other error ends the loop.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::shared_ptr<info_map_holder>& info_cache() {
    // The holder is built on first use, which the language makes thread-safe. Access to the map
    // inside is not, so callers take info_cache_mutex() before they touch m_map.
    static std::shared_ptr<info_map_holder> holder = std::make_shared<info_map_holder>();
    return holder;
}

std::mutex& info_cache_mutex() {
    static std::mutex mtx;
    return mtx;
}

info_map_holder::~info_map_holder() {
    // The maps hold raw pointers, so records of handles that were never destroyed are freed here.
    // No lock is taken.
    for (auto& handle : m_map)
        for (auto& group : handle.second)
            release_info(group.second);
}

void release_info(ZV_ENGINE_IO_INFO_T* info) {
    if (!info)
        return;
    // Each size must match its array at any moment a release can happen, which is why decode_info
    // sets it directly after the allocation.
    release_metas(info->pInputs, info->nInputSize);
    release_metas(info->pOutputs, info->nOutputSize);
    delete info;
}

namespace {

// True when `package` can hold `count` records of a head and a name (the allocation for the
// metas then stays in proportion to the bytes received).
bool holds(const pkg::uint8_array& package, uint32_t count) {
    // A count of zero is settled first because the test below divides by it; only an empty package
    // fits it.
    if (count == 0)
        return package.size == 0;
    // The record length is not sent but derived as size / count, so all records of a package are
    // equally long. With the 88-byte head that follows from the 89-byte minimum, 200 bytes for 2
    // records give 100 each and 12 for the name, while 201 bytes are refused. The strict
    // comparison leaves room for at least the name's terminating zero.
    return package.size % count == 0 && package.size / count > sizeof(npu_package::io_meta);
}

}  // namespace

bool decode_meta(ZV_ENGINE_IOMETA_T* metas, const pkg::uint8_array& package, uint32_t count) {
    using npu_package::io_meta;
    QUIL_LOG_AT(spdlog::level::debug, "engine", "decode_meta", "Will decode meta.");
    // decode_info has already made this check for both packages; it is repeated because
    // decode_meta can also be called on its own and divides by count below.
    if (!holds(package, count)) {
        QUIL_LOG_AT(spdlog::level::err, "engine", "decode_meta", "Meta package of {} bytes does not hold {} records.",
                   package.size, count);
        return false;
    }
    if (count == 0)
        return true;
    const uint32_t record = package.size / count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* at = package.data + static_cast<size_t>(i) * record;
        io_meta head;
        // The head is copied out rather than read in place because a record may start at any
        // offset: with 89-byte records the second head starts at byte 89, which need not suit its
        // alignment.
        std::memcpy(&head, at, sizeof head);
        const char* name = reinterpret_cast<const char*>(at + sizeof head);
        const size_t name_room = record - sizeof head;
        // The search stops at the end of the record, so a result equal to name_room means no
        // terminator was found. With 12 bytes of room, 11 characters pass and 12 are refused.
        const size_t name_len = ::strnlen(name, name_room);
        // This must come before any loop over head.dim, since shape and stride are indexed up to
        // it below.
        if (head.dim > npu_package::max_slots || name_len == name_room) {
            QUIL_LOG_AT(spdlog::level::err, "engine", "decode_meta", "Meta[{}] is malformed: {} dimensions, name of {} bytes.", i,
                       head.dim, name_len);
            // Metas filled before the bad record keep their allocations. The caller owns the whole
            // array and has to release it, as decode_info does through its unique_ptr.
            return false;
        }
        ZV_ENGINE_IOMETA_T& m = metas[i];
        // The name is copied because the record outlives the call whose reply supplied the
        // package. Each allocation goes straight into the meta, so a later one that throws leaves
        // it reachable for release.
        m.pName = new char[name_len + 1];
        std::memcpy(m.pName, name, name_len);
        m.pName[name_len] = '\0';
        QUIL_LOG_AT(spdlog::level::debug, "engine", "decode_meta", "Meta[{}]: name: {}, shape: {}, size: {}, layout: {}, format: {}.",
                   i, m.pName, shape_text(head.shape, head.dim), head.size, head.layout, head.format);
        m.nShapeSize = static_cast<uint8_t>(head.dim);
        // At least one zeroed element is allocated, so pShape is not null even for a record
        // without dimensions.
        m.pShape = new int32_t[head.dim > 0 ? head.dim : 1]();
        for (uint32_t j = 0; j < head.dim; ++j)
            m.pShape[j] = static_cast<int32_t>(head.shape[j]);
        m.eLayout = static_cast<ZV_ENGINE_TENSOR_LAYOUT_T>(head.layout);
        m.eMemoryType = static_cast<ZV_ENGINE_MEMORY_TYPE_T>(head.memory);
        m.eDataType = static_cast<ZV_ENGINE_DATA_TYPE_T>(head.format);
        m.nSize = head.size;
        m.nQuantizationValue = 0;
        // Without a colour value pExtraMeta is not assigned at all and stays null, which relies on
        // the caller passing zeroed metas. The same holds for pStride below.
        if (head.color != npu_package::no_color) {
            m.pExtraMeta = new ZV_ENGINE_IOMETA_EX_T();
            m.pExtraMeta->eColorSpace = static_cast<ZV_ENGINE_COLOR_SPACE_T>(head.color);
        }
        // A first stride of zero marks a record without strides, whatever the later slots hold.
        if (head.stride[0] != 0) {
            m.pStride = new int32_t[head.dim > 0 ? head.dim : 1]();
            for (uint32_t j = 0; j < head.dim; ++j)
                m.pStride[j] = static_cast<int32_t>(head.stride[j]);
        }
    }
    return true;
}

ZV_ENGINE_IO_INFO_T* decode_info(const pkg::uint8_array& inputs, uint32_t input_count,
                                   const pkg::uint8_array& outputs, uint32_t output_count, uint32_t max_batch,
                                   int32_t dynamic_batch) {
    // Both packages are checked before anything is allocated, so a huge count with a small package
    // is refused here instead of reaching new.
    if (!holds(inputs, input_count) || !holds(outputs, output_count)) {
        QUIL_LOG_AT(spdlog::level::err, "engine", "decode_meta", "Meta packages of {} and {} bytes do not hold {} and {} records.",
                   inputs.size, outputs.size, input_count, output_count);
        return nullptr;
    }
    // Until release() below, this owner frees the record and all it points to on a failed decode
    // or a thrown allocation.
    std::unique_ptr<ZV_ENGINE_IO_INFO_T, void (*)(ZV_ENGINE_IO_INFO_T*)> info(new ZV_ENGINE_IO_INFO_T(),
                                                                                  release_info);
    // The trailing parentheses zero the metas; decode_meta and release_metas both depend on it.
    info->pInputs = new ZV_ENGINE_IOMETA_T[input_count]();
    info->nInputSize = input_count;
    info->pOutputs = new ZV_ENGINE_IOMETA_T[output_count]();
    info->nOutputSize = output_count;
    info->nMaxBatchSize = max_batch;
    info->bDynamicBatchSize = dynamic_batch != 0 ? ZV_TRUE : ZV_FALSE;
    if (!decode_meta(info->pInputs, inputs, input_count) || !decode_meta(info->pOutputs, outputs, output_count))
        return nullptr;
    // Ownership passes to the caller; io_info puts the record into the cache, which frees it
    // later.
    return info.release();
}

void dump_io_info(const ZV_ENGINE_IO_INFO_T* info) {
    // Leaving early avoids building the shape texts when debug output is off. Past this point info
    // must not be null.
    if (!quil::logger::get_instance()->should_log(spdlog::level::debug))
        return;
    QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io_info", "Info ptr: {:#x}.", value_of(info));
    for (uint32_t i = 0; i < info->nInputSize; ++i) {
        const ZV_ENGINE_IOMETA_T& m = info->pInputs[i];
        QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io_info", "Input[{}] ptr: {:#x}.", i, value_of(&m));
        QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io_info", "Input[{}]: name: {}, shape: {}, size: {}, layout: {}, format: {}.",
                   i, m.pName, shape_text(m.pShape, m.nShapeSize), m.nSize, static_cast<int>(m.eLayout),
                   static_cast<int>(m.eDataType));
    }
    for (uint32_t i = 0; i < info->nOutputSize; ++i) {
        const ZV_ENGINE_IOMETA_T& m = info->pOutputs[i];
        QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io_info", "Output[{}] ptr: {:#x}.", i, value_of(&m));
        QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io_info",
                   "Output[{}]: name: {}, shape: {}, size: {}, layout: {}, format: {}.", i, m.pName,
                   shape_text(m.pShape, m.nShapeSize), m.nSize, static_cast<int>(m.eLayout),
                   static_cast<int>(m.eDataType));
    }
}

// Ids 9 (group 0) and 11. All seven reply elements are read before the status is looked at; a
// record once stored for (handle, group) is handed out again without decoding.
int32_t npu::io_info(const char* fn, API api, ZV_ENGINE_HANDLE handle, uint32_t group,
                     ZV_ENGINE_IO_INFO_T** info) {
    const bool by_group = api == API::ZV_ENGINE_GetGroupIOInfo;
    const frame f = by_group ? frame::reduced : frame::full;
    const uint64_t key = value_of(handle);
    // Only the group call sends a group index. The plain call is filed under group 0, so it shares
    // its cache entry with a group call for index 0.
    int32_t rc = by_group ? send(f, fn, api, key, group) : send(f, fn, api, key);
    if (rc != 0)
        return rc;
    int32_t status = 0, dynamic = 0;
    uint32_t inputs = 0, outputs = 0, batch = 0;
    pkg::uint8_array in{}, out{};
    if (!read(f, fn, api, &status, &in, &inputs, &out, &outputs, &batch, &dynamic))
        return QUIL_ERR_NPU_DECODE;
    if (!by_group)
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Response message unpacked(input {}, output {}, ret: {}).", inputs, outputs,
                   status);
    // With a non-zero status neither *info nor the cache is touched.
    if (status == 0) {
        ZV_ENGINE_IO_INFO_T* record = nullptr;
        {
            // The lock spans lookup, decoding and insertion. Two threads asking first for the same
            // group therefore cannot both insert a record: the second finds the one stored by the
            // first.
            std::lock_guard<std::mutex> lock(info_cache_mutex());
            auto& handles = info_cache()->m_map;
            auto it = handles.find(key);
            if (it == handles.end()) {
                QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "No handle: {:#x} in map.", key);
                // If decoding fails below, this empty group map stays behind and the next call for
                // the handle decodes again.
                it = handles.emplace(key, info_map_holder::group_map{}).first;
                QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Handle: {:#x} info was inserted.", key);
            }
            QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Get handle: {:#x} sub map, count: {}.", key, it->second.size());
            auto at = it->second.find(group);
            // A hit does not save the call to the card, which was already made for its status. It
            // keeps the pointer stable, so repeated calls return the same record.
            if (at != it->second.end()) {
                QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Handle: {:#x} have a sub map with index: {}.", key, group);
                record = at->second;
            } else {
                QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Handle: {:#x} does not have a sub map with index: {}.", key, group);
                // The views in and out are decoded here, while the reply is still held by this
                // object. A null result is not stored.
                record = decode_info(in, inputs, out, outputs, batch, dynamic);
                if (record)
                    it->second.emplace(group, record);
            }
        }
        if (!record)
            return QUIL_ERR_NPU_DECODE;
        *info = record;
        dump_io_info(record);
    }
    // The plain call waits after any card status, but not after a failed send, an unreadable reply
    // or an undecodable record, which return earlier. The cache lock is already released, so other
    // threads are not held up.
    if (!by_group)
        pause_one_second();
    return status;
}

int32_t npu::ZV_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_INFO_T** info) {
    return io_info(__func__, API::ZV_ENGINE_GetIOInfo, handle, 0, info);
}

int32_t npu::ZV_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE handle, uint32_t group, ZV_ENGINE_IO_INFO_T** info) {
    return io_info(__func__, API::ZV_ENGINE_GetGroupIOInfo, handle, group, info);
}

int32_t npu::ZV_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE handle, uint32_t* count) {
    const API api = API::ZV_ENGINE_GetGroupIOInfoCount;
    // With frame::none neither send nor read writes log lines, and this method adds none.
    if (int32_t rc = send(frame::none, __func__, api, value_of(handle)))
        return rc;
    int32_t status = 0;
    if (!read(frame::none, __func__, api, &status, count))
        return QUIL_ERR_NPU_DECODE;
    return status;
}

// The handle's cached records go once the card answered, whatever its status; when the call
// fails before that, they stay.
int32_t npu::ZV_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE handle) {
    const API api = API::ZV_ENGINE_DestroyHandle;
    const uint64_t key = value_of(handle);
    if (int32_t rc = send(frame::full, __func__, api, key))
        return rc;
    int32_t status = 0;
    if (!read(frame::full, __func__, api, &status))
        return QUIL_ERR_NPU_DECODE;
    QUIL_LOG_AT(spdlog::level::debug, "engine", __func__, "Response message unpacked{{ret: ({})}}.", status);
    info_map_holder::group_map gone;
    {
        std::lock_guard<std::mutex> lock(info_cache_mutex());
        auto& handles = info_cache()->m_map;
        auto it = handles.find(key);
        if (it != handles.end()) {
            // The records are moved out before the erase because the map holds raw pointers:
            // erasing alone would drop them without freeing them. A handle without cached
            // information leaves gone empty.
            gone.swap(it->second);
            handles.erase(it);
        }
        // From here on, IO information pointers handed out earlier for this handle are invalid.
        for (auto& group : gone)
            release_info(group.second);
        QUIL_LOG_AT(spdlog::level::debug, "engine", __func__, "Handle: {:#x} info was extracted.", key);
    }
    QUIL_LOG_AT(spdlog::level::debug, "engine", __func__, "Handle: {:#x} destroyed.", key);
    return status;
}

}  // namespace npu
}  // namespace quil
