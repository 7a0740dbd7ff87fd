// quil_rt_demo: a short host application on libquil_rt against a running emulated card
// (QUIL_EMU_DIR): activation, a card memory round trip, a shell command on the card and a
// latency loopback.
//
//   quil_rt_demo [config.json]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quil_rt_api.h"

namespace {

bool check(const char* what, quilError rc) {
    if (rc != 0)
        std::printf("  %-34s failed: %#x\n", what, static_cast<unsigned>(rc));
    return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: quil_rt_demo [config.json]\n"
                    "On the card of QUIL_EMU_DIR's emulated platform: activation, a card memory round trip, a shell\n"
                    "command on the card and a latency loopback, one line each. Exit status 0 when every step held.\n");
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: quil_rt_demo [config.json]\n");
        return 2;
    }
    quilSetLogLevel(4);
    if (!check("quilInit", quilInit(argc > 1 ? argv[1] : nullptr)))
        return 1;
    quilSetLogLevel(4);
    quilrtDeviceList list{};
    quilrtGetDeviceList(&list);
    std::printf("cards:");
    for (u32 i = 0; i < list.num; ++i)
        std::printf(" %d", list.devices[i]);
    std::printf("\n");
    int rc = 1;
    const s32 card = list.num > 0 ? list.devices[0] : -1;
    if (check("quilrtSetDevice", quilrtSetDevice(card))) {
        std::printf("card %d active\n", card);
        const size_t size = 4u << 20;
        std::vector<unsigned char> out(size), back(size);
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<unsigned char>(i * 31 + 7);
        void* block = nullptr;
        const auto t = std::chrono::steady_clock::now();
        if (check("quilrtMalloc", quilrtMalloc(&block, size, QUIL_MEM_MALLOC_HUGE_FIRST)) &&
            check("quilrtMemcpy host to card", quilrtMemcpy(block, out.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE)) &&
            check("quilrtMemcpy card to host", quilrtMemcpy(back.data(), block, size, QUIL_MEMCPY_DEVICE_TO_HOST))) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
            std::printf("memory round trip of %zu bytes at card address %p: %s (%.1f ms)\n", size, block,
                        out == back ? "bytes equal" : "BYTES DIFFER", ms);
            quilrtFree(block);
            const char* output = nullptr;
            if (check("quilrtControlExecuteShellCmd",
                      quilrtControlExecuteShellCmd("echo hello from card $QUIL_EMU_CARD; ls /opt/bin/quilSlave",
                                                   nullptr, 0, &output, 10000))) {
                std::printf("shell on the card:\n%s", output != nullptr ? output : "");
                const char ping[] = "ping";
                if (check("quilrtLatencyLoopback", quilrtLatencyLoopback(ping, sizeof ping, true))) {
                    std::printf("latency loopback: ok\n");
                    rc = out == back ? 0 : 1;
                }
            }
        }
        quilrtResetDevice(card);
    }
    quilFinalize();
    return rc;
}
