// Helper processes of the worker tests.
//
//   worker_helper card-write PHY SIZE SEED    write pattern SEED into card memory (own mapping)
//   worker_helper card-check PHY SIZE SEED    0 when card memory holds pattern SEED
//   worker_helper card-value PHY SIZE BYTE    0 when every byte of card memory is BYTE
//   worker_helper card-poke PHY BYTE          write one byte of card memory
//   worker_helper host-hang P0 P1 P2 P3       on SIGUSR1 open the host end, send a shell "sleep 2",
//                                             wait
// Card modes map the memory with the card system library, in a process of their own: the
// second mapping through which the tests see the bytes the worker moved. Exit 0 ok, 1 mismatch,
// 2 set-up failure.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quil_comm.hpp"
#include "quil_package.hpp"
#include "runtime/control.hpp"
#include "test_util.hpp"
#include "zv_sys_api.h"

namespace {

uint64_t num(const char* s) { return std::strtoull(s, nullptr, 0); }

int card_mode(const std::string& mode, uint64_t phy, uint32_t size, uint64_t arg) {
    if (ZV_SYS_Init() != 0)
        return 2;
    auto* p = static_cast<uint8_t*>(ZV_SYS_Mmap(phy, size));
    if (!p) {
        ZV_SYS_Deinit();
        return 2;
    }
    int rc = 0;
    if (mode == "card-write") {
        const auto bytes = comm_test::pattern(size, static_cast<uint32_t>(arg));
        std::memcpy(p, bytes.data(), size);
    } else if (mode == "card-check") {
        const auto bytes = comm_test::pattern(size, static_cast<uint32_t>(arg));
        rc = std::memcmp(p, bytes.data(), size) == 0 ? 0 : 1;
    } else if (mode == "card-value") {
        for (uint32_t i = 0; i < size && rc == 0; ++i)
            rc = p[i] == static_cast<uint8_t>(arg) ? 0 : 1;
    } else if (mode == "card-poke") {
        p[0] = static_cast<uint8_t>(arg);
    }
    ZV_SYS_Munmap(p, size);
    ZV_SYS_Deinit();
    return rc;
}

volatile sig_atomic_t g_go = 0;

int host_hang(char** ports) {
    // opens once SIGUSR1 came (the test sends it when the worker is up; bounded)
    ::signal(SIGUSR1, [](int) { g_go = 1; });
    for (int i = 0; i < 60000 && !g_go; ++i)
        ::usleep(1000);
    if (!g_go)
        return 2;
    quil::comm::comm_args_t args{};
    args.pcie.handshake = true;
    args.pcie.target = 1;
    for (int i = 0; i < 4; ++i)
        args.pcie.port[i] = static_cast<int32_t>(num(ports[i]));
    auto link = quil_create_comm_instance(quil::comm::COMM_TYPE_PCIE);
    if (!link || !link->open(&args))
        return 2;
    quil::pkg::host::control_request req;
    const char* sleep_args[] = {"2"};
    req.set_shell_cmd("sleep", sleep_args, 1);
    quil::pkg::head h{0x00030000, 77, 1, 1, 1};
    unsigned size = 0;
    const uint8_t* pkg = req.encode(h, size);
    if (!pkg || link->send(pkg, size, 0, 30000) != size)
        return 2;
    std::printf("sent\n");
    std::fflush(stdout);
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "host-hang" && argc == 6)
        return host_hang(argv + 2);
    if (mode == "card-poke" && argc == 4)
        return card_mode(mode, num(argv[2]), 1, num(argv[3]));
    if (mode.rfind("card-", 0) == 0 && argc == 5)
        return card_mode(mode, num(argv[2]), static_cast<uint32_t>(num(argv[3])), num(argv[4]));
    std::fprintf(stderr, "usage: worker_helper MODE ARGS\n");
    return 2;
}
