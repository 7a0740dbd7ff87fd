// A host program that ends without quilFinalize, as an application may:
//
//   quil_rt_exit_host CASE CONFIG
//
// It brings the runtime to the state of CASE, writes "ready\n" to descriptor 3, waits for one
// byte on standard input and then ends the way CASE says. Written against the public API only.
// Exit status: 0 from the way out under test; 2..9 when the state could not be reached.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine_api_models.hpp"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"

namespace {

// Tells the test the state is reached and waits for its go (or its end).
void ready_then_wait() {
    (void)!::write(3, "ready\n", 6);
    ::close(3);
    char go = 0;
    (void)!::read(0, &go, 1);
}

int active_with_memory(void** mem) {
    if (quilrtSetDevice(1) != 0)
        return 3;
    if (quilrtMalloc(mem, 1 << 20, QUIL_MEM_MALLOC_HUGE_FIRST) != 0)
        return 4;
    return 0;
}

// A model loaded from card memory, with an engine context and an IO object.
int model_loaded() {
    if (quilrtSetDevice(1) != 0)
        return 3;
    if (quilrtEngineInit(QUIL_VNPU_DISABLE) != 0)
        return 5;
    const std::string model = zv::engine_api_test::model_file(zv::engine_api_test::echo_model());
    void* image = nullptr;
    if (quilrtMalloc(&image, model.size(), QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
        quilrtMemcpy(image, model.data(), model.size(), QUIL_MEMCPY_HOST_TO_DEVICE) != 0)
        return 4;
    u64 id = 0, context = 0;
    quilrtEngineIOInfo info = nullptr;
    quilrtEngineIO io = nullptr;
    if (quilrtEngineLoadFromMem(image, model.size(), &id) != 0 || quilrtEngineCreateContext(id, &context) != 0 ||
        quilrtEngineGetIOInfo(id, &info) != 0 || quilrtEngineCreateIO(info, &io) != 0)
        return 6;
    return 0;
}

// A card shell command that leaves "sleep 300" running in the background and in a session of its
// own; their pids go to "/tmp/background_sleeps" on the card.
int background_shell() {
    if (quilrtSetDevice(1) != 0)
        return 3;
    const char* line =
        "sleep 300 & echo $! > /tmp/background_sleeps.tmp; setsid sleep 300 & echo $! >> /tmp/background_sleeps.tmp; "
        "mv /tmp/background_sleeps.tmp /tmp/background_sleeps";
    return quilrtControlExecuteShellCmd(line, nullptr, 0, nullptr, 20000) == 0 ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string how = argv[1];
    if (quilInit(argv[2]) != 0)
        return 2;
    void* mem = nullptr;
    int rc = 0;
    if (how == "set device")
        rc = quilrtSetDevice(1) == 0 ? 0 : 3;
    else if (how == "memory held" || how == "exit from a second thread" || how == "quick_exit")
        rc = active_with_memory(&mem);
    else if (how == "model loaded")
        rc = model_loaded();
    else if (how == "background shell")
        rc = background_shell();
    else if (how != "init only")
        return 9;
    if (rc != 0)
        return rc;
    ready_then_wait();

    if (how == "memory held")
        std::exit(0);
    if (how == "quick_exit")
        std::quick_exit(0);
    if (how == "exit from a second thread") {
        // the second thread is bound to the card as well; main waits for it (it never returns)
        std::thread([] {
            (void)quilrtSetDevice(1);
            std::exit(0);
        }).join();
        return 8;
    }
    return 0;  // return from main
}
