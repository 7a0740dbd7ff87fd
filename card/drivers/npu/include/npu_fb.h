/*
 * A bounded reader of FlatBuffers buffers (little-endian, no file identifier, no size prefix),
 * for NPU model blobs. Every offset, vtable, table, vector and string is checked against the
 * buffer's size before it is read; the first violation marks the reader bad, and from then on
 * every call answers "absent". Plain C over <stdint.h>, for the driver and user space alike.
 *
 * Objects are named by their byte position in the buffer; 0 means absent (position 0 holds the
 * root offset and is never an object).
 */
#ifndef NPU_FB_H
#define NPU_FB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct npu_fb {
    const uint8_t *buf;
    uint32_t size;
    int bad; /* set by the first out-of-bounds or malformed object */
} npu_fb_t;

/* Starts reading `buf`; the root table's position, or 0 (reader bad) when the root offset
 * leads nowhere. */
uint32_t npu_fb_open(npu_fb_t *fb, const void *buf, uint32_t size);

/* Non-zero when the table's vtable reaches `slot` and the slot holds a field. */
int npu_fb_has(npu_fb_t *fb, uint32_t table, unsigned slot);
/* An inline scalar of 1, 2, 4 or 8 bytes; `def` when absent. */
uint64_t npu_fb_scalar(npu_fb_t *fb, uint32_t table, unsigned slot, unsigned width, uint64_t def);
/* The sub-table of a slot; 0 when absent. */
uint32_t npu_fb_table(npu_fb_t *fb, uint32_t table, unsigned slot);
/* The string of a slot and its length (bytes, without the terminating NUL, which is checked);
 * null when absent. */
const char *npu_fb_string(npu_fb_t *fb, uint32_t table, unsigned slot, uint32_t *len);
/* The vector of a slot with elements of `elem_size` bytes: the position of its first element
 * and its element count; 0 and count 0 when absent. */
uint32_t npu_fb_vector(npu_fb_t *fb, uint32_t table, unsigned slot, unsigned elem_size, uint32_t *count);
/* Element i of a vector of scalars (positions from npu_fb_vector; i below its count). */
uint64_t npu_fb_vector_scalar(npu_fb_t *fb, uint32_t elems, uint32_t i, unsigned width);
/* Element i of a vector of tables; 0 when bad. */
uint32_t npu_fb_vector_table(npu_fb_t *fb, uint32_t elems, uint32_t i);

#ifdef __cplusplus
}
#endif

#endif /* NPU_FB_H */
