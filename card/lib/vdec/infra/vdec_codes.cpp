// Names of codes and states: one table per enumeration, one look-up with the miss rule of each
// name function (its log line, whether it formats "Unknown %d", what it returns).
#include "vdec_codes.h"

#include <cstdio>

#include "vdec_log.h"

namespace {

struct name_entry {
    ZV_S32 value;
    const char* name;
};

thread_local char t_fallback[16] = "Unknown code";

enum class miss_return { fallback, na, text };

struct miss_rule {
    const char* form;  // printf form with %s (function), %d (line), then the value; null: none
    int level;
    bool formats;
    miss_return ret;
    const char* text;  // for miss_return::text
};

const miss_rule form_c{"[ZV_VDEC][INFO][%s][%d] Unknown code. 0x%x\n", 6, false, miss_return::fallback, nullptr};
const miss_rule form_c_fmt{"[ZV_VDEC][INFO][%s][%d] Unknown code. 0x%x\n", 6, true, miss_return::fallback, nullptr};
const miss_rule form_c_na{"[ZV_VDEC][INFO][%s][%d] Unknown code. 0x%x\n", 6, false, miss_return::na, nullptr};
const miss_rule form_s_fmt{"[ZV_VDEC][INFO][%s][%d] Unknown Status code. 0x%x\n", 6, true, miss_return::fallback,
                           nullptr};
const miss_rule form_s_na{"[ZV_VDEC][INFO][%s][%d] Unknown Status code. 0x%x\n", 6, false, miss_return::na, nullptr};
const miss_rule form_i_fmt{"[ZV_VDEC][INFO][%s][%d] Unknown id code. 0x%x\n", 6, true, miss_return::fallback, nullptr};
const miss_rule form_i_na{"[ZV_VDEC][INFO][%s][%d] Unknown id code. 0x%x\n", 6, false, miss_return::na, nullptr};
const miss_rule form_r_fmt{"[ZV_VDEC][INFO][%s][%d] Unknown return code. 0x%x\n", 6, true, miss_return::fallback,
                           nullptr};

template <size_t N>
const char* lookup(const name_entry (&table)[N], ZV_S32 v, const miss_rule& rule, const char* func, int line) {
    for (const name_entry& e : table)
        if (e.value == v) return e.name;
    if (rule.form) ZV_VdecLogOutput(rule.level, rule.form, func, line, static_cast<unsigned>(v));
    if (rule.formats) std::snprintf(t_fallback, sizeof(t_fallback), "Unknown %d", v);
    switch (rule.ret) {
        case miss_return::na: return "N/A";
        case miss_return::text: return rule.text;
        default: return t_fallback;
    }
}

// The thread-state miss line carries thread id and name like the module's other lines.
template <size_t N>
const char* lookup_w(const name_entry (&table)[N], ZV_S32 v, bool formats, const char* func, int line) {
    for (const name_entry& e : table)
        if (e.value == v) return e.name;
    ZV_VdecLogOutput(4, "[WARN][tid:%ld, %s][%s][%d] Unknown Status code. 0x%x\n\n", ZV_VdecGetTid(1),
                     ZV_VdecGetThreadName(1), func, line, static_cast<unsigned>(v));
    if (formats) {
        std::snprintf(t_fallback, sizeof(t_fallback), "Unknown %d", v);
        return t_fallback;
    }
    return "N/A";
}

#define E(v) {static_cast<ZV_S32>(v), #v}

const name_entry k_ret[] = {
    {0, "ZV_SUCCESS"},
    E(ZV_ERR_VDEC_INVALID_GRPID), E(ZV_ERR_VDEC_INVALID_CHNID), E(ZV_ERR_VDEC_ILLEGAL_PARAM), E(ZV_ERR_VDEC_NULL_PTR),
    E(ZV_ERR_VDEC_BAD_ADDR), E(ZV_ERR_VDEC_SYS_NOTREADY), E(ZV_ERR_VDEC_BUSY), E(ZV_ERR_VDEC_NOT_INIT),
    E(ZV_ERR_VDEC_NOT_CONFIG), E(ZV_ERR_VDEC_NOT_SUPPORT), E(ZV_ERR_VDEC_NOT_PERM), E(ZV_ERR_VDEC_EXIST),
    E(ZV_ERR_VDEC_UNEXIST), E(ZV_ERR_VDEC_NOMEM), E(ZV_ERR_VDEC_NOBUF), E(ZV_ERR_VDEC_NOT_MATCH),
    E(ZV_ERR_VDEC_BUF_EMPTY), E(ZV_ERR_VDEC_BUF_FULL), E(ZV_ERR_VDEC_QUEUE_EMPTY), E(ZV_ERR_VDEC_QUEUE_FULL),
    E(ZV_ERR_VDEC_TIMED_OUT), E(ZV_ERR_VDEC_FLOW_END), E(ZV_ERR_VDEC_UNKNOWN), E(ZV_ERR_VDEC_OS),
    E(ZV_ERR_VDEC_RUN_ERROR), E(ZV_ERR_VDEC_STRM_ERROR), E(ZV_ERR_VDEC_NEED_REALLOC_BUF),
    E(ZV_ERR_VDEC_NO_AVAILABLE_GRP),
    {static_cast<ZV_S32>(0x800B000B), "ZV_ERR_CMM_NULL_PTR"}, {static_cast<ZV_S32>(0x800B0010), "ZV_ERR_CMM_NOTREADY"},
    {static_cast<ZV_S32>(0x800B0018), "ZV_ERR_CMM_NOMEM"}, {static_cast<ZV_S32>(0x800B0029), "ZV_ERR_CMM_UNKNOWN"},
    {static_cast<ZV_S32>(0x800B0080), "ZV_ERR_CMM_MMAP_FAIL"}, {static_cast<ZV_S32>(0x800B0081), "ZV_ERR_CMM_MUNMAP_FAIL"},
    {static_cast<ZV_S32>(0x800B0082), "ZV_ERR_CMM_FREE_FAIL"},
    {static_cast<ZV_S32>(0x800B010A), "ZV_ERR_POOL_ILLEGAL_PARAM"}, {static_cast<ZV_S32>(0x800B010B), "ZV_ERR_POOL_NULL_PTR"},
    {static_cast<ZV_S32>(0x800B0110), "ZV_ERR_POOL_NOTREADY"}, {static_cast<ZV_S32>(0x800B0111), "ZV_ERR_POOL_BUSY"},
    {static_cast<ZV_S32>(0x800B0114), "ZV_ERR_POOL_NOT_SUPPORT"}, {static_cast<ZV_S32>(0x800B0115), "ZV_ERR_POOL_NOT_PERM"},
    {static_cast<ZV_S32>(0x800B0117), "ZV_ERR_POOL_UNEXIST"}, {static_cast<ZV_S32>(0x800B0118), "ZV_ERR_POOL_NOMEM"},
    {static_cast<ZV_S32>(0x800B0129), "ZV_ERR_POOL_UNKNOWN"}, {static_cast<ZV_S32>(0x800B0180), "ZV_ERR_POOL_MMAP_FAIL"},
    {static_cast<ZV_S32>(0x800B0181), "ZV_ERR_POOL_MUNMAP_FAIL"},
    {static_cast<ZV_S32>(0x800B0182), "ZV_ERR_POOL_BLKFREE_FAIL"},
    {static_cast<ZV_S32>(0x800B020A), "ZV_ERR_PTS_ILLEGAL_PARAM"}, {static_cast<ZV_S32>(0x800B020B), "ZV_ERR_PTS_NULL_PTR"},
    {static_cast<ZV_S32>(0x800B0210), "ZV_ERR_PTS_NOTREADY"},
    {static_cast<ZV_S32>(0x800B030A), "ZV_ERR_LINK_ILLEGAL_PARAM"}, {static_cast<ZV_S32>(0x800B030B), "ZV_ERR_LINK_NULL_PTR"},
    {static_cast<ZV_S32>(0x800B0310), "ZV_ERR_LINK_NOTREADY"}, {static_cast<ZV_S32>(0x800B0314), "ZV_ERR_LINK_NOT_SUPPORT"},
    {static_cast<ZV_S32>(0x800B0315), "ZV_ERR_LINK_NOT_PERM"}, {static_cast<ZV_S32>(0x800B0317), "ZV_ERR_LINK_UNEXIST"},
    {static_cast<ZV_S32>(0x800B0329), "ZV_ERR_LINK_UNKNOWN"}, {static_cast<ZV_S32>(0x800B0380), "ZV_ERR_LINK_TABLE_FULL"},
    {static_cast<ZV_S32>(0x800B0381), "ZV_ERR_LINK_TABLE_EMPTY"},
    E(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0), E(ZV_VDEC_INTER_ERR_ABORT), E(ZV_VDEC_INTER_ERR_LOCK_FAILED),
    E(ZV_VDEC_INTER_ERR_SEEK_FAILED), E(ZV_VDEC_INTER_ERR_CHECK_FAILED), E(ZV_VDEC_INTER_ERR_SEEK_TRY),
};

const name_entry k_vcdec[] = {
    {0, "DEC_OK"}, {1, "DEC_STRM_PROCESSED"}, {2, "DEC_PIC_RDY"}, {3, "DEC_PIC_DECODED"}, {4, "DEC_HDRS_RDY"},
    {5, "DEC_DP_HDRS_RDY"}, {6, "DEC_ADVANCED_TOOLS"}, {7, "DEC_SLICE_RDY"}, {8, "DEC_PENDING_FLUSH"},
    {9, "DEC_NONREF_PIC_SKIPPED"}, {10, "DEC_END_OF_STREAM"}, {11, "DEC_END_OF_SEQ"}, {12, "DEC_WAITING_FOR_BUFFER"},
    {13, "DEC_SCAN_PROCESSED"}, {14, "DEC_ABORTED"}, {15, "DEC_FLUSHED"}, {16, "DEC_BUF_EMPTY"},
    {17, "DEC_STREAM_ERROR_DEDECTED"}, {18, "DEC_RESOLUTION_CHANGED"}, {19, "DEC_VOS_END"},
    {20, "ZV_DEC_REALLOC_FRM_BUF"}, {static_cast<ZV_S32>(0x80080181), "ZV_ERR_VDEC_STRM_ERROR"},
    {-1, "DEC_PARAM_ERROR"}, {-2, "DEC_STRM_ERROR"}, {-3, "DEC_NOT_INITIALIZED"}, {-4, "DEC_MEMFAIL"},
    {-5, "DEC_INITFAIL"}, {-6, "DEC_HDRS_NOT_RDY"}, {-8, "DEC_STREAM_NOT_SUPPORTED"}, {-9, "DEC_EXT_BUFFER_REJECTED"},
    {-10, "DEC_INFOPARAM_ERROR"}, {-11, "DEC_ERROR"}, {-12, "DEC_UNSUPPORTED"}, {-13, "DEC_INVALID_STREAM_LENGTH"},
    {-14, "DEC_INVALID_INPUT_BUFFER_SIZE"}, {-15, "DEC_INCREASE_INPUT_BUFFER"}, {-16, "DEC_SLICE_MODE_UNSUPPORTED"},
    {-17, "DEC_METADATA_FAIL"}, {-20, "ZV_DEC_ABORT"}, {-99, "DEC_NO_DECODING_BUFFER"}, {-100, "DEC_NO_BUFFER"},
    {-254, "DEC_HW_RESERVED"}, {-255, "DEC_HW_TIMEOUT"}, {-256, "DEC_HW_BUS_ERROR"}, {-257, "DEC_SYSTEM_ERROR"},
    {-258, "DEC_DWL_ERROR"}, {-259, "DEC_FATAL_SYSTEM_ERROR"}, {-999, "DEC_EVALUATION_LIMIT_EXCEEDED"},
    {-1000, "DEC_FORMAT_NOT_SUPPORTED"},
};

const name_entry k_grp_status[] = {{0, "Null"},      {1, "INIT"},      {2, "CREATED"}, {3, "STARTED"}, {4, "STOPPED"},
                                   {5, "DESTROYING"}, {6, "DESTROYED"}, {7, "RESET"},   {8, "Error"},   {9, "Debug"}};
const name_entry k_proc_status[] = {{0, "Null"}, {2, "UNLOCK"}, {3, "LOCK"}, {4, "DESTROYING"}, {5, "DESTROYED"}};
const name_entry k_input_mode[] = {{0, "NAL"}, {1, "FRAME"}, {2, "SLICE"}, {3, "STREAM"}, {4, "COMPAT"}};
const name_entry k_display_mode[] = {{0, "PREVIEW"}, {1, "PLAYBACK"}};
const name_entry k_pthread_long[] = {{0, "ZV_VDEC_PTHREAD_CREATE"}, {1, "ZV_VDEC_PTHREAD_START"},
                                     {2, "ZV_VDEC_PTHREAD_RUNNING"}, {3, "ZV_VDEC_PTHREAD_PAUSE"},
                                     {4, "ZV_VDEC_PTHREAD_RESET"},  {5, "ZV_VDEC_PTHREAD_EXIT"},
                                     {6, "ZV_VDEC_PTHREAD_ERROR"},  {7, "ZV_VDEC_PTHREAD_DEBUG"}};
const name_entry k_pthread_short[] = {{0, "Create"}, {1, "Start"}, {2, "Run"},   {3, "Pause"},
                                      {4, "Reset"},  {5, "Exit"},  {6, "Error"}, {7, "Debug"}};
const name_entry k_outputf[] = {
    {0, "ZV_VDEC_OUTPUTF_STS_INIT"},     {1, "ZV_VDEC_OUTPUTF_STS_ABORT"}, {2, "ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT"},
    {3, "ZV_VDEC_OUTPUTF_STS_DEINIT"},   {4, "ZV_VDEC_OUTPUTF_STS_PREFETCH_ABORT"}, {5, "ZV_VDEC_OUTPUTF_STS_EMPTY"},
    {6, "ZV_VDEC_OUTPUTF_STS_FULL"},     {7, "ZV_VDEC_OUTPUTF_STS_MID_FREE"}, {8, "ZV_VDEC_OUTPUTF_STS_RESET"},
    {9, "ZV_VDEC_OUTPUTF_STS_ERROR"},    {10, "ZV_VDEC_OUTPUTF_STS_DEBUG"}};
const name_entry k_fifo_if[] = {{0, "ZV_VDEC_FIFO_IF_INIT"}, {1, "ZV_VDEC_FIFO_IF_FREE"},
                                {2, "ZV_VDEC_FIFO_IF_WRITING"}, {3, "ZV_VDEC_FIFO_IF_READING"}};
const name_entry k_fifo_status[] = {
    {0, "ZV_VDEC_FIFO_STATUS_DEINIT"},   {1, "ZV_VDEC_FIFO_STATUS_INIT"},       {2, "ZV_VDEC_FIFO_STATUS_PUSH"},
    {3, "ZV_VDEC_FIFO_STATUS_PEEK"},     {4, "ZV_VDEC_FIFO_STATUS_PREFETCH"},   {5, "ZV_VDEC_FIFO_STATUS_RESTORE"},
    {6, "ZV_VDEC_FIFO_STATUS_POP"},      {7, "ZV_VDEC_FIFO_STATUS_EMPTY"},      {8, "ZV_VDEC_FIFO_STATUS_FULL"},
    {9, "ZV_VDEC_FIFO_STATUS_MID_FREE"}, {10, "ZV_VDEC_FIFO_STATUS_RESET"},     {11, "ZV_VDEC_FIFO_STATUS_ABORT"},
    {12, "ZV_VDEC_FIFO_STATUS_CLEAR_ABORT"}, {13, "ZV_VDEC_FIFO_STATUS_ABORT_POP"},
    {14, "ZV_VDEC_FIFO_STATUS_ABORT_PUSH"}, {15, "ZV_VDEC_FIFO_STATUS_ABORT_PREFETCH"},
    {16, "ZV_VDEC_FIFO_STATUS_STOP"}, {17, "ZV_VDEC_FIFO_STATUS_ERROR"}, {18, "ZV_VDEC_FIFO_STATUS_DEBUG"}};
const name_entry k_fifo_in[] = {{1, "ZV_VDEC_FIFO_IN_STATUS_INIT"},  {2, "ZV_VDEC_FIFO_IN_STATUS_PUSH"},
                                {3, "ZV_VDEC_FIFO_IN_STATUS_ABORT"}, {4, "ZV_VDEC_FIFO_IN_STATUS_CLEAR_ABORT"},
                                {5, "ZV_VDEC_FIFO_IN_STATUS_DEINIT"}, {6, "ZV_VDEC_FIFO_IN_STATUS_ERROR"},
                                {7, "ZV_VDEC_FIFO_IN_STATUS_DEBUG"}};
const name_entry k_frame_blk[] = {{0, "BLK_IDLE"},  {1, "BLK_RESERVE"}, {2, "BLK_FILLED"},   {3, "OUTPUT_FIFO"},
                                  {4, "OUTPUT_FIFO_DONE"}, {5, "BLK_GOT"}, {6, "BLK_RELEASED"}, {7, "BLK_CONSUMED"}};
const name_entry k_linear_mem[] = {{0, "FREE"},  {1, "ALLOC"},  {2, "ADD_IQ"}, {3, "BORROW"},
                                   {4, "VS_IN"}, {5, "VS_OUT"}, {6, "RETURN"}};
const name_entry k_select[] = {{0, "ZV_VDEC_SELECT_STS_NORMAL"}, {1, "ZV_VDEC_SELECT_STS_WAIT"},
                               {2, "ZV_VDEC_SELECT_STS_EXIT"}, {3, "ZV_VDEC_SELECT_STS_ABNORMAL"},
                               {4, "ZV_VDEC_SELECT_STS_NOALIVEGRP"}};
const name_entry k_mod_id[] = {{8, "VDEC"}, {10, "JDEC"}};
const name_entry k_dec_mode[] = {{0, "IPB"}, {1, "IP"}, {2, "I"}, {3, "GDR"}};
const name_entry k_output_order[] = {{0, "DISPLAY"}, {1, "DECODE"}};
const name_entry k_ipb_mode[] = {{0, "VDEC_IPB"}, {1, "VDEC_IP"}, {2, "VDEC_I"}};
const name_entry k_pic_type[] = {{0, "I Frame"}, {1, "P Frame"}, {2, "B Frame"}};
const name_entry k_h264_status[] = {{0, "DEC_UNINITIALIZED"},   {1, "DEC_INITIALIZED"},       {2, "DEC_BUFFER_EMPTY"},
                                    {3, "DEC_NEW_HEADERS"},     {4, "DEC_WAIT_FOR_BUFFER"},   {10, "DEC_ZV_STS_EOF"},
                                    {12, "DEC_WAITING_FOR_BUFFER"}, {14, "DEC_ZV_STS_ABORTED"}};
const name_entry k_h264_refbuf[] = {{0, "BUF_NULL"}, {1, "BUF_ALLOC"}, {2, "BUF_OK"}, {3, "BUF_REALLOC"}, {4, "BUF_ERROR"}};
const name_entry k_h264_ret[] = {
    {0, "H264BSD_RDY"},           {1, "H264BSD_PIC_RDY"},   {2, "H264BSD_HDRS_RDY"},       {3, "H264BSD_BUFFER_NOT_READY"},
    {4, "H264BSD_ERROR"},         {5, "H264BSD_PARAM_SET_ERROR"}, {6, "H264BSD_NEW_ACCESS_UNIT"}, {7, "H264BSD_FMO"},
    {8, "H264BSD_UNPAIRED_FIELD"}, {9, "H264BSD_ABORTED"},  {10, "H264BSD_NO_FREE_BUFFER"}, {11, "H264BSD_NONREF_PIC_SKIPPED"},
    {12, "H264BSD_PB_PIC_SKIPPED"}, {13, "H264BSD_ERROR_DETECTED"}};
const name_entry k_dmv[] = {{0, "BUF_FREE"}, {1, "BUF_VALID_REF"}, {2, "BUF_BIND"}, {4, "BUF_OUTPUT"},
                            {6, "BUF_BIND | BUF_OUTPUT"}, {8, "BUF_USED"}, {0x100, "0x100"}, {0x102, "0x102"},
                            {0x106, "0x106"}};
const name_entry k_nal[] = {{0, "NAL_UNSPECIFIED"},     {1, "NAL_CODED_SLICE"},     {2, "NAL_CODED_SLICE_DP_A"},
                            {3, "NAL_CODED_SLICE_DP_B"}, {4, "NAL_CODED_SLICE_DP_C"}, {5, "NAL_CODED_SLICE_IDR"},
                            {6, "NAL_SEI"},             {7, "NAL_SEQ_PARAM_SET"},   {8, "NAL_PIC_PARAM_SET"},
                            {9, "NAL_ACCESS_UNIT_DELIMITER"}, {10, "NAL_END_OF_SEQUENCE"}, {11, "NAL_END_OF_STREAM"},
                            {12, "NAL_FILLER_DATA"},    {13, "NAL_SPS_EXT"},        {14, "NAL_PREFIX"},
                            {15, "NAL_SUBSET_SEQ_PARAM_SET"}, {19, "NAL_CODED_SLICE_AUX"}, {20, "NAL_CODED_SLICE_EXT"},
                            {31, "NAL_MAX_TYPE_VALUE"}};
const name_entry k_hevc_status[] = {{0, "HEVCDEC_UNINITIALIZED"}, {1, "HEVCDEC_INITIALIZED"}, {2, "HEVCDEC_BUFFER_EMPTY"},
                                    {3, "HEVCDEC_WAITING_FOR_BUFFER"}, {4, "HEVCDEC_ABORTED"}, {5, "HEVCDEC_NEW_HEADERS"},
                                    {6, "HEVCDEC_EOS"}};
const name_entry k_hevc_ret[] = {{0, "HEVC_RDY"},        {1, "HEVC_PIC_RDY"},          {2, "HEVC_HDRS_RDY"},
                                 {3, "HEVC_BUFFER_NOT_READY"}, {4, "HEVC_ABORTED"},    {5, "HEVC_NO_FREE_BUFFER"},
                                 {6, "HEVC_ERROR"},      {7, "HEVC_PARAM_SET_ERROR"},  {8, "HEVC_NEW_ACCESS_UNIT"},
                                 {9, "HEVC_NONREF_PIC_SKIPPED"}, {10, "HEVC_PB_PIC_SKIPPED"}, {11, "HEVC_WAITING_BUFFER"}};

#undef E

}  // namespace

#define NAME_FN(fn, table, rule) \
    const ZV_CHAR* fn(ZV_S32 v) { return lookup(table, v, rule, #fn, __LINE__); }

extern "C" {

const ZV_CHAR* ZV_VdecRetStr(ZV_S32 code) {
    static const miss_rule rule{"[ZV_VDEC][%s][%d] Unknown return code. 0x%x\n", 6, true, miss_return::fallback,
                                nullptr};
    return lookup(k_ret, code, rule, "ZV_VdecRetStr", __LINE__);
}
NAME_FN(VCDecRetStr, k_vcdec, form_r_fmt)
NAME_FN(ZV_VdecGrpStatusStr, k_grp_status, form_c)
NAME_FN(ZV_VdecProcStatusStr, k_proc_status, form_c)
NAME_FN(ZV_VdecInputModeStr, k_input_mode, form_c)
NAME_FN(ZV_VdecDisplayModeStr, k_display_mode, form_c)
const ZV_CHAR* ZV_VdecPthreadStatusStr(ZV_S32 v) {
    return lookup_w(k_pthread_long, v, true, "ZV_VdecPthreadStatusStr", __LINE__);
}
const ZV_CHAR* ZV_VdecPthreadStatusStrShort(ZV_S32 v) {
    return lookup_w(k_pthread_short, v, false, "ZV_VdecPthreadStatusStrShort", __LINE__);
}
NAME_FN(ZV_VdecOutputfStsStr, k_outputf, form_s_fmt)
NAME_FN(ZV_VdecFifoIFStr, k_fifo_if, form_s_fmt)
NAME_FN(ZV_VdecFifoStatusStr, k_fifo_status, form_s_fmt)
NAME_FN(ZV_VdecFifoInStatusStr, k_fifo_in, form_s_fmt)
NAME_FN(ZV_VdecFrameBlkStatusStr, k_frame_blk, form_s_na)
NAME_FN(ZV_VdecLinearMemStatusStr, k_linear_mem, form_s_na)
NAME_FN(ZV_VdecSelectGrpStatusStr, k_select, form_c_fmt)
NAME_FN(ZV_DecModIdStr, k_mod_id, form_c_na)
NAME_FN(ZV_VdecDecModeStr, k_dec_mode, form_c_na)
NAME_FN(ZV_VdecOutputOrderStr, k_output_order, form_c_na)
NAME_FN(ZV_VdecIpbModeStr, k_ipb_mode, form_s_na)
NAME_FN(ZV_VdecPicTypeStr, k_pic_type, form_i_na)
NAME_FN(ZV_VdecH264StatusStr, k_h264_status, form_i_fmt)
NAME_FN(ZV_VdecH264RefbufStatusStr, k_h264_refbuf, form_i_fmt)
const ZV_CHAR* ZV_VdecH264DecRetStr(ZV_S32 v) {
    for (const name_entry& e : k_h264_ret)
        if (e.value == v) return e.name;
    ZV_VdecLogOutput(6, "[ZV_VDEC][INFO][%s][%d] Unknown return code. %d\n", "ZV_VdecH264DecRetStr", __LINE__, v);
    std::snprintf(t_fallback, sizeof(t_fallback), "Unknown %d", v);
    return t_fallback;
}
const ZV_CHAR* ZV_VdecDpbDmvStsStr(ZV_S32 v) {
    static const miss_rule rule{"[ZV_VDEC][%s][%d] Unknown Status code. 0x%x\n", 6, true, miss_return::fallback,
                                nullptr};
    return lookup(k_dmv, v, rule, "ZV_VdecDpbDmvStsStr", __LINE__);
}
NAME_FN(ZV_VdecH264NalUnitStr, k_nal, form_c_fmt)
const ZV_CHAR* ZV_VdecHevcStatusStr(ZV_S32 v) {
    static const miss_rule rule{"[ZV_VDEC][%s][%d] Unknown state code. 0x%x\n", 6, false, miss_return::text,
                                "Unknown state code."};
    return lookup(k_hevc_status, v, rule, "ZV_VdecHevcStatusStr", __LINE__);
}
const ZV_CHAR* ZV_VdecHevcDecRetStr(ZV_S32 v) {
    static const miss_rule rule{"[ZV_VDEC][h264_decoder][%s][%d] Unknown return code. 0x%x\n", 6, false,
                                miss_return::text, "Unknown return code."};
    return lookup(k_hevc_ret, v, rule, "ZV_VdecHevcDecRetStr", __LINE__);
}
const ZV_CHAR* ZV_VdecYesNoStr(ZV_S32 v) { return v ? "YES" : "NO"; }
const ZV_CHAR* ZV_VdecPrivUserStr(ZV_S32 v) { return v ? "PRIVATE" : "USER"; }
const ZV_CHAR* ZV_VdecPoolSrcStr(ZV_S32 v) {
    switch (v) {
        case 0: return "COMMON";
        case 1: return "PRIVATE";
        case 2: return "USER";
        default: return "N/A";
    }
}

ZV_S32 ZV_VDEC_FsmSts2CdcFifoSts(ZV_S32 fsmStatus) {
    switch (fsmStatus) {
        case 1: return 0;
        case 5:
        case 6: return 2;
        case 7: return 1;
        default:
            ZV_VdecLogOutput(2, "[CR_ERROR][tid:%ld, %s][%s][%d] fsmStatus UNKNOWN %d\n\n", ZV_VdecGetTid(1),
                             ZV_VdecGetThreadName(1), __func__, __LINE__, fsmStatus);
            return 4;
    }
}

}  // extern "C"
