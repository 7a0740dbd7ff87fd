// Model handles: creation with the IO description parsed from the blob, destruction, the kernel
// reserve mark, the weight-set names and the blob's model type.
#include <cstring>

#include "npu_fb.h"
#include "npu_lib.hpp"

namespace zv::npu {

namespace {

// Blob table slots.
enum : unsigned { k_root_io = 2, k_root_model_type = 3, k_io_inputs = 0, k_io_outputs = 1, k_tensor_name = 0,
                  k_tensor_size = 2, k_tensor_flag = 3 };

io_infos* alloc_io_infos(uint32_t count) {
    auto* block = static_cast<io_infos*>(mem_alloc(sizeof(io_infos) + sizeof(ZV_NPU_IO_INFO_T) * uint64_t{count}));
    if (!block) {
        NPU_LOGE("malloc failed\n");
        return nullptr;
    }
    std::memset(block, 0, sizeof(io_infos) + sizeof(ZV_NPU_IO_INFO_T) * uint64_t{count});
    block->infos = reinterpret_cast<ZV_NPU_IO_INFO_T*>(block + 1);
    block->count = count;
    return block;
}

void free_io_infos(io_infos* infos) {
    if (!infos) return;
    for (uint32_t i = 0; i < infos->count; ++i) mem_free(infos->infos[i].name);
    mem_free(infos);
}

char* back_up_string(const char* text, uint32_t len) {
    auto* copy = static_cast<char*>(mem_alloc(uint64_t{len} + 1));
    if (!copy) {
        NPU_LOGE("os_mem_malloc failed\n");
        return nullptr;
    }
    std::memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}

// Parses the blob's IO description into the slot; 0, or a failure status.
int32_t parse_io(handle_slot* s, const void* blob, uint32_t size) {
    npu_fb_t fb;
    uint32_t root = npu_fb_open(&fb, blob, size);
    if (!root) return 0;
    uint32_t io = npu_fb_table(&fb, root, k_root_io);
    if (!io) return 0;
    uint32_t in_count = 0, out_count = 0;
    uint32_t ins = npu_fb_vector(&fb, io, k_io_inputs, 4, &in_count);
    uint32_t outs = npu_fb_vector(&fb, io, k_io_outputs, 4, &out_count);
    uint64_t total = uint64_t{in_count} + out_count;
    if (total > UINT32_MAX / sizeof(ZV_NPU_IO_INFO_T)) total = 0;  // a vector count no blob of this size holds
    s->io_count = static_cast<uint32_t>(total);
    if (total == 0) return 0;
    io_infos* infos = alloc_io_infos(s->io_count);
    if (!infos) {
        NPU_LOGE("alloc io_infos failed\n");
        return static_cast<int32_t>(ZV_NPU_ERR_NOMEM);
    }
    for (uint32_t e = 0; e < s->io_count; ++e) {
        bool input = e < in_count;
        uint32_t index = input ? e : e - in_count;
        uint32_t t = npu_fb_vector_table(&fb, input ? ins : outs, index);
        uint32_t len = 0;
        const char* name = t ? npu_fb_string(&fb, t, k_tensor_name, &len) : nullptr;
        if (!name || fb.bad) {
            NPU_LOGE("iftrs[%u] name error\n", index);
            free_io_infos(infos);
            s->infos = nullptr;
            return static_cast<int32_t>(ZV_NPU_ERR_IO_NAME);
        }
        ZV_NPU_IO_INFO_T& info = infos->infos[e];
        info.name = back_up_string(name, len);
        info.direction = input ? 0 : 1;
        info.size = static_cast<uint32_t>(npu_fb_scalar(&fb, t, k_tensor_size, 8, 0));
        info.kind = npu_fb_scalar(&fb, t, k_tensor_flag, 1, 0) ? 2 : 0;
    }
    s->infos = infos;
    return 0;
}

}  // namespace

void slot_free_caches(handle_slot* s) {
    mem_free(s->wbt_list);
    s->wbt_list = nullptr;
    s->wbt_count = 0;
    free_io_infos(s->infos);
    s->infos = nullptr;
}

}  // namespace zv::npu

using namespace zv::npu;

extern "C" {

int32_t ZV_NPU_Create_handle(uint32_t* handle, const void* blob, uint32_t size, const ZV_NPU_HANDLE_ATTR_T* attr) {
    if (!handle || !blob || size == 0) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    npu_hal_handle_arg_t arg{};
    arg.model_addr = reinterpret_cast<uintptr_t>(blob);
    arg.model_size = size;
    arg.handle_addr = reinterpret_cast<uintptr_t>(handle);
    if (attr) {
        arg.shared_srcs_addr = reinterpret_cast<uintptr_t>(attr->share_list);
        arg.shared_src_num = attr->share_count;
        arg.prealloc_wbt_addr = reinterpret_cast<uintptr_t>(attr->wbt_buf);
        arg.affinity = attr->affinity;
        if (attr->name) {
            arg.name_addr = reinterpret_cast<uintptr_t>(attr->name);
            arg.name_len = static_cast<uint32_t>(std::strlen(attr->name) + 1);
        }
    }
    pthread_mutex_lock(&g_handle_mutex);
    int32_t rc = request(NPU_IO_CTL_CMD_CREATE_HANDLE, &arg);
    if (rc != 0) {
        pthread_mutex_unlock(&g_handle_mutex);
        return rc;
    }
    handle_slot* s = slot_of(*handle);
    if (!s) {
        // The table holds the ids the driver hands out (0 to 999); any other is given back.
        NPU_LOGE("driver handle %u outside the handle table\n", *handle);
        request_value(NPU_IO_CTL_CMD_DESTROY_HANDLE, *handle);
        pthread_mutex_unlock(&g_handle_mutex);
        return static_cast<int32_t>(NPU_STATUS_FAILED);
    }
    std::memset(s, 0, sizeof(*s));
    rc = parse_io(s, blob, size);
    pthread_mutex_unlock(&g_handle_mutex);
    return rc;
}

int32_t ZV_NPU_Destroy_handle(uint32_t handle) {
    pthread_mutex_lock(&g_handle_mutex);
    handle_slot* s = slot_of(handle);
    int32_t rc = 0;
    if (!s || !s->kernel_reserved) {
        rc = request_value(NPU_IO_CTL_CMD_DESTROY_HANDLE, handle);
        if (rc != 0 || !s) {
            pthread_mutex_unlock(&g_handle_mutex);
            return rc;
        }
    }
    slot_free_caches(s);
    pthread_mutex_unlock(&g_handle_mutex);
    return rc;
}

int32_t ZV_NPU_Reserve_kernel_handle(uint32_t handle) {
    pthread_mutex_lock(&g_handle_mutex);
    if (handle_slot* s = slot_of(handle)) s->kernel_reserved = 1;
    pthread_mutex_unlock(&g_handle_mutex);
    return 0;
}

io_infos* ZV_NPU_Get_io_info(uint32_t handle) {
    handle_slot* s = slot_of(handle);
    return s ? s->infos : nullptr;
}

int32_t ZV_NPU_Model_wbt_params_list(uint32_t handle, char*** names, uint32_t* count) {
    if (!names || !count) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    pthread_mutex_lock(&g_handle_mutex);
    handle_slot* s = slot_of(handle);
    int32_t rc = 0;
    if (!s) {
        rc = static_cast<int32_t>(NPU_STATUS_HANDLE_INVALID);
    } else if (!s->wbt_cached) {
        npu_hal_wbt_name_size_t q{handle, 0};
        rc = request(NPU_IO_CTL_CMD_WBT_NAME_TOTAL_SIZE, &q);
        if (rc == 0 && q.total_size > 0) {
            void* buf = mem_alloc(q.total_size);
            if (!buf) {
                NPU_LOGE("malloc failed\n");
                rc = static_cast<int32_t>(ZV_NPU_ERR_NOMEM);
            } else {
                npu_hal_wbt_name_info_t info{handle, 0, reinterpret_cast<uintptr_t>(buf), 0, 0};
                rc = request(NPU_IO_CTL_CMD_GET_WBT_NAME_INFO, &info);
                if (rc == 0 && info.num > q.total_size / sizeof(char*)) rc = static_cast<int32_t>(NPU_STATUS_FAILED);
                if (rc != 0) {
                    mem_free(buf);
                    s->wbt_list = nullptr;
                    s->wbt_count = 0;
                } else {
                    s->wbt_list = static_cast<char**>(buf);
                    s->wbt_count = info.num;
                }
            }
        }
        if (rc == 0) s->wbt_cached = 1;
    }
    if (rc == 0) {
        *names = s->wbt_list;
        *count = s->wbt_count;
    }
    pthread_mutex_unlock(&g_handle_mutex);
    return rc;
}

int32_t ZV_NPU_Get_dot_qev_type(const void* blob, uint32_t size, uint32_t* type) {
    if (!blob || !type || size == 0) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    npu_fb_t fb;
    uint32_t root = npu_fb_open(&fb, blob, size);
    *type = root ? static_cast<uint32_t>(npu_fb_scalar(&fb, root, k_root_model_type, 1, 0)) : 0;
    return 0;
}

}  // extern "C"
