#pragma once

// Byte layouts of the messages on the PCIe ports. All integers little-endian, nothing padded.

#include <cstddef>
#include <cstdint>

#include "quil_package.hpp"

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

#pragma pack(pop)

static_assert(sizeof(pcie_msg) == 17, "control message is 17 bytes");
static_assert(offsetof(pcie_msg, transfer.size) == 5, "transfer size at byte 5");
static_assert(offsetof(pcie_msg, mem.size) == 9, "dma mem size at byte 9");
static_assert(sizeof(dma_list_blk) == 12, "block-list entry is 12 bytes");
static_assert(sizeof(dma_list_msg) == 770, "block-list message holds 64 entries");

constexpr uint32_t RAWDATA_ID = 0xffffffffu;
