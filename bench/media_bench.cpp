// quil_media_bench: the system proxy's round trip (QUIL_SYS_GetChipType) beside the runtime's
// request round trip (quilrtLatencyLoopback; goal: at most 6x, one request plus the card's chip-type
// read, whose device-node open + mmap + close has a goal of 5 loopbacks), and a 16 MiB QUIL_DMA_MemCopy
// from the host beside memcpy of the same bytes by a card process in card memory (goal: at least
// 0.5x the bandwidth). Medians after a warm-up, with their spread.
//
//   quil_media_bench [--rounds N]

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_dmadim_api.h"
#include "zv_dmadim_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "zv_sys_api.h"

namespace {

using namespace quil::bench;

// 16 << 20 is 16,777,216 bytes. The card-side and host-side copies both use it, which is what lets
// a ratio of times stand in for a ratio of bandwidths.
constexpr size_t copy_size = 16u << 20;
// QUIL_SYS_GetChipType: one request, plus the card's chip-type read (device-node open + mmap +
// close, at most 5 loopbacks)
constexpr double chip_type_limit = 1 + 5;

// memcpy of 16 MiB between two mappings of card memory in a card process (or, with `dma`, the
// card DMA library's copy of the same blocks), in microseconds.
std::vector<double> card_memcpy(int rounds, bool dma = false) {
    // The samples are taken in another process, so they come back through this pipe as raw
    // doubles. An empty result means the measurement failed.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // Each setup step that fails ends the child with its own exit code (2, 3 or 4), and any
    // nonzero code makes the parent discard the samples.
    auto child = quil::emu::testing::run_as_card(1, [&]() -> int {
        ::close(fds[0]);
        if (ZV_SYS_Init() != 0)
            return 2;
        ZV_U64 phy[2] = {};
        ZV_VOID* vir[2] = {};
        for (int i = 0; i < 2; ++i)
            if (ZV_SYS_MemAlloc(&phy[i], &vir[i], copy_size, 4096, reinterpret_cast<const ZV_S8*>("media_bench")) != 0)
                return 3;
        // Fills the source block before timing starts, so this work stays out of the samples.
        std::memset(vir[1], 1, copy_size);
        auto us = timed(rounds, [&] {
            if (dma)
                return ZV_DMA_MemCopy(phy[0], phy[1], copy_size) == 0;
            std::memcpy(vir[0], vir[1], copy_size);
            return true;
        });
        const ssize_t n = static_cast<ssize_t>(us.size() * sizeof(double));
        return ::write(fds[1], us.data(), static_cast<size_t>(n)) == n ? 0 : 4;
    });
    ::close(fds[1]);
    // The spare element keeps the read length above zero once all samples are in, so a return of 0
    // means end of file. With 20 rounds the buffer holds 168 bytes and the samples fill 160.
    std::vector<double> us(static_cast<size_t>(rounds) + 1);
    ssize_t got = 0, n;
    // A pipe may deliver the data in pieces, so read until end of file, which comes only because
    // the parent has closed its own write end. Draining before the wait matters too: a child
    // blocked on a full pipe would never exit.
    while ((n = ::read(fds[0], reinterpret_cast<char*>(us.data()) + got, us.size() * sizeof(double) - got)) > 0)
        got += n;
    ::close(fds[0]);
    // Drops the spare element and any incomplete trailing double.
    us.resize(static_cast<size_t>(got) / sizeof(double));
    if (child->wait(120000) != 0)
        return {};
    return us;
}

// A `per` of 0 leaves the ratio column blank. Otherwise the ratio is cut, not rounded, to four
// characters: 5.278000 prints as 5.27x.
void row(const char* what, const std::vector<double>& us, double per) {
    std::printf("  %-44s %10.1f us  spread %4.0f%%  %s\n", what, median(us), 100 * spread(us),
                per > 0 ? (std::to_string(median(us) / per).substr(0, 4) + "x").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv,
                   "usage: quil_media_bench [--rounds N]\n"
                   "On a private emulated card: QUIL_SYS_GetChipType's round trip beside the runtime's loopback\n"
                   "(goal: at most 6 x) and a 16 MiB QUIL_DMA_MemCopy from the host beside memcpy on the card\n"
                   "(goal: at least 0.5 x the bandwidth). Exit status 1 when a case fails.\n"))
        return 0;
    int rounds = 2000;
    // Stopping one short of argc means a trailing --rounds without a value is ignored and the
    // default stays.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = quil::bench::int_value("--rounds", argv[i + 1], 10);
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_media_bench: the card's worker is not built\n");
        return 0;
    }
    std::string error;
    auto platform = quil::bench::start_platform(rt_e2e::card_options(1, false), &error);
    if (!platform) {
        std::fprintf(stderr, "quil_media_bench: %s\n", error.c_str());
        return 1;
    }
    // The card processes run before quilInit, so they don't start from a process that already
    // holds runtime state. Copies are far slower than round trips, hence a hundredth of the rounds
    // but at least 10: 2000 gives 20, 500 gives 10.
    const std::vector<double> card = card_memcpy(std::max(10, rounds / 100));
    const std::vector<double> card_dma = card_memcpy(std::max(10, rounds / 100), true);
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_media_bench: no card\n");
        return 1;
    }
    std::vector<uint8_t> probe(16, 0x5A);
    const auto loopback =
        timed(rounds, [&] { return quilrtLatencyLoopback(probe.data(), static_cast<u32>(probe.size()), false) == 0; });
    const auto chip = timed(rounds, [] { return QUIL_SYS_GetChipType() != 0; });

    void *a = nullptr, *b = nullptr;
    // Stays 1 if either allocation fails, so the run then exits as failed without printing a
    // table.
    int rc = 1;
    if (quilrtMalloc(&a, copy_size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
        quilrtMalloc(&b, copy_size, QUIL_MEM_MALLOC_HUGE_FIRST) == 0) {
        // The runtime's device pointers are passed to the DMA calls as plain integer addresses.
        const auto pa = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(a));
        const auto pb = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(b));
        (void)QUIL_DMA_MemSet(pb, 1, copy_size);
        // `pb` is the source, filled just above, and `pa` the destination, the same direction as
        // the card-side copy.
        const auto dma = timed(std::max(10, rounds / 100), [&] { return QUIL_DMA_MemCopy(pa, pb, copy_size) == 0; });
        std::printf("load average %s\n", load_average().c_str());
        std::printf("round trips (median of %d after a warm-up; ratio to the runtime's loopback, goal <= 6x)\n",
                    rounds);
        row("quilrtLatencyLoopback, 16 bytes", loopback, 0);
        row("QUIL_SYS_GetChipType", chip, median(loopback));
        std::printf("16 MiB copies (bandwidth ratio to memcpy on the card, goal >= 0.5x)\n");
        row("memcpy on the card", card, 0);
        row("ZV_DMA_MemCopy on the card", card_dma, 0);
        row("QUIL_DMA_MemCopy from the host", dma, 0);
        // Bandwidth is inverse to time for equal sizes, so the card's time goes on top: 4000 us on
        // the card against 5000 us from the host is 0.80x.
        if (!dma.empty() && !card.empty())
            std::printf("  %-44s %10.2fx\n", "bandwidth ratio", median(card) / median(dma));
        verdicts v("quil_media_bench");
        const size_t copies = static_cast<size_t>(std::max(10, rounds / 100));
        // A sample count short of the rounds asked for fails the case, and the ratio is judged
        // only when both series are complete.
        if (v.check("quilrtLatencyLoopback", loopback.size() == static_cast<size_t>(rounds)) &&
            v.check("QUIL_SYS_GetChipType", chip.size() == static_cast<size_t>(rounds)))
            v.at_most("QUIL_SYS_GetChipType / loopback", median(chip) / median(loopback), chip_type_limit, "x");
        // Must complete, but has no bandwidth limit of its own.
        v.check("ZV_DMA_MemCopy on the card", card_dma.size() == copies);
        if (v.check("memcpy on the card", card.size() == copies) &&
            v.check("QUIL_DMA_MemCopy from the host", dma.size() == copies))
            v.at_least("QUIL_DMA_MemCopy bandwidth / memcpy on the card", median(card) / median(dma), 0.5, "x");
        rc = v.finish();
    }
    // Also reached when only the first allocation succeeded, so each pointer is tested separately.
    // The buffers go back before the device is reset and the runtime finalized.
    if (a)
        quilrtFree(a);
    if (b)
        quilrtFree(b);
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}
