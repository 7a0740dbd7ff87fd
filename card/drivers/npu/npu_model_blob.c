/* The driver's reading of an NPU model blob: every check of a model creation, in order. */
#include "npu_model_blob.h"

#include "npu_log.h"

/* Logs the format error; -1. */
#define FORMAT_ERROR() ({ NPU_ERR("dot qev format error\n"); -1; })

static const char *show(const char *name) { return name ? name : "(null)"; }

int model_get_rtv_index(npu_blob_info_t *info, const char *name, uint32_t name_len, uint16_t *slot)
{
    npu_fb_t *fb = &info->fb;
    uint32_t i, len;
    int found = 0;

    for (i = 0; i < info->n2i_count; ++i) {
        uint32_t e = npu_fb_vector_table(fb, info->n2i, i);
        const char *n = npu_fb_string(fb, e, NPU_BLOB_N2I_NAME, &len);
        uint16_t index = (uint16_t)npu_fb_scalar(fb, e, NPU_BLOB_N2I_INDEX, 4, 0);

        if (fb->bad)
            return -1;
        NPU_DBG("NameToIndex[%u] name is %s, index is %u\n", i, show(n), index);
        if (n && name && len == name_len && __builtin_memcmp(n, name, len) == 0) {
            *slot = index;
            found = 1;
        }
    }
    if (!found) {
        NPU_ERR("can not find %s RuntimeSpec\n", show(name));
        return -1;
    }
    return 0;
}

/* Step 3: the weight sets. */
static int parse_wbt(npu_blob_info_t *info, const npu_blob_opts_t *opts)
{
    npu_fb_t *fb = &info->fb;
    uint32_t count = 0, set_size = 0, i, len;
    uint64_t total;

    info->wbts = npu_fb_vector(fb, info->root, NPU_BLOB_ROOT_WBTS, 4, &info->wbts_count);
    for (i = 0; i < info->wbts_count; ++i) {
        uint32_t w = npu_fb_vector_table(fb, info->wbts, i);

        if (fb->bad)
            return FORMAT_ERROR();
        if (npu_fb_has(fb, w, NPU_BLOB_WBT_DATA))
            ++count;
        else
            NPU_DBG("empty WBT in model_params[%u]\n", i);
    }
    if (opts->has_prealloc)
        count = info->wbts_count;
    NPU_DBG("wbt num is %u\n", count);
    for (i = 0; i < count; ++i) {
        uint32_t w = npu_fb_vector_table(fb, info->wbts, i);
        uint32_t size;

        npu_fb_vector(fb, w, NPU_BLOB_WBT_DATA, 1, &len);
        npu_fb_string(fb, w, NPU_BLOB_WBT_NAME, 0);
        if (fb->bad)
            return FORMAT_ERROR();
        size = len;
        if (opts->has_prealloc && !npu_fb_has(fb, w, NPU_BLOB_WBT_DATA)) {
            if (opts->prealloc_size % count) {
                NPU_ERR("prealloc_wbt size error\n");
                return -1;
            }
            size = opts->prealloc_size / count;
        }
        NPU_DBG("model_wbt[%u] size is %u\n", i, size);
        if (i == 0) {
            set_size = size;
        } else if (size != 0 && size != set_size) {
            NPU_ERR("wbt size error\n");
            return -1;
        }
    }
    total = (uint64_t)count * set_size;
    if (opts->has_prealloc && total != opts->prealloc_size) {
        NPU_ERR("prealloc wbt size mismatch\n");
        return -1;
    }
    if (total > 0xffffffffu)
        return FORMAT_ERROR();
    info->wbt_num = count;
    info->wbt_size = set_size;
    return 0;
}

/* Step 4: the code and its segments. */
static int parse_mcode(npu_blob_info_t *info)
{
    npu_fb_t *fb = &info->fb;
    uint32_t mcode = npu_fb_table(fb, info->root, NPU_BLOB_ROOT_MCODE);
    uint32_t segs, seg_count, i;

    if (fb->bad || !mcode || !npu_fb_has(fb, mcode, NPU_BLOB_MCODE_SEGMENTS))
        return FORMAT_ERROR();
    info->words = npu_fb_vector(fb, mcode, NPU_BLOB_MCODE_WORDS, 8, &info->word_num);
    NPU_DBG("model_size is %u\n", info->word_num);
    segs = npu_fb_vector(fb, mcode, NPU_BLOB_MCODE_SEGMENTS, 4, &seg_count);
    if (fb->bad)
        return FORMAT_ERROR();
    for (i = 0; i < seg_count; ++i) {
        uint32_t s = npu_fb_vector_table(fb, segs, i);
        npu_blob_segment_t seg;
        uint8_t kind = (uint8_t)npu_fb_scalar(fb, s, NPU_BLOB_SEG_KIND, 1, 0);

        seg.eu_class = (uint8_t)npu_fb_scalar(fb, s, NPU_BLOB_SEG_EU_CLASS, 1, 0);
        seg.size = (uint32_t)npu_fb_scalar(fb, s, NPU_BLOB_SEG_SIZE, 4, 0);
        seg.offset = (uint32_t)npu_fb_scalar(fb, s, NPU_BLOB_SEG_OFFSET, 4, 0);
        seg.has_param = npu_fb_scalar(fb, s, NPU_BLOB_SEG_HAS_PARAM, 1, 0) != 0;
        seg.param = (uint32_t)npu_fb_scalar(fb, s, NPU_BLOB_SEG_PARAM, 4, 0);
        if (fb->bad)
            return FORMAT_ERROR();
        if (kind != 1)
            continue;
        if (seg.eu_class > NPU_BLOB_EU_CLASS_MAX) {
            NPU_ERR("eu type error\n");
            return -1;
        }
        if (seg.size == 0) {
            NPU_ERR("mcode[%u] size is %u\n", i, seg.size);
            continue;
        }
        NPU_DBG("mcode[%u] size is %u\n", i, seg.size);
        if ((uint64_t)seg.offset + seg.size > info->word_num || info->seg_num == NPU_BLOB_MAX_SEGMENTS)
            return FORMAT_ERROR();
        info->seg[info->seg_num++] = seg;
    }
    return 0;
}

/* The slot of element 0 of an IoSpec vector that is present and not empty: 0 (resolved or no
 * element), 1 element 0 has no name, 2 its name is not in the map, -1 bad blob. */
static int resolve_first(npu_blob_info_t *info, uint32_t io, unsigned slot, uint16_t *out)
{
    npu_fb_t *fb = &info->fb;
    uint32_t count, len;
    uint32_t v = npu_fb_vector(fb, io, slot, 4, &count);
    const char *name;

    if (fb->bad)
        return -1;
    if (count == 0)
        return 0;
    name = npu_fb_string(fb, npu_fb_vector_table(fb, v, 0), NPU_BLOB_TENSOR_NAME, &len);
    if (fb->bad)
        return -1;
    if (!name)
        return 1;
    return model_get_rtv_index(info, name, len, out) ? 2 : 0;
}

/* Steps 5 and 6: the IO counts, the OCM figures and the slots. */
static int parse_io_rtv(npu_blob_info_t *info)
{
    npu_fb_t *fb = &info->fb;
    uint32_t io = npu_fb_table(fb, info->root, NPU_BLOB_ROOT_IO);
    uint32_t rt, in_count = 0, out_count = 0, ring_count = 0, ring, i;
    uint64_t reserved;
    npu_blob_io_t rec;
    int rc;

    if (io) {
        info->inputs = npu_fb_vector(fb, io, NPU_BLOB_IO_INPUTS, 4, &in_count);
        info->outputs = npu_fb_vector(fb, io, NPU_BLOB_IO_OUTPUTS, 4, &out_count);
        ring = npu_fb_vector(fb, io, NPU_BLOB_IO_RING_BUFFERS, 4, &ring_count);
        if (ring_count && npu_fb_scalar(fb, npu_fb_vector_table(fb, ring, 0), NPU_BLOB_TENSOR_SIZE, 8, 0) == 0)
            ring_count = 0;
        if (ring_count)
            info->ringbuf_size =
                (uint32_t)npu_fb_scalar(fb, npu_fb_vector_table(fb, ring, 0), NPU_BLOB_TENSOR_SIZE, 8, 0);
    }
    if (fb->bad || (uint64_t)in_count + out_count > 0xffff || ring_count > 0xffff)
        return FORMAT_ERROR();
    info->input_num = (uint16_t)in_count;
    info->io_num = (uint16_t)(in_count + out_count);
    info->ringbuf_num = (uint16_t)ring_count;

    rt = npu_fb_table(fb, info->root, NPU_BLOB_ROOT_RUNTIME);
    info->ocm_usage = (uint32_t)npu_fb_scalar(fb, rt, NPU_BLOB_RT_OCM_USAGE, 4, 0);
    reserved = (npu_fb_scalar(fb, rt, NPU_BLOB_RT_OCM_RESERVED, 4, 0) + 31) & ~(uint64_t)31;
    info->n2i = npu_fb_vector(fb, rt, NPU_BLOB_RT_NAME_TO_INDEX, 4, &info->n2i_count);
    if (fb->bad || reserved > 0xffffffffu)
        return FORMAT_ERROR();
    info->ocm_reserved = (uint32_t)reserved;
    /* Each IO's slot is looked up among the name-to-index entries, at parse and again at model
     * creation: the product bounds the work a blob can ask for (a compiled model has tens of each). */
    if ((uint64_t)info->io_num * info->n2i_count > NPU_BLOB_LOOKUP_MAX) {
        NPU_ERR("%u IOs over %u runtime names are more than a model holds\n", info->io_num, info->n2i_count);
        return -1;
    }
    NPU_DBG("ocm_reserved_size is %u, ocm_usase is %u\n", info->ocm_reserved, info->ocm_usage);
    if (info->n2i_count == 0)
        return 0;
    info->ocm_slot = (uint16_t)npu_fb_scalar(fb, npu_fb_vector_table(fb, info->n2i, 0), NPU_BLOB_N2I_INDEX, 4, 0);
    if (fb->bad)
        return FORMAT_ERROR();
    info->slots_resolved = 1;
    if (!io)
        return 0;
    rc = resolve_first(info, io, NPU_BLOB_IO_WBT_BINDINGS, &info->wbt_slot);
    if (rc == 1)
        NPU_ERR("wbt name error\n");
    else if (rc == 2)
        NPU_ERR("get wbt rtv index error\n");
    if (rc == 0) {
        rc = resolve_first(info, io, NPU_BLOB_IO_RING_BUFFERS, &info->swap_slot);
        if (rc == 1)
            NPU_ERR("ringbuffer name error\n");
        else if (rc == 2)
            NPU_ERR("get swap index error\n");
    }
    if (rc)
        return rc < 0 ? FORMAT_ERROR() : -1;
    for (i = 0; i < info->io_num; ++i) {
        int in = i < info->input_num;
        uint16_t slot;

        if (npu_model_blob_io(info, i, &rec))
            return FORMAT_ERROR();
        if (!rec.name) {
            if (in)
                NPU_ERR("iftrs[%u] name error\n", i);
            else
                NPU_ERR("oftrs[%u] name error\n", i - info->input_num);
            return -1;
        }
        if (model_get_rtv_index(info, rec.name, rec.name_len, &slot)) {
            if (in)
                NPU_ERR("get iftrs rtv index error\n");
            else
                NPU_ERR("get oftrs rtv index error\n");
            return -1;
        }
    }
    return 0;
}

int npu_model_blob_parse(const void *blob, uint32_t size, const npu_blob_opts_t *opts, npu_blob_info_t *info)
{
    static const npu_blob_opts_t no_opts = {NPU_BLOB_SOC_TYPE, 0, 0, 0};
    npu_fb_t *fb = &info->fb;
    uint32_t target;

    __builtin_memset(info, 0, sizeof(*info));
    if (!opts)
        opts = &no_opts;
    if (!blob || size == 0) {
        NPU_ERR("parameter error\n");
        return -1;
    }
    info->root = npu_fb_open(fb, blob, size);
    if (!info->root)
        return FORMAT_ERROR();
    target = npu_fb_table(fb, info->root, NPU_BLOB_ROOT_TARGET);
    if (fb->bad)
        return FORMAT_ERROR();
    if (!target || !npu_fb_has(fb, target, NPU_BLOB_TARGET_SOC_TYPE) ||
        npu_fb_scalar(fb, target, NPU_BLOB_TARGET_SOC_TYPE, 1, 0) != opts->soc_type) {
        if (fb->bad)
            return FORMAT_ERROR();
        NPU_ERR("dot qev soc_type error\n");
        return -1;
    }
    info->name = npu_fb_string(fb, info->root, NPU_BLOB_ROOT_NAME, &info->name_len);
    if (fb->bad)
        return FORMAT_ERROR();
    if (!opts->shared_wbt && parse_wbt(info, opts)) {
        NPU_ERR("model_parse_wbt error\n");
        return -1;
    }
    info->model_type = (uint8_t)npu_fb_scalar(fb, info->root, NPU_BLOB_ROOT_MODEL_TYPE, 1, 0);
    if (fb->bad || parse_mcode(info) || parse_io_rtv(info))
        return fb->bad ? FORMAT_ERROR() : -1;
    if (info->ringbuf_num)
        NPU_DBG("ddr ringbuffer size is %u\n", info->ringbuf_size);
    return 0;
}

int npu_model_blob_wbt(npu_blob_info_t *info, uint32_t i, const uint8_t **data, uint32_t *data_len,
                       const char **name, uint32_t *name_len)
{
    npu_fb_t *fb = &info->fb;
    uint32_t w, len = 0, elems;
    const char *n;

    if (i >= info->wbts_count || fb->bad)
        return -1;
    w = npu_fb_vector_table(fb, info->wbts, i);
    elems = npu_fb_vector(fb, w, NPU_BLOB_WBT_DATA, 1, &len);
    n = npu_fb_string(fb, w, NPU_BLOB_WBT_NAME, name_len);
    if (fb->bad)
        return -1;
    if (data)
        *data = elems ? fb->buf + elems : 0;
    if (data_len)
        *data_len = len;
    if (name)
        *name = n;
    return 0;
}

/* Looks a name up quietly: the last matching entry's slot, 0 when none matches. */
static uint16_t find_slot(npu_blob_info_t *info, const char *name, uint32_t name_len)
{
    npu_fb_t *fb = &info->fb;
    uint16_t slot = 0;
    uint32_t i, len;

    for (i = 0; i < info->n2i_count && !fb->bad; ++i) {
        uint32_t e = npu_fb_vector_table(fb, info->n2i, i);
        const char *n = npu_fb_string(fb, e, NPU_BLOB_N2I_NAME, &len);

        if (n && len == name_len && __builtin_memcmp(n, name, len) == 0)
            slot = (uint16_t)npu_fb_scalar(fb, e, NPU_BLOB_N2I_INDEX, 4, 0);
    }
    return slot;
}

int npu_model_blob_io(npu_blob_info_t *info, uint32_t i, npu_blob_io_t *io)
{
    npu_fb_t *fb = &info->fb;
    int in = i < info->input_num;
    uint32_t t;

    if (i >= info->io_num || fb->bad)
        return -1;
    t = npu_fb_vector_table(fb, in ? info->inputs : info->outputs, in ? i : i - info->input_num);
    io->name = npu_fb_string(fb, t, NPU_BLOB_TENSOR_NAME, &io->name_len);
    io->size = (uint32_t)npu_fb_scalar(fb, t, NPU_BLOB_TENSOR_SIZE, 8, 0);
    io->direction = in ? 0 : 1;
    io->kind = npu_fb_scalar(fb, t, NPU_BLOB_TENSOR_FLAG, 1, 0) ? 2 : 0;
    io->slot = 0;
    if (info->slots_resolved && io->name) {
        io->slot = find_slot(info, io->name, io->name_len);
    }
    return fb->bad ? -1 : 0;
}

uint64_t npu_model_blob_word(npu_blob_info_t *info, uint32_t i)
{
    return i < info->word_num ? npu_fb_vector_scalar(&info->fb, info->words, i, 8) : 0;
}

uint32_t model_get_dot_qev_type(const void *blob, uint32_t size, uint32_t *type)
{
    npu_fb_t fb;
    uint32_t root;

    if (!blob || !size || !type)
        return 0x80060084u;
    root = npu_fb_open(&fb, blob, size);
    *type = (uint32_t)npu_fb_scalar(&fb, root, NPU_BLOB_ROOT_MODEL_TYPE, 1, 0);
    return fb.bad ? 0x80060084u : 0;
}
