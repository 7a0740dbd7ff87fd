// The card end of the runtime's end-to-end tests until the card's own worker runs there: opens
// the card side of the link on the four ports it is given and answers the runtime's control,
// log, latency and memory requests through the card package classes, on two listener threads.
//
//   quil_rt_fake_card P0 P1 P2 P3 [--alloc-zero] [--log-name=NAME] [--p2p-results=N]
// A latency request carrying "die" ends the process without a reply; one carrying "stall" is
// never answered; the shell command "reply-with-another-command" is answered as DESTROY_CONTEXT.
// Peer-to-peer requests are answered with status 0; a bandwidth test with one result per target,
// or N results with --p2p-results=N.

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dma_buffer.hpp"
#include "logger.hpp"
#include "quil_comm.hpp"
#include "quil_package.hpp"
#include "runtime/control.hpp"
#include "runtime/latency.hpp"
#include "runtime/log.hpp"
#include "runtime/memory.hpp"
#include "runtime/p2p.hpp"
#include "threadx.hpp"

namespace {

using namespace quil::pkg;
using quil::pkg::runtime::memory::API;
using quil::pkg::runtime::system::command;

std::shared_ptr<quil::comm::icomm> g_link;
bool g_alloc_zero = false;
std::string g_log_name = "log_20250102030405.tar.gz";
int g_p2p_results = -1;  // results of a bandwidth test; -1: one per target
std::mutex g_mem_mutex;                                   // guards g_mem
std::map<uint64_t, std::unique_ptr<dma_buffer>> g_mem;   // card memory by physical address

uint8_t* card_vir(uint64_t phy, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mem_mutex);
    for (const auto& [base, b] : g_mem) {
        const dma_mem& m = b->get();
        if (phy >= base && phy + size <= base + m.total_size)
            return static_cast<uint8_t*>(m.blks[0].vir) + (phy - base);
    }
    return nullptr;
}

// Encodes the reply under the request's head and sends it as the worker does (flag by size).
template <typename R>
void ack(const R& reply, const head& h) {
    unsigned size = 0;
    const uint8_t* package = reply.encode(h, size);
    if (package == nullptr)
        return;
    if (g_link->send(package, size, size > 1024 ? 1 : 0, -1) != size)
        QUIL_LOG(spdlog::level::err, "fake card", "reply of {} bytes failed", size);
}

std::string run_shell(const std::string& line, int& status) {
    std::string out;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

void control(const head& h, const void* data, size_t size) {
    device::control_response in;
    device::control_request out;
    if (!in.decode(data, static_cast<unsigned>(size)))
        return;
    const auto pid = static_cast<unsigned>(::getpid());
    const auto tid = static_cast<unsigned>(::syscall(SYS_gettid));
    switch (in.get_cmd()) {
    case command::CREATE_CONTEXT:
        out.create_context(pid, tid, in.get_context());
        break;
    case command::DESTROY_CONTEXT:
        out.destroy_context(pid, tid, in.get_context());
        break;
    case command::SHELL: {
        if (in.get_shell_cmd() == "reply-with-another-command") {
            out.destroy_context(pid, tid, 0);
            break;
        }
        std::string line = in.get_shell_cmd();
        for (const auto& a : in.get_shell_args())
            line += " " + a;
        int status = 0;
        const std::string text = run_shell(line, status);
        out.set_shell_cmd_output(status, text.c_str());
        break;
    }
    default:
        return;
    }
    ack(out, h);
}

void latency(const head& h, const void* data, size_t size) {
    device::latency_response in;
    device::latency_request out;
    if (in.decode(data, static_cast<unsigned>(size))) {
        const std::string& bytes = in.get_latency_data();
        if (bytes == "die")
            std::_Exit(3);
        if (bytes == "stall")
            return;
        out.set_latency_data(bytes);
    }
    ack(out, h);
}

void log_dump(const head& h, const void* data, size_t size) {
    device::log_response in;
    device::log_request out;
    if (!in.decode(data, static_cast<unsigned>(size)))
        return;
    out.set_name(g_log_name);
    out.set_content("logs of kind " + std::to_string(in.get_type()));
    ack(out, h);
}

void memory(const head& h, const void* data, size_t size) {
    device::memory_response in;
    device::memory_request out;
    if (!in.decode(data, static_cast<unsigned>(size)))
        return;
    const API api = in.get_api();
    out.set_api(api);
    const auto addr = reinterpret_cast<uint64_t>(in.get_addr());
    const auto from = reinterpret_cast<uint64_t>(in.get_from());
    const uint32_t n = in.get_size();
    int status = 0;
    switch (api) {
    case API::ALLOC: {
        auto b = std::make_unique<dma_buffer>();
        if (!b->alloc(n, false, false)) {
            status = -1;
            break;
        }
        const uint64_t phy = b->get().blks[0].phy;
        out.set_addr(g_alloc_zero ? nullptr : reinterpret_cast<void*>(phy));
        std::lock_guard<std::mutex> lock(g_mem_mutex);
        g_mem[phy] = std::move(b);
        break;
    }
    case API::FREE: {
        std::lock_guard<std::mutex> lock(g_mem_mutex);
        status = g_mem.erase(addr) == 1 ? 0 : -1;
        break;
    }
    case API::FLUSH:
    case API::INVALIDATE:
        status = card_vir(addr, n) ? 0 : -1;
        break;
    case API::SET:
        if (uint8_t* p = card_vir(addr, n))
            std::memset(p, static_cast<int>(in.get_value() & 0xFF), n);
        else
            status = -1;
        break;
    case API::SYNC: {
        uint8_t* dst = card_vir(addr, n);
        uint8_t* src = card_vir(from, n);
        if (dst && src)
            std::memmove(dst, src, n);
        else
            status = -1;
        break;
    }
    case API::CMP: {
        const uint8_t* first = card_vir(from, n);
        const uint8_t* second = card_vir(addr, n);
        status = first && second ? std::memcmp(first, second, n) : -1;
        break;
    }
    default:
        status = -1;
        break;
    }
    out.set_status(status);
    ack(out, h);
}

void p2p(const head& h, const void* data, size_t size) {
    device::p2p_response in;
    device::p2p_request out;
    const bool ok = in.decode(data, static_cast<unsigned>(size));
    out.set_api(ok ? in.get_api() : runtime::p2p::API::UNKNOWN);
    out.set_status(ok ? 0 : -1);
    if (ok && in.get_api() == runtime::p2p::API::P2P_START_BANDWIDTH_TEST) {
        const auto targets = in.get_bandwidth_test_config();
        const size_t n = g_p2p_results < 0 ? targets.size() : static_cast<size_t>(g_p2p_results);
        std::vector<runtime::p2p::bwt_result> results(n);
        for (size_t i = 0; i < n; ++i)
            results[i] = {i < targets.size() ? targets[i].target_id : 0, 1000 + i, 0, 0};
        out.set_bandwidth_test_result(results.data(), static_cast<unsigned>(n));
    }
    ack(out, h);
}

void serve(const void* data, size_t size) {
    if (size < sizeof(head))
        return;
    head h;
    std::memcpy(&h, data, sizeof h);
    if (h.type == raw_memcpy_type)
        return;  // a memory copy: done by the transport, no reply
    const uint32_t package = h.type & 0xFF, module = (h.type >> 8) & 0xFF, sub = (h.type >> 16) & 0xFF;
    if (package != 0)
        return;
    if (module == 1) {
        memory(h, data, size);
        return;
    }
    if (module == 3) {
        p2p(h, data, size);
        return;
    }
    if (module != 0)
        return;
    if (sub == 1)
        latency(h, data, size);
    else if (sub == 2)
        log_dump(h, data, size);
    else if (sub == 3)
        control(h, data, size);
}

void listen(int64_t flag) {
    quil::comm::attr_value down{uint32_t{0}};
    for (;;) {
        void* buf = nullptr;
        const size_t n = g_link->recv(&buf, flag, -1);
        if (n == 0) {
            if (g_link->get_attr(quil::comm::ATTR_LINK_DOWN, down) && std::get<uint32_t>(down) != 0)
                return;
            continue;
        }
        serve(buf, n);
        g_link->free(buf);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s P0 P1 P2 P3 [--alloc-zero] [--log-name=NAME] [--p2p-results=N]\n", argv[0]);
        return 2;
    }
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--alloc-zero")
            g_alloc_zero = true;
        else if (a.rfind("--log-name=", 0) == 0)
            g_log_name = a.substr(11);
        else if (a.rfind("--p2p-results=", 0) == 0)
            g_p2p_results = std::atoi(a.c_str() + 14);
    }
    g_link = quil_create_comm_instance(quil::comm::COMM_TYPE_PCIE);
    quil::comm::comm_args_t args{};
    args.pcie.handshake = true;
    args.pcie.target = 0;
    for (int i = 0; i < 4; ++i)
        args.pcie.port[i] = std::atoi(argv[1 + i]);
    if (!g_link->open(&args))
        return 1;
    quil::threadx plain, transfer;
    plain.start("listen-1", 0, 0, listen, quil::comm::PCIE_MSG);
    transfer.start("listen-2", 0, 0, listen, quil::comm::PCIE_DMA);
    plain.join();
    transfer.join();
    g_link->close();
    {
        std::lock_guard<std::mutex> lock(g_mem_mutex);
        g_mem.clear();
    }
    quil::logger::get_instance()->flush();
    return 0;
}
