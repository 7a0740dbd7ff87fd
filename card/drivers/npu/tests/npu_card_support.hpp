// "/dev/npu" as a card process uses it: requests with their results, model blobs, task records,
// card memory buffers and completion collection, for the tests that run on an emulated card.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "npu_ioctl.h"
#include "quil_dev.h"
#include "quil_npu_hw.hpp"
#include "quil_test_npu_blob.hpp"
#include "zv_sys_api.h"

namespace zv_npu_card {

namespace blob = quil::test::npu_blob;

// A request's result as the driver answered it: 0, a 32-bit status, or -errno (-2: no completion
// within the wait).
inline long long npu_call(int fd, unsigned long cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    if (rc == -1) return -errno;
    return static_cast<uint32_t>(rc);
}
inline long long npu_call_value(int fd, unsigned long cmd, uint32_t value) {
    return npu_call(fd, cmd, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

// One open of "/dev/npu".
class npu_file {
public:
    npu_file() : m_fd(quil_dev_open("/dev/npu", O_RDWR)) {}
    ~npu_file() { close(); }
    npu_file(const npu_file&) = delete;
    npu_file& operator=(const npu_file&) = delete;
    void close() {
        if (m_fd >= 0) quil_dev_close(m_fd);
        m_fd = -1;
    }
    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    long long init(uint32_t mode) {
        npu_hal_attr_t attr{};
        attr.hard_mode = mode;
        return npu_call(m_fd, NPU_IO_CTL_CMD_DEV_INIT, &attr);
    }
    long long deinit() { return npu_call(m_fd, NPU_IO_CTL_CMD_DEV_DEINIT, nullptr); }
    long long attr(uint32_t* mode) {
        npu_hal_attr_t a{};
        long long rc = npu_call(m_fd, NPU_IO_CTL_CMD_GET_ATTR, &a);
        if (mode) *mode = a.hard_mode;
        return rc;
    }
    long long create(const std::vector<uint8_t>& bytes, uint32_t* handle, uint32_t affinity = 0,
                     const std::vector<uint64_t>& shared = {}, const char* name = nullptr) {
        npu_hal_handle_arg_t a{};
        a.model_addr = reinterpret_cast<uint64_t>(bytes.data());
        a.model_size = static_cast<uint32_t>(bytes.size());
        a.handle_addr = reinterpret_cast<uint64_t>(handle);
        if (!shared.empty()) {
            a.shared_srcs_addr = reinterpret_cast<uint64_t>(shared.data());
            a.shared_src_num = static_cast<uint32_t>(shared.size());
        }
        a.affinity = affinity;
        if (name) {
            a.name_addr = reinterpret_cast<uint64_t>(name);
            a.name_len = static_cast<uint32_t>(std::strlen(name) + 1);
        }
        return npu_call(m_fd, NPU_IO_CTL_CMD_CREATE_HANDLE, &a);
    }
    long long destroy(uint32_t handle) { return npu_call_value(m_fd, NPU_IO_CTL_CMD_DESTROY_HANDLE, handle); }
    long long cancel(uint32_t task_id) { return npu_call_value(m_fd, NPU_IO_CTL_CMD_CANCEL_TASK, task_id); }
    long long hard_reset() { return npu_call(m_fd, NPU_IO_CTL_CMD_HARD_RESET, nullptr); }
    long long debug(const npu_debug_conf_t& conf) {
        npu_debug_conf_t c = conf;
        return npu_call(m_fd, NPU_IO_CTL_CMD_SET_DEBUG_INFO, &c);
    }
    long long task_timeout(uint32_t enable, uint64_t ms) {
        npu_debug_conf_t c{};
        c.type_mask = 1u << 1;
        c.timeout_enable = enable;
        c.timeout_ms = ms;
        return debug(c);
    }
    long long set_affinity(uint32_t handle, uint32_t affinity) {
        npu_hal_affinity_t r{handle, affinity};
        return npu_call(m_fd, NPU_IO_CTL_CMD_SET_AFFINITY, &r);
    }
    long long get_affinity(uint32_t handle, uint32_t* affinity) {
        npu_hal_affinity_t r{handle, 0};
        long long rc = npu_call(m_fd, NPU_IO_CTL_CMD_GET_AFFINITY, &r);
        *affinity = r.affinity;
        return rc;
    }
    long long cmm_info(uint32_t handle, uint32_t fig[3]) {
        npu_hal_handle_query_t q{handle, 0, reinterpret_cast<uint64_t>(fig)};
        return npu_call(m_fd, NPU_IO_CTL_CMD_GET_MODEL_CMM_INFO, &q);
    }
    // Waits up to `timeout_ms` on vNPU `vnpu`'s completions of this file.
    long long collect(uint32_t vnpu, npu_hal_complete_block_t& b, uint64_t timeout_ms = 30000) {
        static const unsigned long cmds[4] = {
            NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0, NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO1,
            NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO2, NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO3};
        b = npu_hal_complete_block_t{};
        b.timeout_ms = timeout_ms;
        return npu_call(m_fd, cmds[vnpu], &b);
    }

private:
    int m_fd;
};

// A buffer of contiguous card memory mapped into this process.
struct card_buffer {
    uint64_t phys = 0;
    uint8_t* virt = nullptr;
    uint32_t size = 0;
    bool alloc(uint32_t bytes) {
        void* v = nullptr;
        size = bytes;
        if (ZV_SYS_MemAlloc(&phys, &v, bytes, 0, reinterpret_cast<const ZV_S8*>("npu_test")) != 0) return false;
        virt = static_cast<uint8_t*>(v);
        std::memset(virt, 0, bytes);
        return true;
    }
    ~card_buffer() {
        if (virt) ZV_SYS_MemFree(phys, virt);
    }
};

// A task as "/dev/npu" takes it: the task record, its IO record, buffer records and extension.
struct task_request {
    npu_hal_task_info_t info{};
    ZV_NPU_SDK_IO_T io{};
    std::vector<ZV_NPU_SDK_BUF_T> bufs;
    ZV_NPU_ASYNC_TASK_EXT_PARAM_T ext{};
    uint32_t task_id = 0xffffffffu;
    npu_hal_task_arg_t arg{};

    // `bufs` in the model's IO order; buffers from `copied_from` on are copied by the driver.
    task_request(uint32_t handle, std::vector<ZV_NPU_SDK_BUF_T> buffers, uint64_t user_data = 0, uint32_t wbt_index = 0,
                 uint32_t copied_from = 0xffffffffu)
        : bufs(std::move(buffers)) {
        uint32_t n = static_cast<uint32_t>(bufs.size());
        info.handle = handle;
        info.io = reinterpret_cast<uint64_t>(&io);
        info.io_num = copied_from > n ? n : copied_from;
        info.ext_param = reinterpret_cast<uint64_t>(&ext);
        info.task_id_addr = reinterpret_cast<uint64_t>(&task_id);
        info.callback = 0xcafe0000u + handle;
        info.user_data = user_data;
        io.pBuf = reinterpret_cast<uint64_t>(bufs.data());
        io.nBufNum = n;
        ext.wbt_index = wbt_index;
        uint64_t size = 92 + 24ull * n;
        for (uint32_t i = info.io_num; i < n; ++i) size += bufs[i].nSize;
        arg.info_addr = reinterpret_cast<uint64_t>(&info);
        arg.info_size = static_cast<uint32_t>(size);
    }
    long long submit(npu_file& f) { return npu_call(f.fd(), NPU_IO_CTL_CMD_CREATE_TASK, &arg); }
};

inline ZV_NPU_SDK_BUF_T buf_of(const card_buffer& b, uint32_t size = 0) {
    return ZV_NPU_SDK_BUF_T{b.phys, reinterpret_cast<uint64_t>(b.virt), size ? size : b.size, 0};
}

// A model of one potato chain: out0 = in0 + `add` (an echo of `bytes` bytes), no weights, no
// ring buffer.
inline blob::model echo_model(uint32_t bytes, uint32_t add, const char* name = "echo") {
    blob::model m;
    m.name = name;
    m.code->words = std::vector<uint64_t>{quil::hw::npu::echo_instruction(2, 3, bytes), 0, 0, 0};
    m.code->segments = std::vector<blob::segment>{{1, 0, 4, 0, true, add}};
    m.io = blob::io_spec{};
    m.io->inputs = std::vector<blob::tensor>{{"in0", bytes, {}}};
    m.io->outputs = std::vector<blob::tensor>{{"out0", bytes, {}}};
    m.runtime = blob::runtime_spec{256, 0, std::vector<blob::map_entry>{{"ocm", 1}, {"in0", 2}, {"out0", 3}}};
    return m;
}

// The driver's statuses as npu_call answers them.
inline constexpr long long k_handle_invalid = NPU_STATUS_HANDLE_INVALID;
inline constexpr long long k_task_invalid = NPU_STATUS_TASK_INVALID;
inline constexpr long long k_not_init = NPU_STATUS_NOT_INIT;
inline constexpr long long k_illegal = NPU_STATUS_ILLEGAL;
inline constexpr long long k_nomem = NPU_STATUS_NOMEM;
inline constexpr long long k_failed = NPU_STATUS_FAILED;
inline constexpr long long k_running = NPU_STATUS_RUNNING;
inline constexpr long long k_run_failed = NPU_STATUS_RUN_FAILED;

// One emulated card with the test partitions; the NPU is reset after every case.
class npu_card_suite : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void TearDown() override { hw_control("npu.reset"); }
};

}  // namespace zv_npu_card

// Runs a case in a process of card 1; its result is 0 when every check inside held.
#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)
