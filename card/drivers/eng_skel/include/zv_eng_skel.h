/*
 * The image engine driver skeleton shared by zv_vpp, zv_vgp, zv_tdp and zv_gdc: the device and
 * work-queue records, probe and remove, the device nodes and their commands, work queues and
 * their attributes, the job flow (send, start, completion), the read path with its backup fifo,
 * retry, watchdog reset, runtime suspend and the status callbacks.
 *
 * An engine module supplies one `engine_desc` row (its names, resources and hooks) and one
 * static `engine_dev`, and forwards its operation-table slots and file operations to the
 * `eng_*` functions below with its device record. Everything not named in the row is shared.
 *
 * Row interface (stable; other engines add their rows against it):
 *   - names, module id and tag, engine id, node prefix and count, first core work-queue index;
 *   - resources: reset and clock name formats with counts, the reset indices asserted first,
 *     the core clock index, the limiter id, the register resource name and size, an optional
 *     fixed bus window, the interrupt index, flags and name, the three command buffers, the
 *     frame-compression id;
 *   - attribute layout: record size and the offsets of the output descriptions, frame-rate
 *     halves, user frame-rate control and aspect bytes (VPP/VGP layout: 44-byte outputs);
 *   - hooks (any may be null unless said): hw_init (probe and after a watchdog reset), irq (hard
 *     handler: status check and acknowledge; answers ZV_OSAL_IRQ_HANDLED or _WAKE_THREAD),
 *     frame_check (core and user sends), user_frame_check (user sends only), filter_check and
 *     filter_extra (dev-op 4; the second may refuse), attr_check (device command 0x1017: convert the formats, check),
 *     start (under `lock`: output preparation and programming; 0 started, ENG_DONE_NO_HW done
 *     without hardware, negative refused: -10 drops the frame), outputs (software and hardware
 *     output counts of the finished job), outputs_release (drop the job's output references),
 *     hw_reset (the watchdog's hardware reset), hw_stop (the watchdog's stop before the outputs
 *     go; the job is kept while it fails), freq_target/get_cur_freq (the engine's wrappers
 *     of eng_freq_target/eng_get_cur_freq for its frequency profile), coef_changed, and extra
 *     device commands (`ioctl`, consulted before the shared table);
 *   - flags: oldest_first (0: VPP round robin over the attached set; 1: oldest queued frame
 *     first), user_send_frc (user sends pass the frame-rate control), cdma (reported by
 *     dev_info), status_reg (read into the watchdog's log line);
 *   - two-core engines (TDP): core_num 2 with the per-core resources and core_* hooks; each core
 *     runs its own pop/push over the shared attached set (zv_eng_cores.c), takes its job's input
 *     out of the fifo at the start, and hands over in the work queue's start order.
 *
 * The engine module keeps one static engine_dev, wraps the operation-table slots and file
 * operations around the eng_* functions with it, and calls eng_probe/eng_remove from its
 * platform driver (see card/drivers/vpp/zv_vpp_drv.c).
 *
 * Locks: `lock` (spin, interrupts saved by senders) guards the fifos' counters, the attached
 * set, `cur_wq`, `started`, `sleeping`; `mutex` serialises create; `wq_mutex[i]` guards work
 * queue i's record. Order: a work queue's mutex before `lock`; never the other way round.
 */
#ifndef ZV_ENG_SKEL_H
#define ZV_ENG_SKEL_H

#include "zv_ivps_kapi.h"
#include "zv_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENG_WQ_NUM 256
#define ENG_IN_FIFO 4
#define ENG_OUT_FIFO 32
#define ENG_BACKUP_FIFO 8
#define ENG_OUT_MAX 32
#define ENG_NODE_MAX 32
#define ENG_LENT_MAX 128
#define ENG_NO_WQ 0xFFFFu
#define ENG_DONE_NO_HW 127 /* a start that finished the job without hardware */
/* Engine ids of the rows. */
enum { ENG_ID_TDP = 1, ENG_ID_GDC = 2, ENG_ID_VPP = 3, ENG_ID_VGP = 4 };

/* Work-queue states. */
enum { ENG_WQ_GONE = 1, ENG_WQ_FREE = 2, ENG_WQ_CREATED = 3, ENG_WQ_STARTED = 4, ENG_WQ_STOPPED = 5, ENG_WQ_RESET = 6 };
/* Operations of the state check (ENG_OP_RGN: a region map, taken by a running work queue too). */
enum { ENG_OP_CREATE, ENG_OP_START, ENG_OP_STOP, ENG_OP_DESTROY, ENG_OP_RESET, ENG_OP_FRAME, ENG_OP_NONE, ENG_OP_ATTR };
enum { ENG_OP_RGN = ENG_OP_ATTR + 1 };
/* run_state */
enum { ENG_RUN = 0, ENG_RUN_STOPPED = 1, ENG_RUN_REFRESH = 2, ENG_RUN_STEP = 3 };

/* Results. */
#define ENG_ERR_PARAM (-10)
#define ENG_ERR_NULL (-11)
#define ENG_ERR_COPY (-12)
#define ENG_ERR_NOT_READY (-16)
#define ENG_ERR_NOT_SUPPORT (-20)
#define ENG_ERR_BUSY (-17)
#define ENG_ERR_STATE (-21)
#define ENG_ERR_EXIST (-22)
#define ENG_ERR_NO_WQ (-23)
#define ENG_ERR_NOMEM (-24)
#define ENG_ERR_VALUE (-25)
#define ENG_ERR_EMPTY (-32)
#define ENG_ERR_READ (-34)
#define ENG_ERR_FULL (-35)
#define ENG_ERR_RUN (-128) /* the engine ended the job with a fault status: nothing was computed */
#define ENG_REPEAT (-2047)

/* `valid` of an output-fifo record that stands for a job the engine failed: the reader that
 * takes it gets ENG_ERR_RUN (it names no block). */
#define ENG_REC_FAILED 0x80u
static inline int eng_rec_failed(const ivps_frame *f) { return f->valid == ENG_REC_FAILED; }

/* Device commands. */
#define ENG_CMD_SEND 0x1011
#define ENG_CMD_CREATE 0x1012
#define ENG_CMD_DESTROY 0x1013
#define ENG_CMD_START 0x1014
#define ENG_CMD_STOP 0x1015
#define ENG_CMD_NONE 0x1016
#define ENG_CMD_ATTR_SET 0x1017
#define ENG_CMD_ATTR_GET 0x1018
#define ENG_CMD_CHECK 0x1019
#define ENG_CMD_RELEASE 0x101a
#define ENG_CMD_COEF_SET 0x101b
#define ENG_CMD_COEF_GET 0x101c

/* A ring of frame records: free-running counters, capacity mask + 1. */
typedef struct {
    u32 in;
    u32 out;
    u32 mask;
    u32 esize;
    ivps_frame *data;
} frame_fifo;

struct engine_dev;

/* One 44-byte output description of a VPP/VGP attribute record. */
typedef struct {
    u16 reserved0;
    u16 format; /* internal code once set */
    u8 fbc_en;
    u8 reserved1[3];
    u32 compress_level;
    u16 width;
    u16 height;
    u32 stride;
    u32 stride_c;
    u32 crop_type; /* 0 none, 1 filter crop, 2 channel crop, 3 per mille */
    u16 crop[4];
    u16 dst[4];
} eng_out_desc;
ZV_IVPS_ASSERT(sizeof(eng_out_desc) == 44 && offsetof(eng_out_desc, crop_type) == 24, "output description layout");

#define ENG_CORE_MAX 2
/* Two-core engines: each job of a work queue takes a ticket when it starts; its completion hands
 * over when `turn` reaches it, so one work queue's outputs leave in start order. */
typedef struct {
    u32 turn;
    u32 next_ticket;
    u32 ticket[ENG_CORE_MAX];
} eng_chn_order;

struct engine_core;
struct cmm_block;

/* The card-memory blocks that a job's admitted ranges lie in, one reference each (`zv_block_get`
 * at the range check, `zv_block_put` at the job's end): a block freed meanwhile by its owner
 * (a dying process's memory file included) stays allocated until the job has ended. */
typedef struct eng_holds {
    struct cmm_block **blk;
    u32 n;
    u32 cap;
    struct eng_holds *outer; /* the admission this one is nested in */
} eng_holds;

/* A queued or running job's holds; its input record names the slot in `blk.reserved1`
 * (slot + 1 in the low 4 bits, the slot's generation above; 0: none). */
#define ENG_JOB_SLOTS 8
typedef struct {
    eng_holds holds;
    u32 gen;
    u8 used;
} eng_job_slot;

typedef struct engine_wq {
    struct list_head list;
    u8 attached;
    frame_fifo in_fifo;
    ivps_frame in_data[ENG_IN_FIFO];
    frame_fifo out_fifo;
    ivps_frame out_data[ENG_OUT_FIFO];
    frame_fifo backup_fifo;
    ivps_frame backup_data[ENG_BACKUP_FIFO];
    u8 backup_en;
    u8 backup_depth;
    u8 backup_taken;
    u64 vo_seq;
    u64 vo_tmp_seq;
    s32 run_state;
    s32 wq_idx;
    ivps_frame cur_in;
    u8 head_on_hw; /* one-core engines: the input fifo's head is the running job's (under `lock`) */
    ivps_frame cur_out[ENG_OUT_MAX];
    u64 hwchn_cnt; /* frames offered to the hardware channels */
    void *work;    /* the engine's working data of the job (engine-owned, may be null) */
    u8 chn_mode;
    struct engine_dev *dev;
    ivps_wq_statistic stat;
    u64 in_cnt;
    u8 fifo_depth;
    u32 lent_cnt; /* blocks read by user space and not yet released (guarded by wq_mutex) */
    u32 lent[ENG_LENT_MAX];
    eng_chn_order order; /* two-core engines: hand-over in start order */
    eng_job_slot job[ENG_JOB_SLOTS]; /* the jobs' block holds (under the device's `hold_lock`) */
    u32 job_gen;
    u8 *attr; /* the attribute record, desc->attr_size bytes, follows the record */
} engine_wq;

/* Device command handler: (device, node's work-queue index, user argument). */
typedef long (*eng_cmd_fn)(struct engine_dev *dev, u32 wq, unsigned long arg);
typedef struct {
    u32 cmd;
    eng_cmd_fn fn;
} eng_cmd_row;

typedef struct engine_desc {
    const char *name;        /* "vpp": banners, logs */
    const char *tag;         /* "VPP" */
    u32 mod_id;              /* 37 */
    u32 engine_id;           /* 3 */
    const char *drv_name;    /* "vpp_dev" */
    const char *compatible;  /* "zenvra, vpp-dev" */
    const char *node_prefix; /* "ivps_vpp" */
    u32 node_num;            /* 8 */
    u32 core_wq_first;       /* first index the core gets: 8 */
    const char *version;     /* banner text */
    /* resources */
    const char *reset_fmt;
    u32 reset_num;
    u32 reset_assert_mask; /* bit i: reset i asserted before deassert */
    const char *clk_fmt;
    u32 clk_num;
    u32 core_clk;
    int limiter_id;
    const char *reg_name;
    u32 reg_size;
    u64 bus_phys; /* 0: none */
    u32 bus_size;
    u32 irq_index;
    unsigned long irq_flags;
    const char *irq_name;
    const char *cmd_name;
    u32 cmd_size;
    u32 cmd_entries;
    const char *mode3_name;
    u32 mode3_size;
    const char *mode3_cpu_name;
    u32 mode3_cpu_size;
    int fbc_id;
    /* attribute layout */
    u32 attr_size;
    u32 attr_out_off;  /* 44-byte output descriptions */
    u32 attr_frc_off;  /* u16 high half, u16 low half */
    u32 attr_ufrc_off; /* u32 enable, u8 count, u32 values from +8 */
    u32 attr_aspect_off;
    u32 aspect_max_w; /* manual aspect rectangle width bound */
    u8 aspect_stretch_only; /* a channel's output attribute refuses every aspect mode but 0 */
    /* hooks */
    void (*hw_init)(struct engine_dev *dev);
    int (*irq)(struct engine_dev *dev);
    s32 (*frame_check)(const ivps_frame *frame);
    s32 (*filter_check)(const ZV_IVPS_FILTER_T *filter);
    s32 (*attr_check)(engine_wq *wq);
    /* user sends: an extra check of the frame (null: none) */
    s32 (*user_frame_check)(engine_wq *wq, const ivps_frame *frame);
    /* core sends: the frame against its work queue's attribute, once the queue is known (null: none) */
    s32 (*wq_frame_check)(engine_wq *wq, const ivps_frame *frame);
    /* VPP round robin (0) or oldest queued frame first (1) */
    u8 oldest_first;
    /* user sends (device command 0x1011) pass the frame-rate control (VGP, TDP) */
    u8 user_send_frc;
    /* a send to a full input fifo is logged as a warning (VGP, TDP), else at debug level */
    u8 overflow_warn;
    /* status register offset read by the watchdog's log line */
    u32 status_reg;
    /* bits of the saved interrupt status that end the job as not computed (the hard handler
     * wakes the thread for them): its outputs go, its reader gets ENG_ERR_RUN, one line is logged */
    u32 fault_bits;
    /* the engine's own filter fields (in-place flag, scale mode, rotation...) into the attribute
     * and their set-up; a negative answer refuses the filter */
    s32 (*filter_extra)(engine_wq *wq, const ZV_IVPS_FILTER_T *filter);
    s32 (*start)(struct engine_dev *dev, engine_wq *wq);
    void (*outputs)(engine_wq *wq, u32 *sw_n, u32 *hw_n);
    void (*outputs_release)(engine_wq *wq);
    void (*hw_reset)(struct engine_dev *dev);
    /* the watchdog's first step, before the job's outputs go: stop the engine so that it writes
     * nothing more (a reset included); non-zero while it is still busy, when the job is kept and
     * the watchdog armed again. A job whose interrupt has come by then is completed instead. */
    s32 (*hw_stop)(struct engine_dev *dev);
    /* the frequency profile's callbacks (the engine's wrappers of eng_freq_target/_get_cur_freq) */
    int (*freq_target)(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq, u32 flags);
    int (*get_cur_freq)(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq);
    /* the levels of device command 0x101b changed (null: nothing to do) */
    void (*coef_changed)(struct engine_dev *dev);
    u8 cdma; /* reported by dev_info: programmed through command DMA */
    const eng_cmd_row *ioctl;
    u32 ioctl_num;
    /* Two-core engines (core_num 2): core c has its register window at core_phys + c x
     * core_stride, interrupt index c named core_irq_fmt, core clock core_clk_fmt registered with
     * limiter limiter_id + c (the generic clocks clk_fmt are its shared ones), and its own job
     * flow (eng_core_*). Its hooks replace start/outputs/outputs_release/irq/hw_reset:
     * core_init/core_exit (probe and remove: the engine's core data in core->priv, hardware
     * init), core_irq (hard handler), core_prepare (before `lock`, may sleep: the job's own
     * buffers; non-zero drops the job), core_start (under `lock`: 0 started, ENG_DONE_NO_HW done
     * without hardware, negative dropped), core_outputs (the finished job's output records and
     * count), core_finish (after the last pass or a drop), core_hw_reset (watchdog),
     * core_wd_state (the watchdog's first step: the engine's own state read and logged) and
     * core_wd_dump (the engine's extra diagnostics after the core's register dump). */
    u32 core_num;
    u64 core_phys;
    u32 core_stride;
    const char *core_clk_fmt;
    const char *core_irq_fmt;
    s32 (*core_init)(struct engine_core *core);
    void (*core_exit)(struct engine_core *core);
    int (*core_irq)(struct engine_core *core);
    s32 (*core_prepare)(struct engine_core *core, engine_wq *wq);
    s32 (*core_start)(struct engine_core *core, engine_wq *wq);
    ivps_frame *(*core_outputs)(struct engine_core *core, engine_wq *wq, u32 *n);
    void (*core_finish)(struct engine_core *core);
    void (*core_hw_reset)(struct engine_core *core);
    void (*core_wd_state)(struct engine_core *core);
    void (*core_wd_dump)(struct engine_core *core);
} engine_desc;

/* One hardware core of a two-core engine: its resources and its own job flow. The job's input
 * is taken out of the work queue's fifo at the start and kept here until the completion. */
typedef struct engine_core {
    u16 idx;
    u16 cur_wq;
    u8 started;
    u8 in_process;
    u8 pop_finished;
    u8 irq_thread_rt;
    u32 retry_pending;
    u8 retry_wait; /* under `lock`: the last scan found a display destination full; `started` stays
                    * set and only the retry work pops the core again */
    u32 reset_cnt;
    u8 wd_retried; /* the current job was started again after a watchdog reset */
    u32 irq_status;
    u32 job_fault; /* the fault bits the current job ended with (taken by the completion) */
    u32 ticket;
    u32 claim; /* 0 while the job's end is unclaimed: the interrupt thread, the watchdog or a
                * cancel takes it (once) before acting on the job */
    s32 irq;
    u64 reg_phys;
    void __iomem *regs;
    ZV_OSAL_CLK_T *clk;
    u8 clk_on;
    u8 irq_on;
    u8 limiter_on;
    u64 busy_ns, idle_ns, t_start, t_end;
    u64 irq_cnt, watchdogs, dropped;
    u64 held; /* jobs kept for a retry after a failed start in playback mode */
    ivps_frame cur_in;
    ZV_OSAL_SYNC_work_t trigger_work;
    ZV_OSAL_SYNC_work_t retry_work;
    ZV_OSAL_SYNC_delayed_work_t reset_work;
    void *retry_timer;
    char irq_name[40];
    struct engine_dev *dev;
    void *priv; /* the engine's own core data */
} engine_core;

/* Node table entry (24 bytes: the node index first). */
typedef struct {
    u32 index;
    u32 reserved;
    ZV_OSAL_DEV_T *dev;
    struct engine_dev *owner;
} eng_node;

typedef struct engine_dev {
    u64 reserved;
    eng_node *nodes;
    u8 present;
    struct list_head active_list;
    ZV_OSAL_SYNC_spinlock_t lock;
    ZV_OSAL_SYNC_spinlock_t hold_lock; /* the work queues' job slots (innermost) */
    ZV_OSAL_SYNC_mutex_t mutex;
    ZV_OSAL_SYNC_mutex_t buf_mutex; /* the command buffers' allocation */
    ZV_OSAL_SYNC_wait_t wait;
    ZV_OSAL_SYNC_work_t trigger_work;
    ZV_OSAL_SYNC_work_t retry_work;
    ZV_OSAL_SYNC_delayed_work_t reset_work;
    u32 reset_cnt;
    u8 started;
    u8 sleeping;
    u8 pop_finished;
    u8 probed;
    u8 retry_wait; /* under `lock`: as engine_core's */
    u64 cmd_phys;
    void *cmd_virt;
    u32 cmd_entries;
    u64 mode3_phys;
    void *mode3_virt;
    u64 mode3_cpu_phys;
    void *mode3_cpu_virt;
    void __iomem *regs;
    u64 reg_phys;
    void __iomem *bus;
    s32 irq;
    ZV_OSAL_CLK_T *clk[8];
    ZV_OSAL_RESET_T *rst[8];
    ZV_OSAL_DEVFREQ_T *devfreq;
    ZV_OSAL_DEVFREQ_PROFILE_T profile;
    ZV_OSAL_PLATFORM_DEVICE_T *pdev;
    void *retry_timer;
    u16 cur_wq;
    u32 irq_status; /* saved by the hard handler for the thread */
    u32 job_fault;  /* the fault bits the current job ended with (taken by the completion) */
    u8 irq_thread_rt;
    engine_wq *wq[ENG_WQ_NUM];
    u32 wq_sts[ENG_WQ_NUM];
    ivps_link_cfg link[ENG_WQ_NUM];
    ZV_OSAL_SYNC_mutex_t wq_mutex[ENG_WQ_NUM];
    s32 open_cnt[ENG_WQ_NUM];
    u64 busy_ns;
    u64 idle_ns;
    u64 t_start;
    u64 t_end;
    u16 active_cnt;
    engine_wq *active[ENG_WQ_NUM];
    s32 wq_idx_cursor;
    u32 scale_coef_level[9];
    u64 retries;    /* retry-timer runs */
    u64 watchdogs;  /* watchdog resets */
    u64 stop_fails; /* watchdog runs that found the engine still busy (the job kept) */
    u32 watchdog_ms; /* a job's watchdog delay, the module's setting; 0: 300 ms linked, 1500 ms user */
    const engine_desc *desc;
    void *priv; /* the engine's own device data */
    u32 core_num; /* two-core engines: 2 (the single-core fields above then stay unused) */
    engine_core core[ENG_CORE_MAX];
} engine_dev;

#define ENG_LOG(dev, level, letter, fmt, ...)                                                        \
    _zv_printk((dev)->desc->mod_id, (dev)->desc->tag, level, "[" letter "][%s:%d] " fmt, __func__, __LINE__, \
               ##__VA_ARGS__)
#define ENG_E(dev, fmt, ...) ENG_LOG(dev, 3, "E", fmt, ##__VA_ARGS__)
#define ENG_W(dev, fmt, ...) ENG_LOG(dev, 4, "W", fmt, ##__VA_ARGS__)
#define ENG_D(dev, fmt, ...) ENG_LOG(dev, 7, "D", fmt, ##__VA_ARGS__)
/* Lines under the core's id and tag. */
#define ENG_IVPS_E(fmt, ...) _zv_printk(13, "IVPS", 3, "[E][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

/* An engine that exchanges no channels between two RGB pictures (VPP, VGP) cannot write an RGB
 * picture in the other red and blue order (red first into blue first, or back; a bitmap counts
 * as red first): 0, or ENG_ERR_NOT_SUPPORT with its line. */
s32 eng_rgb_order_check(struct engine_dev *dev, u32 wq, u16 in_fmt, u16 out_fmt);
/* Card memory that a caller names by address for the engine: [phys, phys + size) inside one taken
 * block when it lies in a pool's memory (a pool is one allocated block), else inside one allocated
 * block that its owner has not freed. Within a send's admission the block's reference is taken
 * for the job. 0, or ENG_ERR_PARAM (ENG_ERR_NOMEM) with its line. */
s32 eng_phys_range_check(const struct engine_dev *dev, u64 phys, u64 size);
/* The same without the line. */
s32 eng_phys_range_take(const struct engine_dev *dev, u64 phys, u64 size);
/* A send's admission, open on the calling thread from before its range checks until its call
 * returns: every range that eng_phys_range_check admits meanwhile keeps its block's reference in
 * `h` (each block once); eng_try_start hands them to the job it queues, and the close gives back
 * what no job took (a refused send). Admissions nest (a send inside another's call). */
void eng_admission_open(eng_holds *h);
void eng_admission_close(struct engine_dev *dev);
void eng_holds_put(struct engine_dev *dev, eng_holds *h);
/* The end of the job of input record `rec`, on every path: its input's block reference and its
 * holds go (a record whose holds went already, a copy included, gives back nothing). */
void eng_job_input_drop(engine_wq *wq, ivps_frame *rec);
/* Every hold left in `wq` (work-queue reuse and removal: no job of it runs any more). */
void eng_job_holds_drop_all(engine_wq *wq);

/* The engines read a compressed picture in the card's compressed layout only: a YUV or luma
 * form, lossy at a level of 1 to 9 or lossless (level 0) with header sizes that hold the layout's
 * header (64 bytes a pair of rows of each plane). A compressed input frame without that layout
 * (RGB or a bitmap, another level, too small a header): ENG_ERR_NOT_SUPPORT with its line, else 0. */
s32 eng_fbc_input_check(struct engine_dev *dev, u32 wq, const ivps_frame *frame);

/* ---- fifo helpers (the caller holds `lock` where the flow needs it) ---- */
void eng_fifo_init(frame_fifo *f, ivps_frame *data, u32 cap);
u32 eng_fifo_len(const frame_fifo *f);
s32 eng_fifo_put(frame_fifo *f, const ivps_frame *rec); /* 1 stored, 0 full */
s32 eng_fifo_get(frame_fifo *f, ivps_frame *rec);       /* 1 taken, 0 empty */
ivps_frame *eng_fifo_peek(frame_fifo *f);               /* the oldest record, null when empty */
/* The attribute's 44-byte output description i (VPP/VGP layout). */
eng_out_desc *eng_attr_out(engine_wq *wq, u32 i);
u32 eng_attr_pool(engine_wq *wq);

/* ---- device (probe, remove, nodes, frequency) ---- */
s32 eng_probe(engine_dev *dev, const engine_desc *desc, ZV_OSAL_PLATFORM_DEVICE_T *pdev,
              const zv_ivps_dev_ops *dev_ops, const zv_ivps_proc_ops *proc_ops, ZV_OSAL_FILEOPS_T *fops);
s32 eng_remove(engine_dev *dev);
/* The three command buffers, allocated with the first work queue (no card memory is taken
 * while the engine is unused); 0 or -24. */
s32 eng_cmd_bufs_ensure(engine_dev *dev);
int eng_open(engine_dev *dev, ZV_OSAL_FILE_T *file);
int eng_release(engine_dev *dev, ZV_OSAL_FILE_T *file);
int eng_freq_target(engine_dev *dev, unsigned long *freq);
int eng_get_cur_freq(engine_dev *dev, unsigned long *freq);
/* The node index of an open file, or -1. */
s32 eng_file_wq(const ZV_OSAL_FILE_T *file);

/* ---- device commands ---- */
long eng_ioctl(engine_dev *dev, unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file);
s32 eng_wq_status_check(engine_dev *dev, u32 wq, s32 op);
/* Before an attribute set from user space: the frames of the fifos go with their references
 * (the input fifo's head stays while its job is on the hardware). */
void eng_wq_fifos_drop(engine_dev *dev, engine_wq *wq);

/* ---- work queues ---- */
s32 eng_wq_create_core(engine_dev *dev, u32 pool_id);
s32 eng_wq_create(engine_dev *dev, u32 wq);
s32 eng_wq_destroy_core(engine_dev *dev, u32 wq);
s32 eng_wq_destroy(engine_dev *dev, u32 wq);
s32 eng_wq_attr_set(engine_dev *dev, u32 wq, const ZV_IVPS_FILTER_T *filter);
s32 eng_wq_attr_set_ext(engine_dev *dev, u32 wq, const ivps_grp_attr_ext *attr);
s32 eng_chn_attr_set_inter(engine_dev *dev, u32 wq, const ivps_chn_inter *inter);
s32 eng_link_set(engine_dev *dev, u32 wq, const ivps_link_cfg *cfg);
s32 eng_fifodepth_set(engine_dev *dev, u32 wq, u8 depth);
/* Frame-rate control: 1 keep, 0 skip; pattern at ufrc (enable, count, values), rates at frc. */
s32 eng_frc_keep(const u8 *ufrc, const u8 *frc, u64 n);

/* ---- job flow ---- */
s32 eng_wq_sendframe(engine_dev *dev, u32 wq, ivps_frame *frame);
s32 eng_wq_send_user(engine_dev *dev, u32 wq, unsigned long arg);
s32 eng_try_start(engine_dev *dev, engine_wq *wq, ivps_frame *frame);
s32 eng_restart(engine_dev *dev);
s32 eng_piston_pop(engine_dev *dev);
s32 eng_piston_push(engine_dev *dev);
int eng_irq(int irq, void *cookie);
int eng_irq_thread(int irq, void *cookie);
s32 eng_runtime_suspend(engine_dev *dev, u32 wq, u8 flag);
/* A failed start: drop = 1 removes the job's frame, else the retry timer tries again. */
void eng_retry_work_schedule(engine_dev *dev, engine_wq *wq, s32 drop);
int eng_retry_timer_trig(void *data);

/* ---- read path ---- */
int eng_read(engine_dev *dev, char __user *buf, int count, ZV_OSAL_FILE_T *file);
unsigned int eng_poll(engine_dev *dev, ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file);
s32 eng_frame_release(engine_dev *dev, u32 wq, unsigned long arg);
s32 eng_get_frame(engine_dev *dev, u32 wq, ivps_frame_block *out);
s32 eng_infifo_probe(engine_dev *dev, u32 wq);
s32 eng_push_data_to_backup_fifo(engine_dev *dev, engine_wq *wq);
s32 eng_backup_fifo_disable(engine_dev *dev, u32 wq);
s32 eng_clean_fifo(engine_dev *dev, u32 wq);
void eng_fifo_block_rls(engine_dev *dev, engine_wq *wq);
void eng_frame_print(engine_dev *dev, const ivps_frame *f);
/* Detach from / attach to the attached set (under `lock`). */
void eng_detach_locked(engine_dev *dev, engine_wq *wq);
void eng_attach_locked(engine_dev *dev, engine_wq *wq);

/* ---- two-core job flow (desc->core_num 2) ---- */
s32 eng_cores_restart(engine_dev *dev);
s32 eng_core_pop(engine_core *core);
s32 eng_core_push(engine_core *core);
/* The work queue whose job is on the hardware (any core), ENG_NO_WQ when none; 1 when the work
 * queue `wq` has a job on some core. */
s32 eng_wq_on_hw(engine_dev *dev, u32 wq);
/* A kernel user's time-out: the cores running a job of `wq` are reset and the job dropped, its
 * queued frames too; no write reaches the job's buffers after the return. */
void eng_cores_cancel_wq(engine_dev *dev, u32 wq);
/* 1 while any core (or the single engine) is started. */
s32 eng_busy(engine_dev *dev);

/* ---- status callbacks ---- */
s32 eng_wq_used_cnt(engine_dev *dev);
s32 eng_wq_sts(engine_dev *dev, u32 wq);
s32 eng_infifo_used_num(engine_dev *dev, u32 wq);
s32 eng_outfifo_used_num(engine_dev *dev, u32 wq);
s32 eng_statistic_get(engine_dev *dev, u32 wq, ivps_wq_statistic *out);
s32 eng_refcnt(engine_dev *dev, u32 wq);
s32 eng_dev_info(engine_dev *dev, ivps_engine_dev_info *info);
s32 eng_wq_used_mode(engine_dev *dev, u32 wq);
s32 eng_scale_algo_get(engine_dev *dev, u32 *out);

#ifdef __cplusplus
}
#endif

#endif /* ZV_ENG_SKEL_H */
