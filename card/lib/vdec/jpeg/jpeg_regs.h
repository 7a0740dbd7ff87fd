/* The JPEG core's register fields: the core programs its register image with them and the
 * hardware model reads them. The JPEG core places these fields elsewhere than the video cores
 * do, so they have a table of their own (ids as the video map numbers them; the post-processor
 * unit fields, the decoding mode, enable and status sit where the video map has them). */
#ifndef ZV_JPEG_REGS_H
#define ZV_JPEG_REGS_H

#include "zv_base_type.h"

typedef struct {
    ZV_U32 id, word, width, shift;
} JpegRegField;

#define JPEG_REG_FIELDS(X)                                                                          \
    X(JR_DEC_E, 19, 1, 1, 0) X(JR_SLICE_STS, 4, 1, 1, 17) X(JR_DEC_MODE, 28, 3, 5, 27)               \
    X(JR_PROG_E, 32, 3, 1, 24) X(JR_EXTRA_COL, 31, 3, 1, 25) X(JR_LAST_SCAN, 36, 3, 1, 23)          \
    X(JR_INTERLEAVED, 37, 3, 1, 22) X(JR_SCAN_COMP, 38, 3, 2, 20) X(JR_IMAGE_TYPE, 43, 3, 2, 20)     \
    X(JR_P12, 44, 3, 1, 19) X(JR_OUT_DIS, 50, 3, 1, 15) X(JR_FILTER_DIS, 51, 3, 1, 14)               \
    X(JR_STRM_WHOLE, 65, 3, 1, 13) X(JR_LL_E, 66, 3, 1, 12) X(JR_STRM_END, 67, 3, 1, 11)              \
    X(JR_WIDTH_8PX, 68, 4, 13, 19) X(JR_HEIGHT_8PX, 69, 4, 13, 6) X(JR_WIDTH_MB, 70, 4, 9, 23)       \
    X(JR_HEIGHT_MB, 72, 4, 8, 11) X(JR_WIDTH_EXT, 78, 4, 3, 3) X(JR_HEIGHT_EXT, 79, 4, 3, 0)         \
    X(JR_STRM_BIT, 81, 5, 7, 25) X(JR_QP_TABLES, 110, 5, 2, 11) X(JR_IN_FORMAT, 111, 5, 3, 8)        \
    X(JR_FILL_RIGHT, 112, 5, 1, 7) X(JR_LAST_BUF, 113, 5, 1, 6) X(JR_AC2_SEL, 114, 5, 1, 5)          \
    X(JR_AC1_SEL, 115, 5, 1, 4) X(JR_DC2_SEL, 116, 5, 1, 3) X(JR_DC1_SEL, 117, 5, 1, 2)              \
    X(JR_CLR_118, 118, 5, 1, 1) X(JR_CLR_119, 119, 5, 1, 0) X(JR_PDC0, 120, 5, 2, 4)                 \
    X(JR_PDC1, 121, 5, 2, 2) X(JR_PDC2, 122, 5, 2, 0) X(JR_PAC, 123, 5, 2, 0)                        \
    X(JR_STRM_LEN, 158, 6, 32, 0) X(JR_FILL_BOTTOM, 184, 7, 1, 26) X(JR_AH, 185, 7, 4, 20)           \
    X(JR_AL, 186, 7, 4, 16) X(JR_SS, 187, 7, 8, 8) X(JR_SE, 188, 7, 8, 0) X(JR_RI, 249, 8, 16, 0)    \
    X(JR_ODD_ROWS, 262, 9, 3, 26) X(JR_RST_E, 329, 12, 1, 31) X(JR_TQ0, 330, 12, 2, 29)              \
    X(JR_TQ1, 331, 12, 2, 27) X(JR_TQ2, 332, 12, 2, 25) X(JR_SLICE_MB, 383, 15, 8, 0)                \
    X(JR_OUT_LUMA_HI, 1013, 64, 32, 0) X(JR_OUT_LUMA_LO, 1015, 65, 32, 0)                            \
    X(JR_OUT_CHROMA_HI, 1019, 66, 32, 0) X(JR_OUT_CHROMA_LO, 1024, 67, 32, 0)                        \
    X(JR_COEFF_HI, 1194, 132, 32, 0) X(JR_COEFF_LO, 1196, 133, 32, 0)                                \
    X(JR_STRM_BASE_HI, 1232, 168, 32, 0) X(JR_STRM_BASE_LO, 1234, 169, 32, 0)                        \
    X(JR_TABLE_HI, 1251, 174, 32, 0) X(JR_TABLE_LO, 1253, 175, 32, 0)                                \
    X(JR_STRM_BUF_LEN, 1361, 258, 32, 0) X(JR_STRM_BUF_OFF, 1362, 259, 32, 0)                        \
    X(JR_STATUS, 1771, 1, 15, 11)

/* Low-latency input: a run started with JR_LL_E reads the stream up to the length in field 158,
 * which the core raises while the run waits, and ends at that length once JR_STRM_END is set. */

/* A slice run that ended before the picture's last row: the status with the slice status field
 * (word 1 bit 17) set beside ready. */
#define JPEG_STS_SLICE_RDY 0x40u

#define JPEG_REG_ENUM(name, id, word, width, shift) name,
typedef enum { JPEG_REG_FIELDS(JPEG_REG_ENUM) JR_FIELD_COUNT } JpegRegId;
#undef JPEG_REG_ENUM

static inline JpegRegField JpegRegFieldOf(JpegRegId r) {
#define JPEG_REG_ROW(name, id, word, width, shift) {id, word, width, shift},
    static const JpegRegField k_fields[] = {JPEG_REG_FIELDS(JPEG_REG_ROW)};
#undef JPEG_REG_ROW
    const JpegRegField none = {0, 0, 0, 0};
    return (unsigned)r < (unsigned)JR_FIELD_COUNT ? k_fields[r] : none;
}

static inline ZV_U32 JpegRegMask(ZV_U32 width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u); }

static inline ZV_VOID JpegSetReg(ZV_U32* regs, JpegRegId r, ZV_U32 v) {
    const JpegRegField f = JpegRegFieldOf(r);
    const ZV_U32 m = JpegRegMask(f.width);
    if (f.width == 0) return;
    regs[f.word] = (regs[f.word] & ~(m << f.shift)) | ((v & m) << f.shift);
}

static inline ZV_U32 JpegGetReg(const volatile ZV_U32* regs, JpegRegId r) {
    const JpegRegField f = JpegRegFieldOf(r);
    if (f.width == 0) return 0;
    return (regs[f.word] >> f.shift) & JpegRegMask(f.width);
}

#endif
