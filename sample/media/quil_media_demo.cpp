// quil_media_demo: on card 1 (QUIL_EMU_DIR names the emulated platform), fills, copies and
// checksums card memory with the card's DMA engine, then loads a DSP program from a host file and
// asks the DSP for its CRC, printing each check. Exit status 0 when every check held.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quil_dmadim_api.h"
#include "quil_dsp_api.h"
#include "quil_rt_api.h"

namespace {

int failures = 0;
int checks = 0;

void check(bool ok, const std::string& what) {
    ++checks;
    std::printf("[%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

uint32_t crc32(const std::vector<uint8_t>& v) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : v) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

ZV_U64 phy(void* p) { return static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int main() {
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_media_demo: no card 1\n");
        return 1;
    }
    constexpr size_t size = 1 << 20;
    void *a = nullptr, *b = nullptr;
    check(quilrtMalloc(&a, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
              quilrtMalloc(&b, size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0,
          "two 1 MiB blocks of card memory");
    if (a && b) {
        check(QUIL_DMA_MemSet(phy(a), 0x5A, size) == 0, "DMA fill of block A with 0x5A");
        check(QUIL_DMA_MemCopy(phy(b), phy(a), size) == 0, "DMA copy of block A to block B");
        std::vector<uint8_t> back(size);
        check(quilrtMemcpy(back.data(), b, size, QUIL_MEMCPY_DEVICE_TO_HOST) == 0 &&
                  back == std::vector<uint8_t>(size, 0x5A),
              "block B read back holds 0x5A in every byte");
        ZV_U32 sum = 0;
        const ZV_U32 expect = static_cast<ZV_U32>(0x5A5A5A5Aull * (size / 4));
        const bool summed = QUIL_DMA_CheckSum(&sum, phy(b), size) == 0;
        check(summed && sum == expect, "DMA checksum of block B " + std::to_string(sum) + " = " + std::to_string(expect));
    }
    if (a)
        quilrtFree(a);
    if (b)
        quilrtFree(b);

    std::vector<uint8_t> program(64 * 1024);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<uint8_t>(i * 31 + 7);
    char path[] = "/tmp/quil_media_demo_XXXXXX";
    const int fd = ::mkstemp(path);
    const bool written = fd >= 0 && ::write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
    if (fd >= 0)
        ::close(fd);
    check(written, std::string("DSP program file ") + path);
    check(QUIL_DSP_PowerOn(ZV_DSP_ID_0) == 0, "DSP 0 powered on");
    check(QUIL_DSP_LoadBin(ZV_DSP_ID_0, path, ZV_DSP_MEM_TYPE_IRAM) == 0, "program loaded into DSP 0");
    ::unlink(path);
    check(QUIL_DSP_EnableCore(ZV_DSP_ID_0) == 0, "DSP 0 enabled");
    ZV_DSP_MESSAGE_T msg{1, 42, {}}, answer{};
    ZV_DSP_HANDLE h = 0;
    check(QUIL_DSP_PRC(&h, &msg, ZV_DSP_ID_0, ZV_DSP_PRI_0) == 0, "message 42 posted");
    const bool answered = QUIL_DSP_Query(ZV_DSP_ID_0, h, &answer, ZV_TRUE) == 0;
    check(answered && answer.u32MsgId == 42 && answer.u32Body[5] == crc32(program),
          "DSP answered with the program's CRC-32 " + std::to_string(answer.u32Body[5]));
    (void)QUIL_DSP_PowerOff(ZV_DSP_ID_0);
    quilrtResetDevice(1);
    quilFinalize();
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
