#pragma once

#include <sys/ioctl.h>

#include <cstdint>

// The PCIe drivers of the emulated platform: the host driver "/dev/quil_host" (in the bus) and
// the card driver "/dev/quil_device" (in each card kernel), their records, and the command
// channel between them (one SOCK_SEQPACKET pair per card, messages of type `link_msg`).
namespace quil::emu::pcie_link {

constexpr const char* host_node = "/dev/quil_host";
constexpr const char* card_node = "/dev/quil_device";
constexpr int max_device_count = 256;

// The record of port management, shared by both drivers and the card's daemon.
struct device_info {
    uint32_t cmd;
    uint32_t device;
    uint32_t pid;
    uint32_t port_num;
    uint32_t ports[4];
    uint32_t dma_buf_size;
    uint32_t log_level;
};
static_assert(sizeof(device_info) == 40, "device_info is 40 bytes");

enum command : uint32_t { PORT_ALLOCATE = 1, PORT_DESTROY = 2, PORT_ACK = 3 };

struct heartbeat {
    uint32_t zero;
    uint32_t value;  // 9000
    uint64_t seq;
};
static_assert(sizeof(heartbeat) == 16, "heartbeat is 16 bytes");

struct device_list {
    uint32_t type;  // 0: PCIe
    uint32_t num;
    int32_t ids[max_device_count];
};
static_assert(sizeof(device_list) == 1032, "device list is 1032 bytes");

struct connect_status {
    uint32_t status[max_device_count];  // per card id: 0 not connected
};
static_assert(sizeof(connect_status) == 1024, "connection status is 1024 bytes");

struct bus_info {
    uint32_t words[4];  // in: card id in word 0; out: bus, domain, slot, function
};
static_assert(sizeof(bus_info) == 16, "bus record is 16 bytes");

struct pid_num {
    uint32_t device;
    uint32_t num;
};
static_assert(sizeof(pid_num) == 8, "process-count record is 8 bytes");

struct pid_info {
    uint32_t device;
    uint32_t capacity;
    uint64_t addr;  // caller buffer of `capacity` u32
};
static_assert(sizeof(pid_info) == 16, "process-list record is 16 bytes");

constexpr unsigned long IOC_QUIL_PORT_MANAGE = _IOWR('A', 1, device_info);
constexpr unsigned long IOC_QUIL_CONN_STATUS = _IOR('A', 2, connect_status);
constexpr unsigned long IOC_QUIL_HEART_BEATS = _IOW('A', 3, heartbeat);
constexpr unsigned long IOC_QUIL_DEVICE_LIST = _IOWR('A', 4, device_list);
constexpr unsigned long IOC_QUIL_WAKEUP = _IOWR('A', 5, device_info);
constexpr unsigned long IOC_QUIL_RESET = _IOWR('A', 6, device_info);
constexpr unsigned long IOC_QUIL_REBOOT = _IOWR('A', 7, device_info);
constexpr unsigned long IOC_QUIL_BUS_INFO = _IOWR('A', 8, bus_info);
constexpr unsigned long IOC_QUIL_PID_NUM = _IOWR('A', 9, pid_num);
constexpr unsigned long IOC_QUIL_PID_INFO = _IOWR('A', 10, pid_info);
static_assert(IOC_QUIL_PORT_MANAGE == 0xC0284101ul, "ioctl number");
static_assert(IOC_QUIL_CONN_STATUS == 0x84004102ul, "ioctl number");
static_assert(IOC_QUIL_HEART_BEATS == 0x40104103ul, "ioctl number");
static_assert(IOC_QUIL_DEVICE_LIST == 0xC4084104ul, "ioctl number");
static_assert(IOC_QUIL_WAKEUP == 0xC0284105ul, "ioctl number");
static_assert(IOC_QUIL_RESET == 0xC0284106ul, "ioctl number");
static_assert(IOC_QUIL_REBOOT == 0xC0284107ul, "ioctl number");
static_assert(IOC_QUIL_BUS_INFO == 0xC0104108ul, "ioctl number");
static_assert(IOC_QUIL_PID_NUM == 0xC0084109ul, "ioctl number");
static_assert(IOC_QUIL_PID_INFO == 0xC010410Aul, "ioctl number");

// The command channel between the bus and a card kernel.
enum link_op : uint32_t {
    LINK_COMMAND = 1,  // bus -> card: `info` (allocate or destroy) for port set `set`
    LINK_REBOOT,       // bus -> card: stop the card's processes and start its daemon again
    LINK_ACK,          // card -> bus: the daemon answered the allocate of port set `set`
    LINK_HEARTBEAT,    // card -> bus: the daemon's heartbeat `seq`
    LINK_READER,       // card -> bus: the daemon's command reader opened (`value` 1) or closed (0)
    LINK_REBOOTED,     // card -> bus: the reboot asked for is done
};

struct link_msg {
    uint32_t op;
    uint32_t value;
    uint64_t set;
    uint64_t seq;
    device_info info;
};

}  // namespace quil::emu::pcie_link
