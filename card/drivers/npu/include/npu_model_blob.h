/*
 * The NPU model blob (a FlatBuffers buffer, see npu_fb.h) as zv_npu reads it: the checks of a
 * model creation in their order, and the parts a model is built from. Nothing is copied: the
 * results point into the blob, which must outlive them.
 */
#ifndef NPU_MODEL_BLOB_H
#define NPU_MODEL_BLOB_H

#include <stdint.h>

#include "npu_fb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Table slots. */
enum {
    NPU_BLOB_ROOT_TARGET = 1,
    NPU_BLOB_ROOT_IO = 2,
    NPU_BLOB_ROOT_MODEL_TYPE = 3,
    NPU_BLOB_ROOT_WBTS = 4,
    NPU_BLOB_ROOT_MCODE = 5,
    NPU_BLOB_ROOT_RUNTIME = 6,
    NPU_BLOB_ROOT_NAME = 8,
    NPU_BLOB_TARGET_SOC_TYPE = 0,
    NPU_BLOB_IO_INPUTS = 0,
    NPU_BLOB_IO_OUTPUTS = 1,
    NPU_BLOB_IO_RING_BUFFERS = 2,
    NPU_BLOB_IO_WBT_BINDINGS = 3,
    NPU_BLOB_TENSOR_NAME = 0,
    NPU_BLOB_TENSOR_SIZE = 2,
    NPU_BLOB_TENSOR_FLAG = 3,
    NPU_BLOB_WBT_DATA = 0,
    NPU_BLOB_WBT_NAME = 1,
    NPU_BLOB_MCODE_SEGMENTS = 0,
    NPU_BLOB_MCODE_WORDS = 1,
    NPU_BLOB_SEG_KIND = 0,
    NPU_BLOB_SEG_EU_CLASS = 1,
    NPU_BLOB_SEG_SIZE = 2,
    NPU_BLOB_SEG_OFFSET = 3,
    NPU_BLOB_SEG_HAS_PARAM = 4,
    NPU_BLOB_SEG_PARAM = 5,
    NPU_BLOB_RT_OCM_USAGE = 0,
    NPU_BLOB_RT_OCM_RESERVED = 1,
    NPU_BLOB_RT_NAME_TO_INDEX = 2,
    NPU_BLOB_N2I_NAME = 0,
    NPU_BLOB_N2I_INDEX = 1,
};

#define NPU_BLOB_MAX_SEGMENTS 16
#define NPU_BLOB_LOOKUP_MAX (1u << 22) /* IO count x runtime-name count a parse may compare */
#define NPU_BLOB_EU_CLASS_MAX 4
#define NPU_BLOB_SOC_TYPE 2 /* the chip type this driver runs on */
#define NPU_BLOB_AIISP_NAME "#zv_isp_model#"

/* What a creation brings besides the blob. */
typedef struct npu_blob_opts {
    uint32_t soc_type;      /* the chip's soc type */
    int shared_wbt;         /* the weights are another model's: `wbts` is not read */
    int has_prealloc;       /* the caller preallocated the weight area ... */
    uint32_t prealloc_size; /* ... of this size */
} npu_blob_opts_t;

/* One loaded (kind 1, size not 0) command-queue segment. */
typedef struct npu_blob_segment {
    uint8_t eu_class;
    uint8_t has_param;
    uint32_t offset; /* first word */
    uint32_t size;   /* words */
    uint32_t param;
} npu_blob_segment_t;

/* One input or output. */
typedef struct npu_blob_io {
    const char *name; /* NUL-terminated inside the blob; null when absent */
    uint32_t name_len;
    uint32_t size;      /* low 32 bits of the tensor's size */
    uint32_t direction; /* 0 input, 1 output */
    uint32_t kind;      /* 2 when the tensor's flag is set, else 0 */
    uint16_t slot;      /* runtime-vector slot (0 when unresolved) */
} npu_blob_io_t;

typedef struct npu_blob_info {
    npu_fb_t fb;
    uint32_t root;
    const char *name; /* the root name, or null */
    uint32_t name_len;
    uint32_t wbt_num;  /* weight sets */
    uint32_t wbt_size; /* bytes of one set */
    uint8_t model_type;
    uint32_t words;    /* position of the code's first word (0: none) */
    uint32_t word_num; /* 64-bit words of code */
    uint32_t seg_num;
    npu_blob_segment_t seg[NPU_BLOB_MAX_SEGMENTS];
    uint16_t input_num;
    uint16_t io_num; /* inputs plus outputs */
    uint16_t ringbuf_num;
    uint32_t ocm_usage;
    uint32_t ocm_reserved; /* rounded up to a multiple of 32 */
    uint16_t ocm_slot, wbt_slot, swap_slot;
    uint32_t ringbuf_size;
    /* vectors the getters read */
    uint32_t wbts, wbts_count, inputs, outputs, n2i, n2i_count;
    int slots_resolved;
} npu_blob_info_t;

/* Runs every check of a model creation in order (each failure logged with its message) and fills
 * `info`; 0, or -1. */
int npu_model_blob_parse(const void *blob, uint32_t size, const npu_blob_opts_t *opts, npu_blob_info_t *info);

/* Weight set i (below wbt_num): its data (null for an entry without data) and bytes in the blob,
 * and its name (null when absent). 0, or -1 for a bad index. */
int npu_model_blob_wbt(npu_blob_info_t *info, uint32_t i, const uint8_t **data, uint32_t *data_len,
                       const char **name, uint32_t *name_len);
/* Input or output i (below io_num; inputs first). 0, or -1 for a bad index. */
int npu_model_blob_io(npu_blob_info_t *info, uint32_t i, npu_blob_io_t *io);
/* Word i of the code (below word_num). */
uint64_t npu_model_blob_word(npu_blob_info_t *info, uint32_t i);

/* The slot of a buffer name (`model_get_rtv_index`): 0 and *slot, or -1 (logged) when no entry
 * carries the name. */
int model_get_rtv_index(npu_blob_info_t *info, const char *name, uint32_t name_len, uint16_t *slot);

/* The model type of a blob (root slot 3, 0 when absent): 0, or 0x80060084 for a null argument,
 * size 0 or a blob whose root table leads nowhere. */
uint32_t model_get_dot_qev_type(const void *blob, uint32_t size, uint32_t *type);

#ifdef __cplusplus
}
#endif

#endif /* NPU_MODEL_BLOB_H */
