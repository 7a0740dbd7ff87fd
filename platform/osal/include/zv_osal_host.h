/*
 * Hooks between the OS layer's self-contained services (print, memory, locks, time, library)
 * and the module host that runs them. Not for modules.
 */
#ifndef ZV_OSAL_HOST_H
#define ZV_OSAL_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Where kernel log lines go: level 0..7 and the line's text (no line feed). Null: standard error. */
typedef void (*zv_osal_log_sink_fn)(int level, const char *line);
void zv_osal_set_log_sink(zv_osal_log_sink_fn sink);
zv_osal_log_sink_fn zv_osal_get_log_sink(void);

/* Counts of the cache-maintenance calls (flush, invalidate). */
unsigned long zv_osal_cache_flushes(void);
unsigned long zv_osal_cache_invalidates(void);

#ifdef __cplusplus
}
#endif

#endif /* ZV_OSAL_HOST_H */
