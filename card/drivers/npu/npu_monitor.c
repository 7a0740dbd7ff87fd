/* The NPU monitor: utilisation and run-time figures, the "zv_proc/npu" entries, the cycle
 * print-outs and the debug configuration. */
#include "npu_monitor.h"


#include "npu_log.h"
#include "npu_task.h"
#include "npu_task_model.h"

#define NPU_UTIL_TEXT_SIZE 1024u
#define NPU_VERSION_TEXT_SIZE 1024u
#define NPU_DETAIL_TEXT_SIZE 51200u
#define NPU_RECORDS 100u
#define NPU_NAME_LEN 100u
#define NPU_VERSION_BANNER "zv_npu V3.0.2 (" __DATE__ " " __TIME__ ")"

typedef struct npu_run_record {
    char name[NPU_NAME_LEN];
    u32 handle;
    s64 start_us;
    s64 wait_us;
    s64 run_us;
    u32 vnpu;
    u32 task_id;
} npu_run_record_t;

typedef struct npu_statis_info {
    s64 max;
    s64 min;
    s64 avg;
    u32 count;
    u32 handle;
    char name[NPU_NAME_LEN];
} npu_statis_info_t;

static s64 npu_top_period_ms_value = 1000;
static s32 npu_monitor_enable_value;
static char *g_util_text, *g_version_text, *g_detail_text, *g_sum_text;
static long g_util_sec, g_util_usec; /* the last utilisation write; 0 until the first */
static u8 g_version_valid;
static u8 g_monitor_up;

static struct {
    u8 valid[4];
    u64 time[4];
    u64 period[4];
    u32 utilization[4];
} g_npu_utilization_summary;

static struct {
    u8 valid[NPU_VNPU_MAX];
    u32 latest[NPU_VNPU_MAX];
    npu_run_record_t record[NPU_VNPU_MAX][NPU_RECORDS];
} g_npu_debug_info;

static npu_statis_info_t g_npu_statis_info[NPU_STATIS_HANDLE_NUM];
static npu_lock_schedule_t npu_debug_switch_lock; /* g_npu_statis_info */
static npu_lock_schedule_t npu_text_lock;         /* builds of the detail and summary texts */

static ZV_OSAL_SYNC_atomic_t model_task[NPU_VNPU_MAX], cv_task[NPU_VNPU_MAX];
static ZV_OSAL_SYNC_atomic_t model_all_runned_task[NPU_VNPU_MAX], cv_all_runned_task[NPU_VNPU_MAX];
static ZV_OSAL_SYNC_atomic_t num_handle_used_for_model, num_handle_used_for_task, num_handle_used_for_cv;

static const char *const g_entries[] = {"enable", "top_period_ms", "top", "top_detail", "top_sum", "version", "clk"};

/* ---- queries ---- */

u64 npu_debug_util_get_period_us(void) { return (u64)__atomic_load_n(&npu_top_period_ms_value, __ATOMIC_RELAXED) * 1000; }
bool is_npu_debug_util_enalbe(void) { return __atomic_load_n(&npu_monitor_enable_value, __ATOMIC_RELAXED) != 0; }
bool is_npu_debug_dumpmcode_enalbe(void) { return false; }

/* ---- figures ---- */

void set_npu_utilization_valid(s32 id)
{
    if (id == -1) {
        npu_mem_set(g_npu_utilization_summary.valid, 0, sizeof(g_npu_utilization_summary.valid));
    } else if (id >= 0 && id <= 3) {
        g_npu_utilization_summary.valid[id] = 1;
    } else {
        NPU_ERR("NPU Hard Type error, id = %d\n\n", (int)id);
    }
}

/* Appends with snprintf semantics, never past the buffer. */
#define text_add(buf, size, at, ...)                                                         \
    do {                                                                                     \
        int n_ = ZV_OSAL_LIB_snprintf((buf) + *(at), (size) - *(at), __VA_ARGS__);           \
        if (n_ > 0)                                                                          \
            *(at) = *(at) + (u32)n_ >= (size) ? (size) - 1 : *(at) + (u32)n_;               \
    } while (0)

static void util_slot(char *t, u32 *at, u32 slot)
{
    text_add(t, NPU_UTIL_TEXT_SIZE, at, "time:%llu\nperiod:%lld\nutilization:%ld%%\n\n",
             (unsigned long long)g_npu_utilization_summary.time[slot],
             (long long)g_npu_utilization_summary.period[slot], (long)g_npu_utilization_summary.utilization[slot]);
}

void npu_debug_write_util(u64 time, u64 period, u32 utilization, u32 vnpu)
{
    char *t = g_util_text;
    u32 at = 0, slot = vnpu < 4 ? vnpu : 3;

    if (g_npu_utilization_summary.valid[0]) {
        g_npu_utilization_summary.time[0] = time;
        g_npu_utilization_summary.period[0] = period;
        g_npu_utilization_summary.utilization[0] = utilization;
        if (t) {
            text_add(t, NPU_UTIL_TEXT_SIZE, &at, "core:%s\n", "vnpu-Non");
            util_slot(t, &at, 0);
        }
    } else if (g_npu_utilization_summary.valid[1] || g_npu_utilization_summary.valid[2]) {
        g_npu_utilization_summary.time[slot] = utilization ? time : 0;
        g_npu_utilization_summary.period[slot] = period;
        g_npu_utilization_summary.utilization[slot] = utilization;
        if (t && g_npu_utilization_summary.valid[1]) {
            u32 i;

            for (i = 0; i < 3; ++i) {
                text_add(t, NPU_UTIL_TEXT_SIZE, &at, "core:%s_%u\n", "vnpu_stdd", i + 1);
                util_slot(t, &at, i);
            }
        } else if (t) {
            text_add(t, NPU_UTIL_TEXT_SIZE, &at, "core: vnpu_Big\n");
            util_slot(t, &at, 0);
            text_add(t, NPU_UTIL_TEXT_SIZE, &at, "core:vnpu_Little\n");
            util_slot(t, &at, 1);
        }
    }
    ZV_OSAL_TM_get_timeofday(&g_util_sec, &g_util_usec);
}

static void statis_reset(npu_statis_info_t *s, bool all)
{
    s->max = 0;
    s->min = 0x7fffffff;
    s->avg = 0;
    s->count = 0;
    if (all) {
        s->handle = 0;
        npu_mem_set(s->name, 0, sizeof(s->name));
    }
}

void npu_debug_statics_info_per_handle_init(u32 handle)
{
    if (handle >= NPU_STATIS_HANDLE_NUM) {
        NPU_ERR("model handle is more than MAX limit value!\n\n");
        return;
    }
    statis_reset(&g_npu_statis_info[handle], true);
}

static void copy_name(char *dst, const char *src)
{
    npu_mem_set(dst, 0, NPU_NAME_LEN);
    if (src)
        ZV_OSAL_LIB_strncpy(dst, src, NPU_NAME_LEN - 1); /* a longer name is cut */
}

void npu_debug_record_run_time_per_model(u32 seq, u32 vnpu, u32 task_id, u32 handle, s64 run_us, s64 wait_us,
                                         s64 start_us, const char *name)
{
    npu_run_record_t *r;
    npu_statis_info_t *s;
    u32 slot = seq % NPU_RECORDS;
    bool cv = handle >= NPU_CV_HANDLE_BASE;

    if (vnpu >= NPU_VNPU_MAX) {
        NPU_ERR("invalid sub npu id: %d !!!\n\n", (int)vnpu);
        return;
    }
    r = &g_npu_debug_info.record[vnpu][slot];
    r->start_us = start_us;
    r->wait_us = wait_us;
    r->run_us = run_us;
    r->vnpu = vnpu;
    r->task_id = task_id;
    r->handle = cv ? handle - NPU_CV_HANDLE_BASE : handle;
    copy_name(r->name, cv ? "npu_cv" : name);
    g_npu_debug_info.valid[vnpu] = 1;
    g_npu_debug_info.latest[vnpu] = slot;
    if (handle >= NPU_STATIS_HANDLE_NUM)
        return;
    npu_lock_schedule_lock(&npu_debug_switch_lock);
    s = &g_npu_statis_info[handle];
    s->handle = r->handle;
    copy_name(s->name, r->name);
    if (run_us > s->max)
        s->max = run_us;
    if (run_us > 0 && run_us < s->min)
        s->min = run_us;
    if (__atomic_load_n(&npu_monitor_enable_value, __ATOMIC_RELAXED) == 1) {
        s64 old = s->count;

        s->count += 1;
        s->avg = (run_us + s->avg * old) / (s64)s->count;
    }
    npu_lock_schedule_unlock(&npu_debug_switch_lock);
}

void npu_debug_get_task_info(const u32 *model_counts, const u32 *cv_counts)
{
    u32 v;

    if (!model_counts || !cv_counts) {
        NPU_ERR("Input Parameter is NULL\n\n");
        return;
    }
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        ZV_OSAL_SYNC_atomic_set(&model_task[v], (int)model_counts[v]);
        ZV_OSAL_SYNC_atomic_set(&cv_task[v], (int)cv_counts[v]);
    }
}

void npu_debug_total_runned_model_task_inc(u32 vnpu)
{
    if (vnpu < NPU_VNPU_MAX)
        ZV_OSAL_SYNC_atomic_inc(&model_all_runned_task[vnpu]);
}

void npu_debug_total_runned_cv_task_inc(u32 vnpu)
{
    if (vnpu < NPU_VNPU_MAX)
        ZV_OSAL_SYNC_atomic_inc(&cv_all_runned_task[vnpu]);
}

void npu_debug_get_num_from_model_container(u32 n)
{
    if (n > NPU_MODEL_HANDLE_MAX)
        NPU_ERR("handles[%d] for model overflow\n\n", (int)n);
    else
        ZV_OSAL_SYNC_atomic_set(&num_handle_used_for_model, (int)n);
}

void npu_debug_get_num_from_task_container(u32 n)
{
    if (n > NPU_TASK_NODE_NUM)
        NPU_ERR("%d handles for tasks overflow\n\n", (int)n);
    else
        ZV_OSAL_SYNC_atomic_set(&num_handle_used_for_task, (int)n);
}

void npu_debug_get_num_from_cv_container(u32 n)
{
    if (n > NPU_CV_HANDLE_MAX)
        NPU_ERR("handles for tasks overflow\n\n");
    else
        ZV_OSAL_SYNC_atomic_set(&num_handle_used_for_cv, (int)n);
}

/* ---- proc entries ---- */

static int enable_read(ZV_OSAL_PROC_ENTRY_T *e)
{
    ZV_OSAL_DBG_seq_printf(e->seqfile, "%d\n", (int)__atomic_load_n(&npu_monitor_enable_value, __ATOMIC_RELAXED));
    return 0;
}

static int enable_write(ZV_OSAL_PROC_ENTRY_T *e, const char __user *buf, int count, long long *ppos)
{
    char text[2];
    u32 i;

    (void)e;
    (void)ppos;
    if (count != 2)
        return -1;
    if (ZV_OSAL_DEV_copy_from_user(text, buf, 2))
        return -14;
    if (text[0] != '0' && text[0] != '1')
        return -1;
    __atomic_store_n(&npu_monitor_enable_value, text[0] - '0', __ATOMIC_RELAXED);
    if (text[0] == '0') {
        npu_lock_schedule_lock(&npu_debug_switch_lock);
        npu_mem_set(g_npu_debug_info.valid, 0, sizeof(g_npu_debug_info.valid));
        for (i = 0; i < NPU_STATIS_HANDLE_NUM; ++i)
            statis_reset(&g_npu_statis_info[i], false);
        npu_lock_schedule_unlock(&npu_debug_switch_lock);
        ZV_OSAL_SYNC_atomic_set(&num_handle_used_for_model, 0);
        ZV_OSAL_SYNC_atomic_set(&num_handle_used_for_task, 0);
        ZV_OSAL_SYNC_atomic_set(&num_handle_used_for_cv, 0);
    }
    return 2;
}

static int period_read(ZV_OSAL_PROC_ENTRY_T *e)
{
    ZV_OSAL_DBG_seq_printf(e->seqfile, "%lld ms\n", (long long)__atomic_load_n(&npu_top_period_ms_value, __ATOMIC_RELAXED));
    return 0;
}

static int period_write(ZV_OSAL_PROC_ENTRY_T *e, const char __user *buf, int count, long long *ppos)
{
    char text[8];
    s64 v = 0;
    int i;

    (void)e;
    (void)ppos;
    if (count < 0 || count > 8)
        return -1;
    if (count && ZV_OSAL_DEV_copy_from_user(text, buf, (unsigned long)count))
        return -14;
    if (count && (text[0] < '0' || text[0] > '9'))
        return -1;
    for (i = 0; i < count && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + (text[i] - '0');
    __atomic_store_n(&npu_top_period_ms_value, v, __ATOMIC_RELAXED);
    return count;
}

static int top_read(ZV_OSAL_PROC_ENTRY_T *e)
{
    long sec = 0, usec = 0, elapsed;

    if (!is_npu_debug_util_enalbe()) {
        ZV_OSAL_DBG_seq_printf(e->seqfile, "nputop info is not enabled!\n");
        return 0;
    }
    if (g_util_sec == 0 && g_util_usec == 0) {
        ZV_OSAL_DBG_seq_printf(e->seqfile, "nputop info is empty!\n");
        return 0;
    }
    ZV_OSAL_TM_get_timeofday(&sec, &usec);
    elapsed = (sec - g_util_sec) * 1000 + (usec - g_util_usec) / 1000;
    if (elapsed < 2 * (long)__atomic_load_n(&npu_top_period_ms_value, __ATOMIC_RELAXED))
        ZV_OSAL_DBG_seq_printf(e->seqfile, "%s\n", g_util_text ? g_util_text : "");
    else
        ZV_OSAL_DBG_seq_printf(e->seqfile, "nputop info not updated over %ld ms!\n", elapsed);
    return 0;
}

/* Appends a line to the detail or summary buffer; false when it does not fit (logged). */
static bool text_line(char *buf, u32 *at, const char *line)
{
    unsigned long n = npu_strlen(line);

    if (*at + n + 1 > NPU_DETAIL_TEXT_SIZE) {
        NPU_ERR("npu debug buffer overflow!\n\n");
        return false;
    }
    npu_mem_copy(buf + *at, line, n + 1);
    *at += (u32)n;
    return true;
}

static void detail_vnpu(char *buf, u32 *at, u32 v, const char *title, bool *go)
{
    char line[256];
    u32 k;

    if (!*go || !(*go = text_line(buf, at, title)))
        return;
    if (!(*go = text_line(buf, at, "task_id\t\tstart_time\twaiting-time\truning-time\tmodel-name/handle\n")))
        return;
    for (k = 1; k <= NPU_RECORDS; ++k) {
        const npu_run_record_t *r = &g_npu_debug_info.record[v][(g_npu_debug_info.latest[v] + k) % NPU_RECORDS];

        if (r->run_us == 0)
            continue;
        ZV_OSAL_LIB_snprintf(line, sizeof(line), "%7d\t\t%10lld\t%12lld\t%10lld\t%s/%d\n", (int)r->task_id,
                             (long long)r->start_us, (long long)r->wait_us, (long long)r->run_us, r->name,
                             (int)r->handle);
        if (!(*go = text_line(buf, at, line)))
            return;
    }
}

static void npu_debug_top_detail_show(char *buf)
{
    char title[256];
    u32 at = 0, v;
    bool go = true;

    npu_mem_set(buf, 0, NPU_DETAIL_TEXT_SIZE);
    if (g_npu_debug_info.latest[0] > 99 || g_npu_debug_info.latest[1] > 99) {
        NPU_ERR("overflow of index of task record resource!\n\n");
        return;
    }
    for (v = 0; v < NPU_VNPU_MAX && go; ++v) {
        const npu_run_record_t *r = &g_npu_debug_info.record[v][g_npu_debug_info.latest[v] % NPU_RECORDS];

        if (g_npu_utilization_summary.valid[0]) {
            if (v != 0)
                break;
            ZV_OSAL_LIB_snprintf(title, sizeof(title), "core vnpu_non: \tcurr_model_name : %s/%d\n\n", r->name,
                                 (int)r->handle);
        } else if (g_npu_utilization_summary.valid[1]) {
            if (!g_npu_debug_info.valid[v])
                continue;
            ZV_OSAL_LIB_snprintf(title, sizeof(title), "npu core : vnpu_%d\tcurr_model_name : %s/%d\n\n", (int)v + 1,
                                 r->name, (int)r->handle);
        } else if (g_npu_utilization_summary.valid[2]) {
            if (v > 1)
                break;
            if (!g_npu_debug_info.valid[v])
                continue;
            ZV_OSAL_LIB_snprintf(title, sizeof(title), "npu core : vnpu_%s\tcurr_model_name : %s/%d\n\n",
                                 v == 0 ? "Big" : "Little", r->name, (int)r->handle);
        } else {
            break;
        }
        detail_vnpu(buf, &at, v, title, &go);
    }
}

static bool handle_still_valid(u32 h)
{
    return h < NPU_MODEL_HANDLE_MAX ? model_handle_valid(h) != 0 : cv_outer_is_cv_handle_valid(h - NPU_CV_HANDLE_BASE);
}

static void npu_debug_top_sum_show(char *buf)
{
    static const char *const frame = "\n\n----------------------------------------\n";
    static const char *const frame_end = "-----------------------------------------\n";
    char line[256];
    u32 at = 0, v, h;
    int used;

    npu_mem_set(buf, 0, NPU_DETAIL_TEXT_SIZE);
    if (!text_line(buf, &at, "\n----------------------------------\n") ||
        !text_line(buf, &at, "|      1. Buffered Taskes in NPU    |\n") ||
        !text_line(buf, &at, "----------------------------------\n"))
        return;
    for (v = 0; v < 2; ++v) {
        ZV_OSAL_LIB_snprintf(line, sizeof(line), "[----core %u ----:\n", v);
        if (!text_line(buf, &at, line))
            return;
        ZV_OSAL_LIB_snprintf(line, sizeof(line), "[model / task buffered :\t%4d \trunned :\t%8d]\n",
                             ZV_OSAL_SYNC_atomic_read(&model_task[v]),
                             ZV_OSAL_SYNC_atomic_read(&model_all_runned_task[v]));
        if (!text_line(buf, &at, line))
            return;
        ZV_OSAL_LIB_snprintf(line, sizeof(line), "[cv    / task buffered :\t%4d \trunned :\t%8d]\n",
                             ZV_OSAL_SYNC_atomic_read(&cv_task[v]), ZV_OSAL_SYNC_atomic_read(&cv_all_runned_task[v]));
        if (!text_line(buf, &at, line) || !text_line(buf, &at, "\n\n"))
            return;
    }
    if (!text_line(buf, &at, "\n\n--------------------------------------------------\n") ||
        !text_line(buf, &at, "|    2. Max/Avg/Min value of Model Running Period   |\n") ||
        !text_line(buf, &at, "----------------------------------------------------\n"))
        return;
    npu_lock_schedule_lock(&npu_debug_switch_lock);
    for (h = 0; h < NPU_STATIS_HANDLE_NUM; ++h) {
        const npu_statis_info_t *s = &g_npu_statis_info[h];

        if (!s->avg || !s->max || !handle_still_valid(h))
            continue;
        ZV_OSAL_LIB_snprintf(line, sizeof(line), "\n[model_handle : %s/%d\n", s->name, (int)s->handle);
        if (!text_line(buf, &at, line))
            break;
        ZV_OSAL_LIB_snprintf(line, sizeof(line), "\trun time | max :%8lld\tavg :%8lld\tmin :%8lld] us\n",
                             (long long)s->max, (long long)s->avg, (long long)s->min);
        if (!text_line(buf, &at, line))
            break;
    }
    npu_lock_schedule_unlock(&npu_debug_switch_lock);
    if (h < NPU_STATIS_HANDLE_NUM || at > 50199)
        return;
    used = ZV_OSAL_SYNC_atomic_read(&num_handle_used_for_model);
    ZV_OSAL_LIB_snprintf(line, sizeof(line), "\n[Models handles\t| used :%4d    not-used :%4d ]\n", used, 1000 - used);
    if (!text_line(buf, &at, frame) || !text_line(buf, &at, "|    3. Number of Handle for Model       |\n") ||
        !text_line(buf, &at, frame_end) || !text_line(buf, &at, line))
        return;
    used = ZV_OSAL_SYNC_atomic_read(&num_handle_used_for_cv);
    ZV_OSAL_LIB_snprintf(line, sizeof(line), "\n[CV handles\t| used :%4d    not-used :%4d ]\n", used, 8 - used);
    if (!text_line(buf, &at, frame) || !text_line(buf, &at, "|    4. Number of Handle for CV          |\n") ||
        !text_line(buf, &at, frame_end) || !text_line(buf, &at, line))
        return;
    used = ZV_OSAL_SYNC_atomic_read(&num_handle_used_for_task);
    ZV_OSAL_LIB_snprintf(line, sizeof(line), "\n[tasks handle  \t| used :%4d    not-used :%4d ]\n", used, 2000 - used);
    if (!text_line(buf, &at, frame) || !text_line(buf, &at, "|    5. Number of Task ID                |\n") ||
        !text_line(buf, &at, frame_end))
        return;
    text_line(buf, &at, line);
}

static int text_read(ZV_OSAL_PROC_ENTRY_T *e, char *buf, void (*build)(char *))
{
    if (!is_npu_debug_util_enalbe()) {
        ZV_OSAL_DBG_seq_printf(e->seqfile, "nputop info is not enabled!\n");
        return 0;
    }
    if (!buf)
        return -12;
    npu_lock_schedule_lock(&npu_text_lock);
    build(buf);
    ZV_OSAL_DBG_seq_printf(e->seqfile, "%s\n", buf);
    npu_lock_schedule_unlock(&npu_text_lock);
    return 0;
}

static int detail_read(ZV_OSAL_PROC_ENTRY_T *e) { return text_read(e, g_detail_text, npu_debug_top_detail_show); }
static int sum_read(ZV_OSAL_PROC_ENTRY_T *e) { return text_read(e, g_sum_text, npu_debug_top_sum_show); }

static int version_read(ZV_OSAL_PROC_ENTRY_T *e)
{
    if (g_version_valid && g_version_text)
        ZV_OSAL_DBG_seq_printf(e->seqfile, "%s\n", g_version_text);
    else
        ZV_OSAL_DBG_seq_printf(e->seqfile, "version not valid\n");
    return 0;
}

static int clk_read(ZV_OSAL_PROC_ENTRY_T *e)
{
    u64 hz = 0;

    if (npu_eu_clk_get_rate(&hz) || hz == 0)
        ZV_OSAL_DBG_seq_printf(e->seqfile, "clk is NOT defined\n");
    else
        ZV_OSAL_DBG_seq_printf(e->seqfile, "%uM\n", (u32)(hz / 1000000));
    return 0;
}

static int (*const g_entry_reads[])(ZV_OSAL_PROC_ENTRY_T *) = {enable_read, period_read, top_read, detail_read,
                                                                 sum_read,    version_read, clk_read};

static void entry_name(char *out, unsigned long size, const char *entry)
{
    ZV_OSAL_LIB_snprintf(out, size, "zv_proc/npu/%s", entry);
}

/* ---- lifecycle ---- */

static void free_texts(void)
{
    char **texts[4] = {&g_util_text, &g_version_text, &g_detail_text, &g_sum_text};
    u32 i;

    for (i = 0; i < 4; ++i) {
        if (*texts[i])
            zv_os_mem_vfree(NPU_MOD_ID, *texts[i]);
        *texts[i] = NULL;
    }
}

static void atomics(bool make)
{
    ZV_OSAL_SYNC_atomic_t *one[3] = {&num_handle_used_for_model, &num_handle_used_for_task, &num_handle_used_for_cv};
    u32 i;

    for (i = 0; i < 3; ++i) {
        if (make) {
            ZV_OSAL_SYNC_atomic_init(one[i]);
            ZV_OSAL_SYNC_atomic_set(one[i], 0);
        } else {
            ZV_OSAL_SYNC_atomic_destroy(one[i]);
        }
    }
    for (i = 0; i < NPU_VNPU_MAX; ++i) {
        ZV_OSAL_SYNC_atomic_t *four[4] = {&model_task[i], &cv_task[i], &model_all_runned_task[i], &cv_all_runned_task[i]};
        u32 k;

        for (k = 0; k < 4; ++k) {
            if (make) {
                ZV_OSAL_SYNC_atomic_init(four[k]);
                ZV_OSAL_SYNC_atomic_set(four[k], 0);
            } else {
                ZV_OSAL_SYNC_atomic_destroy(four[k]);
            }
        }
    }
}

int zv_npu_monitor_init(void)
{
    static const u32 sizes[4] = {NPU_UTIL_TEXT_SIZE, NPU_VERSION_TEXT_SIZE, NPU_DETAIL_TEXT_SIZE, NPU_DETAIL_TEXT_SIZE};
    char **texts[4] = {&g_util_text, &g_version_text, &g_detail_text, &g_sum_text};
    char name[64];
    u32 i;

    npu_top_period_ms_value = 1000;
    npu_monitor_enable_value = 0;
    g_util_sec = g_util_usec = 0;
    for (i = 0; i < 4; ++i) {
        *texts[i] = (char *)zv_os_mem_vzalloc(NPU_MOD_ID, sizes[i]);
        if (!*texts[i]) {
            NPU_ERR("[NPUTOP]=== ERROR: zv_os_mem_vmalloc %d bytes fail ===\n\n", (int)sizes[i]);
            free_texts();
            return -1;
        }
    }
    npu_lock_schedule_init(&npu_debug_switch_lock);
    npu_lock_schedule_init(&npu_text_lock);
    npu_mem_set(&g_npu_debug_info, 0, sizeof(g_npu_debug_info));
    npu_mem_set(&g_npu_utilization_summary, 0, sizeof(g_npu_utilization_summary));
    for (i = 0; i < NPU_STATIS_HANDLE_NUM; ++i)
        npu_debug_statics_info_per_handle_init(i);
    atomics(true);
    for (i = 0; i < ARRAY_SIZE(g_entries); ++i) {
        ZV_OSAL_PROC_ENTRY_T *e;

        entry_name(name, sizeof(name), g_entries[i]);
        e = ZV_OSAL_DBG_create_proc_entry(name, NULL);
        if (!e) {
            NPU_ERR("proc_create %s failed\n", name);
            continue;
        }
        e->read = g_entry_reads[i];
        if (i == 0)
            e->write = enable_write;
        else if (i == 1)
            e->write = period_write;
    }
    g_monitor_up = 1;
    return 0;
}

void write_npu_version(void)
{
    if (!g_version_text)
        return;
    ZV_OSAL_LIB_snprintf(g_version_text, NPU_VERSION_TEXT_SIZE,
                         "\t -------- NPU VERSION --------\n\t  %s\n\t -----------------------------\n",
                         NPU_VERSION_BANNER);
    g_version_valid = 1;
}

void zv_npu_monitor_deinit(void)
{
    char name[64];
    u32 i;

    if (!g_monitor_up)
        return;
    g_monitor_up = 0;
    for (i = 0; i < ARRAY_SIZE(g_entries); ++i) {
        entry_name(name, sizeof(name), g_entries[i]);
        ZV_OSAL_DBG_remove_proc_entry(name, NULL);
    }
    g_version_valid = 0;
    free_texts();
    npu_monitor_enable_value = 0;
    npu_top_period_ms_value = 1000;
    atomics(false);
    npu_lock_schedule_destroy(&npu_text_lock);
    npu_lock_schedule_destroy(&npu_debug_switch_lock);
}

/* ---- print-outs ---- */

static u32 eu_work(const npu_eu_t *eu, u32 id)
{
    if (id <= 5)
        return eu->net_cnt;
    if (id <= 8)
        return eu->calc_cnt;
    return eu->rdma_cnt > eu->wdma_cnt ? eu->rdma_cnt : eu->wdma_cnt;
}

void npu_get_cycle_info(npu_cycle_info_t *rec)
{
    u32 i;

    if (!rec)
        return;
    npu_mem_set(rec, 0, sizeof(*rec));
    for (i = 0; i < NPU_EU_NUM; ++i)
        rec->work[i] = eu_work(&g_npu_dev.eu[i], i);
    if (g_last_eu >= 0 && g_last_eu < NPU_EU_NUM)
        rec->total = (u64)rec->work[g_last_eu] + g_npu_dev.eu[g_last_eu].wait_cnt;
    rec->eu_num = NPU_EU_NUM;
}

#define STAT(eu, field) NPU_DBG(#field " = %0d\n\n", (int)(eu)->field)

void npu_get_statistic_info(void)
{
    u32 i;

    for (i = 0; i < NPU_EU_NUM; ++i) {
        const npu_eu_t *eu = &g_npu_dev.eu[i];

        if (i <= 5) {
            NPU_DBG("--------------Potato EU[%d] Statistic---------------------\n\n", (int)i);
            STAT(eu, idle_cnt);
            STAT(eu, net_cnt);
            STAT(eu, wait_cnt);
            STAT(eu, load_cnt);
            STAT(eu, cal_cnt);
            STAT(eu, stall_cnt);
            STAT(eu, sm_wait_cnt);
        } else if (i <= 8) {
            NPU_DBG("--------------WARP EU[%d] Statistic---------------------\n\n", (int)i);
            STAT(eu, idle_cnt);
            STAT(eu, wait_cnt);
            STAT(eu, calc_cnt);
            STAT(eu, sm_wait_cnt);
        } else {
            if (i <= 12)
                NPU_DBG("--------------DMA EU[%d] Statistic---------------------\n\n", (int)i);
            else
                NPU_DBG("--------------SDMA EU[%d] Statistic---------------------\n\n", (int)i);
            STAT(eu, idle_cnt);
            STAT(eu, wait_cnt);
            STAT(eu, rdma_cnt);
            STAT(eu, wdma_cnt);
            STAT(eu, sm_wait_cnt);
        }
        NPU_DBG("-----------------------------------\n\n");
    }
}

void npu_show_cycle_info(void)
{
    npu_cycle_info_t rec;
    u32 i;

    npu_get_cycle_info(&rec);
    for (i = 0; i < NPU_EU_NUM; ++i) {
        const char *word = i <= 5 ? "Potato" : i <= 8 ? "Warp" : i <= 12 ? "Dma" : "Sdma";

        NPU_INFO("--------------%s EU[%d] Statistic---------------------\n\n", word, (int)i);
        NPU_INFO("work_cnt = %0d\n\n", (int)rec.work[i]);
        NPU_INFO("-----------------------------------\n\n");
    }
    NPU_INFO("--------------Total_Cnt = %0d-------------------------\n\n", (int)rec.total);
}

/* ---- debug configuration ---- */

static u32 npu_set_config_dev_ir_drop(const npu_debug_conf_t *c)
{
    return npu_set_ir_drop_conf((const npu_ir_drop_conf_t *)(const void *)c->ir_drop);
}

static u32 npu_set_config_task_timeout(const npu_debug_conf_t *c)
{
    npu_task_timeout_conf_t t = {c->timeout_enable, 0, c->timeout_ms};

    return npu_set_task_timeout_conf(&t);
}

static u32 npu_set_config_error_context(const npu_debug_conf_t *c)
{
    return (u32)npu_reserve_error_context(c->error_context != 0);
}

static u32 npu_set_config_log_level(const npu_debug_conf_t *c)
{
    g_npu_log_level = c->log_level;
    return 0;
}

static u32 npu_set_config_fab_clk(const npu_debug_conf_t *c) { return npu_dev_set_fab_clk(c->fab_clk_rate); }
static u32 npu_set_config_eu_clk(const npu_debug_conf_t *c) { return npu_dev_set_eu_clk(c->eu_clk_rate); }

static u32 npu_set_config_crc(const npu_debug_conf_t *c)
{
    return npu_dev_set_crc_conf((const npu_crc_conf_t *)(const void *)c->crc);
}

static u32 npu_set_config_eu_transfer(const npu_debug_conf_t *c)
{
    return npu_eu_transfer(c->eu_transfer[0], c->eu_transfer[1], c->eu_transfer[2]);
}

static u32 (*const npu_config_func[8])(const npu_debug_conf_t *) = {
    npu_set_config_dev_ir_drop, npu_set_config_task_timeout, npu_set_config_error_context, npu_set_config_log_level,
    npu_set_config_fab_clk,     npu_set_config_eu_clk,       npu_set_config_crc,           npu_set_config_eu_transfer,
};

u32 npu_set_debug_conf(const npu_debug_conf_t *conf)
{
    u32 bit, ret;

    if (!conf)
        return NPU_ERR_ILLEGAL;
    for (bit = 0; bit < 8; ++bit) {
        if (!(conf->type_mask & (1u << bit)))
            continue;
        ret = npu_config_func[bit](conf);
        if (ret) {
            NPU_ERR("npu_set_debug_conf fail for type %u\n", bit);
            return ret;
        }
    }
    return 0;
}
