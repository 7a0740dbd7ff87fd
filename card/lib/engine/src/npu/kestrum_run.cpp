// Kestrum runs: the batch split over the compiled batch handles (the run plan), synchronous runs
// one handle run after another, parallel runs as tasks over the virtual NPUs, and the stride
// inputs computed from their expressions.
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "npu/kestrum_internal.h"

namespace {

// How often each compiled handle runs for one batch. Index i means the same handle here as in the
// batch array of the private record.
struct run_plan {
    uint32_t count;                    // handles
    uint32_t batch[KESTRUM_MAX_BATCH];  // largest first
    uint32_t runs[KESTRUM_MAX_BATCH];
};

// Takes as many runs of the largest batch as fit and passes the remainder down. For 13 items over
// {8, 4, 1}: 13 / 8 = 1 leaves 5, 5 / 4 = 1 leaves 1, and 1 / 1 = 1 leaves none. Only a last batch
// of 1 guarantees that no remainder is lost, which plan_runs checks first. A batch of 0 gets no
// runs instead of a division by zero.
void plan_greedy(run_plan& p, uint32_t b) {
    for (uint32_t i = 0; i < p.count; ++i) {
        p.runs[i] = p.batch[i] ? b / p.batch[i] : 0;
        b -= p.runs[i] * p.batch[i];
    }
}

// The run counts for run batch `b` (`parallel` only changes the B = 0 fallback).
void plan_runs(const exec_node* n, run_plan& p, uint32_t b, bool parallel) {
    for (uint32_t i = 0; i < p.count; ++i) p.runs[i] = 0;
    if (p.count == 0) return;
    if (b == 0) {
        if (p.count == 1) {
            p.runs[0] = 1;
            return;
        }
        const exec_tensor* in = exec_node_input(n, 0);
        const engine_tensor* t = in ? in->tensor : nullptr;
        // Without a run batch, the first dimension of input 0 stands in for it; a missing, zero or
        // negative dimension leaves 0 and leads to the fallback below.
        b = t && t->dim_count > 0 && t->dims[0] > 0 ? static_cast<uint32_t>(t->dims[0]) : 0;
        if (b == 0) {
            p.runs[parallel ? p.count - 1 : 0] = 1;
            return;
        }
    }
    if (p.batch[p.count - 1] == 1) {
        plan_greedy(p, b);
        return;
    }
    // Without a batch 1 handle the items can't always be split exactly, so one handle runs once.
    // The search starts at the smallest: for 3 items over {4, 2}, 2 is too small and 4 is taken.
    // That handle then moves 4 items, and bind_item refuses it if a buffer of known size holds
    // only 3.
    for (uint32_t i = p.count; i-- > 0;)
        if (p.batch[i] >= b) {
            p.runs[i] = 1;
            return;
        }
    p.runs[0] = 1;
}

uint32_t plan_tasks(const run_plan& p) {
    uint32_t t = 0;
    for (uint32_t i = 0; i < p.count; ++i) t += p.runs[i];
    return t;
}

// One run of the first splittable handle spread over the smaller ones; false when none is left.
bool plan_split(run_plan& p) {
    // The last handle has nothing smaller to be spread over, so the search stops before it. Over
    // {8, 4, 1}, runs of {1, 0, 0} become {0, 2, 0}, and the next call makes them {0, 1, 4}. The
    // item total is kept because run_parallel is reached only when the last batch is 1, which
    // takes up whatever is left.
    for (uint32_t i = 0; i + 1 < p.count; ++i) {
        if (p.runs[i] == 0) continue;
        --p.runs[i];
        uint32_t rest = p.batch[i];
        for (uint32_t k = i + 1; k < p.count; ++k) {
            uint32_t r = p.batch[k] ? rest / p.batch[k] : 0;
            p.runs[k] += r;
            rest -= r * p.batch[k];
        }
        return true;
    }
    return false;
}

// `size` covers `batch` items, so this is the byte position of item `done`. For a handle of batch
// 4 with 256 bytes and 8 items done: 8 * 256 / 4 = 512. The product is formed in 64 bits, and
// multiplying before dividing avoids rounding the size of one item.
uint64_t item_offset(uint32_t done, uint32_t size, uint32_t batch) {
    return batch ? uint64_t{done} * size / batch : 0;
}

ZV_NPU_SDK_BUF_T* buffers_of(const itp_batch_run& r) {
    return reinterpret_cast<ZV_NPU_SDK_BUF_T*>(static_cast<uintptr_t>(r.io.pBuf));
}

void* vir_of(const ZV_NPU_SDK_BUF_T& b) { return reinterpret_cast<void*>(static_cast<uintptr_t>(b.virAddr)); }

// Does nothing when the buffer has no virtual address or is shorter than four bytes.
void write_u32(const ZV_NPU_SDK_BUF_T& b, uint32_t v) {
    if (void* p = vir_of(b); p && b.nSize >= sizeof(v)) std::memcpy(p, &v, sizeof(v));
}

io_infos* run_io(const itp_batch_run& r) {
    io_infos* infos = ZV_NPU_Get_io_info(r.handle);
    if (!infos)
        ENGINE_LOG(2, "%sThe IO of internal handle {%d <- %p} is null! It's critical halt shouldn't happen!\n", k_itp,
                   static_cast<int>(r.handle), static_cast<void*>(infos));
    return infos;
}

// Points buffer `buf` at item `done` of the exec tensor named like the entry; 0 or -1.
int bind_item(const exec_node* n, const ZV_NPU_IO_INFO_T& e, uint32_t done, uint32_t batch, ZV_NPU_SDK_BUF_T& buf) {
    const exec_tensor* et = itp_exec_tensor(n, e.name);
    if (!et || et->phys == 0) {
        // The NPU reaches every IO by physical address: an unbound one is refused, not run at 0.
        ENGINE_LOG(2, "%sCannot find tensor {name: %s} memory in exec graph.\n", k_itp, itp_safe(e.name));
        return -1;
    }
    uint64_t off = item_offset(done, e.size, batch);
    // A handle compiled for more items than the run's batch writes past a buffer sized for the
    // batch: a buffer whose size the caller gave is never run past its end.
    if (et->bound != 0 && off + e.size > et->bound) {
        ENGINE_LOG(2, "%sTensor {name: %s} buffer of %llu bytes does not hold %u bytes at offset %llu.\n", k_itp,
                   itp_safe(e.name), static_cast<unsigned long long>(et->bound), static_cast<unsigned>(e.size),
                   static_cast<unsigned long long>(off));
        return -1;
    }
    buf.phyAddr = et->phys + off;
    // A tensor known only by its physical address keeps a virtual address of 0; adding the offset
    // to null would make it look mapped.
    buf.virAddr = et->vir ? reinterpret_cast<uintptr_t>(et->vir) + off : 0;
    buf.nSize = e.size;
    return 0;
}

// Writes (physical address AND 31) of every rebound entry into its "_offset" companion.
void write_offsets(const io_infos* infos, const ZV_NPU_SDK_BUF_T* bufs, const bool* rebound) {
    // Needs the final physical addresses, so callers run it after all entries of the task are
    // bound. An address ending in 0x50 gives 0x50 & 31 = 16. The address changes with the item
    // offset, which is why this is repeated for each run.
    for (uint32_t j = 0; j < infos->count; ++j) {
        if (!rebound[j]) continue;
        for (uint32_t k = 0; k < infos->count; ++k)
            if (k != j && !rebound[k] && itp_is_offset_of(infos->infos[k].name, infos->infos[j].name))
                write_u32(bufs[k], static_cast<uint32_t>(bufs[j].phyAddr & 31));
    }
}

// ---- synchronous ----

int run_sync(exec_node* n, itp_info* info, run_plan& p) {
    plan_runs(n, p, info->run_batch, false);
    // Counts the items placed so far, across all handles, and so gives each run its offset.
    uint32_t done = 0;
    for (uint32_t i = 0; i < p.count; ++i) {
        itp_batch_run& r = info->batches[i];
        r.runs = p.runs[i];
        for (uint32_t run = 0; run < r.runs; ++run) {
            io_infos* infos = run_io(r);
            if (!infos) return k_itp_no_io;
            ZV_NPU_SDK_BUF_T* bufs = buffers_of(r);
            bool rebound[256];
            // Up to 256 entries use the stack array; only a handle with more pays for an
            // allocation in each run.
            bool* flags = infos->count <= 256 ? rebound : static_cast<bool*>(engine_calloc(infos->count, sizeof(bool)));
            if (!flags || !bufs || r.io.nBufNum < infos->count) {
                if (flags != rebound) engine_free(flags);
                return -1;
            }
            int rc = 0;
            for (uint32_t j = 0; j < infos->count && rc == 0; ++j) {
                const ZV_NPU_IO_INFO_T& e = infos->infos[j];
                // Parameters, offset inputs and stride inputs keep the memory that kestrum_pre_run
                // gave them. The other entries are pointed at the current item.
                flags[j] = !itp_is_params(e) && !kestrum_is_offset_input(e) && !itp_is_stride_input(n, i, e);
                if (flags[j]) rc = bind_item(n, e, done, r.batch, bufs[j]);
            }
            // The loop above stops at the first failure and leaves the later flags unset, so they
            // may be read only when each entry was bound.
            if (rc == 0) write_offsets(infos, bufs, flags);
            if (flags != rebound) engine_free(flags);
            if (rc == 0) rc = itp_fill_strides(n, i, r);
            if (rc != 0) return rc;
            // The buffer array is reused by the next run of this handle, which works because this
            // call is synchronous.
            rc = ZV_NPU_Run_task(r.handle, &r.io, &info->record->run_attr);
            if (rc != 0) {
                ENGINE_LOG(2, "%sRun task {handle: %d} failed{0x%08X}.\n", k_itp, static_cast<int>(r.handle),
                           static_cast<unsigned>(rc));
                return rc;
            }
            // Advances by the handle's compiled batch. For 13 items over {8, 4, 1} the three runs
            // start at items 0, 8 and 12.
            done += r.batch;
        }
    }
    return 0;
}

// ---- parallel ----

struct task_slot {
    std::atomic<uint32_t>* finished;
    int32_t result;
};

void task_done(uint32_t, uint32_t, uint32_t, int32_t result, void* user) {
    auto* s = static_cast<task_slot*>(user);
    // The result is written before the counter is raised with release order, which pairs with the
    // acquire load in wait_finished, so the waiting thread sees each counted result. The increment
    // must stay the last access: once the count is reached, run_parallel may free the slots.
    s->result = result;
    s->finished->fetch_add(1, std::memory_order_release);
}

// Polls every 50 microseconds with no time limit, and returns at once for a count of 0.
void wait_finished(const std::atomic<uint32_t>& finished, uint32_t count) {
    while (finished.load(std::memory_order_acquire) < count) {
        timespec pause{0, 50 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int run_parallel(exec_node* n, itp_info* info, run_plan& p) {
    uint32_t mask = 0;
    int rc = ZV_NPU_Get_affinity(info->batches[0].handle, &mask);
    if (rc != 0) {
        ENGINE_LOG(2, "%sGet affinity {handle: %d} failed{0x%08X}.\n", k_itp, static_cast<int>(info->batches[0].handle),
                   static_cast<unsigned>(rc));
        return rc;
    }
    // One set bit for each virtual NPU that the handle may use, so the bit count is the number of
    // tasks worth running side by side.
    const uint32_t v = static_cast<uint32_t>(__builtin_popcount(mask));
    const uint32_t b = info->run_batch;
    plan_runs(n, p, b, true);
    uint32_t t = plan_tasks(p);
    // Large runs are split until there are enough tasks: one per item when the items are fewer
    // than the virtual NPUs, otherwise at least one per virtual NPU. With {8, 4, 1}, 8 items and
    // two virtual NPUs, the single run of 8 becomes two runs of 4. A split can overshoot: {4, 1}
    // with 4 items and three virtual NPUs ends at four tasks.
    if (b < v && b > 1) {
        while (t < b && plan_split(p)) t = plan_tasks(p);
    } else if (b >= v && p.count > 1) {
        while (t < v && plan_split(p)) t = plan_tasks(p);
    }
    io_infos* first = ZV_NPU_Get_io_info(info->batches[0].handle);
    const uint32_t g = first ? first->count : 0;
    // The task area holds offset slots for ITP_TASK_SLOTS tasks, so a plan with more would write
    // past its end.
    if (t > ITP_TASK_SLOTS || !info->tasks.vir) {
        ENGINE_LOG(2, "%sParallel run of %u tasks does not fit the %u task slots.\n", k_itp, t, ITP_TASK_SLOTS);
        return -1;
    }
    for (uint32_t i = 0; i < p.count; ++i) info->batches[i].runs = p.runs[i];
    // Each task gets its own row of `g` buffers, as tasks overlap in time and can't share the
    // handle's array the way synchronous runs do.
    auto* bufs = static_cast<ZV_NPU_SDK_BUF_T*>(engine_calloc(uint64_t{t} * g + 1, sizeof(ZV_NPU_SDK_BUF_T)));
    auto* slots = static_cast<task_slot*>(engine_calloc(t + 1, sizeof(task_slot)));
    auto* handles = static_cast<uint32_t*>(engine_calloc(t + 1, sizeof(uint32_t)));
    auto* rebound = static_cast<bool*>(engine_calloc(g + 1, sizeof(bool)));
    // Lives on this stack frame and is written by the callbacks, so the function must not return
    // while a submitted task is unfinished.
    std::atomic<uint32_t> finished{0};
    rc = bufs && slots && handles && rebound ? 0 : -1;
    // Build every task first.
    uint32_t task = 0, done = 0;
    for (uint32_t h = 0; rc == 0 && h < p.count; ++h) {
        itp_batch_run& r = info->batches[h];
        for (uint32_t run = 0; rc == 0 && run < r.runs; ++run, ++task) {
            io_infos* infos = run_io(r);
            if (!infos) {
                rc = k_itp_no_io;
                break;
            }
            // Rows are as wide as the first handle's entry list. A handle with more entries would
            // spill into the next task's row; one with fewer leaves zeroed buffers at the end of
            // its row.
            if (infos->count > g || r.io.nBufNum < infos->count) {
                rc = -1;
                break;
            }
            ZV_NPU_SDK_BUF_T* pre = buffers_of(r);
            ZV_NPU_SDK_BUF_T* tb = bufs + uint64_t{task} * g;
            for (uint32_t j = 0; j < infos->count && rc == 0; ++j) {
                const ZV_NPU_IO_INFO_T& e = infos->infos[j];
                rebound[j] = false;
                // These entries are the same for all tasks of a handle, so the tasks share the
                // memory bound by kestrum_pre_run.
                if (itp_is_params(e) || itp_is_stride_input(n, h, e)) {
                    tb[j] = pre[j];
                } else if (kestrum_is_offset_input(e)) {
                    // Tasks have different item addresses and so need different offset values; a
                    // shared slot would be overwritten by the next task built. With g = 4, entry 1
                    // of task 2 lies at (2 * 4 + 1) * 128 = 1152.
                    uint64_t at = (uint64_t{task} * g + j) * ITP_SLOT_SIZE;
                    tb[j].phyAddr = info->tasks.phys + at;
                    tb[j].virAddr = reinterpret_cast<uintptr_t>(info->tasks.vir) + at;
                    tb[j].nSize = pre[j].nSize;
                } else {
                    rebound[j] = true;
                    rc = bind_item(n, e, done, r.batch, tb[j]);
                }
            }
            if (rc == 0) write_offsets(infos, tb, rebound);
            // Once per handle is enough, because its tasks all point at the same stride buffers.
            // It is done while building, before any task can read them.
            if (rc == 0 && run == 0) rc = itp_fill_strides(n, h, r);
            handles[task] = r.handle;
            done += r.batch;
        }
    }
    // Then submit them; a failed submission still waits for the tasks already under way, whose
    // callbacks write into this run's records.
    uint32_t submitted = 0;
    for (uint32_t k = 0; rc == 0 && k < t; ++k) {
        slots[k].finished = &finished;
        ZV_NPU_TASK_IO_T io{bufs + uint64_t{k} * g, g, task_done, &slots[k]};
        ZV_NPU_ASYNC_TASK_EXT_PARAM_T ext{};
        uint32_t id = 0;
        rc = ZV_NPU_Create_task(handles[k], &io, &ext, &id);
        if (rc != 0) {
            ENGINE_LOG(2, "%sSubmit task {handle: %d, id: %d} failed{0x%08X}.\n", k_itp, static_cast<int>(handles[k]),
                       static_cast<int>(id), static_cast<unsigned>(rc));
            break;
        }
        // Counts accepted tasks only; waiting for a refused one, whose callback is not counted on,
        // could never end.
        ++submitted;
    }
    // Has to come before the results are read and before the arrays are freed.
    wait_finished(finished, submitted);
    // Reports the first failed task in submission order. After a failed submission the loop is
    // skipped and that error is kept.
    for (uint32_t k = 0; rc == 0 && k < submitted; ++k) {
        if (slots[k].result == 0) continue;
        rc = slots[k].result;
        ENGINE_LOG(2, "%sRun task {handle: %d} failed{0x%08X}.\n", k_itp, static_cast<int>(handles[k]),
                   static_cast<unsigned>(rc));
    }
    engine_free(rebound);
    engine_free(handles);
    engine_free(slots);
    engine_free(bufs);
    return rc;
}

// ---- strides ----

// The value of a stride reference "<io>.stride<d>", or 0 when it has none.
int64_t stride_value(const exec_node* n, const char* token, bool* refused) {
    // For "images.stride0" the name is the 6 characters before the dot and the dimension is 0. A
    // missing or out-of-range number sets `refused`, which fails the run, whereas a plain 0 lets
    // the caller fall back to reading the token as a number.
    const char* dot = std::strchr(token, '.');
    const char* word = std::strstr(token, "stride");
    if (!dot || !word || word < dot) return 0;
    char* end = nullptr;
    long d = std::strtol(word + 6, &end, 10);
    if (end == word + 6 || d < 0 || d >= static_cast<long>(ENGINE_MAX_DIMS)) {
        *refused = true;  // no stride slot of that number exists
        return 0;
    }
    size_t len = static_cast<size_t>(dot - token);
    const exec_tensor* found = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t count = pass == 0 ? n->input_count : n->output_count;
        for (uint32_t i = 0; i < count; ++i) {
            const exec_tensor* et = pass == 0 ? exec_node_input(n, i) : exec_node_output(n, i);
            const char* name = et && et->tensor ? et->tensor->name : nullptr;
            // The search goes on after a match, so if an input and an output share the name, the
            // output is used.
            if (name && std::strlen(name) == len && std::strncmp(name, token, len) == 0) found = et;
        }
    }
    if (!found || !found->tensor) return 0;
    // A stride set on the exec tensor takes precedence over the one computed from the shape.
    if (found->strides[d]) return found->strides[d];
    const engine_tensor* t = found->tensor;
    if (t->dim_count == 0 || static_cast<uint32_t>(d) >= t->dim_count) return 0;
    // The stride is the size of one step along `d`: the element size times all later dimensions.
    // For 32-bit elements of shape {1, 8}, dimension 0 gives 32 * 8 / 8 = 32 bytes and dimension 1
    // gives 32 / 8 = 4. Working in bits until the end keeps elements narrower than a byte from
    // rounding to 0 too early.
    int64_t v = engine_dtype_bits(t->dtype);
    for (uint32_t k = static_cast<uint32_t>(d) + 1; k < t->dim_count; ++k) v *= t->dims[k];
    return v / 8;
}

}  // namespace

// Evaluates the stride expressions of batch entry `b` into the buffers of its handle, one 32-bit
// value for each token. With "images.stride0 64" and 32-bit elements of shape {1, 8}, the buffer
// receives 32 and 64. A node without parameters or without an entry for `b` has nothing to fill
// and succeeds.
int itp_fill_strides(exec_node* n, uint32_t b, const itp_batch_run& r) {
    auto* p = static_cast<const kestrum_params*>(n->node->params);
    if (!p || !p->entries || b >= p->batch_count) return 0;
    const kestrum_batch_entry& entry = p->entries[b];
    io_infos* infos = ZV_NPU_Get_io_info(r.handle);
    ZV_NPU_SDK_BUF_T* bufs = buffers_of(r);
    for (uint32_t s = 0; infos && bufs && entry.strides && s < entry.stride_count; ++s) {
        const kestrum_stride& st = entry.strides[s];
        for (uint32_t j = 0; j < infos->count && j < r.io.nBufNum; ++j) {
            if (!infos->infos[j].name || !st.key || std::strcmp(infos->infos[j].name, st.key) != 0) continue;
            auto* out = static_cast<int32_t*>(vir_of(bufs[j]));
            const uint32_t capacity = bufs[j].nSize / sizeof(int32_t);
            uint32_t written = 0;
            const char* c = st.expr ? st.expr : "";
            while (*c) {
                while (*c == ' ') ++c;
                if (!*c) break;
                char token[128];
                size_t len = std::strcspn(c, " ");
                // Copies one token, cut to 127 characters if longer; `c` still moves on by the
                // full length, so the rest of a long token isn't read as a second one.
                std::snprintf(token, sizeof(token), "%.*s", static_cast<int>(len), c);
                c += len;
                long long value = 0;
                if (std::strchr(token, '.')) {
                    bool refused = false;
                    int64_t v = stride_value(n, token, &refused);
                    if (refused) {
                        ENGINE_LOG(2, "%sStride {io: %s} names a dimension beyond the %u stride slots.\n", k_itp, token,
                                   ENGINE_MAX_DIMS);
                        return -1;
                    }
                    if (v == 0) {
                        const char* dot = std::strchr(token, '.');
                        const char* word = std::strstr(token, "stride");
                        ENGINE_LOG(2, "%sCannot get stride {io: %.*s, dim: %d}.", k_itp, static_cast<int>(dot - token),
                                   token, word ? std::atoi(word + 6) : -1);
                    }
                    // An unresolved reference falls back to its leading digits, which is 0 for a
                    // token that starts with a name. The run goes on after the log line.
                    value = v != 0 ? v : std::strtoll(token, nullptr, 10);
                } else {
                    value = std::strtoll(token, nullptr, 10);
                }
                // Checked before each write, so a buffer without a virtual address or with too few
                // slots stops the run instead of being overrun.
                if (!out || written >= capacity) {
                    ENGINE_LOG(2, "%sStride expression {key: %s} has more values than its %u slots.\n", k_itp,
                               itp_safe(st.key), capacity);
                    return -1;
                }
                out[written++] = static_cast<int32_t>(value);
            }
        }
    }
    return 0;
}

// Needs a private record from kestrum_pre_run and at least one handle. How a batch may be run
// depends on the smallest compiled batch, which is the last in the list.
int kestrum_run(exec_node* n) {
    auto* info = n ? static_cast<itp_info*>(n->priv) : nullptr;
    if (!info || !info->record || info->record->handle_count == 0) return -1;
    run_plan p{};
    p.count = info->record->handle_count < KESTRUM_MAX_BATCH ? info->record->handle_count : KESTRUM_MAX_BATCH;
    for (uint32_t i = 0; i < p.count; ++i) p.batch[i] = info->batches[i].batch;
    uint32_t b = info->run_batch;
    // With a batch 1 handle any number of items can be made up, so the checks below don't apply.
    // This is also the only way into run_parallel.
    if (p.batch[p.count - 1] == 1) return info->parallel ? run_parallel(n, info, p) : run_sync(n, info, p);
    if (b > p.batch[0]) {
        ENGINE_LOG(3,
                   "%sThe specified running batch {%d} is larger than model max compiled batch {%d}, it's not "
                   "allowed.\n",
                   k_itp, static_cast<int>(b), static_cast<int>(p.batch[0]));
        ENGINE_LOG(3,
                   "%sCheck model compiling settings and add batch size 1 to model batch compiling array, or reduce "
                   "running batch size.\n",
                   k_itp);
        ENGINE_LOG(3,
                   "%sThis mode is unusual, so the deploying engineer should understand what was the model engineer "
                   "thinking when compiling this model, then reach an agreement with peace & love.\n",
                   k_itp);
        return -1;
    }
    // A batch of 0 makes plan_runs choose for itself. With a single handle that is one run of its
    // compiled batch: {8} asked for 5 items runs 8.
    if (b == 0 || p.count == 1) {
        b = 0;
    } else {
        bool compiled = false;
        // A batch between two compiled ones is only logged; plan_runs then takes the next larger
        // handle.
        for (uint32_t i = 0; i < p.count; ++i) compiled = compiled || p.batch[i] == b;
        if (!compiled) {
            ENGINE_LOG(4, "%sThe specified running batch {%d} is not equal to each model compiled batch.\n", k_itp,
                       static_cast<int>(b));
            ENGINE_LOG(4,
                       "%sThis mode is unusual, so the deploying engineer should understand what was the model "
                       "engineer thinking when compiling this model, then reach an agreement with peace & love.\n",
                       k_itp);
        }
    }
    if (info->parallel)
        ENGINE_LOG(4, "%sThe parallel run option was not allowed when batch size {%d} is not in model batch compiling "
                      "array.\n",
                   k_itp, 1);
    uint32_t saved = info->run_batch;
    // run_sync reads the batch from the record, so the adjusted value is passed through it and the
    // caller's setting is put back afterwards, whether or not the run worked.
    info->run_batch = b;
    int rc = run_sync(n, info, p);
    info->run_batch = saved;
    return rc;
}
