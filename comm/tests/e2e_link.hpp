#pragma once

// One host-card link over a private emulated platform: the card end is the card peer program
// in a process of its own, the host end a pcie transport in this process with listener threads
// that queue what they receive.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"
#include "pcie/pcie.hpp"
#include "peer_proto.hpp"
#include "threadx.hpp"

namespace comm_test {

// The peer program as a card process, or with `host_side` as another host process: `options`
// go before the four ports, `extra` after them.
inline std::unique_ptr<quil::emu::testing::child> spawn_peer(bool host_side, const std::vector<std::string>& options,
                                                             const std::vector<int32_t>& ports,
                                                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {QUIL_CARD_PEER};
    args.insert(args.end(), options.begin(), options.end());
    for (int i = 0; i < 4; ++i)
        args.push_back(std::to_string(ports[i]));
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = [args] {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        return 127;
    };
    return host_side ? quil::emu::testing::run_as_host(run) : quil::emu::testing::run_as_card(1, run);
}

// Waits (bounded, for a hung case) until the peer `pid` is about to open its end (its name
// "peer-opening" in /proc) or has ended: a handshake begun then does not also wait for the
// peer's process start on a loaded machine. True unless the bound passed.
inline bool peer_opening(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string proc = "/proc/" + std::to_string(pid);
    do {
        std::ifstream comm(proc + "/comm"), stat(proc + "/stat");
        std::string name, line;
        std::getline(comm, name);
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (name == "peer-opening" || (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Waits (bounded, for a hung case) until process `pid` catches signal `sig` ("SigCgt" of its
// /proc status); true when it does.
inline bool signal_caught(pid_t pid, int sig) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

struct received {
    int64_t flag;
    std::vector<uint8_t> bytes;
};

class e2e_link {
public:
    // `card_args` go after the four ports on the peer's command line.
    e2e_link(const quil::emu::testing::platform& platform, std::vector<std::string> card_args = {"0x100000"},
             bool start_card = true)
        : m_ports(platform.allocate_ports(1, 4)) {
        if (!m_ports)
            return;
        if (start_card) {
            m_card = spawn_peer(false, {}, m_ports->ports(), card_args);
            m_wait_card = true;
        }
        host = std::make_shared<pcie>();
    }

    ~e2e_link() {
        close();
        if (m_card)
            m_card->wait(5000);
    }

    bool ready() const { return m_ports && host; }
    void start_card(const std::vector<std::string>& card_args = {"0x100000"},
                    const std::vector<std::string>& options = {}) {
        m_card = spawn_peer(false, options, m_ports->ports(), card_args);
        // a card that opens on a signal is waited for by the test itself
        m_wait_card = std::find(options.begin(), options.end(), "--wait-usr1") == options.end();
    }
    const std::vector<int32_t>& ports() const { return m_ports->ports(); }
    quil::emu::testing::child* card() { return m_card.get(); }

    // Opens the host end (handshake included) and starts the listeners.
    bool open(uint32_t dma_buf_size = 0x100000, bool handshake = true, bool listeners = true) {
        if (dma_buf_size)
            host->set_attr(quil::comm::ATTR_DMA_BUF_SIZE, dma_buf_size);
        quil::comm::comm_args_t args{};
        args.pcie.handshake = handshake;
        args.pcie.target = 1;
        for (int i = 0; i < 4; ++i)
            args.pcie.port[i] = m_ports->ports()[i];
        if (handshake && m_card && m_wait_card && !peer_opening(m_card->pid()))
            return false;
        if (!host->open(&args))
            return false;
        if (!listeners)
            return true;
        m_listen_plain.start("listen-1", 0, 0, &e2e_link::listen, this, quil::comm::PCIE_MSG);
        m_listen_dma.start("listen-2", 0, 0, &e2e_link::listen, this, quil::comm::PCIE_DMA);
        m_listening = true;
        return true;
    }

    void close() {
        if (host && host->target() >= 0)
            host->close();
        if (m_listening) {
            m_listen_plain.join();
            m_listen_dma.join();
            m_listening = false;
        }
    }

    // The next received package within `timeout_ms`.
    std::optional<received> next(int timeout_ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !m_queue.empty(); }))
            return std::nullopt;
        received r = std::move(m_queue.front());
        m_queue.pop_front();
        return r;
    }

    // Sends and waits for the echo (or the reply) of one package.
    std::optional<received> call(const std::vector<uint8_t>& pkg, int64_t flag, int timeout_ms = 10000) {
        if (host->send(pkg.data(), pkg.size(), flag, timeout_ms) != pkg.size())
            return std::nullopt;
        return next(timeout_ms);
    }

    int link_down_reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_down_reports;
    }

    std::shared_ptr<pcie> host;

private:
    // A listener as the runtime's: it queues what arrives; when the peer is gone it reports the
    // link down once and ends, it does not spin.
    void listen(int64_t flag) {
        for (;;) {
            void* buf = nullptr;
            const size_t n = host->recv(&buf, flag, -1);
            if (n == 0) {
                if (host->link_down()) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_down_reports;
                    m_cv.notify_all();
                    return;
                }
                continue;
            }
            const auto* b = static_cast<const uint8_t*>(buf);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queue.push_back({flag, std::vector<uint8_t>(b, b + n)});
            }
            m_cv.notify_all();
            host->free(buf);
        }
    }

    std::unique_ptr<quil::emu::client::port_set> m_ports;
    bool m_wait_card = false;  // open waits for the card peer to be about to open its end
    std::unique_ptr<quil::emu::testing::child> m_card;
    quil::threadx m_listen_plain, m_listen_dma;
    bool m_listening = false;
    std::mutex m_mutex;  // guards m_queue and m_down_reports
    std::condition_variable m_cv;
    std::deque<received> m_queue;
    int m_down_reports = 0;
};

}  // namespace comm_test
