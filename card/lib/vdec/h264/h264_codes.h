/* Decoder return codes of the codec cores (the same values in every core). */
#ifndef ZV_VDEC_H264_CODES_H
#define ZV_VDEC_H264_CODES_H

#ifndef DEC_OK
/* Gives the decoder calls one set of integer results, where zero and positive values report
   progress or a state the caller has to act on and negative values report failures. Each name is
   defined only when it is not defined yet, so a definition seen earlier wins. Negative values
   stand in parentheses so that they stay whole inside a larger expression. */
#define DEC_OK 0
#endif
#ifndef DEC_STRM_PROCESSED
#define DEC_STRM_PROCESSED 1
#endif
#ifndef DEC_PIC_RDY
#define DEC_PIC_RDY 2
#endif
#ifndef DEC_PIC_DECODED
#define DEC_PIC_DECODED 3
#endif
#ifndef DEC_HDRS_RDY
#define DEC_HDRS_RDY 4
#endif
#ifndef DEC_DP_HDRS_RDY
#define DEC_DP_HDRS_RDY 5
#endif
#ifndef DEC_ADVANCED_TOOLS
/* H264DecDecode returns this when a picture needs its slices parsed in software; the same data has
   to be passed in again. */
#define DEC_ADVANCED_TOOLS 6
#endif
#ifndef DEC_SLICE_RDY
#define DEC_SLICE_RDY 7
#endif
#ifndef DEC_PENDING_FLUSH
/* Pictures of the old sequence must leave before the new headers are handled, so the decode call
   is repeated with the data left. */
#define DEC_PENDING_FLUSH 8
#endif
#ifndef DEC_NONREF_PIC_SKIPPED
#define DEC_NONREF_PIC_SKIPPED 9
#endif
#ifndef DEC_END_OF_STREAM
#define DEC_END_OF_STREAM 10
#endif
#ifndef DEC_END_OF_SEQ
#define DEC_END_OF_SEQ 11
#endif
#ifndef DEC_WAITING_FOR_BUFFER
#define DEC_WAITING_FOR_BUFFER 12
#endif
#ifndef DEC_SCAN_PROCESSED
#define DEC_SCAN_PROCESSED 13
#endif
#ifndef DEC_ABORTED
/* Positive, so a test for negative results alone does not catch an aborted call. */
#define DEC_ABORTED 14
#endif
#ifndef DEC_FLUSHED
#define DEC_FLUSHED 15
#endif
#ifndef DEC_BUF_EMPTY
/* The input was taken whole, but its picture is not finished and goes on with the next input. */
#define DEC_BUF_EMPTY 16
#endif
#ifndef DEC_STREAM_ERROR_DEDECTED
#define DEC_STREAM_ERROR_DEDECTED 17
#endif
#ifndef DEC_RESOLUTION_CHANGED
#define DEC_RESOLUTION_CHANGED 18
#endif
#ifndef DEC_VOS_END
#define DEC_VOS_END 19
#endif
#ifndef ZV_DEC_REALLOC_FRM_BUF
#define ZV_DEC_REALLOC_FRM_BUF 20
#endif
#ifndef DEC_PARAM_ERROR
#define DEC_PARAM_ERROR (-1)
#endif
#ifndef DEC_STRM_ERROR
#define DEC_STRM_ERROR (-2)
#endif
#ifndef DEC_NOT_INITIALIZED
#define DEC_NOT_INITIALIZED (-3)
#endif
#ifndef DEC_MEMFAIL
#define DEC_MEMFAIL (-4)
#endif
#ifndef DEC_INITFAIL
#define DEC_INITFAIL (-5)
#endif
#ifndef DEC_HDRS_NOT_RDY
#define DEC_HDRS_NOT_RDY (-6)
#endif
#ifndef DEC_STREAM_NOT_SUPPORTED
#define DEC_STREAM_NOT_SUPPORTED (-8)
#endif
#ifndef DEC_EXT_BUFFER_REJECTED
#define DEC_EXT_BUFFER_REJECTED (-9)
#endif
#ifndef DEC_INFOPARAM_ERROR
#define DEC_INFOPARAM_ERROR (-10)
#endif
#ifndef DEC_ERROR
#define DEC_ERROR (-11)
#endif
#ifndef DEC_UNSUPPORTED
#define DEC_UNSUPPORTED (-12)
#endif
#ifndef DEC_INVALID_STREAM_LENGTH
#define DEC_INVALID_STREAM_LENGTH (-13)
#endif
#ifndef DEC_INVALID_INPUT_BUFFER_SIZE
#define DEC_INVALID_INPUT_BUFFER_SIZE (-14)
#endif
#ifndef DEC_INCREASE_INPUT_BUFFER
#define DEC_INCREASE_INPUT_BUFFER (-15)
#endif
#ifndef DEC_SLICE_MODE_UNSUPPORTED
#define DEC_SLICE_MODE_UNSUPPORTED (-16)
#endif
#ifndef DEC_METADATA_FAIL
#define DEC_METADATA_FAIL (-17)
#endif
#ifndef ZV_DEC_ABORT
#define ZV_DEC_ABORT (-20)
#endif
#ifndef DEC_NO_DECODING_BUFFER
/* Buffers exist but are all held, so the same data can be tried again once one comes back. */
#define DEC_NO_DECODING_BUFFER (-99)
#endif
#ifndef DEC_NO_BUFFER
#define DEC_NO_BUFFER (-100)
#endif
#ifndef DEC_HW_RESERVED
#define DEC_HW_RESERVED (-254)
#endif
#ifndef DEC_HW_TIMEOUT
#define DEC_HW_TIMEOUT (-255)
#endif
#ifndef DEC_HW_BUS_ERROR
#define DEC_HW_BUS_ERROR (-256)
#endif
#ifndef DEC_SYSTEM_ERROR
#define DEC_SYSTEM_ERROR (-257)
#endif
#ifndef DEC_DWL_ERROR
#define DEC_DWL_ERROR (-258)
#endif
#ifndef DEC_FATAL_SYSTEM_ERROR
#define DEC_FATAL_SYSTEM_ERROR (-259)
#endif
#ifndef DEC_EVALUATION_LIMIT_EXCEEDED
#define DEC_EVALUATION_LIMIT_EXCEEDED (-999)
#endif
#ifndef DEC_FORMAT_NOT_SUPPORTED
#define DEC_FORMAT_NOT_SUPPORTED (-1000)
#endif

#endif
