/* JPEG decoder core, header side: the read state over the input ring, the header records,
 * the image information scan, the marker-segment parsers and the table memory layouts. */
#ifndef ZV_JPEG_HDR_H
#define ZV_JPEG_HDR_H

#include "vdec_mem.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder return codes used here. */
#define DEC_OK 0
#define DEC_PARAM_ERROR (-1)
#define DEC_STRM_ERROR (-2)
#define DEC_MEMFAIL (-4)
#define DEC_STREAM_NOT_SUPPORTED (-8)
#define DEC_ERROR (-11)
#define DEC_UNSUPPORTED (-12)
#define DEC_INVALID_STREAM_LENGTH (-13)
#define DEC_INVALID_INPUT_BUFFER_SIZE (-14)
#define DEC_INCREASE_INPUT_BUFFER (-15)
#define DEC_FORMAT_NOT_SUPPORTED (-1000)

#define JPEG_FMT_400 46
#define JPEG_FMT_420 23
#define JPEG_FMT_422 55
#define JPEG_FMT_440 57
#define JPEG_FMT_444 59
#define JPEG_FMT_411 58

#define JPEG_THUMB_SUPPORTED 16
#define JPEG_THUMB_UNSUPPORTED 17
#define JPEG_NO_THUMB 18

/* The largest table memory layout (progressive, three quantisation tables). */
#define JPEG_TABLE_MEM_MAX 888
#define JPEG_TABLE_MEM_BASELINE 544

typedef struct {
    const ZV_U8* p_start_of_stream;
    const ZV_U8* p_ring_start;
    const ZV_U8* p_curr_pos;
    ZV_U64 ring_bus_address;
    ZV_U32 bit_pos_in_byte;
    ZV_U32 stream_length;
    ZV_U32 read_bits;
    ZV_U32 in_app_segment;
    ZV_U32 thumbnail;
    ZV_U32 reserved;
    ZV_U32 ring_size;
} JpegStream;

typedef struct {
    ZV_U32 frame_width;
    ZV_U32 frame_height;
    ZV_U32 output_width;
    ZV_U32 output_height;
    ZV_U32 jfif_version;
    ZV_U32 density_units;
    ZV_U32 x_density;
    ZV_U32 y_density;
    ZV_U32 sampling_format;
    ZV_U32 coding_type;
    ZV_U32 thumbnail_status;
    ZV_U32 frame_width_thumb;
    ZV_U32 frame_height_thumb;
    ZV_U32 output_width_thumb;
    ZV_U32 output_height_thumb;
    ZV_U32 sampling_format_thumb;
    ZV_U32 coding_type_thumb;
    ZV_U32 align_log2;
    ZV_U32 max_width;
    ZV_U32 max_height;
} JpegImageInfo;
ZV_STATIC_ASSERT(sizeof(JpegImageInfo) == 80, "JpegImageInfo is 20 words");

typedef struct {
    ZV_U32 C, H, V, Tq;
} JpegFrameComponent;

typedef struct {
    ZV_U32 Lf, P, Y, X, Nf;
    ZV_U32 hw_y, hw_x;
    ZV_U32 hw_y_thumb, hw_x_thumb;
    ZV_U32 hw_x_main, hw_y_main;
    ZV_U32 coding_marker;
    ZV_U32 num_mcu_in_frame, num_mcu_in_row, mcu_number, mcu_height;
    ZV_U32 Ri;
    ZV_U32 ri_mcu_rows, mcu_rows, num_ri;
    JpegFrameComponent component[3];
    ZV_U32 comp_blocks[3], comp_width[3], comp_height[3];
    ZV_U32 total_size, luma_size, chroma_size;
} JpegFrameHeader;

typedef struct {
    ZV_U32 Ls, Ns, Cs[3], Td[3], Ta[3], Ss, Se, Ah, Al, index;
} JpegScanHeader;

typedef struct {
    ZV_U32 Lq, Pq;
    ZV_U32 table[4][64]; /* stream (zig-zag) order */
} JpegQuantTables;

typedef struct {
    ZV_U32 bits[16];
    ZV_U32* vals;
    ZV_U32 table_length;
    ZV_U32 start;
    ZV_U32 last;
} JpegHuffmanTable;

typedef struct {
    ZV_U32 Lh;
    JpegHuffmanTable ac[4];
    JpegHuffmanTable dc[4];
    JpegHuffmanTable* table;
} JpegVlcTables;

typedef struct {
    ZV_U32 out_width, out_height;
    ZV_U32 num_qp_tables;
    ZV_U32 y_cb_cr_mode, y_cb_cr_mode_frame;
    ZV_U32 fill_right, fill_bottom, extra_mcu_col;
    ZV_U32 coding_type, coding_type_thumb;
    ZV_U32 non_interleaved, scan_component;
    ZV_U32 residual_allocated;
    ZV_U32 image_info_ready, thumbnail_done, last_buffer_size;
    ZV_U32 last_format, last_format_thumb;
    ZV_U32 last_scan; /* the scan completes the picture (progressive, or one component per scan) */
    ZV_U32 scans_seen; /* one component per scan: the components whose scan was read (bit per index) */
    ZV_U16 coeff_bits[3][64];
} JpegDecodeInfo;

/* What header parsing reads of the hardware's features. */
typedef struct {
    ZV_U32 jpeg_esupport;
    ZV_U32 jpeg_prog_capable;
    ZV_U32 max_dec_pic_width;
    ZV_U32 max_dec_pic_height;
} JpegHwFeatures;

/* The header side of the JPEG decoder instance. */
typedef struct {
    JpegStream stream;
    JpegFrameHeader frame;
    JpegScanHeader scan;
    JpegQuantTables quant;
    JpegVlcTables vlc;
    JpegDecodeInfo info;
    JpegImageInfo image_info;
    JpegHwFeatures hw_feature;
    ZV_U32 min_width, min_height, max_width, max_height, max_pixels;
    ZV_U32 align_log2;
    ZV_U32 is8190;
    ZV_U32 low_latency;
    ZV_U32 ri_mc_enabled;
    ZV_U32 n_cores_available;
    ZV_U32 slice_mb_set;
    ZV_U32 asic_running;
} JpegHdrState;

/* The decode input as header parsing reads it. */
typedef struct {
    DwlLinearBuf stream_buffer; /* virtual_address and logical_size of the input ring */
    const ZV_U8* p_image_start;
    ZV_U32 stream_length;
    ZV_U32 buffer_size;
} JpegHdrInput;

ZV_S32 JpegStrmGetByte(JpegStream* s);
ZV_S32 JpegStrmGet2Bytes(JpegStream* s);
ZV_S32 JpegStrmFlushBits(JpegStream* s, ZV_U32 bits);

/* Sets the limits and features a fresh instance starts with (48 minimum, the hardware's maximum). */
ZV_VOID JpegHdrInitLimits(JpegHdrState* d, const JpegHwFeatures* hw, ZV_U32 align_log2);
ZV_S32 JpegDecGetImageInfo(JpegHdrState* d, const JpegHdrInput* in, JpegImageInfo* info);
ZV_S32 JpegImageInfoCheck(const JpegImageInfo* info);

ZV_S32 JpegDecDecodeQuantTables(JpegHdrState* d);
ZV_S32 JpegDecDecodeHuffmanTables(JpegHdrState* d);
ZV_S32 JpegDecDefaultHuffmanTables(JpegHdrState* d);
ZV_S32 JpegDecDecodeFrameHdr(JpegHdrState* d);
ZV_S32 JpegDecSetSamplingMode(JpegHdrState* d);
ZV_S32 JpegDecDecodeScanHdr(JpegHdrState* d);
ZV_VOID JpegDecClearStructs(JpegHdrState* d, ZV_U32 mode);

/* Table memory: the layout of the current scan into mem (size bytes, at least the layout's),
 * and the code-length counts into the register image. 0, or -1 for missing memory. */
ZV_S32 JpegDecWriteTables(const JpegHdrState* d, ZV_U8* mem, ZV_U32 size);
ZV_S32 JpegDecWriteTablesNonInterleaved(const JpegHdrState* d, ZV_U8* mem, ZV_U32 size);
ZV_S32 JpegDecWriteTablesProgressive(const JpegHdrState* d, ZV_U8* mem, ZV_U32 size);
ZV_VOID JpegDecWriteLenBits(const JpegHdrState* d, ZV_U32* regs);


/* Decode buffers of a picture: table memory per core (each of JPEG_TABLE_MEM_MAX bytes) and
 * the progressive coefficient buffer. */
typedef struct {
    DwlLinearBuf table_buffer[2];
    ZV_U32 table_buffers; /* how many were allocated */
    ZV_U32 table_buffer_size; /* bytes of the current picture's layout: 888 or 544 */
    DwlLinearBuf coeff_buffer;
} JpegDecBuffers;

/* Bytes the coefficient buffer of a progressive picture needs (0 on overflow). */
ZV_U32 JpegDecCoeffBufferSize(const JpegHdrState* d);
ZV_U32 JpegDecLastCoeffLength(ZV_VOID);
/* Steps 2-4 of the per-picture allocation (dwl: a hardware-layer instance). */
ZV_S32 JpegDecAllocTableAndCoeff(JpegHdrState* d, const ZV_VOID* dwl, JpegDecBuffers* b, ZV_U32 n_cores);
/* The table buffer of a core or command-buffer counter, always one of those allocated. */
DwlLinearBuf* JpegDecTableBufferFor(JpegDecBuffers* b, ZV_U32 core_or_counter);
ZV_VOID JpegDecFreeTableAndCoeff(const ZV_VOID* dwl, JpegDecBuffers* b);

#ifdef __cplusplus
}
#endif

#endif
