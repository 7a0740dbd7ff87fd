// A card program that starts the system library, queues a console line, writes a file and
// standard output through stdio buffers and ends with exit(7) without ZV_SYS_Deinit.
//   zv_sys_exit_probe FILE
#include <cstdio>
#include <cstdlib>

#include "zv_sys_api.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (ZV_SYS_Init() != 0) return 100;
    ZV_SYS_LogPrint_Ex(SYS_LOG_WARN, "VDEC", ZV_ID_VDEC, "a line the console had queued\n");  // to the console, as the test configures
    FILE* f = std::fopen(argv[1], "w");
    if (!f) return 101;
    std::fprintf(f, "nineteen bytes here");  // left in the stream's buffer
    std::printf("buffered on stdout\n");
    std::exit(7);
}
