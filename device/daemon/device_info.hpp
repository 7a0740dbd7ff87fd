#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

// The card PCIe driver node "/dev/quil_device": the port commands it hands the daemon and the
// heartbeat the daemon sends it. Records are little-endian and packed.
namespace quil::daemon {

constexpr const char* quil_device_path = "/dev/quil_device";

enum : uint32_t {
    QUIL_PORT_ALLOCATE = 1,  // driver to daemon: start a worker for these ports
    QUIL_PORT_DESTROY = 2,   // driver to daemon: the host process let the ports go
    QUIL_PORT_ACK = 3,       // daemon to driver: the answer to an allocate
};

#pragma pack(push, 1)
struct device_info {
    uint32_t cmd;
    uint32_t device;    // card number as the driver gives it
    uint32_t pid;       // host process id
    uint32_t port_num;  // valid entries of ports
    uint32_t ports[4];
    uint32_t dma_buf_size;
    uint32_t log_level;
};

struct heart_beat {
    uint32_t zero;      // always 0
    uint32_t magic;     // always 9000
    uint64_t sequence;  // 1 on the first heartbeat
};
#pragma pack(pop)

static_assert(sizeof(device_info) == 40, "device_info is 40 bytes");
static_assert(offsetof(device_info, ports) == 16 && offsetof(device_info, log_level) == 36, "device_info layout");
static_assert(sizeof(heart_beat) == 16 && offsetof(heart_beat, sequence) == 8, "heart_beat layout");

constexpr uint32_t heart_beat_magic = 9000;

constexpr unsigned long IOC_QUIL_PORT_MANAGE = 0xC0284101;
constexpr unsigned long IOC_QUIL_HEART_BEATS = 0x40104103;
static_assert(IOC_QUIL_PORT_MANAGE == _IOWR('A', 1, device_info), "port command number");
static_assert(IOC_QUIL_HEART_BEATS == _IOW('A', 3, heart_beat), "heartbeat number");

}  // namespace quil::daemon
