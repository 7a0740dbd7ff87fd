// quil_devnode_bench: the device-node round trip that the system library makes on every chip-type
// read (open "/dev/mem", mmap the chip window, read the word, munmap, close) in a card process,
// beside the runtime's request round trip (quilrtLatencyLoopback, goal: at most 5x); the host's
// QUIL_SYS_GetChipType and a bare SOCK_SEQPACKET ping-pong are shown beside them. Medians after a
// warm-up, with their spread.
//
//   quil_devnode_bench [--rounds N]

#include <fcntl.h>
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
#include "quil_dev.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "zv_sys_api.h"

namespace {

using namespace quil::bench;

// Samples in microseconds, carried from the card process to main. The whole call and its four
// parts come from separate loops, so the part medians need not add up to the chip median. Sizes
// matter as well as values: main takes a vector with fewer than `rounds` entries as a failed case.
struct card_rounds {
    std::vector<double> chip;   // ZV_SYS_GetChipType
    std::vector<double> open;   // the seam's three steps, timed apart
    std::vector<double> mmap;   // with the read of the chip-type word
    std::vector<double> munmap;
    std::vector<double> close;
    bool same_type = true;      // every read gave the type read at init
};

// The card side: `rounds` chip-type reads, then the same steps timed one by one.
card_rounds card_side(int rounds) {
    card_rounds out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    auto child = quil::emu::testing::run_as_card(1, [&]() -> int {
        ::close(fds[0]);
        if (ZV_SYS_Init() != 0) return 2;
        const ZV_U32 type = ZV_SYS_GetChipType();
        // A type of 0 counts as a failed read even if every later read agrees with it.
        bool same = type != 0;
        auto chip = timed(rounds, [&] {
            // A mismatch only clears the flag. The callback still returns true, so the result
            // travels through `same` and not through a short sample vector.
            same = same && ZV_SYS_GetChipType() == type;
            return true;
        });
        // These names hide the libc functions for the rest of the lambda, so descriptor calls here
        // need the `::` prefix.
        std::vector<double> open, map, unmap, close;
        // The first tenth is warm-up and is dropped below: with 2000 rounds the loop makes 2200
        // passes and keeps those from i = 200 on, which leaves 2000 samples.
        for (int i = 0; i < rounds + rounds / 10; ++i) {
            auto t = steady::now();
            int fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
            if (fd < 0) break;
            double t_open = us_since(t);
            t = steady::now();
            void* p = quil_dev_mmap(nullptr, 512, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x4200000);
            // The read stays inside the timed mmap step, so the cost of first touching the page
            // counts there. The word ends at byte 0x194 (404), within the 512 mapped. `volatile`
            // forces a real load on each pass.
            if (p != MAP_FAILED) same = same && *reinterpret_cast<volatile ZV_U32*>(static_cast<char*>(p) + 0x190) == type;
            double t_map = us_since(t);
            t = steady::now();
            if (p != MAP_FAILED) quil_dev_munmap(p, 512);
            double t_unmap = us_since(t);
            t = steady::now();
            quil_dev_close(fd);
            double t_close = us_since(t);
            // Tested only after the close, so a failed mmap does not leak the descriptor. The
            // vectors then stay short.
            if (p == MAP_FAILED) break;
            if (i >= rounds / 10) {
                open.push_back(t_open);
                map.push_back(t_map);
                unmap.push_back(t_unmap);
                close.push_back(t_close);
            }
        }
        ZV_SYS_Deinit();
        // Each vector goes out as a 64-bit count followed by its raw doubles; `take` in the parent
        // reads the same layout.
        auto send = [&](const std::vector<double>& v) {
            uint64_t n = v.size();
            return ::write(fds[1], &n, sizeof(n)) == sizeof(n) &&
                   ::write(fds[1], v.data(), n * sizeof(double)) == static_cast<ssize_t>(n * sizeof(double));
        };
        // Differing chip types still exit with 0; they are reported by this leading word, so the
        // timings reach the table anyway.
        uint64_t ok = same ? 1 : 0;
        if (::write(fds[1], &ok, sizeof(ok)) != sizeof(ok)) return 3;
        return send(chip) && send(open) && send(map) && send(unmap) && send(close) ? 0 : 3;
    });
    ::close(fds[1]);
    // A pipe read may return fewer bytes than asked for, hence the loop. End of file, when the
    // child exits early, shows up as 0 only because the parent has closed its own write end.
    auto read_all = [&](void* dst, size_t len) {
        size_t got = 0;
        while (got < len) {
            ssize_t n = ::read(fds[0], static_cast<char*>(dst) + got, len - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    };
    auto take = [&](std::vector<double>& v) {
        uint64_t n = 0;
        // The count is bounded before the resize, so a garbled one cannot ask for a huge
        // allocation.
        if (!read_all(&n, sizeof(n)) || n > 10000000) return false;
        v.resize(n);
        return read_all(v.data(), n * sizeof(double));
    };
    uint64_t ok = 0;
    // The order must match the child's sends. All reading comes before the wait: 2000 rounds make
    // 8 + 5 * 16008 = 80048 bytes, more than the usual 64 KiB Linux pipe buffer, so a child nobody
    // reads from would block.
    bool complete = read_all(&ok, sizeof(ok)) && take(out.chip) && take(out.open) && take(out.mmap) && take(out.munmap) &&
                    take(out.close);
    ::close(fds[0]);
    int rc = child ? child->wait(300000) : -1;
    // Partial data is dropped whole; the empty vectors and the false flag make main's card checks
    // fail.
    if (!complete || rc != 0) return card_rounds{{}, {}, {}, {}, {}, false};
    out.same_type = ok == 1;
    return out;
}

// A `per` of 0 leaves the ratio column blank. The ratio is cut to five characters, not rounded:
// 4.256789 prints as 4.256x.
void row(const char* what, const std::vector<double>& us, double per) {
    std::printf("  %-52s %10.1f us  spread %4.0f%%  %s\n", what, median(us), 100 * spread(us),
                per > 0 ? (std::to_string(median(us) / per).substr(0, 5) + "x").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv,
                   "usage: quil_devnode_bench [--rounds N]\n"
                   "On a private emulated card: a card process's device-node open + mmap + close (the chip-type\n"
                   "read of ZV_SYS_GetChipType) beside the runtime's loopback (goal: at most 5 x), with the host's\n"
                   "QUIL_SYS_GetChipType and a bare seqpacket ping-pong. Exit status 1 when a case fails.\n"))
        return 0;
    int rounds = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = quil::bench::int_value("--rounds", argv[i + 1], 10);
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_devnode_bench: the card's worker is not built\n");
        return 0;
    }
    std::string error;
    auto platform = quil::bench::start_platform(rt_e2e::card_options(1, false), &error);
    if (!platform) {
        std::fprintf(stderr, "quil_devnode_bench: %s\n", error.c_str());
        return 1;
    }
    // This returns after waiting for the card process, so its loops do not overlap the host
    // measurements below.
    const card_rounds card = card_side(rounds);
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_devnode_bench: no card\n");
        return 1;
    }
    std::vector<uint8_t> probe(16, 0x5A);
    const auto loopback =
        timed(rounds, [&] { return quilrtLatencyLoopback(probe.data(), static_cast<u32>(probe.size()), false) == 0; });
    const auto host_chip = timed(rounds, [] { return QUIL_SYS_GetChipType() != 0; });
    const auto bare = seqpacket_round_trips(16, rounds);
    // The loopback median is the divisor for every ratio, which is why its own row passes 0.
    const double per = median(loopback);
    std::printf("round trips (median of %d after a warm-up; ratio to the runtime's loopback; load %s)\n", rounds,
                load_average().c_str());
    row("bare seqpacket ping-pong, 16 bytes", bare, per);
    row("quilrtLatencyLoopback, 16 bytes", loopback, 0);
    row("card: ZV_SYS_GetChipType (open + mmap + close)", card.chip, per);
    row("card: quil_dev_open \"/dev/mem\"", card.open, per);
    row("card: quil_dev_mmap of the chip window, word read", card.mmap, per);
    row("card: quil_dev_munmap", card.munmap, per);
    row("card: quil_dev_close", card.close, per);
    row("host: QUIL_SYS_GetChipType", host_chip, per);
    const size_t n = static_cast<size_t>(rounds);
    verdicts v("quil_devnode_bench");
    bool ok = v.check("quilrtLatencyLoopback", loopback.size() == n);
    // `ok` stands last so that each check runs and is recorded even after an earlier one failed.
    ok = v.check("card: chip-type reads", card.chip.size() == n && card.same_type) && ok;
    // The munmap and close samples are pushed in the same pass as these two, so their sizes agree.
    ok = v.check("card: open, mmap and close", card.open.size() == n && card.mmap.size() == n) && ok;
    ok = v.check("host: QUIL_SYS_GetChipType", host_chip.size() == n) && ok;
    // The limit applies to the whole ZV_SYS_GetChipType call, not the sum of the steps, and is
    // judged only when all sample sets are full.
    if (ok) v.at_most("device-node open + mmap + close / loopback", median(card.chip) / per, 5, "x");
    quilrtResetDevice(1);
    quilFinalize();
    return v.finish();
}
