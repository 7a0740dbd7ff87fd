/*
 * zv_npu's models: the container of 1000 model handles, creation of a model from a blob (code
 * cut into command-queue chains, weight sets, IO table, runtime-vector slots, OCM needs), its
 * release with reference counting and draining, the run step that writes a vNPU's runtime
 * vector and starts the chains, the affinity of a model with the per-vNPU DDR ring buffers it
 * shares, and the model queries.
 *
 * Exported to the rest of the driver (the task layer, the ioctl layer, the monitor):
 *   model_container_init() / model_container_deinit()        init command / last deinit
 *   model_create(shared, shared_count, blob, size, &handle, prealloc, affinity, name) -> 0 | -1
 *   model_occupy(h) -> 0 | -1 | 0x80060081     model_release(h)     model_handle_valid(h) -> 1 | 0
 *   model_release_sync(h) -> 0 | 0x80060081    the destroy-handle command: drops the creator's
 *                                              reference once (a second call is refused)
 *   model_run(vnpu, h, io, wbt_index, &token) -> 0 | error   io: the task's ZV_NPU_SDK_IO_T whose
 *       pBuf is a kernel pointer to its buffer records; token: the vNPU's ring-buffer read
 *       section, -1 when none was entered (also on failure). The caller occupies the handle and
 *       claims the vNPU; after the run it calls model_release_ddr_ringbuf(h, vnpu, token).
 *   model_set_affinity(h, mask) / model_get_affinity(h, &mask) / model_get_affinity_locked
 *   model_verify_handle_param(h, io), model_get_suitable(h, vnpu), get_model_suitable(vnpu, &h)
 *   model_wbt_params_list, model_get_virtual_npu_type, model_get_cmm_info,
 *   model_get_vm_consumption, model_get_io_info, model_get_model_container_modelnum,
 *   model_get_model_name, model_isp_status_clear
 * Task nodes (get_token_node / free_token_node) live with the task layer's free lists.
 *
 * Affinity 0 (at creation and in a set-affinity request) means every vNPU the model can run on:
 * a model is never left bound to no vNPU, so a task never lands on a vNPU that lacks the ring
 * buffer the model needs.
 *
 * Lock order: the model lock, then a vNPU's ring-buffer mutex; the weight record's spin lock
 * is taken alone or under the source model's lock.
 */
#ifndef NPU_MODEL_H
#define NPU_MODEL_H

#include "npu_dev.h"
#include "npu_model_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_MODEL_MAX 1000
#define SWAP_MAX_SIZE_INDEX 100
#define NPU_EU_CLASS_NUM 5
#define NPU_CHAIN_MAX 16

/* Handle states: 0 free, 1 being created or destroyed, 2 valid, 2 + n with n users. */
enum { NPU_MODEL_FREE = 0, NPU_MODEL_BUSY = 1, NPU_MODEL_VALID = 2 };

typedef struct npu_chain {
    u8 eu_class;
    npu_cmdq_t *head;
    npu_cmdq_t *tail;
} npu_chain_t;

/* Weight sets, possibly shared by several models. */
typedef struct npu_wbt_info {
    void *vaddr;
    u64 paddr;
    u16 num;
    char **names; /* num strings, each owned ("" for an absent name) */
    u8 prealloc;  /* the memory belongs to the caller */
    u16 ref;      /* models using the record; under `lock` */
    u32 total;    /* num x the size of one set */
    ZV_OSAL_SYNC_spinlock_t lock;
} npu_wbt_info_t;

typedef struct npu_io_info {
    char *name;
    u32 size;
    u32 direction; /* 0 input, 1 output */
    u32 kind;      /* 2 or 0 */
    u32 reserved[5];
} npu_io_info_t;

/* The IO table: the header model_get_io_info hands out, its records and their slots. */
typedef struct npu_io_table {
    npu_io_info_t *infos;
    u32 num;
    u16 *slots;
} npu_io_table_t;

/* Weight memory the caller already filled (the 24-byte record of the create command). */
typedef struct npu_prealloc_wbt {
    u64 phys;
    u64 virt;
    u32 size;
    u32 reserved;
} npu_prealloc_wbt_t;

typedef struct npu_ringbuf {
    void *vaddr; /* always none */
    u64 paddr;
    u32 size;
} npu_ringbuf_t;

typedef struct npu_model {
    npu_chain_t chains[NPU_CHAIN_MAX];
    u32 eu_chain_map[NPU_EU_CLASS_NUM]; /* per class, chain indexes 4 bits each */
    u8 eu_count[NPU_EU_CLASS_NUM];
    u8 chain_num;
    u64 mcode_phys;
    u32 mcode_words;
    npu_wbt_info_t *wbt;
    u16 input_num;
    u16 io_num;
    u16 ringbuf_num;
    ZV_OSAL_SYNC_mutex_t lock;
    u8 lock_ready;
    u8 released; /* the creator's reference was dropped (destroy-handle); under `lock` */
    u32 ocm_usage;
    u32 ocm_reserved;
    char *name;
    u32 blob_size;
    u8 model_type;
    u8 vnpu_max;
    u8 affinity;
    u16 ocm_slot, wbt_slot, swap_slot;
    u32 ringbuf_size;
    npu_io_table_t *io;
} npu_model_t;

typedef struct npu_model_container {
    npu_model_t *models[NPU_MODEL_MAX];
    ZV_OSAL_SYNC_atomic_t state[NPU_MODEL_MAX];
    u32 swap_size[NPU_VNPU_MAX][SWAP_MAX_SIZE_INDEX];
    ZV_OSAL_SYNC_atomic_t model_num;
    u8 inited;
} npu_model_container_t;

typedef struct npu_ddr_ringbuf_lock {
    ZV_OSAL_SYNC_srcu_t srcu;
    ZV_OSAL_SYNC_mutex_t mutex;
} npu_ddr_ringbuf_lock_t;

extern npu_model_container_t g_model_container;
extern npu_ringbuf_t *g_ddr_ringbuf[NPU_VNPU_MAX];
extern npu_ddr_ringbuf_lock_t g_ddr_ringbuf_lock[NPU_VNPU_MAX];

/* ---- container, creation and release ---- */
int model_container_init(void);
void model_container_deinit(void);
int model_create(const u64 *shared_handles, u32 shared_count, const void *blob, u32 blob_size, u32 *out_handle,
                 const npu_prealloc_wbt_t *prealloc, u32 affinity, const char *name);
int model_create_common(const u64 *shared_handles, u32 shared_count, const void *blob, u32 blob_size, u32 *out_handle,
                        const npu_prealloc_wbt_t *prealloc, u32 affinity, const char *name);
u32 model_occupy(u32 handle);
void model_release(u32 handle);
u32 model_release_sync(u32 handle);
int model_handle_valid(u32 handle);
void model_destroy(u32 handle);
u32 model_get_model_container_modelnum(void);
const char *model_get_model_name(u32 handle);
int model_isp_status_clear(u32 handle);
int dump_mcode_with_handle(u32 handle);
int model_get_ddr_total_io_data_size(u32 handle);
/* The model of an occupied (or otherwise held) handle, after a read barrier; null when none. */
npu_model_t *model_get(u32 handle);

/* ---- run, affinity and queries ---- */
u32 model_run(u32 vnpu, u32 handle, const ZV_NPU_SDK_IO_T *io, u32 wbt_index, int *srcu_token_out);
int model_start_run(npu_model_t *model, u32 vnpu);
u32 model_release_ddr_ringbuf(u32 handle, u32 vnpu, int srcu_token);
u32 model_set_affinity(u32 handle, u32 affinity);
u32 _model_set_affinity(u32 handle, u32 affinity, bool held);
/* The worker: binds the model to exactly the vNPUs of `set` (0: none), under the model lock;
 * `held` tells whether the caller holds a use of its own. */
u32 model_apply_affinity(u32 handle, npu_model_t *model, u32 set, bool held);
u32 model_get_affinity(u32 handle, u32 *out);
u32 model_get_affinity_locked(u32 handle, u32 *out);
int model_verify_handle_param(u32 handle, const ZV_NPU_SDK_IO_T *io);
u32 model_get_suitable(u32 handle, u32 vnpu);
/* The score the task layer's vNPU choice uses: model_get_suitable, 0 (no fit) for an error. */
u32 get_model_suitable(u32 vnpu, void *handle_ptr);
u32 model_wbt_params_list(u32 handle, char ***names_out, u32 *count_out);
u32 model_get_virtual_npu_type(u32 handle, u32 *out);
u32 model_get_cmm_info(u32 handle, u32 *mcode_bytes, u32 *wbt_bytes, u32 *ringbuf_bytes);
u32 model_get_vm_consumption(u32 handle, u32 *bytes, u32 *other);
npu_io_table_t *model_get_io_info(u32 handle);
/* Assigns the chains of `eu_count` / `eu_chain_map` to the EUs of `vnpu`: eu_of[eu] = chain
 * index + 1 (0: none), and the run's EU mask. 0, or -1 when the vNPU lacks EUs. */
int npu_assign_chains(const u8 *eu_count, const u32 *eu_chain_map, u32 vnpu, u8 eu_of[NPU_EU_NUM], u32 *mask);

/* Provided by the monitor: resets one handle's run-time statistics (0..999 models, 1000..1007
 * CV handles). */
void npu_debug_statics_info_per_handle_init(u32 handle);

#ifdef __cplusplus
}
#endif

#endif /* NPU_MODEL_H */
