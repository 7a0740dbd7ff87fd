#pragma once

// Byte layouts of the messages on the PCIe ports. All integers little-endian, nothing padded.

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the port messages are laid out little-endian");

enum pcie_msg_type : uint8_t {
    HANDSHAKE_SYNC = 0,
    HANDSHAKE_SYNC_ACK = 1,
    HANDSHAKE_DONE = 2,
    TRANSFER_REQUEST = 3,
    DMA_REQUEST_MEM = 4,
    DMA_DATA_READY = 5,
    DMA_TASK_DONE = 6,
    DMA_READ_DONE = 7,
    DMA_SGLIST_INFO = 8,
    DMA_LINKED_LIST = 9,
};

// Name of a type byte in log lines; "UNKNOWN" for anything else.
const char* pcie_msg_name(uint8_t type);

#pragma pack(push, 1)

// A control message: the type, then the fields of that type.
struct pcie_msg {
    uint8_t type;
    union {
        struct {
            uint32_t seq;
        } handshake;
        struct {
            uint32_t id;
            uint32_t size;
        } transfer;
        struct {
            uint64_t phy;
            uint32_t size;
        } mem;  // DMA_REQUEST_MEM, DMA_DATA_READY
        struct {
            uint32_t size;
        } done;  // DMA_TASK_DONE, DMA_READ_DONE
        uint8_t raw[16];
    };
};

struct dma_list_blk {
    uint64_t phy;
    uint32_t size;
};

// DMA_SGLIST_INFO and DMA_LINKED_LIST: 2 + 12 x blk_cnt bytes on the port.
struct dma_list_msg {
    static constexpr uint32_t max_blocks = 64;
    uint8_t type;
    uint8_t blk_cnt;
    dma_list_blk blks[max_blocks];

    static constexpr size_t length(uint32_t count) { return 2 + 12 * static_cast<size_t>(count); }
};

// The raw memory-copy frame that follows a transfer request of id 0x41050100.
struct memcpy_frame {
    uint8_t head[24];
    uint8_t kind;
    uint64_t src_phy;
    uint64_t dst_phy;
    uint64_t host_addr;
    uint32_t size;
};

#pragma pack(pop)

static_assert(sizeof(pcie_msg) == 17, "control message is 17 bytes");
static_assert(offsetof(pcie_msg, transfer.size) == 5, "transfer size at byte 5");
static_assert(offsetof(pcie_msg, mem.size) == 9, "dma mem size at byte 9");
static_assert(sizeof(dma_list_blk) == 12, "block-list entry is 12 bytes");
static_assert(sizeof(dma_list_msg) == 770, "block-list message holds 64 entries");
static_assert(sizeof(memcpy_frame) == 53, "memory-copy frame is 53 bytes");
static_assert(offsetof(memcpy_frame, kind) == 24 && offsetof(memcpy_frame, src_phy) == 25 &&
                  offsetof(memcpy_frame, dst_phy) == 33 && offsetof(memcpy_frame, host_addr) == 41 &&
                  offsetof(memcpy_frame, size) == 49,
              "memory-copy frame layout");

// memcpy_frame::kind
enum : uint8_t {
    MEMCPY_DEVICE_TO_HOST = 0,
    MEMCPY_HOST_TO_DEVICE = 1,
    MEMCPY_DEVICE_TO_HOST_PHY = 2,
    MEMCPY_HOST_PHY_TO_DEVICE = 3,
};

constexpr uint32_t MEMCPY_FRAME_ID = 0x41050100u;
constexpr uint32_t RAWDATA_ID = 0xffffffffu;
