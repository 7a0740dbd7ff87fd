/*
 * PCIe message ports and the card's linked-list DMA engine (libzv_pcie_msg, libzv_pcie_dma).
 *
 * Sides and targets
 *   A process is on the card side when QUIL_EMU_CARD holds its card id (1..N, given by quil_emu
 *   to the card's processes and inherited by their children); otherwise it is on the host side.
 *   - host side: `target` is the card's device id (greater than 0);
 *   - card side: `target` is 0 (the host); the card is the one named by QUIL_EMU_CARD.
 *   Ports are numbered alike on both sides: a message written to port n on one side is read from
 *   port n on the other. Port numbers come from the host driver's port allocation (for tests:
 *   quil::emu::client::allocate_ports).
 *
 * Emulated platform
 *   The run directory is QUIL_EMU_DIR, else $XDG_RUNTIME_DIR/quil-emu, else /tmp/quil-emu-<uid>.
 *   Opening a port asks the bus process ("<run dir>/bus.sock") for this side's end of the port,
 *   a connected AF_UNIX SOCK_SEQPACKET socket; messages then go process to process, keep their
 *   boundaries and queue until read (a batch of ZV_PCIe_WriteMsgs is one socket message, its later
 *   messages kept for the next reads of the port). Each end can be opened once per allocation; the open end
 *   stays leased to the process until it is closed or the process ends, and then the peer reads
 *   -4 (hang-up). The DMA device is the card kernel's DMA engine, which copies between the
 *   card's and the host's physical memory files.
 *
 * Results are 32-bit signed integers: 0 (or a length) on success, a negative ZV_PCIE_ERR_* code
 * on failure. No function throws.
 */
#ifndef ZV_PCIE_H
#define ZV_PCIE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_PCIE_ERR_FAIL     (-1) /* platform not reachable, system call failed */
#define ZV_PCIE_ERR_PARAM    (-2) /* bad target, port, pointer, size or handle */
#define ZV_PCIE_ERR_INVALID  (-3) /* port closed, released, not open or unknown */
#define ZV_PCIE_ERR_HANGUP   (-4) /* the peer's end is gone */
#define ZV_PCIE_ERR_MSGSIZE  (-5) /* message larger than the reader's buffer: dropped */
#define ZV_PCIE_ERR_BUSY     (-6) /* the port end is already held (by this or another process) */
#define ZV_PCIE_ERR_DMA      (-7) /* a DMA descriptor was refused; nothing was copied */

/* Largest message that ZV_PCIe_WriteMsg takes. */
#define ZV_PCIE_MSG_MAX_SIZE (64u * 1024u)
/* Most messages, and bytes after the first message's, in one ZV_PCIe_WriteMsgs batch. */
#define ZV_PCIE_BATCH_MAX_MSGS 4u
#define ZV_PCIE_BATCH_MAX_SIZE 2048u
/* Most descriptors in one DMA task. */
#define ZV_PCIE_DMA_MAX_DESC 64u

/* ZV_PCIe_CreatDmaLlpTask directions. */
#define ZV_PCIE_DMA_CARD_TO_HOST 0
#define ZV_PCIE_DMA_HOST_TO_CARD 1

/* One element of a DMA linked list, 24 bytes. `src` and `dst` are physical addresses: card memory
 * on the card's side of the direction, host memory on the host's side. */
typedef struct ZV_PCIE_DMA_LLP_DESC_S {
    uint64_t src;
    uint64_t dst;
    uint32_t size;
    uint32_t reserved;
} ZV_PCIE_DMA_LLP_DESC_T;

#ifdef __cplusplus
static_assert(sizeof(ZV_PCIE_DMA_LLP_DESC_T) == 24, "DMA descriptor is 24 bytes");
#else
_Static_assert(sizeof(ZV_PCIE_DMA_LLP_DESC_T) == 24, "DMA descriptor is 24 bytes");
#endif

/* Message ports (libzv_pcie_msg). Safe from several threads at once; one port may have one
 * reader and several writers, each write stays one whole message. */

/* Opens this side's end of `port`. An end has one holder: opening a port that is open (in this
 * process or another) returns ZV_PCIE_ERR_BUSY. */
int32_t ZV_PCIe_OpenMsgPort(int32_t target, int32_t port);
/* Closes the port; a read blocked on it returns ZV_PCIE_ERR_INVALID, the peer reads -4. */
int32_t ZV_PCIe_CloseMsgPort(int32_t target, int32_t port);
/* Writes one message of 1..ZV_PCIE_MSG_MAX_SIZE bytes; waits while the peer's queue is full
 * (a hang-up or a close ends the wait). Returns 0 when the whole message was taken. */
int32_t ZV_PCIe_WriteMsg(int32_t target, int32_t port, const void* data, uint32_t size);
/* Writes `count` (1..ZV_PCIE_BATCH_MAX_MSGS) messages in order as one write of the platform: no
 * other writer's message comes between them, and the reader reads them one by one as if written
 * apart. Every size is 1..ZV_PCIE_MSG_MAX_SIZE; the bytes of a batch (all sizes but the first,
 * plus 4 a message) are at most ZV_PCIE_BATCH_MAX_SIZE. Returns 0 when all were taken. */
int32_t ZV_PCIe_WriteMsgs(int32_t target, int32_t port, const void* const* data, const uint32_t* size,
                          uint32_t count);
/* Reads one whole message into `buffer`: its length (>= 0); 0 when `timeout_ms` passed without a
 * message (-1, or any negative value, waits for ever); -4 peer gone; -3 port closed or released;
 * -5 when the message was longer than `capacity` (it is dropped, so the port stays usable). */
int32_t ZV_PCIe_ReadMsg(int32_t target, int32_t port, void* buffer, uint32_t capacity,
                        int32_t timeout_ms);

/* DMA engine (libzv_pcie_dma), card side only. */

/* Opens the card's DMA engine; `target` must be 0. Returns a handle greater than 0. */
int32_t ZV_PCIe_OpenDmaDev(int32_t target);
int32_t ZV_PCIe_CloseDmaDev(int32_t handle);
/* Runs one linked-list task of 1..ZV_PCIE_DMA_MAX_DESC descriptors and returns when every
 * transfer has completed (0). Every descriptor is checked against both memories first; a bad one
 * refuses the whole task (ZV_PCIE_ERR_DMA) and nothing is copied. */
int32_t ZV_PCIe_CreatDmaLlpTask(int32_t handle, const ZV_PCIE_DMA_LLP_DESC_T* desc, uint32_t count,
                                int32_t direction);

#ifdef __cplusplus
}
#endif

#endif /* ZV_PCIE_H */
