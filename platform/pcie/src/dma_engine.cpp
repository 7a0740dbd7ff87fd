#include "quil_pcie_dma_engine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "dma_proto.hpp"
#include "quil_emu/log.hpp"
#include "zv_pcie.h"

namespace quil::emu::pcie {

class dma_engine {
public:
    dma_engine(std::shared_ptr<memory_file> card, std::shared_ptr<memory_file> host)
        : m_card(std::move(card)), m_host(std::move(host)) {}

    // A task that carries its descriptors: one read of the caller's record.
    long run(dev::caller& who, uint64_t arg) {
        dmaproto::task_list task;
        if (who.read(arg, &task, sizeof(task)) < 0) return -EFAULT;
        if (!valid(task.count, task.direction)) return refuse(who, "count {} direction {}", task.count, task.direction);
        return copy(who, task.desc, task.count, task.direction);
    }

    static bool valid(uint32_t count, int32_t direction) {
        return count > 0 && count <= ZV_PCIE_DMA_MAX_DESC &&
               (direction == ZV_PCIE_DMA_CARD_TO_HOST || direction == ZV_PCIE_DMA_HOST_TO_CARD);
    }

    long copy(dev::caller& who, const ZV_PCIE_DMA_LLP_DESC_T* desc, uint32_t count, int32_t direction) {
        bool to_host = direction == ZV_PCIE_DMA_CARD_TO_HOST;
        memory_file& src = to_host ? *m_card : *m_host;
        memory_file& dst = to_host ? *m_host : *m_card;
        // Every descriptor is checked before anything moves.
        for (uint32_t i = 0; i < count; ++i) {
            const auto& d = desc[i];
            if (!src.contains(d.src, d.size) || !dst.contains(d.dst, d.size))
                return refuse(who, "descriptor {} src {:#x} dst {:#x} size {:#x} out of memory (direction {})", i,
                              d.src, d.dst, d.size, direction);
        }
        if (m_fail_next > 0) {
            --m_fail_next;
            return refuse(who, "fault switch: task of {} descriptors failed", count);
        }
        uint8_t* s = src.base();
        uint8_t* t = dst.base();
        if (!s || !t) return -EIO;
        if (int delay = m_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        hold_if_armed();
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(t + desc[i].dst, s + desc[i].src, desc[i].size);
            bytes += desc[i].size;
        }
        ++m_tasks;
        m_bytes += bytes;
        return 0;
    }

    std::string control(const std::string& key, const std::string& value) {
        long v = std::strtol(value.c_str(), nullptr, 0);
        if (key.empty()) {
            std::ostringstream out;
            std::lock_guard<std::mutex> lock(m_hold_mtx);
            out << "tasks=" << m_tasks << " bytes=" << m_bytes << " refused=" << m_refused << " held=" << m_held;
            return out.str();
        }
        if (key == "fail_next") m_fail_next = static_cast<int>(v);
        else if (key == "delay_ms") m_delay_ms = static_cast<int>(v);
        else if (key == "hold_next") set_hold(v != 0);
        else if (key == "reset") m_fail_next = 0, m_delay_ms = 0, set_hold(false);
        else return "error: unknown key " + key;
        return "ok";
    }

private:
    // An armed hold keeps the next task from moving a byte until the hold is lifted; later tasks
    // pass meanwhile.
    void hold_if_armed() {
        std::unique_lock<std::mutex> lock(m_hold_mtx);
        if (!m_hold_armed) return;
        m_hold_armed = false;
        m_holding = true;
        ++m_held;
        m_hold_cv.wait(lock, [this] { return !m_holding; });
        --m_held;
    }
    void set_hold(bool on) {
        std::lock_guard<std::mutex> lock(m_hold_mtx);
        m_hold_armed = on;
        if (!on) m_holding = false;
        m_hold_cv.notify_all();
    }

    template <typename... Args>
    long refuse(dev::caller& who, fmt::format_string<Args...> text, Args&&... args) {
        ++m_refused;
        QUIL_EMU_LOG(error, "dma", "pid {}: task refused: {}", who.pid(), fmt::format(text, std::forward<Args>(args)...));
        return -EINVAL;
    }

    std::shared_ptr<memory_file> m_card;
    std::shared_ptr<memory_file> m_host;
    std::atomic<uint64_t> m_tasks{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<int> m_fail_next{0};
    std::atomic<int> m_delay_ms{0};
    std::mutex m_hold_mtx;  // guards the hold's state
    std::condition_variable m_hold_cv;
    bool m_hold_armed = false;  // the next task is held
    bool m_holding = false;     // a held task waits
    int m_held = 0;             // tasks waiting now
};

namespace {

class dma_file : public dev::file {
public:
    explicit dma_file(std::shared_ptr<dma_engine> engine) : m_engine(std::move(engine)) {}
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (request == dmaproto::ioc_run) return m_engine->run(who, arg);
        return -ENOTTY;
    }

private:
    std::shared_ptr<dma_engine> m_engine;
};

}  // namespace

std::shared_ptr<dma_engine> install_dma_engine(dev::server& srv, std::shared_ptr<memory_file> card_mem,
                                               std::shared_ptr<memory_file> host_mem, int* error) {
    if (!card_mem || !host_mem || !card_mem->base() || !host_mem->base()) {
        if (error) *error = -EINVAL;
        return nullptr;
    }
    auto engine = std::make_shared<dma_engine>(std::move(card_mem), std::move(host_mem));
    dev::node n;
    n.path = dmaproto::node;
    n.open = [engine](dev::caller&, int, std::unique_ptr<dev::file>& out) {
        out = std::make_unique<dma_file>(engine);
        return 0;
    };
    n.control = [engine](const std::string& key, const std::string& value) { return engine->control(key, value); };
    int rc = srv.add(std::move(n));
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return engine;
}

}  // namespace quil::emu::pcie
