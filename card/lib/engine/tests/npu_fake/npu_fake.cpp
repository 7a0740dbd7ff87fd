/*
 * Stands in for the NPU driver inside the test process, keeping handles, recorded calls and
 * failure counters in one shared instance. Creating a handle parses its blob into an IO
 * description that the fake owns until the handle is destroyed or the fake is reset. Runs are
 * recorded and answered at once, while each accepted task starts a thread that sleeps and then
 * calls the task's callback. Tests set the knobs before the calls they should affect, and drain()
 * joins the threads before state is cleared.
 */
#include "npu_fake.hpp"

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "npu_fb.h"

namespace zv::npu_fake {

namespace {

struct handle_state {
    io_infos* infos = nullptr;
    uint32_t batch = 0;
};

// m guards the containers and counters. entered is atomic because completion threads raise it
// without taking m.
struct fake {
    std::mutex m;
    knobs k;
    std::vector<call> calls;
    std::map<uint32_t, handle_state> handles;
    std::vector<uint32_t> destroyed;
    std::vector<uint32_t> batches;
    std::vector<std::thread> completions;
    std::atomic<int> entered{0};
    uint32_t next_id = 0;
    int runs = 0, submits = 0, creates = 0;
};

fake& f() {
    static fake instance;
    return instance;
}

void free_infos(io_infos* infos) {
    if (!infos) return;
    for (uint32_t i = 0; i < infos->count; ++i) delete[] infos->infos[i].name;
    delete[] infos->infos;
    delete infos;
}

// Lists inputs first and then outputs in one array: with 4 inputs and 1 output, e = 4 reads output
// 0. Returns null when the blob can't be opened or has no IO entries.
io_infos* parse(const void* blob, uint32_t size) {
    npu_fb_t fb;
    uint32_t root = npu_fb_open(&fb, blob, size);
    uint32_t io = root ? npu_fb_table(&fb, root, 2) : 0;
    if (!io) return nullptr;
    uint32_t ni = 0, no = 0;
    uint32_t ins = npu_fb_vector(&fb, io, 0, 4, &ni);
    uint32_t outs = npu_fb_vector(&fb, io, 1, 4, &no);
    if (ni + no == 0) return nullptr;
    auto* infos = new io_infos{new ZV_NPU_IO_INFO_T[ni + no](), ni + no};
    for (uint32_t e = 0; e < ni + no; ++e) {
        bool in = e < ni;
        uint32_t t = npu_fb_vector_table(&fb, in ? ins : outs, in ? e : e - ni);
        uint32_t len = 0;
        const char* name = npu_fb_string(&fb, t, 0, &len);
        ZV_NPU_IO_INFO_T& info = infos->infos[e];
        // The extra zeroed byte ends the name, since the blob's string is copied by length.
        info.name = new char[len + 1]();
        if (name) std::memcpy(info.name, name, len);
        info.size = static_cast<uint32_t>(npu_fb_scalar(&fb, t, 2, 8, 0));
        info.direction = in ? 0 : 1;
        info.kind = npu_fb_scalar(&fb, t, 3, 1, 0) ? 2 : 0;
    }
    return infos;
}

// The caller must already hold m, which isn't recursive. Memory is copied now because the backend
// may reuse its slots after the call.
call record(bool task, uint32_t handle, const ZV_NPU_SDK_BUF_T* bufs, uint32_t count) {
    call c;
    c.task = task;
    c.handle = handle;
    auto it = f().handles.find(handle);
    c.batch_hint = it != f().handles.end() ? it->second.batch : 0;
    for (uint32_t i = 0; i < count; ++i) {
        buffer b{bufs[i].phyAddr, bufs[i].virAddr, bufs[i].nSize, {}};
        if (b.vir) {
            const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(b.vir));
            b.head.assign(p, p + (b.size < 64 ? b.size : 64));
        }
        c.bufs.push_back(b);
    }
    return c;
}

}  // namespace

uint32_t buffer::u32(size_t i) const {
    uint32_t v = 0;
    // Reads a value only if all four bytes were captured, else gives 0: 8 captured bytes hold
    // indexes 0 and 1.
    if ((i + 1) * 4 <= head.size()) std::memcpy(&v, head.data() + i * 4, 4);
    return v;
}

void drain() {
    std::vector<std::thread> pending;
    {
        std::lock_guard<std::mutex> lock(f().m);
        // The threads are taken out under the lock but joined outside it, so a callback that calls
        // the fake can't deadlock with this wait.
        pending.swap(f().completions);
    }
    for (auto& t : pending) t.join();
}

void reset() {
    // Comes before the lock because drain() takes the same mutex.
    drain();
    std::lock_guard<std::mutex> lock(f().m);
    for (auto& h : f().handles) free_infos(h.second.infos);
    f().handles.clear();
    f().k = knobs{};
    f().calls.clear();
    f().destroyed.clear();
    f().batches.clear();
    f().entered = 0;
    f().next_id = 0;
    f().runs = f().submits = f().creates = 0;
}

// Hands out the knobs without locking, so set them while no other thread is calling the fake.
knobs& settings() { return f().k; }

std::vector<call> calls() {
    std::lock_guard<std::mutex> lock(f().m);
    return f().calls;
}

std::vector<uint32_t> destroyed() {
    std::lock_guard<std::mutex> lock(f().m);
    return f().destroyed;
}

std::vector<uint32_t> alive() {
    std::lock_guard<std::mutex> lock(f().m);
    std::vector<uint32_t> ids;
    for (auto& h : f().handles) ids.push_back(h.first);
    return ids;
}

int callbacks_entered() { return f().entered.load(); }

void set_creation_batches(const std::vector<uint32_t>& batches) {
    std::lock_guard<std::mutex> lock(f().m);
    f().batches = batches;
}

}  // namespace zv::npu_fake

using namespace zv::npu_fake;

extern "C" {

int32_t ZV_NPU_Create_handle(uint32_t* handle, const void* blob, uint32_t size, const ZV_NPU_HANDLE_ATTR_T*) {
    std::lock_guard<std::mutex> lock(f().m);
    // Counted before the argument check, so rejected calls also use up an index.
    int index = f().creates++;
    if (!handle || !blob || size == 0) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    uint32_t id = f().next_id++;
    if (index == f().k.fail_create_at) {
        if (!f().k.fail_create_keeps_id) return f().k.fail_create_rc;
        *handle = id;
        // Registers the failed handle with no IO description, so alive() shows it until the caller
        // destroys it.
        f().handles[id] = handle_state{};
        return f().k.fail_create_rc;
    }
    handle_state h;
    h.infos = parse(blob, size);
    h.batch = static_cast<size_t>(index) < f().batches.size() ? f().batches[index] : 0;
    f().handles[id] = h;
    *handle = id;
    return 0;
}

int32_t ZV_NPU_Destroy_handle(uint32_t handle) {
    std::lock_guard<std::mutex> lock(f().m);
    auto it = f().handles.find(handle);
    // A second destroy of the same id ends here and isn't added to the destroyed list.
    if (it == f().handles.end()) return static_cast<int32_t>(NPU_STATUS_HANDLE_INVALID);
    free_infos(it->second.infos);
    f().handles.erase(it);
    f().destroyed.push_back(handle);
    return 0;
}

io_infos* ZV_NPU_Get_io_info(uint32_t handle) {
    std::lock_guard<std::mutex> lock(f().m);
    auto it = f().handles.find(handle);
    return it != f().handles.end() ? it->second.infos : nullptr;
}

int32_t ZV_NPU_Run_task(uint32_t handle, const ZV_NPU_SDK_IO_T* io, const ZV_NPU_RUN_ATTR_T*) {
    std::lock_guard<std::mutex> lock(f().m);
    if (!io) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    int index = f().runs++;
    // Recorded before the result is chosen, so a run made to fail still appears in calls().
    f().calls.push_back(
        record(false, handle, reinterpret_cast<const ZV_NPU_SDK_BUF_T*>(static_cast<uintptr_t>(io->pBuf)), io->nBufNum));
    return index == f().k.fail_run_at ? f().k.fail_run_rc : 0;
}

int32_t ZV_NPU_Create_task(uint32_t handle, const ZV_NPU_TASK_IO_T* task, const ZV_NPU_ASYNC_TASK_EXT_PARAM_T*,
                           uint32_t* task_id) {
    std::lock_guard<std::mutex> lock(f().m);
    if (!task || !task_id) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    int index = f().submits++;
    // A refused submission uses up its index but leaves no record and starts no thread.
    if (index == f().k.fail_submit_at) return f().k.fail_submit_rc;
    f().calls.push_back(record(true, handle, task->pBuf, task->nBufNum));
    *task_id = static_cast<uint32_t>(index);
    int32_t result = index == f().k.fail_task_at ? f().k.fail_task_result : 0;
    int delay = f().k.complete_delay_ms;
    ZV_NPU_TASK_DONE_CB cb = task->callback;
    void* user = task->user_data;
    // Captures copies, because the caller's task struct may be gone when the thread wakes.
    f().completions.emplace_back([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Raised before the callback, so whoever the callback wakes already sees this completion
        // counted.
        f().entered.fetch_add(1);
        if (cb) cb(handle, static_cast<uint32_t>(index), 0, result, user);
    });
    return 0;
}

int32_t ZV_NPU_Get_affinity(uint32_t, uint32_t* mask) {
    if (mask) *mask = f().k.affinity;
    return 0;
}

}  // extern "C"
