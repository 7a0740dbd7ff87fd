/* Requests of the decoder kernel driver ("/dev/zv_vdec", "/dev/zv_jdec") and their records.
 * Shared by the library and any driver that serves them; requests are told apart by their
 * whole code. */
#ifndef ZV_VDEC_DWL_IOCTL_H
#define ZV_VDEC_DWL_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_DEV_NODE "/dev/zv_vdec"
#define ZV_JDEC_DEV_NODE "/dev/zv_jdec"

/* Under the Linux ioctl encoding, the top two bits give the direction, the next fourteen the size,
   then come a type byte and a number byte. 0x80086b03 is therefore read, size 8, type 0x6b, number
   3. The size does not give the record length: many codes say 8, while most records below are
   larger. */
#define DARUDEDEC_IOCGHWOFFSET 0x80086b03u
#define DARUDEDEC_IOCGHWIOSIZE 0x80086b04u
#define DARUDEDEC_IOC_MC_OFFSETS 0x80086b07u
#define DARUDEDEC_IOC_MC_CORES 0x80086b08u
#define DARUDEDEC_IOCS_DEC_PUSH_REG 0x40086b09u
#define DARUDEDEC_IOCH_DEC_RESERVE 0x6b0bu
#define DARUDEDEC_IOCT_DEC_RELEASE 0x6b0cu
#define DARUDEDEC_IOCS_DEC_PULL_REG 0xc0086b11u
#define DARUDEDEC_IOCG_CORE_WAIT 0x80086b13u
#define DARUDEDEC_IOX_ASIC_ID 0xc0086b14u
#define DARUDEDEC_IOCG_CORE_ID 0x80086b15u
#define DARUDEDEC_IOCS_DEC_WRITE_REG 0x40086b16u
#define DARUDEDEC_IOCS_DEC_READ_REG 0xc0086b17u
#define DARUDEDEC_IOX_ASIC_BUILD_ID 0xc0086b18u
#define DARUDEDEC_IOX_SUBSYS 0xc0086b19u
#define ZV_VDEC_IOCS_GLB_FBC_CFG 0x40086b21u
#define ZV_VDEC_IOCH_DWL_END 0x6b2fu
/* From here the type byte is 0x76 instead of 0x6b, so numbers only need to be distinct within each
   of the two groups. */
#define DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER 0xc0087614u
#define DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER 0xc0087618u
#define VCMD_IOCH_RESERVE_CMDBUF 0xc0087619u
#define VCMD_IOCH_LINK_RUN_CMDBUF 0x8008761au
#define DARUDE_VCMD_IOCH_WAIT_CMDBUF 0x8008761bu
#define IOCH_RELEASE_CMDBUF 0x8008761cu
#define DARUDE_VCMD_IOCH_MC_ENABLE 0xc0017629u
/* The code has no direction and a size of 0, yet the request carries the pair of 32-bit counters
   {completed, submitted}. A dispatcher must not conclude from the code that there is no argument. */
#define DARUDE_VCMD_IOCH_MC_END 0x762au
#define ZV_VDEC_IOCH_WAIT_CMDBUF_ABORT 0xc0087630u
/* Here the size field does match: 0x010 is 16, the size of CmdBufPatchRecord. */
#define ZV_VDEC_IOCX_CMDBUF_PATCH_REG 0xc0107631u

/* Client types are not decoding modes. JPEG (3) and HEVC (12) have the same value in both sets,
   but H.264 is client 1 and mode 0, and client_ok refuses 0. */
#define DWL_CLIENT_TYPE_H264_DEC 1u
#define DWL_CLIENT_TYPE_JPEG_DEC 3u
#define DWL_CLIENT_TYPE_HEVC_DEC 12u

#define VCMD_MODULE_DEC 2u
#define VCMD_MODULE_JPEG 4u
/* This is the largest value a 16-bit cmdbuf_id can hold, well above 255, the last index of a table
   of MAX_VCMD_ENTRIES. */
#define VCMD_WAIT_ANY 0xFFFFu
#define MAX_VCMD_ENTRIES 256
#define ZV_VDEC_REG_WORDS 768
/* 768 words of 4 bytes make 3072 bytes. Keep word counts and byte counts apart when sizing a
   register image. */
#define ZV_VDEC_REG_BYTES (ZV_VDEC_REG_WORDS * 4)

typedef struct {
    ZV_U32 zero;
    ZV_U32 vcmd_cores;
} SubsysRecord;

typedef struct {
    ZV_U32 zero0;
    ZV_U32 core;
    ZV_U32 jpeg;
    ZV_U32 zero1;
    /* The upper 16 bits hold the product id, which DecHwWorkaroundsInit compares after shifting
       right by 16. */
    ZV_U32 asic_id;
} AsicIdRecord;

typedef struct {
    ZV_U32 zero;
    ZV_U32 core;
    ZV_U32 unit;
    ZV_U32 size;
} IoSizeRecord;

typedef struct {
    ZV_U32 core;
    ZV_U32 jpeg;
    /* The two 32-bit words before it put this 64-bit field at offset 8 without hidden padding. */
    ZV_U64 addr;
    ZV_U32 bytes;
    ZV_U32 first;
} CoreRegRecord;

typedef struct {
    ZV_U16 module_type;
    ZV_U16 core_count;
    ZV_U16 submodule_main_addr;
    ZV_U16 submodule_addr[5];
    ZV_U16 fbc_addr;
    /* config_reg0_word turns this id into a 32-bit word index in the status pool. With
       submodule_main_addr 256, id 3 and a status unit size of 1024 bytes, it yields (256 >> 3) +
       (3072 >> 2) = 32 + 768 = 800. */
    ZV_U16 config_status_cmdbuf_id;
    ZV_U32 hw_version;
} VcmdParamRecord;

typedef struct {
    ZV_U32 cmd_sys_mapped;
    ZV_U32 status_sys_mapped;
    ZV_U64 virt_cmdbuf_addr;
    ZV_U64 phy_cmdbuf_addr;
    ZV_U32 reserved;
    ZV_U32 cmdbuf_total_size;
    ZV_U16 cmdbuf_unit_size;
    /* Explicit padding carries the record from offset 34 to 40, where the next 64-bit field must
       start; pad1 does the same from 66 to 72. */
    ZV_U16 pad0[3];
    ZV_U64 virt_status_cmdbuf_addr;
    ZV_U64 phy_status_cmdbuf_addr;
    ZV_U32 status_offset;
    ZV_U32 status_cmdbuf_total_size;
    ZV_U16 status_cmdbuf_unit_size;
    ZV_U16 pad1[3];
    ZV_U64 base_ddr_addr;
} CmdBufMemRecord;

typedef struct {
    ZV_U32 workload;
    ZV_U32 zero0;
    ZV_U16 module_type;
    /* cmdbuf_size and cmdbuf_id sit at offsets 10 and 14 here and in CmdBufRunRecord, so a change
       to one layout should be checked against the other. */
    ZV_U16 cmdbuf_size;
    ZV_U16 zero1;
    ZV_U16 cmdbuf_id;
    ZV_U32 zero2;
    ZV_U32 group;
    ZV_U16 free_count;
    ZV_U16 pad[3];
} CmdBufReserveRecord;

typedef struct {
    ZV_U8 zero0[10];
    ZV_U16 cmdbuf_size;
    ZV_U16 zero1;
    ZV_U16 cmdbuf_id;
    ZV_U16 core_id;
    ZV_U8 zero2[14];
} CmdBufRunRecord;

/* A change of one decoder register word of a linked command buffer: the buffer's own word
 * while it waits for its core, the core's register while it runs (a mask of 0 only asks). */
typedef struct {
    ZV_U16 cmdbuf_id;
    ZV_U16 word;
    ZV_U32 mask;
    ZV_U32 value;
    /* The driver fills this in, so the record has to be copied back to the caller; the request
       code has both direction bits set. */
    ZV_U32 running; /* out: 1 while the buffer is linked and has not finished */
} CmdBufPatchRecord;

/* The compression settings of one post-processor unit of a core (register mode). */
typedef struct {
    ZV_U64 luma_bus;
    ZV_U64 chroma_bus;
    ZV_U32 pixel_width;
    ZV_U32 level;
    ZV_U32 core;
    ZV_U32 unit;
    ZV_U32 enable;
    /* The fields before it end at 36, and the 64-bit members force a size that is a multiple of 8.
       Naming the last word lets callers clear it instead of leaving unset padding. */
    ZV_U32 zero;
} GlbFbcCfgRecord;
ZV_STATIC_ASSERT(sizeof(GlbFbcCfgRecord) == 40 && offsetof(GlbFbcCfgRecord, unit) == 28, "GlbFbcCfgRecord");
/* These checks stop the build when a size or a listed offset moves, since library and driver must
   agree on every byte. Offsets not listed are unchecked: swapping core and jpeg in AsicIdRecord
   would still compile. */
ZV_STATIC_ASSERT(sizeof(SubsysRecord) == 8, "SubsysRecord is 8 bytes");
ZV_STATIC_ASSERT(sizeof(AsicIdRecord) == 20 && offsetof(AsicIdRecord, asic_id) == 16, "AsicIdRecord");
ZV_STATIC_ASSERT(sizeof(IoSizeRecord) == 16 && offsetof(IoSizeRecord, size) == 12, "IoSizeRecord");
ZV_STATIC_ASSERT(sizeof(CoreRegRecord) == 24 && offsetof(CoreRegRecord, addr) == 8 &&
                     offsetof(CoreRegRecord, first) == 20,
                 "CoreRegRecord");
ZV_STATIC_ASSERT(sizeof(VcmdParamRecord) == 24 && offsetof(VcmdParamRecord, fbc_addr) == 16 &&
                     offsetof(VcmdParamRecord, config_status_cmdbuf_id) == 18 &&
                     offsetof(VcmdParamRecord, hw_version) == 20,
                 "VcmdParamRecord");
ZV_STATIC_ASSERT(sizeof(CmdBufMemRecord) == 80 && offsetof(CmdBufMemRecord, phy_cmdbuf_addr) == 16 &&
                     offsetof(CmdBufMemRecord, cmdbuf_total_size) == 28 &&
                     offsetof(CmdBufMemRecord, cmdbuf_unit_size) == 32 &&
                     offsetof(CmdBufMemRecord, virt_status_cmdbuf_addr) == 40 &&
                     offsetof(CmdBufMemRecord, phy_status_cmdbuf_addr) == 48 &&
                     offsetof(CmdBufMemRecord, status_offset) == 56 &&
                     offsetof(CmdBufMemRecord, status_cmdbuf_total_size) == 60 &&
                     offsetof(CmdBufMemRecord, status_cmdbuf_unit_size) == 64 &&
                     offsetof(CmdBufMemRecord, base_ddr_addr) == 72,
                 "CmdBufMemRecord");
ZV_STATIC_ASSERT(sizeof(CmdBufReserveRecord) == 32 && offsetof(CmdBufReserveRecord, module_type) == 8 &&
                     offsetof(CmdBufReserveRecord, cmdbuf_id) == 14 && offsetof(CmdBufReserveRecord, group) == 20 &&
                     offsetof(CmdBufReserveRecord, free_count) == 24,
                 "CmdBufReserveRecord");
ZV_STATIC_ASSERT(sizeof(CmdBufRunRecord) == 32 && offsetof(CmdBufRunRecord, cmdbuf_size) == 10 &&
                     offsetof(CmdBufRunRecord, cmdbuf_id) == 14 && offsetof(CmdBufRunRecord, core_id) == 16,
                 "CmdBufRunRecord");
ZV_STATIC_ASSERT(sizeof(CmdBufPatchRecord) == 16 && offsetof(CmdBufPatchRecord, mask) == 4 &&
                     offsetof(CmdBufPatchRecord, running) == 12,
                 "CmdBufPatchRecord");

/* Command words of the command unit. */
#define VCMD_OP_WREG 0x08000000u
#define VCMD_OP_NOP 0x18000000u
#define VCMD_OP_STALL 0x48000000u
#define VCMD_OP_RREG 0xB0000000u
#define VCMD_OP_END 0xC0000000u
#define VCMD_OP_JMP 0xC8000000u
#define VCMD_OP_CLRINT 0xD0000000u
/* The operation is the top five bits, so mask a word and compare for equality: 0xC8000005 masks to
   0xC8000000, a jump. Testing single bits would confuse operations, because all bits of END are
   also set in JMP. */
#define VCMD_OP_MASK 0xF8000000u

/* Status bits of the status field (register 1 bits 11..25). */
#define ZV_VDEC_STS_RDY 0x1u
#define ZV_VDEC_STS_BUS_ERR 0x2u
#define ZV_VDEC_STS_BUF_EMPTY 0x4u
#define ZV_VDEC_STS_ERROR 0x8u
#define ZV_VDEC_STS_ABORT 0x10u
#define ZV_VDEC_STS_ASO 0x20u
#define ZV_VDEC_STS_TIMEOUT 0x80u
/* The values apply after the field is shifted down by 11. This one is bit 21 of the raw register
   (0x200000), and ZV_VDEC_STS_RDY is bit 11 (0x800). */
#define ZV_VDEC_STS_LINE_RDY 0x400u

/* Decoding modes (register 3 >> 27). */
#define ZV_VDEC_MODE_H264 0u
#define ZV_VDEC_MODE_JPEG 3u
/* In the raw register this mode reads 12 << 27 = 0x60000000. The shift leaves five bits, so a mode
   lies in 0..31. */
#define ZV_VDEC_MODE_HEVC 12u

#ifdef __cplusplus
}
#endif

#endif
