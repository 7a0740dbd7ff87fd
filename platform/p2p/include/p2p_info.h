/*
 * The peer-to-peer DMA driver "/dev/p2p": its records and request codes.
 *
 * Host: IOC_ZV_P2P_CONFIG_GET reads the cards the driver serves (card id, the PCIe addresses of
 * each card's DMA engine and mailbox).
 * Card: ZV_P2P_IOC_CONFIG_SET gives the driver the table of the unit's cards,
 * ZV_P2P_IOC_START_BWT starts a bandwidth test on the descriptor (which becomes readable when its
 * results can be fetched), ZV_P2P_IOC_FETCH_BWT_RESULT fetches them, ZV_P2P_IOC_DISABLE drops the
 * table. Each request returns a negative value and sets errno on failure.
 *
 * Little-endian, natural alignment; padding carries no meaning.
 */
#ifndef P2P_INFO_H
#define P2P_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define P2P_MAX_DEVICES 8u /* entries of a configuration */
#define P2P_MAX_TARGETS 7u /* targets of one bandwidth test */

/* One card of a unit, 40 bytes. */
typedef struct p2p_device_info {
    uint32_t target_id;     /* card id */
    uint32_t reserved;
    uint64_t dma_pci_addr;  /* PCIe address of the card's DMA engine */
    uint64_t mbox_pci_addr; /* PCIe address of the card's mailbox */
    uint64_t cmm_phy_addr;  /* card physical start of the card's window */
    uint64_t cmm_size;      /* bytes of the window */
} p2p_device_info_t;

/* 328 bytes. */
typedef struct p2p_device_config {
    uint32_t device_num; /* valid entries of `devices` */
    uint32_t reserved;
    p2p_device_info_t devices[P2P_MAX_DEVICES];
} p2p_device_config_t;

/* The bandwidth-test records, shared with the host runtime's interface. */
#ifndef P2P_BWT_TYPES_DEFINED
#define P2P_BWT_TYPES_DEFINED
/* One target of a test, 24 bytes. */
typedef struct p2p_bwt_info {
    uint32_t target_id;
    uint32_t loop_count;
    uint32_t loop_interval;
    uint64_t chunk_size;
} p2p_bwt_info_t;

/* The result against one target, 16 bytes. */
typedef struct p2p_bwt_res {
    uint32_t target_id;
    uint64_t time_avg;
} p2p_bwt_res_t;

/* 120 bytes. */
typedef struct p2p_bwt_result {
    uint32_t target_num; /* valid entries of `results` */
    p2p_bwt_res_t results[7];
} p2p_bwt_result_t;
#endif

/* 176 bytes. */
typedef struct p2p_bwt_infos {
    uint32_t target_num; /* valid entries of `infos` */
    p2p_bwt_info_t infos[P2P_MAX_TARGETS];
} p2p_bwt_infos_t;

/* _IOW / _IOR ('P', n, record) and _IO ('P', 7). */
#define ZV_P2P_IOC_CONFIG_SET 0x41485001u
#define IOC_ZV_P2P_CONFIG_GET 0x81485002u
#define ZV_P2P_IOC_START_BWT 0x40B05003u
#define ZV_P2P_IOC_FETCH_BWT_RESULT 0x80785004u
#define ZV_P2P_IOC_DISABLE 0x5007u

#define P2P_DEV_PATH "/dev/p2p"

#ifdef __cplusplus
static_assert(sizeof(p2p_device_info_t) == 40, "p2p_device_info_t is 40 bytes");
static_assert(sizeof(p2p_device_config_t) == 328, "p2p_device_config_t is 328 bytes");
static_assert(sizeof(p2p_bwt_info_t) == 24, "p2p_bwt_info_t is 24 bytes");
static_assert(sizeof(p2p_bwt_infos_t) == 176, "p2p_bwt_infos_t is 176 bytes");
static_assert(sizeof(p2p_bwt_res_t) == 16, "p2p_bwt_res_t is 16 bytes");
static_assert(sizeof(p2p_bwt_result_t) == 120, "p2p_bwt_result_t is 120 bytes");
}
#endif

#endif /* P2P_INFO_H */
