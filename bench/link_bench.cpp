// quil_link_bench: round-trip latency of a small package and bandwidth of 4 KiB to 64 MiB
// transfers in both directions over the host-card link (libquil_comm over a private emulated
// platform), side by side with a bare SOCK_SEQPACKET ping-pong and memcpy on this machine.
// Every figure is the median of several batches measured after a warm-up batch; the batches of
// the link, the bare socket and memcpy alternate, so a change of machine load meets all of them,
// and the spread (half the range of the batches, in % of the median) says how stable it was.
//
//   quil_link_bench [--dma-buf BYTES] [--rounds N] [--min-size BYTES] [--max-size BYTES] [--batches N]
// (`--card P0 P1 P2 P3 DMA` is the card end, started by the program itself.)

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "quil_comm.hpp"

namespace {

using steady = std::chrono::steady_clock;
using quil::comm::PCIE_DMA;
using quil::comm::PCIE_MSG;

constexpr size_t small_size = 64;  // the small package of the latency test
constexpr size_t seq_chunk = 64 * 1024;  // bare socket messages: the port library's largest

// Requests of the card end, in the first four bytes (the transfer id).
enum : uint32_t { REQ_ECHO = 0x100, REQ_GET = 0x200, REQ_ACK = 0x300, REQ_BULK = 0x400, REQ_QUIT = 0x500 };

// The steady clock does not jump when the system time is set, so the intervals cannot turn
// negative.
double seconds_since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }

struct latency {
    double p50_us = 0, p99_us = 0;
};

// Sorts a copy. Of 1995 samples, p50 is element 997 and p99 element 1975. An empty set gives
// zeros, which the round-trip check in main treats as a failure.
latency percentiles(std::vector<double> us) {
    latency l;
    if (us.empty())
        return l;
    std::sort(us.begin(), us.end());
    l.p50_us = us[us.size() / 2];
    l.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return l;
}

// Median and spread (half the range, in % of the median) of a set of batch figures.
struct figure {
    double median = 0, spread_pct = 0;
};

// Averages the two middle values of an even count. For batches of 90, 100 and 120 the median is
// 100 and the spread (120 - 90) / 2 / 100 = 15 %.
figure summarize(std::vector<double> v) {
    figure f;
    if (v.empty())
        return f;
    std::sort(v.begin(), v.end());
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    f.spread_pct = f.median > 0 ? (v.back() - v.front()) / 2 / f.median * 100 : 0;
    return f;
}

// Transfers of one size per batch: about 32 MiB of data, at least 3 and at most 400 transfers.
int reps_for(size_t size) { return static_cast<int>(std::clamp<size_t>((32u << 20) / size, 3, 400)); }

// Builds a package with the type in bytes 0 to 3, the argument in bytes 4 to 7 and filler after
// them. At least 8 bytes are made so that both words fit. They are in host byte order, which suits
// two processes on one machine.
std::vector<uint8_t> request(uint32_t type, uint32_t arg = 0, size_t size = 24) {
    std::vector<uint8_t> v(std::max<size_t>(size, 8), 0x5a);
    std::memcpy(v.data(), &type, 4);
    std::memcpy(v.data() + 4, &arg, 4);
    return v;
}

// --- the card end ------------------------------------------------------------------------

int run_card(char** argv) {
    auto link = quil_create_comm_instance(quil::comm::COMM_TYPE_PCIE);
    if (!link)
        return 2;
    quil::comm::comm_args_t args{};
    args.pcie.handshake = true;
    args.pcie.target = 0;
    // main passes argv + 2, so elements 0 to 3 are the four ports and element 4 is the DMA buffer
    // size. Both ends set that size from the same value, before opening the link.
    for (int i = 0; i < 4; ++i)
        args.pcie.port[i] = std::atoi(argv[i]);
    link->set_attr(quil::comm::ATTR_DMA_BUF_SIZE, static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)));
    if (!link->open(&args))
        return 2;
    // One 64 MiB buffer serves the replies to REQ_GET, whatever size is asked for. A request
    // beyond it is cut to 64 MiB, and to_host then sees an unexpected length and reports 0.
    std::vector<uint8_t> bulk(64u << 20, 0xa5);
    const uint32_t bulk_type = REQ_BULK;
    std::memcpy(bulk.data(), &bulk_type, 4);
    const auto ack = request(REQ_ACK);
    // One loop per channel, run by two threads at once. They share the link, `bulk` and `ack`; the
    // two buffers are no longer written once the loops run, so they need no lock.
    auto serve = [&](int64_t flag) {
        for (;;) {
            void* buf = nullptr;
            const size_t n = link->recv(&buf, flag, -1);
            if (n == 0) {
                // No data does not by itself mean the end: the loop leaves when the link reports
                // itself down and otherwise receives again.
                quil::comm::attr_value down;
                if (link->get_attr(quil::comm::ATTR_LINK_DOWN, down) && std::get<1>(down) == 1)
                    return;
                continue;
            }
            uint32_t type = 0, arg = 0;
            // Packages shorter than a word are copied as far as they go over zeros, so nothing is
            // read past the end of the buffer.
            std::memcpy(&type, buf, std::min<size_t>(4, n));
            if (n >= 8)
                std::memcpy(&arg, static_cast<uint8_t*>(buf) + 4, 4);
            // The reply's channel depends on the request. An echo returns on the channel it came
            // by, REQ_GET is answered over DMA and REQ_BULK with a small message. The host's
            // receive flags in link_bench must match this.
            if (type == REQ_ECHO)
                link->send(buf, n, flag, -1);
            else if (type == REQ_GET)
                link->send(bulk.data(), std::min<size_t>(arg, bulk.size()), PCIE_DMA, -1);
            else if (type == REQ_BULK)
                link->send(ack.data(), ack.size(), PCIE_MSG, -1);
            // Freed after the reply, because an echo is sent straight out of the received buffer,
            // and before the quit test, so that the last package is released too.
            link->free(buf);
            if (type == REQ_QUIT)
                return;
        }
    };
    // The message channel gets its own thread while this one serves DMA. A quit request ends just
    // the loop that receives it, so the host has to send one on each channel.
    std::thread plain(serve, int64_t{PCIE_MSG});
    serve(PCIE_DMA);
    link->close();
    plain.join();
    return 0;
}

// --- the link, from the host ---------------------------------------------------------------

struct link_bench {
    std::shared_ptr<quil::comm::icomm> link;

    // One request and its answer, on channels chosen separately. Success means that the answer has
    // exactly `expect` bytes; its contents are not compared. The received buffer goes back to the
    // link in either case.
    bool call(const std::vector<uint8_t>& req, int64_t send_flag, int64_t recv_flag, size_t expect) {
        if (link->send(req.data(), req.size(), send_flag, 10000) != req.size())
            return false;
        void* buf = nullptr;
        const size_t n = link->recv(&buf, recv_flag, 10000);
        if (buf)
            link->free(buf);
        return n == expect;
    }

    // microseconds of each round
    std::vector<double> round_trip(int rounds) {
        // The request is built once, outside the clock. If one round fails, the whole batch comes
        // back empty, and main notices the missing samples by their count.
        const auto req = request(REQ_ECHO, 0, small_size);
        std::vector<double> us;
        for (int i = 0; i < rounds; ++i) {
            const auto t = steady::now();
            if (!call(req, PCIE_MSG, PCIE_MSG, small_size))
                return {};
            us.push_back(seconds_since(t) * 1e6);
        }
        return us;
    }

    // bytes per second of host-to-card transfers of `size`, each acknowledged by the card
    double to_card(size_t size) {
        // The payload is kept between batches of the same size and is made before the clock
        // starts, so neither allocation nor first-touch page faults enter the rate.
        if (m_data.size() != size)
            m_data = request(REQ_BULK, 0, size);
        const auto& data = m_data;
        const int reps = reps_for(size);
        const auto t = steady::now();
        for (int i = 0; i < reps; ++i)
            if (!call(data, PCIE_DMA, PCIE_MSG, 24))
                return 0;
        return size * static_cast<double>(reps) / seconds_since(t);
    }

    // Asks by small message and receives over DMA, so the rate includes one request per transfer.
    // The size travels in a 32-bit argument.
    double to_host(size_t size) {
        const auto req = request(REQ_GET, static_cast<uint32_t>(size));
        const int reps = reps_for(size);
        const auto t = steady::now();
        for (int i = 0; i < reps; ++i)
            if (!call(req, PCIE_MSG, PCIE_DMA, size))
                return 0;
        return size * static_cast<double>(reps) / seconds_since(t);
    }

    std::vector<uint8_t> m_data;  // the payload of to_card, made (and touched) once per size
};

// --- bare SOCK_SEQPACKET between two processes ---------------------------------------------

struct seqpacket_bench {
    // -1 marks a socket or child that does not exist yet, which lets stop() skip whatever start()
    // did not create.
    int fd = -1;
    pid_t peer = -1;

    // Forks a child that echoes and streams over a socket pair; main calls this before the
    // platform starts. The child has to drop its copy of the parent's end, or it would hold that
    // end open itself and never see the connection close.
    bool start() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            return false;
        peer = fork();
        if (peer < 0)
            return false;
        if (peer == 0) {
            ::close(sv[0]);
            serve(sv[1]);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be flushed a second time.
            _exit(0);
        }
        ::close(sv[1]);
        fd = sv[0];
        return true;
    }
    // The order matters: closing the socket ends the child's receive loop, and waitpid then
    // collects it. Waiting first would block, since the child would still be waiting for a
    // command.
    void stop() {
        if (fd >= 0)
            ::close(fd);
        if (peer > 0)
            waitpid(peer, nullptr, 0);
    }

    // 'E' echo; 'P' n: the peer takes n bytes in messages, then acknowledges; 'G' n: it sends n.
    static void serve(int s) {
        // SOCK_SEQPACKET keeps message boundaries, so one recv takes one command or one chunk. The
        // buffer must hold the largest message, as the excess of a longer one is lost.
        std::vector<uint8_t> buf(seq_chunk), bulk(seq_chunk, 0xa5);
        for (;;) {
            const ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
            if (n <= 0)
                return;
            uint64_t arg = 0;
            // A command is one letter and an 8-byte count. The 64-byte echo message also passes
            // this test and yields a meaningless count, but the 'E' branch does not use it.
            if (n >= 9)
                std::memcpy(&arg, buf.data() + 1, 8);
            if (buf[0] == 'E') {
                ::send(s, buf.data(), n, 0);
            } else if (buf[0] == 'P') {
                // The sender's chunks add up to exactly `arg`, so the loop ends on a message
                // boundary and leaves the next command unread.
                for (uint64_t got = 0; got < arg;) {
                    const ssize_t m = ::recv(s, buf.data(), buf.size(), 0);
                    if (m <= 0)
                        return;
                    got += m;
                }
                ::send(s, "A", 1, 0);
            } else if (buf[0] == 'G') {
                // Cuts the amount into chunks of 64 KiB with a shorter last one: 100 KiB goes out
                // as 64 and 36.
                for (uint64_t sent = 0; sent < arg; sent += seq_chunk)
                    ::send(s, bulk.data(), std::min<uint64_t>(seq_chunk, arg - sent), 0);
            }
        }
    }

    bool command(char c, uint64_t arg) {
        uint8_t m[9] = {static_cast<uint8_t>(c)};
        std::memcpy(m + 1, &arg, 8);
        return ::send(fd, m, sizeof m, 0) == sizeof m;
    }

    // The same 64 bytes and the same clock as the link's round trip, so the two figures differ by
    // the transport. A failed round discards the batch, as on the link.
    std::vector<double> round_trip(int rounds) {
        std::vector<uint8_t> m(small_size, 'E'), back(small_size);
        std::vector<double> us;
        for (int i = 0; i < rounds; ++i) {
            const auto t = steady::now();
            if (::send(fd, m.data(), m.size(), 0) != static_cast<ssize_t>(m.size()) ||
                ::recv(fd, back.data(), back.size(), 0) != static_cast<ssize_t>(m.size()))
                return {};
            us.push_back(seconds_since(t) * 1e6);
        }
        return us;
    }

    // Mirrors to_card: announce the size, send the data, wait for one acknowledgement per
    // transfer. A 1 MiB transfer takes 16 chunks, while 4 KiB fits in a single message.
    double to_peer(size_t size) {
        std::vector<uint8_t> data(seq_chunk, 0x5a);
        const int reps = reps_for(size);
        const auto t = steady::now();
        for (int i = 0; i < reps; ++i) {
            command('P', size);
            for (size_t sent = 0; sent < size; sent += seq_chunk)
                ::send(fd, data.data(), std::min(seq_chunk, size - sent), 0);
            char a;
            // Without this wait the clock would stop with data still queued in the socket.
            if (::recv(fd, &a, 1, 0) != 1)
                return 0;
        }
        return size * static_cast<double>(reps) / seconds_since(t);
    }

    double from_peer(size_t size) {
        std::vector<uint8_t> buf(seq_chunk);
        // Filled before the clock starts, so its pages are already present when chunks are copied
        // into it.
        std::vector<uint8_t> whole(size, 0);
        const int reps = reps_for(size);
        const auto t = steady::now();
        for (int i = 0; i < reps; ++i) {
            command('G', size);
            for (size_t got = 0; got < size;) {
                const ssize_t m = ::recv(fd, buf.data(), buf.size(), 0);
                if (m <= 0)
                    return 0;
                std::memcpy(whole.data() + got, buf.data(), m);  // as the link hands out one buffer
                got += m;
            }
        }
        return size * static_cast<double>(reps) / seconds_since(t);
    }
};

// Single-thread memcpy between two buffers of `size`, touched before.
double memcpy_rate(size_t size) {
    // Kept between calls and refilled when the size changes, so repeated batches of one size copy
    // between pages that are already touched.
    static std::vector<uint8_t> a, b;
    if (a.size() != size) {
        a.assign(size, 1);
        b.assign(size, 2);
    }
    const int reps = reps_for(size);
    const auto t = steady::now();
    for (int i = 0; i < reps; ++i) {
        // Alters the source in each pass, so that successive copies are not identical. The
        // remainder keeps the index inside buffers smaller than the number of passes.
        a[i % size] = static_cast<uint8_t>(i);
        std::memcpy(b.data(), a.data(), size);
    }
    const double s = seconds_since(t);
    // Reading the destination makes the copies observable, so the optimizer cannot drop them. For
    // sizes above 400 bytes a[0] is 0 after the first pass, so b[0] is 0 too and nothing is
    // printed.
    if (b[0] == 0xff && b[size - 1] == 0xfe)
        std::puts("");  // keeps the copies
    return size * static_cast<double>(reps) / s;
}

// Whole units, rounded down: 4096 gives "4 KiB", and 1.5 MiB would show as "1 MiB".
std::string human(size_t size) {
    char t[32];
    if (size >= (1u << 20))
        std::snprintf(t, sizeof t, "%zu MiB", size >> 20);
    else
        std::snprintf(t, sizeof t, "%zu KiB", size >> 10);
    return t;
}

// Decimal megabytes, unlike the binary units of the size column.
double mb(double bytes_per_s) { return bytes_per_s / 1e6; }
// A zero divisor, as left by a measurement that failed, gives 0 instead of infinity or NaN in the
// table.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
    // Seven arguments are the program, --card, four ports and the DMA size. This test comes before
    // the option parsing, so the card end does not start a platform or a peer of its own.
    if (argc >= 7 && std::strcmp(argv[1], "--card") == 0)
        return run_card(argv + 2);
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_link_bench [--dma-buf BYTES] [--rounds N] [--min-size BYTES] [--max-size BYTES]\n"
                                "                       [--batches N]\n"
                                "Round trip of a small package and bandwidth of 4 KiB to 64 MiB transfers both ways over\n"
                                "the host-card link of a private emulated platform, beside a bare SOCK_SEQPACKET\n"
                                "ping-pong and memcpy (goal: round trip at most 1.3 x the ping-pong). Exit status 1 when\n"
                                "a transfer fails.\n"))
        return 0;
    quil::bench::verdicts verdict("quil_link_bench");

    uint32_t dma_buf = 0x400000;
    int rounds = 2000;
    size_t min_size = 4096, max_size = 64u << 20;
    int batches = 7;
    // Options are read as name and value pairs, hence the step of 2. A last option without its
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dma-buf"))
            dma_buf = static_cast<uint32_t>(quil::bench::size_value("--dma-buf", argv[i + 1], 1));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = quil::bench::int_value("--rounds", argv[i + 1], 1);
        else if (!std::strcmp(argv[i], "--min-size"))
            min_size = quil::bench::size_value("--min-size", argv[i + 1], 4096);
        else if (!std::strcmp(argv[i], "--max-size"))
            max_size = quil::bench::size_value("--max-size", argv[i + 1], 1);
        else if (!std::strcmp(argv[i], "--batches"))
            batches = quil::bench::int_value("--batches", argv[i + 1], 1);
    }

    // the bare socket peer first: forked before any platform thread exists
    seqpacket_bench seq;
    if (!seq.start()) {
        std::fprintf(stderr, "socketpair/fork failed\n");
        return 1;
    }

    std::string error;
    auto platform = quil::bench::start_platform(1, &error);
    if (!platform) {
        std::fprintf(stderr, "emulated platform did not start: %s\n", error.c_str());
        return 1;
    }
    // Four ports, one for each entry of args.pcie.port; both ends must be given the same four in
    // the same order.
    auto ports = platform->allocate_ports(1, 4);
    if (!ports) {
        std::fprintf(stderr, "port allocation failed\n");
        return 1;
    }
    // The program runs itself again through /proc/self/exe, which works whatever path or directory
    // it was started from. The exec gives the card end a fresh process image.
    std::vector<std::string> card_args = {"/proc/self/exe", "--card"};
    for (int32_t p : ports->ports())
        card_args.push_back(std::to_string(p));
    card_args.push_back(std::to_string(dma_buf));
    auto card = quil::emu::testing::run_as_card(1, [card_args] {
        std::vector<char*> v;
        // execv wants mutable pointers but does not write through them. They point into the
        // captured copy of the strings, which outlives the call, and the list must end with a null
        // pointer.
        for (const auto& a : card_args)
            v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        ::execv(v[0], v.data());
        // Reached only when execv fails; 127 is the shell's customary status for a command that
        // could not be run.
        return 127;
    });

    link_bench lb;
    lb.link = quil_create_comm_instance(quil::comm::COMM_TYPE_PCIE);
    lb.link->set_attr(quil::comm::ATTR_DMA_BUF_SIZE, dma_buf);
    quil::comm::comm_args_t args{};
    args.pcie.handshake = true;
    // The host names card 1 as its target, while the card end names 0; the ports, handshake and
    // DMA buffer size agree on both sides.
    args.pcie.target = 1;
    for (int i = 0; i < 4; ++i)
        args.pcie.port[i] = ports->ports()[i];
    if (!lb.link->open(&args)) {
        std::fprintf(stderr, "link open failed\n");
        return 1;
    }

    std::printf("host-card link over the emulated platform (DMA buffers %u KiB) vs bare SOCK_SEQPACKET and memcpy\n",
                dma_buf >> 10);
    std::printf("median of %d batches after a warm-up batch; +-: half the range of the batches in %% of the median\n",
                batches);
    std::printf("load average %s\n\n", quil::bench::load_average().c_str());

    // round trip: the batches of link and socket alternate; p50 and p99 over all rounds
    const int per_batch = std::max(1, rounds / batches);
    // These two batches are discarded: they bring both transports to a steady state. With the
    // defaults a batch has 2000 / 7 = 285 rounds, which makes 1995 counted rounds, not 2000.
    lb.round_trip(per_batch);
    seq.round_trip(per_batch);
    std::vector<double> link_us, seq_us, link_p50, seq_p50;
    for (int b = 0; b < batches; ++b) {
        // The declarators are evaluated in order, so the link's batch is over before the socket's
        // begins and the two do not compete for the CPU.
        auto l = lb.round_trip(per_batch), q = seq.round_trip(per_batch);
        // The per-batch medians serve the spread alone; the printed p50 and p99 come from all
        // rounds pooled together.
        link_p50.push_back(percentiles(l).p50_us);
        seq_p50.push_back(percentiles(q).p50_us);
        link_us.insert(link_us.end(), l.begin(), l.end());
        seq_us.insert(seq_us.end(), q.begin(), q.end());
    }
    const latency ll = percentiles(link_us), sl = percentiles(seq_us);
    const figure lf = summarize(link_p50), sf = summarize(seq_p50);
    std::printf("round trip of %zu bytes (%d rounds)   link             seqpacket        link/seqpacket\n", small_size,
                per_batch * batches);
    std::printf("  p50                              %8.1f us +-%2.0f%% %8.1f us +-%2.0f%% %8.2fx\n", ll.p50_us,
                lf.spread_pct, sl.p50_us, sf.spread_pct, ratio(ll.p50_us, sl.p50_us));
    std::printf("  p99                              %8.1f us      %8.1f us      %8.2fx\n\n", ll.p99_us, sl.p99_us,
                ratio(ll.p99_us, sl.p99_us));
    // A batch with a failed round contributed no samples, so a short count reveals it. The 1.3 x
    // goal is judged when the count is complete.
    if (verdict.check("round trip", link_us.size() == static_cast<size_t>(per_batch * batches) && ll.p50_us > 0))
        verdict.at_most("link round trip / seqpacket (p50)", ratio(ll.p50_us, sl.p50_us), 1.3, "x");

    std::printf("bandwidth MB/s  %-8s %14s %14s %14s %14s %14s %8s %8s %9s %9s\n", "size", "link h2c", "link c2h",
                "seq h2c", "seq c2h", "memcpy", "h2c/seq", "c2h/seq", "h2c/mcpy", "c2h/mcpy");
    // Sizes grow fourfold: the default range gives 4, 16, 64 and 256 KiB, then 1, 4, 16 and 64
    // MiB.
    for (size_t size = min_size; size <= max_size; size *= 4) {
        std::vector<double> lh, lc, sh, sc, mc;
        for (int b = -1; b < batches; ++b) {  // batch -1 warms up
            // A braced list is evaluated from left to right, so the five measurements follow one
            // another and do not overlap.
            const double v[5] = {lb.to_card(size), lb.to_host(size), seq.to_peer(size), seq.from_peer(size),
                                 memcpy_rate(size)};
            if (b < 0)
                continue;
            lh.push_back(v[0]), lc.push_back(v[1]), sh.push_back(v[2]), sc.push_back(v[3]), mc.push_back(v[4]);
        }
        const figure h = summarize(lh), c = summarize(lc), qh = summarize(sh), qc = summarize(sc), m = summarize(mc);
        auto cell = [](const figure& f) {
            char t[32];
            std::snprintf(t, sizeof t, "%7.0f +-%2.0f%%", mb(f.median), f.spread_pct);
            return std::string(t);
        };
        std::printf("               %-8s %14s %14s %14s %14s %14s %8.2f %8.2f %9.3f %9.3f\n", human(size).c_str(),
                    cell(h).c_str(), cell(c).c_str(), cell(qh).c_str(), cell(qc).c_str(), cell(m).c_str(),
                    ratio(h.median, qh.median), ratio(c.median, qc.median), ratio(h.median, m.median),
                    ratio(c.median, m.median));
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file
        // and would be buffered.
        std::fflush(stdout);
        // The link's two directions alone decide this case; the socket and memcpy figures are
        // there for comparison.
        verdict.check("bandwidth " + human(size), h.median > 0 && c.median > 0);
    }

    const auto quit = request(REQ_QUIT);
    // One quit for each of the card's two receive loops. They are sent before the link closes, and
    // the card is given time to exit before the socket peer is stopped.
    lb.link->send(quit.data(), quit.size(), PCIE_MSG, 1000);
    lb.link->send(quit.data(), quit.size(), PCIE_DMA, 1000);
    lb.link->close();
    card->wait(5000);
    seq.stop();
    return verdict.finish();
}
