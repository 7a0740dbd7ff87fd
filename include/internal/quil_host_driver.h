/*
 * Requests and records of the host PCIe driver node "/dev/quil_host" (little-endian, packed).
 */
#ifndef QUIL_HOST_DRIVER_H
#define QUIL_HOST_DRIVER_H

#include <linux/ioctl.h>
#include <stdint.h>

#define QUIL_HOST_DEVICE_PATH "/dev/quil_host"
#define QUIL_HOST_MAX_DEVICES 256
#define IOC_QUIL_MAGIC 'A'

/* One record shared with the card driver and the card daemon. */
typedef struct {
    uint32_t cmd;          /* 1 allocate ports; 0 for reset and reboot */
    uint32_t device;       /* card id */
    uint32_t pid;          /* host process id (allocation) */
    uint32_t port_num;     /* out: ports allocated */
    uint32_t ports[4];     /* out: port numbers */
    uint32_t dma_buf_size; /* allocation: the configured DMA buffer size */
    uint32_t log_level;    /* allocation: the configured card log level */
} quil_device_info;

typedef struct {
    uint32_t type; /* 0: PCIe, the only kind served */
    uint32_t num;  /* valid ids */
    int32_t ids[QUIL_HOST_MAX_DEVICES];
} quil_device_list;

/* One word per card id: 0 not connected. */
typedef struct {
    uint32_t status[QUIL_HOST_MAX_DEVICES];
} quil_device_connect_status;

/* in: word 0 the card id; out: bus, domain, slot, function */
typedef struct {
    uint32_t word[4];
} quil_device_bus_info;

typedef struct {
    uint32_t device; /* in */
    uint32_t num;    /* out: host processes using the card */
} quil_device_pid_num;

typedef struct {
    uint32_t device;   /* in */
    uint32_t capacity; /* in: entries of the buffer */
    uint64_t addr;     /* in: buffer of `capacity` u32 the driver fills with process ids */
} quil_device_pid_info;

#define IOC_QUIL_PORT_MANAGE _IOWR(IOC_QUIL_MAGIC, 1, quil_device_info)
#define IOC_QUIL_CONN_STATUS _IOR(IOC_QUIL_MAGIC, 2, quil_device_connect_status)
#define IOC_QUIL_DEVICE_LIST _IOWR(IOC_QUIL_MAGIC, 4, quil_device_list)
#define IOC_QUIL_WAKEUP _IOWR(IOC_QUIL_MAGIC, 5, quil_device_info)
#define IOC_QUIL_RESET _IOWR(IOC_QUIL_MAGIC, 6, quil_device_info)
#define IOC_QUIL_REBOOT _IOWR(IOC_QUIL_MAGIC, 7, quil_device_info)
#define IOC_QUIL_BUS_INFO _IOWR(IOC_QUIL_MAGIC, 8, quil_device_bus_info)
#define IOC_QUIL_PID_NUM _IOWR(IOC_QUIL_MAGIC, 9, quil_device_pid_num)
#define IOC_QUIL_PID_INFO _IOWR(IOC_QUIL_MAGIC, 10, quil_device_pid_info)

#ifdef __cplusplus
static_assert(sizeof(quil_device_info) == 40, "device_info is 40 bytes");
static_assert(sizeof(quil_device_list) == 1032, "card list is 1032 bytes");
static_assert(sizeof(quil_device_connect_status) == 1024, "connection status is 1024 bytes");
static_assert(sizeof(quil_device_bus_info) == 16, "bus record is 16 bytes");
static_assert(sizeof(quil_device_pid_num) == 8, "process-count record is 8 bytes");
static_assert(sizeof(quil_device_pid_info) == 16, "process-list record is 16 bytes");
static_assert(IOC_QUIL_PORT_MANAGE == 0xC0284101u, "port request");
static_assert(IOC_QUIL_CONN_STATUS == 0x84004102u, "status request");
static_assert(IOC_QUIL_DEVICE_LIST == 0xC4084104u, "list request");
static_assert(IOC_QUIL_WAKEUP == 0xC0284105u, "wake-up request");
static_assert(IOC_QUIL_RESET == 0xC0284106u, "reset request");
static_assert(IOC_QUIL_REBOOT == 0xC0284107u, "reboot request");
static_assert(IOC_QUIL_BUS_INFO == 0xC0104108u, "bus request");
static_assert(IOC_QUIL_PID_NUM == 0xC0084109u, "process-count request");
static_assert(IOC_QUIL_PID_INFO == 0xC010410Au, "process-list request");
#endif

#endif /* QUIL_HOST_DRIVER_H */
