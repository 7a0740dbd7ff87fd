// DMA protocol: payloads above 1023 bytes and memory copies move through the card's DMA engine,
// chunk by chunk, each chunk confirmed by DMA_READ_DONE. Only the card side runs DMA tasks.

#include <algorithm>
#include <cstring>

#include "copy_worker.hpp"
#include "pcie.hpp"
#include "pcie_log.hpp"
#include "zv_pcie.h"

bool pcie::send_block_list(int32_t port, const dma_list_msg& msg, const char* zero_cnt_text, const char* bad_entry_text,
                           const char* phy_text, const pcie_msg* then) {
    const int32_t target = m_target;
    if (msg.blk_cnt == 0) {
        PCIE_ERR("[{}-{}] {}", target, port, zero_cnt_text);
        return false;
    }
    if (msg.blk_cnt > dma_list_msg::max_blocks) {
        PCIE_ERR("[{}-{}] blk cnt {} exceeds {}", target, port, msg.blk_cnt, dma_list_msg::max_blocks);
        return false;
    }
    for (uint32_t i = 0; i < msg.blk_cnt; ++i) {
        const uint64_t phy = msg.blks[i].phy;  // packed fields: copied before they are formatted
        const uint32_t size = msg.blks[i].size;
        if (phy == 0 || size == 0) {
            PCIE_ERR("[{}-{}] {}[{}], {} {} size {}", target, port, bad_entry_text, i, phy_text, phy, size);
            return false;
        }
    }
    const size_t len = dma_list_msg::length(msg.blk_cnt);
    size_t n;
    if (then != nullptr) {
        const void* parts[2] = {&msg, then};
        const uint32_t sizes[2] = {static_cast<uint32_t>(len), sizeof *then};
        n = send_msgs(port, parts, sizes, 2) ? len : 0;
    } else {
        n = send_msg(port, &msg, len);
    }
    if (n != len) {
        PCIE_ERR("[{}-{}] send msg {} fail, sent size {} != {}", target, port, pcie_msg_name(msg.type), n, len);
        return false;
    }
    return true;
}

bool pcie::send_dma_sglist_mem_msg(int32_t port, const dma_list_msg& msg) {
    return send_block_list(port, msg, "sg blk cnt == 0", "invalid sg", "phy");
}

bool pcie::send_dma_sglist_mem_msg_with(int32_t port, const dma_list_msg& msg, uint32_t read_done) {
    pcie_msg done;
    std::memset(&done, 0, sizeof done);
    done.type = DMA_READ_DONE;
    done.done.size = read_done;
    return send_block_list(port, msg, "sg blk cnt == 0", "invalid sg", "phy", &done);
}

bool pcie::send_dma_linked_list_msg(int32_t port, const dma_list_msg& msg) {
    return send_block_list(port, msg, "dma linked list blk cnt == 0", "invalid dma linked list", "src phy");
}

bool pcie::recv_block_list(int32_t port, uint8_t expected, dma_list_msg& msg, int32_t timeout_ms, bool* refused) {
    std::memset(&msg, 0, sizeof msg);
    msg.type = expected;
    const size_t n = recv_msg(port, &msg, sizeof msg, timeout_ms);
    return check_block_list(port, expected, msg, n, refused);
}

bool pcie::check_block_list(int32_t port, uint8_t expected, dma_list_msg& msg, size_t n, bool* refused) {
    const int32_t target = m_target;
    if (n == sizeof(pcie_msg) && msg.type == DMA_READ_DONE) {
        pcie_msg ctrl;
        std::memcpy(&ctrl, &msg, sizeof ctrl);
        if (ctrl.done.size == 0) {
            if (refused)
                *refused = true;
            PCIE_ERR("[{}-{}] transfer refused by the peer", target, port);
            return false;
        }
    }
    const bool quiet = m_link_down;
    const size_t expected_len = dma_list_msg::length(msg.blk_cnt);
    if (n != expected_len) {
        if (!quiet)
            PCIE_ERR("[{}-{}] recv msg {} fail, recv size {} != {}", target, port, pcie_msg_name(expected), n, expected_len);
        return false;
    }
    if (msg.type != expected) {
        if (!quiet)
            PCIE_ERR("[{}-{}] recv msg {} is not {}", target, port, msg.type, pcie_msg_name(expected));
        return false;
    }
    const bool sg = expected == DMA_SGLIST_INFO;
    if (msg.blk_cnt == 0) {
        if (!quiet)
            PCIE_ERR("[{}-{}] {}", target, port, sg ? "recv sg blk cnt is 0" : "recv dma linked list blk cnt is 0");
        return false;
    }
    for (uint32_t i = 0; i < msg.blk_cnt; ++i) {
        const uint64_t phy = msg.blks[i].phy;
        const uint32_t size = msg.blks[i].size;
        if (phy == 0 || size == 0) {
            PCIE_ERR("[{}-{}] {}[{}], phy {} size {}", target, port, sg ? "recv invalid sg" : "recv invalid dma linked list",
                     i, phy, size);
            return false;
        }
    }
    return true;
}

bool pcie::recv_dma_sglist_mem_msg(int32_t port, dma_list_msg& msg, int32_t timeout_ms) {
    return recv_block_list(port, DMA_SGLIST_INFO, msg, timeout_ms);
}

bool pcie::recv_dma_linked_list_msg(int32_t port, dma_list_msg& msg, int32_t timeout_ms) {
    return recv_block_list(port, DMA_LINKED_LIST, msg, timeout_ms);
}

namespace {

// Payloads above this go in pieces of at most half the local buffer, so that copying the next
// piece into one half overlaps the peer's work on the piece in the other.
constexpr uint64_t pipeline_min = 256 * 1024;
constexpr uint64_t page = 4096;

// The physical address of byte `offset` of a buffer (through its blocks when scattered); 0 past it.
uint64_t phy_at(const dma_mem& mem, uint64_t offset) {
    for (uint32_t i = 0; i < mem.blk_cnt; ++i) {
        if (offset < mem.blks[i].size)
            return mem.blks[i].phy + offset;
        offset -= mem.blks[i].size;
    }
    return 0;
}

// [offset, offset + len) of a buffer as block-list entries, block by block.
void list_range(const dma_mem& mem, uint64_t offset, uint32_t len, dma_list_msg& list) {
    list.blk_cnt = 0;
    for (uint32_t i = 0; i < mem.blk_cnt && i < dma_list_msg::max_blocks && len > 0; ++i) {
        const uint32_t size = mem.blks[i].size;
        if (offset >= size) {
            offset -= size;
            continue;
        }
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(len, size - offset));
        list.blks[list.blk_cnt++] = {mem.blks[i].phy + offset, take};
        len -= take;
        offset = 0;
    }
}

// The half of a receiver's memory of `announced` bytes that pieces of a `size`-byte payload take in
// turn (both ends use this rule): when the payload is large and does not fit that memory; else 0,
// and every piece lands at the start.
uint64_t alternate_half(uint64_t size, uint64_t announced) {
    if (size <= pipeline_min || announced >= size)
        return 0;
    return announced / 2 / page * page;
}

}  // namespace

// Host to card, a payload that fits one piece: the host's block list goes out at once, without
// waiting for the card's announcement of its memory (the card sends that without waiting either,
// then reads the list already queued): one exchange on the port fewer. The messages and their
// order on each direction are those of the piece-by-piece path; an announcement smaller than the
// payload makes the card refuse the list with a zero DMA_READ_DONE, which ends this side too.
size_t pcie::send_small_to_card(int32_t port, const void* data, size_t size, const dma_mem& mem, int32_t timeout_ms) {
    const int32_t target = m_target;
    dma_list_msg list;
    std::memset(&list, 0, sizeof list);
    list.type = DMA_LINKED_LIST;
    const auto len = static_cast<uint32_t>(size);
    if (data != nullptr) {
        std::memcpy(mem.blks[0].vir, data, size);
        if (mem.cached && mem.ops.flush)
            mem.ops.flush(mem.blks[0].phy, mem.blks[0].vir, len);
        list_range(mem, 0, len, list);
    } else {
        list.blk_cnt = 1;
        list.blks[0] = {mem.blks[0].phy, len};
    }
    if (!send_dma_linked_list_msg(port, list)) {
        PCIE_ERR("[{}-{}] send dma linked list msg fail", target, port);
        return 0;
    }
    dma_list_msg peer;
    if (!recv_block_list(port, DMA_SGLIST_INFO, peer, timeout_ms))
        return 0;
    uint32_t done = 0;
    if (!recv_dma_read_done_msg(port, done, timeout_ms) || done != len) {
        PCIE_ERR("[{}-{}] recv dma size {} is not equal to {}", target, port, done, len);
        return 0;
    }
    return size;
}

size_t pcie::send_data_by_dma(int32_t port, const void* data, size_t size, const dma_mem& mem, int32_t timeout_ms) {
    const int32_t target = m_target;
    const bool card = target == 0;
    if (size == 0)
        return 0;  // nothing to move: neither side exchanges a message
    if (!card && size <= small_to_card_max && mem.blk_cnt >= 1 && size <= mem.blks[0].size)
        return send_small_to_card(port, data, size, mem, timeout_ms);
    if (!card && data == nullptr && mem.blk_cnt > 1) {
        PCIE_ERR("[{}-{}] Copy from host sg phy memory to device is unsupported", target, port);
        return 0;
    }
    dma_list_msg peer;
    bool refused = false;
    if (!recv_block_list(port, DMA_SGLIST_INFO, peer, timeout_ms, &refused)) {
        // the receiving host waits for a DMA_TASK_DONE: a zero count ends its transfer
        if (card && !refused && !m_link_down)
            send_ctrl(port, DMA_TASK_DONE, 0);
        return 0;
    }
    uint64_t peer_total = 0;
    for (uint32_t k = 0; k < peer.blk_cnt; ++k)
        peer_total += peer.blks[k].size;
    uint64_t chunk = std::min<uint64_t>(peer_total, mem.blk_cnt ? mem.total_size : 0);
    if (chunk == 0) {
        PCIE_ERR("[{}-{}] no dma memory to send {} bytes from", target, port, size);
        if (card)
            send_ctrl(port, DMA_TASK_DONE, 0);
        return 0;
    }
    // A payload larger than the receiver's memory goes to the halves of that memory in turn (the
    // card places the data, the receiver follows the same rule), so that the receiver copies one
    // piece out while the next one lands.
    const uint64_t peer_half = card ? alternate_half(size, peer_total) : 0;
    if (peer_half != 0)
        chunk = std::min(chunk, peer_half);
    // A large payload from process memory goes in pieces through the two halves of the buffer.
    uint64_t half = 0;
    if (data != nullptr && size > pipeline_min) {
        half = mem.total_size / 2 / page * page;
        const uint64_t quarter = (size / 4 + page - 1) / page * page;
        chunk = std::min({chunk, half, std::max(pipeline_min / 2, quarter)});
    }

    const uint8_t* src = static_cast<const uint8_t*>(data);
    uint8_t* const vir = static_cast<uint8_t*>(mem.blks[0].vir);
    // Buffer offset of piece k: the halves alternate when pipelined, else always the start.
    auto at = [&](size_t k) -> uint64_t { return half && (k & 1) ? half : 0; };
    auto length = [&](size_t k) { return static_cast<uint32_t>(std::min<uint64_t>(size - k * chunk, chunk)); };
    auto copy_in = [&](size_t k) {
        const uint32_t len = length(k);
        std::memcpy(vir + at(k), src + k * chunk, len);
        if (mem.cached && mem.ops.flush)
            mem.ops.flush(phy_at(mem, at(k)), vir + at(k), len);
    };
    const size_t pieces = (size + chunk - 1) / chunk;
    uint64_t phys = data ? 0 : mem.blks[0].phy;
    if (data != nullptr)
        copy_in(0);
    for (size_t k = 0; k < pieces; ++k) {
        const uint32_t len = length(k);
        if (card) {
            ZV_PCIE_DMA_LLP_DESC_T list[dma_list_msg::max_blocks];
            uint32_t count = 0;
            uint64_t local = data ? phy_at(mem, at(k)) : phys;
            uint32_t left = len;
            uint64_t skip = peer_half != 0 && (k & 1) ? peer_half : 0;  // this piece's place in the peer's memory
            for (uint32_t e = 0; e < peer.blk_cnt && left > 0; ++e) {
                uint64_t entry = peer.blks[e].size;  // packed: copied before std::min binds it
                if (skip >= entry) {
                    skip -= entry;
                    continue;
                }
                const uint64_t dst = peer.blks[e].phy + skip;
                entry -= skip;
                skip = 0;
                const auto sz = static_cast<uint32_t>(std::min<uint64_t>(left, entry));
                list[count++] = {local, dst, sz, 0};
                local += sz;
                left -= sz;
            }
            const int32_t rc = ZV_PCIe_CreatDmaLlpTask(m_dma_dev, list, count, ZV_PCIE_DMA_CARD_TO_HOST);
            if (rc < 0) {
                PCIE_ERR("[{}-{}] create dma task (size {}) fail, ret = {:#x}", target, port, len, rc);
                send_ctrl(port, DMA_TASK_DONE, 0);
                return 0;
            }
            if (!send_ctrl(port, DMA_TASK_DONE, len)) {
                PCIE_ERR("[{}-{}] send dma task done msg fail, size: {}", target, port, len);
                return 0;
            }
        } else {
            dma_list_msg list;
            std::memset(&list, 0, sizeof list);
            list.type = DMA_LINKED_LIST;
            if (data == nullptr) {
                list.blk_cnt = 1;
                list.blks[0] = {phys, len};
            } else {
                list_range(mem, at(k), len, list);
            }
            if (!send_dma_linked_list_msg(port, list)) {
                PCIE_ERR("[{}-{}] send dma linked list msg fail", target, port);
                return 0;
            }
        }
        // The other half is free (its piece was confirmed): fill it while the peer works.
        if (half && k + 1 < pieces)
            copy_in(k + 1);
        uint32_t done = 0;
        if (!recv_dma_read_done_msg(port, done, timeout_ms) || done != len) {
            PCIE_ERR("[{}-{}] recv dma size {} is not equal to {}", target, port, done, len);
            return 0;
        }
        if (data == nullptr)
            phys += len;
        else if (!half && k + 1 < pieces)
            copy_in(k + 1);
    }
    return size;
}

size_t pcie::recv_data_by_dma(int32_t port, void* data, size_t size, const dma_mem& mem, int32_t timeout_ms) {
    const int32_t target = m_target;
    const bool card = target == 0;
    if (size == 0)
        return 0;  // nothing to move: neither side exchanges a message
    dma_list_msg sg;
    std::memset(&sg, 0, sizeof sg);
    sg.type = DMA_SGLIST_INFO;
    sg.blk_cnt = static_cast<uint8_t>(std::min<uint32_t>(mem.blk_cnt, dma_list_msg::max_blocks));
    for (uint32_t i = 0; i < sg.blk_cnt; ++i)
        sg.blks[i] = {mem.blks[i].phy, mem.blks[i].size};
    // A host that sends a small piece lists it before it reads our memory: when that list is here
    // already, the card moves the piece first and then sends its memory and the confirmation in
    // one write (the host reads them in the same order).
    dma_list_msg early;
    size_t early_len = 0;
    if (card) {
        std::memset(&early, 0, sizeof early);
        early.type = DMA_LINKED_LIST;
        early_len = recv_msg(port, &early, sizeof early, 0, wait_idle);
    }
    bool sg_sent = early_len != 0;  // from here on: sent, or going out with the first confirmation
    auto confirm = [&](uint32_t count) {
        if (sg_sent && early_len != 0) {
            early_len = 0;  // the first confirmation: our memory goes first
            if (send_dma_sglist_mem_msg_with(port, sg, count))
                return true;
            if (!m_link_down)
                send_ctrl(port, DMA_READ_DONE, 0);
            return false;
        }
        return send_ctrl(port, DMA_READ_DONE, count);
    };
    if (!sg_sent && !send_dma_sglist_mem_msg(port, sg)) {
        // the sender waits for a block list: a zero DMA_READ_DONE in its place ends its transfer
        if (!m_link_down)
            send_ctrl(port, DMA_READ_DONE, 0);
        return 0;
    }

    // On the host, pieces of a payload larger than the memory announced land in its halves in
    // turn (the card's rule in send_data_by_dma): each piece is confirmed as soon as it is there,
    // then copied out while the card moves the next one into the other half.
    uint64_t announced = 0;
    for (uint32_t i = 0; i < sg.blk_cnt; ++i)
        announced += sg.blks[i].size;
    const uint64_t host_half = !card && data != nullptr ? alternate_half(size, announced) : 0;

    // Announced counts are bounded by what is still expected and by the local memory: a chunk
    // of a buffered transfer lands at the start of the buffer, one into physical memory behind
    // the previous one.
    auto fits = [&](uint64_t n, size_t received) {
        const uint64_t room = host_half != 0 ? host_half
                              : data         ? mem.total_size
                                             : (mem.total_size > received ? mem.total_size - received : 0);
        return n <= size - received && n <= room;
    };

    // On the card a large buffered transfer alternates the halves of the buffer: the DMA engine
    // fills one while the copy worker empties the other (the card places the data; the sender
    // only names its own memory). A piece larger than a half lands at the start, as a whole.
    const bool behind = card && data != nullptr && size > pipeline_min;
    const uint64_t half = behind ? mem.total_size / 2 / page * page : 0;
    struct settle {
        copy_worker* worker;
        ~settle() {
            if (worker)
                worker->wait();
        }
    } settle{behind ? &m_copier : nullptr};
    size_t pieces = 0;
    uint64_t last_at = 0, last_n = 0;  // the range the copy worker may still read

    uint64_t running = mem.blks[0].phy;
    size_t received = 0;
    do {
        uint64_t at = 0;  // buffer offset of this piece
        uint32_t n = 0;
        if (!card) {
            if (!recv_dma_task_done_msg(port, n, timeout_ms) || n == 0) {
                PCIE_ERR("[{}-{}] recv dma task done msg fail, size: {}", target, port, n);
                return 0;
            }
            if (!fits(n, received)) {
                PCIE_ERR("[{}-{}] dma task done size {} exceeds the {} bytes expected", target, port, n, size - received);
                send_ctrl(port, DMA_READ_DONE, 0);
                return 0;
            }
        } else {
            dma_list_msg list;
            const bool listed = early_len != 0 ? check_block_list(port, DMA_LINKED_LIST, early, early_len, nullptr)
                                               : recv_dma_linked_list_msg(port, list, timeout_ms);
            if (early_len != 0)
                list = early;
            if (!listed) {
                if (!m_link_down)
                    confirm(0);
                return 0;
            }
            uint64_t sum = 0;
            for (uint32_t i = 0; i < list.blk_cnt; ++i)
                sum += list.blks[i].size;
            if (!fits(sum, received)) {
                PCIE_ERR("[{}-{}] dma linked list size {} exceeds the {} bytes expected", target, port, sum,
                         size - received);
                confirm(0);
                return 0;
            }
            n = static_cast<uint32_t>(sum);
            if (behind) {
                at = n <= half && (pieces & 1) ? half : 0;
                if (at < last_at + last_n && last_at < at + n)
                    m_copier.wait();  // the copy of the last piece still reads this range
                last_at = at;
                last_n = n;
            }
            ZV_PCIE_DMA_LLP_DESC_T desc[dma_list_msg::max_blocks];
            uint64_t dst = data ? mem.blks[0].phy + at : running;
            for (uint32_t i = 0; i < list.blk_cnt; ++i) {
                desc[i] = {list.blks[i].phy, dst, list.blks[i].size, 0};
                dst += list.blks[i].size;
            }
            const int32_t rc = ZV_PCIe_CreatDmaLlpTask(m_dma_dev, desc, list.blk_cnt, ZV_PCIE_DMA_HOST_TO_CARD);
            if (rc < 0) {
                PCIE_ERR("[{}-{}] create dma task (size {}) fail, ret = {:#x}", target, port, n, rc);
                confirm(0);
                return 0;
            }
        }
        if (host_half != 0 && (pieces & 1))
            at = host_half;
        uint8_t* const piece = static_cast<uint8_t*>(mem.blks[0].vir) + at;
        if (data != nullptr && mem.cached && mem.ops.invalidate)
            mem.ops.invalidate(phy_at(mem, at), piece, n);
        if (data == nullptr)
            running += n;
        else if (!behind && host_half == 0)
            std::memcpy(static_cast<uint8_t*>(data) + received, piece, n);
        if (!confirm(n)) {
            PCIE_ERR("[{}-{}] send read done msg fail, size: {}", target, port, n);
            return 0;
        }
        // the card fills the other half meanwhile, and this one only after the next confirmation
        if (host_half != 0)
            std::memcpy(static_cast<uint8_t*>(data) + received, piece, n);
        // The piece is in the buffer and confirmed: it is copied out while the next one comes.
        if (behind)
            m_copier.submit(static_cast<uint8_t*>(data) + received, piece, n);
        ++pieces;
        received += n;
    } while (received < size);
    return received;
}
