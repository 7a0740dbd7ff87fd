#include "fake_npu_node.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "npu_ioctl.h"
#include "quil_dev.h"
#include "zv_sys_api.h"

namespace zv::npu_node_fake {

namespace {

constexpr int k_fd = 4242;

struct pending {
    npu_hal_complete_info_t info;
};

struct node {
    std::mutex m;
    std::condition_variable cv;
    knobs k;
    std::vector<unsigned long> requests;
    std::vector<std::chrono::steady_clock::time_point> times;  // when each request came
    std::vector<task_record> tasks;
    std::deque<npu_hal_complete_info_t> done[4];
    std::vector<npu_hal_complete_info_t> held;
    uint32_t inits = 0;
    uint32_t mode = 0;
    int files = 0;
    uint32_t next_task = 1;
    std::string log;
};

node& n() {
    static node instance;
    return instance;
}

int32_t on_request(unsigned long cmd, void* arg, std::unique_lock<std::mutex>& lock) {
    node& s = n();
    switch (cmd) {
    case NPU_IO_CTL_CMD_DEV_INIT: {
        auto* a = static_cast<npu_hal_attr_t*>(arg);
        if (s.k.init_status != 0) return s.k.init_status;
        if (s.inits > 0 && a->hard_mode != s.mode) return static_cast<int32_t>(NPU_STATUS_ILLEGAL);
        s.mode = a->hard_mode;
        ++s.inits;
        return 0;
    }
    case NPU_IO_CTL_CMD_DEV_DEINIT:
        if (s.inits) --s.inits;
        return 0;
    case NPU_IO_CTL_CMD_GET_VNPU_NUM:
        if (s.k.vnpu_query_fails) return static_cast<int32_t>(NPU_STATUS_FAILED);
        *static_cast<uint32_t*>(arg) = s.k.vnpus;
        return 0;
    case NPU_IO_CTL_CMD_CREATE_HANDLE: {
        auto* a = static_cast<npu_hal_handle_arg_t*>(arg);
        *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(a->handle_addr)) = s.k.next_handle++;
        return 0;
    }
    case NPU_IO_CTL_CMD_DESTROY_HANDLE:
        return 0;
    case NPU_IO_CTL_CMD_CREATE_TASK: {
        auto* a = static_cast<npu_hal_task_arg_t*>(arg);
        auto* info = reinterpret_cast<npu_hal_task_info_t*>(static_cast<uintptr_t>(a->info_addr));
        auto* io = reinterpret_cast<ZV_NPU_SDK_IO_T*>(static_cast<uintptr_t>(info->io));
        auto* ext = reinterpret_cast<ZV_NPU_ASYNC_TASK_EXT_PARAM_T*>(static_cast<uintptr_t>(info->ext_param));
        uint32_t id = s.next_task++;
        *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(info->task_id_addr)) = id;
        s.tasks.push_back({info->handle, a->info_size, info->io_num, io->nBufNum, ext ? ext->wbt_index : 0, id});
        npu_hal_complete_info_t c{info->handle, id, static_cast<uint32_t>(s.k.task_result), 0, info->callback,
                                  info->user_data};
        if (s.k.hold_tasks) s.held.push_back(c);
        else s.done[id % (s.k.vnpus ? s.k.vnpus : 1)].push_back(c);
        s.cv.notify_all();
        return 0;
    }
    case NPU_IO_CTL_CMD_CANCEL_TASK: {
        uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        if (s.k.cancel_refused) return static_cast<int32_t>(NPU_STATUS_RUNNING);
        for (auto it = s.held.begin(); it != s.held.end(); ++it)
            if (it->task_id == id) {
                s.held.erase(it);
                return 0;
            }
        return static_cast<int32_t>(NPU_STATUS_TASK_INVALID);
    }
    case NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0:
    case NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO1:
    case NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO2:
    case NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO3: {
        unsigned v = cmd == NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0   ? 0
                     : cmd == NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO1 ? 1
                     : cmd == NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO2 ? 2
                                                                     : 3;
        auto* b = static_cast<npu_hal_complete_block_t*>(arg);
        if (s.k.complete_refused) return static_cast<int32_t>(NPU_STATUS_FAILED);
        if (!s.cv.wait_for(lock, std::chrono::milliseconds(b->timeout_ms), [&] { return !s.done[v].empty(); }))
            return -2;
        b->num = 0;
        while (b->num < 4 && !s.done[v].empty()) {
            b->info[b->num++] = s.done[v].front();
            s.done[v].pop_front();
        }
        return 0;
    }
    case NPU_IO_CTL_CMD_WBT_NAME_TOTAL_SIZE: {
        auto* q = static_cast<npu_hal_wbt_name_size_t*>(arg);
        size_t total = s.k.wbt_names.empty() ? 0 : sizeof(char*) * s.k.wbt_names.size();
        for (auto& w : s.k.wbt_names) total += w.size() + 1;
        q->total_size = static_cast<uint32_t>(total);
        return 0;
    }
    case NPU_IO_CTL_CMD_GET_WBT_NAME_INFO: {
        auto* q = static_cast<npu_hal_wbt_name_info_t*>(arg);
        auto* base = reinterpret_cast<char*>(static_cast<uintptr_t>(q->buf_addr));
        auto** ptrs = reinterpret_cast<char**>(base);
        char* text = base + sizeof(char*) * s.k.wbt_names.size();
        for (size_t i = 0; i < s.k.wbt_names.size(); ++i) {
            ptrs[i] = text;
            std::memcpy(text, s.k.wbt_names[i].c_str(), s.k.wbt_names[i].size() + 1);
            text += s.k.wbt_names[i].size() + 1;
        }
        q->num = static_cast<uint32_t>(s.k.wbt_names.size());
        return 0;
    }
    default:
        return 0;
    }
}

}  // namespace

void reset() {
    std::lock_guard<std::mutex> lock(n().m);
    node& s = n();
    s.k = knobs{};
    s.requests.clear();
    s.times.clear();
    s.tasks.clear();
    for (auto& d : s.done) d.clear();
    s.held.clear();
    s.next_task = 1;
    s.log.clear();
}

knobs& settings() { return n().k; }

std::vector<unsigned long> requests() {
    std::lock_guard<std::mutex> lock(n().m);
    std::vector<unsigned long> r;
    for (unsigned long c : n().requests)
        if ((c & 0xff) != 0x0e && (c & 0xff) != 0x0f && (c & 0xff) != 0x14 && (c & 0xff) != 0x15) r.push_back(c);
    return r;
}

int completion_requests() {
    std::lock_guard<std::mutex> lock(n().m);
    int c = 0;
    for (unsigned long r : n().requests) {
        unsigned nr = r & 0xff;
        c += nr == 0x0e || nr == 0x0f || nr == 0x14 || nr == 0x15 ? 1 : 0;
    }
    return c;
}

std::vector<std::chrono::steady_clock::time_point> request_times(unsigned long cmd) {
    std::lock_guard<std::mutex> lock(n().m);
    std::vector<std::chrono::steady_clock::time_point> t;
    for (size_t i = 0; i < n().requests.size(); ++i)
        if (n().requests[i] == cmd) t.push_back(n().times[i]);
    return t;
}

int count(unsigned long cmd) {
    std::lock_guard<std::mutex> lock(n().m);
    int c = 0;
    for (unsigned long r : n().requests) c += r == cmd ? 1 : 0;
    return c;
}

std::vector<task_record> tasks() {
    std::lock_guard<std::mutex> lock(n().m);
    return n().tasks;
}

uint32_t init_count() {
    std::lock_guard<std::mutex> lock(n().m);
    return n().inits;
}

uint32_t mode() {
    std::lock_guard<std::mutex> lock(n().m);
    return n().mode;
}

int open_files() {
    std::lock_guard<std::mutex> lock(n().m);
    return n().files;
}

void release_held(int32_t result) {
    std::lock_guard<std::mutex> lock(n().m);
    for (auto c : n().held) {
        c.result = static_cast<uint32_t>(result);
        n().done[0].push_back(c);
    }
    n().held.clear();
    n().cv.notify_all();
}

std::string log_text() {
    std::lock_guard<std::mutex> lock(n().m);
    return n().log;
}

void clear_log() {
    std::lock_guard<std::mutex> lock(n().m);
    n().log.clear();
}

}  // namespace zv::npu_node_fake

using namespace zv::npu_node_fake;

extern "C" {

int quil_dev_open(const char* path, int, ...) {
    std::lock_guard<std::mutex> lock(n().m);
    if (n().k.open_fails || std::strcmp(path, "/dev/npu") != 0) {
        errno = ENOENT;
        return -1;
    }
    ++n().files;
    return k_fd;
}

int quil_dev_close(int fd) {
    std::lock_guard<std::mutex> lock(n().m);
    if (fd != k_fd || n().files == 0) return -1;
    --n().files;
    return 0;
}

int quil_dev_ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock<std::mutex> lock(n().m);
    if (fd != k_fd || n().files == 0) {
        errno = EBADF;
        return -1;
    }
    n().requests.push_back(request);
    n().times.push_back(std::chrono::steady_clock::now());
    return on_request(request, arg, lock);
}

// The system library's heap and log, as the card process would have them loaded.
ZV_VOID* ZV_OS_MEM_Malloc(ZV_U32, ZV_U64 size) { return size ? std::malloc(size) : nullptr; }
ZV_VOID ZV_OS_MEM_Free(ZV_U32, ZV_VOID* p) { std::free(p); }
ZV_VOID ZV_SYS_LogPrint_Ex(ZV_S32 level, const ZV_CHAR* tag, ZV_S32 mod, const ZV_CHAR* format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(n().m);
    n().log += std::to_string(level) + "|" + tag + "|" + std::to_string(mod) + "|" + line;
}
}
