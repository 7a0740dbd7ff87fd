// The card end of the transport tests: opens the PCIe transport on the card side and serves
// the commands of peer_proto.hpp on two listener threads, as the worker does.
//
//   quil_comm_card_peer [options] P0 P1 P2 P3 [dma_buf_size] [handshake_ms]
// With handshake_ms the peer only opens without the handshake, runs handshake_with_rc(ms) and
// exits with EXIT_HANDSHAKE_OK or EXIT_OPEN_FAILED.
// Options (for the hang-up tests):
//   --host             be the host end (target 1; run it as a host process)
//   --drain            the listeners drop what arrives instead of serving it
//   --deaf             run no listeners (with --stream: only the streaming thread)
//   --stream SIZE FLAG a thread sends packages of SIZE bytes with FLAG until a send fails
//   --die-after MS     SIGKILL itself MS after the link opened
//   --survive WHO      run no listeners: survive the peer's death with WHO (sender, plain,
//                      transfer) meeting it first; exit EXIT_SURVIVED or EXIT_FAULTS + faults
//   --wait-usr1        catch SIGUSR1 and open only once it came (bounded; the tests see the
//                      handler in /proc/PID/status)

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "dma_buffer.hpp"
#include "hangup.hpp"
#include "logger.hpp"
#include "peer_proto.hpp"
#include "pcie/pcie.hpp"
#include "test_util.hpp"
#include "threadx.hpp"

namespace {

std::shared_ptr<pcie> g_link_owner = std::make_shared<pcie>();
pcie& g_link = *g_link_owner;
bool g_drain = false;
std::mutex g_mem_mutex;                           // guards g_mem
std::vector<std::unique_ptr<dma_buffer>> g_mem;  // card memory handed out by ALLOC

// The mapping of card memory [phy, phy + size) handed out by ALLOC, or null.
uint8_t* card_vir(uint64_t phy, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    for (const auto& b : g_mem) {
        const dma_mem& m = b->get();
        if (phy >= m.blks[0].phy && phy + size <= m.blks[0].phy + m.total_size)
            return static_cast<uint8_t*>(m.blks[0].vir) + (phy - m.blks[0].phy);
    }
    return nullptr;
}

quil::pkg::head head_of(const void* data) {
    quil::pkg::head h;
    std::memcpy(&h, data, sizeof h);
    return h;
}

template <typename T>
bool take(const void* data, size_t size, T& out) {
    if (size < sizeof out)
        return false;
    std::memcpy(&out, data, sizeof out);
    return true;
}

void reply(const void* data, size_t size, int64_t flag) {
    if (flag != quil::comm::PCIE_MSG && size < 4)
        flag = quil::comm::RAWDATA;  // too short to carry an id
    if (g_link.send(data, size, flag, -1) != size)
        QUIL_LOG(spdlog::level::err, "peer", "reply of {} bytes failed", size);
}

void send_marker(uint32_t seq) {
    const auto m = comm_test::package(64, seq, peer::MARKER);
    reply(m.data(), m.size(), quil::comm::PCIE_DMA);
}

void serve(const void* data, size_t size, int64_t flag) {
    if (size < sizeof(quil::pkg::head)) {
        reply(data, size, flag);
        return;
    }
    const quil::pkg::head h = head_of(data);
    switch (h.type) {
    case peer::ALLOC: {
        peer::alloc_req r;
        peer::alloc_rsp out{h, 0};
        auto b = std::make_unique<dma_buffer>();
        if (take(data, size, r) && b->alloc(r.size, false, false)) {
            out.phy = b->get().blks[0].phy;
            std::lock_guard<std::mutex> lock(g_mem_mutex);
            g_mem.push_back(std::move(b));
        }
        reply(&out, sizeof out, flag);
        break;
    }
    case peer::READ: {
        peer::mem_req r;
        std::vector<uint8_t> out(sizeof h);
        std::memcpy(out.data(), &h, sizeof h);
        if (take(data, size, r)) {
            if (const uint8_t* p = card_vir(r.phy, r.size))
                out.insert(out.end(), p, p + r.size);
        }
        reply(out.data(), out.size(), quil::comm::PCIE_DMA);
        break;
    }
    case peer::FILL: {
        peer::mem_req r;
        if (take(data, size, r)) {
            if (uint8_t* p = card_vir(r.phy, r.size)) {
                const auto bytes = comm_test::pattern(r.size, r.seed);
                std::memcpy(p, bytes.data(), bytes.size());
            }
        }
        reply(&h, sizeof h, flag);
        break;
    }
    case peer::EXIT:
        g_link.close();
        std::_Exit(peer::EXIT_OK);
    case peer::DIE: {
        peer::die_req r;
        const uint32_t ms = take(data, size, r) ? r.ms : 0;
        std::thread([ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            std::_Exit(peer::EXIT_DIED);
        }).detach();
        break;
    }
    case peer::ROGUE_OVERSIZE: {
        // a transfer no receiver may accept; the host answers with a refusal in place of its
        // block list, and the link must then carry the marker normally
        const int32_t port = g_link.port(0);
        dma_list_msg refusal;
        g_link.send_ctrl(port, TRANSFER_REQUEST, peer::ECHO, 0xF0000000u);
        const bool accepted = g_link.recv_dma_sglist_mem_msg(port, refusal, 5000);
        send_marker(accepted ? 0xBAD : h.seq_num);
        break;
    }
    case peer::ROGUE_TASK_DONE: {
        // announce 4096 bytes, then claim a chunk of 8192: the host refuses it with a zero
        // DMA_READ_DONE, and the link must then carry the marker normally
        const int32_t port = g_link.port(0);
        dma_list_msg sg;
        uint32_t done = 1;
        g_link.send_ctrl(port, TRANSFER_REQUEST, peer::ECHO, 4096);
        const bool ok = g_link.recv_dma_sglist_mem_msg(port, sg, 5000) && g_link.send_ctrl(port, DMA_TASK_DONE, 8192) &&
                        g_link.recv_dma_read_done_msg(port, done, 5000);
        send_marker(ok && done == 0 ? h.seq_num : 0xBAD);
        break;
    }
    case peer::RAW_SEND: {
        const auto* p = static_cast<const uint8_t*>(data) + sizeof h;
        const auto* end = static_cast<const uint8_t*>(data) + size;
        while (end - p >= 2) {
            uint16_t len;
            std::memcpy(&len, p, 2);
            p += 2;
            if (end - p < len)
                break;
            g_link.send_msg(g_link.port(0), p, len);
            p += len;
        }
        break;
    }
    case quil::pkg::raw_memcpy_type:
        break;  // a memory copy: done by the transport, no reply
    default:
        reply(data, size, flag);  // ECHO and anything else
        break;
    }
}

void listen(int64_t flag) {
    for (;;) {
        void* buf = nullptr;
        const size_t n = g_link.recv(&buf, flag, -1);
        if (n == 0) {
            if (g_link.link_down()) {
                QUIL_LOG(spdlog::level::info, "peer", "link down, listener {} ends", flag);
                return;
            }
            continue;  // a failed transfer: the next one starts at a message boundary
        }
        if (!g_drain)
            serve(buf, n, flag);
        g_link.free(buf);
    }
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--host] [--drain] [--deaf] [--stream SIZE FLAG] [--die-after MS] [--survive WHO] P0 P1 P2 P3 "
                 "[dma_buf_size] [handshake_ms]\n",
                 self);
    return peer::EXIT_USAGE;
}

void stream(size_t size, int64_t flag) {
    const auto pkg = comm_test::package(size, 7);
    while (g_link.send(pkg.data(), pkg.size(), flag, -1) == pkg.size()) {
    }
}

}  // namespace

volatile sig_atomic_t g_usr1 = 0;

int main(int argc, char** argv) {
    const char* self = argv[0];
    bool host = false;
    size_t stream_size = 0;
    int64_t stream_flag = 0;
    int die_after_ms = -1;
    bool survive = false;
    bool deaf = false;
    comm_test::first_seer seer = comm_test::first_seer::sender;
    for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        const std::string opt = argv[1];
        if (opt == "--host") {
            host = true;
        } else if (opt == "--drain") {
            g_drain = true;
        } else if (opt == "--deaf") {
            deaf = true;
        } else if (opt == "--stream" && argc > 3) {
            stream_size = std::strtoul(argv[2], nullptr, 0);
            stream_flag = std::strtoll(argv[3], nullptr, 0);
            argc -= 2, argv += 2;
        } else if (opt == "--die-after" && argc > 2) {
            die_after_ms = std::atoi(argv[2]);
            --argc, ++argv;
        } else if (opt == "--refuse-777-copies") {
            // a copy check like the worker's, refusing every copy whose size ends in 777
            g_link.set_copy_check([](uint64_t, uint64_t size) {
                return size % 1000 != 777 ? std::make_shared<int>(0) : nullptr;
            });
        } else if (opt == "--wait-usr1") {
            ::signal(SIGUSR1, [](int) { g_usr1 = 1; });
            for (int i = 0; i < 60000 && !g_usr1; ++i)
                ::usleep(1000);
            if (!g_usr1)
                return peer::EXIT_OPEN_FAILED;
        } else if (opt == "--survive" && argc > 2 && comm_test::parse_seer(argv[2], seer)) {
            survive = true;
            --argc, ++argv;
        } else {
            return usage(self);
        }
    }
    if (argc < 5)
        return usage(self);
    quil::comm::comm_args_t args{};
    args.pcie.target = host ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        args.pcie.port[i] = std::atoi(argv[1 + i]);
    if (argc > 5 && std::strtoul(argv[5], nullptr, 0) != 0)
        g_link.set_attr(quil::comm::ATTR_DMA_BUF_SIZE, static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)));
    const bool handshake_only = argc > 6;
    args.pcie.handshake = !handshake_only;
    ::prctl(PR_SET_NAME, "peer-opening");  // the tests wait for this before their side's handshake
    if (!g_link.open(&args))
        return peer::EXIT_OPEN_FAILED;
    if (handshake_only) {
        const bool ok = g_link.handshake_with_rc(std::atoi(argv[6]));
        g_link.close();
        return ok ? peer::EXIT_HANDSHAKE_OK : peer::EXIT_OPEN_FAILED;
    }
    if (die_after_ms >= 0) {
        std::thread([die_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(die_after_ms));
            ::kill(::getpid(), SIGKILL);
        }).detach();
    }
    if (survive) {
        const int faults = comm_test::survive_hangup(g_link_owner, seer);
        quil::logger::get_instance()->flush();
        std::_Exit(faults == 0 ? peer::EXIT_SURVIVED : peer::EXIT_FAULTS + faults);
    }
    std::thread streamer;
    if (stream_size)
        streamer = std::thread(stream, stream_size, stream_flag);
    // the listeners run as the worker's do: SCHED_FIFO 99 where the process may have it
    quil::threadx plain, transfer;
    if (!deaf) {
        plain.start("listen-1", 1, 99, listen, quil::comm::PCIE_MSG);
        transfer.start("listen-2", 1, 99, listen, quil::comm::PCIE_DMA);
        plain.join();
        transfer.join();
    } else if (streamer.joinable()) {
        streamer.join();
    }
    g_link.close();
    if (streamer.joinable())
        streamer.join();
    quil::logger::get_instance()->flush();
    return peer::EXIT_OK;
}
