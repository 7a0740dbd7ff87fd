/*
 * The few kernel facilities that the card's kernel modules use directly, for modules built for
 * user space: fixed-width types, list heads, module declarations and parameters, exported
 * symbols, ioctl-number macros, errno values, printk and register accessors.
 *
 * Modules are compiled with KBUILD_MODNAME defined to their module name (the build does it).
 * Everything declared here is served by the module host of the card-kernel process.
 */
#ifndef ZV_KERNEL_H
#define ZV_KERNEL_H

#include <errno.h>       /* errno values: the kernel's numbers (EFAULT 14, EINVAL 22, ...) */
#include <linux/ioctl.h> /* _IO, _IOR, _IOW, _IOWR, _IOC_NR, _IOC_TYPE, _IOC_SIZE */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- types ---- */
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef long long loff_t_k; /* file position of the OS layer's file calls */

#define __user
#define __iomem
#define __init
#define __exit
#define __must_check

/* Kernel-side errors of restarted calls (not in user-space errno.h). */
#define ERESTARTSYS 512

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define MAX_ERRNO 4095
#define IS_ERR_VALUE(x) ((unsigned long)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR(ptr); }

/* ---- list heads (doubly linked, circular) ---- */
struct list_head {
    struct list_head *next, *prev;
};

#define LIST_HEAD_INIT(name) {&(name), &(name)}
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list) {
    list->next = list;
    list->prev = list;
}
static inline void __list_add(struct list_head *item, struct list_head *prev, struct list_head *next) {
    next->prev = item;
    item->next = next;
    item->prev = prev;
    prev->next = item;
}
/* Inserts after head (stack order). */
static inline void list_add(struct list_head *item, struct list_head *head) { __list_add(item, head, head->next); }
/* Inserts before head (queue order). */
static inline void list_add_tail(struct list_head *item, struct list_head *head) {
    __list_add(item, head->prev, head);
}
static inline void list_del(struct list_head *entry) {
    entry->next->prev = entry->prev;
    entry->prev->next = entry->next;
    entry->next = entry;
    entry->prev = entry;
}
static inline void list_del_init(struct list_head *entry) { list_del(entry); }
static inline int list_empty(const struct list_head *head) { return head->next == head; }
static inline void list_move(struct list_head *entry, struct list_head *head) {
    list_del(entry);
    list_add(entry, head);
}
static inline void list_move_tail(struct list_head *entry, struct list_head *head) {
    list_del(entry);
    list_add_tail(entry, head);
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_safe(pos, n, head) \
    for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_entry(pos, head, member)                                                  \
    for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head);      \
         pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, n, head, member)                                          \
    for (pos = list_entry((head)->next, __typeof__(*pos), member),                              \
        n = list_entry(pos->member.next, __typeof__(*pos), member);                             \
         &pos->member != (head); pos = n, n = list_entry(n->member.next, __typeof__(*n), member))

/* ---- printk ---- */
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"

/* One kernel log line; a leading KERN_<level> picks the level (default 4). */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG fmt, ##__VA_ARGS__)

/* ---- modules ----
 * module_init/module_exit register the module's entry points with the module host, which runs
 * every linked module's init in dependency order at load and the exits in reverse order at
 * unload. MODULE_SOFTDEP("pre: a b") names the modules that must be loaded first. */
typedef int (*zv_module_init_fn)(void);
typedef void (*zv_module_exit_fn)(void);

enum zv_param_type {
    ZV_PARAM_INT,    /* int */
    ZV_PARAM_UINT,   /* unsigned int */
    ZV_PARAM_LONG,   /* long */
    ZV_PARAM_ULONG,  /* unsigned long */
    ZV_PARAM_BOOL,   /* bool */
    ZV_PARAM_CHARP,  /* char *: points at a copy of the text */
    ZV_PARAM_STRING, /* char[len]: the text, cut to len - 1 characters */
};

struct zv_module_param {
    const char *module;
    const char *name;
    enum zv_param_type type;
    void *value;          /* the variable, or the first element of an array */
    unsigned int elements; /* 0: a single value; else the array's capacity */
    unsigned int *count;  /* arrays: the number of values given (may be null) */
    size_t string_len;    /* ZV_PARAM_STRING: the buffer size */
    unsigned int perm;
};

void zv_module_register(const char *module, zv_module_init_fn init, zv_module_exit_fn exit_fn);
void zv_module_register_softdep(const char *module, const char *deps);
void zv_module_register_param(const struct zv_module_param *param);

#define __ZV_CAT2(a, b) a##b
#define __ZV_CAT(a, b) __ZV_CAT2(a, b)
#define __ZV_UNIQUE(prefix) __ZV_CAT(prefix, __LINE__)

#define module_init(fn)                                                                      \
    static void __attribute__((constructor)) __zv_module_init_reg(void) {                     \
        zv_module_register(KBUILD_MODNAME, fn, NULL);                                         \
    }
#define module_exit(fn)                                                                      \
    static void __attribute__((constructor)) __zv_module_exit_reg(void) {                     \
        zv_module_register(KBUILD_MODNAME, NULL, fn);                                         \
    }
#define MODULE_SOFTDEP(text)                                                                 \
    static void __attribute__((constructor)) __zv_module_softdep_reg(void) {                  \
        zv_module_register_softdep(KBUILD_MODNAME, text);                                     \
    }
#define MODULE_LICENSE(text)
#define MODULE_AUTHOR(text)
#define MODULE_DESCRIPTION(text)
#define MODULE_VERSION(text)
#define MODULE_PARM_DESC(name, text)
#define MODULE_DEVICE_TABLE(type, name)
#define EXPORT_SYMBOL(sym)
#define EXPORT_SYMBOL_GPL(sym)

#define __ZV_PARAM_TYPE_int ZV_PARAM_INT
#define __ZV_PARAM_TYPE_uint ZV_PARAM_UINT
#define __ZV_PARAM_TYPE_long ZV_PARAM_LONG
#define __ZV_PARAM_TYPE_ulong ZV_PARAM_ULONG
#define __ZV_PARAM_TYPE_bool ZV_PARAM_BOOL
#define __ZV_PARAM_TYPE_charp ZV_PARAM_CHARP

#define __zv_param(name_text, type_id, var, elems, countp, strlen_, perm_)                     \
    static void __attribute__((constructor)) __ZV_UNIQUE(__zv_param_reg_)(void) {             \
        static const struct zv_module_param p = {KBUILD_MODNAME, name_text, type_id, var,     \
                                                 elems, countp, strlen_, perm_};              \
        zv_module_register_param(&p);                                                         \
    }

/* module_param(name, int|uint|long|ulong|bool|charp, perm) */
#define module_param(name, type, perm) __zv_param(#name, __ZV_PARAM_TYPE_##type, &(name), 0, NULL, 0, perm)
#define module_param_named(pname, var, type, perm) \
    __zv_param(#pname, __ZV_PARAM_TYPE_##type, &(var), 0, NULL, 0, perm)
/* module_param_array(name, type, &count or NULL, perm): a comma-separated list */
#define module_param_array(name, type, nump, perm) \
    __zv_param(#name, __ZV_PARAM_TYPE_##type, &(name)[0], ARRAY_SIZE(name), nump, 0, perm)
/* module_param_string(name, buffer, size, perm) */
#define module_param_string(name, string, len, perm) \
    __zv_param(#name, ZV_PARAM_STRING, string, 0, NULL, len, perm)

/* ---- register accessors (every access of a register window goes through these, so the
 * hardware models see it) ---- */
u8 zv_reg_read8(const volatile void __iomem *addr);
u16 zv_reg_read16(const volatile void __iomem *addr);
u32 zv_reg_read32(const volatile void __iomem *addr);
u64 zv_reg_read64(const volatile void __iomem *addr);
void zv_reg_write8(u8 value, volatile void __iomem *addr);
void zv_reg_write16(u16 value, volatile void __iomem *addr);
void zv_reg_write32(u32 value, volatile void __iomem *addr);
void zv_reg_write64(u64 value, volatile void __iomem *addr);

#define readb(a) zv_reg_read8(a)
#define readw(a) zv_reg_read16(a)
#define readl(a) zv_reg_read32(a)
#define readq(a) zv_reg_read64(a)
#define writeb(v, a) zv_reg_write8(v, a)
#define writew(v, a) zv_reg_write16(v, a)
#define writel(v, a) zv_reg_write32(v, a)
#define writeq(v, a) zv_reg_write64(v, a)
#define readl_relaxed(a) zv_reg_read32(a)
#define writel_relaxed(v, a) zv_reg_write32(v, a)
#define ioread32(a) zv_reg_read32(a)
#define iowrite32(v, a) zv_reg_write32(v, a)

#ifdef __cplusplus
}
#endif

#endif /* ZV_KERNEL_H */
