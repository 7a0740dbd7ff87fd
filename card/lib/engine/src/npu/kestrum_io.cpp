// Kestrum exec nodes: card memory for the NPU's inputs and outputs, bound when a context is made
// and given back when it is destroyed.
#include "npu/kestrum_internal.h"

namespace {

// Gives the area `size` bytes of card memory and records the size only once the allocation has
// worked. A zero size counts as success and leaves the area as it was, so kestrum_post_run, which
// skips areas without a physical address, has nothing to free. The allocator takes a 32-bit size,
// so a larger one is refused before the cast could shorten it. On failure both addresses are
// cleared again for the same reason.
int alloc_area(const exec_node* n, itp_area* a, uint64_t size, const char* what) {
    if (size == 0) return 0;
    int rc = size > UINT32_MAX ? -1 : kestrum_mem_alloc(n->graph->graph, &a->vir, &a->phys, static_cast<uint32_t>(size));
    if (rc != 0) {
        ENGINE_LOG(2, "%sCreate %s memory {name: %s, size: %dBytes} failed{0x%08X}.\n", k_itp, "CMM", what,
                   static_cast<int>(size), static_cast<unsigned>(rc));
        a->vir = nullptr;
        a->phys = 0;
        return -1;
    }
    a->size = static_cast<uint32_t>(size);
    return 0;
}

int io_missing(uint32_t handle, uint32_t batch) {
    ENGINE_LOG(2, "%sGet model IO info {handle: %d, batch: %d} failed.\n", k_itp, static_cast<int>(handle),
               static_cast<int>(batch));
    ENGINE_LOG(2, "%sCheck graph batch io failed{0x%08X}.\n", k_itp, static_cast<unsigned>(-1));
    return -1;
}

int check_failed(const ZV_NPU_IO_INFO_T& e) {
    ENGINE_LOG(2, "%sCheck tensor {name: %s, size: %dBytes} failed{0x%08X}.\n", k_itp, itp_safe(e.name),
               static_cast<int>(e.size), static_cast<unsigned>(-1));
    ENGINE_LOG(2, "%sCheck graph batch io failed{0x%08X}.\n", k_itp, static_cast<unsigned>(-1));
    return -1;
}

// Hands `rc` back after logging it, so a caller can log and return the allocator's own code in one
// statement.
int alloc_failed(const ZV_NPU_IO_INFO_T& e, int rc) {
    ENGINE_LOG(2, "%sCreate %s memory {name: %s, size: %dBytes} failed{0x%08X}.\n", k_itp, "CMM", itp_safe(e.name),
               static_cast<int>(e.size), static_cast<unsigned>(rc));
    return rc;
}

struct binder {
    exec_node* n;
    itp_info* info;
    uint32_t next_offset = 0;  // next free slot of the offset area
    uint32_t offset_slots = 0;

    // Fills one buffer of handle `b`. The name decides the case: a tensor of the graph first, then
    // the shared parameters, then a stride input, and anything else fails the bind. The buffer
    // array comes zeroed, so a return of 0 with the addresses untouched means that the entry has
    // no memory yet; bind_item fills such tensors in at run time, or refuses the run if they still
    // have none.
    int bind(uint32_t b, const ZV_NPU_IO_INFO_T& e, ZV_NPU_SDK_BUF_T& buf) {
        buf.nSize = e.size;
        const engine_graph* g = n->graph->graph;
        exec_tensor* et = itp_exec_tensor(n, e.name);
        if (et && et->tensor) {
            engine_tensor* t = et->tensor;
            if (kestrum_is_offset_input(e)) {
                // Memory the tensor already has is used as it is. Clearing flags[0] keeps
                // kestrum_post_run from freeing it through this node.
                if (et->vir) {
                    buf.virAddr = reinterpret_cast<uintptr_t>(et->vir);
                    buf.phyAddr = et->phys;
                    et->flags[0] = 0;
                    et->flags[1] = 0;
                } else if (next_offset < offset_slots) {
                    // Slots are handed out in bind order across all batch handles. With
                    // next_offset at 2, the entry gets the bytes from 256 to 383 of the area.
                    buf.virAddr = reinterpret_cast<uintptr_t>(info->offsets.vir) + uint64_t{next_offset} * ITP_SLOT_SIZE;
                    buf.phyAddr = info->offsets.phys + uint64_t{next_offset} * ITP_SLOT_SIZE;
                    ++next_offset;
                }
                return 0;
            }
            if (e.direction == 1) {
                // Memory is made here only for an output that another node consumes. When a
                // further batch handle names the same tensor, phys is already set and the buffer
                // stays empty; the run takes the address from the exec tensor anyway.
                if (t->consumer_count > 0 && et->phys == 0) {
                    int rc = kestrum_mem_alloc(g, &et->vir, &et->phys, e.size);
                    if (rc != 0) return alloc_failed(e, rc);
                    // This flag is what kestrum_post_run checks before it frees a tensor's memory,
                    // so it is set only after an allocation made here.
                    et->flags[0] = 1;
                    buf.virAddr = reinterpret_cast<uintptr_t>(et->vir);
                    buf.phyAddr = et->phys;
                }
                return 0;
            }
            const engine_node* producer = t->producer >= 0 ? graph_node(g, t->producer) : nullptr;
            if (producer && producer->op_type == ENGINE_OP_INPUT) return 0;  // bound by the caller per run
            if (!et->vir && t->role != ENGINE_ROLE_OUTPUT) {
                int rc = kestrum_mem_alloc(g, &et->vir, &et->phys, e.size);
                if (rc != 0) return alloc_failed(e, rc);
                if (n->node->kind != ENGINE_NODE_GRAPH_INPUT) et->flags[0] = 1;
            }
            buf.virAddr = reinterpret_cast<uintptr_t>(et->vir);
            buf.phyAddr = et->phys;
            return 0;
        }
        auto* p = static_cast<const kestrum_params*>(n->node->params);
        // The shared parameters belong to the node record, not to this context. The buffer only
        // borrows their address, and kestrum_post_run does not free it.
        if (e.name && p && p->shared_key && std::strcmp(e.name, p->shared_key) == 0) {
            buf.phyAddr = info->record->shared_phys;
            buf.virAddr = reinterpret_cast<uintptr_t>(info->record->shared_vir);
            return 0;
        }
        // Stride memory is private to this handle and its address is kept nowhere but in the
        // buffer. kestrum_post_run therefore has to find it through the buffer array before it
        // frees that array.
        if (itp_stride_of(n->node, b, e.name)) {
            void* vir = nullptr;
            uint64_t phys = 0;
            int rc = kestrum_mem_alloc(g, &vir, &phys, e.size);
            if (rc != 0) {
                alloc_failed(e, rc);
                return check_failed(e);
            }
            buf.virAddr = reinterpret_cast<uintptr_t>(vir);
            buf.phyAddr = phys;
            return 0;
        }
        ENGINE_LOG(2, "%sCannot find tensor {name: %s} in ir_graph.\n", k_itp, itp_safe(e.name));
        return check_failed(e);
    }
};

}  // namespace

int kestrum_pre_run(exec_node* n) {
    if (!n || !n->graph || !n->node) return -1;
    npu_node_record* rec = npu_record_of(n->node);
    auto* info = rec ? static_cast<itp_info*>(engine_calloc(1, sizeof(itp_info))) : nullptr;
    if (!info) {
        ENGINE_LOG(2, "%sMalloc itp info for exec node {index: %d, name: %s} failed.\n", k_itp, static_cast<int>(n->id),
                   itp_safe(n->node->name));
        return -1;
    }
    engine_free(n->priv);
    // Stored before the steps that can fail. The record is zeroed, so after a partial bind
    // kestrum_post_run can tell what was allocated from what was not.
    n->priv = info;
    info->record = rec;
    // The batch array of the record has KESTRUM_MAX_BATCH elements, so handles beyond that are
    // left out. kestrum_run applies the same limit.
    uint32_t count = rec->handle_count < KESTRUM_MAX_BATCH ? rec->handle_count : KESTRUM_MAX_BATCH;
    uint32_t offsets = 0;
    // A first pass counts the offset inputs of all handles, because they share one area that must
    // exist before the first bind. Two handles with three such inputs each need 6 * 128 = 768
    // bytes.
    for (uint32_t b = 0; b < count; ++b) {
        io_infos* infos = ZV_NPU_Get_io_info(rec->handles[b].id);
        if (!infos) return io_missing(rec->handles[b].id, rec->handles[b].batch);
        for (uint32_t j = 0; j < infos->count; ++j) offsets += kestrum_is_offset_input(infos->infos[j]) ? 1 : 0;
    }
    if (alloc_area(n, &info->offsets, uint64_t{offsets} * ITP_SLOT_SIZE, "offset") != 0) return -1;
    // One binder serves all handles, so its next free slot carries on from one handle to the next
    // and no two entries share a slot.
    binder bd{n, info, 0, offsets};
    for (uint32_t b = 0; b < count; ++b) {
        itp_batch_run& r = info->batches[b];
        r.handle = rec->handles[b].id;
        r.batch = rec->handles[b].batch;
        io_infos* infos = ZV_NPU_Get_io_info(r.handle);
        if (!infos) return io_missing(r.handle, r.batch);
        // The extra element keeps the request above zero bytes for a handle without IO entries, so
        // a null result can be treated as a failure.
        auto* bufs = static_cast<ZV_NPU_SDK_BUF_T*>(engine_calloc(infos->count + 1, sizeof(ZV_NPU_SDK_BUF_T)));
        if (!bufs) return -1;
        // Attached to the record before binding starts, so the array and the stride memory in it
        // can still be reached if a later entry fails.
        r.io.pBuf = reinterpret_cast<uintptr_t>(bufs);
        r.io.nBufNum = infos->count;
        for (uint32_t j = 0; j < infos->count; ++j)
            if (bd.bind(b, infos->infos[j], bufs[j]) != 0) return -1;
    }
    io_infos* first = count ? ZV_NPU_Get_io_info(rec->handles[0].id) : nullptr;
    // Sized for the largest parallel run whatever the next run will be, since the run settings are
    // written only later. Four IO entries need 4 * 128 * 128 = 65536 bytes.
    uint64_t task_bytes = uint64_t{first ? first->count : 0} * ITP_TASK_SLOTS * ITP_SLOT_SIZE;
    return alloc_area(n, &info->tasks, task_bytes, "task") != 0 ? -1 : 0;
}

// Undoes kestrum_pre_run, also after a partial one. Failed frees are logged but do not stop the
// rest, and the result is 0 in each case. A second call finds no private record and does nothing.
int kestrum_post_run(exec_node* n) {
    auto* info = n ? static_cast<itp_info*>(n->priv) : nullptr;
    if (!info) return 0;
    const char* gname = itp_safe(n->graph->graph ? n->graph->graph->name : nullptr);
    struct area_use {
        itp_area* a;
        const char* what;
    } areas[] = {{&info->tasks, "cache"}, {&info->offsets, "offset"}};
    for (auto& u : areas) {
        if (!u.a->phys) continue;
        int rc = kestrum_mem_free(u.a->vir, u.a->phys);
        if (rc != 0)
            ENGINE_LOG(2, "%sFree %s memory {name: %s, size: %dBytes} for %s failed{0x%08X}.\n", k_itp, "CMM", gname,
                       static_cast<int>(u.a->size), u.what, static_cast<unsigned>(rc));
        *u.a = itp_area{};
    }
    // One index walks the inputs and then the outputs: with two inputs, k = 3 is output 1.
    for (uint32_t k = 0; k < n->input_count + n->output_count; ++k) {
        bool input = k < n->input_count;
        exec_tensor* et = input ? exec_node_input(n, k) : exec_node_output(n, k - n->input_count);
        if (!et || !et->flags[0] || !et->phys) continue;
        int rc = kestrum_mem_free(et->vir, et->phys);
        if (rc != 0) {
            ENGINE_LOG(2, "%sFree %s memory {name: %s, phy: 0x%llu, vir: %p, size: %dBytes} for %s tensor failed{0x%08X}.\n",
                       k_itp, "CMM", itp_safe(et->tensor ? et->tensor->name : nullptr),
                       static_cast<unsigned long long>(et->phys), et->vir,
                       static_cast<int>(et->tensor ? tensor_byte_size(et->tensor) : 0), input ? "input" : "output",
                       static_cast<unsigned>(rc));
            // The addresses and the flag stay set when the free failed; they are cleared only for
            // memory that was really given back.
            continue;
        }
        et->vir = nullptr;
        et->phys = 0;
        et->flags[0] = 0;
    }
    // Goes over all slots rather than the handle count; a slot that was never bound has no buffer
    // array and is skipped.
    for (uint32_t b = 0; b < KESTRUM_MAX_BATCH; ++b) {
        itp_batch_run& r = info->batches[b];
        auto* bufs = reinterpret_cast<ZV_NPU_SDK_BUF_T*>(static_cast<uintptr_t>(r.io.pBuf));
        if (!bufs) continue;
        io_infos* infos = ZV_NPU_Get_io_info(r.handle);
        for (uint32_t j = 0; infos && j < infos->count && j < r.io.nBufNum; ++j) {
            // The array also holds addresses owned by tensors, the offset area and the node
            // record. Only stride inputs own their memory through the buffer, so freeing any other
            // entry here would free it twice or take it from its owner.
            if (!itp_is_stride_input(n, b, infos->infos[j]) || !bufs[j].phyAddr) continue;
            int rc = kestrum_mem_free(reinterpret_cast<void*>(static_cast<uintptr_t>(bufs[j].virAddr)), bufs[j].phyAddr);
            if (rc != 0)
                ENGINE_LOG(2, "%sFree %s memory {name: %s, size: %dBytes} for stride failed{0x%08X}.\n", k_itp, "CMM",
                           itp_safe(infos->infos[j].name), static_cast<int>(bufs[j].nSize), static_cast<unsigned>(rc));
        }
        engine_free(bufs);
        r.io = ZV_NPU_SDK_IO_T{};
    }
    engine_free(info);
    n->priv = nullptr;
    return 0;
}
