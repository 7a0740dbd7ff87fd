// Open, close, send and receive of the PCIe transport.

#include "pcie.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "memcpy_handler.hpp"
#include "pcie_log.hpp"
#include "zv_pcie.h"

namespace {

// The handshake's bound: 5000 ms, or QUIL_PCIE_HANDSHAKE_MS (1 to 600000) where a slow or loaded
// machine (a sanitizer build, say) starts the peer more slowly.
int32_t handshake_timeout() {
    static const int32_t ms = [] {
        const char* v = std::getenv("QUIL_PCIE_HANDSHAKE_MS");
        if (!v || !*v) return pcie::handshake_timeout_ms;
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        return *end == '\0' && n >= 1 && n <= 600000 ? static_cast<int32_t>(n) : pcie::handshake_timeout_ms;
    }();
    return ms;
}

// Fresh memory for a received payload (a malloc buffer the caller frees) costs a page fault and
// a zeroed page per 4 KiB on first touch. A large one is advised to transparent huge pages and
// populated ahead of the copies into it: in one call up to 8 MiB, above that on a thread of its
// own while the transfer runs (pages the copies reach first are simply faulted in by them).
class received_memory {
public:
    static constexpr size_t populate_min = 2u << 20;
    static constexpr size_t background_min = 8u << 20;

    explicit received_memory(size_t size) : m_size(size), m_data(std::malloc(size)) {
        if (m_data == nullptr || size < populate_min)
            return;
        constexpr uintptr_t page = 4096, huge = 2u << 20;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(m_data), end = begin + size;
        const uintptr_t huge_begin = (begin + huge - 1) & ~(huge - 1), huge_end = end & ~(huge - 1);
        if (huge_end > huge_begin)
            ::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
        const uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
        if (last <= first)
            return;
        if (size < background_min) {
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);  // a hint
            return;
        }
        m_populate = std::thread([first, last, huge] {
            for (uintptr_t at = first; at < last; at += huge)
                ::madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(huge, last - at), MADV_POPULATE_WRITE);
        });
    }
    ~received_memory() {
        settle();
        std::free(m_data);
    }
    received_memory(const received_memory&) = delete;
    received_memory& operator=(const received_memory&) = delete;

    void* data() const { return m_data; }
    // The buffer, now the caller's.
    void* release() {
        settle();
        return std::exchange(m_data, nullptr);
    }

private:
    void settle() {
        if (m_populate.joinable())
            m_populate.join();
    }

    size_t m_size;
    void* m_data;
    std::thread m_populate;
};

}  // namespace

pcie::pcie() : base(quil::comm::COMM_TYPE_PCIE) {}

pcie::~pcie() {
    if (m_target >= 0) {
        PCIE_LOG(spdlog::level::warn, "target {} destroyed while open, closing it", m_target.load());
        close();
    }
    m_send_handlers.clear();
    m_recv_handlers.clear();
}

bool pcie::get_attr(const char* name, quil::comm::attr_value& value) {
    if (name != nullptr && std::strcmp(name, quil::comm::ATTR_LINK_DOWN) == 0) {
        value = static_cast<uint32_t>(m_link_down ? 1 : 0);
        return true;
    }
    return base::get_attr(name, value);
}

void pcie::close_ports() {
    for (auto& p : m_ports)
        ZV_PCIe_CloseMsgPort(m_target, p);
}

bool pcie::open(const quil::comm::comm_args_t* args) {
    if (args == nullptr) {
        PCIE_ERR("nil parameter");
        return false;
    }
    if (m_target >= 0) {
        PCIE_ERR("target {} is already open", m_target.load());
        return false;
    }
    const int32_t target = args->pcie.target < 0 ? 0 : args->pcie.target;
    const int32_t* p = args->pcie.port;
    const int32_t ports[4] = {target > 0 ? p[0] : p[1], target > 0 ? p[1] : p[0], target > 0 ? p[2] : p[3],
                              target > 0 ? p[3] : p[2]};
    m_target = target;
    for (int i = 0; i < 4; ++i)
        m_ports[i] = ports[i];
    PCIE_INFO("open target {} ports [{},{} - {},{}] +++", target, ports[0], ports[1], ports[2], ports[3]);

    auto fail = [this] {
        m_link_down = true;
        m_target = -1;
        for (auto& port : m_ports)
            port = -1;
        return false;
    };

    for (int i = 0; i < 4; ++i) {
        const int32_t rc = ZV_PCIe_OpenMsgPort(target, ports[i]);
        if (rc < 0) {
            PCIE_ERR("ZV_PCIe_OpenMsgPort(target: {} port: {}) fail, ret = {:#x}", target, ports[i], rc);
            for (int j = 0; j < i; ++j)
                ZV_PCIe_CloseMsgPort(target, ports[j]);
            return fail();
        }
    }
    m_max_transfer = get_unsigned_attr(quil::comm::ATTR_MAX_TRANSFER, max_transfer_default);
    m_link_down = false;

    if (args->pcie.handshake) {
        const int32_t bound = handshake_timeout();
        const bool ok = target != 0 ? handshake_with_ep(bound) : handshake_with_rc(bound);
        if (!ok) {
            PCIE_ERR("handshake fail");
            close_ports();
            return fail();
        }
    }

    int32_t dma_dev = -1;
    if (target == 0) {
        dma_dev = ZV_PCIe_OpenDmaDev(target);
        if (dma_dev < 0) {
            PCIE_ERR("ZV_PCIe_OpenDmaDev(target: {}) fail", target);
            close_ports();
            return fail();
        }
    }

    uint32_t size = dma_buf_default;
    quil::comm::attr_value v;
    if (get_attr(quil::comm::ATTR_DMA_BUF_SIZE, v) && v.index() == 1) {
        size = std::get<1>(v);
        if (size <= 0xfffff) {
            PCIE_LOG(spdlog::level::warn, "dma buf size {} is too small, adjust to min. size {}", size, dma_buf_min);
            size = dma_buf_min;
        }
    }
    PCIE_INFO("dma buf size = {:#x}", size);

    dma_buffer* buffers[2] = {&m_tx_buffer, &m_rx_buffer};
    for (int i = 0; i < 2; ++i) {
        if (!buffers[i]->alloc(size, true, target != 0)) {
            if (dma_dev > 0)
                ZV_PCIe_CloseDmaDev(dma_dev);
            close_ports();
            if (i == 1)
                m_tx_buffer.free();
            return fail();
        }
        const dma_mem& mem = buffers[i]->get();
        if (!mem.scattered) {
            PCIE_INFO("target: {}, dma buffer[{}]: phy {:#x}, vir {:#x}, cached {}", target, i, mem.blks[0].phy,
                      reinterpret_cast<uintptr_t>(mem.blks[0].vir), mem.cached);
        } else {
            PCIE_INFO("target: {}, dma sg buffers[{}] num {}, cached {}", target, i, mem.blk_cnt, mem.cached);
            for (uint32_t b = 0; b < mem.blk_cnt; ++b)
                PCIE_INFO(" sg[{}]: phy {:#x}, vir {:#x}, size {}", b, mem.blks[b].phy,
                          reinterpret_cast<uintptr_t>(mem.blks[b].vir), mem.blks[b].size);
        }
    }

    auto& handlers = target != 0 ? m_send_handlers : m_recv_handlers;
    handlers[quil::pkg::raw_memcpy_type] = std::make_unique<memcpy_handler>(this);

    m_dma_dev = dma_dev;
    PCIE_INFO("open target {} ports [{},{} - {},{}] ---", target, ports[0], ports[1], ports[2], ports[3]);
    return true;
}

void pcie::close() {
    const int32_t target = m_target;
    if (target < 0) {
        PCIE_LOG(spdlog::level::warn, "invalid target id {}", target);
        return;
    }
    PCIE_INFO("close target {} ports [{},{} - {},{}] +++", target, m_ports[0].load(), m_ports[1].load(),
              m_ports[2].load(), m_ports[3].load());
    set_link_down();
    // Closing the ports ends every read blocked on them; the transfer locks then wait for the
    // threads still inside send or recv before their buffers and handlers go.
    close_ports();
    {
        std::lock_guard<transfer_lock> send_lock(m_send_mutex);
        std::lock_guard<std::mutex> recv_lock(m_recv_mutex);
        m_copier.stop();
        m_tx_buffer.free();
        m_rx_buffer.free();
        if (m_dma_dev > 0) {
            ZV_PCIe_CloseDmaDev(m_dma_dev);
            m_dma_dev = -1;
        }
        m_send_handlers.clear();
        m_recv_handlers.clear();
    }
    PCIE_INFO("close target {} ports [{},{} - {},{}] ---", target, m_ports[0].load(), m_ports[1].load(),
              m_ports[2].load(), m_ports[3].load());
    m_target = -1;
    for (auto& p : m_ports)
        p = -1;
}

transfer_lock::transfer_lock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_lock, &attr);
    pthread_rwlockattr_destroy(&attr);
}
transfer_lock::~transfer_lock() { pthread_rwlock_destroy(&m_lock); }
void transfer_lock::lock() { pthread_rwlock_wrlock(&m_lock); }
bool transfer_lock::try_lock() { return pthread_rwlock_trywrlock(&m_lock) == 0; }
void transfer_lock::unlock() { pthread_rwlock_unlock(&m_lock); }
void transfer_lock::lock_shared() { pthread_rwlock_rdlock(&m_lock); }
void transfer_lock::unlock_shared() { pthread_rwlock_unlock(&m_lock); }

namespace {
// A DMA or handler transfer's sender holds the send lock for the whole exchange: a sender that
// finds it taken tries again for a few microseconds before it sleeps on it, so that transfers sent
// at once hand it on without a wake-up each.
transfer_lock& taken_soon(transfer_lock& m) {
    for (int i = 0; i < 200; ++i) {
        if (m.try_lock())
            return m;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    m.lock();
    return m;
}
}  // namespace

size_t pcie::send(const void* data, size_t size, int64_t flag, int32_t timeout_ms) {
    if (data == nullptr) {
        PCIE_ERR("[{}-{}] nil parameter", m_target.load(), m_ports[flag == quil::comm::PCIE_MSG ? 2 : 0].load());
        return 0;
    }
    // An open link that went down stays down until close: nothing more goes out.
    if (m_link_down && m_target >= 0)
        return 0;
    if (flag == quil::comm::PCIE_MSG) {
        // The receiver takes a plain package into 1024 bytes and drops a longer one: refuse it
        // here rather than report a package as sent that nobody can read.
        if (size > plain_capacity) {
            PCIE_ERR("[{}-{}] plain package size {} exceeds {}", m_target.load(), m_ports[2].load(), size,
                     plain_capacity);
            return 0;
        }
        return send_msg(m_ports[2], data, size);
    }

    const int32_t port = m_ports[0];
    uint32_t id = RAWDATA_ID;
    if (flag != quil::comm::RAWDATA) {
        if (size < 4) {
            PCIE_ERR("[{}-{}] send size: {} is invalid", m_target.load(), port, size);
            return 0;
        }
        std::memcpy(&id, data, sizeof id);
    }
    if (size > UINT32_MAX) {
        PCIE_ERR("[{}-{}] send size: {} is invalid", m_target.load(), port, size);
        return 0;
    }
    if (size <= max_msg_payload) {
        // a small transfer that no handler takes: announcement and payload in one write
        const std::shared_lock<transfer_lock> shared(m_send_mutex);
        if (m_send_handlers.find(id) == m_send_handlers.end()) {
            pcie_msg request;
            std::memset(&request, 0, sizeof request);
            request.type = TRANSFER_REQUEST;
            request.transfer.id = id;
            request.transfer.size = static_cast<uint32_t>(size);
            const void* parts[2] = {&request, data};
            const uint32_t sizes[2] = {sizeof request, static_cast<uint32_t>(size)};
            if (!send_msgs(port, parts, sizes, 2)) {
                PCIE_ERR("[{}-{}] send transfer size msg fail, size: {}", m_target.load(), port, size);
                return 0;
            }
            return size;
        }
    }

    const std::lock_guard<transfer_lock> lock(taken_soon(m_send_mutex), std::adopt_lock);
    auto it = m_send_handlers.find(id);
    if (it != m_send_handlers.end() && id == quil::pkg::raw_memcpy_type && !memcpy_handler::frame_addresses_valid(data, size))
        return 0;
    // On the host, what the transfer sends before its first answer goes in one write.
    struct corked {
        pcie* self;
        bool on;
        ~corked() {
            if (on)
                self->uncork();
        }
        size_t done(size_t n) {
            on = false;
            return self->uncork() ? n : 0;
        }
    } held{this, !card_side()};
    if (held.on)
        cork();
    if (!send_ctrl(port, TRANSFER_REQUEST, id, static_cast<uint32_t>(size))) {
        PCIE_ERR("[{}-{}] send transfer size msg fail, size: {}", m_target.load(), port, size);
        return 0;
    }
    size_t n;
    if (it != m_send_handlers.end())
        n = it->second->send(data, size, timeout_ms);
    else if (size > max_msg_payload)
        n = send_data_by_dma(port, data, size, m_tx_buffer.get(), timeout_ms);
    else
        n = send_msg(port, data, size);
    return held.on ? held.done(n) : n;
}

void pcie::refuse_listed_piece(int32_t port, int32_t timeout_ms) {
    dma_list_msg sg;
    std::memset(&sg, 0, sizeof sg);
    sg.type = DMA_SGLIST_INFO;
    const dma_mem& mem = m_rx_buffer.get();
    sg.blk_cnt = static_cast<uint8_t>(std::min<uint32_t>(mem.blk_cnt, dma_list_msg::max_blocks));
    for (uint32_t i = 0; i < sg.blk_cnt; ++i)
        sg.blks[i] = {mem.blks[i].phy, mem.blks[i].size};
    if (sg.blk_cnt != 0 && send_dma_sglist_mem_msg(port, sg)) {
        dma_list_msg list;
        recv_dma_linked_list_msg(port, list, timeout_ms);  // dropped, whatever it names
    }
    if (!m_link_down)
        send_ctrl(port, DMA_READ_DONE, 0);
}

void pcie::refuse_transfer(int32_t port, uint32_t size, int32_t timeout_ms) {
    if (size > max_msg_payload && card_side() && size <= small_to_card_max) {
        refuse_listed_piece(port, timeout_ms);
        return;
    }
    if (size > max_msg_payload) {
        // The sender waits for our block list: a zero DMA_READ_DONE in its place ends its transfer.
        send_ctrl(port, DMA_READ_DONE, 0);
        return;
    }
    uint8_t scratch[plain_capacity];
    recv_msg(port, scratch, sizeof scratch, timeout_ms);
}

namespace {
int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

bool pcie::flowing(int pair) const {
    return steady_us() - m_last_package_us[pair].load(std::memory_order_relaxed) < busy_window_us;
}

// While packages flow, a listener watches its port for the next one before it sleeps, on either
// side: a wake-up costs more than the watch on an idle machine, where a sleeping card listener
// doubled the round trip.
pcie::read_wait pcie::next_wait(int pair) const { return flowing(pair) ? wait_next : wait_idle; }

void pcie::note_package(int pair) { m_last_package_us[pair].store(steady_us(), std::memory_order_relaxed); }

size_t pcie::recv(void** buffer, int64_t flag, int32_t timeout_ms) {
    const int32_t port = m_ports[flag == quil::comm::PCIE_MSG ? 3 : 1];
    if (buffer == nullptr) {
        PCIE_ERR("[{}-{}] nil parameter", m_target.load(), port);
        return 0;
    }
    *buffer = nullptr;
    // Whichever thread saw the hang-up, every receive of the link ends at once from then on.
    if (m_link_down && m_target >= 0)
        return 0;
    if (flag == quil::comm::PCIE_MSG) {
        void* buf = small_buffer();
        if (buf == nullptr) {
            PCIE_ERR("[{}-{}] allocate recv msg buffer fail", m_target.load(), port);
            return 0;
        }
        // a new package: due only while packages flow
        const size_t n = recv_msg(port, buf, plain_capacity, timeout_ms, next_wait(0));
        if (n == 0) {
            free(buf);
            return 0;
        }
        note_package(0);
        *buffer = buf;
        return n;
    }

    std::lock_guard<std::mutex> lock(m_recv_mutex);
    uint32_t id = 0, size = 0;
    if (!recv_transfer_request_msg(port, id, size, timeout_ms, next_wait(1)) || size == 0) {
        if (!m_link_down)
            PCIE_ERR("[{}-{}] recv transfer size msg fail, type: {}, size: {}", m_target.load(), port, id, size);
        return 0;
    }
    auto it = m_recv_handlers.find(id);
    if (it != m_recv_handlers.end()) {
        if (id == quil::pkg::raw_memcpy_type && size != sizeof(quil::pkg::memcpy_frame)) {
            // the host's handler refuses such a frame before sending anything after the request
            PCIE_ERR("[{}-{}] memcpy frame size {} is not {}", m_target.load(), port, size, sizeof(quil::pkg::memcpy_frame));
            return 0;
        }
        note_package(1);
        return it->second->recv(buffer, timeout_ms);
    }
    if (size > m_max_transfer) {
        PCIE_ERR("[{}-{}] transfer (type {:#x}) size {} exceeds the limit {}, refused", m_target.load(), port, id, size,
                 m_max_transfer);
        refuse_transfer(port, size, timeout_ms);
        return 0;
    }
    if (size <= max_msg_payload) {
        void* small = small_buffer();
        if (small == nullptr) {
            PCIE_ERR("[{}-{}] malloc (size: {}) fail", m_target.load(), port, size);
            refuse_transfer(port, size, timeout_ms);
            return 0;
        }
        const size_t n = recv_rest(port, small, size, timeout_ms);
        if (n == 0) {
            free(small);
            return 0;
        }
        note_package(1);
        *buffer = small;
        return n;
    }
    received_memory buf(size);
    if (buf.data() == nullptr) {
        PCIE_ERR("[{}-{}] malloc (size: {}) fail", m_target.load(), port, size);
        refuse_transfer(port, size, timeout_ms);
        return 0;
    }
    size_t n;
    if (size > max_msg_payload) {
        n = recv_data_by_dma(port, buf.data(), size, m_rx_buffer.get(), timeout_ms);
        if (n != size)
            n = 0;
    } else {
        n = recv_rest(port, buf.data(), size, timeout_ms);
    }
    if (n == 0)
        return 0;
    note_package(1);
    *buffer = buf.release();
    return n;
}

static_assert(small_buffers::size == pcie::plain_capacity, "a small buffer holds one plain package");

void* pcie::small_buffer() {
    void* p = m_small.take();
    return p != nullptr ? p : std::malloc(plain_capacity);
}

void pcie::free(void* buffer) {
    if (m_small.owns(buffer))
        m_small.give(buffer);
    else
        std::free(buffer);
}

small_buffers::~small_buffers() = default;

void* small_buffers::take() {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_block) {
        m_block.reset(new (std::nothrow) uint8_t[size_t{count} * size]);
        if (!m_block)
            return nullptr;
        for (uint32_t i = 0; i < count; ++i)
            m_free[i] = count - 1 - i;
        m_free_count = count;
        m_begin.store(m_block.get(), std::memory_order_release);
    }
    if (m_free_count == 0)
        return nullptr;
    return m_block.get() + size_t{m_free[--m_free_count]} * size;
}

bool small_buffers::owns(const void* p) const {
    const uint8_t* begin = m_begin.load(std::memory_order_acquire);
    const auto* b = static_cast<const uint8_t*>(p);
    return begin != nullptr && b >= begin && b < begin + size_t{count} * size;
}

void small_buffers::give(void* p) {
    const size_t at = static_cast<size_t>(static_cast<uint8_t*>(p) - m_begin.load(std::memory_order_relaxed));
    if (at % size != 0)
        return;  // not a buffer's start: never given out
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_free_count < count)
        m_free[m_free_count++] = static_cast<uint32_t>(at / size);
}
