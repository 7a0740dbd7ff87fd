/* Bounded FlatBuffers reading: see npu_fb.h. Sizes are compared in 64-bit arithmetic, so no sum
 * of offsets can wrap. */
#include "npu_fb.h"

static uint64_t rd(const npu_fb_t *fb, uint64_t pos, unsigned width)
{
    uint64_t v = 0;
    unsigned i;

    for (i = 0; i < width; ++i)
        v |= (uint64_t)fb->buf[pos + i] << (8 * i);
    return v;
}

static int fits(npu_fb_t *fb, uint64_t pos, uint64_t len)
{
    if (!fb->bad && pos <= fb->size && len <= fb->size - pos)
        return 1;
    fb->bad = 1;
    return 0;
}

/* The table at `pos`, checked: its vtable (size even, at least 4, inside the buffer) and its
 * inline part (the size that the vtable gives, inside the buffer). */
static uint32_t check_table(npu_fb_t *fb, uint64_t pos)
{
    int64_t vt;
    uint64_t vt_size, tab_size;

    if (pos == 0 || !fits(fb, pos, 4))
        goto bad;
    vt = (int64_t)pos - (int32_t)(uint32_t)rd(fb, pos, 4);
    if (vt < 0 || !fits(fb, (uint64_t)vt, 4))
        goto bad;
    vt_size = rd(fb, (uint64_t)vt, 2);
    tab_size = rd(fb, (uint64_t)vt + 2, 2);
    if (vt_size < 4 || (vt_size & 1) || tab_size < 4 || !fits(fb, (uint64_t)vt, vt_size) || !fits(fb, pos, tab_size))
        goto bad;
    return (uint32_t)pos;
bad:
    fb->bad = 1;
    return 0;
}

/* The field of a slot: its position, or 0 when absent; a field beyond the table's inline part
 * marks the reader bad. */
static uint64_t field(npu_fb_t *fb, uint32_t table, unsigned slot, unsigned width)
{
    uint64_t vt, vt_size, off;

    if (fb->bad || table == 0 || !check_table(fb, table)) /* a position from any caller is checked */
        return 0;
    vt = (uint64_t)((int64_t)table - (int32_t)(uint32_t)rd(fb, table, 4));
    vt_size = rd(fb, vt, 2);
    if (4 + 2 * (uint64_t)slot + 2 > vt_size)
        return 0;
    off = rd(fb, vt + 4 + 2 * (uint64_t)slot, 2);
    if (off == 0)
        return 0;
    if (off < 4 || off + width > rd(fb, vt + 2, 2)) {
        fb->bad = 1;
        return 0;
    }
    return table + off;
}

/* Follows the unsigned offset stored at `at`; 0 when bad. */
static uint64_t follow(npu_fb_t *fb, uint64_t at)
{
    uint64_t target = at + rd(fb, at, 4);

    return fits(fb, target, 4) ? target : 0;
}

uint32_t npu_fb_open(npu_fb_t *fb, const void *buf, uint32_t size)
{
    fb->buf = (const uint8_t *)buf;
    fb->size = size;
    fb->bad = 0;
    if (!buf || !fits(fb, 0, 4))
        return fb->bad = 1, 0;
    return check_table(fb, rd(fb, 0, 4));
}

int npu_fb_has(npu_fb_t *fb, uint32_t table, unsigned slot) { return field(fb, table, slot, 0) != 0; }

uint64_t npu_fb_scalar(npu_fb_t *fb, uint32_t table, unsigned slot, unsigned width, uint64_t def)
{
    uint64_t at = field(fb, table, slot, width);

    return at ? rd(fb, at, width) : def;
}

uint32_t npu_fb_table(npu_fb_t *fb, uint32_t table, unsigned slot)
{
    uint64_t at = field(fb, table, slot, 4);

    return at ? check_table(fb, at + rd(fb, at, 4)) : 0;
}

const char *npu_fb_string(npu_fb_t *fb, uint32_t table, unsigned slot, uint32_t *len)
{
    uint64_t at = field(fb, table, slot, 4), s, n;

    if (len)
        *len = 0;
    if (!at || !(s = follow(fb, at)))
        return 0;
    n = rd(fb, s, 4);
    if (!fits(fb, s + 4, n + 1) || fb->buf[s + 4 + n] != 0) {
        fb->bad = 1;
        return 0;
    }
    if (len)
        *len = (uint32_t)n;
    return (const char *)fb->buf + s + 4;
}

uint32_t npu_fb_vector(npu_fb_t *fb, uint32_t table, unsigned slot, unsigned elem_size, uint32_t *count)
{
    uint64_t at = field(fb, table, slot, 4), v, n;

    *count = 0;
    if (!at || !(v = follow(fb, at)))
        return 0;
    n = rd(fb, v, 4);
    if (!fits(fb, v + 4, n * elem_size))
        return 0;
    *count = (uint32_t)n;
    return (uint32_t)(v + 4);
}

uint64_t npu_fb_vector_scalar(npu_fb_t *fb, uint32_t elems, uint32_t i, unsigned width)
{
    uint64_t at = (uint64_t)elems + (uint64_t)i * width;

    return (!fb->bad && elems && fits(fb, at, width)) ? rd(fb, at, width) : 0;
}

uint32_t npu_fb_vector_table(npu_fb_t *fb, uint32_t elems, uint32_t i)
{
    uint64_t at = (uint64_t)elems + 4 * (uint64_t)i;

    if (fb->bad || !elems || !fits(fb, at, 4))
        return 0;
    return check_table(fb, at + rd(fb, at, 4));
}
