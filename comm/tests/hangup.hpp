#pragma once

// What the end that outlives its peer must see: once one of its threads has met the hang-up,
// every later send and recv of the link returns at once with the link down. Run by the tests on
// the host (this process) and by the card peer program on the card.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pcie/pcie.hpp"
#include "test_util.hpp"

namespace comm_test {

// The thread that meets the hang-up first: a sender streaming 16 MiB transfers, or the
// listener of plain packages or of transfers taking whatever arrives.
enum class first_seer { sender, plain, transfer };

inline bool parse_seer(const std::string& s, first_seer& out) {
    if (s == "sender")
        out = first_seer::sender;
    else if (s == "plain")
        out = first_seer::plain;
    else if (s == "transfer")
        out = first_seer::transfer;
    else
        return false;
    return true;
}

// Failures found by survive_hangup, as bits.
enum hangup_fault : int {
    FIRST_STUCK = 1,      // the first seer did not return after the peer died
    FIRST_NOT_DOWN = 2,   // it returned, but the link is not down
    LATER_STUCK = 4,      // a later send or recv did not return
    LATER_SUCCEEDED = 8,  // a later send or recv reported success
};

inline std::string hangup_faults(int bits) {
    static const char* const names[] = {"first seer stuck", "link not down", "later call stuck", "later call succeeded"};
    std::string out;
    for (int i = 0; i < 4; ++i)
        if (bits & (1 << i))
            out += std::string(out.empty() ? "" : ", ") + names[i];
    return out.empty() ? "none" : out;
}

// Runs `fn` on a thread of its own; true with its result when it returned within `bound_ms`.
// A call that does not return is left behind (it holds what `fn` captured).
inline bool returns_within(int bound_ms, std::function<size_t()> fn, size_t& result) {
    struct state {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        size_t result = 0;
    };
    auto s = std::make_shared<state>();
    std::thread([s, fn] {
        const size_t r = fn();
        std::lock_guard<std::mutex> lock(s->m);
        s->done = true;
        s->result = r;
        s->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(s->m);
    if (!s->cv.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return s->done; }))
        return false;
    result = s->result;
    return true;
}

// `first` runs until the peer's death ends it (within `first_bound_ms`); then a plain and a
// transfer recv waiting for ever and a plain and a transfer send must each return 0 within
// `later_bound_ms`. Returns the hangup_fault bits found (0: none).
inline int survive_hangup(const std::shared_ptr<pcie>& link, first_seer first, int first_bound_ms = 20000,
                          int later_bound_ms = 3000) {
    std::function<size_t()> seer;
    if (first == first_seer::sender) {
        seer = [link] {
            const auto pkg = package(16 * MiB, 1);
            while (link->send(pkg.data(), pkg.size(), quil::comm::PCIE_DMA, -1) == pkg.size()) {
            }
            return size_t{0};
        };
    } else {
        const int64_t flag = first == first_seer::plain ? quil::comm::PCIE_MSG : quil::comm::PCIE_DMA;
        seer = [link, flag] {
            for (;;) {
                void* buf = nullptr;
                if (link->recv(&buf, flag, -1) == 0) {
                    if (link->link_down())
                        return size_t{0};
                    continue;
                }
                link->free(buf);
            }
        };
    }
    size_t r = 0;
    if (!returns_within(first_bound_ms, seer, r))
        return FIRST_STUCK;
    int faults = link->link_down() ? 0 : FIRST_NOT_DOWN;

    const auto small = package(64, 2), big = package(4 * MiB, 3);
    const std::vector<std::function<size_t()>> later = {
        [link] {
            void* b = nullptr;
            return link->recv(&b, quil::comm::PCIE_MSG, -1);
        },
        [link] {
            void* b = nullptr;
            return link->recv(&b, quil::comm::PCIE_DMA, -1);
        },
        [link, small] { return link->send(small.data(), small.size(), quil::comm::PCIE_MSG, -1); },
        [link, small] { return link->send(small.data(), small.size(), quil::comm::PCIE_DMA, -1); },  // one write
        [link, big] { return link->send(big.data(), big.size(), quil::comm::PCIE_DMA, -1); },
    };
    for (const auto& call : later) {
        if (!returns_within(later_bound_ms, call, r))
            faults |= LATER_STUCK;
        else if (r != 0)
            faults |= LATER_SUCCEEDED;
    }
    return faults;
}

}  // namespace comm_test
